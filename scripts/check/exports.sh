#!/usr/bin/env bash
# Checks a built Windows DLL: it exports exactly the native methods of the table (decorated
# _name@bytes in the 32-bit DLL, plain names in the 64-bit one) and imports only system DLLs.
# Usage: check-dll-exports.sh DLL [TABLE]
set -euo pipefail
dll=$1
table=${2:-$(dirname "$0")/../tests/native/windows/exports.txt}
prefix=Java_de_norbix_kqcommon_tools_KQControllerTools_
dump=$(objdump -p "$dll")
case $(printf '%s\n' "$dump" | sed -n 's/^Magic[[:space:]]*\([0-9a-f]*\).*/\1/p') in
  020b) bits=64 ;;
  010b) bits=32 ;;
  *) echo "check-dll-exports: $dll is no PE image" >&2; exit 1 ;;
esac
expected=$(grep -v -e '^#' -e '^[[:space:]]*$' "$table" | while read -r method bytes; do
  if [ "$bits" = 32 ]; then echo "_$prefix$method@$bytes"; else echo "$prefix$method"; fi
done | sort)
# The name table follows the line "[Ordinal/Name Pointer] Table" of objdump's export section.
exported=$(printf '%s\n' "$dump" | awk '/^\[Ordinal\/Name Pointer\] Table/ { names = 1; next }
  names && /^[[:space:]]*\[[[:space:]]*[0-9]+\]/ { print $NF; next } names { names = 0 }' | sort)
status=0
missing=$(comm -23 <(printf '%s\n' "$expected") <(printf '%s\n' "$exported"))
extra=$(comm -13 <(printf '%s\n' "$expected") <(printf '%s\n' "$exported"))
[ -z "$missing" ] || { echo "check-dll-exports: $dll lacks:"; printf '  %s\n' $missing; status=1; } >&2
[ -z "$extra" ] || { echo "check-dll-exports: $dll exports beyond the table:"; printf '  %s\n' $extra; status=1; } >&2
# Only system DLLs: the compiler's run-time is linked in.
imports=$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u)
foreign=$(printf '%s\n' "$imports" | grep -v -i -x -E 'kernel32\.dll|msvcrt\.dll|ws2_32\.dll|advapi32\.dll|ntdll\.dll' || true)
[ -z "$foreign" ] || { echo "check-dll-exports: $dll needs non-system DLLs:"; printf '  %s\n' $foreign; status=1; } >&2
[ "$status" = 0 ] && echo "$dll ($bits-bit): $(printf '%s\n' "$exported" | wc -l) exports as tabled; imports: $(echo $imports)"
exit "$status"
