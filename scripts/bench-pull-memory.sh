#!/usr/bin/env bash
# kqtool's peak resident memory in `pull -j N` from N simulated controllers that never stop
# sending (each serves a sparse file far beyond any limit), with the default --max-size and a
# smaller one, over STFTP (16380-byte blocks) and TFTP, inside a private network namespace.
# Checks that every pull failed naming the limit, sent each controller an ERROR and left no
# file, and prints each peak (VmHWM of kqtool's VM) against the aim: 4 MiB a transfer (-j of
# them at once) above the VM's own, which it prints first: the peak of `kqtool --version`, and of
# the same pull of a 1-byte file (the aim's base). A benchmark, not a test.
# Usage: scripts/bench-pull-memory.sh [BUILD] [CONTROLLERS] [LIMIT...]   (default build 32 256M 16M)
# Each is run KQ_BENCH_RUNS times (3), its worst peak shown: the transfers reach the limit at
# different moments, and the peak is highest when they do so together.
# KQ_BENCH_TRANSPORTS: "STFTP TFTP" by default; KQ_BENCH_SECONDS: the bound of one pull (300);
# KQ_BENCH_PARALLEL: -j (default CONTROLLERS; fewer makes each thread run several transfers);
# KQ_BENCH_VERBOSE=1: kqtool's and the simulator's output too. KQ_BENCH_AT_LIMIT=1: files of
# exactly the limit instead, every pull to succeed (the peak of the reads that complete; a kqtool
# that holds each copy in its heap needs 32 times 256M for that, so mind the machine's memory).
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

first=$(fleet_address 1) last=$(fleet_address "$count")
for i in $(seq 1 "$count"); do fleet_address "$i"; done >"$work/hosts.txt"
# One place per controller, from one client address.
start_simulator "$kqtool" "$work/fleet" "$work/sim.log" --address "$first-$last" --large-blocks
at_limit=${KQ_BENCH_AT_LIMIT:-}
# serve NAME SIZE: every controller serves NAME, one sparse file of SIZE bytes (1 TiB: none
# reaches its end within the bound). One controller serves DIR itself, several DIR/ADDRESS each.
serve() {
  truncate -s "$2" "$work/$1"
  serve_file "$1"
}
# serve_file NAME: every controller serves the file $work/NAME.
serve_file() {
  if [ "$count" = 1 ]; then ln "$work/$1" "$work/fleet/$1"
  else while read -r a; do ln "$work/$1" "$work/fleet/$a/$1"; done <"$work/hosts.txt"; fi
}

kind=endless
[ -z "$at_limit" ] || kind="at-the-limit"
echo "kqtool pull -j $parallel from $count $kind simulated controllers ($first-$last), $(nproc) CPUs"
echo "transparent huge pages: enabled $(cat /sys/kernel/mm/transparent_hugepage/enabled 2>/dev/null || echo ?)," \
  "defrag $(cat /sys/kernel/mm/transparent_hugepage/defrag 2>/dev/null || echo ?)"
measure_peak "$work/run.log" "$bound" "$kqtool" --version
echo "the VM's own: kqtool --version $(mb "$peak") MB"
printf '%-9s %6s %10s %10s %10s %-7s %s\n' transport limit 'peak MB' 'base MB' 'aim MB' '' 'wall s of each run'

status=0 runs=0
for transport in $transports; do
  opts=(--large-blocks)
  [ "$transport" = TFTP ] && opts=(--udp)
  # The VM's own in this pull: the same run of a 1-byte file.
  runs=$((runs + 1))
  rm -rf "$work/pulled"
  mkdir "$work/pulled"
  head -c 1 /dev/zero >"$work/tiny-$runs.bin"
  serve_file "tiny-$runs.bin"
  measure_peak "$work/run.log" "$bound" "$kqtool" pull "${opts[@]}" -j "$parallel" "$work/hosts.txt" "tiny-$runs.bin" \
    "$work/pulled"
  base=$peak
  if [ "$rc" != 0 ]; then
    echo "bench-pull-memory: $transport: the pull of a 1-byte file failed (exit $rc):" >&2
    tail -n 5 "$work/run.log" >&2
    status=1
  fi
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
      measure_peak "$work/run.log" "$bound" "$kqtool" pull "${opts[@]}" -j "$parallel" --max-size "$limit" \
        "$work/hosts.txt" "$name" "$out"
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
    aim=$((parallel * (4 << 20) + base * 1024))
    if [ "$verdict" = ok ] && [ $((worst * 1024)) -gt "$aim" ]; then verdict=MISSED; fi
    [ "$verdict" = ok ] || status=1
    printf '%-9s %6s %10s %10s %10s %-7s %s\n' "$transport" "$limit" "$(mb "$worst")" "$(mb "$base")" \
      "$(mb $((aim / 1024)))" "$verdict" "${walls# }"
  done
done
[ -z "${KQ_BENCH_VERBOSE:-}" ] || cat "$work/sim.log" >&2
exit "$status"
