#!/usr/bin/env bash
# Times kqtool push and pull of one file to a fleet of simulated controllers (one kqtool simulate
# playing a controller on each of 127.0.1.1, 127.0.1.2, ...) with --parallel 1, 8 and 32, over
# STFTP and TFTP, inside a private network namespace; prints each wall time (the whole command,
# VM start included) and its speed-up over the sequential run. A benchmark, not a test.
# Usage: scripts/bench-fleet.sh [BUILD] [CONTROLLERS] [KiB]   (default build 200 1024)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/common.sh
build=$(cd "${1:-build}" && pwd)
count=${2:-200}
kib=${3:-1024}
if [ -z "${KQ_BENCH_IN_NETNS:-}" ]; then
  KQ_BENCH_IN_NETNS=1 in_netns "$0" "$build" "$count" "$kib"
  exit
fi
kqtool="$build/kqtool"
work=$(mktemp -d)
cleanup() {
  stop_simulator
  rm -rf "$work"
}
trap cleanup EXIT

first=$(fleet_address 1) last=$(fleet_address "$count")
for i in $(seq 1 "$count"); do fleet_address "$i"; done >"$work/hosts.txt"
head -c $((kib * 1024)) /dev/urandom >"$work/file.bin"

start_simulator "$kqtool" "$work/fleet" "$work/sim.log" --address "$first-$last"
# Every controller serves the same file to pull (links, not copies).
while read -r a; do ln "$work/file.bin" "$work/fleet/$a/bench.bin"; done <"$work/hosts.txt"

echo "kqtool push/pull of $kib KiB to $count simulated controllers ($first-$last), $(nproc) CPUs"
printf '%-9s %-5s %9s %9s %9s\n' transport way parallel 'wall s' speed-up
for transport in STFTP TFTP; do
  opts=()
  [ "$transport" = TFTP ] && opts=(--udp)
  for way in push pull; do
    base=
    for parallel in 1 8 32; do
      rm -rf "$work/pulled"
      if [ "$way" = push ]; then args=(push "${opts[@]}" -j "$parallel" "$work/hosts.txt" pushed.bin "$work/file.bin")
      else args=(pull "${opts[@]}" -j "$parallel" "$work/hosts.txt" bench.bin "$work/pulled"); fi
      start=$(date +%s.%N)
      if ! "$kqtool" "${args[@]}" >"$work/run.log" 2>&1; then
        echo "bench-fleet: $transport $way -j $parallel failed:" >&2
        tail -n 5 "$work/run.log" >&2
        exit 1
      fi
      wall=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.3f", b - a }')
      [ -z "$base" ] && base=$wall
      awk -v t="$transport" -v w="$way" -v p="$parallel" -v s="$wall" -v b="$base" \
        'BEGIN { printf "%-9s %-5s %9d %9.2f %8.1fx\n", t, w, p, s, b / s }'
    done
  done
done
