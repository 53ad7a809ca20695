#!/usr/bin/env bash
# Soak and load: builds the library with -O2 -D_FORTIFY_SOURCE=2 in build-fortify/ (a select
# or FD_SET on a descriptor above 1023 would abort there) and runs de.norbix.kqcommon.soak.Soak
# in one VM with -Xcheck:jni, inside a private network namespace, against one simulated
# controller: mixed transfers with descriptors and memory sampled, many threads at once, and
# the same with more than 1100 descriptors open. Fails on any JNI warning.
#
#   scripts/soak.sh                 # 10 000 mixed transfers, 64 threads, 1200 extra descriptors
#   scripts/soak.sh --short         # the short form CI runs: 1000 mixed transfers
#   scripts/soak.sh --mixed 50000 --threads 128 --extra-fds 2000
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/common.sh

args=()
for a in "$@"; do
  if [ "$a" = --short ]; then args+=(--mixed 1000); else args+=("$a"); fi
done

build=${KQ_SOAK_BUILD_DIR:-build-fortify}
mkdir -p "$build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O2 -D_FORTIFY_SOURCE=2" \
  -DKQ_WERROR="$KQ_WERROR" -DKQ_BUILD_TESTS=OFF -DKQ_BUILD_BENCHMARKS=OFF >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log" >&2; exit 1; }
compile_tree "$build" -j "$jobs" >/dev/null
lib=$build/libKQControllerToolsJNI64.so
echo "library: $lib, $(nm -D --undefined-only "$lib" | grep -c '_chk@') fortified calls"
scripts/check/exports.sh "$lib"

java=${JAVA_HOME:+$JAVA_HOME/bin/}java
cp="$build/kqtools.jar:$build/kqsim.jar:$build/kqjvmtests.jar"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# The heap is fixed and touched up front, so resident memory moves only with what is not heap.
in_netns bash -c 'ulimit -n 4096 && exec "$@"' _ "$java" -Xcheck:jni -Xms256m -Xmx256m -XX:+AlwaysPreTouch \
  ${KQ_SOAK_JAVA_OPTS:-} -Djava.library.path="$(realpath "$build")" -Dkq.build.dir="$build" -cp "$cp" de.norbix.kqcommon.soak.Soak "${args[@]}" \
  2>&1 | tee "$log"
rc=${PIPESTATUS[0]}
if grep -n -E 'WARNING in native method|FATAL ERROR in native method|Check JNI' "$log"; then
  echo "soak: the VM reported JNI warnings" >&2
  exit 1
fi
exit "$rc"
