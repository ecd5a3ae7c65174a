#!/usr/bin/env bash
# The main window appears with its page drawn: from its first capture on it shows the page's dark
# colours, never the toolkit's blank light grey, and the page's content follows at once. Moved
# from under another window, it is drawn whole again, and a file dragged out of pcmanfm across it,
# on a desktop without a compositor, leaves no trail of the drag icon behind. Run as users run WebKit, and once with WEBKIT_DISABLE_COMPOSITING_MODE=1.
# Usage: main_window_paint.sh BUILD_DIR   Screenshots: e2e-artifacts/paint-*.png.
source "$(dirname "$0")/lib.sh" "$1"
source "$(dirname "$0")/file_manager.sh"

tag="paint${WEBKIT_DISABLE_COMPOSITING_MODE:+-no-compositing}"
screen_w=1280 screen_h=800
trap 'kill $FILE_MANAGER_PID 2>/dev/null || true; wait $FILE_MANAGER_PID 2>/dev/null || true; cleanup' EXIT

# "x y w h" of a window's inside.
window_box() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
    /Width:/ {w = $NF} /Height:/ {h = $NF} END {print x, y, w, h}'
}

# How many pixels of `image` inside the box "x y w h" are light (near white): the page is dark,
# its text small; a blank or unpainted block is a large light area.
light_pixels() {
  local image=$1 x=$2 y=$3 w=$4 h=$5
  convert "$image" -crop "${w}x${h}+$x+$y" +repage -fuzz 20% -fill black +opaque white \
    -format '%[fx:int(mean * w * h + 0.5)]' info:
}

# The share (percent) of the box in the page's background colour (#101014).
page_share() {
  local image=$1 x=$2 y=$3 w=$4 h=$5
  convert "$image" -crop "${w}x${h}+$x+$y" +repage -fuzz 4% -fill black +opaque '#101014' \
    -fill white -opaque '#101014' -format '%[fx:int(100 * mean)]' info:
}

# Some pixel of the box is the page's pink (#ff6b9d): its "Choose Files…" button.
has_pink() {
  local image=$1 x=$2 y=$3 w=$4 h=$5
  [ "$(convert "$image" -crop "${w}x${h}+$x+$y" +repage -fuzz 8% -fill black +opaque '#ff6b9d' \
    -format '%[fx:maxima > 0]' info:)" = 1 ]
}

# The text the main window shows, read by OCR (light on dark: inverted and enlarged first).
window_text() {
  import -window root "$WORK/text.png"
  convert "$WORK/text.png" -crop "${mw}x${mh}+$mx+$my" +repage -resize 300% -negate "$WORK/text-ocr.png"
  tesseract "$WORK/text-ocr.png" - 2>/dev/null
}

start_display
xsetroot -solid '#3a5a7a'

# --- first paint ------------------------------------------------------------------------------

start_orbel
main=""
for _ in $(seq 600); do
  main=$(visible_window '^Orbel$')
  [ -n "$main" ] && break
  kill -0 "$ORBEL_PID" 2>/dev/null || fail "the program ended before its window showed"
  sleep 0.05
done
[ -n "$main" ] || fail "no main window within 30 s"
import -window root "$WORK/first.png"
shown_at=$SECONDS
read -r mx my mw mh < <(window_box "$main")
cp "$WORK/first.png" "$ARTIFACTS/$tag-first.png"
# Unpainted, it shows the toolkit's light grey or whatever lay beneath; the page is mostly its
# background, drawn or not yet.
share=$(page_share "$WORK/first.png" "$mx" "$my" "$mw" "$mh")
[ "$share" -ge 50 ] ||
  fail "the main window showed blank: only $share % of its first capture is the page's colour"
cp "$WORK/first.png" "$WORK/drawn.png"
drawn() {
  has_pink "$WORK/drawn.png" "$mx" "$my" "$mw" "$mh" && return 0
  import -window root "$WORK/drawn.png"
  return 1
}
wait_for 10 drawn || { cp "$WORK/drawn.png" "$ARTIFACTS/$tag-undrawn.png"; fail "the main page did not draw"; }
echo "main window: first capture $share % page colour, page drawn within $((SECONDS - shown_at)) s of showing"

# --- a drag across it leaves no trail -----------------------------------------------------------

pics=$WORK/pictures
mkdir -p "$pics"
convert -size 120x90 gradient:orange-purple "$pics/photo.png"
open_file_manager "$pics"
# Beside the file manager, not under it.
xdotool windowmove --sync "$main" $((screen_w * 46 / 100)) 120
read -r mx my mw mh < <(window_box "$main")
# The file manager in front again, its picture selected, as a user starts a drag.
xdotool mousemove --sync "$icon_x" "$icon_y" click 1
sleep 0.5
# Few light pixels over the main window in a capture of the screen, kept in `image`: no blank
# block, no trail. A busy machine may take a while to draw; what stays is a fault.
light=""
few_light_pixels() {
  import -window root "$1"
  light=$(light_pixels "$1" "$mx" "$my" "$mw" "$mh")
  [ "$light" -lt $((mw * mh / 25)) ]
}
# Moved, and partly covered before: every part of it is drawn again.
wait_for 10 few_light_pixels "$WORK/before.png" || {
  cp "$WORK/before.png" "$ARTIFACTS/$tag-moved.png"
  fail "the moved main window shows unpainted blocks: $light light pixels"
}
# Across the window's middle, then out beyond its right edge, where the icon stays while the
# window is looked at.
xdotool mousemove --sync "$icon_x" "$icon_y" mousedown 1
for step in $(seq 1 24); do
  xdotool mousemove --sync $((icon_x + (mx + mw + 60 - icon_x) * step / 24)) \
    $((icon_y + (my + mh / 2 - icon_y) * step / 24))
  sleep 0.04
done
for step in $(seq 1 12); do
  xdotool mousemove --sync $((mx + mw + 60)) $((my + mh / 2 - step * 20))
  sleep 0.04
done
wait_for 10 few_light_pixels "$WORK/during.png" || {
  cp "$WORK/during.png" "$ARTIFACTS/$tag-drag.png"
  fail "the drag left a trail over the main window: $light light pixels"
}
cp "$WORK/during.png" "$ARTIFACTS/$tag-drag.png"
# Dropped on the window, the picture becomes the selection: the drag was real.
for step in $(seq 1 6); do
  xdotool mousemove --sync $((mx + mw + 60 - (mw / 2 + 60) * step / 6)) $((my + mh / 2))
  sleep 0.05
done
xdotool mouseup 1
dropped() {
  window_text | grep -q 'photo.png'
}
wait_for 15 dropped || { screenshot "$tag-drop"; fail "the picture dropped on the main window did not show there"; }

quit_orbel
echo "ok"
