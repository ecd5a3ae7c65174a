# shellcheck shell=bash
# What the end-to-end tests of the wheel look for on screen.
#   source wheel_helpers.sh   (after lib.sh and file_manager.sh; needs scale and tag, and drop_x,
#   drop_y and wheel_half for expect_wheel_at_pointer)

pixel() {
  convert "$1" -format "%[pixel:p{$2,$3}]" info:
}

# Some pixel within `half` of (x, y) is the wheel's pink (#ff6b9d): a caption or a lit segment.
pink_at() {
  local image=$1 x=$2 y=$3 half=$4
  convert "$image" -crop "$((2 * half))x$((2 * half))+$((x - half))+$((y - half))" +repage \
    -fx 'r > 0.85 && g > 0.3 && g < 0.55 && b > 0.5 && b < 0.75 ? 1 : 0' -format '%[fx:maxima]' \
    info: | grep -q '^1'
}

# Escape held as long as a person holds it: the program reads the keyboard every 33 ms.
press_escape() {
  xdotool keydown Escape
  sleep 0.15
  xdotool keyup Escape
}

near() {
  local d=$(($1 - $2))
  [ "${d#-}" -le "$3" ]
}

wheel=""
find_wheel() {
  wheel=$(visible_window '^Orbel Wheel$')
  [ -n "$wheel" ]
}

# Waits for the wheel to open and to draw itself; checks that its window's corner is at (x, y),
# centred on the pointer at (drop_x, drop_y) unless told otherwise.
expect_wheel_at_pointer() {
  local what=$1 want_x=${2:-$((drop_x - wheel_half))} want_y=${3:-$((drop_y - wheel_half))} ox oy
  wait_for 20 find_wheel || { screenshot "$tag-$what-missing"; fail "$what: the wheel did not open"; }
  read -r ox oy < <(window_origin "$wheel")
  near "$ox" "$want_x" 3 && near "$oy" "$want_y" 3 ||
    fail "$what: the wheel's window is at ($ox, $oy), not at ($want_x, $want_y) for the pointer ($drop_x, $drop_y)"
  # Drawn: the hub's caption shows in the wheel's pink.
  drawn() {
    import -window root "$WORK/wheel.png"
    pink_at "$WORK/wheel.png" $((want_x + wheel_half)) $((want_y + wheel_half - 12 * scale)) $((50 * scale))
  }
  wait_for 10 drawn || { screenshot "$tag-$what-blank"; fail "$what: the wheel drew nothing"; }
}

# The segment whose label is at (x, y) is lit.
segment_lit() {
  import -window root "$WORK/hover.png"
  pink_at "$WORK/hover.png" "$1" "$2" $((8 * scale))
}

# No segment of the wheel whose window is at (x, y) is lit: nothing on its ring is the pink of a
# lit segment (the hub's caption, inside the ring, is left out).
nothing_lit() {
  local x=$1 y=$2 size=$((372 * scale)) c=$((186 * scale))
  import -window root "$WORK/unlit.png"
  convert "$WORK/unlit.png" -crop "${size}x${size}+$x+$y" +repage \
    -fx "hypot(i - $c, j - $c) > $((52 * scale)) && hypot(i - $c, j - $c) < $((116 * scale)) &&
         r > 0.85 && g > 0.3 && g < 0.55 && b > 0.5 && b < 0.75 ? 1 : 0" \
    -format '%[fx:maxima]' info: | grep -q '^0'
}

# With COMPOSITOR set to xcompmgr's options (-n, -a, -c), the desktop runs that compositor. It has
# taken the screen once it owns the compositing manager's selection; a run that was meant to be
# composited never goes on without it.
COMPOSITOR_PID=""
start_compositor() {
  [ -n "${COMPOSITOR:-}" ] || return 0
  xcompmgr $COMPOSITOR >"$WORK/compositor.log" 2>&1 &
  COMPOSITOR_PID=$!
  compositing() {
    kill -0 "$COMPOSITOR_PID" 2>/dev/null || fail "xcompmgr $COMPOSITOR ended: $(cat "$WORK/compositor.log")"
    selection_owned _NET_WM_CM_S0
  }
  wait_for 30 compositing || fail "xcompmgr $COMPOSITOR did not take the screen within 30 s"
}

# Ends the compositor and the file manager, then all that lib.sh started. A file manager writes its
# settings as it ends: the home goes only after it has.
stop_helpers() {
  [ -z "$COMPOSITOR_PID" ] || kill "$COMPOSITOR_PID" 2>/dev/null || true
  if [ -n "$FILE_MANAGER_PID" ]; then
    kill "$FILE_MANAGER_PID" 2>/dev/null || true
    wait "$FILE_MANAGER_PID" 2>/dev/null || true
  fi
  cleanup
}
