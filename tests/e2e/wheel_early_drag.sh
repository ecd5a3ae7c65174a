#!/usr/bin/env bash
# The wheel from the program's first second. pcmanfm shows a picture before the program starts;
# the program is started and the picture is dragged moments later (EARLY_DRAG_AFTER s), Shift pressed
# on the way, while the program is still making its windows and pages. The wheel shows drawn at
# the pointer, the file manager keeps the focus, a drop on its top segment converts the picture
# into exactly one new file, and the pages' web process lives on. The times are printed from the
# program's start. With EARLY_DRAG_LOAD=N, N busy loops keep the machine loaded from the
# program's start to the test's end; FILE_MANAGER picks another file manager (thunar).
# Usage: wheel_early_drag.sh BUILD_DIR   Screenshots: e2e-artifacts/early-*.png.
source "$(dirname "$0")/lib.sh" "$1"
source "$(dirname "$0")/file_manager.sh"
source "$(dirname "$0")/wheel_helpers.sh"

scale=1
tag="early${WEBKIT_DISABLE_COMPOSITING_MODE:+-no-compositing}${COMPOSITOR:+-xcompmgr$COMPOSITOR}"
[ "${EARLY_DRAG_LOAD:-0}" = 0 ] || tag="$tag-loaded"
[ "$FILE_MANAGER" = pcmanfm ] || tag="$tag-$FILE_MANAGER"
screen_w=1280 screen_h=800
busy=()
stop_all() {
  [ "${#busy[@]}" = 0 ] || kill "${busy[@]}" 2>/dev/null || true
  stop_helpers
}
trap stop_all EXIT

start_display
start_compositor
paint_backdrop
pics=$WORK/pictures
mkdir -p "$pics"
convert -size 120x90 gradient:orange-purple "$pics/photo.png"
open_file_manager "$pics"

drop_x=$((screen_w * 62 / 100)) drop_y=$((screen_h / 2))
wheel_half=186

# Seconds since the program started, with milliseconds.
since_start() {
  echo "$(date +%s%N) $started" | awk '{ printf "%.3f", ($1 - $2) / 1e9 }'
}

# The class of the window the desktop calls active.
active_class() {
  xprop -id "$(xprop -root _NET_ACTIVE_WINDOW | awk '{ print $5 }')" WM_CLASS 2>/dev/null |
    sed 's/.*= //'
}

for _ in $(seq "${EARLY_DRAG_LOAD:-0}"); do
  sh -c 'while :; do :; done' &
  busy+=($!)
done
started=$(date +%s%N)
start_orbel
# The drag begins in the program's first moments, while its windows and pages are still being
# made (on a slow machine, before it even watches for drags). The pointer is moved off the icon
# and back first: a --sync move to where the pointer already is waits for a move that never comes.
sleep "${EARLY_DRAG_AFTER:-1.2}"
xdotool mousemove --sync $((icon_x + 2)) "$icon_y" mousemove --sync "$icon_x" "$icon_y" mousedown 1
for step in 1 2 3 4 5 6 7 8; do
  xdotool mousemove $((icon_x + (drop_x - icon_x) * step / 8)) $((icon_y + (drop_y - icon_y) * step / 8))
  sleep 0.02
done
drag_begun=$(since_start)
xdotool keydown shift
xdotool mousemove --sync $((drop_x + 1)) "$drop_y" mousemove --sync "$drop_x" "$drop_y"
shift_at=$(since_start)
echo "drag begun at $drag_begun s, Shift at $shift_at s after the start"

expect_wheel_at_pointer early
shown_at=$(since_start)
cp "$WORK/wheel.png" "$ARTIFACTS/$tag-wheel.png"
echo "the wheel shows drawn at ${shown_at} s"
# The main window, shown once its page has loaded, must not have taken the focus from the file
# manager the drag came out of.
case "$(active_class | tr '[:upper:]' '[:lower:]')" in
  *"\"$FILE_MANAGER\""*) ;;
  *) fail "the active window is $(active_class), not the file manager" ;;
esac

drag_to "$drop_x" $((drop_y - 84))
wait_for 10 segment_lit "$drop_x" $((drop_y - 84)) ||
  { screenshot "$tag-hover"; fail "the top segment does not light up under the drag"; }
xdotool mouseup 1 keyup shift
wait_for 10 window_gone '^Orbel Wheel$' || fail "the wheel stayed open after the drop"

new_files() {
  find "$pics" -maxdepth 1 -type f ! -name photo.png
}
whole_output() {
  local made
  made=$(new_files)
  [ -n "$made" ] && [ "$(identify -format '%w %h' "$made" 2>/dev/null)" = "120 90" ]
}
wait_for 30 whole_output || fail "the drop made no whole picture: $(new_files)"
[ "$(new_files | wc -l)" = 1 ] || fail "more than one new file: $(new_files)"
screenshot "$tag-end"
# Its pages were never lost on the way: their web process did not end.
if grep -q 'loading it again' "$WORK/orbel.log"; then
  fail "the web process ended: $(grep 'loading it again' "$WORK/orbel.log" | head -n1)"
fi

echo "wheel early drag: ok"
