#!/usr/bin/env bash
# Runs the JVM suite against the built library, with -Xcheck:jni, inside a private network
# namespace (so ports 69 and 57007 are free and nothing clashes), and fails on any JNI warning.
# Usage: run-jvm-tests.sh BUILD_DIR JAVA JUNIT_CONSOLE_JAR [extra JUnit launcher arguments]
# KQ_JVM_EMULATOR: a command that JAVA runs under (qemu-aarch64 -L / for the arm64 VM);
# KQ_JVM_LIBRARY_DIR: where the library is, when not in BUILD_DIR beside the jars;
# KQ_JVM_OPTIONS: further options of the VM.
set -uo pipefail
build=$1 java=$2 junit=$3
shift 3
cp="$build/kqtools.jar:$build/kqjvmtests.jar:$build/kqtool.jar:/usr/share/java/picocli.jar:$build/kqsim.jar"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
. "$(dirname "$0")/common.sh"
in_netns ${KQ_JVM_EMULATOR:-} "$java" -Xcheck:jni ${KQ_JVM_OPTIONS:-} -Djava.library.path="$(realpath "${KQ_JVM_LIBRARY_DIR:-$build}")" -Dkq.build.dir="$build" \
  -jar "$junit" --class-path "$cp" --scan-class-path --disable-banner --details=tree \
  ${KQ_JVM_TESTS:+--include-classname "$KQ_JVM_TESTS"} "$@" 2>&1 | tee "$log"
rc=${PIPESTATUS[0]}
if grep -n -E 'WARNING in native method|FATAL ERROR in native method|Check JNI' "$log"; then
  echo "run-jvm-tests: the VM reported JNI warnings" >&2
  exit 1
fi
exit "$rc"
