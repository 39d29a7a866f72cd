#!/usr/bin/env bash
# Builds Orvid (Release) and starts it. With GCC, Debian's own compiler, whatever CC and CXX say:
# the program a distribution's package builds, and the build the benchmarks measure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
cmake --build build -j "$(nproc)"
exec ./build/orvid "$@"
