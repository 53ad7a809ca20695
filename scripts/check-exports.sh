#!/usr/bin/env bash
# Checks that a built Linux library exports JNI entry points and nothing else.
set -euo pipefail
lib=$1
syms=$(nm -D --defined-only "$lib" | awk '{print $3}')
[ -n "$syms" ] || { echo "no exported symbols in $lib" >&2; exit 1; }
bad=$(printf '%s\n' "$syms" | grep -v '^Java_de_norbix_kqcommon_tools_KQControllerTools_' || true)
if [ -n "$bad" ]; then
  echo "exported beyond the JNI entry points:" >&2
  printf '%s\n' "$bad" >&2
  exit 1
fi
printf '%s\n' "$syms" | sort
