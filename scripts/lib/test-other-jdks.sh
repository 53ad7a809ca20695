#!/usr/bin/env bash
# kqtool and the library on JDKs other than the build's, where they are present:
# - under a JAVA_HOME of another JDK (Debian's 32-bit JDK 17, a JDK 25) kqtool runs that JDK and
#   `kqtool --version` says so;
# - on a JDK that warns about native access (22 and later: KQ_NEWER_JDK, else
#   /usr/lib/jvm/temurin-25-jdk-amd64) kqtool loads the library without a warning line, and so
#   does a library user's program with --enable-native-access=ALL-UNNAMED on its command line;
#   without the option the warning comes (so the check sees it).
# Usage: scripts/lib/test-other-jdks.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
newer=${KQ_NEWER_JDK:-/usr/lib/jvm/temurin-25-jdk-amd64}
fail() { echo "test-other-jdks: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
warned() { grep -n 'WARNING' "$1"; }

checked=()
for jdk in /usr/lib/jvm/java-17-openjdk-i386 "$newer"; do
  [ -x "$jdk/bin/java" ] || continue
  version=$(JAVA_HOME=$jdk KQ_JAVA= "$build/kqtool" --version)
  [[ $version == *"; java from JAVA_HOME: $jdk/bin/java)" ]] || fail "kqtool --version under JAVA_HOME=$jdk gave '$version'"
  checked+=("$jdk")
done
echo "test-other-jdks: kqtool --version names the JDK of JAVA_HOME (${checked[*]:-none present})"

if [ ! -x "$newer/bin/java" ]; then
  echo "test-other-jdks: no JDK at $newer: the native-access checks skipped"
  exit 0
fi
got=$(JAVA_HOME=$newer KQ_JAVA= "$build/kqtool" hash hello 2>"$work/kqtool.err")
[ "$got" = 5D41402ABC4B2A76B9719D911017C592 ] || fail "kqtool hash hello gave '$got' ($(cat "$work/kqtool.err"))"
! warned "$work/kqtool.err" || fail "kqtool on $newer printed a warning (above)"

cat >"$work/Check.java" <<'JAVA'
import de.norbix.kqcommon.tools.KQControllerTools;
public final class Check {
    public static void main(String[] args) throws Exception {
        KQControllerTools.loadLibrary();
        KQControllerTools.init();
        byte[] data = {1, 2, 3};
        if (!java.util.Arrays.equals(KQControllerTools._Decrypt(KQControllerTools._Encrypt(data)), data)) System.exit(1);
    }
}
JAVA
user() { "$newer/bin/java" "$@" -Djava.library.path="$build" -cp "$build/kqtools.jar" "$work/Check.java"; }
user --enable-native-access=ALL-UNNAMED 2>"$work/user.err" || fail "the library user's program failed: $(cat "$work/user.err")"
! warned "$work/user.err" || fail "with --enable-native-access=ALL-UNNAMED the library user's VM printed a warning (above)"
user 2>"$work/bare.err" || fail "the library user's program without the option failed: $(cat "$work/bare.err")"
grep -q 'WARNING: A restricted method' "$work/bare.err" || fail "without the option $newer printed no warning: the check sees nothing"
echo "test-other-jdks: $("$newer/bin/java" -version 2>&1 | head -n 1): kqtool and a library user with --enable-native-access load the library without a warning"
