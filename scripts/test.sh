#!/usr/bin/env bash
# Builds Orvid once with clang, AddressSanitizer, UndefinedBehaviorSanitizer and the fuzzer's
# coverage, runs every test on that build, then fuzzes every reader of outside input with it for
# a short, bounded time. The program is also built in Release with GCC, the compiler
# scripts/start.sh builds it with for users: the engine's tests (core, develop, decode, render,
# export) run on that build, where freed memory goes straight back to use (the sanitiser
# quarantines it), and the tests that start the program (the tour, the start-up switches) run once
# more against it, fast enough to show a fault of timing that the sanitised one hides.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
JOBS=$(nproc)
# Each stage's wall time, printed as it ends.
t0=$SECONDS
stage() { echo "== $1: $((SECONDS - t0)) s"; t0=$SECONDS; }
# A compiler cache only when the caller keeps one (CCACHE_DIR). CI starts clean: there the layer
# libraries compile in batches and common headers are parsed once, which a cache would defeat.
compile_opts=(-DORVID_UNITY=ON -DORVID_PCH=ON)
if [ -n "${CCACHE_DIR:-}" ] && command -v ccache >/dev/null; then
  compile_opts=(-DORVID_UNITY=OFF -DORVID_PCH=OFF -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# A tree left configured with another compiler than its own (the fuzzer's flags are clang's, the
# release is GCC's) starts afresh: CC and CXX count only when a tree is first configured.
fresh_for() {
  if [ -f "$1/CMakeCache.txt" ] && ! grep -q "^CMAKE_CXX_COMPILER:[A-Z]*=.*/$2\$" "$1/CMakeCache.txt"; then
    rm -rf "$1"
  fi
}
# The Release build, GCC's, and in it only what runs there: the program and the engine's tests.
release=$PWD/build-release
engine=(orvid_tests_core orvid_tests_develop orvid_tests_decode orvid_tests_render orvid_tests_export)
fresh_for "$release" g++
CC=gcc CXX=g++ cmake -S . -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DORVID_TESTS=ON -DORVID_CTEST_PER_PROGRAM=ON "${compile_opts[@]}" >/dev/null
cmake --build "$release" -j "$JOBS" --target orvid "${engine[@]}"
stage "release build"
fresh_for build-test clang++
# Line tables only and lld: less build time; stack traces keep file and line. The benchmark
# programs are built too (never run here), so that one that stops building fails.
CC=clang CXX=clang++ cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" \
  -DORVID_TESTS=ON -DORVID_SANITIZE=ON -DORVID_FUZZ=ON -DORVID_CTEST_PER_PROGRAM=ON -DORVID_BENCH=ON \
  -DORVID_RELEASE_PROGRAM="$release/orvid" \
  -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld "${compile_opts[@]}"
cmake --build build-test -j "$JOBS"
stage "test build"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
# Each test program runs its tests in one process and leaves their results in test-results/. The
# limit only catches a program that hangs: the longest, the export's and the main window's, take
# some 5 minutes each sanitised on two cores.
rm -rf build-test/test-results
ctest --test-dir build-test --output-on-failure -j "$JOBS" --timeout 2400 | tee build-test/ctest.log
tests=$(cat build-test/test-results/*.xml | grep -c '<testcase .*result="completed"' || true)
skipped=$(cat build-test/test-results/*.xml | grep -c '<testcase .*result="skipped"' || true)
echo "gtest: $tests tests passed, $skipped skipped"
stage "tests"

# The engine's programs only (with their entries of a kind of their own, "-<kind>"): the whole
# suite in Release would take some 12 minutes more on two cores.
# They run beside the fuzzers, which take their set time whatever else runs, while the programs'
# rename tests spend much of theirs waiting on their watches.
ctest --test-dir "$release" --output-on-failure -j "$JOBS" --timeout 900 -R "^($(IFS='|'; echo "${engine[*]}"))(-[a-z]+)?\$" \
  >"$release/ctest.log" 2>&1 &
release_tests=$!
trap 'kill "$release_tests" 2>/dev/null || true' EXIT

ORVID_SKIP_DEPS=1 ORVID_FUZZ_BUILD=build-test bash scripts/fuzz.sh "${ORVID_FUZZ_SECONDS:-20}" | tee build-test/fuzz.log
fuzzed=$(grep -c 'no finding' build-test/fuzz.log || true)
stage "fuzzing"
release_status=0
wait "$release_tests" || release_status=$?
trap - EXIT
cat "$release/ctest.log"
[ "$release_status" = 0 ] || exit "$release_status"
stage "release tests, after the fuzzing"
echo "tests: $((tests + fuzzed)) passed, 0 failed"
