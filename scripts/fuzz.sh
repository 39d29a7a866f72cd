#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer) and runs each
# one for a bounded time on its seed corpus and the inputs that once found a fault; any crash,
# hang or sanitizer report fails.
#   bash scripts/fuzz.sh            20 seconds per target (what CI runs)
#   bash scripts/fuzz.sh 3600       a long local run: an hour per target
set -euo pipefail
cd "$(dirname "$0")/.."
PER_TARGET=${1:-20}
if [ "${ORVID_SKIP_DEPS:-0}" != 1 ]; then bash scripts/install-deps.sh; fi
# A build of the tests made with the fuzzer's coverage (scripts/test.sh makes one) serves as it
# is; otherwise the targets get a build of their own.
BUILD=${ORVID_FUZZ_BUILD:-build-fuzz}
if [ -z "${ORVID_FUZZ_BUILD:-}" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" \
    -DORVID_FUZZ=ON -DORVID_APP=OFF >/dev/null
fi
cmake --build "$BUILD" -j "$(nproc)" --target orvid_fuzz_all

# The targets' scratch files live in memory, in one folder of this run that goes whatever happens.
shm=/dev/shm
[ -d "$shm" ] || shm=${TMPDIR:-/tmp}
export ORVID_FUZZ_WORK
ORVID_FUZZ_WORK=$(mktemp -d "$shm/orvid-fuzz-run.XXXXXX")
trap 'rm -rf "$ORVID_FUZZ_WORK"' EXIT

corpus=$BUILD/corpus
rm -rf "$corpus" "$BUILD/findings"
mkdir -p "$BUILD/findings"
"$BUILD/tests/fuzz/orvid_fuzz_seeds" "$corpus"
# Inputs that once found a fault stay in the corpus.
for d in tests/fuzz/regressions/*/; do
  mkdir -p "$corpus/$(basename "$d")"
  cp "$d"* "$corpus/$(basename "$d")/"
done

run_one() {
  local exe=$1 per=$2 corpus=$3 findings=$4
  local name=${exe##*/orvid_fuzz_}
  mkdir -p "$corpus/$name"
  if "$exe" -max_total_time="$per" -timeout=10 -rss_limit_mb=2560 -max_len=1048576 \
       -print_final_stats=1 -artifact_prefix="$findings/$name-" "$corpus/$name" >"$findings/$name.log" 2>&1; then
    echo "fuzz $name: $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$findings/$name.log" | tail -1 | grep -o '[0-9]*$') runs, no finding"
  else
    echo "fuzz $name: FINDING"; tail -40 "$findings/$name.log"; return 1
  fi
}
export -f run_one
targets=$(ls "$BUILD"/tests/fuzz/orvid_fuzz_* | grep -v orvid_fuzz_seeds)
jobs=${ORVID_FUZZ_JOBS:-$(nproc)}
echo "$targets" | xargs -P "$jobs" -I{} bash -c "run_one {} $PER_TARGET $corpus $BUILD/findings"
