#!/usr/bin/env bash
# Builds libKQControllerToolsJNI64.so for 64-bit ARM Linux (Debian's cross compiler) and tests
# it in user-mode emulation (qemu-aarch64 -L /, the arm64 libraries from the host's own tree):
# the native suite, the JVM tests that reach the library in Debian's arm64 VM against the
# simulated controller, both on the cryptography the processor offers (qemu emulates the ARMv8
# cryptography instructions) and once more on the portable code, and the jar alone in the arm64
# VM (scripts/lib/test-jar.sh). The jars and the simulated controller come from the x86-64 tree.
# Usage: scripts/lib/test-aarch64.sh [NATIVE_BUILD_DIR]   (default build)
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/common.sh
native=$(cd "${1:-build}" && pwd)
tree=build-linux-aarch64
emulator=(qemu-aarch64 -L /)
java=/usr/lib/jvm/java-17-openjdk-arm64/bin/java
junit=/usr/share/java/junit-platform-console-standalone.jar

# The same library key as the x86-64 tree, whose tests and simulated controller read it there.
cmake --preset linux-aarch64 -DCMAKE_BUILD_TYPE="$KQ_BUILD_TYPE" -DKQ_WERROR="$KQ_WERROR" \
  -DKQ_LIBRARY_KEY_FILE="$native/library.key"
compile_tree "$tree" -j "$jobs"
failed=()
work=$(mktemp -d)
native_pid=
trap '[ -z "$native_pid" ] || kill "$native_pid" 2>/dev/null; rm -rf "$work"' EXIT

# Exports, imports, the hidden key, the layers, the constant-time check's results and the
# transfer behaviour tables.
ctest --test-dir "$tree" --output-on-failure -E '^native$' || failed+=("checks of the library")

# Left out under emulation: the test that starts the suite's own binary as a child (without a
# binfmt_misc entry for qemu, the kernel cannot run an arm64 program). The suite mostly waits
# on its transfers' clocks, so it runs beside the JVM tests, in a namespace of its own.
emulated_without='-TftpResources.AFileThatCannotGrowRaisesOutOfMemoryAndIsFreed'
suite=("${emulator[@]}" "$tree/tests/native/kq_native_tests" --gtest_brief=1)
scripts/lib/in-netns.sh "${suite[@]}" "--gtest_filter=$emulated_without" >"$work/native.log" 2>&1 &
native_pid=$!

# The JVM classes whose work passes through the library (the simulator's and kqtool's own
# tests add nothing for another processor, and kqtool's child VMs could not start).
jvm_classes='.*\.(ConfigKeyTest|DataEncryptionTest|DigestTest|HexAndAddressTest|StftpTransferTest|TftpTransferTest|HostileStftpTest|HostileTftpTest)'
jvm() {  # jvm CLASSES: those JVM test classes in the arm64 VM
  KQ_JVM_EMULATOR="${emulator[*]}" KQ_JVM_LIBRARY_DIR="$PWD/$tree" KQ_JVM_TESTS=$1 \
    KQ_JVM_OPTIONS="${emulated_vm_options[*]}" \
    scripts/lib/run-jvm-tests.sh "$native" "$java" "$junit" --details=summary
}
jvm "$jvm_classes" || failed+=("JVM suite in the arm64 VM")
wait "$native_pid" || failed+=("native suite")
native_pid=
echo "test-aarch64: the native suite under qemu-aarch64:"
cat "$work/native.log"

# The portable cryptography: what of the native suite and the JVM classes reaches it.
export KQ_CRYPTO_PATH=portable
scripts/lib/in-netns.sh "${suite[@]}" '--gtest_filter=*Aes*:*Crc*:*Md5*:*Container*:*ConfigKey*:*Crypto*:*Key*:*Digest*:*ChallengeId*:*OpenSsl*' ||
  failed+=("native suite on the portable cryptography")
"${emulator[@]}" "$tree/tests/native/kq_transfer_tests" --gtest_brief=1 ||
  failed+=("transfer behaviour on the portable cryptography")
jvm '.*\.(ConfigKeyTest|DataEncryptionTest|DigestTest|StftpTransferTest)' ||
  failed+=("JVM suite in the arm64 VM on the portable cryptography")
unset KQ_CRYPTO_PATH

# The jar alone in the arm64 VM: the classes of the x86-64 tree with this library inside.
"$JAVA_HOME/bin/java" java/packaging/StableJar.java "$work/kqtools.jar" "jar=$native/kqtools.jar" \
  "native=de/norbix/kqcommon/tools/native/linux-aarch64/libKQControllerToolsJNI64.so=$tree/libKQControllerToolsJNI64.so"
scripts/lib/test-jar.sh "$work/kqtools.jar" "$native/kqsim.jar" "$native/library.key" "$java" || failed+=("the jar alone")

if [ ${#failed[@]} -gt 0 ]; then
  printf 'test-aarch64: failed: %s\n' "${failed[@]}" >&2
  exit 1
fi
