#!/usr/bin/env bash
# Takes the screenshots of real windows: runs the tests labelled "shots" on a virtual X display
# with the xcb platform, at every scale they are registered for. The pictures go to the build's
# shots/ folder, beside the offscreen ones that every test run takes.
# Usage: scripts/shots.sh [build folder, default build-test]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-build-test}"
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  echo "No configured build in $BUILD: run scripts/test.sh first, or configure it with -DORVID_TESTS=ON." >&2
  exit 1
fi
cmake --build "$BUILD" -j "$(nproc)"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export QT_QPA_PLATFORM=xcb
# Large enough for a 1200 x 800 window at scale 2.
xvfb-run -a -s "-screen 0 2560x1800x24" ctest --test-dir "$BUILD" -L shots --output-on-failure
ls -1 "$BUILD/shots"
