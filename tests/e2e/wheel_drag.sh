#!/usr/bin/env bash
# The drag road with a real file manager: a picture is dragged out of pcmanfm (or the file manager
# FILE_MANAGER names: pcmanfm-qt, thunar) and Shift is pressed
# during the drag; the wheel opens centred on the pointer, cut to its circle, and a drop on its top
# segment converts the picture into exactly one new file beside it, leaves the picture as it was
# and hides the wheel. A drag with Ctrl opens the tools wheel (dropped on its hub: nothing runs);
# a drag with Escape pressed while the wheel is up closes it and runs nothing.
# With XFT_DPI the desktop's fonts are scaled instead; with GDK_SCALE=2 everything on screen is
# twice as large. Last, without GDK_SCALE, the wheel opens once more under a compositor that draws
# shadows (xcompmgr -c), when one is installed.
# Usage: wheel_drag.sh BUILD_DIR X_SHAPE   Screenshots: e2e-artifacts/drag-*.png.
source "$(dirname "$0")/lib.sh" "$1"
source "$(dirname "$0")/file_manager.sh"
source "$(dirname "$0")/wheel_helpers.sh"
X_SHAPE=$2

scale=${GDK_SCALE:-1}
tag="drag-x$scale${XFT_DPI:+-dpi$XFT_DPI}${WEBKIT_DISABLE_COMPOSITING_MODE:+-no-compositing}"
[ "$FILE_MANAGER" = pcmanfm ] || tag="$tag-$FILE_MANAGER"
read -r screen_w screen_h < <(echo "${SCREEN_SIZE:-1280x800}" | tr x ' ')
trap stop_helpers EXIT

# --- the desktop: a backdrop, the program, a file manager showing one picture ------------------

start_display
paint_backdrop
# Fonts at XFT_DPI (e.g. 192: twice as large) while windows keep their size.
[ -z "${XFT_DPI:-}" ] || echo "Xft.dpi: $XFT_DPI" | xrdb -merge

start_orbel_beside_pictures
source_sum=$(sha256sum <"$pics/photo.png")

open_file_manager "$pics"
# What the screen shows where the wheel will open.
import -window root "$WORK/before.png"

# The pointer ends the drag's way here; the wheel opens centred on it.
drop_x=$((screen_w * 62 / 100))
drop_y=$((screen_h / 2))
wheel_half=$((186 * scale))

# The wheel's square corners show what was there before: not the page's black, no shadow. Under a
# compositor that draws shadows (SHADOWS set) they may be shaded, since it draws a square shadow
# around any shaped window, xeyes' too; they still must not be the page's black. Its X Shape cuts it
# to the disc for drawing and input alike.
brightness() {
  convert "$1" -format "%[fx:int(255 * (p{$2,$3}.r + p{$2,$3}.g + p{$2,$3}.b))]" info:
}
expect_round_wheel() {
  local ox oy size=$((372 * scale)) corner x y
  read -r ox oy < <(window_origin "$wheel")
  for corner in "4 4" "$((size - 5)) 4" "4 $((size - 5))" "$((size - 5)) $((size - 5))"; do
    set -- $corner
    x=$((ox + $1)) y=$((oy + $2))
    if [ -n "${SHADOWS:-}" ]; then
      [ "$(brightness "$WORK/wheel.png" $x $y)" -gt 48 ] ||
        fail "the wheel's square shows at ($x, $y): $(pixel "$WORK/wheel.png" $x $y)"
    else
      [ "$(pixel "$WORK/wheel.png" $x $y)" = "$(pixel "$WORK/before.png" $x $y)" ] ||
        fail "the wheel's square shows at ($x, $y): $(pixel "$WORK/wheel.png" $x $y)"
    fi
  done
  "$X_SHAPE" "$wheel" >"$WORK/shape" || fail "the wheel's shape cannot be read"
  local kind count left top width height
  while read -r kind count left top width height; do
    [ "$count" != none ] && [ "$count" -gt 1 ] || fail "the wheel has no $kind shape: $(cat "$WORK/shape")"
    near "$width" $((256 * scale)) $((4 * scale)) && near "$left" $((58 * scale)) $((4 * scale)) ||
      fail "the wheel's $kind shape is not its disc: $(cat "$WORK/shape")"
  done <"$WORK/shape"
}

