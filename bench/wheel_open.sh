#!/usr/bin/env bash
# How fast the wheel opens during a real drag: a picture is dragged out of pcmanfm under Xvfb and
# openbox, and a modifier key is pressed (alternately Shift and Ctrl, so that the previous drag's
# picture can be told from the current one); the tests' wheel_frames times, from the key press,
# the wheel window being mapped and its first frame holding the whole current wheel, and sorts the
# first frame that showed anything. The first drag is the first show of the session. The sampler
# looks every 33 ms, so about 33 ms of each figure is waiting for the next sample. Goals: the
# whole wheel within 150 ms on the first show and 85 ms on re-opens.
# Usage: bench/wheel_open.sh BUILD_DIR [DRAGS]   (default 20 drags)
# WEBKIT_DISABLE_COMPOSITING_MODE=1 and GDK_SCALE in the environment reach the program.
set -euo pipefail
# pcmanfm needs a session bus.
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || exec dbus-run-session -- bash "$0" "$@"
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../tests/e2e/lib.sh" "$1"
source "$here/../tests/e2e/file_manager.sh"
drags=${2:-20}
probe="$BUILD_DIR/tests/wheel_frames"
[ -x "$probe" ] || fail "build the wheel_frames target first"
screen_w=1280 screen_h=800
trap 'kill $FILE_MANAGER_PID 2>/dev/null || true; wait $FILE_MANAGER_PID 2>/dev/null || true; cleanup' EXIT

start_display
start_orbel_beside_pictures
open_file_manager "$pics"
sleep 2

drop_x=$((screen_w * 62 / 100))
drop_y=$((screen_h / 2))

: >"$WORK/times"
for i in $(seq "$drags"); do
  if [ $((i % 2)) = 1 ]; then key=Shift_L caption=wide; else key=Control_L caption=narrow; fi
  drag_to_drop_point
  "$probe" "$key" "$drop_x" "$drop_y" "$caption" "$WORK/first.ppm" | tee "$WORK/this"
  cat "$WORK/this" >>"$WORK/times"
  # A first frame that was not the whole wheel is kept for a look.
  read -r _ _ _ first <"$WORK/this"
  [ "$first" = whole ] || convert "$WORK/first.ppm" "$ARTIFACTS/wheel-open-$i-$first.png" || true
  # Escape ends the drag and closes the wheel: nothing is dropped anywhere.
  xdotool key Escape
  xdotool mouseup 1 keyup "$key"
  wait_for 10 window_gone '^Orbel Wheel$' || fail "the wheel stayed open"
  sleep 0.5
done

summary() {
  local column=$1 what=$2 rows=$3
  sed -n "$rows" "$WORK/times" | awk -v c="$column" '$c >= 0 {print $c}' | sort -n | awk -v what="$what" '
    { v[NR] = $1 } END {
      if (NR == 0) { print what ": no drags"; exit }
      median = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "%-28s n = %2d  median %7.1f ms  max %7.1f ms\n", what, NR, median, v[NR] }'
}
echo "sampling period: 33 ms; WEBKIT_DISABLE_COMPOSITING_MODE=${WEBKIT_DISABLE_COMPOSITING_MODE:-unset}" \
  "GDK_SCALE=${GDK_SCALE:-1}; load: $(uptime | sed 's/.*load/load/')"
summary 1 "first show, mapped" 1p
summary 2 "first show, whole" 1p
summary 1 "re-opens, mapped" '2,$p'
summary 2 "re-opens, whole" '2,$p'
echo "shows whose whole picture never appeared within 2 s: $(awk '$2 < 0' "$WORK/times" | wc -l)"
echo "shows that showed the previous drag's picture: $(awk '$3 == 1' "$WORK/times" | wc -l)"
echo "shows whose first visible frame was not the whole wheel: $(awk '$4 != "whole"' "$WORK/times" | wc -l)"
