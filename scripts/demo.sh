#!/usr/bin/env bash
# The main job: installs what is missing, builds the library and kqtool, and runs a short tour
# with kqtool in a real JVM against the project's simulated controller, on loopback inside a
# private network namespace (no privileges, no free port 69 needed).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/common.sh
scripts/setup.sh
echo "Building (build/) ..."
cmake --preset default -DCMAKE_BUILD_TYPE="$KQ_BUILD_TYPE" >/dev/null
cmake --build build -j "$jobs" >/dev/null
in_netns scripts/lib/tour.sh build
