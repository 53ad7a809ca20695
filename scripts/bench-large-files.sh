#!/usr/bin/env bash
# Large files through kqtool and the simulated controller, over STFTP with 16380-byte blocks,
# inside a private network namespace; every file checked byte for byte against its source.
# A benchmark, not a test. Prints one line per case: peak resident set (VmHWM) of kqtool's VM
# and of the simulator's VM, the aim, wall time and speed.
#   fleet: `pull --large-blocks -j N` of N files of SIZE (8 x 256M) from N controllers;
#          aim: kqtool <= 600 MB.
#   huge:  a file of SIZE (5G) received (`recv`) and sent (`send`) by kqtool, both VMs under
#          a heap of KQ_BENCH_HEAP (64m); aim: done, byte for byte (no file passes through the heap).
# Usage: scripts/bench-large-files.sh [BUILD] [CASE...]   (default build, fleet huge)
# KQ_BENCH_FLEET: "N SIZE" (default "8 256M"); KQ_BENCH_HUGE: SIZE (5G); KQ_BENCH_HEAP: the
# heap of the huge case (64m); KQ_BENCH_SECONDS: the bound of one kqtool run (900);
# KQ_BENCH_VERBOSE=1: kqtool's and the simulator's output too. The files are written under
# TMPDIR (the huge case needs about three times its SIZE free there at its peak).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/common.sh
build=$(cd "${1:-build}" && pwd)
shift $(($# > 0 ? 1 : 0))
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(fleet huge)
bound=${KQ_BENCH_SECONDS:-900}
if [ -z "${KQ_IN_NETNS:-}" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE="$KQ_BUILD_TYPE" >/dev/null
  cmake --build "$build" -j"$jobs" --target KQControllerToolsJNI64 kqtools kqsim kqtool >/dev/null
fi
netns_once "$build" "${cases[@]}"
kqtool="$build/kqtool"
fleet_work

echo "large files over STFTP, 16380-byte blocks, $(nproc) CPUs, $(awk '/^MemTotal:/ { printf "%.1f", $2 / 1048576 }' /proc/meminfo) GiB;" \
  "transparent huge pages: $(cat /sys/kernel/mm/transparent_hugepage/enabled 2>/dev/null || echo ?)"
printf '%-6s %-32s %9s %9s %9s %-7s %7s %8s\n' case what 'kqtool MB' 'sim MB' 'aim MB' '' 'wall s' 'MB/s'
status=0

# report CASE WHAT KQTOOL_KIB SIM_KIB AIM_MB VERDICT BYTES: one line of the table.
report() {
  local speed
  speed=-
  [ "$6" = WRONG ] || speed=$(awk -v b="$7" -v w="$wall" 'BEGIN { printf "%.0f", b / w / 1e6 }')
  printf '%-6s %-32s %9s %9s %9s %-7s %7s %8s\n' "$1" "$2" "$(mb "$3")" "$(mb "$4")" "$5" "$6" "$wall" "$speed"
  [ "$6" = ok ] || status=1
}
# show_failure WHAT: kqtool's last lines, when a case went wrong.
show_failure() {
  echo "bench-large-files: $1: exit $rc" >&2
  tail -n 5 "$work/run.log" >&2 || true
}
verbose() { [ -z "${KQ_BENCH_VERBOSE:-}" ] || cat "$@" >&2; }
# random_file PATH SIZE: SIZE random bytes (a repeating pattern could hide blocks out of order).
random_file() { head -c "$(bytes_of "$2")" /dev/urandom >"$1"; }

fleet() {
  local n size bytes first last hosts dir verdict wrong=0 a
  read -r n size <<<"${KQ_BENCH_FLEET:-8 256M}"
  bytes=$(bytes_of "$size")
  first=$(fleet_address 1) last=$(fleet_address "$n")
  hosts=$work/hosts.txt dir=$work/fleet
  for i in $(seq 1 "$n"); do fleet_address "$i"; done >"$hosts"
  start_simulator "$kqtool" "$dir" "$work/sim.log" --address "$first-$last" --large-blocks --no-tftp
  random_file "$work/big.bin" "$size"
  while read -r a; do ln "$work/big.bin" "$dir/$a/big.bin"; done <"$hosts"
  mkdir "$work/pulled"
  measure_peak "$work/run.log" "$bound" "$kqtool" pull --large-blocks -j "$n" --max-size "$bytes" \
    "$hosts" big.bin "$work/pulled"
  verbose "$work/run.log"
  while read -r a; do
    cmp -s "$work/big.bin" "$work/pulled/${a}_big.bin" || wrong=$((wrong + 1))
  done <"$hosts"
  verdict=ok
  if [ "$rc" != 0 ] || [ "$wrong" != 0 ]; then
    verdict=WRONG
    show_failure "pull of $n x $size: $wrong of $n files differ or are missing"
  elif [ $((peak * 1024)) -gt 600000000 ]; then
    verdict=MISSED
  fi
  report fleet "pull -j $n, $n x $size" "$peak" "$(hwm_of "$sim_pid")" 600 "$verdict" $((n * bytes))
  verbose "$work/sim.log"
  stop_simulator
  rm -rf "$work/pulled" "$dir" "$work/big.bin"
}

huge() {
  local size=${KQ_BENCH_HUGE:-5G} heap=${KQ_BENCH_HEAP:-64m} bytes dir verdict simk
  bytes=$(bytes_of "$size")
  dir=$work/ctl
  # The VMs' own launcher takes no options of its own: the java launcher's variable carries the heap.
  export JDK_JAVA_OPTIONS="-Xmx$heap"
  start_simulator "$kqtool" "$dir" "$work/sim.log" --large-blocks --no-tftp --max-file-size $((bytes + 1))
  random_file "$work/huge.bin" "$size"
  ln "$work/huge.bin" "$dir/huge.bin"
  measure_peak "$work/run.log" "$bound" "$kqtool" recv --large-blocks --max-size "$bytes" 127.0.0.1 huge.bin \
    "$work/received.bin"
  verbose "$work/run.log"
  verdict=ok
  if [ "$rc" != 0 ] || ! cmp -s "$work/huge.bin" "$work/received.bin"; then
    verdict=WRONG
    show_failure "recv of $size under -Xmx$heap"
  fi
  report huge "recv $size, -Xmx$heap" "$peak" "$(hwm_of "$sim_pid")" - "$verdict" "$bytes"
  rm -f "$work/received.bin" "$dir/huge.bin"
  measure_peak "$work/run.log" "$bound" "$kqtool" send --large-blocks 127.0.0.1 stored.bin "$work/huge.bin"
  verbose "$work/run.log"
  verdict=ok
  if [ "$rc" != 0 ] || ! cmp -s "$work/huge.bin" "$dir/stored.bin"; then
    verdict=WRONG
    show_failure "send of $size under -Xmx$heap"
  fi
  simk=$(hwm_of "$sim_pid")
  report huge "send $size, -Xmx$heap" "$peak" "$simk" - "$verdict" "$bytes"
  verbose "$work/sim.log"
  stop_simulator
  unset JDK_JAVA_OPTIONS
  rm -rf "$dir" "$work/huge.bin"
}

for c in "${cases[@]}"; do
  case $c in
    fleet | huge) "$c" ;;
    *) echo "bench-large-files: no case $c (fleet, huge)" >&2; exit 2 ;;
  esac
done
exit "$status"
