#!/usr/bin/env bash
# Runs a command beside two simulated controllers (kqtool simulate), inside a network namespace that
# the caller has entered (scripts/lib/in-netns.sh): one on 127.0.0.1 and ::1 with 512-byte blocks,
# one on 127.0.0.2 with 16380-byte blocks, both with the given library key. The command gets
# their folders in KQ_SIM_DIR and KQ_SIM_LARGE_DIR.
# Usage: with-simulators.sh SIM_JAR KEY_FILE COMMAND...   (kqtool is the launcher beside SIM_JAR)
set -euo pipefail
. "$(dirname "$0")/common.sh"
jar=$1 key=$2
shift 2
kqtool=$(dirname "$jar")/kqtool
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

start() {  # start NAME ARGS...
  local name=$1
  shift
  mkdir -p "$work/$name"
  local started=0
  start_simulator "$kqtool" "$work/$name" "$work/$name.log" --key-file "$key" "$@" && started=1
  pids+=("$sim_pid")
  [ $started = 1 ] || { echo "with-simulators: the simulated controller $name did not start" >&2; exit 1; }
}
start small --address 127.0.0.1 --address6 ::1
start large --address 127.0.0.2 --address6 none --large-blocks
KQ_SIM_DIR=$work/small KQ_SIM_LARGE_DIR=$work/large "$@"
