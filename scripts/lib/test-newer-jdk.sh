#!/usr/bin/env bash
# On a JDK that warns about native access (22 and later), where one is present: kqtool under a
# JAVA_HOME of that JDK runs it and says so in --version, and loads the library without a
# warning line; a program of a library user with --enable-native-access=ALL-UNNAMED on its
# command line loads it without one too, and without the option the warning comes (so the check
# sees it). The JDK is KQ_NEWER_JDK, else /usr/lib/jvm/temurin-25-jdk-amd64; none: skipped.
# Usage: scripts/lib/test-newer-jdk.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
jdk=${KQ_NEWER_JDK:-/usr/lib/jvm/temurin-25-jdk-amd64}
if [ ! -x "$jdk/bin/java" ]; then
  echo "test-newer-jdk: no JDK at $jdk, skipped"
  exit 0
fi
fail() { echo "test-newer-jdk: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
warned() { grep -n 'WARNING' "$1"; }

version=$(JAVA_HOME=$jdk KQ_JAVA= "$build/kqtool" --version)
[[ $version == *"; java from JAVA_HOME: $jdk/bin/java)" ]] || fail "kqtool --version under JAVA_HOME=$jdk gave '$version'"
got=$(JAVA_HOME=$jdk KQ_JAVA= "$build/kqtool" hash hello 2>"$work/kqtool.err")
[ "$got" = 5D41402ABC4B2A76B9719D911017C592 ] || fail "kqtool hash hello gave '$got' ($(cat "$work/kqtool.err"))"
! warned "$work/kqtool.err" || fail "kqtool on $jdk printed a warning (above)"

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
user() { "$jdk/bin/java" "$@" -Djava.library.path="$build" -cp "$build/kqtools.jar" "$work/Check.java"; }
user --enable-native-access=ALL-UNNAMED 2>"$work/user.err" || fail "the library user's program failed: $(cat "$work/user.err")"
! warned "$work/user.err" || fail "with --enable-native-access=ALL-UNNAMED the library user's VM printed a warning (above)"
user 2>"$work/bare.err" || fail "the library user's program without the option failed: $(cat "$work/bare.err")"
grep -q 'WARNING: A restricted method' "$work/bare.err" || fail "without the option $jdk printed no warning: the check sees nothing"
echo "test-newer-jdk: $("$jdk/bin/java" -version 2>&1 | head -n 1): kqtool under its JAVA_HOME and a library user with --enable-native-access load the library without a warning"
