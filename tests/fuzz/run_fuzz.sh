#!/usr/bin/env bash
# Runs one fuzz target over its seed corpus, then fuzzes for a while longer.
#   run_fuzz.sh TARGET SEED_DIR WORK_DIR SECONDS
# A crash, a sanitizer report, a broken round trip, one input running over 10 s or memory over
# 2 GB fails the run; the input that did it is kept in WORK_DIR/artifacts.
set -euo pipefail
target=$1 seeds=$2 work=$3 seconds=$4
# The readers take files: a memory-backed folder keeps each run from waiting on the disk.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi
rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts"
exec "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$work/artifacts/" -print_final_stats=1 "$work/corpus" "$seeds"
