#!/usr/bin/env bash
# Runs every test: installs what is missing, builds, runs the native and JVM suites (ctest),
# the same for the 32-bit Linux build in the 32-bit VM, both Windows DLLs under Wine,
# then the native suite again under AddressSanitizer and UndefinedBehaviorSanitizer and under
# valgrind, and every fuzz target for a short time. Each build's suites run once more on the
# portable cryptography (scripts/test-crypto-paths.sh), and the constant-time check with them.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
scripts/setup.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE="$KQ_BUILD_TYPE"
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure
# The cryptography once more on its portable implementation; constant time under valgrind.
scripts/test-crypto-paths.sh native build

# The 32-bit Linux library: the native suite, and the whole JVM suite in the 32-bit VM.
scripts/test-32bit.sh
# Both Windows DLLs: export and import tables, and the native suite through each under Wine.
scripts/test-windows.sh build

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DKQ_SANITIZE=ON -DKQ_BUILD_JAVA=OFF -DKQ_BUILD_BENCHMARKS=OFF
cmake --build build-sanitize -j "$jobs"
ctest --test-dir build-sanitize --output-on-failure

# The native suite once more under valgrind's memcheck: no uninitialised read, no leak.
scripts/memcheck.sh build

# Every fuzz target for a short while (scripts/fuzz.sh runs them long).
scripts/fuzz.sh -t "${KQ_FUZZ_SECONDS:-30}"
KQ_CRYPTO_PATH=portable scripts/fuzz.sh -t 10 fuzz_container fuzz_config_key fuzz_stftp_transfer

# Soak and load, short form (scripts/soak.sh runs 10 000 mixed transfers).
scripts/soak.sh --short
