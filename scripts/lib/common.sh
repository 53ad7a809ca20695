# Shared by the scripts: the JDK to build with, and how to enter a private network namespace.
if [ -z "${JAVA_HOME:-}" ] && [ -d /usr/lib/jvm/java-17-openjdk-amd64 ]; then
  export JAVA_HOME=/usr/lib/jvm/java-17-openjdk-amd64
fi
KQ_BUILD_TYPE=${KQ_BUILD_TYPE:-RelWithDebInfo}
KQ_WERROR=${KQ_WERROR:-OFF}  # scripts/test.sh turns warnings into errors
jobs=${KQ_JOBS:-$(nproc)}  # KQ_JOBS: fewer parallel compilers on a shared machine
# compile_tree ARGS...: cmake --build ARGS at the niceness KQ_BUILD_NICE (scripts/test.sh: 19), so that
# compilers yield to the tests of stages beside them, whose transfers keep time.
compile_tree() { nice -n "${KQ_BUILD_NICE:-0}" cmake --build "$@"; }

# Options of a VM under user-mode emulation (the arm64 VM under qemu-aarch64): its optimising
# compiler costs more than it saves in test runs this short, so the first tier only, and one
# collector thread.
emulated_vm_options=(-XX:TieredStopAtLevel=1 -XX:+UseSerialGC)

# in_netns CMD...: runs CMD in a new network namespace with loopback up (127.0.0.1-3, ::1).
in_netns() {
  local ns=(unshare -n)
  [ "$(id -u)" = 0 ] || ns=(unshare -rn)
  "${ns[@]}" bash -c 'ip link set lo up && ip addr add 127.0.0.2/8 dev lo && ip addr add 127.0.0.3/8 dev lo && exec "$@"' _ "$@"
}

# fleet_address N: the Nth address from 127.0.1.1 on, where one `kqtool simulate --address A-B`
# plays a fleet.
fleet_address() {
  local v=$(( (127 << 24) + (1 << 8) + $1 ))
  echo "$(( v >> 24 & 255 )).$(( v >> 16 & 255 )).$(( v >> 8 & 255 )).$(( v & 255 ))"
}

# start_simulator KQTOOL DIR LOG ARGS...: `KQTOOL simulate DIR ARGS...` in the background, its
# output in LOG; returns once it is ready (at most 30 s), its process id in sim_pid.
# stop_simulator ends it. For the benchmarks and tests inside a network namespace.
sim_pid=
start_simulator() {
  local kqtool=$1 dir=$2 log=$3
  shift 3
  "$kqtool" simulate "$dir" "$@" >"$log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 1 300); do
    grep -q 'simulated controller ready' "$log" && return 0
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$log" >&2
  echo "the simulated controller did not start" >&2
  return 1
}
stop_simulator() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  sim_pid=
}

# netns_once ARGS...: runs the calling script again with ARGS in a private network namespace and
# exits with its status; returns at once inside it. fleet_work: $work, a temporary directory
# removed at exit with the simulator of start_simulator.
netns_once() {
  [ -n "${KQ_IN_NETNS:-}" ] && return 0
  KQ_IN_NETNS=1 in_netns "$0" "$@"
  exit
}
fleet_work() {
  work=$(mktemp -d)
  trap 'stop_simulator; rm -rf "$work"' EXIT
}

# measure_peak LOG BOUND CMD...: runs `timeout BOUND CMD...` (a kqtool launcher, which execs its
# VM) with its output in LOG, and sets rc (its exit status), wall (seconds, one decimal) and peak
# (the VM's VmHWM in KiB: it only grows, so its last value read before the exit is the peak,
# polled every 50 ms). For the benchmarks.
measure_peak() {
  local log=$1 limit=$2 pid vm hwm start
  shift 2
  start=$(date +%s.%N)
  timeout "$limit" "$@" >"$log" 2>&1 &
  pid=$!
  vm= peak=0
  while kill -0 "$pid" 2>/dev/null; do
    [ -n "$vm" ] || vm=$(pgrep -P "$pid" | head -n 1 || true)
    if [ -n "$vm" ]; then
      hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$vm/status" 2>/dev/null || true)
      [ -n "$hwm" ] && [ "$hwm" -gt "$peak" ] && peak=$hwm
    fi
    sleep 0.05
  done
  rc=0
  wait "$pid" || rc=$?
  wall=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
}

# hwm_of PID: a running process's peak resident set (VmHWM) in KiB.
hwm_of() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }

# mb KiB: the same in MB (10^6 bytes), no decimals.
mb() { awk -v k="$1" 'BEGIN { printf "%.0f", k * 1024 / 1e6 }'; }

# bytes_of SIZE: 256M -> 268435456 (K, M, G: powers of 1024).
bytes_of() {
  local n=${1%[KMGkmg]}
  case $1 in
    *[Kk]) echo $((n << 10)) ;;
    *[Mm]) echo $((n << 20)) ;;
    *[Gg]) echo $((n << 30)) ;;
    *) echo "$n" ;;
  esac
}
