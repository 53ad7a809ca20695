#!/usr/bin/env bash
# Makes a picture of kqtool's --report page as a person sees it: a simulated fleet backed up
# twice (a few copies changed, new or gone in between), the second run's page, a screenshot by
# headless Chromium (Debian's chromium package, which CI does not need). Not a test.
# Usage: scripts/report-picture.sh [BUILD] [OUT.png]   (default build docs/kqtool-report.png)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/common.sh
build=$(cd "${1:-build}" && pwd)
out=$(realpath -m "${2:-docs/kqtool-report.png}")
command -v chromium >/dev/null || { echo "report-picture: needs chromium (apt-get install chromium)" >&2; exit 1; }
netns_once "$build" "$out"
kqtool="$build/kqtool"
fleet_work
count=40
for i in $(seq 1 "$count"); do fleet_address "$i"; done >"$work/hosts.txt"
start_simulator "$kqtool" "$work/fleet" "$work/sim.log" --address "$(fleet_address 1)-$(fleet_address "$count")"
i=0
while read -r a; do
  i=$((i + 1))
  [ "$i" -le 36 ] && head -c $((2000 + 37 * i)) /dev/urandom >"$work/fleet/$a/config.bin"
done <"$work/hosts.txt"
cd "$work"
"$kqtool" backup hosts.txt config.bin history >/dev/null || true
# Between the runs: three copies change, two controllers lose theirs, two gain one.
for n in 3 17 29; do head -c 2100 /dev/urandom >"fleet/$(fleet_address "$n")/config.bin"; done
rm "fleet/$(fleet_address 8)/config.bin" "fleet/$(fleet_address 22)/config.bin"
for n in 37 38; do head -c 2400 /dev/urandom >"fleet/$(fleet_address "$n")/config.bin"; done
"$kqtool" backup -j 16 --report report.html hosts.txt config.bin history >/dev/null || true
chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=1000,760 \
  --screenshot="$out" "file://$work/report.html" 2>"$work/chromium.log" || { cat "$work/chromium.log" >&2; exit 1; }
echo "report-picture: $out"
