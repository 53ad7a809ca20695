#!/usr/bin/env bash
# A short tour of kqtool against the simulated controller. Runs inside a private network
# namespace (see scripts/demo.sh), so ports 69 and 57007 on loopback are ours.
# Usage: scripts/lib/tour.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
kqtool="$build/kqtool"
work=$(mktemp -d)
sim_pid=
fleet_pid=
cleanup() {
  for p in $sim_pid $fleet_pid; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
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

# simulate LOG ARGS...: starts kqtool simulate in the background, waits for its ready line.
simulate() {
  local log=$1
  shift
  "$kqtool" simulate "$@" >"$log" 2>&1 &
  started=$!
  for _ in $(seq 1 100); do
    grep -q 'ready' "$log" 2>/dev/null && break
    kill -0 "$started" 2>/dev/null || { cat "$log" >&2; exit 1; }
    sleep 0.1
  done
  grep -q 'ready' "$log" || { echo "tour: the simulated controller did not start" >&2; exit 1; }
  sed 's/^/   /' "$log"
}

mkdir "$work/controller" "$work/local"
step "Start the simulated controller on loopback, serving $work/controller"
simulate "$work/sim.log" "$work/controller" --large-blocks
sim_pid=$started

step "Compare the key check values before an encrypted transfer"
ours=$(run key check-value)
theirs=$(sed -n 's/.*key check value \([0-9A-F]*\).*/\1/p' "$work/sim.log" | head -n 1)
echo "   kqtool: $ours, controller: $theirs"
[ "$ours" = "$theirs" ] || { echo "tour: the check values differ: another key" >&2; exit 1; }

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

step "A fleet: 20 simulated controllers at 127.0.1.1-20, pushed to and pulled from, 8 at a time"
simulate "$work/fleet.log" "$work/fleet" --address 127.0.1.1-127.0.1.20
fleet_pid=$started
seq 1 20 | sed 's/^/127.0.1./' >"$work/local/hosts.txt"
run push --parallel 8 "$work/local/hosts.txt" fleet.bin "$work/local/config.bin" | tail -n 1
run pull --parallel 8 --json "$work/local/hosts.txt" fleet.bin "$work/local/fleet" >"$work/local/report.json"
grep -c '"outcome":"ok"' "$work/local/report.json" | sed 's/^/   ok in the JSON report: /'
for i in 1 20; do same "$work/local/config.bin" "$work/local/fleet/127.0.1.${i}_fleet.bin"; done

step "Hashes, hex and addresses"
run hash 'tour password'
run hex "kq"
run trim 2001:0DB8:0000:0000:0000:0000:0000:0001

printf '\nTour passed: keys, container, TFTP, encrypted STFTP and fleet round trips all byte-identical.\n'
