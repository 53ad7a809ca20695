#!/usr/bin/env bash
# Runs the native test binaries of a build (default build/) under valgrind's memcheck: the
# native suite inside a private network namespace, the transfer behaviour tables as they are.
# Fails on any uninitialised read, invalid access or leak. (The test that runs a child under an
# address-space limit skips itself under valgrind, whose own mappings do not fit in.)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
memcheck=(valgrind --quiet --error-exitcode=99 --leak-check=full
  --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible
  --track-origins=yes --suppressions=tests/native/valgrind.supp)
scripts/lib/in-netns.sh "${memcheck[@]}" "$build/tests/native/kq_native_tests" --gtest_brief=1
"${memcheck[@]}" "$build/tests/native/kq_transfer_tests" --gtest_brief=1
