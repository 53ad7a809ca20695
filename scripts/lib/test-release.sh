#!/usr/bin/env bash
# The release, as CI checks it: scripts/release.sh twice, in two directories one after the
# other, with one key, and the two release folders compared byte for byte; the properties of
# every binary (scripts/release.sh checks them); the release jar alone in a 64-bit, a 32-bit
# and an arm64 VM (scripts/lib/test-jar.sh); kqtool from the release folder and from an installed tree, each
# started through a symbolic link. The key reaches CMake only as a file: the first build takes it
# from KQ_LIBRARY_KEY, the second from KQ_LIBRARY_KEY_FILE, and no CMakeCache.txt holds it, nor
# one of a tree given -DKQ_LIBRARY_KEY.
# The key is KQ_LIBRARY_KEY_FILE, else a test key made once in build-release/test.key.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/common.sh
mkdir -p build-release
key=${KQ_LIBRARY_KEY_FILE:-build-release/test.key}
if [ ! -f "$key" ]; then
  (umask 077 && od -An -tx1 -N16 /dev/urandom | tr -d ' \n' >"$key")
fi
unset KQ_LIBRARY_KEY KQ_LIBRARY_KEY_FILE
hex=$(tr -d ' \n' <"$key")

KQ_LIBRARY_KEY=$hex scripts/release.sh --out build-release/dist --build build-release
KQ_LIBRARY_KEY_FILE=$key scripts/release.sh --out build-release-again/dist --build build-release-again >/dev/null
if diff -r build-release/dist build-release-again/dist; then
  echo "test-release: two release builds in two directories are byte-identical (the key in KQ_LIBRARY_KEY and in KQ_LIBRARY_KEY_FILE)"
else
  echo "test-release: the two release builds differ (above)" >&2
  exit 1
fi
# A key given to CMake itself is moved into an owner-only file of the tree, out of its cache.
cmake build-release-again/native -DKQ_LIBRARY_KEY="$hex" >/dev/null
caches=$(find build-release build-release-again -name CMakeCache.txt)
if grep -l -i -F "$hex" $caches; then
  echo "test-release: the library key is in the CMakeCache.txt files above" >&2
  exit 1
