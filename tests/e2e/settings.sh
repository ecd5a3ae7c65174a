#!/usr/bin/env bash
# Settings survive a restart; a corrupt settings file starts the program on defaults and is left
# alone until a setting changes.
source "$(dirname "$0")/lib.sh" "$1"

start_display

# A first run pauses detection from the tray; the next run reads that back and resumes it.
start_orbel
wait_for_window '^Orbel$' 30 >/dev/null
[ ! -e "$SETTINGS" ] || fail "a missing settings file was written at start"
tray pause
for _ in $(seq 200); do grep -q '"paused": true' "$SETTINGS" 2>/dev/null && break; sleep 0.1; done
grep -q '"paused": true' "$SETTINGS" || fail "pausing did not save the setting"
quit_orbel

start_orbel
wait_for_window '^Orbel$' 30 >/dev/null
tray pause
for _ in $(seq 200); do grep -q '"paused": false' "$SETTINGS" 2>/dev/null && break; sleep 0.1; done
grep -q '"paused": false' "$SETTINGS" || fail "the restarted program did not read the saved setting"
quit_orbel

# A corrupt file: defaults, and the file untouched until a setting changes.
printf '{"paused": true, "paused": true}' >"$SETTINGS"
start_orbel
wait_for_window '^Orbel$' 30 >/dev/null
sleep 1
quit_orbel
[ "$(cat "$SETTINGS")" = '{"paused": true, "paused": true}' ] || fail "the corrupt file was rewritten"

start_orbel
wait_for_window '^Orbel$' 30 >/dev/null
tray pause
# The corrupt file holds "paused" too: wait for a key only the program writes.
for _ in $(seq 200); do grep -q '"sound_enabled": true' "$SETTINGS" 2>/dev/null && break; sleep 0.1; done
grep -q '"sound_enabled": true' "$SETTINGS" || fail "the defaults were not saved after a change"
grep -q '"paused": true' "$SETTINGS" || fail "the change was not saved"
quit_orbel
echo "ok"
