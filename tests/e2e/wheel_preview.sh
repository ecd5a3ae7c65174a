#!/usr/bin/env bash
# The wheel from the main window: two photos are chosen through the page's file chooser,
# "Preview Wheel" is clicked, the wheel opens centred on the pointer (and clamped at the screen's
# edge) with the photos' targets, cut to its circle on this screen without a compositor, and a
# click on the PNG segment converts both photos and hides the wheel.
# Screenshots: e2e-artifacts/wheel-*.png.
source "$(dirname "$0")/lib.sh" "$1"

screen_w=1280
screen_h=800

click_at() {
  xdotool mousemove --sync "$1" "$2"
  sleep 0.2
  xdotool click 1
}

# Clicks the last OCR match of `word` inside window `wid` (the main window's buttons sit below
# its texts); prints where it clicked.
click_word() {
  local wid=$1 word=$2 shot=$3
  import -window "$wid" "$shot"
  local at origin
  at=$(find_word "$shot" "$word" last) || return 1
  origin=$(window_origin "$wid")
  set -- $origin $at
  click_at $(($1 + $3)) $(($2 + $4))
  echo "$(($1 + $3)) $(($2 + $4))"
}

clamp() {
  local v=$1 hi=$2
  [ "$v" -lt 0 ] && v=0
  [ "$v" -gt "$hi" ] && v=$hi
  echo "$v"
}

# The wheel must sit centred on (x, y), clamped into the screen.
check_wheel_place() {
  local wid=$1 x=$2 y=$3
  local want_x want_y got
  want_x=$(clamp $((x - 186)) $((screen_w - 372)))
  want_y=$(clamp $((y - 186)) $((screen_h - 372)))
  got=$(window_origin "$wid")
  [ "$got" = "$want_x $want_y" ] || fail "wheel at ($got), expected ($want_x $want_y) for a pointer at ($x, $y)"
}

# The shown wheel reaches its place within a moment (the window manager maps it first on a busy
# machine); a wheel that stays elsewhere fails.
expect_wheel_place() {
  local wid=$1 x=$2 y=$3
  placed() {
    [ "$(window_origin "$wid")" = "$(clamp $((x - 186)) $((screen_w - 372))) $(clamp $((y - 186)) $((screen_h - 372)))" ]
  }
  wait_for 5 placed || true
  check_wheel_place "$wid" "$x" "$y"
}

# --- choose the photos in the main window ---------------------------------------------------------

start_display
xsetroot -solid '#3a5a7a'
photos=$WORK/photos
mkdir -p "$photos"
convert -size 96x64 gradient:orange-purple "$photos/photo.jpg"
convert -size 80x48 gradient:teal-yellow "$photos/second.jpg"

# The file chooser opens in the program's working folder, where both photos are.
export GSETTINGS_BACKEND=keyfile
mkdir -p "$XDG_CONFIG_HOME/glib-2.0/settings"
printf '[org/gtk/settings/file-chooser]\nstartup-mode=%s\n' "'cwd'" \
  >"$XDG_CONFIG_HOME/glib-2.0/settings/keyfile"
cd "$photos"
start_orbel
main=$(wait_for_window '^Orbel$' 30)
xdotool windowmove --sync "$main" 40 40
# The page has drawn its buttons.
page_drawn() {
  import -window "$main" "$WORK/main.png"
  find_word "$WORK/main.png" "Preview" last >/dev/null
}
wait_for 30 page_drawn || fail "the main window shows no Preview Wheel button"

chooser=$(open_chooser)
# The chooser lists the folder a moment after it shows, later on a busy machine: every try
# selects all of it again before confirming.
confirm_chooser() {
  xdotool windowactivate --sync "$chooser" 2>/dev/null || true
  eval "$(xdotool getwindowgeometry --shell "$chooser")"
  click_at $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
  xdotool key ctrl+a
  sleep 0.3
  import -window root "$ARTIFACTS/wheel-chooser.png"
  xdotool key Return
  wait_for 5 window_gone '^Choose files for Orbel$'
}
wait_for 20 confirm_chooser || fail "the file chooser stayed open"

# --- open the wheel over the main window's button -----------------------------------------------

