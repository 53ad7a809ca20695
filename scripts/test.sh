#!/usr/bin/env bash
# Runs every test: installs what is missing, builds, and runs the stages below, all of them or
# those named, each to its end even when another failed; closes with a table of each stage's
# result and time. Warnings are errors here (KQ_WERROR=ON).
#
#   scripts/test.sh                   # every stage
#   scripts/test.sh native jvm        # only these
#
# A stage is one line: `stage NAME TREE 'COMMANDS'`; the commands run in a bash of their own with
# -e and pipefail, after scripts/lib/common.sh. TREE `build` marks a stage that reads the default
# tree (build/), which is built once before them (they only read it); `own` a stage that builds
# its own trees, which starts at once. Stages run side by side, as many at once as the cores
# allow (KQ_TEST_STAGES, default one more than nproc: much of a stage waits on its transfers'
# clocks), the longest first, each compiling with its share of the cores (KQ_JOBS caps the cores
# counted) at niceness 19 (KQ_BUILD_NICE), so that compilers yield to the tests beside them;
# each writes its output to build-stages/NAME.log, and the log of a failed one is shown at the end.
# The cryptography has a hardware and a portable implementation: the ordinary stages run the one
# the processor takes, `portable` (and the linux32, aarch64, windows and fuzz stages once more at
# their end) the portable one, with the constant-time check under valgrind.
set -euo pipefail
cd "$(dirname "$0")/.."
export KQ_WERROR=ON KQ_BUILD_NICE=${KQ_BUILD_NICE:-19}
. scripts/lib/common.sh

# The default tree (build/): the 64-bit library, its native and JVM suites, the simulated
# controller that other stages use, and the local Maven folder (build/maven/).
default_tree() {
  cmake --preset default -DCMAKE_BUILD_TYPE="$KQ_BUILD_TYPE" -DKQ_WERROR=ON
  compile_tree build -j "$jobs"
  compile_tree build -j "$jobs" --target kqtools_maven
}
export -f default_tree
# ctest over build/ with its Testing/ folder (the run's log and timings) in the stage's own
# directory: two stages' runs in build/ itself would write the same files.
ctest_build() {
  mkdir -p "$KQ_STAGE_DIR/ctest"
  printf 'subdirs("%s")\n' "$PWD/build" >"$KQ_STAGE_DIR/ctest/CTestTestfile.cmake"
  ctest --test-dir "$KQ_STAGE_DIR/ctest" "$@"
}
export -f ctest_build

names=() trees=() commands=()
stage() { names+=("$1"); trees+=("$2"); commands+=("$3"); }
# The native suite (GoogleTest over the fake JNI environment), exports, imports, hidden key.
stage native   build 'ctest_build --output-on-failure -E "^jvm"'
# The JVM suite in OpenJDK 17 with -Xcheck:jni, against the simulated controller; on a JDK 25
# where present, kqtool and the library without a native-access warning; the local Maven folder
# and an offline Maven build against it.
stage jvm      build 'ctest_build --output-on-failure -R "^jvm" && scripts/lib/test-maven.sh build/maven'
# The 64-bit suites once more on the portable cryptography (KQ_CRYPTO_PATH=portable), and
# constant time checked under valgrind.
stage portable build 'scripts/lib/test-crypto-paths.sh native build'
# The 32-bit Linux library, built as Release (-O3): native suite and whole JVM suite in the 32-bit VM.
stage linux32  own   'KQ_BUILD_TYPE=Release scripts/lib/test-32bit.sh'
# The 64-bit ARM library under qemu-aarch64: native suite, the JVM tests that reach the library
# in the arm64 VM, both cryptography paths, the jar alone (scripts/lib/test-aarch64.sh).
stage aarch64  build 'scripts/lib/test-aarch64.sh build'
# Both Windows DLLs: export and import tables, the layers' includes, and the native suite
# through each under Wine.
stage windows  build 'scripts/lib/test-windows.sh build'
# The native suite under AddressSanitizer and UndefinedBehaviorSanitizer.
stage sanitize own   'cmake --preset sanitize -DKQ_WERROR=ON && compile_tree build-sanitize -j "$jobs" && ctest --test-dir build-sanitize --output-on-failure'
# The native suite under valgrind's memcheck: no uninitialised read, no leak.
stage memcheck build 'scripts/lib/memcheck.sh build'
# Every fuzz target for a short while (scripts/fuzz.sh runs them long).
stage fuzz     own   'scripts/fuzz.sh -t "${KQ_FUZZ_SECONDS:-30}" &&
                      KQ_CRYPTO_PATH=portable scripts/fuzz.sh -t 10 fuzz_container fuzz_config_key fuzz_stftp_transfer'
# The Ansible collection against 20 simulated controllers (Debian's ansible).
stage ansible  build 'scripts/lib/test-ansible.sh build'
# Soak and load, short form (scripts/soak.sh runs 10 000 mixed transfers).
stage soak     own   'scripts/soak.sh --short'
# Release: built twice and compared byte for byte, properties checked, the jar alone in both VMs.
stage release  own   'scripts/lib/test-release.sh'
# The order stages start in: the longest first (on two cores, from a fresh clone, with its builds).
longest_first=(aarch64 linux32 release windows sanitize fuzz jvm memcheck portable ansible soak native)

