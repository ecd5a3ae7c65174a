#!/usr/bin/env bash
# The pager is drawn: two pictures are dragged out of pcmanfm with Ctrl (the tools wheel, ten
# tools on two pages), then the main window's "Preview Wheel" opens the same ten-tool wheel; in
# both the strip below the ring shows "‹ 1 / 2 ›" (bright text and button edges, not a uniform
# bar), and a click on "›" of the preview turns to the second page, which the strip then shows.
# COMPOSITOR (xcompmgr's options) runs the desktop under that compositor.
# Screenshots: e2e-artifacts/pager-*.png.
source "$(dirname "$0")/lib.sh" "$1"
source "$(dirname "$0")/file_manager.sh"
source "$(dirname "$0")/wheel_helpers.sh"

screen_w=1280 screen_h=800
tag="pager${WEBKIT_DISABLE_COMPOSITING_MODE:+-no-compositing}${COMPOSITOR:+-xcompmgr$COMPOSITOR}"

trap stop_helpers EXIT

# The pager's strip of the wheel whose window starts at (x, y), cut from a screenshot.
pager_strip() {
  local shot=$1 x=$2 y=$3 out=$4
  convert "$shot" -crop "120x30+$((x + 126))+$((y + 340))" +repage "$out"
}

# Drawn: text and button edges in light grey to white over the dark strip, in several columns,
# and not one flat colour.
pager_drawn() {
  local strip=$1 bright spread
  bright=$(convert "$strip" -colorspace gray -threshold 55% -format '%[fx:int(mean * w * h)]' info:)
  spread=$(convert "$strip" -colorspace gray -format '%[fx:standard_deviation]' info:)
  [ "$bright" -ge 30 ] && awk -v s="$spread" 'BEGIN { exit !(s > 0.08) }'
}

# The number in the strip's middle ("1" or "2"), read by OCR from the enlarged strip.
pager_page() {
  convert "$1" -crop 40x30+40+0 +repage -colorspace gray -negate -resize 600% "$WORK/page.png"
  tesseract "$WORK/page.png" - --psm 7 2>/dev/null | tr -dc '0-9/' | cut -c1
}

# The wheel's pager shows "page / 2" within a while (the wheel is veiled until its page has drawn,
# longer on a busy machine); the last look is kept as a screenshot.
expect_pager() {
  local what=$1 page=$2 wheel x y shot strip
  shot="$ARTIFACTS/$tag-$what.png" strip="$ARTIFACTS/$tag-$what-strip.png"
  wheel=$(visible_window '^Orbel Wheel$')
  [ -n "$wheel" ] || fail "$what: no wheel"
  read -r x y < <(window_origin "$wheel")
  pager_reads() {
    import -window root "$shot"
    pager_strip "$shot" "$x" "$y" "$strip"
    pager_drawn "$strip" && [ "$(pager_page "$strip")" = "$page" ]
  }
  wait_for 20 pager_reads || {
    pager_drawn "$strip" || fail "$what: the pager is not drawn"
    fail "$what: the pager does not read $page / 2"
  }
  wheel_x=$x wheel_y=$y
}

start_display
start_compositor
paint_backdrop
start_orbel_beside_pictures
open_file_manager "$pics"
# The second picture comes once the first one's icon has been found, so that it is found alone;
# both are then selected and dragged together, once the file manager lists it.
convert -size 100x80 gradient:teal-yellow "$pics/second.png"
listed_at=""
second_listed() {
  import -window "$fm" "$WORK/listing.png"
  listed_at=$(find_word "$WORK/listing.png" second.png)
}
wait_for 30 second_listed || { cp "$WORK/listing.png" "$ARTIFACTS/$tag-listing.png"; fail "pcmanfm does not list second.png"; }
# Selected: its name is highlighted.
read -r name_x name_y <<<"$listed_at"
name_box() {
  convert "$1" -crop "60x16+$((name_x - 30))+$((name_y - 8))" +repage "$2"
}
name_box "$WORK/listing.png" "$WORK/name-before.png"
xdotool key ctrl+a
second_selected() {
  import -window "$fm" "$WORK/listing.png"
  name_box "$WORK/listing.png" "$WORK/name-after.png"
  [ "$(compare -metric AE "$WORK/name-before.png" "$WORK/name-after.png" null: 2>&1 || true)" -gt 50 ]
}
wait_for 10 second_selected || fail "Ctrl+A did not select second.png"

# --- during a drag ---------------------------------------------------------------------------------

drop_x=$((screen_w * 62 / 100)) drop_y=$((screen_h / 2))
drag_with ctrl
wait_for 20 window_shown '^Orbel Wheel$' || fail "the tools wheel did not open"
expect_pager drag 1
xdotool key Escape
xdotool mouseup 1 keyup ctrl
wait_for 10 window_gone '^Orbel Wheel$' || fail "the wheel stayed open"

# --- the preview from the main window, in the mode of the last drag ----------------------------------

tray open
main=$(wait_for_window '^Orbel$' 20)
xdotool windowmove --sync "$main" 660 40
preview_shown() {
  import -window "$main" "$WORK/main.png"
  at=$(find_word "$WORK/main.png" Preview last)
}
wait_for 20 preview_shown || fail "no Preview Wheel button"
read -r mx my < <(window_origin "$main")
set -- $at
xdotool mousemove --sync $((mx + $1)) $((my + $2))
sleep 0.2
xdotool click 1
wait_for 20 window_shown '^Orbel Wheel$' || fail "the preview wheel did not open"
expect_pager preview 1

# "›" sits right of the page number: half the number's width, the gap and half a button from the
# middle.
xdotool mousemove --sync $((wheel_x + 216)) $((wheel_y + 355))
sleep 0.3
xdotool click 1
expect_pager preview-next 2

echo "wheel pager: ok"
