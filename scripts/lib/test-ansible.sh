#!/usr/bin/env bash
# The Ansible collection (ansible/) with Debian's ansible, inside a private network namespace,
# against one kqtool simulate playing 20 controllers (127.0.1.1-127.0.1.20), one fork each:
# the first run writes all 20 (changed=20), the second none (changed=0); after src changes,
# --check reports changed=20 and writes nothing; a controller that is not there fails with its
# message and failure_kind, one without the file is not retried; fetched brings 20 identical
# copies into a folder it creates (changed=20, then 0).
# What is not one controller, a name that starts with '-', a dest that is a directory and a
# relative src from another directory; and ansible/examples as it is.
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
# $playbook (default the test playbook) runs from the directory $from (default the work tree's top).
playbook=$PWD/ansible/tests/controller_file.yml inventory=$work/inventory.ini from=$PWD
play() {
  local name=$1 top=$PWD
  shift
  (cd "$from" && HOME=$work ANSIBLE_COLLECTIONS_PATH=$top/ansible ANSIBLE_STDOUT_CALLBACK=ansible.posix.json \
    ANSIBLE_LOCAL_TEMP=$work/tmp ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 \
    ansible-playbook -i "$inventory" -f $count "$playbook" \
    -e kqtool="$build/kqtool" "$@" >"$work/$name.json" 2>"$work/$name.err") || true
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

# field NAME KEY: KEY of every task result of run NAME, one a line.
field() {
  python3 -c '
import json, sys
for play in json.load(open(sys.argv[1]))["plays"]:
    for task in play["tasks"]:
        for result in task["hosts"].values():
            print(result.get(sys.argv[2], ""))
' "$work/$1.json" "$2"
}

expect missing 'changed=0 failed=1' -l missing -e state=present -e src="$work/v1.bin" -e retries=1 -e retry_wait=0
message=$(field missing msg)
[[ $message == "push cfg.bin to $(fleet_address $((count + 1))) (STFTP/TCP, 512-byte blocks): FAILED after 2 attempts in "*"connect failed"* ]] ||
  fail "the missing controller failed with '$message', not kqtool's line with its connect failure"
[ "$(field missing attempts)" = 2 ] || fail "the missing controller's attempts: $(field missing attempts), not 2"
[ "$(field missing failure_kind)" = connect_refused ] || fail "the missing controller's failure_kind: $(field missing failure_kind)"
echo "test-ansible: missing: $message"

# A controller's answer (no such file) is its ERROR: not retried, failure_kind controller_error.
expect no-such-file 'changed=0 failed=1' -l ctl01 -e state=fetched -e file_name=absent.bin \
  -e dest_file="$work/absent.bin" -e retries=3 -e retry_wait=0
[ "$(field no-such-file failure_kind)" = controller_error ] ||
  fail "no-such-file: failure_kind $(field no-such-file failure_kind), not controller_error"
[ "$(field no-such-file attempts)" = 1 ] || fail "no-such-file: $(field no-such-file attempts) attempts, not 1"
[ ! -e "$work/absent.bin" ] || fail "no-such-file: dest was written"

# Not one controller: refused before kqtool runs, so neither of the two is written.
sims() { wc -l <"$work/sim.log"; }
before=$(sims)
expect two-in-one 'changed=0 failed=1' -l ctl01 -e state=present -e src="$work/v2.bin" \
  -e '{"controller_text": "127.0.1.1\n127.0.1.2"}'
[ "$(sims)" = "$before" ] || fail "a controller text with a line break reached a controller"
[[ $(field two-in-one msg) == "controller must be one address"* ]] || fail "two-in-one: $(field two-in-one msg)"
expect empty-controller 'changed=0 failed=1' -l ctl01 -e state=present -e src="$work/v2.bin" -e controller_text=
[ "$(sims)" = "$before" ] || fail "an empty controller text reached a controller"

# A name that starts with '-' is a name.
expect dash-name 'changed=1 failed=0' -l ctl01 -e state=present -e src="$work/v2.bin" -e file_name=-x
cmp -s "$work/v2.bin" "$work/fleet/$(fleet_address 1)/-x" || fail "the file named -x was not stored as -x"

# A dest that is a directory fails in one line; missing folders of dest are made.
mkdir "$work/a-directory"
expect dest-directory 'changed=0 failed=1' -l ctl01 -e state=fetched -e dest_file="$work/a-directory"
[ "$(field dest-directory msg)" = "dest is a directory, not a file: $work/a-directory" ] ||
  fail "dest-directory: $(field dest-directory msg)"
[ "$(field dest-directory failure_kind)" = argument ] || fail "dest-directory: failure_kind $(field dest-directory failure_kind)"
expect fetched 'changed=20 failed=0' -l controllers -e state=fetched -e fetch_dir="$work/copies/new"
[ "$(ls "$work/copies/new" | wc -l)" = $count ] || fail "fetched $(ls "$work/copies/new" | wc -l) copies, not $count"
[ "$(sha256sum "$work"/copies/new/* | cut -d' ' -f1 | sort -u)" = "$(sha256sum <"$work/v1.bin" | cut -d' ' -f1)" ] ||
  fail "the fetched copies are not all the file pushed"
expect fetched-again 'changed=0 failed=0' -l controllers -e state=fetched -e fetch_dir="$work/copies/new"

# --diff shows a terminal's control sequences escaped, never raw.
printf 'plain\n' >"$work/plain.txt"
printf 'clear \033[2J title \033]0;owned\a\n' >"$work/escapes.txt"
expect plain 'changed=1 failed=0' -l ctl03 -e state=present -e src="$work/plain.txt"
expect escapes 'changed=1 failed=0' -l ctl03 -e state=present -e src="$work/escapes.txt" --check --diff
grep -qF 'clear \\x1b[2J title \\x1b]0;owned\\x07' "$work/escapes.json" || fail "--diff did not show the escapes escaped"
! grep -q 'u001b' "$work/escapes.json" || fail "--diff passed an escape character through"

# Relative src as copy finds it: the playbook's files/, whatever the current directory.
from=$work expect relative-src 'changed=1 failed=0' -l ctl02 -e state=present -e src=relative.bin
cmp -s ansible/tests/files/relative.bin "$work/fleet/$(fleet_address 2)/cfg.bin" || fail "relative src: not the playbook's files/relative.bin"

# The example as it is, against the first controllers of the fleet, from a copy of its folder.
cp -r ansible/examples "$work/example"
playbook=$work/example/site.yml inventory=$work/example/inventory.ini from=$work/example
expect example 'changed=6 failed=0'
cmp -s ansible/examples/files/config.bin "$work/fleet/$(fleet_address 3)/config.bin" || fail "example: controller 3 does not hold files/config.bin"
[ "$(ls "$work/example/backup" | wc -l)" = 3 ] || fail "example: $(ls "$work/example/backup" | wc -l) copies in backup/, not 3"
expect example-again 'changed=0 failed=0'
echo "test-ansible: passed"
