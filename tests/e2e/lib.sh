# Shared steps of the end-to-end tests: a private X display with a window manager, a private
# home, the program started from the build, and the test-only tray trigger.
#   source lib.sh BUILD_DIR
set -euo pipefail

BUILD_DIR=$(cd "$1" && pwd)
ORBEL="$BUILD_DIR/orbel"
X_SELECTION_OWNER="$BUILD_DIR/tests/x_selection_owner"
ARTIFACTS="$BUILD_DIR/e2e-artifacts"
mkdir -p "$ARTIFACTS"

WORK=$(mktemp -d)
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache"
export XDG_DATA_HOME="$WORK/data" XDG_RUNTIME_DIR="$WORK/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# WebKit runs as users run it; a test registered for the other mode sets
# WEBKIT_DISABLE_COMPOSITING_MODE=1 in its own environment.
export NO_AT_BRIDGE=1 GTK_USE_PORTAL=0
export ORBEL_TEST_TRAY_FILE="$WORK/tray-entry"
# Tesseract's OCR threads spin while they wait: with several tests reading their screens at once
# they take the cores from the programs under test (one read took 30 s of processor instead of
# one). One thread reads these small screenshots as fast.
export OMP_THREAD_LIMIT=1
SETTINGS="$XDG_CONFIG_HOME/app.orbel/config.json"

XVFB_PID="" WM_PID="" ORBEL_PID=""

cleanup() {
  for pid in $ORBEL_PID $WM_PID $XVFB_PID; do
    kill "$pid" 2>/dev/null || true
  done
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  [ -f "$WORK/orbel.log" ] && sed 's/^/  orbel: /' "$WORK/orbel.log" >&2
  exit 1
}

# A free display chosen by the X server itself; SCREEN_SIZE (width x height) picks its size.
start_display() {
  local fifo="$WORK/displayfd"
  mkfifo "$fifo"
  Xvfb -displayfd 4 -noreset -screen 0 "${SCREEN_SIZE:-1280x800}x24" -nolisten tcp 4>"$fifo" >/dev/null 2>&1 &
  XVFB_PID=$!
  local number
  read -r -t 20 number <"$fifo" || fail "Xvfb did not start"
  export DISPLAY=":$number"
  openbox >/dev/null 2>&1 &
  WM_PID=$!
  wait_for 30 selection_owned WM_S0 || fail "the window manager did not take the screen within 30 s"
}

# Someone owns the X selection `name` (WM_S0: a window manager; _NET_WM_CM_S0: a compositor).
selection_owned() {
  "$X_SELECTION_OWNER" "$1" >/dev/null
}

start_orbel() {
  "$ORBEL" >"$WORK/orbel.log" 2>&1 &
  ORBEL_PID=$!
}

# Waits for a visible window whose title matches the regular expression; prints its id.
wait_for_window() {
  local title=$1 seconds=${2:-10} id=""
  for _ in $(seq $((seconds * 10))); do
    id=$(xdotool search --onlyvisible --name "$title" 2>/dev/null | head -1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    kill -0 "$ORBEL_PID" 2>/dev/null || fail "the program ended while waiting for \"$title\""
    sleep 0.1
  done
  fail "no window \"$title\" within $seconds s"
}

# Acts as a click on the tray menu entry `id` (open, choose, pause, quit).
tray() {
  echo "$1" >"$ORBEL_TEST_TRAY_FILE"
  kill -USR2 "$ORBEL_PID"
}

# Waits for the program to end; its exit code goes to EXIT_CODE.
wait_for_exit() {
  for _ in $(seq 300); do
    if ! kill -0 "$ORBEL_PID" 2>/dev/null; then
      EXIT_CODE=0
      wait "$ORBEL_PID" || EXIT_CODE=$?
      ORBEL_PID=""
      return 0
    fi
    sleep 0.1
  done
  fail "the program did not end"
}

quit_orbel() {
  tray quit
  wait_for_exit
  [ "$EXIT_CODE" = 0 ] || fail "quit ended the program with exit code $EXIT_CODE"
}

screenshot() {
  import -window root "$ARTIFACTS/$1.png"
}

# The text on screen, read by OCR (the page is dark: inverted and enlarged first).
screen_text() {
  import -window root "$WORK/screen.png"
  convert "$WORK/screen.png" -resize 300% -negate "$WORK/screen-ocr.png"
  tesseract "$WORK/screen-ocr.png" - 2>/dev/null
}

# Polls `command` every 0.2 s for up to `seconds`.
wait_for() {
  local seconds=$1
  shift
  local end=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.2
  done
}

# --- screen helpers -------------------------------------------------------------------------------

visible_window() {
  xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1 || true
}

window_shown() {
  [ -n "$(visible_window "$1")" ]
}

window_gone() {
  [ -z "$(visible_window "$1")" ]
}

# Clicks the tray's "Choose Files…" once and waits for the file chooser; prints its id.
open_chooser() {
  tray choose
  wait_for 20 window_shown '^Choose files for Orbel$' ||
    fail "no window \"Choose files for Orbel\" after a click on Choose Files"
  visible_window '^Choose files for Orbel$'
}

# Prints "x y" of a window's top-left corner.
window_origin() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
    END {print x, y}'
}

# Finds `word` (case-insensitive) in a screenshot by OCR and prints the centre "x y" of its
# top-most match in the screenshot's pixels, or of its bottom-most with `last` as third argument.
# Light-on-dark and dark-on-light text are both read.
find_word() {
  local image=$1 word=$2 which=${3:-first} polarity
  : >"$WORK/hits"
  for polarity in "-negate" ""; do
    # shellcheck disable=SC2086
    convert "$image" -colorspace gray $polarity -resize 300% -threshold 55% "$WORK/ocr.png"
    tesseract "$WORK/ocr.png" - --psm 11 tsv 2>/dev/null |
      awk -F'\t' -v w="$word" 'NR > 1 && tolower($12) == tolower(w) {
        printf "%d %d\n", ($7 + $9 / 2) / 3, ($8 + $10 / 2) / 3 }' >>"$WORK/hits"
  done
  [ -s "$WORK/hits" ] || return 1
  if [ "$which" = last ]; then
    sort -k2,2n -k1,1n "$WORK/hits" | tail -n1
  else
    sort -k2,2n -k1,1n "$WORK/hits" | head -n1
  fi
}
