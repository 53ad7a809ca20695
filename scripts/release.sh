#!/usr/bin/env bash
# Builds a release from this source: the five binaries (Release, hardened, stripped, with their
# debug files), the jar that carries them all, kqtool, SHA256SUMS and a release note, in dist/.
# The library key comes from the environment, as the CMake options take it:
#
#   KQ_LIBRARY_KEY_FILE=/path/to/controller.key scripts/release.sh [--out DIR] [--build DIR]
#   KQ_LIBRARY_KEY=00112233445566778899AABBCCDDEEFF scripts/release.sh
#
# CMake gets only the name of a file holding the key (a key in KQ_LIBRARY_KEY is written to an
# owner-only file in the build folder first): never the key on a command line or in a CMakeCache.txt.
#
# Without a key there is no release: a random key would give binaries no controller talks to.
# The build is reproducible: the same commit and key give the same bytes in any directory, at
# any time (SOURCE_DATE_EPOCH, default the commit's time, dates the jar entries).
# --out DIR: the release folder (default dist); --build DIR: its build trees (default build-release).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/common.sh

out=dist build=build-release
while [ $# -gt 0 ]; do
  case $1 in
    --out) out=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) echo "usage: $0 [--out DIR] [--build DIR]   (with KQ_LIBRARY_KEY or KQ_LIBRARY_KEY_FILE set)" >&2; exit 2 ;;
  esac
done

if [ -n "${KQ_LIBRARY_KEY:-}" ]; then
  mkdir -p "$build"
  key_file=$(realpath "$build")/library-key.txt
  rm -f "$key_file"
  (umask 077 && printf '%s\n' "$KQ_LIBRARY_KEY" >"$key_file")  # printf is a builtin: not on a command line
  unset KQ_LIBRARY_KEY
elif [ -n "${KQ_LIBRARY_KEY_FILE:-}" ]; then
  [ -f "$KQ_LIBRARY_KEY_FILE" ] || { echo "release: KQ_LIBRARY_KEY_FILE: no file $KQ_LIBRARY_KEY_FILE" >&2; exit 2; }
  key_file=$(realpath "$KQ_LIBRARY_KEY_FILE")
else
  echo "release: set KQ_LIBRARY_KEY (32 hexadecimal digits) or KQ_LIBRARY_KEY_FILE to the controller's key;" >&2
  echo "release: a random key would give binaries that no controller can talk to" >&2
  exit 2
fi
key=(-DKQ_LIBRARY_KEY= -DKQ_LIBRARY_KEY_FILE="$key_file")

