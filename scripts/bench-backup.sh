#!/usr/bin/env bash
# Times kqtool backup and push --rollback beside plain pull and push for a fleet of simulated
# controllers (one kqtool simulate, 127.0.1.1 on) at --parallel 32, inside a private network
# namespace; prints each wall time (the whole command, VM start included). A benchmark, not a test.
# Usage: scripts/bench-backup.sh [BUILD] [CONTROLLERS] [KiB]   (default build 200 1024)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/common.sh
build=$(cd "${1:-build}" && pwd)
count=${2:-200}
kib=${3:-1024}
netns_once "$build" "$count" "$kib"
kqtool="$build/kqtool"
fleet_work
for i in $(seq 1 "$count"); do fleet_address "$i"; done >"$work/hosts.txt"
head -c $((kib * 1024)) /dev/urandom >"$work/a.bin"
head -c $((kib * 1024)) /dev/urandom >"$work/b.bin"
start_simulator "$kqtool" "$work/fleet" "$work/sim.log" --address "$(fleet_address 1)-$(fleet_address "$count")"
run() {
  local label=$1
  shift
  local start wall
  start=$(date +%s.%N)
  if ! "$kqtool" "$@" >"$work/run.log" 2>&1; then
    echo "bench-backup: $label failed:" >&2
    tail -n 5 "$work/run.log" >&2
    exit 1
  fi
  tail -n 1 "$work/run.log" | cut -c1-150 >&2
  wall=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
  printf '%-34s %8s\n' "$label" "$wall"
}
echo "kqtool, $kib KiB to or from $count simulated controllers, -j 32, STFTP, $(nproc) CPUs"
printf '%-34s %8s\n' run 'wall s'
run "push" push -j 32 "$work/hosts.txt" cfg.bin "$work/a.bin"
run "push --rollback (all ok)" push --rollback -j 32 "$work/hosts.txt" cfg.bin "$work/b.bin"
run "pull" pull -j 32 "$work/hosts.txt" cfg.bin "$work/pulled"
run "backup (first: $count new)" backup -j 32 "$work/hosts.txt" cfg.bin "$work/history"
run "backup (nothing changed)" backup -j 32 "$work/hosts.txt" cfg.bin "$work/history"
run "push (the fleet changes)" push -j 32 "$work/hosts.txt" cfg.bin "$work/a.bin"
run "backup ($count changed)" backup -j 32 "$work/hosts.txt" cfg.bin "$work/history"
