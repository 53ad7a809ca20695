#!/usr/bin/env bash
# Builds and runs the cryptographic benchmark (bench/) twice: against OpenSSL with its defaults
# (AES-NI where the CPU has it) and with OPENSSL_ia32cap masking AES-NI and SSSE3, which leaves
# OpenSSL its T-table AES, the like-for-like yardstick for our table-driven code. Each run ends
# with a table of own and OpenSSL throughput and their ratio.
#
#   scripts/bench-crypto.sh                        # builds in build-bench/ (Release), both runs
#   scripts/bench-crypto.sh --benchmark_min_time=1 # more time per figure; arguments go to the benchmark
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh

build=${KQ_BENCH_BUILD_DIR:-build-bench}
mkdir -p "$build"
log=$build/bench-build.log
{ cmake --preset bench -B "$build" &&
  cmake --build "$build" -j "$jobs" --target kq_crypto_bench; } >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
bench=$build/bench/kq_crypto_bench

echo "== OpenSSL with its defaults"
"$bench" "$@"
echo
echo "== OpenSSL without AES-NI and SSSE3 (OPENSSL_ia32cap=~0x200020210000000: its T-table AES)"
OPENSSL_ia32cap="~0x200020210000000" "$bench" "$@"