selected=("$@")
[ ${#selected[@]} -gt 0 ] || selected=("${names[@]}")
for name in "${selected[@]}"; do
  [[ " ${names[*]} " == *" $name "* ]] || { echo "test.sh: no stage $name (stages: ${names[*]})" >&2; exit 2; }
done

scripts/setup.sh
logs=build-stages
mkdir -p "$logs"
cores=${KQ_JOBS:-$(nproc)}
parallel=${KQ_TEST_STAGES:-$((cores + 1))}
[ "$parallel" -ge 1 ] || parallel=1

declare -A tree_of command_of result_of time_of
for i in "${!names[@]}"; do tree_of[${names[$i]}]=${trees[$i]}; command_of[${names[$i]}]=${commands[$i]}; done
queue=() needs_tree=false
for name in "${longest_first[@]}"; do
  [[ " ${selected[*]} " == *" $name "* ]] || continue
  queue+=("$name")
  [ "${tree_of[$name]}" = build ] && needs_tree=true
done

# run NAME JOBS COMMAND: in the background, the output in $logs/NAME.log; its exit status, time
# and the processor time it took (user, system) in $logs/NAME.result.
run() {
  local name=$1 jobs=$2 command=$3 start=$SECONDS rc=0
  rm -rf "${logs:?}/$name" "$logs/$name.result"
  mkdir -p "$logs/$name"
  KQ_JOBS=$jobs KQ_STAGE_DIR=$PWD/$logs/$name bash -eo pipefail -c ". scripts/lib/common.sh; $command" \
    >"$logs/$name.log" 2>&1 </dev/null || rc=$?
  times >"$logs/$name.times"  # the builtin, in this shell: a subshell's would count nothing
  echo "$rc $((SECONDS - start)) $(tail -n 1 "$logs/$name.times")" >"$logs/$name.result"
}
declare -A running=()  # pid -> stage name
start() {  # start NAME JOBS COMMAND
  echo "==== stage $1 (-j $2; log $logs/$1.log)"
  run "$@" &
  running[$!]=$1
}
tree=none  # none, building, passed or failed
if $needs_tree; then
  # What the stages that read build/ wait for: every core, at the ordinary niceness, while the
  # builds of the stages beside it yield to it.
  tree=building
  start build "$cores" 'KQ_BUILD_NICE=0 default_tree'
fi
while [ ${#queue[@]} -gt 0 ] || [ ${#running[@]} -gt 0 ]; do
  # The stages that may start now, as many as may run; each compiles with its share of the cores
  # (those running and those starting share them).
  ready=() waiting=()
  for name in ${queue[@]+"${queue[@]}"}; do
    if [ "${tree_of[$name]}" = build ] && [ $tree = failed ]; then
      result_of[$name]="FAILED (build/)" time_of[$name]=0
      echo "==== stage $name: ${result_of[$name]}: the default tree did not build"
    elif [ $(( ${#running[@]} + ${#ready[@]} )) -lt "$parallel" ] && { [ "${tree_of[$name]}" = own ] || [ $tree = passed ]; }; then
      ready+=("$name")
    else
      waiting+=("$name")
    fi
  done
  queue=(${waiting[@]+"${waiting[@]}"})
  at_once=$(( ${#running[@]} + ${#ready[@]} ))
  for name in ${ready[@]+"${ready[@]}"}; do start "$name" $(( (cores + at_once - 1) / at_once )) "${command_of[$name]}"; done
  [ ${#running[@]} -gt 0 ] || continue
  done_pid=
  wait -n -p done_pid "${!running[@]}" || true
  name=${running[$done_pid]}
  unset "running[$done_pid]"
  read -r rc took user system <"$logs/$name.result" || rc=255 took=0
  if [ "$rc" = 0 ]; then result=passed; else result="FAILED ($rc)"; fi
  if [ "$name" = build ]; then
    [ "$rc" = 0 ] && tree=passed || tree=failed
    tree_result=$result tree_time=$took
    echo "==== the default tree (build/): $result in $took s (processor: $user user, $system system)"
    [ "$rc" = 0 ] || tail -n 100 "$logs/build.log"
    continue
  fi
  result_of[$name]=$result time_of[$name]=$took
  echo "==== stage $name: $result in $took s (processor: $user user, $system system)"
done

status=0
for name in "${selected[@]}"; do
  [ "${result_of[$name]}" = passed ] && continue
  status=1
  log=$logs/$name.log
  [ "${result_of[$name]}" = "FAILED (build/)" ] && log=$logs/build.log
  echo
  echo "==== stage $name: ${result_of[$name]}; the last 200 lines of $log:"
  tail -n 200 "$log"
done
printf '\n%-10s %-16s %8s\n' stage result time
[ $tree = none ] || printf '%-10s %-16s %5d:%02d\n' build/ "$tree_result" $((tree_time / 60)) $((tree_time % 60))
for name in "${selected[@]}"; do
  printf '%-10s %-16s %5d:%02d\n' "$name" "${result_of[$name]}" $((time_of[$name] / 60)) $((time_of[$name] % 60))
done
exit $status
