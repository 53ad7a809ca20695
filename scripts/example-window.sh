#!/usr/bin/env bash
# Starts the Swing example (examples/swing) against a simulated controller slowed by --rate, so
# that its progress bar moves and Cancel has time: `kqtool simulate --rate` in a private network
# namespace (TFTP and STFTP on 127.0.0.1) serving cfg.bin of 200 000 bytes, and the window on
# $DISPLAY, its local file a copy in a temporary directory. Ends when the window is closed.
# With --picture: the window under Xvfb (Debian's xvfb), a send of 100 000 bytes caught half-way,
# saved as OUT.png (docs/example-window.png by default). Not a test; CI does not run it.
# Usage: scripts/example-window.sh [BUILD] [--rate BYTES] [--picture [OUT.png]]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/common.sh
build=build rate=20K picture=
while [ $# -gt 0 ]; do
  case $1 in
    --rate) rate=$2; shift 2 ;;
    --picture)
      picture=docs/example-window.png
      if [ $# -gt 1 ] && [ "${2#-}" = "$2" ]; then picture=$2; shift; fi
      shift ;;
    -*) echo "example-window: unknown option $1" >&2; exit 2 ;;
    *) build=$1; shift ;;
  esac
done
build=$(cd "$build" && pwd)
[ -f "$build/kqexample.jar" ] || { echo "example-window: no $build/kqexample.jar; build first" >&2; exit 1; }
if [ -n "$picture" ]; then
  picture=$(realpath -m "$picture")
  command -v Xvfb >/dev/null || { echo "example-window: --picture needs Xvfb (apt-get install xvfb)" >&2; exit 1; }
fi
netns_once "$build" --rate "$rate" ${picture:+--picture "$picture"}

fleet_work
java=${KQ_JAVA:-${JAVA_HOME:+$JAVA_HOME/bin/}java}
mkdir "$work/ctl"
head -c 200000 /dev/urandom >"$work/ctl/cfg.bin"
start_simulator "$build/kqtool" "$work/ctl" "$work/sim.log" --rate "$rate"
window=("$java" -Djava.library.path="$build" -jar "$build/kqexample.jar" 127.0.0.1 cfg.bin)

if [ -z "$picture" ]; then
  echo "example-window: the simulated controller serves cfg.bin at $rate a second; its log:" >&2
  tail -n +1 -f "$work/sim.log" >&2 &
  tail_pid=$!
  trap 'kill "$tail_pid" 2>/dev/null; stop_simulator; rm -rf "$work"' EXIT
  "${window[@]}" "$work/copy.bin"
  exit
fi

# Xvfb picks a free display and says which on descriptor 3; black root (-br), no window manager.
Xvfb -displayfd 3 -screen 0 800x600x24 -br -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
window_pid=
trap 'kill $window_pid $xvfb_pid 2>/dev/null; stop_simulator; rm -rf "$work"' EXIT
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; echo "example-window: Xvfb did not start" >&2; exit 1; }
DISPLAY=":$(cat "$work/display")"
export DISPLAY
head -c 100000 /dev/urandom >"$work/cfg.bin"
"${window[@]}" "$work/cfg.bin" send &
window_pid=$!
# 100 000 bytes at 20 KiB/s take 4.9 s: half-way after about 2.5 s.
sleep 2.5
"$java" scripts/lib/Screenshot.java "$picture"
echo "example-window: $picture"
