#!/usr/bin/env bash
# Takes the screenshots of real windows: runs the tests labelled "shots" on a virtual X display
# with the xcb platform, at every scale they are registered for, then the pictures that are only
# for a person to look at (suites "...Look", no test) at scales 1, 1.5 and 2. The pictures go to
# the build's shots/ folder, beside the offscreen ones that every test run takes.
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
for program in "$BUILD"/tests/orvid_tests_*; do
  [ -x "$program" ] || continue
  "$program" --gtest_list_tests --gtest_filter='*Look.*' 2>/dev/null | grep -q '^  ' || continue
  for scale in 1 1.5 2; do
    QT_SCALE_FACTOR=$scale xvfb-run -a -s "-screen 0 2560x1800x24" "$program" --gtest_filter='*Look.*' --gtest_brief=1
  done
done
ls -1 "$BUILD/shots"
