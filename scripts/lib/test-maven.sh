#!/usr/bin/env bash
# The release's Maven folder: every file of de.norbix.kqcommon:kqtools:VERSION is there, each
# checksum fits, the pom names what its path says, the jars' manifests carry the version; then a
# Java build with Debian's maven and its packaged plugins, with no repository but Debian's
# (/usr/share/maven-repo) and this folder, compiles tests/maven/consumer against the artifact
# and runs it (the library loads from the jar, init, a container made and opened).
# Usage: scripts/lib/test-maven.sh MAVEN_FOLDER
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$(realpath "$1")
fail() { echo "test-maven: $*" >&2; exit 1; }

dir=$repo/de/norbix/kqcommon/kqtools
[ -d "$dir" ] || fail "no de/norbix/kqcommon/kqtools in $repo"
versions=("$dir"/*/)
[ ${#versions[@]} = 1 ] || fail "not one version in $dir: ${versions[*]}"
version=$(basename "${versions[0]}")
files=("kqtools-$version.jar" "kqtools-$version.pom" "kqtools-$version-sources.jar" "kqtools-$version-javadoc.jar")
for f in "${files[@]}"; do
  path=$dir/$version/$f
  [ -f "$path" ] || fail "missing $f"
  for sum in md5 sha1 sha256 sha512; do
    [ -f "$path.$sum" ] || fail "missing $f.$sum"
    [ "$(cat "$path.$sum")" = "$("${sum}sum" "$path" | cut -d' ' -f1)" ] || fail "$f.$sum does not fit $f"
  done
done
pom=$dir/$version/kqtools-$version.pom
field() { sed -n "0,/<$1>/s|.*<$1>\(.*\)</$1>.*|\1|p" "$pom"; }
[ "$(field groupId)/$(field artifactId)/$(field version)" = "de.norbix.kqcommon/kqtools/$version" ] ||
  fail "the pom names $(field groupId):$(field artifactId):$(field version), its path de.norbix.kqcommon:kqtools:$version"
for f in "kqtools-$version.jar" "kqtools-$version-sources.jar" "kqtools-$version-javadoc.jar"; do
  unzip -p "$dir/$version/$f" META-INF/MANIFEST.MF | tr -d '\r' | grep -x "Implementation-Version: $version" >/dev/null ||
    fail "$f: no Implementation-Version $version in the manifest"
done
# The generated LibraryTexts and the kinds are classes of the jar like any other.
for class in KQControllerTools LibraryTexts FailureKind ControllerFailure; do
  unzip -l "$dir/$version/kqtools-$version-sources.jar" "de/norbix/kqcommon/tools/$class.java" >/dev/null ||
    fail "the sources jar has no $class.java"
  unzip -l "$dir/$version/kqtools-$version-javadoc.jar" "de/norbix/kqcommon/tools/$class.html" >/dev/null ||
    fail "the javadoc jar has no $class.html"
done
# The documented methods, not bare signatures: the build's doclint-checked Javadoc.
unzip -p "$dir/$version/kqtools-$version-javadoc.jar" de/norbix/kqcommon/tools/KQControllerTools.html |
  grep -q 'encrypted send encrypts <code>data</code> in place' ||
  fail "the javadoc jar is not the documented build (no text on stftpSend's array)"
echo "test-maven: de.norbix.kqcommon:kqtools:$version: jar, pom, sources and javadoc, each with md5, sha1, sha256, sha512 that fit"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r tests/maven/consumer "$work/consumer"
# Debian's packaged plugins stand in for the central repository; nothing else is reached. The
# settings file is the one docs/binaries.md gives; the second build runs with -o.
settings=$PWD/tests/maven/offline-settings.xml
exec_plugin=$(ls /usr/share/maven-repo/org/codehaus/mojo/exec-maven-plugin/*/*.jar | sed 's|.*/exec-maven-plugin-\(.*\)\.jar|\1|' | sort -V | tail -n 1)
for offline in "" -o; do
  (cd "$work/consumer" &&
    HOME=$work MAVEN_OPTS="-Dkqtools.cache.dir=$work/cache" mvn -B -q $offline -s "$settings" -Dmaven.repo.local="$work/local" \
      -Dkqtools.repository="file://$repo" -Dkqtools.version="$version" -Dexec.plugin.version="$exec_plugin" \
      compile exec:java) >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "the consumer build ${offline:+(-o) }failed"; }
done
sed 's/\x1b\[[0-9;]*m//g' "$work/log"
[ -f "$work/local/de/norbix/kqcommon/kqtools/$version/kqtools-$version.jar" ] || fail "maven did not take the artifact from $repo"
grep -q 'consumer: library loaded' "$work/log" || fail "the consumer did not run"
echo "test-maven: an offline Maven build compiled and ran a program against the artifact"
