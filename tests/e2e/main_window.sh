#!/usr/bin/env bash
# The program starts with its main window, both pages sharing one web process; "Choose Files…" in
# the tray, clicked once as soon as the window shows (the page may still be loading), opens the
# page's file chooser through the bridge and the chosen file reaches the page, and "Quit Orbel"
# ends the program with exit code 0.
source "$(dirname "$0")/lib.sh" "$1"

start_display
echo "a sample" >"$HOME/sunflower.txt"
start_orbel
wait_for_window '^Orbel$' 15 >/dev/null
chooser=$(open_chooser)
xdotool windowactivate --sync "$chooser" 2>/dev/null || true
sleep 0.5
xdotool key ctrl+l
sleep 0.5
xdotool key ctrl+a
xdotool type --delay 30 "$HOME/sunflower.txt"
sleep 0.5
xdotool key Return

found=""
for _ in $(seq 40); do
  sleep 0.5
  if ! xdotool search --onlyvisible --name '^Choose files for Orbel$' >/dev/null 2>&1 &&
      screen_text | grep -q 'sunflower.txt'; then
    found=yes
    break
  fi
done
screenshot main-window-with-file
[ -n "$found" ] || fail "the chosen file did not appear in the main window"

# The main page and the hidden wheel page share one web process.
web_processes=$(pgrep -c -P "$ORBEL_PID" WebKitWebProces || true)
[ "$web_processes" = 1 ] || fail "the pages run in $web_processes web processes, not in one"

quit_orbel
echo "ok"
