# A real file manager as the drag source, for the tests and benchmarks of the drag road.
#   source file_manager.sh   (after lib.sh; needs screen_w and screen_h)
# FILE_MANAGER picks it: pcmanfm (GTK, the default), pcmanfm-qt (Qt), thunar (GTK) or dolphin
# (KDE).
# open_file_manager DIR opens it on DIR in the screen's upper-left part and finds the first
# file's icon (icon_x, icon_y); drag_with KEY drags it to (drop_x, drop_y), pressing KEY on the
# way; drag_to X Y moves the drag on.

FILE_MANAGER=${FILE_MANAGER:-pcmanfm}
FILE_MANAGER_PID=""

find_fm() {
  fm=$(xdotool search --onlyvisible --class "^$FILE_MANAGER\$" 2>/dev/null | head -n1 || true)
  [ -n "$fm" ]
}

# Where the picture's icon is in pcmanfm (and Dolphin, which shows no thumbnails without KDE's
# thumbnailers): what Ctrl+A highlights in the folder view.
find_highlighted_picture() {
  xdotool mousemove --sync $((fm_w - 40)) $((fm_h * 2 / 3)) click 1
  sleep 0.5
  import -window root "$WORK/unselected.png"
  xdotool key ctrl+a
  sleep 0.5
  import -window root "$WORK/selected.png"
  # The folder view: right of the side pane (about 150 pixels wide), below the tool bar.
  local left=155 top=$((fm_h * 15 / 100)) box
  box=$(convert "$WORK/unselected.png" "$WORK/selected.png" -compose difference -composite \
    -crop "$((fm_w - left))x$((fm_h * 80 / 100 - top))+$left+$top" -threshold 5% -trim \
    -format '%w %h %X %Y' info: 2>/dev/null) || return 1
  set -- ${box//+/}
  [ "$1" -gt 8 ] && [ "$2" -gt 8 ] && [ "$1" -lt $((fm_w / 2)) ] || return 1
  icon_x=$(($3 + $1 / 2)) icon_y=$(($4 + $2 / 2))
}

# Where the picture's icon is in the others, which show its thumbnail: the orange to purple
# pixels inside the window, below its title and above its status lines. (A Qt window keeps its
# size under GDK_SCALE, so its tool bars may end higher than a GTK one's.)
find_thumbnail() {
  import -window root "$WORK/selected.png"
  local top=$((fm_h * 8 / 100)) box
  box=$(convert "$WORK/selected.png" -crop "${fm_w}x$((fm_h * 80 / 100 - top))+0+$top" +repage \
    -fx '(r > 0.8 && g > 0.2 && g < 0.8 && b < 0.5) || (r > 0.5 && g < 0.35 && b > 0.5) ? 1 : 0' \
    -trim -format '%w %h %X %Y' info: 2>/dev/null) || return 1
  set -- ${box//+/}
  [ "$1" -gt 8 ] && [ "$2" -gt 8 ] && [ "$1" -lt $((fm_w / 2)) ] || return 1
  icon_x=$(($3 + $1 / 2)) icon_y=$((top + $4 + $2 / 2))
}

find_picture() {
  case $FILE_MANAGER in
    pcmanfm | dolphin) find_highlighted_picture ;;
    *) find_thumbnail ;;
  esac
}

# A fresh home: the file manager shows its icon view and asks nothing.
open_file_manager() {
  "$FILE_MANAGER" "$1" >"$WORK/file-manager.log" 2>&1 &
  FILE_MANAGER_PID=$!
  fm=""
  wait_for 60 find_fm || fail "$FILE_MANAGER did not open"
  xdotool windowmove --sync "$fm" 0 0
  fm_w=$((screen_w * 45 / 100)) fm_h=$((screen_h * 60 / 100))
  xdotool windowsize --sync "$fm" "$fm_w" "$fm_h"
  sleep 1
  wait_for 30 find_picture || {
    cp "$WORK/selected.png" "$ARTIFACTS/$FILE_MANAGER-$(date +%s).png"
    fail "the picture does not show in $FILE_MANAGER"
  }
  # Dolphin starts renaming a selected item whose name is clicked: nothing selected first.
  if [ "$FILE_MANAGER" = dolphin ]; then
    xdotool mousemove --sync $((fm_w - 40)) $((fm_h * 2 / 3)) click 1
    sleep 0.5
  fi
  # Select it first: a modifier pressed before the button would change the selection.
  xdotool mousemove --sync "$icon_x" "$icon_y" click 1
  sleep 0.5
}

# Starts dragging the picture to (drop_x, drop_y) and presses `key` on the way.
drag_with() {
  local key=$1 step
  xdotool mousemove --sync "$icon_x" "$icon_y" mousedown 1
  for step in 1 2 3 4 5 6 7 8; do
    xdotool mousemove --sync $((icon_x + (drop_x - icon_x) * step / 8)) \
      $((icon_y + (drop_y - icon_y) * step / 8))
    sleep 0.05
  done
  xdotool keydown "$key"
  xdotool mousemove --sync $((drop_x + 1)) "$drop_y" mousemove --sync "$drop_x" "$drop_y"
}

# Moves a drag in small steps, so the drop target sees it move.
drag_to() {
  local x=$1 y=$2 step
  read -r from_x from_y < <(xdotool getmouselocation | sed 's/x:\([0-9]*\) y:\([0-9]*\).*/\1 \2/')
  for step in 1 2 3 4 5 6; do
    xdotool mousemove --sync $((from_x + (x - from_x) * step / 6)) $((from_y + (y - from_y) * step / 6))
    sleep 0.05
  done
}

# A plain backdrop on the root window, so that screenshots show the wheel against a known colour.
# A colour, not a picture: xcompmgr cannot draw the root picture ImageMagick's display leaves, and
# from then on repaints nothing a closing window uncovers (a closed wheel stays on the screen).
paint_backdrop() {
  xsetroot -solid '#3a5a7a'
}

# A folder, $pics, holding one picture, photo.png; Orbel started, its main window ($main) out of
# the file manager's way.
start_orbel_beside_pictures() {
  pics=$WORK/pictures
  mkdir -p "$pics"
  convert -size 120x90 gradient:orange-purple "$pics/photo.png"
  start_orbel
  main=$(wait_for_window '^Orbel$' 60)
  xdotool windowminimize "$main" 2>/dev/null || xdotool windowunmap "$main"
}

# Drags the picture found at (icon_x, icon_y) to (drop_x, drop_y) with no modifier held, in
# steps, and rests there: the caller presses a modifier to open the wheel.
drag_to_drop_point() {
  xdotool mousemove --sync "$icon_x" "$icon_y" mousedown 1
  local step
  for step in 1 2 3 4 5 6 7 8; do
    xdotool mousemove --sync $((icon_x + (drop_x - icon_x) * step / 8)) \
      $((icon_y + (drop_y - icon_y) * step / 8))
    sleep 0.05
  done
  sleep 0.3
}
