#!/usr/bin/env bash
# Reads the properties of release binaries back from the built files and fails when one is
# missing. For each Linux library (ELF) and Windows DLL (PE) given:
#   stripped        no debug sections or symbol table; a .gnu_debuglink to FILE.debug beside it
#   optimised       -O2 or -O3 (the compiler's record in the debug information)
#   stack-protector -fstack-protector-strong, and the protector's failure routine linked
#   fortified       _FORTIFY_SOURCE defined (debug information); on Linux the checked calls it
#                   brought are listed
#   exports         exactly the native methods of src/jni/exports.txt, and the imports
#                   allowed (scripts/check/exports.sh)
#   no-build-paths  neither the source nor the build directory named anywhere in the file
# ELF also: relro and bind-now (-z relro -z now), no executable stack, only libc needed and
# every needed library used (--as-needed); on AArch64 glibc's dynamic loader may be needed
# beside libc (it holds the stack protector's guard, __stack_chk_guard, and nothing else may
# come from it), and -mbranch-protection=standard in every C++ unit, with the BTI/PAC property
# note of the linked file reported (present only when the start files carry it too). PE also:
# DYNAMIC_BASE, NX_COMPAT, HIGH_ENTROPY_VA (64-bit), a zero time stamp.
# Usage: scripts/check/release.sh BINARY...     (prints one line per property; exit 1 if any fails)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
status=0

result() {  # result NAME OK DETAIL
  if [ "$2" = 1 ]; then printf '  %-16s ok       %s\n' "$1" "$3"; else printf '  %-16s MISSING  %s\n' "$1" "$3"; status=1; fi
}
yes() { "$@" >/dev/null 2>&1 && echo 1 || echo 0; }

# debug_source FILE: where the debug information is (the separate file, else the file itself).
debug_source() {
  if [ -f "$1.debug" ]; then echo "$1.debug"; else echo "$1"; fi
}

# The compiler's record of its options (DW_AT_producer) and the macros, from DWARF.
# (Whole outputs are read first, and searched as here-strings: grep -q ending a pipe early would
# fail it under pipefail, the writer cut off by SIGPIPE.)
producers() { objdump --dwarf=info "$1" 2>/dev/null | grep -E 'DW_AT_producer' | grep -E 'GNU C\+\+' | sort -u; }
fortify_macro() { [ "$(objdump --dwarf=macro "$1" 2>/dev/null | grep -c -E 'macro : _FORTIFY_SOURCE [1-9]')" -gt 0 ]; }

common_checks() {  # common_checks FILE DEBUG
  local file=$1 debug=$2
  local prod
  prod=$(producers "$debug")
  if [ -z "$prod" ]; then
    result optimised 0 "no debug information to read the compiler's options from"
    result stack-protector 0 "no debug information"
  else
    result optimised "$(printf '%s\n' "$prod" | grep -v -q -E ' -O[23]( |$)' && echo 0 || echo 1)" \
      "$(printf '%s\n' "$prod" | grep -o -E -e '-O[0-9s]' | sort -u | tr '\n' ' ')"
    result stack-protector "$(printf '%s\n' "$prod" | grep -v -q -e '-fstack-protector-strong' && echo 0 || echo 1)" \
      "-fstack-protector-strong in every C++ unit"
  fi
  local checked
  if checked=$("$here/exports.sh" "$file" 2>&1); then
    result exports 1 "${checked#"$file: "}"
  else
    result exports 0 "$(echo $checked)"
  fi
  local paths=0
  LC_ALL=C grep -q -a -F -e "$root/" "$file" "$debug" || paths=1
  result no-build-paths "$paths" "no $root/ in the file or its debug file"
}

