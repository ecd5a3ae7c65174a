#!/usr/bin/env bash
# The wheel opens on the monitor under the pointer. The screen (2560 x 800 unless SCREEN_SIZE says
# otherwise) is split into two monitors side by side, the left one primary; the file manager sits
# on the left one. A Shift-drag to the middle of the right monitor opens the wheel centred on the
# pointer there, and a drop on its top segment converts the picture; drags near the right
# monitor's edges open it as close to the pointer as it fits inside that monitor.
# COMPOSITOR (xcompmgr's options) runs the desktop under that compositor.
# Usage: wheel_second_monitor.sh BUILD_DIR   Screenshots: e2e-artifacts/monitor-*.png.
SCREEN_SIZE=${SCREEN_SIZE:-2560x800}
source "$(dirname "$0")/lib.sh" "$1"
source "$(dirname "$0")/file_manager.sh"
source "$(dirname "$0")/wheel_helpers.sh"

scale=${GDK_SCALE:-1}
tag="monitor-x$scale${WEBKIT_DISABLE_COMPOSITING_MODE:+-no-compositing}${COMPOSITOR:+-xcompmgr$COMPOSITOR}"
read -r screen_w screen_h < <(echo "$SCREEN_SIZE" | tr x ' ')
half_w=$((screen_w / 2))

trap stop_helpers EXIT

start_display
xrandr --setmonitor '*left' "$half_w/338x$screen_h/211+0+0" none >/dev/null ||
  fail "the screen cannot be split into monitors"
xrandr --setmonitor right "$half_w/338x$screen_h/211+$half_w+0" none >/dev/null ||
  fail "the screen cannot be split into monitors"
xrandr --listmonitors >"$ARTIFACTS/$tag-monitors.txt"

start_compositor
paint_backdrop
start_orbel_beside_pictures
# The file manager fits on the left monitor.
screen_w=$half_w open_file_manager "$pics"

wheel_half=$((186 * scale))
size=$((372 * scale))

# --- the middle of the right monitor: centred on the pointer; a drop there converts ---------------

drop_x=$((half_w + half_w / 2))
drop_y=$((screen_h / 2))
drag_with shift
expect_wheel_at_pointer middle
cp "$WORK/wheel.png" "$ARTIFACTS/$tag-middle.png"
drag_to "$drop_x" $((drop_y - 84 * scale))
wait_for 10 segment_lit "$drop_x" $((drop_y - 84 * scale)) ||
  { screenshot "$tag-middle-hover"; fail "the top segment does not light up on the right monitor"; }
xdotool mouseup 1 keyup shift
wait_for 10 window_gone '^Orbel Wheel$' || fail "the wheel stayed open after the drop"
two_files() {
  [ "$(find "$pics" -maxdepth 1 -type f | wc -l)" -ge 2 ]
}
wait_for 30 two_files || fail "a drop on the right monitor's wheel made nothing"

# --- near the right monitor's edges: as close as it fits, inside that monitor -------------------

# Each case: where the drag ends, and where the wheel's corner must be.
while read -r what x y want_x want_y; do
  drop_x=$x drop_y=$y
  drag_with shift
  expect_wheel_at_pointer "$what" "$want_x" "$want_y"
  cp "$WORK/wheel.png" "$ARTIFACTS/$tag-$what.png"
  press_escape
  wait_for 10 window_gone '^Orbel Wheel$' || fail "$what: Escape did not close the wheel"
  xdotool mouseup 1 keyup shift
  sleep 0.5
done <<EOF
left-edge $((half_w + 20)) $((screen_h / 2)) $half_w $((screen_h / 2 - wheel_half))
bottom-right-corner $((screen_w - 10)) $((screen_h - 10)) $((screen_w - size)) $((screen_h - size))
EOF

echo "wheel on the second monitor (scale $scale): ok"
