#!/usr/bin/env bash
# Times tftpRecv and tftpSend (through the JVM) against Debian's tftpd-hpa, side by side with
# Debian's tftp client on the same server and files, inside a private network namespace.
# Usage: scripts/bench-tftp.sh [BUILD_DIR] [REPETITIONS] [SIZES IN MiB...]   (default build 7 1 16 64)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/common.sh
build=${1:-build}
reps=${2:-7}
shift $(($# < 2 ? $# : 2))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1 16 64)

for tool in /usr/sbin/in.tftpd tftp; do
  command -v "$tool" >/dev/null || { echo "bench-tftp: $tool is missing (packages tftpd-hpa, tftp-hpa)" >&2; exit 1; }
done
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE="$KQ_BUILD_TYPE" >/dev/null
cmake --build "$build" -j"$jobs" --target KQControllerToolsJNI64 kqtools >/dev/null
classes="$build/bench-classes"
mkdir -p "$classes"
"$JAVA_HOME/bin/javac" -encoding UTF-8 -Xlint:all -Werror -d "$classes" -cp "$build/kqtools.jar" \
  java/bench/de/norbix/kqcommon/bench/TftpBench.java

served=$(mktemp -d /tmp/kq-bench-served-XXXXXX)
chmod 777 "$served"
trap 'rm -rf "$served"' EXIT
# Inside the namespace: tftpd on the second loopback address, the harness against it, and
# tftpd stopped by its own pid.
in_netns bash -c '
  served=$1 build=$2 classes=$3 reps=$4; shift 4
  /usr/sbin/in.tftpd -L --address 127.0.0.2:69 --secure --create --user "$(id -un)" --umask 000 "$served" &
  tftpd=$!
  for _ in $(seq 50); do ss -Hlun "sport = :69" | grep -q . && break; sleep 0.1; done
  rc=0
  "$JAVA_HOME/bin/java" -Djava.library.path="$build" -cp "$build/kqtools.jar:$classes" \
    de.norbix.kqcommon.bench.TftpBench 127.0.0.2 "$served" "$reps" "$@" || rc=$?
  kill "$tftpd"
  wait "$tftpd" 2>/dev/null || true
  exit $rc
' _ "$served" "$(realpath "$build")" "$(realpath "$classes")" "$reps" "${sizes[@]}"
