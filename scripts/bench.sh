#!/usr/bin/env bash
# Builds the benchmarks (Release, with GCC as scripts/start.sh builds the program) and runs them;
# arguments go to every benchmark program. The viewer's benchmark paints its widget on Qt's
# offscreen platform.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVID_BENCH=ON -DORVID_APP=ON \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
cmake --build build-bench -j "$(nproc)"
for b in build-bench/bench/orvid_bench_*; do
  [ -x "$b" ] && "$b" "$@"
done
