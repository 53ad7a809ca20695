#!/usr/bin/env bash
# Builds and runs the cryptographic benchmark (bench/): both of the library's implementations
# (the processor's AES and carry-less multiply instructions, and the portable bitsliced AES and
# table CRC) beside OpenSSL's EVP interface with its defaults (its own AES-NI), ending with a
# table of all three and the ratios. Then the same calls through the Java VM beside
# javax.crypto and MessageDigest (scripts/bench-crypto-jvm.sh).
#
#   scripts/bench-crypto.sh                        # builds in build-bench/ (Release), both runs
#   scripts/bench-crypto.sh --benchmark_min_time=1 # more time per figure; arguments go to the benchmark
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/common.sh

build=${KQ_BENCH_BUILD_DIR:-build-bench}
mkdir -p "$build"
log=$build/bench-build.log
{ cmake --preset bench -B "$build" &&
  cmake --build "$build" -j "$jobs" --target kq_crypto_bench; } >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
bench=$build/bench/kq_crypto_bench

"$bench" "$@"
echo
scripts/bench-crypto-jvm.sh
