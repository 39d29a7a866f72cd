#!/usr/bin/env bash
# Builds Orvid with AddressSanitizer and UndefinedBehaviorSanitizer, runs every test, then fuzzes
# every reader of outside input for a short, bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
JOBS=$(nproc)
# Line tables only and the gold linker: a third less build time; stack traces keep file and line.
# The benchmark programs are built too (never run here), so that one that stops building fails.
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" \
  -DORVID_TESTS=ON -DORVID_SANITIZE=ON -DORVID_CTEST_PER_PROGRAM=ON -DORVID_BENCH=ON \
  -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=gold -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=gold
cmake --build build-test -j "$JOBS"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
# Each test program runs its tests in one process and leaves their results in test-results/.
rm -rf build-test/test-results
ctest --test-dir build-test --output-on-failure -j "$JOBS" --timeout 900 | tee build-test/ctest.log
tests=$(cat build-test/test-results/*.xml | grep -c '<testcase .*result="completed"' || true)
skipped=$(cat build-test/test-results/*.xml | grep -c '<testcase .*result="skipped"' || true)
echo "gtest: $tests tests passed, $skipped skipped"

ORVID_SKIP_DEPS=1 bash scripts/fuzz.sh "${ORVID_FUZZ_SECONDS:-20}" | tee build-test/fuzz.log
fuzzed=$(grep -c 'no finding' build-test/fuzz.log || true)
echo "tests: $((tests + fuzzed)) passed, 0 failed"
