#!/usr/bin/env bash
# Checks what a built library exports and imports. Exports: exactly the native methods of
# src/jni/exports.txt (decorated _name@bytes in the 32-bit DLL, plain names elsewhere).
# Imports of a Linux library: nothing that prints or logs (the library runs in somebody else's
# VM and says nothing), nothing that ends the process on its own (assert, abort, exit), and no
# select or fd_set (a descriptor above 1023 would overrun it; waits use poll). Imports of a DLL:
# only system DLLs (the compiler's run-time is linked in).
# Usage: scripts/check/exports.sh LIBRARY [TABLE]   (prints one line; exit 1 if anything is wrong)
set -euo pipefail
lib=$1
table=${2:-$(dirname "$0")/../../src/jni/exports.txt}
package=Java_de_norbix_kqcommon_tools_
status=0
fail() {  # fail WHAT NAMES...
  local what=$1
  shift
  echo "check-exports: $lib $what:" >&2
  printf '  %s\n' "$@" >&2
  status=1
}
# Each row as "JNINAME BYTES": a method of KQControllerTools, or CLASS.method of another class.
rows() {
  grep -v -e '^#' -e '^[[:space:]]*$' "$table" | while read -r method bytes; do
    case $method in
      *.*) echo "$package${method%%.*}_${method#*.} $bytes" ;;
      *) echo "${package}KQControllerTools_$method $bytes" ;;
    esac
  done
}

case $(head -c 4 "$lib" | od -An -c | tr -d ' ') in
  177ELF)
    kind=ELF
    exported=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
    expected=$(rows | awk '{print $1}' | sort)
    imports=$(nm -D --undefined-only "$lib" | awk '{print $2}' | sed 's/@.*//' | sort -u)
    [ -n "$imports" ] || { echo "check-exports: no imported symbols in $lib" >&2; exit 1; }
    forbidden='^(_IO_)?(v?[fsd]?printf|__[a-z]*printf_chk|puts|fputs|putc|putchar|fputc|fwrite|perror|write|writev|syslog|vsyslog|err|errx|warn|warnx|__assert_fail|__assert|abort|exit|_exit|_Exit|quick_exit|select|pselect|__fdelt_chk|__fdelt_warn|stdout|stderr)$'
    bad=$(printf '%s\n' "$imports" | grep -E "$forbidden" || true)
    [ -z "$bad" ] || fail "imports what it must not use" $bad
    shown="$(printf '%s\n' "$imports" | grep -c .) symbols imported"
    ;;
  MZ*)
    dump=$(objdump -p "$lib")
    case $(printf '%s\n' "$dump" | sed -n 's/^Magic[[:space:]]*\([0-9a-f]*\).*/\1/p') in
      020b) kind="PE 64-bit" ;;
      010b) kind="PE 32-bit" ;;
      *) echo "check-exports: $lib is no PE image" >&2; exit 1 ;;
    esac
    # The name table follows the line "[Ordinal/Name Pointer] Table" of objdump's export section.
    exported=$(printf '%s\n' "$dump" | awk '/^\[Ordinal\/Name Pointer\] Table/ { names = 1; next }
      names && /^[[:space:]]*\[[[:space:]]*[0-9]+\]/ { print $NF; next } names { names = 0 }' | sort)
    expected=$(rows | while read -r method bytes; do
      if [ "$kind" = "PE 32-bit" ]; then echo "_$method@$bytes"; else echo "$method"; fi
    done | sort)
    imports=$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u)
    foreign=$(printf '%s\n' "$imports" | grep -v -i -x -E 'kernel32\.dll|msvcrt\.dll|ws2_32\.dll|advapi32\.dll|ntdll\.dll' || true)
    [ -z "$foreign" ] || fail "needs non-system DLLs" $foreign
    shown="imports $(echo $imports)"
    ;;
  *) echo "check-exports: $lib is neither ELF nor PE" >&2; exit 1 ;;
esac

missing=$(comm -23 <(printf '%s\n' "$expected") <(printf '%s\n' "$exported"))
extra=$(comm -13 <(printf '%s\n' "$expected") <(printf '%s\n' "$exported"))
[ -z "$missing" ] || fail "lacks" $missing
[ -z "$extra" ] || fail "exports beyond the table" $extra
[ "$status" = 0 ] && echo "$lib: $kind, the $(printf '%s\n' "$exported" | grep -c .) exports of the table; $shown"
exit "$status"
