#!/usr/bin/env bash
# Checks that a built library does not hold the library key as it is: neither its 16 bytes
# nor its text in hexadecimal digits (either case).
# Usage: check-key-hidden.sh LIBRARY KEY_FILE
set -euo pipefail
lib=$1 keyfile=$2
key=$(tr -d ' \r\n' < "$keyfile")
[[ $key =~ ^[0-9A-Fa-f]{32}$ ]] || { echo "no key of 32 hexadecimal digits in $keyfile" >&2; exit 1; }
pattern=$(printf '%s' "$key" | sed 's/../\\x&/g')
if LC_ALL=C grep -q -a -P "$pattern" "$lib"; then
  echo "the plain library key bytes are in $lib" >&2
  exit 1
fi
if LC_ALL=C grep -q -a -i -F "$key" "$lib"; then
  echo "the library key's hexadecimal text is in $lib" >&2
  exit 1
fi
echo "the library key does not appear in $lib"
