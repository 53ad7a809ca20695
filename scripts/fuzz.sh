#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang in build-fuzz/ and runs each one, at most
# -j at a time under nice, until it has made -n executions or run -t seconds, whichever comes
# first. Prints executions and findings per target; exits non-zero on any finding.
#
#   scripts/fuzz.sh                         # every target for 30 seconds (what CI runs)
#   scripts/fuzz.sh -n 10000000 -t 7200     # every target to 10 million executions, 2 h at most
#   scripts/fuzz.sh -t 600 fuzz_frame       # one target for 10 minutes
#
# Each target keeps what it learns in build-fuzz/corpus/<target> (seeded from fuzz/corpus/) and
# writes a crashing input to build-fuzz/findings/<target>/; its log is build-fuzz/logs/<target>.log.
# Replay a finding with: build-fuzz/fuzz/<target> build-fuzz/findings/<target>/<file>
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/common.sh

seconds=30
runs=
parallel=$(( $(nproc) < 4 ? $(nproc) : 4 ))
while getopts "t:n:j:" option; do
  case $option in
    t) seconds=$OPTARG ;;
    n) runs=$OPTARG ;;
    j) parallel=$OPTARG ;;
    *) echo "usage: $0 [-t seconds] [-n executions] [-j parallel] [target...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

build=${KQ_FUZZ_BUILD_DIR:-build-fuzz}
mkdir -p "$build"
cmake --preset fuzz -B "$build" -DKQ_WERROR="$KQ_WERROR" >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log" >&2; exit 1; }
compile_tree "$build" -j "$parallel" >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for binary in "$build"/fuzz/fuzz_*; do [ -x "$binary" ] && targets+=("$(basename "$binary")"); done
fi
mkdir -p "$build/logs"

run_target() {
  local name=$1 seeds=fuzz/corpus/${1#fuzz_}
  local corpus=$build/corpus/$name findings=$build/findings/$name
  mkdir -p "$corpus" "$findings" "$seeds"
  local limits=(-max_total_time="$seconds")
  [ -n "$runs" ] && limits+=(-runs="$runs")
  # -timeout: an input that takes 10 s is a finding (a wait without bound); so is an RSS of 2 GB.
  nice -n 10 "$build/fuzz/$name" "${limits[@]}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$corpus" "$seeds" >"$build/logs/$name.log" 2>&1
}

status=0
declare -A pids
for name in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  run_target "$name" &
  pids[$name]=$!
done
printf '%-22s %14s %8s  %s\n' target executions seconds result
for name in "${targets[@]}"; do
  rc=0
  wait "${pids[$name]}" || rc=$?
  log=$build/logs/$name.log
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
  finding=$(ls -t "$build/findings/$name" 2>/dev/null | head -1)
  if [ $rc -ne 0 ]; then
    status=1
    printf '%-22s %14s %8s  %s\n' "$name" "${executions:-?}" "${took:-?}" \
      "FINDING ${finding:+$build/findings/$name/$finding} (exit $rc, see $log)"
    grep -m 5 -E 'ERROR:|check failed|SUMMARY' "$log" | sed 's/^/    /' || true
  else
    printf '%-22s %14s %8s  %s\n' "$name" "${executions:-?}" "${took:-?}" "ok"
  fi
done
exit $status
