#!/usr/bin/env bash
# A short tour of kqtool against the simulated controller. Runs inside a private network
# namespace (see scripts/demo.sh), so ports 69 and 57007 on loopback are ours.
# Usage: scripts/tour.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
kqtool="$build/kqtool"
work=$(mktemp -d)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

step() { printf '\n== %s\n' "$*"; }
# The command goes to standard error so that $(run ...) captures only the tool's answer.
run() { printf '$ kqtool' >&2; printf ' %q' "$@" >&2; printf '\n' >&2; "$kqtool" "$@"; }
same() {
  cmp -s "$1" "$2" || { echo "tour: $1 and $2 differ" >&2; exit 1; }
  echo "   identical: $(basename "$1") and $(basename "$2") ($(stat -c %s "$1") bytes)"
}

mkdir "$work/controller" "$work/local"
step "Start the simulated controller on loopback, serving $work/controller"
"$kqtool" simulate "$work/controller" --large-blocks >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 1 100); do
  grep -q 'ready' "$work/sim.log" 2>/dev/null && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$work/sim.log" >&2; exit 1; }
  sleep 0.1
done
grep -q 'ready' "$work/sim.log" || { echo "tour: the simulated controller did not start" >&2; exit 1; }
sed 's/^/   /' "$work/sim.log"

step "Configuration keys"
key=$(run key create 'tour password' --encryption | tail -n 1)
echo "   $key"
run key check "$key"
plain=$(run key modify "$key" --no-encryption | tail -n 1)
echo "   $plain"
run key encryption "$plain"

step "An encrypted, self-checking container"
head -c 300000 /dev/urandom >"$work/local/config.bin"
run encrypt "$work/local/config.bin" -o "$work/local/config.kqc"
run decrypt "$work/local/config.kqc" -o "$work/local/config.out"
same "$work/local/config.bin" "$work/local/config.out"

step "TFTP over UDP: send the file, then fetch it back"
run send --udp 127.0.0.1 tour-udp.bin "$work/local/config.bin"
same "$work/local/config.bin" "$work/controller/tour-udp.bin"
run recv --udp 127.0.0.1 tour-udp.bin "$work/local/back-udp.bin"
same "$work/local/config.bin" "$work/local/back-udp.bin"

step "STFTP over TCP, encrypted, 16380-byte blocks"
run send --large-blocks --encrypt 127.0.0.1 tour-stftp.bin "$work/local/config.bin"
same "$work/local/config.bin" "$work/controller/tour-stftp.bin"
run recv --large-blocks --encrypt 127.0.0.1 tour-stftp.bin "$work/local/back-stftp.bin"
same "$work/local/config.bin" "$work/local/back-stftp.bin"

step "STFTP over IPv6, plain"
run recv --ipv6 --large-blocks ::1 tour-udp.bin "$work/local/back-ipv6.bin"
same "$work/local/config.bin" "$work/local/back-ipv6.bin"

step "Hashes, hex and addresses"
run hash 'tour password'
run hex "kq"
run trim 2001:0DB8:0000:0000:0000:0000:0000:0001

printf '\nTour passed: keys, container, TFTP and encrypted STFTP round trips all byte-identical.\n'
