#!/usr/bin/env bash
# The release jar alone: in a clean 64-bit VM, a clean 32-bit VM and a clean arm64 VM (under
# qemu-aarch64, where installed) with nothing but the jar on the class path (and an empty
# java.library.path), the library loads from the jar and works (java/jaronly/JarOnlyCheck.java,
# beside the simulated controllers in a private network namespace); a copy in the cache that was tampered with is refused and replaced; a cache
# directory that others may write, or one below such a directory, is refused by name (each place
# tried, each named), and so is a copy on java.library.path that others may write (named once on
# standard error where nothing loads, unmentioned where the jar's copy loads); without a home
# (user.home "?", as for a user without a passwd entry) the cache is the user's own directory
# under java.io.tmpdir, never one relative to the working directory. In the first VM (unless
# emulated) also: a library planted in the working directory is not loaded with an empty element
# in LD_LIBRARY_PATH; and, as root, a uid without a passwd entry loads the jar, and one whose HOME
# it may not use (65534 with HOME=/root) places it in the next place; a uid loads the library from
# a tree of root's directly in a sticky directory, and one whose kqtools-UID another user made
# first loads the jar's library from a directory of that run alone (the planted one does not run).
# Usage: scripts/lib/test-jar.sh RELEASE_JAR SIM_JAR KEY_FILE [JAVA...]   (only these VMs)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
. scripts/lib/common.sh
jar=$(realpath "$1") sim=$(realpath "$2") key=$(realpath "$3")
shift 3
work=$(mktemp -d)
user_tmp=
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work" ${user_tmp:+"$user_tmp"}' EXIT
mkdir "$work/empty"

