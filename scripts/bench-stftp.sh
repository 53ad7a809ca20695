#!/usr/bin/env bash
# Times stftpRecv and stftpSend (through the JVM) against the simulated controller and against a
# lean lock-step server, plain and encrypted, side by side with that server's own lock-step
# clients of the same frames (Java, plain and encrypted; C with blocking reads, plain: the floor),
# inside a private network namespace;
# then the library's own AES-128-OFB throughput, to set the cipher's share against.
# Usage: scripts/bench-stftp.sh [BUILD_DIR] [REPETITIONS] [MiB]   (default build 5 64)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/common.sh
build=${1:-build}
reps=${2:-5}
mib=${3:-64}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE="$KQ_BUILD_TYPE" >/dev/null
cmake --build "$build" -j4 --target KQControllerToolsJNI64 kqtools kqsim kq_stftp_lockstep >/dev/null
classes="$build/bench-classes"
mkdir -p "$classes"
"$JAVA_HOME/bin/javac" -encoding UTF-8 -Xlint:all -Werror -d "$classes" -cp "$build/kqtools.jar:$build/kqsim.jar" \
  java/bench/de/norbix/kqcommon/bench/StftpBench.java
in_netns "$JAVA_HOME/bin/java" -Xmx2g -Djava.library.path="$(realpath "$build")" \
  -cp "$build/kqtools.jar:$build/kqsim.jar:$classes" de.norbix.kqcommon.bench.StftpBench "$build" "$reps" "$mib" \
  "$build/bench/kq_stftp_lockstep"

if cmake --build "$build" -j4 --target kq_crypto_bench >/dev/null 2>&1; then
  echo
  echo "The library's AES-128-OFB alone (1 MiB in place), on each implementation:"
  "$build/bench/kq_crypto_bench" --benchmark_filter='ofb/1048576' 2>/dev/null | grep -E 'ofb' || true
fi
