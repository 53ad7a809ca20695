#!/usr/bin/env bash
# The main job: installs what is missing, builds the library and shows it at work in a real
# JVM against the project's simulated controller, on loopback in a private network namespace.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE="$KQ_BUILD_TYPE" >/dev/null
cmake --build build -j "$jobs" >/dev/null
cp="build/kqtools.jar:build/kqdemo.jar"
[ -f build/kqsim.jar ] && cp="$cp:build/kqsim.jar"
in_netns "$JAVA_HOME/bin/java" -Xcheck:jni -Djava.library.path=build -Dkq.build.dir=build \
  -cp "$cp" de.norbix.kqcommon.demo.Demo
