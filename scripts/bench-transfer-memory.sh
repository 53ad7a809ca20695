#!/usr/bin/env bash
# The native memory at the peak of tftpRecv, stftpRecv and stftpSend of one file (through the
# JVM, whose heap is touched in full at start) against the simulated controllers, inside a
# private network namespace; java/bench/.../TransferMemoryBench.
# Usage: scripts/bench-transfer-memory.sh [BUILD_DIR] [MiB]   (default build 64)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/common.sh
build=${1:-build}
mib=${2:-64}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE="$KQ_BUILD_TYPE" >/dev/null
cmake --build "$build" -j"$jobs" --target KQControllerToolsJNI64 kqtools kqsim kqtool >/dev/null
classes="$build/bench-classes"
mkdir -p "$classes"
"$JAVA_HOME/bin/javac" -encoding UTF-8 -Xlint:all -Werror -d "$classes" -cp "$build/kqtools.jar" \
  java/bench/de/norbix/kqcommon/bench/TransferMemoryBench.java
heap=$((mib * 4 + 256))m
in_netns scripts/lib/with-simulators.sh "$build/kqsim.jar" "$build/library.key" bash -c '
  exec "$JAVA_HOME/bin/java" -Xms$1 -Xmx$1 -XX:+AlwaysPreTouch -Djava.library.path="$2" \
    -cp "$2/kqtools.jar:$3" de.norbix.kqcommon.bench.TransferMemoryBench \
    127.0.0.1 "$KQ_SIM_DIR" 127.0.0.2 "$KQ_SIM_LARGE_DIR" "$4"
' _ "$heap" "$(realpath "$build")" "$(realpath "$classes")" "$mib"
