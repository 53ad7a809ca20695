#!/usr/bin/env bash
# Builds and runs the cryptographic benchmark (bench/): every implementation the library has on
# this processor (the portable bitsliced AES, AES-NI, AES-NI with VAES for CBC decryption; the
# table and the carry-less CRC) beside OpenSSL's EVP interface with its defaults (its own AES-NI),
# ending with tables of all of them and the ratios. Then the same calls through the Java VM beside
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
