#!/usr/bin/env bash
# Times kqtool's start-up where it dominates: `kqtool --help`, `kqtool hash` (the library loaded)
# and `kqtool recv` of a 1 KiB file from one simulated controller (STFTP and TFTP), each run
# RUNS times in a private network namespace; prints the median and the fastest wall time of
# each (the whole command, VM start included). A benchmark, not a test.
# Usage: scripts/bench-startup.sh [BUILD] [RUNS]   (default build 20)
# KQ_BENCH_KQTOOL=PATH times another launcher (an installed bin/kqtool, a release folder's).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/common.sh
build=$(cd "${1:-build}" && pwd)
runs=${2:-20}
if [ -z "${KQ_BENCH_IN_NETNS:-}" ]; then
  KQ_BENCH_IN_NETNS=1 in_netns "$0" "$build" "$runs"
  exit
fi
kqtool=${KQ_BENCH_KQTOOL:-$build/kqtool}
work=$(mktemp -d)
cleanup() {
  stop_simulator
  rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/ctl"
head -c 1024 /dev/urandom >"$work/ctl/small.bin"
start_simulator "$build/kqtool" "$work/ctl" "$work/sim.log" --address 127.0.0.1 --address6 none

# timed LABEL CMD...: runs CMD RUNS times (after one untimed run) and prints median and fastest.
timed() {
  local label=$1 i start
  shift
  "$@" >/dev/null 2>&1 || { echo "bench-startup: $label failed:" >&2; "$@" >&2 || true; exit 1; }
  for i in $(seq 1 "$runs"); do
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    echo $(( $(date +%s%N) - start ))
  done | sort -n | awk -v label="$label" '{ t[NR] = $1 } END {
      printf "%-28s %9.3f %9.3f\n", label, t[int((NR + 1) / 2)] / 1e9, t[1] / 1e9 }'
}

echo "kqtool start-up, $runs runs each, $(nproc) CPUs ($kqtool)"
printf '%-28s %9s %9s\n' command 'median s' 'best s'
timed 'kqtool --help' "$kqtool" --help
timed 'kqtool hash hello' "$kqtool" hash hello
timed 'kqtool recv 1 KiB (STFTP)' "$kqtool" recv 127.0.0.1 small.bin "$work/got.bin"
timed 'kqtool recv 1 KiB (TFTP)' "$kqtool" recv --udp 127.0.0.1 small.bin "$work/got.bin"
cmp "$work/ctl/small.bin" "$work/got.bin"