scripts/setup.sh
commit=$(git rev-parse HEAD 2>/dev/null || echo unknown)
changed=
[ "$commit" != unknown ] && [ -n "$(git status --porcelain --untracked-files=no 2>/dev/null)" ] && changed=" (with local changes)"
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 315532800)}
version=$(sed -n 's/^project(KQControllerToolsJNI VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
mkdir -p "$build"
log=$build/release.log
: >"$log"

# build_tree PRESET TARGET...: configures and builds one tree of the release (output in the log).
build_tree() {
  local preset=$1 tree
  shift
  tree=$build/${preset#release-}
  [ "$preset" = release ] && tree=$build/native
  echo "release: $preset ($tree)"
  { cmake --preset "$preset" -B "$tree" "${key[@]}" "${extra[@]}" &&
    cmake --build "$tree" -j "$jobs" --target "$@"; } >>"$log" 2>&1 ||
    { tail -n 40 "$log" >&2; echo "release: $preset failed (log: $log)" >&2; exit 1; }
}
extra=()
build_tree release-linux32 KQControllerToolsJNI
build_tree release-mingw64 KQControllerToolsJNI64
build_tree release-mingw32 KQControllerToolsJNI
build_tree release-linux-aarch64 KQControllerToolsJNI64
linux32=$build/linux32/libKQControllerToolsJNI.so
mingw64=$build/mingw64/KQControllerToolsJNI64.dll
mingw32=$build/mingw32/KQControllerToolsJNI.dll
aarch64=$build/linux-aarch64/libKQControllerToolsJNI64.so
extra=(-DKQ_BUNDLE_NATIVES="linux-x86=$(realpath "$linux32");windows-x86_64=$(realpath "$mingw64");windows-x86=$(realpath "$mingw32");linux-aarch64=$(realpath "$aarch64")")
build_tree release KQControllerToolsJNI64 kqtools_bundle kqtool kqsim kqtools_javadoc
native=$build/native

rm -rf "$out"
mkdir -p "$out/kqtool"
for lib in "$native/libKQControllerToolsJNI64.so" "$linux32" "$mingw64" "$mingw32"; do
  cp "$lib" "$lib.debug" "$out/"
done
# The ARM library has the x86-64 one's name: a folder of its own (its .gnu_debuglink names the
# debug file beside it).
mkdir "$out/linux-aarch64"
cp "$aarch64" "$aarch64.debug" "$out/linux-aarch64/"
jar=kqtools-$version.jar
cp "$native/$jar" "$out/"
stable_jar=("${JAVA_HOME:+$JAVA_HOME/bin/}java" java/packaging/StableJar.java)
cp "$native/generated/kqtool" "$out/kqtool/kqtool"
cp "$native/$jar" "$out/kqtool/"
"${stable_jar[@]}" "$out/kqtool/kqtool.jar" "jar=$native/kqtool.jar"
"${stable_jar[@]}" "$out/kqtool/kqsim.jar" "jar=$native/kqsim.jar"
picocli=$(sed -n 's/^KQ_PICOCLI_JAR:FILEPATH=//p' "$native/CMakeCache.txt")
cp -L "$picocli" "$out/kqtool/picocli.jar"
touch -d "@$SOURCE_DATE_EPOCH" "$out/kqtool"/* "$out/linux-aarch64"/* "$out"/*.* "$out/linux-aarch64"

# maven/: the release jar as a Maven repository holds it (group de.norbix.kqcommon, artifact
# kqtools), with a pom, the sources, the Javadoc and the checksums Maven reads.
maven=$out/maven/de/norbix/kqcommon/kqtools/$version
mkdir -p "$maven"
cp "$native/$jar" "$maven/kqtools-$version.jar"
sed "s/@VERSION@/$version/" java/packaging/kqtools.pom.in >"$maven/kqtools-$version.pom"
# The Javadoc is the release tree's (target kqtools_javadoc, checked by doclint as it is made).
docs=$build/javadoc
rm -rf "$docs"
mkdir -p "$docs/jar"
jdk=${JAVA_HOME:+$JAVA_HOME/bin/}
# The sources are java/main's and the generated LibraryTexts, as the jar's classes are.
"${jdk}jar" --create --file "$docs/jar/sources.jar" --manifest "$native/generated/kqtools.mf" -C java/main de \
  -C "$native/generated/java" de/norbix/kqcommon/tools/LibraryTexts.java
"${jdk}jar" --create --file "$docs/jar/javadoc.jar" --manifest "$native/generated/kqtools.mf" -C "$native/javadoc" .
"${stable_jar[@]}" "$maven/kqtools-$version-sources.jar" "jar=$docs/jar/sources.jar"
"${stable_jar[@]}" "$maven/kqtools-$version-javadoc.jar" "jar=$docs/jar/javadoc.jar"
for f in "$maven"/*.jar "$maven"/*.pom; do
  for sum in md5 sha1 sha256 sha512; do
    "${sum}sum" "$f" | cut -d' ' -f1 | tr -d '\n' >"$f.$sum"
  done
done
find "$out/maven" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

sizes() { for f in "$@"; do printf '  %-34s %9s bytes\n' "$f" "$(stat -c %s "$out/$f")"; done; }
cat >"$out/RELEASE-NOTES.txt" <<EOF
KQControllerTools $version

Built from commit $commit$changed with scripts/release.sh.
SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH

The native library, one per platform (Release build: -O3, stack protector, _FORTIFY_SOURCE,
full RELRO and only libc on Linux (on ARM also the dynamic loader, which holds the stack
protector's guard), ASLR/DEP on Windows; stripped; only the 21 native methods exported; the
Windows DLLs need only system DLLs):
$(sizes libKQControllerToolsJNI64.so libKQControllerToolsJNI.so KQControllerToolsJNI64.dll KQControllerToolsJNI.dll linux-aarch64/libKQControllerToolsJNI64.so)
  (Linux x86-64, Linux x86, Windows x64, Windows x86 with stdcall names, Linux 64-bit ARM
  (also built with -mbranch-protection=standard), in this order.)
  NAME.debug beside each holds its debug information (for gdb; not needed to run it).

$jar: the Java classes (de.norbix.kqcommon.tools.KQControllerTools and its
exceptions) with all five libraries inside. Put it on the class path and call KQControllerTools.loadLibrary(),
then KQControllerTools.init(): a library found on an absolute entry of java.library.path is
loaded first where it and every directory above it pass the rule below; otherwise the one that
fits the VM is copied from the jar into a private per-user directory, checked against its
SHA-256 and loaded from there. The directory is the first that works of: -Dkqtools.cache.dir,
\$XDG_CACHE_HOME/kqtools, ~/.cache/kqtools, \$HOME/.cache/kqtools, java.io.tmpdir/kqtools-UID
(UID as the system has it); on Windows %LOCALAPPDATA%\\kqtools first. The rule: it and every
directory above it belong to the user or root and nobody else may write them (on Windows: no
other account's ACL entry allows writing, accounts told by SID); when no place works, the load
fails naming every place and why.

kqtool/: the command-line tool. Run kqtool/kqtool --help (Java 17 from JAVA_HOME or PATH);
it may be started through a symbolic link, for example from a folder on PATH.

maven/: $jar as a Maven repository folder holds it: de.norbix.kqcommon:kqtools:$version
with its pom, sources, Javadoc and checksums. Name the folder as a repository (a file: URL)
and declare the dependency (docs/binaries.md, "Maven").

SHA256SUMS: the SHA-256 of every file here (sha256sum -c SHA256SUMS).

All five libraries hold the same library key (masked). The key is not part of this release.
To check that a binary came from this source: build the same commit with the same key setting
(KQ_LIBRARY_KEY_FILE or KQ_LIBRARY_KEY) by scripts/release.sh, in any directory, and compare
the SHA256SUMS files (they must be equal line for line, but for kqtool/picocli.jar, which is
Debian's own and changes with its version; see docs/binaries.md, "Releases").
EOF
touch -d "@$SOURCE_DATE_EPOCH" "$out/RELEASE-NOTES.txt"
(cd "$out" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort | xargs sha256sum >SHA256SUMS)

# What must hold for every binary shipped.
status=0
scripts/check/release.sh "$out/libKQControllerToolsJNI64.so" "$out/libKQControllerToolsJNI.so" \
  "$out/KQControllerToolsJNI64.dll" "$out/KQControllerToolsJNI.dll" "$out/linux-aarch64/libKQControllerToolsJNI64.so" \
  >"$build/properties.txt" || status=1
for lib in libKQControllerToolsJNI64.so libKQControllerToolsJNI.so KQControllerToolsJNI64.dll KQControllerToolsJNI.dll \
  linux-aarch64/libKQControllerToolsJNI64.so; do
  scripts/check/key-hidden.sh "$out/$lib" "$native/library.key" >>"$build/properties.txt" 2>&1 || status=1
done
if [ $status != 0 ]; then
  cat "$build/properties.txt" >&2
  echo "release: a release property is missing (above)" >&2
  exit 1
fi
echo "release: $out/ (properties: $build/properties.txt)"
(cd "$out" && ls -l --time-style=+ . kqtool linux-aarch64 "${maven#"$out"/}" | sed 's/^/  /')
