#!/usr/bin/env bash
# The pages come back when their web process ends. Both pages, the wheel's and the main window's,
# run in one web process, the program's only WebKitWebProcess child. It is killed (WebKit takes
# that for a crash), twice: once with the main window hidden (the wheel's page is what is lost), and once
# with the main window on screen. Each time the program says so on stderr, for both pages, and
# loads them again: the next Shift-drag out of pcmanfm shows a drawn wheel whose top segment
# converts the picture, and the main window is drawn again where it stands and after "Open
# Orbel…".
# Usage: page_process_ends.sh BUILD_DIR   Screenshots: e2e-artifacts/ends-*.png.
source "$(dirname "$0")/lib.sh" "$1"
source "$(dirname "$0")/file_manager.sh"
source "$(dirname "$0")/wheel_helpers.sh"

scale=1
tag=ends
screen_w=1280 screen_h=800
trap stop_helpers EXIT

start_display
paint_backdrop
start_orbel_beside_pictures
open_file_manager "$pics"
drop_x=$((screen_w * 62 / 100)) drop_y=$((screen_h / 2))
wheel_half=186

web_process() {
  pgrep -P "$ORBEL_PID" WebKitWebProces
}

# Kills the web process and waits for the program to say that it loads both pages again.
end_web_process() {
  local what=$1 pid said
  pid=$(web_process) || fail "$what: no web process"
  [ "$(echo "$pid" | wc -l)" = 1 ] || fail "$what: more than one web process: $pid"
  said=$(grep -c 'loading it again' "$WORK/orbel.log" || true)
  kill -KILL "$pid"
  # Both pages say so.
  told() {
    [ "$(grep -c 'loading it again' "$WORK/orbel.log")" -ge $((said + 2)) ] &&
      grep -q 'window "wheel"' "$WORK/orbel.log" && grep -q 'window "main"' "$WORK/orbel.log"
  }
  wait_for 20 told || fail "$what: the program did not say that its pages ended"
  echo "$what: web process $pid ended; $(grep 'loading it again' "$WORK/orbel.log" | tail -n1)"
}

# The main window on screen: the visible "Orbel" window of a real size (the toolkit keeps a 1x1
# one of that name too). Its box goes to main_box.
main="" main_box=""
find_main() {
  local id box
  for id in $(xdotool search --onlyvisible --name '^Orbel$' 2>/dev/null); do
    box=$(xwininfo -id "$id" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
      /Width:/ {w = $NF} /Height:/ {h = $NF} END {print x, y, w, h}')
    set -- $box
    if [ "$3" -gt 100 ] && [ "$1" -ge 0 ] && [ "$2" -ge 0 ]; then
      main=$id main_box=$box
      return 0
    fi
  done
  return 1
}

# The main window shows its page's pink "Choose Files…" button.
main_drawn() {
  local x y w h
  find_main || return 1
  read -r x y w h <<<"$main_box"
  import -window root "$WORK/main.png"
  [ "$(convert "$WORK/main.png" -crop "${w}x${h}+$x+$y" +repage -fuzz 8% -fill black \
    +opaque '#ff6b9d' -format '%[fx:maxima > 0]' info:)" = 1 ]
}

# --- the wheel's page ---------------------------------------------------------------------------

end_web_process "hidden main window"
drag_with shift
expect_wheel_at_pointer "after the web process ended"
cp "$WORK/wheel.png" "$ARTIFACTS/$tag-wheel.png"
drag_to "$drop_x" $((drop_y - 84 * scale))
wait_for 10 segment_lit "$drop_x" $((drop_y - 84 * scale)) ||
  { screenshot "$tag-hover"; fail "the top segment does not light up under the drag"; }
xdotool mouseup 1 keyup shift
wait_for 10 window_gone '^Orbel Wheel$' || fail "the wheel stayed open after the drop"
new_files() {
  find "$pics" -maxdepth 1 -type f ! -name photo.png
}
one_output() {
  [ "$(new_files | wc -l)" = 1 ]
}
wait_for 30 one_output || fail "the drop made no picture: $(new_files)"

# --- the main window's page ---------------------------------------------------------------------

tray open
wait_for 20 main_drawn || { screenshot "$tag-main-before"; fail "the main window was not drawn"; }
end_web_process "main window on screen"
wait_for 10 main_drawn || { screenshot "$tag-main-again"; fail "the main window was not drawn again"; }
xdotool windowminimize "$main" 2>/dev/null || xdotool windowunmap "$main"
wait_for 10 eval '! find_main' || fail "the main window did not go"
tray open
wait_for 20 main_drawn || { screenshot "$tag-main-open"; fail "Open Orbel showed the main window undrawn"; }
cp "$WORK/main.png" "$ARTIFACTS/$tag-main.png"
[ "$(new_files | wc -l)" = 1 ] || fail "more than one new file: $(new_files)"

quit_orbel
echo "page process ends: ok"