check_elf() {
  local file=$1 debug
  debug=$(debug_source "$file")
  local sections dyn phdr
  sections=$(readelf -SW "$file")
  dyn=$(readelf -dW "$file")
  phdr=$(readelf -lW "$file")
  result stripped "$(grep -q -E ' \.(debug_[a-z_]+|symtab) ' <<<"$sections" && echo 0 || echo 1)" \
    "no .debug_* or .symtab"
  result debug-file "$( { grep -q ' .gnu_debuglink ' <<<"$sections" && [ -f "$file.debug" ]; } && echo 1 || echo 0)" \
    "$(basename "$file").debug beside it, linked by .gnu_debuglink"
  local imports
  imports=$(nm -D --undefined-only "$file" | awk '{print $2}')
  result stack-chk-fail "$(grep -q '^__stack_chk_fail@' <<<"$imports" && echo 1 || echo 0)" "__stack_chk_fail imported"
  local checked
  checked=$(printf '%s\n' "$imports" | grep -E '^__[a-z0-9_]+_chk@' | sed 's/@.*//' | sort -u | tr '\n' ' ')
  local macro=0
  fortify_macro "$debug" && macro=1
  result fortified "$macro" \
    "_FORTIFY_SOURCE $([ $macro = 1 ] && echo defined || echo 'not seen'); checked calls: ${checked:-none}"
  result relro "$(grep -q GNU_RELRO <<<"$phdr" && echo 1 || echo 0)" "GNU_RELRO segment"
  result bind-now "$(grep -q -E '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dyn" && echo 1 || echo 0)" "-z now"
  result no-exec-stack "$(grep -q -E 'GNU_STACK.* RWE ' <<<"$phdr" && echo 0 || echo 1)" "GNU_STACK not executable"
  local needed used unused allowed=libc.so.6 aarch64=0
  grep -q -E 'Machine:[[:space:]]+AArch64' <<<"$(readelf -hW "$file")" && aarch64=1
  needed=$(printf '%s\n' "$dyn" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort)
  used=$(readelf -VW "$file" | sed -n 's/.*File: \([^ ]*\).*/\1/p' | sort -u)
  unused=$(comm -23 <(printf '%s\n' "$needed") <(printf '%s\n' "$used"))
  if [ $aarch64 = 1 ] && [ "$(echo $needed)" = "ld-linux-aarch64.so.1 libc.so.6" ]; then
    # What the loader provides: the symbols of its version indexes.
    local indexes from_loader
    indexes=$(readelf -VW "$file" | awk '/File: / { loader = ($0 ~ /File: ld-linux-aarch64\.so\.1/) } loader && /Version: / { print $NF }')
    from_loader=$(readelf --dyn-syms -W "$file" | awk -v want=" $(echo $indexes) " '$7 == "UND" && $9 ~ /^\([0-9]+\)$/ {
      i = substr($9, 2, length($9) - 2); if (index(want, " " i " ")) { sub(/@.*/, "", $8); print $8 } }' | sort -u)
    [ "$(echo $from_loader)" = __stack_chk_guard ] && allowed="ld-linux-aarch64.so.1 libc.so.6"
  fi
  result as-needed "$([ -z "$unused" ] && [ "$(echo $needed)" = "$allowed" ] && echo 1 || echo 0)" \
    "needs: $(echo $needed)${unused:+; unused: $(echo $unused)}$([ "$allowed" = libc.so.6 ] || echo ' (the loader for __stack_chk_guard alone)')"
  if [ $aarch64 = 1 ]; then
    local prod note
    prod=$(producers "$debug")
    note=$(readelf -nW "$file" | sed -n 's/.*AArch64 feature: //p' | tr '\n' ' ')
    result pac-bti "$([ -n "$prod" ] && ! printf '%s\n' "$prod" | grep -v -q -e '-mbranch-protection=standard' && echo 1 || echo 0)" \
      "-mbranch-protection=standard in every C++ unit; property note of the file: ${note:-none}"
  fi
  common_checks "$file" "$debug"
}

check_pe() {
  local file=$1 debug dump bits
  debug=$(debug_source "$file")
  dump=$(objdump -p "$file")
  case $(printf '%s\n' "$dump" | sed -n 's/^Magic[[:space:]]*\([0-9a-f]*\).*/\1/p') in
    020b) bits=64 ;;
    *) bits=32 ;;
  esac
  local headers
  headers=$(objdump -h "$file")
  result stripped "$(grep -q -E ' \.debug_' <<<"$headers" && echo 0 || echo 1)" "no .debug_* sections"
  local symbols
  symbols=$(objdump -t "$file" | grep -c '^\[')
  result symbols "$([ "$symbols" = 0 ] && echo 1 || echo 0)" "$symbols entries in the COFF symbol table"
  result debug-file "$( { grep -q ' .gnu_debuglink ' <<<"$headers" && [ -f "$file.debug" ]; } && echo 1 || echo 0)" \
    "$(basename "$file").debug beside it, linked by .gnu_debuglink"
  local linked
  linked=$(nm "$debug" 2>/dev/null | grep -c -E ' T ___?stack_chk_fail$')
  result stack-chk-fail "$([ "$linked" -gt 0 ] && echo 1 || echo 0)" \
    "libssp's __stack_chk_fail linked in"
  local macro=0
  fortify_macro "$debug" && macro=1
  result fortified "$macro" "_FORTIFY_SOURCE $([ $macro = 1 ] && echo defined || echo 'not seen')"
  local flags
  flags=$(printf '%s\n' "$dump" | awk '/^DllCharacteristics/ { on = 1; next } on && /^[[:space:]]+[A-Z_]+$/ { print $1; next } on { exit }')
  result dynamicbase "$(grep -qx DYNAMIC_BASE <<<"$flags" && echo 1 || echo 0)" "DYNAMIC_BASE"
  result nxcompat "$(grep -qx NX_COMPAT <<<"$flags" && echo 1 || echo 0)" "NX_COMPAT"
  if [ "$bits" = 64 ]; then
    result high-entropy-va "$(grep -qx HIGH_ENTROPY_VA <<<"$flags" && echo 1 || echo 0)" "HIGH_ENTROPY_VA"
  fi
  # The COFF header's time stamp: 4 bytes at 8 past the PE signature, whose offset is at 0x3c.
  local pe stamp
  pe=$(od -An -tu4 -j 60 -N 4 "$file" | tr -d ' ')
  stamp=$(od -An -tu4 -j $((pe + 8)) -N 4 "$file" | tr -d ' ')
  result no-time-stamp "$([ "$stamp" = 0 ] && echo 1 || echo 0)" "header time stamp $stamp"
  common_checks "$file" "$debug"
}

[ $# -gt 0 ] || { echo "usage: $0 BINARY..." >&2; exit 2; }
for file in "$@"; do
  [ -f "$file" ] || { echo "check-release: $file: no such file" >&2; status=1; continue; }
  echo "$file: $(stat -c %s "$file") bytes$([ -f "$file.debug" ] && echo ", debug file $(stat -c %s "$file.debug") bytes")"
  case $(head -c 4 "$file" | od -An -c | tr -d ' ') in
    177ELF) check_elf "$file" ;;
    MZ*) check_pe "$file" ;;
    *) echo "  neither ELF nor PE"; status=1 ;;
  esac
done
exit $status
