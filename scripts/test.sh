#!/usr/bin/env bash
# Runs every test: installs what is missing, builds, and runs the stages below, all of them or
# those named, each to its end even when an earlier one failed; closes with a table of each
# stage's result and time. Warnings are errors here (KQ_WERROR=ON).
#
#   scripts/test.sh                   # every stage
#   scripts/test.sh native jvm        # only these
#
# A stage is one line: `stage NAME 'COMMANDS'`; the commands run in a bash of their own with
# -e and pipefail, after scripts/lib/common.sh. The cryptography has a hardware and a portable
# implementation: the ordinary stages run the one the processor takes, `portable` (and the
# linux32, aarch64, windows and fuzz stages once more at their end) the portable one, with the
# constant-time check under valgrind.
set -euo pipefail
cd "$(dirname "$0")/.."
export KQ_WERROR=ON
. scripts/lib/common.sh

# The default tree (build/): the 64-bit library, its native and JVM suites, and the simulated
# controller that other stages use.
default_tree() {
  cmake --preset default -DCMAKE_BUILD_TYPE="$KQ_BUILD_TYPE" -DKQ_WERROR=ON
  cmake --build build -j "$jobs"
}
export -f default_tree

names=() commands=()
stage() { names+=("$1"); commands+=("$2"); }
# The native suite (GoogleTest over the fake JNI environment), exports, imports, hidden key.
stage native   'default_tree && ctest --test-dir build --output-on-failure -E "^jvm"'
# The JVM suite in OpenJDK 17 with -Xcheck:jni, against the simulated controller; on a JDK 25
# where present, kqtool and the library without a native-access warning.
stage jvm      'default_tree && ctest --test-dir build --output-on-failure -R "^jvm"'
# The 64-bit suites once more on the portable cryptography (KQ_CRYPTO_PATH=portable), and
# constant time checked under valgrind.
stage portable 'default_tree && scripts/lib/test-crypto-paths.sh native build'
# The 32-bit Linux library, built as Release (-O3): native suite and whole JVM suite in the 32-bit VM.
stage linux32  'KQ_BUILD_TYPE=Release scripts/lib/test-32bit.sh'
# The 64-bit ARM library under qemu-aarch64: native suite, the JVM tests that reach the library
# in the arm64 VM, both cryptography paths, the jar alone (scripts/lib/test-aarch64.sh).
stage aarch64  'default_tree && scripts/lib/test-aarch64.sh build'
# Both Windows DLLs: export and import tables, the layers' includes, and the native suite
# through each under Wine.
stage windows  'default_tree && scripts/lib/test-windows.sh build'
# The native suite under AddressSanitizer and UndefinedBehaviorSanitizer.
stage sanitize 'cmake --preset sanitize -DKQ_WERROR=ON && cmake --build build-sanitize -j "$jobs" && ctest --test-dir build-sanitize --output-on-failure'
# The native suite under valgrind's memcheck: no uninitialised read, no leak.
stage memcheck 'default_tree && scripts/lib/memcheck.sh build'
# Every fuzz target for a short while (scripts/fuzz.sh runs them long).
stage fuzz     'scripts/fuzz.sh -t "${KQ_FUZZ_SECONDS:-30}" &&
                KQ_CRYPTO_PATH=portable scripts/fuzz.sh -t 10 fuzz_container fuzz_config_key fuzz_stftp_transfer'
# The Ansible collection against 20 simulated controllers (Debian's ansible).
stage ansible  'default_tree && scripts/lib/test-ansible.sh build'
# Soak and load, short form (scripts/soak.sh runs 10 000 mixed transfers).
stage soak     'scripts/soak.sh --short'
# Release: built twice and compared byte for byte, properties checked, the jar alone in both VMs.
stage release  'scripts/lib/test-release.sh'

selected=("$@")
[ ${#selected[@]} -gt 0 ] || selected=("${names[@]}")
for name in "${selected[@]}"; do
  [[ " ${names[*]} " == *" $name "* ]] || { echo "test.sh: no stage $name (stages: ${names[*]})" >&2; exit 2; }
done

scripts/setup.sh
results=() times=()
for name in "${selected[@]}"; do
  for i in "${!names[@]}"; do [ "${names[$i]}" = "$name" ] && command=${commands[$i]}; done
  echo "==== stage $name"
  start=$SECONDS
  rc=0
  bash -eo pipefail -c ". scripts/lib/common.sh; $command" || rc=$?
  times+=($((SECONDS - start)))
  if [ $rc = 0 ]; then results+=(passed); else results+=("FAILED ($rc)"); fi
  echo "==== stage $name: ${results[-1]} in $((SECONDS - start)) s"
done

status=0
printf '\n%-10s %-12s %8s\n' stage result time
for i in "${!selected[@]}"; do
  printf '%-10s %-12s %5d:%02d\n' "${selected[$i]}" "${results[$i]}" $((times[i] / 60)) $((times[i] % 60))
  [ "${results[$i]}" = passed ] || status=1
done
exit $status
