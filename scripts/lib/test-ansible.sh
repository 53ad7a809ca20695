#!/usr/bin/env bash
# The Ansible collection (ansible/) with Debian's ansible, inside a private network namespace,
# against one kqtool simulate playing 20 controllers (127.0.1.1-127.0.1.20), one fork each:
# the first run writes all 20 (changed=20), the second none (changed=0); after src changes,
# --check reports changed=20 and writes nothing; a controller that is not there fails with its
# message; fetched brings 20 identical copies (changed=20, then 0).
# Usage: scripts/lib/test-ansible.sh [BUILD]   (default build)
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/common.sh
build=$(cd "${1:-build}" && pwd)
if [ -z "${KQ_TEST_IN_NETNS:-}" ]; then
  KQ_TEST_IN_NETNS=1 in_netns "$0" "$build"
  exit
fi
count=20
work=$(mktemp -d)
cleanup() {
  stop_simulator
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "test-ansible: $*" >&2; exit 1; }

start_simulator "$build/kqtool" "$work/fleet" "$work/sim.log" --address "$(fleet_address 1)-$(fleet_address $count)"
{
  echo '[controllers]'
  for i in $(seq 1 $count); do printf 'ctl%02d ansible_host=%s\n' "$i" "$(fleet_address "$i")"; done
  echo '[missing]'
  echo "ctl-missing ansible_host=$(fleet_address $((count + 1)))"
} >"$work/inventory.ini"

# play NAME ARGS...: the test playbook, its JSON report in $work/NAME.json; prints
# "changed=C failed=F" over the hosts it ran on.
play() {
  local name=$1
  shift
  HOME=$work ANSIBLE_COLLECTIONS_PATH=$PWD/ansible ANSIBLE_STDOUT_CALLBACK=ansible.posix.json \
    ANSIBLE_LOCAL_TEMP=$work/tmp ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 \
    ansible-playbook -i "$work/inventory.ini" -f $count ansible/tests/controller_file.yml \
    -e kqtool="$build/kqtool" "$@" >"$work/$name.json" 2>"$work/$name.err" || true
  python3 -c '
import json, sys
stats = json.load(open(sys.argv[1]))["stats"]
print("changed=%d failed=%d" % (sum(s["changed"] for s in stats.values()), sum(s["failures"] + s["unreachable"] for s in stats.values())))
' "$work/$name.json" 2>/dev/null || { cat "$work/$name.json" "$work/$name.err" >&2; fail "$name: no report"; }
}
expect() {  # expect NAME WANT ARGS...
  local name=$1 want=$2 got
  shift 2
  got=$(play "$name" "$@")
  [ "$got" = "$want" ] || { cat "$work/$name.json" "$work/$name.err" >&2; fail "$name: $got, not $want"; }
  echo "test-ansible: $name: $got"
}
stored() { cat "$work"/fleet/127.0.1.*/cfg.bin 2>/dev/null | sha256sum | cut -d' ' -f1; }

head -c 3000 /dev/urandom >"$work/v1.bin"
expect first 'changed=20 failed=0' -l controllers -e state=present -e src="$work/v1.bin"
for i in $(seq 1 $count); do cmp -s "$work/v1.bin" "$work/fleet/$(fleet_address "$i")/cfg.bin" || fail "controller $i does not hold src"; done
expect again 'changed=0 failed=0' -l controllers -e state=present -e src="$work/v1.bin"

printf 'version 2\n' >"$work/v2.bin"
before=$(stored)
expect check 'changed=20 failed=0' -l controllers -e state=present -e src="$work/v2.bin" --check --diff
[ "$(stored)" = "$before" ] || fail "--check wrote to a controller"
grep -q 'SHA-256' "$work/check.json" || fail "--check --diff shows no sizes and hashes of the binary side"

expect missing 'changed=0 failed=1' -l missing -e state=present -e src="$work/v1.bin"
message=$(python3 -c '
import json, sys
for play in json.load(open(sys.argv[1]))["plays"]:
    for task in play["tasks"]:
        for result in task["hosts"].values():
            print(result.get("msg", ""))
' "$work/missing.json")
[[ $message == *"connect failed"* ]] || fail "the missing controller failed with '$message', not its connect failure"
echo "test-ansible: missing: $message"

mkdir "$work/copies"
expect fetched 'changed=20 failed=0' -l controllers -e state=fetched -e fetch_dir="$work/copies"
[ "$(ls "$work/copies" | wc -l)" = $count ] || fail "fetched $(ls "$work/copies" | wc -l) copies, not $count"
[ "$(sha256sum "$work"/copies/* | cut -d' ' -f1 | sort -u)" = "$(sha256sum <"$work/v1.bin" | cut -d' ' -f1)" ] ||
  fail "the fetched copies are not all the file pushed"
expect fetched-again 'changed=0 failed=0' -l controllers -e state=fetched -e fetch_dir="$work/copies"
echo "test-ansible: passed"
