#!/usr/bin/env bash
# What the resident program costs while nothing happens: the whole process family (orbel, its
# WebKitNetworkProcess and WebKitWebProcess children) started under a private Xvfb display,
# left alone for a while, then measured over a quiet stretch.
#   CPU: the growth of utime + stime (/proc/PID/stat) over the stretch, in % of one core.
#   Memory: the summed Pss of /proc/PID/smaps_rollup, at the end of the stretch.
# Goals: at most 0.3 % of one core and at most 150 MiB.
# Measured as users run it (the end-to-end settings leave WebKit's environment alone) and alone:
# PSS splits shared pages between the processes that map them, so another WebKit program
# running at the same time makes the figure read low; the bench says so, and then adds a figure
# that sharing cannot lower (each page of the family counted once, which needs root).
#
#   bench/idle.sh BUILD_DIR [SECONDS]         (default 60 s, after 10 s to settle)
# IDLE_SETTLE overrides the settling time. IDLE_COMPOSITOR runs a compositor first (e.g.
# "xcompmgr -n", a desktop that blends windows: there the wheel draws accelerated, which costs
# more). Runs under dbus-run-session when it is installed.
set -euo pipefail

if [ -z "${ORBEL_IDLE_IN_SESSION:-}" ] && command -v dbus-run-session >/dev/null; then
  export ORBEL_IDLE_IN_SESSION=1
  exec dbus-run-session -- bash "$0" "$@"
fi

BUILD=${1:?usage: bench/idle.sh BUILD_DIR [SECONDS]}
SECONDS_MEASURED=${2:-60}
SETTLE=${IDLE_SETTLE:-10}
source "$(dirname "$0")/../tests/e2e/lib.sh" "$BUILD"
# A user's desktop, whatever the shell running the bench has set.
unset WEBKIT_DISABLE_COMPOSITING_MODE

TICKS=$(getconf CLK_TCK)

# orbel and every process below it.
family() {
  local todo=("$1") pid child
  while [ ${#todo[@]} -gt 0 ]; do
    pid=${todo[0]}
    todo=("${todo[@]:1}")
    echo "$pid"
    for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do
      todo+=("$child")
    done
  done
}

name_of() { cat /proc/"$1"/comm 2>/dev/null || echo gone; }

# utime + stime in clock ticks; the comm field may hold blanks, so read after its ")".
cpu_ticks() {
  local rest
  rest=$(sed 's/.*) //' /proc/"$1"/stat 2>/dev/null) || { echo 0; return; }
  awk '{ print $12 + $13 }' <<<"$rest"
}

pss_kib() {
  awk '/^Pss:/ { print $2; found = 1 } END { if (!found) print 0 }' \
    /proc/"$1"/smaps_rollup 2>/dev/null || echo 0
}

# WebKit processes that are not this program's: they share the libraries being measured.
strangers() {
  local family_pids=" $(family "$ORBEL_PID" | tr '\n' ' ') " pid
  for pid in $(pgrep '^WebKit' || true); do
    [[ "$family_pids" == *" $pid "* ]] || echo "$pid"
  done
}

start_display
COMPOSITOR_PID=""
if [ -n "${IDLE_COMPOSITOR:-}" ]; then
  $IDLE_COMPOSITOR >/dev/null 2>&1 &
  COMPOSITOR_PID=$!
  trap 'kill $COMPOSITOR_PID 2>/dev/null || true; cleanup' EXIT
  sleep 1
fi
start_orbel
wait_for_window '^Orbel$' 30 >/dev/null
sleep "$SETTLE"

declare -A before
for pid in $(family "$ORBEL_PID"); do
  before[$pid]=$(cpu_ticks "$pid")
done
sleep "$SECONDS_MEASURED"

total_ticks=0 total_pss=0
printf '%-8s %-22s %10s %10s\n' pid process 'cpu %' 'pss MiB'
for pid in $(family "$ORBEL_PID"); do
  ticks=$(( $(cpu_ticks "$pid") - ${before[$pid]:-0} ))
  pss=$(pss_kib "$pid")
  total_ticks=$((total_ticks + ticks))
  total_pss=$((total_pss + pss))
  awk -v pid="$pid" -v name="$(name_of "$pid")" -v t="$ticks" -v hz="$TICKS" \
      -v s="$SECONDS_MEASURED" -v p="$pss" \
      'BEGIN { printf "%-8s %-22s %10.3f %10.1f\n", pid, name, 100 * t / hz / s, p / 1024 }'
done
others=$(strangers | wc -l)
if [ "$others" != 0 ]; then
  echo "not alone: $others other WebKit processes were running; the pss figure reads low"
  # Each page of the family once, shared or not: what it holds whoever runs beside it.
  counter="$BUILD_DIR/bench/bench_family_memory"
  if [ -x "$counter" ]; then
    "$counter" $(family "$ORBEL_PID") | awk '$2 ~ /^[0-9]+$/ {
      printf "family pages, each once: %.1f MiB (pss alone reads at most this)\n", $2 / 1024 }
      $2 == "unavailable" { print "family pages, each once: unavailable (needs root)" }'
  fi
fi
awk -v t="$total_ticks" -v hz="$TICKS" -v s="$SECONDS_MEASURED" -v p="$total_pss" \
    -v others="$others" '
  BEGIN {
    cpu = 100 * t / hz / s; mib = p / 1024
    printf "%-31s %10.3f %10.1f\n", "family", cpu, mib
    printf "idle cpu %.3f %% of one core (goal 0.3): %s\n", cpu, cpu <= 0.3 ? "met" : "missed"
    verdict = others > 0 ? "unknown, not measured alone" : (mib <= 150 ? "met" : "missed")
    printf "idle pss %.1f MiB (goal 150): %s\n", mib, verdict
  }'
quit_orbel
