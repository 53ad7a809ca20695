#!/usr/bin/env bash
# Runs the native test suite of a build (default build/) under valgrind's memcheck, inside a
# private network namespace. Fails on any uninitialised read, invalid access or leak.
#
# Left out: the test that runs a child process under an address-space limit, which valgrind's
# own mappings do not fit in; it says nothing about memory that the rest does not.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
address_space_limit='TftpResources.AFileThatCannotGrowRaisesOutOfMemoryAndIsFreed'
scripts/lib/in-netns.sh valgrind --quiet --error-exitcode=99 --leak-check=full \
  --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible \
  --track-origins=yes --suppressions=tests/native/valgrind.supp \
  "$build/tests/native/kq_native_tests" --gtest_brief=1 \
  "--gtest_filter=-$address_space_limit"
