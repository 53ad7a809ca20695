#!/usr/bin/env bash
# Checks what a built Linux library imports: nothing that prints or logs (the library runs in
# somebody else's VM and says nothing), nothing that ends the process on its own (assert, abort,
# exit), and no select or fd_set (a descriptor above 1023 would overrun it; waits use poll).
set -euo pipefail
lib=$1
imports=$(nm -D --undefined-only "$lib" | awk '{print $2}' | sed 's/@.*//')
[ -n "$imports" ] || { echo "no imported symbols in $lib" >&2; exit 1; }
forbidden='^(_IO_)?(v?[fsd]?printf|__[a-z]*printf_chk|puts|fputs|putc|putchar|fputc|fwrite|perror|write|writev|syslog|vsyslog|err|errx|warn|warnx|__assert_fail|__assert|abort|exit|_exit|_Exit|quick_exit|select|pselect|__fdelt_chk|__fdelt_warn|stdout|stderr)$'
bad=$(printf '%s\n' "$imports" | grep -E "$forbidden" || true)
if [ -n "$bad" ]; then
  echo "$lib imports what it must not use:" >&2
  printf '%s\n' "$bad" >&2
  exit 1
fi
