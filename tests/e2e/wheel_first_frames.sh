#!/usr/bin/env bash
# Every opening of the wheel shows the whole current wheel in its first visible frame: a picture
# is dragged out of pcmanfm and a modifier pressed during the drag, five times (Shift, Ctrl,
# Shift, ...: the first is the session's first show, and each re-open follows a wheel of the other
# mode); wheel_frames grabs the screen every millisecond or two from the key press and sorts the
# first frame that shows anything of the wheel. Nothing but the whole wheel (its mode's caption,
# labels around the ring, no segment lit) may be that frame: not a bare disc, not the previous
# drag's wheel. GDK_SCALE, XFT_DPI and COMPOSITOR (xcompmgr's options) shape the desktop.
# Usage: wheel_first_frames.sh BUILD_DIR WHEEL_FRAMES   First frames: e2e-artifacts/first-*.png.
source "$(dirname "$0")/lib.sh" "$1"
source "$(dirname "$0")/file_manager.sh"
source "$(dirname "$0")/wheel_helpers.sh"
WHEEL_FRAMES=$2

scale=${GDK_SCALE:-1}
tag="first-x$scale${XFT_DPI:+-dpi$XFT_DPI}${COMPOSITOR:+-xcompmgr$COMPOSITOR}"
read -r screen_w screen_h < <(echo "${SCREEN_SIZE:-1280x800}" | tr x ' ')
trap stop_helpers EXIT

start_display
paint_backdrop
[ -z "${XFT_DPI:-}" ] || echo "Xft.dpi: $XFT_DPI" | xrdb -merge
start_compositor

start_orbel_beside_pictures
open_file_manager "$pics"
sleep 1

drop_x=$((screen_w * 62 / 100))
drop_y=$((screen_h / 2))

for i in 1 2 3 4 5; do
  if [ $((i % 2)) = 1 ]; then key=Shift_L caption=wide; else key=Control_L caption=narrow; fi
  drag_to_drop_point
  read -r mapped whole stale first < <("$WHEEL_FRAMES" "$key" "$drop_x" "$drop_y" "$caption" \
    "$WORK/first.ppm")
  echo "opening $i ($key): mapped after $mapped ms, whole after $whole ms, first frame: $first"
  [ -f "$WORK/first.ppm" ] && convert "$WORK/first.ppm" "$ARTIFACTS/$tag-$i.png"
  [ "$whole" != -1.0 ] || fail "opening $i: the whole wheel did not show within 20 s"
  [ "$first" = whole ] || fail "opening $i: the first visible frame was $first, not the whole wheel"
  [ "$stale" = 0 ] || fail "opening $i: the previous drag's wheel showed"
  # Escape ends the drag and closes the wheel: nothing is dropped anywhere.
  xdotool key Escape
  xdotool mouseup 1 keyup "$key"
  wait_for 10 window_gone '^Orbel Wheel$' || fail "opening $i: the wheel stayed open"
  sleep 0.5
done

echo "wheel first frames: ok"
