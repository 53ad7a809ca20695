#!/usr/bin/env bash
# The cryptography has two implementations (the processor's AES and carry-less multiply
# instructions, and portable code); a process takes the first where the processor has it.
# The ordinary runs cover that one; this runs the rest once more with KQ_CRYPTO_PATH=portable,
# which forces the portable code, and checks constant time under valgrind.
#
#   scripts/lib/test-crypto-paths.sh native BUILD  # the native suite and the transfer behaviour
#                                                # tables (a few seconds each), the JVM tests
#                                                # that use the cryptography, the constant-time
#                                                # check (64-bit)
#   scripts/lib/test-crypto-paths.sh wine WINE EXE [ARG...]
#                                                # a Windows test binary under Wine
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/common.sh
mode=$1
shift
export KQ_CRYPTO_PATH=portable
# The JVM classes whose work passes through AES, CRC-16 or MD5.
jvm_classes='.*\.(ConfigKeyTest|DataEncryptionTest|DigestTest|StftpTransferTest|KqToolTransferTest)'

case $mode in
  native)
    target=$1
    scripts/lib/in-netns.sh "$target/tests/native/kq_native_tests" --gtest_brief=1
    "$target/tests/native/kq_transfer_tests" --gtest_brief=1
    if [ -f "$target/kqjvmtests.jar" ]; then
      java=$(sed -n 's/^Java_JAVA_EXECUTABLE:[A-Z]*=//p' "$target/CMakeCache.txt")
      KQ_JVM_TESTS=$jvm_classes scripts/lib/run-jvm-tests.sh "$target" "$java" \
        /usr/share/java/junit-platform-console-standalone.jar --details=summary
    fi
    if [ -x "$target/tests/native/kq_constant_time_check" ] && [ "$(getconf LONG_BIT)" = 64 ] &&
      file -L "$target/tests/native/kq_constant_time_check" | grep -q 'x86-64'; then
      unset KQ_CRYPTO_PATH
      scripts/lib/constant-time.sh "$target"
    fi
    ;;
  wine)
    "$@"
    ;;
  *)
    echo "usage: $0 native BUILD | wine WINE EXE [ARG...]" >&2
    exit 2
    ;;
esac
