#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent: only what is missing
# is installed. Runs apt-get as root, through sudo for other users.
set -euo pipefail
packages=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev                      # OpenSSL: reference implementation in the native tests only
  openjdk-17-jdk-headless junit5 libpicocli-java
  tftpd-hpa tftp-hpa              # a TFTP server and client nobody here wrote
  iproute2 util-linux             # private network namespaces for the transfer tests
  valgrind clang libclang-rt-14-dev
  g++-mingw-w64-x86-64 g++-mingw-w64-i686   # the two Windows DLLs (scripts/lib/test-windows.sh)
  wine64 wine32:i386              # ... and their tests under Wine
  # The 32-bit Linux build in a 32-bit VM. g++-12-multilib and the 32-bit kernel headers, not
  # the g++-multilib package, which Debian 12 declares in conflict with every cross compiler.
  g++-12-multilib linux-libc-dev:i386 openjdk-17-jdk-headless:i386
  libssl-dev:i386                 # ... and its native tests that compare with OpenSSL
  ansible                         # the collection in ansible/ and its tests
  git                             # kqtool backup keeps the fleet's history with the git command
  openjdk-17-jre xvfb             # the Swing example's window and its picture (scripts/example-window.sh)
  maven libmaven-compiler-plugin-java libmaven-resources-plugin-java libexec-maven-plugin-java
                                  # a Java build of the release's Maven folder, offline
  g++-aarch64-linux-gnu qemu-user # the 64-bit ARM library, tested in user-mode emulation
  openjdk-17-jre-headless:arm64   # ... in an arm64 VM
  libssl-dev:arm64                # ... and its native tests that compare with OpenSSL
)
packages+=(${KQ_EXTRA_PACKAGES:-})
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "setup: installing ${missing[*]}"
sudo=()
[ "$(id -u)" = 0 ] || sudo=(sudo)
# Packages of the i386 architecture need it added to dpkg first (once).
if printf '%s\n' "${missing[@]}" | grep -q ':i386$' && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo[@]}" dpkg --add-architecture i386
fi
if printf '%s\n' "${missing[@]}" | grep -q ':arm64$' && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  "${sudo[@]}" dpkg --add-architecture arm64
fi
# A held package lock (automatic updates on a fresh machine, another installation) is waited for.
lock=(-o DPkg::Lock::Timeout=900)
"${sudo[@]}" apt-get "${lock[@]}" update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get "${lock[@]}" install -y -q --no-install-recommends "${missing[@]}"
