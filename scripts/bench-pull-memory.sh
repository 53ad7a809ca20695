#!/usr/bin/env bash
# kqtool's peak resident memory in `pull -j N` from N simulated controllers that never stop
# sending (each serves a sparse file far beyond any limit), with the default --max-size and a
# smaller one, over STFTP (16380-byte blocks) and TFTP, inside a private network namespace.
# Checks that every pull failed naming the limit, sent each controller an ERROR and left no
# file, and prints each peak (VmHWM of kqtool's VM) against the aim: -j times the limit plus
# 200 MB. A benchmark, not a test.
# Usage: scripts/bench-pull-memory.sh [BUILD] [CONTROLLERS] [LIMIT...]   (default build 32 256M 16M)
# Each is run KQ_BENCH_RUNS times (3), its worst peak shown: the transfers reach the limit at
# different moments, and the peak is highest when they do so together.
# KQ_BENCH_TRANSPORTS: "STFTP TFTP" by default; KQ_BENCH_SECONDS: the bound of one pull (300);
# KQ_BENCH_PARALLEL: -j (default CONTROLLERS; fewer makes each thread run several transfers);
# KQ_BENCH_VERBOSE=1: kqtool's and the simulator's output too. KQ_BENCH_AT_LIMIT=1: files of
# exactly the limit instead, every pull to succeed (the peak of the reads that complete; the VM's
# heap then holds each copy, so mind the machine's memory before asking that of 32 at 256M).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/common.sh
build=$(cd "${1:-build}" && pwd)
count=${2:-32}
shift $(($# > 2 ? 2 : $#))
limits=("$@")
[ ${#limits[@]} -gt 0 ] || limits=(256M 16M)
transports=${KQ_BENCH_TRANSPORTS:-STFTP TFTP}
bound=${KQ_BENCH_SECONDS:-300}
reps=${KQ_BENCH_RUNS:-3}
parallel=${KQ_BENCH_PARALLEL:-$count}
if [ -z "${KQ_IN_NETNS:-}" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE="$KQ_BUILD_TYPE" >/dev/null
  cmake --build "$build" -j"$jobs" --target KQControllerToolsJNI64 kqtools kqsim kqtool >/dev/null
fi
netns_once "$build" "$count" "${limits[@]}"
kqtool="$build/kqtool"
fleet_work

bytes_of() {  # 256M -> 268435456
  local n=${1%[KMGkmg]}
  case $1 in
    *[Kk]) echo $((n << 10)) ;;
    *[Mm]) echo $((n << 20)) ;;
    *[Gg]) echo $((n << 30)) ;;
    *) echo "$n" ;;
  esac
}

first=$(fleet_address 1) last=$(fleet_address "$count")
for i in $(seq 1 "$count"); do fleet_address "$i"; done >"$work/hosts.txt"
# One place per controller, from one client address.
start_simulator "$kqtool" "$work/fleet" "$work/sim.log" --address "$first-$last" --large-blocks
at_limit=${KQ_BENCH_AT_LIMIT:-}
# serve NAME SIZE: every controller serves NAME, one sparse file of SIZE bytes (1 TiB: none
# reaches its end within the bound). One controller serves DIR itself, several DIR/ADDRESS each.
serve() {
  truncate -s "$2" "$work/$1"
  if [ "$count" = 1 ]; then ln "$work/$1" "$work/fleet/$1"
  else while read -r a; do ln "$work/$1" "$work/fleet/$a/$1"; done <"$work/hosts.txt"; fi
}

kind=endless
[ -z "$at_limit" ] || kind="at-the-limit"
echo "kqtool pull -j $parallel from $count $kind simulated controllers ($first-$last), $(nproc) CPUs"
echo "transparent huge pages: enabled $(cat /sys/kernel/mm/transparent_hugepage/enabled 2>/dev/null || echo ?)," \
  "defrag $(cat /sys/kernel/mm/transparent_hugepage/defrag 2>/dev/null || echo ?)"
printf '%-9s %6s %10s %10s %-7s %s\n' transport limit 'peak MB' 'aim MB' '' 'wall s of each run'

status=0 runs=0
for transport in $transports; do
  opts=(--large-blocks)
  [ "$transport" = TFTP ] && opts=(--udp)
  for limit in "${limits[@]}"; do
    max=$(bytes_of "$limit") verdict=ok
    worst=0 walls=
    for _ in $(seq 1 "$reps"); do
      out="$work/pulled"
      rm -rf "$out"
      mkdir "$out"
      runs=$((runs + 1))
      name=endless-$runs.bin
      if [ -n "$at_limit" ]; then name=limit-$runs.bin; serve "$name" "$max"; else serve "$name" 1T; fi
      start=$(date +%s.%N)
      # kqtool's launcher execs the VM: the process started here is the VM. VmHWM only grows, so
      # its last value read before the exit is the peak (polled every 50 ms).
      timeout "$bound" "$kqtool" pull "${opts[@]}" -j "$parallel" --max-size "$limit" "$work/hosts.txt" "$name" "$out" \
        >"$work/run.log" 2>&1 &
      pid=$!
      sleep 0.05
      vm=$(pgrep -P "$pid" | head -n 1 || true)
      peak=0
      while kill -0 "$pid" 2>/dev/null; do
        [ -n "$vm" ] || vm=$(pgrep -P "$pid" | head -n 1 || true)
        if [ -n "$vm" ]; then
          hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$vm/status" 2>/dev/null || true)
          [ -n "$hwm" ] && [ "$hwm" -gt "$peak" ] && peak=$hwm
        fi
        sleep 0.05
      done
      rc=0
      wait "$pid" || rc=$?
      wall=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
      [ -z "${KQ_BENCH_VERBOSE:-}" ] || cat "$work/run.log" >&2
      # Endless: every pull failed naming the limit, left no file, and sent its controller an ERROR
      # (the simulator logs each read so ended, at most 5 s later). At the limit: every one done.
      want_rc=1 want_left=0 ended="client sent ERROR"
      named=$(grep -c "FAILED.*transfer stopped at its size limit of $max bytes (--max-size)" "$work/run.log" || true)
      if [ -n "$at_limit" ]; then
        want_rc=0 want_left=$count ended="$max bytes, completed"
        named=$(grep -c ": ok, $max bytes in" "$work/run.log" || true)
      fi
      left=$(find "$out" -mindepth 1 | wc -l)
      for _ in $(seq 1 50); do
        told=$(grep -c "read ${name}[: ].*$ended" "$work/sim.log" || true)
        [ "$told" -lt "$count" ] || break
        sleep 0.1
      done
      if [ "$rc" != "$want_rc" ] || [ "$named" != "$count" ] || [ "$left" != "$want_left" ] || [ "$told" != "$count" ]; then
        verdict=WRONG
        echo "bench-pull-memory: $transport --max-size $limit: exit $rc, $named of $count as expected," \
          "$left files in DIR, $told of $count reads ended with \"$ended\" at the simulator:" >&2
        grep -v "size limit of $max bytes\|: ok, $max bytes" "$work/run.log" | tail -n 5 >&2 || true
        status=1
      fi
      [ "$peak" -le "$worst" ] || worst=$peak
      walls="$walls $wall"
    done
    aim=$((parallel * max + 200 * 1000 * 1000))
    if [ "$verdict" = ok ] && [ $((worst * 1024)) -gt "$aim" ]; then verdict=MISSED; fi
    [ "$verdict" = ok ] || status=1
    awk -v t="$transport" -v l="$limit" -v w="${walls# }" -v p="$worst" -v a="$aim" -v v="$verdict" \
      'BEGIN { printf "%-9s %6s %10.0f %10.0f %-7s %s\n", t, l, p * 1024 / 1e6, a / 1e6, v, w }'
  done
done
[ -z "${KQ_BENCH_VERBOSE:-}" ] || cat "$work/sim.log" >&2
exit "$status"
