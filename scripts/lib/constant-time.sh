#!/usr/bin/env bash
# Constant time, checked: runs kq_constant_time_check of a build (default build/) under
# valgrind's memcheck. It marks AES keys and data undefined and runs every operation (key
# schedules, blocks, CBC both ways in place and not, OFB) on each implementation the processor
# has; memcheck fails the run on any conditional jump or memory address that depends on them.
# Once more with KQ_CRYPTO_PATH=portable, which must make no difference to what it checks.
# Valgrind runs neither VAES nor AVX-512 (and hides them), so the check is then built with
# clang's MemorySanitizer from the AES sources and run on the real processor, every
# implementation it has included (the CRC-16 sources only because the VAES code also holds the
# containers' checked decryption, which is no constant-time code and which this check does not run).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
check="$build/tests/native/kq_constant_time_check"
[ -x "$check" ] || { echo "constant-time: $check is not built (valgrind/memcheck.h missing?)" >&2; exit 1; }
valgrind --quiet --error-exitcode=99 --track-origins=yes "$check"
KQ_CRYPTO_PATH=portable valgrind --quiet --error-exitcode=99 "$check"
msan="$build/kq_constant_time_check_msan"
clang++ -std=c++17 -O2 -g -fsanitize=memory -Werror -Wall -Isrc -o "$msan" \
  tests/native/constant_time/constant_time_check.cpp src/crypto/aes*.cpp src/crypto/crc16*.cpp \
  src/crypto/cpu_features.cpp
MSAN_OPTIONS=exitcode=99 "$msan"