count_files() {
  find "$pics" -maxdepth 1 -type f | wc -l
}

# --- Shift: the convert wheel; a drop on the top segment converts the picture -------------------

drag_with shift
expect_wheel_at_pointer convert
cp "$WORK/wheel.png" "$ARTIFACTS/$tag-convert.png"
expect_round_wheel
drag_to "$drop_x" $((drop_y - 84 * scale))
lit() {
  import -window root "$WORK/hover.png"
  pink_at "$WORK/hover.png" "$drop_x" $((drop_y - 84 * scale)) $((8 * scale))
}
wait_for 10 lit || { screenshot "$tag-convert-hover"; fail "the top segment does not light up under the drag"; }
cp "$WORK/hover.png" "$ARTIFACTS/$tag-convert-hover.png"
xdotool mouseup 1 keyup shift
wait_for 10 window_gone '^Orbel Wheel$' || fail "the wheel stayed open after the drop"
# The run has ended once its output is a whole picture.
whole_output() {
  output=$(find "$pics" -maxdepth 1 -type f ! -name photo.png | head -n1)
  [ -n "$output" ] && [ "$(identify -format '%w %h' "$output" 2>/dev/null)" = "120 90" ]
}
wait_for 30 whole_output || fail "no converted 120 x 90 picture beside the picture: $(ls "$pics")"
[ "$(count_files)" = 2 ] || fail "more than one new file: $(ls "$pics")"
[ "$(sha256sum <"$pics/photo.png")" = "$source_sum" ] || fail "the picture changed"
screenshot "$tag-after-drop"
# The next drags take whichever picture comes first; neither may change anything.
folder_sums() {
  (cd "$pics" && sha256sum ./*)
}
folder_sums >"$WORK/folder-sums"

# --- Ctrl: the tools wheel; a drop on its hub runs nothing ----------------------------------------

drag_with ctrl
expect_wheel_at_pointer tools
cp "$WORK/wheel.png" "$ARTIFACTS/$tag-tools.png"
# The hub's first line names the mode; read by OCR from a small cut, at the size of scale 1.
convert "$WORK/wheel.png" -crop "$((90 * scale))x$((20 * scale))+$((drop_x - 45 * scale))+$((drop_y - 25 * scale))" \
  +repage -resize "$((100 / scale))%" "$WORK/tools.png"
cp "$WORK/tools.png" "$ARTIFACTS/$tag-tools-caption.png"
find_word "$WORK/tools.png" Tools >/dev/null || fail "the wheel opened with Ctrl is not the tools wheel"
xdotool mouseup 1 keyup ctrl
wait_for 10 window_gone '^Orbel Wheel$' || fail "the wheel stayed open after a drop on its hub"

# --- Escape while the wheel is up: it closes and nothing runs -------------------------------------

drag_with shift
expect_wheel_at_pointer escape
press_escape
wait_for 10 window_gone '^Orbel Wheel$' || fail "Escape did not close the wheel"
xdotool mouseup 1 keyup shift
sleep 2
[ "$(folder_sums)" = "$(cat "$WORK/folder-sums")" ] ||
  fail "drags that ran nothing changed the folder: $(ls -l "$pics")"
screenshot "$tag-end"

# --- with a compositor that draws shadows the wheel stays cut to its circle -----------------------

if [ "$scale" = 1 ] && command -v xcompmgr >/dev/null; then
  COMPOSITOR=-c start_compositor
  import -window root "$WORK/before.png"
  drag_with shift
  expect_wheel_at_pointer composited
  cp "$WORK/wheel.png" "$ARTIFACTS/$tag-composited.png"
  SHADOWS=1 expect_round_wheel
  press_escape
  wait_for 10 window_gone '^Orbel Wheel$' || fail "Escape did not close the wheel"
  xdotool mouseup 1 keyup shift
fi

echo "wheel drag (scale $scale): ok"