fi
[ "$(stat -c %a build-release/library-key.txt build-release-again/native/generated/given-library.key)" = "600
600" ] || { echo "test-release: a file that holds the library key is not the owner's alone" >&2; exit 1; }
echo "test-release: no CMakeCache.txt holds the library key ($(echo $caches | wc -w) caches)"
cat build-release/properties.txt

jar=$(ls build-release/dist/kqtools-*.jar)
scripts/lib/test-jar.sh "$jar" build-release/dist/kqtool/kqsim.jar "$key"
scripts/lib/test-maven.sh build-release/dist/maven

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install build-release/native --prefix "$work/prefix" >/dev/null
mkdir "$work/bin"
ln -s "$PWD/build-release/dist/kqtool/kqtool" "$work/bin/kqtool-dist"
ln -s "$work/prefix/bin/kqtool" "$work/bin/kqtool-installed"
want=5D41402ABC4B2A76B9719D911017C592  # MD5 of "hello"
# A cache of this run's own for the library from the release jar (user.home, which comes before
# HOME, is the account's: its cache is shared with every other run as this user).
for tool in kqtool-dist kqtool-installed; do
  got=$(HOME=$work XDG_CACHE_HOME=$work/cache "$work/bin/$tool" hash hello)
  [ "$got" = "$want" ] || { echo "test-release: $tool through a symbolic link gave '$got'" >&2; exit 1; }
done
echo "test-release: kqtool runs through symbolic links, from the release folder and installed ($(cd "$work/prefix" && find . -type f | sort | tr '\n' ' '))"

# A uid without a passwd entry runs the release's kqtool (the library from the jar, in its HOME).
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  home=$(mktemp -d)  # directly in /tmp, with a copy of kqtool/ that the user can read: the trap removes it
  trap 'rm -rf "$work" "$home"' EXIT
  cp -r build-release/dist/kqtool "$home/"
  chown -R 4242:4242 "$home"
  got=$(cd / && setpriv --reuid 4242 --regid 4242 --clear-groups env HOME="$home" XDG_CACHE_HOME= "$home/kqtool/kqtool" hash hello)
  [ "$got" = "$want" ] || { echo "test-release: kqtool as uid 4242 (no passwd entry) gave '$got'" >&2; exit 1; }
  echo "test-release: kqtool runs as uid 4242, which has no passwd entry"
fi

version=$(basename "$jar" .jar)
version=${version#kqtools-}
got=$("$work/bin/kqtool-dist" --version)
[[ $got == "kqtool $version ("* ]] || { echo "test-release: kqtool --version gave '$got', not $version" >&2; exit 1; }
# `java -jar` on the release's kqtool.jar: the jars beside it from its manifest, the library from the release jar.
tool_jar=$PWD/build-release/dist/kqtool/kqtool.jar
got=$(cd / && HOME=$work XDG_CACHE_HOME=$work/cache "${JAVA_HOME:+$JAVA_HOME/bin/}java" -jar "$tool_jar" hash hello)
[ "$got" = "$want" ] || { echo "test-release: java -jar kqtool/kqtool.jar hash hello gave '$got'" >&2; exit 1; }
echo "test-release: java -jar kqtool/kqtool.jar runs kqtool"

# The installation made the class-data archive, and the launcher maps it; one that does not fit
# (cut short, another file) or that others may write changes nothing on the output.
archive=$(ls "$work"/prefix/share/java/kqtool-*.jsa 2>/dev/null || true)
[ -f "$archive" ] || { echo "test-release: the installation made no share/java/kqtool-SIZE.jsa" >&2; exit 1; }
classes() { HOME=$work XDG_CACHE_HOME=$work/cache JDK_JAVA_OPTIONS="-Xlog:class+load:file=$work/classes.txt" "$work/bin/kqtool-installed" hash hello 2>/dev/null; }
[ "$(classes)" = "$want" ] && grep -q 'shared objects file (top)' "$work/classes.txt" ||
  { echo "test-release: the installed kqtool does not map $archive" >&2; exit 1; }
cp "$archive" "$work/archive"
chmod g+w "$archive"
[ "$(classes)" = "$want" ] && ! grep -q 'shared objects file (top)' "$work/classes.txt" ||
  { echo "test-release: an archive that others may write was used" >&2; exit 1; }
for damage in cut foreign; do
  if [ $damage = cut ]; then head -c 100000 "$work/archive" >"$archive"; else
    rm "$archive"
    archive=$work/prefix/share/java/kqtool-$(stat -c %s build-release/dist/kqtool/kqtool.jar).jsa
    cp build-release/dist/kqtool/kqtool.jar "$archive"
  fi
  chmod 444 "$archive"
  got=$(HOME=$work XDG_CACHE_HOME=$work/cache "$work/bin/kqtool-installed" hash hello 2>"$work/err")
  [ "$got" = "$want" ] && [ ! -s "$work/err" ] ||
    { echo "test-release: with a $damage archive kqtool gave '$got' and '$(cat "$work/err")'" >&2; exit 1; }
done
echo "test-release: the installed kqtool maps its class-data archive, and runs as well without (cut short, another file, writable by others)"

# Installed staged under DESTDIR and moved to its prefix, as a package is: no archive naming the
# staged jars, and the first run at the installed place makes the one that the next run maps.
DESTDIR=$work/stage cmake --install build-release/native --prefix "$work/staged" >/dev/null
staged=$work/stage$work/staged/share/java
[ -f "$staged/kqtool.jsa.pending" ] && ! ls "$staged"/kqtool-*.jsa >/dev/null 2>&1 ||
  { echo "test-release: a DESTDIR installation made an archive, or left no kqtool.jsa.pending: $(ls "$staged")" >&2; exit 1; }
mv "$work/stage$work/staged" "$work/staged"
for run in first next; do
  got=$(HOME=$work XDG_CACHE_HOME=$work/cache JDK_JAVA_OPTIONS="-Xlog:class+load:file=$work/classes.txt" \
    "$work/staged/bin/kqtool" hash hello 2>/dev/null)
  [ "$got" = "$want" ] || { echo "test-release: the moved DESTDIR installation's $run run gave '$got'" >&2; exit 1; }
done
grep -q 'shared objects file (top)' "$work/classes.txt" && [ ! -e "$work/staged/share/java/kqtool.jsa.pending" ] ||
  { echo "test-release: a DESTDIR installation's kqtool does not map an archive after its first run" >&2; exit 1; }
echo "test-release: a DESTDIR installation makes its class-data archive at its first run at the installed place, and maps it"
