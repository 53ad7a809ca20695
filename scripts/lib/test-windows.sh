#!/usr/bin/env bash
# Builds both Windows DLLs with mingw-w64 (KQControllerToolsJNI64.dll and the 32-bit
# KQControllerToolsJNI.dll) and tests them: the export and import tables, the layers' includes
# (the tree's layer_* tests), the native suite through each DLL under Wine, in one Wine process
# per DLL, inside a private network namespace beside the simulated controller of the native
# build (for the transfer round trips), and the transfer behaviour tables of each target (no
# sockets: no namespace either).
# Usage: scripts/lib/test-windows.sh [NATIVE_BUILD_DIR]   (default build; it provides the simulator)
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/common.sh
native=$(cd "${1:-build}" && pwd)

export WINEPREFIX=${WINEPREFIX:-$PWD/build-wine/prefix}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$(dirname "$WINEPREFIX")"
failed=()
simulate=false
if [ -f "$native/kqsim.jar" ]; then
  simulate=true
else
  echo "test-windows: no simulated controller in $native: the transfer round trips are skipped" >&2
fi

for bits in 64 32; do
  dir=build-mingw$bits
  key=()
  # The same library key as the native build, when it has one.
  [ -f "$native/library.key" ] && key=(-DKQ_LIBRARY_KEY_FILE="$native/library.key")
  cmake --preset mingw$bits -DCMAKE_BUILD_TYPE="$KQ_BUILD_TYPE" -DKQ_WERROR="$KQ_WERROR" "${key[@]}"
  compile_tree "$dir" -j "$jobs"
  # Debian's Wine loaders, as in the toolchain files.
  if [ "$bits" = 64 ]; then wine=/usr/lib/wine/wine64; else wine=/usr/lib/wine/wine; fi
  # A wrong table fails the run, but the suite still runs, to show all there is.
  scripts/check/exports.sh "$dir"/KQControllerToolsJNI*.dll || failed+=("exports of $dir")
  ctest --test-dir "$dir" --output-on-failure -R '^layer_' || failed+=("layers of $dir")
  # The transfer behaviour tables need no network (and no namespace); they run first, and on
  # the portable cryptography once more, before the server they started is ended below.
  behaviour=("$wine" "$dir/tests/native/kq_transfer_tests.exe" --gtest_brief=1)
  "${behaviour[@]}" || failed+=("transfer behaviour of $dir")
  scripts/lib/test-crypto-paths.sh wine "${behaviour[@]}" || failed+=("portable transfer behaviour of $dir")
  # Wine's server opens the sockets, so it must run inside the namespace of this suite: one
  # left over from an earlier run (it lingers a while) would carry them into its own.
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  /usr/lib/wine/wineserver -w
  suite=("$wine" "$dir/kq_native_tests.exe" --gtest_brief=1)
  if $simulate; then
    scripts/lib/in-netns.sh scripts/lib/with-simulators.sh "$native/kqsim.jar" "$dir/library.key" "${suite[@]}" ||
      failed+=("suite of $dir")
  else
    scripts/lib/in-netns.sh "${suite[@]}" || failed+=("suite of $dir")
  fi
  # The suite once more on the portable cryptography.
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  /usr/lib/wine/wineserver -w
  portable=(scripts/lib/test-crypto-paths.sh wine "${suite[@]}")
  if $simulate; then
    scripts/lib/in-netns.sh scripts/lib/with-simulators.sh "$native/kqsim.jar" "$dir/library.key" "${portable[@]}" ||
      failed+=("portable cryptography of $dir")
  else
    scripts/lib/in-netns.sh "${portable[@]}" || failed+=("portable cryptography of $dir")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  printf 'test-windows: failed: %s\n' "${failed[@]}" >&2
  exit 1
fi
