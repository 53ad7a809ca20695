#!/usr/bin/env bash
# The release jar alone: in a clean 64-bit VM, a clean 32-bit VM and a clean arm64 VM (under
# qemu-aarch64, where installed) with nothing but the jar on the class path (and an empty
# java.library.path), the library loads from the jar and works (java/jaronly/JarOnlyCheck.java,
# beside the simulated controllers in a private network namespace); a copy in the cache that
# was tampered with is refused and replaced; a cache directory that others may write is refused.
# Usage: scripts/test-jar.sh RELEASE_JAR SIM_JAR KEY_FILE [JAVA...]   (only these VMs)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
jar=$(realpath "$1") sim=$(realpath "$2") key=$(realpath "$3")
shift 3
work=$(mktemp -d)
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
mkdir "$work/empty"

vms=("${JAVA_HOME:-/usr/lib/jvm/java-17-openjdk-amd64}/bin/java")
[ -x /usr/lib/jvm/java-17-openjdk-i386/bin/java ] && vms+=(/usr/lib/jvm/java-17-openjdk-i386/bin/java)
arm64=/usr/lib/jvm/java-17-openjdk-arm64/bin/java
[ -x $arm64 ] && command -v qemu-aarch64 >/dev/null && vms+=($arm64)
[ $# -eq 0 ] || vms=("$@")
failed=()
for java in "${vms[@]}"; do
  cache=$work/cache-$(basename "$(dirname "$(dirname "$java")")")
  vm=("$java")
  [ "$java" = $arm64 ] && vm=(qemu-aarch64 -L / "$java")
  check() {  # check LOG: the check program in this VM with the jar alone
    scripts/in-netns.sh scripts/with-simulators.sh "$sim" "$key" env -u CLASSPATH "${vm[@]}" \
      -Djava.library.path="$work/empty" -Dkqtools.cache.dir="$cache" -cp "$jar" java/jaronly/JarOnlyCheck.java >"$1" 2>&1
  }
  fail() { failed+=("$java: $1"); echo "test-jar: $java: $1" >&2; }

  if check "$work/log"; then cat "$work/log"; else cat "$work/log" >&2; fail "the jar alone does not work"; continue; fi
  copy=$(find "$cache" -type f -name '*KQControllerToolsJNI*')
  [ "$(stat -c %a "$(dirname "$copy")")" = 700 ] || fail "the cache directory is not the owner's alone"
  [ "$(stat -c %a "$copy")" = 600 ] || fail "the cached library is not the owner's alone"
  want=$(unzip -p "$jar" "de/norbix/kqcommon/tools/native/$(basename "$(dirname "$copy")" | sed 's/-[0-9a-f]*$//')/$(basename "$copy").sha256" | cut -d' ' -f1)

  # Tampered with: refused, written anew, and the run still works.
  printf 'X' | dd of="$copy" bs=1 seek=4096 conv=notrunc status=none
  [ "$(sha256sum "$copy" | cut -d' ' -f1)" != "$want" ] || fail "the tampering did not take"
  check "$work/log" || { cat "$work/log" >&2; fail "a tampered copy in the cache stopped the load"; }
  [ "$(sha256sum "$copy" | cut -d' ' -f1)" = "$want" ] && echo "a tampered copy in the cache was replaced" ||
    fail "the tampered copy was not replaced"

  # A cache that others may write is not loaded from.
  chmod o+w "$(dirname "$copy")"
  if check "$work/log"; then
    fail "loaded from a directory that others may write"
  elif grep -q 'may be written by other users' "$work/log"; then
    echo "a cache directory that others may write was refused: $(grep -m1 -o 'UnsatisfiedLinkError.*' "$work/log")"
  else
    cat "$work/log" >&2; fail "a cache directory that others may write failed otherwise"
  fi
  chmod o-w "$(dirname "$copy")"
done
if [ ${#failed[@]} -gt 0 ]; then
  printf 'test-jar: failed: %s\n' "${failed[@]}" >&2
  exit 1
fi
