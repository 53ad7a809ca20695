#!/usr/bin/env bash
# The cryptographic calls through the Java VM (-Xcheck:jni off, as shipped) beside
# javax.crypto and MessageDigest with cached, initialised objects; java/bench/.../CryptoBench.
# KQ_CRYPTO_PATH=portable times the portable implementation instead.
# Usage: scripts/bench-crypto-jvm.sh [BUILD_DIR] [ROUNDS]   (default build-bench-jvm, 15)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/common.sh
build=${1:-build-bench-jvm}
rounds=${2:-15}

log=$build/bench-build.log
mkdir -p "$build"
{ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKQ_BUILD_TESTS=OFF -DKQ_BUILD_BENCHMARKS=OFF &&
  cmake --build "$build" -j "$jobs" --target kqtools "$([ -f "$build/CMakeCache.txt" ] && echo all || echo all)"; } \
  >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
classes="$build/bench-classes"
mkdir -p "$classes"
"$JAVA_HOME/bin/javac" -encoding UTF-8 -Xlint:all -Werror -d "$classes" -cp "$build/kqtools.jar" \
  java/bench/de/norbix/kqcommon/bench/CryptoBench.java
"$JAVA_HOME/bin/java" -Djava.library.path="$(realpath "$build")" -cp "$build/kqtools.jar:$classes" \
  de.norbix.kqcommon.bench.CryptoBench "$rounds"