vms=("${JAVA_HOME:-/usr/lib/jvm/java-17-openjdk-amd64}/bin/java")
[ -x /usr/lib/jvm/java-17-openjdk-i386/bin/java ] && vms+=(/usr/lib/jvm/java-17-openjdk-i386/bin/java)
arm64=/usr/lib/jvm/java-17-openjdk-arm64/bin/java
[ -x $arm64 ] && command -v qemu-aarch64 >/dev/null && vms+=($arm64)
[ $# -eq 0 ] || vms=("$@")
failed=()
as_user=() library_path=(-Djava.library.path="$work/empty") source=$root/java/jaronly/JarOnlyCheck.java
for java in "${vms[@]}"; do
  cache=$work/cache-$(basename "$(dirname "$(dirname "$java")")")
  vm=("$java")
  [ "$java" = $arm64 ] && vm=(qemu-aarch64 -L / "$java" "${emulated_vm_options[@]}")
  check() {  # check LOG [VM OPTION...]: the check program in this VM with the jar alone
    local log=$1
    shift
    [ $# -gt 0 ] || set -- -Dkqtools.cache.dir="$cache"
    "$root/scripts/lib/in-netns.sh" "$root/scripts/lib/with-simulators.sh" "$sim" "$key" env -u CLASSPATH \
      ${as_user[@]+"${as_user[@]}"} "${vm[@]}" ${library_path[@]+"${library_path[@]}"} "$@" \
      -cp "$jar" "$source" >"$log" 2>&1
  }
  refused() {  # refused WHAT DIR RULE VM-OPTION...: the run fails, naming DIR and the RULE it broke
    local what=$1 dir=$2 rule=$3
    shift 3
    if check "$work/log" "$@"; then
      fail "loaded from $what"
    elif grep -q -F "$dir $rule" "$work/log"; then
      echo "$what was refused: $(grep -m1 -o 'UnsatisfiedLinkError.*' "$work/log")"
    else
      cat "$work/log" >&2; fail "$what failed otherwise"
    fi
  }
  fail() { failed+=("$java: $1"); echo "test-jar: $java: $1" >&2; }

  if check "$work/log"; then cat "$work/log"; else cat "$work/log" >&2; fail "the jar alone does not work"; continue; fi
  copy=$(find "$cache" -type f -name '*KQControllerToolsJNI*')
  [ "$(stat -c %a "$(dirname "$copy")")" = 700 ] || fail "the cache directory is not the owner's alone"
  [ "$(stat -c %a "$copy")" = 600 ] || fail "the cached library is not the owner's alone"
  want=$(unzip -p "$jar" "de/norbix/kqcommon/tools/native/$(basename "$(dirname "$copy")" | sed 's/-[0-9a-f]*$//')/$(basename "$copy").sha256" | cut -d' ' -f1)

  # Tampered with: refused, written anew, and the run still works.
  printf 'X' | dd of="$copy" bs=1 seek=4096 conv=notrunc status=none
  [ "$(sha256sum "$copy" | cut -d' ' -f1)" != "$want" ] || fail "the tampering did not take"
  check "$work/log" || { cat "$work/log" >&2; fail "a tampered copy in the cache stopped the load"; }
  [ "$(sha256sum "$copy" | cut -d' ' -f1)" = "$want" ] && echo "a tampered copy in the cache was replaced" ||
    fail "the tampered copy was not replaced"

  # A cache that others may write, or one below a directory that others may write, is not loaded from
  # (every other place fails as well: no home, java.io.tmpdir group-writable); nor is a copy in a
  # directory on java.library.path that others may write, named once as nothing loads.
  mkdir -m 775 "$work/shared"
  open_lib() { mkdir -m 777 "$work/open-lib" && cp "$copy" "$work/open-lib/"; }
  open_lib
  library_path=(-Djava.library.path="$work/open-lib")
  chmod o+w "$(dirname "$copy")"
  HOME= XDG_CACHE_HOME= refused "a cache directory that others may write" "$(dirname "$copy")" \
    "may be written by other users" -Dkqtools.cache.dir="$cache" -Duser.home=? -Djava.io.tmpdir="$work/shared"
  chmod o-w "$(dirname "$copy")"
  HOME= XDG_CACHE_HOME= refused "a cache below a group-writable directory" "$work/shared" \
    "may be written by other users (mode 0775)" -Dkqtools.cache.dir="$work/shared/victim/cache" -Duser.home=? \
    -Djava.io.tmpdir="$work/shared"
  grep -q -F "$work/shared may be written by other users (mode 0775); $work/shared may be written" "$work/log" ||
    fail "not every place that was refused is named"
  [ "$(grep -c -F "KQControllerTools: not loaded from java.library.path: $work/open-lib/$(basename "$copy"): $work/open-lib may be written by other users (mode 0777)" "$work/log")" = 1 ] ||
    { cat "$work/log" >&2; fail "the copy refused on java.library.path is not named once"; }
  library_path=(-Djava.library.path="$work/empty")
  rm -rf "$work/open-lib"
  [ -z "$(ls -A "$work/shared")" ] || fail "directories were made below a group-writable directory"
  rmdir "$work/shared"

  # No home: the user's own directory under java.io.tmpdir, made owner-only, not ./?/.cache.
  mkdir "$work/tmp" "$work/cwd"
  if (cd "$work/cwd" && HOME= XDG_CACHE_HOME= check "$work/log" -Duser.home=? -Djava.io.tmpdir="$work/tmp"); then
    own=$work/tmp/kqtools-$(id -u)
    [ "$(stat -c %a "$own")" = 700 ] && [ -n "$(find "$own" -type f -name '*KQControllerToolsJNI*')" ] &&
      [ -z "$(ls -A "$work/cwd")" ] && echo "without a home the library came from $own" ||
      fail "without a home the library was not placed in $own alone"
  else
    cat "$work/log" >&2; fail "the jar alone does not work without a home"
  fi
  rm -rf "$work/tmp" "$work/cwd"
  [ "$java" = "${vms[0]}" ] && [ "$java" != $arm64 ] || continue

  # LD_LIBRARY_PATH with an empty element puts the working directory on java.library.path: a
  # library planted there is not loaded (its constructor would leave a mark), the jar's is, and
  # the copy refused in a directory others may write goes unmentioned.
  mkdir "$work/cwd"
  open_lib
  printf '#include <fcntl.h>\n__attribute__((constructor)) static void planted(void) { open(MARK, O_CREAT | O_WRONLY, 0600); }\n' |
    "${CC:-cc}" -shared -fPIC -DMARK="\"$work/planted-ran\"" -x c -o "$work/cwd/$(basename "$copy")" -
  if (cd "$work/cwd" && library_path=() && LD_LIBRARY_PATH=/x:$work/open-lib: check "$work/log") &&
    [ ! -e "$work/planted-ran" ] && ! grep -q "not loaded from java.library.path" "$work/log"; then
    echo "with LD_LIBRARY_PATH=/x: the jar's library was loaded, not the one planted in the working directory"
  else
    cat "$work/log" >&2; fail "LD_LIBRARY_PATH=/x: loaded the library planted in the working directory"
  fi
  rm -rf "$work/cwd" "$work/planted-ran" "$work/open-lib"

  # Users that only root can make here: a uid without a passwd entry (its own id, not 0, names its
  # directory) and one whose inherited HOME it may not use.
  if [ "$(id -u)" != 0 ] || ! command -v setpriv >/dev/null; then
    echo "test-jar: not root: the runs as a uid without a passwd entry are left out"
    continue
  fi
  for user in 4242 65534; do
    home=
    [ $user = 65534 ] && home=/root
    user_tmp=$(mktemp -d)  # the user's own, directly in /tmp: java.io.tmpdir, and the jar and check it reads
    cp "$jar" "$source" "$user_tmp/"
    chown -R $user:$user "$user_tmp"
    if (cd / && as_user=(setpriv --reuid $user --regid $user --clear-groups) && jar=$user_tmp/${jar##*/} &&
        source=$user_tmp/${source##*/} && HOME=$home XDG_CACHE_HOME= \
        check "$work/log" -XX:-UsePerfData -Djava.io.tmpdir="$user_tmp") &&
      [ "$(stat -c '%u %a' "$user_tmp/kqtools-$user")" = "$user 700" ]; then
      echo "uid $user (HOME=${home:-empty}) loaded the jar's library from $user_tmp/kqtools-$user"
    else
      cat "$work/log" >&2; fail "uid $user (HOME=${home:-empty}) cannot load the jar's library"
    fi
    rm -rf "$user_tmp"
    user_tmp=
  done

  # A fresh sticky directory, root's (as /tmp is), directly in the temporary directory.
  as_4242() {  # as_4242 LOG VM-OPTION...: the check as uid 4242, without a home, from S/build
    local log=$1
    shift
    (cd / && as_user=(setpriv --reuid 4242 --regid 4242 --clear-groups) && jar=$user_tmp/build/${jar##*/} &&
      source=$user_tmp/build/${source##*/} && HOME= XDG_CACHE_HOME= check "$log" -XX:-UsePerfData "$@")
  }
  user_tmp=$(mktemp -d)
  chmod 1777 "$user_tmp"
  mkdir -m 755 "$user_tmp/build"
  cp "$jar" "$source" "$user_tmp/build/"
  native=de/norbix/kqcommon/tools/native/$(basename "$(dirname "$copy")" | sed 's/-[0-9a-f]*$//')/$(basename "$copy")
  unzip -p "$jar" "$native" >"$user_tmp/build/${native##*/}"
  chmod 644 "$user_tmp/build/"*

  # A tree of root's directly in it (a build in /tmp): nobody else may rename it there, so another
  # user loads its library from java.library.path (with every cache place closed: java.io.tmpdir
  # is that tree).
  if as_4242 "$work/log" -Djava.library.path="$user_tmp/build" -Djava.io.tmpdir="$user_tmp/build" &&
    [ -z "$(find "$user_tmp" -type d -name 'kqtools-*')" ]; then
    echo "uid 4242 loaded the library of a tree of root's in a sticky directory ($user_tmp/build)"
  else
    cat "$work/log" >&2; fail "uid 4242 cannot load the library of a tree of root's in a sticky directory"
  fi

  # Another user's kqtools-4242 there, holding a library at the cache's name: passed over for a
  # fresh directory of this run (named once on standard error, gone after the run); the planted
  # library does not run.
  squat=$user_tmp/kqtools-4242
  planted=$squat/$(basename "$(dirname "$copy")")
  mkdir -p "$planted"
  printf '#include <fcntl.h>\n__attribute__((constructor)) static void planted(void) { open(MARK, O_CREAT | O_WRONLY, 0600); }\n' |
    "${CC:-cc}" -shared -fPIC -DMARK="\"$user_tmp/planted-ran\"" -x c -o "$planted/${native##*/}" -
  chown -R 4243:4243 "$squat"
  chmod -R 777 "$squat"
  if as_4242 "$work/log" -Djava.library.path="$work/empty" -Djava.io.tmpdir="$user_tmp" &&
    [ ! -e "$user_tmp/planted-ran" ] &&
    [ "$(grep -c -F "KQControllerTools: $squat belongs to another user (uid 4243); the library is placed in $squat-" "$work/log")" = 1 ] &&
    [ -z "$(find "$user_tmp" -maxdepth 1 -type d -name 'kqtools-4242-*')" ]; then
    echo "a squatted $squat gave way to a directory of that run alone: $(grep -m1 -o 'KQControllerTools: .*' "$work/log")"
  else
    cat "$work/log" >&2; ls -la "$user_tmp" >&2
    fail "a squatted kqtools-4242 stopped the load, ran the planted library, was not named once or left its stand-in"
  fi
  rm -rf "$user_tmp"
  user_tmp=
done
if [ ${#failed[@]} -gt 0 ]; then
  printf 'test-jar: failed: %s\n' "${failed[@]}" >&2
  exit 1
fi
