#!/usr/bin/env bash
# Makes a Maven repository folder of one jar: OUT/de/norbix/kqcommon/kqtools/VERSION/ with the jar,
# its pom, the sources of java/main (and the generated LibraryTexts), the Javadoc of TREE (target kqtools_javadoc) and the
# checksums Maven reads. scripts/release.sh makes the release's with the jar of every platform;
# the build's target kqtools_maven makes build/maven/ with the host's library alone.
# Usage: scripts/lib/maven-folder.sh TREE JAR OUT   (TREE: a built tree; KQ_JDK_BIN: the JDK's bin/)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tree=$(cd "$1" && pwd) jar=$(realpath "$2") out=$3
jdk=${KQ_JDK_BIN:-${JAVA_HOME:+$JAVA_HOME/bin}}
jdk=${jdk:+$jdk/}
version=$(sed -n 's/^project(KQControllerToolsJNI VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
stable_jar=("${jdk}java" "$root/java/packaging/StableJar.java")

rm -rf "$out"
maven=$out/de/norbix/kqcommon/kqtools/$version
mkdir -p "$maven"
cp "$jar" "$maven/kqtools-$version.jar"
sed "s/@VERSION@/$version/" "$root/java/packaging/kqtools.pom.in" >"$maven/kqtools-$version.pom"
docs=$tree/maven-jars
rm -rf "$docs"
mkdir -p "$docs"
# The sources are java/main's and the generated LibraryTexts, as the jar's classes are.
"${jdk}jar" --create --file "$docs/sources.jar" --manifest "$tree/generated/kqtools.mf" -C "$root/java/main" de \
  -C "$tree/generated/java" de/norbix/kqcommon/tools/LibraryTexts.java
"${jdk}jar" --create --file "$docs/javadoc.jar" --manifest "$tree/generated/kqtools.mf" -C "$tree/javadoc" .
"${stable_jar[@]}" "$maven/kqtools-$version-sources.jar" "jar=$docs/sources.jar"
"${stable_jar[@]}" "$maven/kqtools-$version-javadoc.jar" "jar=$docs/javadoc.jar"
rm -rf "$docs"
for f in "$maven"/*.jar "$maven"/*.pom; do
  for sum in md5 sha1 sha256 sha512; do
    "${sum}sum" "$f" | cut -d' ' -f1 | tr -d '\n' >"$f.$sum"
  done
done