# The page shows the chosen photos before the wheel is asked for.
photos_listed() {
  import -window "$main" "$WORK/main.png"
  find_word "$WORK/main.png" "second.jpg" >/dev/null
}
wait_for 20 photos_listed || fail "the main window does not list the chosen photos"
import -window root "$WORK/before-wheel.png"
at=$(click_word "$main" "Preview" "$WORK/main.png") || fail "no Preview Wheel button"
wait_for 20 window_shown '^Orbel Wheel$' || fail "the wheel did not open"
wheel=$(visible_window '^Orbel Wheel$')
expect_wheel_place "$wheel" $at

# A first show is blank for a moment, longer on a busy machine: the wheel is read once it has
# drawn its hub's caption.
read -r wheel_x wheel_y < <(window_origin "$wheel")
wheel_drawn() {
  import -window root "$ARTIFACTS/wheel-open.png"
  convert "$ARTIFACTS/wheel-open.png" -crop "372x372+$wheel_x+$wheel_y" +repage "$ARTIFACTS/wheel-ring.png"
  find_word "$ARTIFACTS/wheel-ring.png" Convert >/dev/null
}
wait_for 20 wheel_drawn || fail "the wheel shows no \"Convert\""
missing=""
all_labels_drawn() {
  import -window root "$ARTIFACTS/wheel-open.png"
  convert "$ARTIFACTS/wheel-open.png" -crop "372x372+$wheel_x+$wheel_y" +repage "$ARTIFACTS/wheel-ring.png"
  for missing in PNG WebP TIFF AVIF BMP PDF Convert files; do
    find_word "$ARTIFACTS/wheel-ring.png" "$missing" >/dev/null || return 1
  done
}
wait_for 20 all_labels_drawn || fail "the wheel shows no \"$missing\""

# Without a compositor the window is cut to the wheel's circle: its square's corners still show
# what was beneath, not black.
pixel() {
  convert "$1" -format "%[pixel:p{$2,$3}]" info:
}
set -- $(window_origin "$wheel")
for corner in "4 4" "367 4" "4 367" "367 367"; do
  set -- "$1" "$2" $corner
  x=$(($1 + $3)) y=$(($2 + $4))
  [ "$(pixel "$ARTIFACTS/wheel-open.png" $x $y)" = "$(pixel "$WORK/before-wheel.png" $x $y)" ] ||
    fail "the wheel's square shows at ($x, $y): the window is not cut to its circle"
done
[ "$(pixel "$ARTIFACTS/wheel-open.png" $(($1 + 186)) $(($2 + 186)))" != \
  "$(pixel "$WORK/before-wheel.png" $(($1 + 186)) $(($2 + 186)))" ] || fail "the wheel's hub is not drawn"

# --- a click on the PNG segment converts the photos and hides the wheel --------------------------

set -- $(window_origin "$wheel") $(find_word "$ARTIFACTS/wheel-ring.png" PNG)
click_at $(($1 + $3)) $(($2 + $4))
wait_for 20 window_gone '^Orbel Wheel$' || fail "the wheel stayed open after the click"
wait_for 30 test -s "$photos/photo.png" || fail "no photo.png beside the photo"
wait_for 30 test -s "$photos/second.png" || fail "no second.png beside the second photo"
# Each is whole once its run has written it.
is_png() {
  [ "$(identify -format '%m %w %h' "$1" 2>/dev/null)" = "$2" ]
}
wait_for 30 is_png "$photos/photo.png" "PNG 96 64" || fail "photo.png is not a 96 x 64 PNG"
wait_for 30 is_png "$photos/second.png" "PNG 80 48" || fail "second.png is not an 80 x 48 PNG"

# --- near the screen's corner the wheel stays on screen ------------------------------------------

# Move the main window so that its Preview button sits near the bottom-right corner, well within
# half a wheel of both edges (the window manager's frame may shift it by a few pixels).
import -window "$main" "$WORK/main.png"
set -- $(window_origin "$main") $(find_word "$WORK/main.png" "Preview" last)
xdotool windowmove --sync "$main" $((screen_w - 70 - $3)) $((screen_h - 50 - $4))
at=""
click_preview() {
  at=$(click_word "$main" "Preview" "$WORK/main.png")
}
wait_for 20 click_preview || fail "no Preview Wheel button near the corner"
wait_for 20 window_shown '^Orbel Wheel$' || fail "the wheel did not open near the corner"
expect_wheel_place "$(visible_window '^Orbel Wheel$')" $at
import -window root "$ARTIFACTS/wheel-corner.png"

echo "wheel preview: ok"
