#!/usr/bin/env bash
# A quick release runs the segment it lands on. A picture is Shift-dragged out of a file manager
# (pcmanfm, or FILE_MANAGER) onto the wheel; first, a slow drop on the segment next to the top one
# tells which format that segment makes. Then the drag rests on the top segment until it lights,
# jumps to the next segment and is released at once, well before the program's next look at the
# pointer: exactly one new file appears, of the next segment's format. Last, a jump straight out of
# the hub with an instant release runs that segment too. Each wheel opens with nothing lit, and a
# drag that leaves the wheel lights nothing.
# COMPOSITOR (xcompmgr's options) runs the desktop under that compositor.
# Usage: wheel_quick_release.sh BUILD_DIR   Screenshots: e2e-artifacts/quick-*.png.
source "$(dirname "$0")/lib.sh" "$1"
source "$(dirname "$0")/file_manager.sh"
source "$(dirname "$0")/wheel_helpers.sh"

scale=${GDK_SCALE:-1}
tag="quick-x$scale${WEBKIT_DISABLE_COMPOSITING_MODE:+-no-compositing}${COMPOSITOR:+-xcompmgr$COMPOSITOR}"
[ "$FILE_MANAGER" = pcmanfm ] || tag="$tag-$FILE_MANAGER"
read -r screen_w screen_h < <(echo "${SCREEN_SIZE:-1280x800}" | tr x ' ')

trap stop_helpers EXIT

start_display
start_compositor
paint_backdrop
start_orbel_beside_pictures
open_file_manager "$pics"

drop_x=$((screen_w * 62 / 100))
drop_y=$((screen_h / 2))
wheel_half=$((186 * scale))
# The labels of the top segment and of the next one clockwise: 55 degrees from the top lies inside
# the second segment, away from its borders, on every wheel of four to eight segments.
top_x=$drop_x top_y=$((drop_y - 84 * scale))
next_x=$((drop_x + 69 * scale)) next_y=$((drop_y - 48 * scale))

new_files() {
  find "$pics" -maxdepth 1 -type f ! -name photo.png
}
some_output() {
  [ -n "$(new_files)" ]
}

# The wheel has just opened around the pointer, on its hub: nothing may be lit, now or a moment
# later, whatever the last drag lit.
expect_unlit() {
  local what=$1 ox oy
  read -r ox oy < <(window_origin "$wheel")
  for _ in 1 2; do
    nothing_lit "$ox" "$oy" || {
      cp "$WORK/unlit.png" "$ARTIFACTS/$tag-$what-lit.png"
      fail "$what: a segment is lit while the pointer is on the hub"
    }
    sleep 0.4
  done
}

# Every new file is a whole picture of the source's size: its run has ended.
outputs_whole() {
  local made
  made=$(new_files)
  [ -n "$made" ] || return 1
  while read -r made; do
    [ "$(identify -format '%w %h' "$made" 2>/dev/null)" = "120 90" ] || return 1
  done <<<"$made"
}

# Waits for the wheel to close and for its run; prints the extension of the one new file, which
# is removed for the next round.
one_output_of() {
  local what=$1 made
  wait_for 10 window_gone '^Orbel Wheel$' || fail "$what: the wheel stayed open after the drop"
  wait_for 30 some_output || fail "$what: nothing was made"
  wait_for 30 outputs_whole || fail "$what: the new file is not a whole picture: $(new_files)"
  made=$(new_files)
  [ "$(echo "$made" | wc -l)" = 1 ] || fail "$what: more than one new file: $made"
  rm -f "$made"
  echo "${made##*.}"
}

# --- slow: the next segment lights, and a drop on it makes its format ---------------------------

drag_with shift
expect_wheel_at_pointer slow
drag_to "$next_x" "$next_y"
wait_for 10 segment_lit "$next_x" "$next_y" || { screenshot "$tag-slow-hover"; fail "the next segment does not light up"; }
cp "$WORK/hover.png" "$ARTIFACTS/$tag-slow-hover.png"
xdotool mouseup 1 keyup shift
format=$(one_output_of "a slow drop")
echo "the next segment makes .$format"

# --- quick: rest on the top segment, jump to the next and let go at once --------------------------

drag_with shift
expect_wheel_at_pointer quick
expect_unlit "after a drop"
drag_to "$top_x" "$top_y"
wait_for 10 segment_lit "$top_x" "$top_y" || { screenshot "$tag-quick-hover"; fail "the top segment does not light up"; }
cp "$WORK/hover.png" "$ARTIFACTS/$tag-rest-on-top.png"
sleep 0.5
xdotool mousemove "$next_x" "$next_y" mouseup 1
xdotool keyup shift
made=$(one_output_of "a quick release")
[ "$made" = "$format" ] || fail "a quick release on the next segment made .$made, not .$format"

# --- from the hub: the drag rests on the hub, jumps and lets go at once ---------------------------
# A Qt source cancels a release that comes before the wheel has answered the drag's latest move:
# no drop arrives, and nothing can run.

if [ "$FILE_MANAGER" != pcmanfm-qt ]; then
  drag_with shift
  expect_wheel_at_pointer hub
  expect_unlit "after a quick release"
  # A small move inside the hub lets the source meet the wheel first, as a hand never rests
  # perfectly still; on a loaded machine a source may otherwise cancel a release that comes
  # before the wheel has answered its first move. The last sample still sees the hub.
  xdotool mousemove_relative 2 0
  sleep 0.5
  xdotool mousemove "$next_x" "$next_y" mouseup 1
  xdotool keyup shift
  made=$(one_output_of "a release straight out of the hub")
  [ "$made" = "$format" ] || fail "a release straight out of the hub made .$made, not .$format"
fi

# --- a drag that leaves the wheel lights nothing ---------------------------------------------------

drag_with shift
expect_wheel_at_pointer leave
expect_unlit "after the last release"
drag_to "$top_x" "$top_y"
wait_for 10 segment_lit "$top_x" "$top_y" || fail "the top segment does not light up"
drag_to $((drop_x + wheel_half + 80 * scale)) "$drop_y"
read -r ox oy < <(window_origin "$wheel")
wait_for 5 nothing_lit "$ox" "$oy" || {
  cp "$WORK/unlit.png" "$ARTIFACTS/$tag-left-lit.png"
  fail "a segment stays lit after the drag has left the wheel"
}
cp "$WORK/unlit.png" "$ARTIFACTS/$tag-left.png"
press_escape
wait_for 10 window_gone '^Orbel Wheel$' || fail "Escape did not close the wheel"
xdotool mouseup 1 keyup shift
[ -z "$(new_files)" ] || fail "a drag that left the wheel made $(new_files)"
screenshot "$tag-end"

echo "wheel quick release (scale $scale): ok"
