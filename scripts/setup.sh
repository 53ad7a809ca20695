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
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
