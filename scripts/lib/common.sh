# Shared by the scripts: the JDK to build with, and how to enter a private network namespace.
if [ -z "${JAVA_HOME:-}" ] && [ -d /usr/lib/jvm/java-17-openjdk-amd64 ]; then
  export JAVA_HOME=/usr/lib/jvm/java-17-openjdk-amd64
fi
KQ_BUILD_TYPE=${KQ_BUILD_TYPE:-RelWithDebInfo}
KQ_WERROR=${KQ_WERROR:-OFF}  # scripts/test.sh turns warnings into errors
jobs=${KQ_JOBS:-$(nproc)}  # KQ_JOBS: fewer parallel compilers on a shared machine

# in_netns CMD...: runs CMD in a new network namespace with loopback up (127.0.0.1-3, ::1).
in_netns() {
  local ns=(unshare -n)
  [ "$(id -u)" = 0 ] || ns=(unshare -rn)
  "${ns[@]}" bash -c 'ip link set lo up && ip addr add 127.0.0.2/8 dev lo && ip addr add 127.0.0.3/8 dev lo && exec "$@"' _ "$@"
}
