#!/usr/bin/env bash
# The cost of ControllerTransfer: how late each transfer (TFTP and STFTP, receive and send) ends
# after cancel() and after its deadline against a controller that never answers and one that
# trickles (median and worst over TRIES, real sockets); how many poll calls a controlled transfer
# that waits 4 s for a silent controller makes on its thread (strace); and a transfer through
# ControllerTransfer with a progress listener against the plain method (STFTP 16380-byte blocks
# and TFTP, MiB each), against the simulated controller, inside a private network namespace.
# Usage: scripts/bench-control.sh [BUILD_DIR] [TRIES] [REPETITIONS] [MiB]   (default build 200 5 64)
# A BUILD_DIR that is configured already is built as it is (it may be another checkout's).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/common.sh
build=${1:-build}
tries=${2:-200}
reps=${3:-5}
mib=${4:-64}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE="$KQ_BUILD_TYPE" >/dev/null
fi
cmake --build "$build" -j4 --target KQControllerToolsJNI64 kqtools kqsim >/dev/null
build=$(cd "$build" && pwd)  # the library loads only from an absolute path
classes="$build/bench-classes"
mkdir -p "$classes"
"$JAVA_HOME/bin/javac" -encoding UTF-8 -Xlint:all -Werror -d "$classes" -cp "$build/kqtools.jar:$build/kqsim.jar" \
  java/bench/de/norbix/kqcommon/bench/ControlBench.java
java=("$JAVA_HOME/bin/java" -Xmx2g -Djava.library.path="$build" -cp "$build/kqtools.jar:$build/kqsim.jar:$classes"
  de.norbix.kqcommon.bench.ControlBench "$build" "$tries" "$reps" "$mib")
echo "THP: enabled $(cat /sys/kernel/mm/transparent_hugepage/enabled 2>/dev/null), defrag $(cat /sys/kernel/mm/transparent_hugepage/defrag 2>/dev/null)"

# The waiting thread's wake-ups: the system calls that wait (poll, ppoll; a receive or send on a
# socket with its own time-out; a sleep) made by the thread that connected (STFTP) or sent the
# request (TFTP), in a controlled transfer that waits 4 s for a silent controller.
if command -v strace >/dev/null; then
  trace=$(mktemp)
  trap 'rm -f "$trace"' EXIT
  for which in "STFTP recv" "TFTP recv"; do
    in_netns strace -f -qq -o "$trace" \
      -e trace=poll,ppoll,recvfrom,recvmsg,sendto,sendmsg,nanosleep,clock_nanosleep,connect "${java[@]}" wait "$which"
    awk -v which="$which" '
      /connect\(.*sin_port=htons\(57007\).*127\.0\.0\.3/ || /sendto\(.*sin_port=htons\(69\).*127\.0\.0\.3/ { if (!tid) tid = $1 }
      # A call strace shows in two parts ("<... poll resumed>") is counted once, by its start.
      $2 ~ /^[a-z_]+\(/ { who[NR] = $1; split($2, call, "("); name[NR] = call[1] }
      END {
        for (i = 1; i <= NR; i++) if (i in who && who[i] == tid) n[name[i]]++
        polls = n["poll"] + n["ppoll"]
        printf "%s, controlled, waiting 4 s for a silent controller: %d poll calls; on its thread in all:", which, polls
        for (c in n) if (n[c] > 0) printf " %s %d", c, n[c]
        printf "\n"
      }' "$trace"
  done
else
  echo "strace is not installed: wake-ups not counted"
fi
in_netns "${java[@]}"
