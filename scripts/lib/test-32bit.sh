#!/usr/bin/env bash
# Builds libKQControllerToolsJNI.so for 32-bit x86 Linux (-m32) against Debian's 32-bit JDK, and
# runs the native suite and the whole JVM suite (-Xcheck:jni) in the 32-bit VM.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/common.sh
cmake --preset linux32 -DCMAKE_BUILD_TYPE="$KQ_BUILD_TYPE" -DKQ_WERROR="$KQ_WERROR"
compile_tree build-linux32 -j "$jobs"
ctest --test-dir build-linux32 --output-on-failure
# Once more on the portable cryptography: the native suite and the JVM tests that use it.
scripts/lib/test-crypto-paths.sh native build-linux32
