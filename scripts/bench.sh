#!/usr/bin/env bash
# Builds the benchmarks (Release, with GCC as scripts/start.sh builds the program) and runs them;
# arguments go to every benchmark program. The viewer's benchmark paints its widget on Qt's
# offscreen platform.
#
#   scripts/bench.sh export [CXX]   the export benchmark alone, pinned to four cores: the plain
#                                   DNGs (uncompressed and lossless-JPEG) against darktable-cli when
#                                   it is installed, then the edited photo and each tab's edit; the
#                                   figures' lines only. CXX (g++ by default, or clang++) picks the
#                                   compiler; each has its build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
if [ "${1:-}" = export ]; then
  cxx=${2:-g++}
  cc=gcc; dir=build-bench
  if [ "$cxx" = clang++ ]; then cc=clang; dir=build-bench-clang; fi
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVID_BENCH=ON -DORVID_APP=ON \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
  cmake --build "$dir" -j "$(nproc)" --target orvid_bench_ExportPhoto
  echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
  for form in dng ljpeg edited; do
    echo "== --form=$form"
    # The table of single runs goes; the medians and ratios stay.
    taskset -c 0-3 "$dir/bench/orvid_bench_ExportPhoto" --form="$form" 2>/dev/null |
      grep -vE '/round:|^-+$|^Benchmark |^Running |^Run on |^CPU Caches|^  L[0-9]|^Load Average|^compiler:|^flags:|WARNING|^[0-9-]+T[0-9:+]+$|^$' || true
  done
  echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
  exit 0
fi
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVID_BENCH=ON -DORVID_APP=ON \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
cmake --build build-bench -j "$(nproc)"
for b in build-bench/bench/orvid_bench_*; do
  [ -x "$b" ] && "$b" "$@"
done
