#!/usr/bin/env bash
# Runs the native test suite of a build (default build/) under valgrind's memcheck, inside a
# private network namespace. Fails on any uninitialised read, invalid access or leak.
#
# Left out: tests whose point is a wall-clock bound or a child process under an address-space
# limit. Valgrind runs the threads of a process one at a time, many times slower, so their
# deadlines do not hold there; they say nothing about memory that the rest does not.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
timing_bound='StftpTransfer.TheDrainEndsWhenItsTotalTimeOrByteBoundRunsOut'
address_space_limit='TftpResources.AFileThatCannotGrowRaisesOutOfMemoryAndIsFreed'
scripts/in-netns.sh valgrind --quiet --error-exitcode=99 --leak-check=full \
  --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible \
  --track-origins=yes --suppressions=tests/native/valgrind.supp \
  "$build/tests/native/kq_native_tests" --gtest_brief=1 \
  "--gtest_filter=-$timing_bound:$address_space_limit"
