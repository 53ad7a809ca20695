#!/usr/bin/env bash
# The cost of ControllerTransfer: how late a transfer blocked on a silent controller ends after
# cancel() and after its deadline (median and worst over TRIES, real sockets), and a transfer
# through ControllerTransfer with a progress listener against the plain method (STFTP 16380-byte
# blocks and TFTP, MiB each), against the simulated controller, inside a private network
# namespace.
# Usage: scripts/bench-control.sh [BUILD_DIR] [TRIES] [REPETITIONS] [MiB]   (default build 200 5 64)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/common.sh
build=${1:-build}
tries=${2:-200}
reps=${3:-5}
mib=${4:-64}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE="$KQ_BUILD_TYPE" >/dev/null
cmake --build "$build" -j4 --target KQControllerToolsJNI64 kqtools kqsim >/dev/null
classes="$build/bench-classes"
mkdir -p "$classes"
"$JAVA_HOME/bin/javac" -encoding UTF-8 -Xlint:all -Werror -d "$classes" -cp "$build/kqtools.jar:$build/kqsim.jar" \
  java/bench/de/norbix/kqcommon/bench/ControlBench.java
echo "THP: enabled $(cat /sys/kernel/mm/transparent_hugepage/enabled 2>/dev/null), defrag $(cat /sys/kernel/mm/transparent_hugepage/defrag 2>/dev/null)"
in_netns "$JAVA_HOME/bin/java" -Xmx2g -Djava.library.path="$build" \
  -cp "$build/kqtools.jar:$build/kqsim.jar:$classes" de.norbix.kqcommon.bench.ControlBench "$build" "$tries" "$reps" "$mib"
