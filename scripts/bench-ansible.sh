#!/usr/bin/env bash
# Times one file to a fleet of simulated controllers (one kqtool simulate on 127.0.1.1, ...)
# through the Ansible collection (ansible-playbook -f FORKS, one kqtool per controller: the
# first run writes, the second finds every copy equal) beside one `kqtool push --parallel FORKS`
# (plain, and with --if-changed --verify as the module runs it), inside a private network
# namespace. Prints each wall time. A benchmark, not a test.
# Usage: scripts/bench-ansible.sh [BUILD] [CONTROLLERS] [FORKS] [KiB]   (default build 200 32 64)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/common.sh
build=$(cd "${1:-build}" && pwd)
count=${2:-200} forks=${3:-32} kib=${4:-64}
if [ -z "${KQ_BENCH_IN_NETNS:-}" ]; then
  KQ_BENCH_IN_NETNS=1 in_netns "$0" "$build" "$count" "$forks" "$kib"
  exit
fi
work=$(mktemp -d)
cleanup() {
  stop_simulator
  rm -rf "$work"
}
trap cleanup EXIT

start_simulator "$build/kqtool" "$work/fleet" "$work/sim.log" --address "$(fleet_address 1)-$(fleet_address "$count")"
echo '[controllers]' >"$work/inventory.ini"
for i in $(seq 1 "$count"); do
  fleet_address "$i" >>"$work/hosts.txt"
  printf 'ctl%03d ansible_host=%s\n' "$i" "$(fleet_address "$i")" >>"$work/inventory.ini"
done
head -c $((kib * 1024)) /dev/urandom >"$work/a.bin"
head -c $((kib * 1024)) /dev/urandom >"$work/b.bin"

timed() {  # timed LABEL CMD...: the wall time of CMD, which must succeed
  local label=$1 start
  shift
  start=$(date +%s%N)
  "$@" >"$work/run.log" 2>&1 || { tail -n 20 "$work/run.log" >&2; echo "bench-ansible: $label failed" >&2; exit 1; }
  awk -v l="$label" -v ns=$(( $(date +%s%N) - start )) 'BEGIN { printf "%-52s %8.2f s\n", l, ns / 1e9 }'
}
ansible() {  # ansible SRC
  HOME=$work ANSIBLE_COLLECTIONS_PATH=$PWD/ansible ANSIBLE_LOCAL_TEMP=$work/tmp ANSIBLE_RETRY_FILES_ENABLED=0 \
    ansible-playbook -i "$work/inventory.ini" -f "$forks" ansible/tests/controller_file.yml \
    -e kqtool="$build/kqtool" -e state=present -e src="$1"
}
echo "$kib KiB to $count simulated controllers, $forks at a time, $(nproc) CPUs"
timed "kqtool push --parallel $forks" "$build/kqtool" push -j "$forks" "$work/hosts.txt" cfg.bin "$work/b.bin"
timed "kqtool push --parallel $forks --if-changed --verify (writes)" \
  "$build/kqtool" push -j "$forks" --if-changed --verify "$work/hosts.txt" cfg.bin "$work/a.bin"
timed "kqtool push --parallel $forks --if-changed --verify (equal)" \
  "$build/kqtool" push -j "$forks" --if-changed --verify "$work/hosts.txt" cfg.bin "$work/a.bin"
timed "ansible-playbook -f $forks, controller_file (writes)" ansible "$work/b.bin"
timed "ansible-playbook -f $forks, controller_file (equal)" ansible "$work/b.bin"
