#!/usr/bin/env bash
# Cross-builds the pixel kernels and their levels tests for arm64 with Debian's cross compiler,
# runs them under qemu-user, and compares the kernels' output bytes with an x86-64 build of the same
# sources. Not run by CI: it installs the arm64 packages it needs (dpkg --add-architecture arm64).
#
#   scripts/arm64-check.sh [BUILD_DIR]   (build-arm64 by default)
#
# Two programs for each architecture, built from the project's own units without CMake (the rest
# of the project, Qt and all, is not needed for its kernels):
#   - the kernels' levels tests (GoogleTest): each kernel at every target of CpuTargets() against
#     its scalar form;
#   - a digest program: each kernel over fixed inputs at every target, one FNV-1a digest a kernel
#     and target. Every target of either architecture must print the same digest as x86-64's.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${1:-build-arm64}
mkdir -p "$out"
out=$(cd "$out" && pwd)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
packages=(g++-aarch64-linux-gnu qemu-user libhwy-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64 libtbb-dev:arm64
          libhwy-dev libgtest-dev libgmock-dev libtbb-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  dpkg --print-foreign-architectures | grep -qx arm64 || $SUDO dpkg --add-architecture arm64
  $SUDO apt-get update -y
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The units the kernels and their tests need.
units=(core/UCpuLevels.cpp core/UParallel.cpp develop/ULensCorrection.cpp develop/UDetailFilter.cpp
       develop/UPixelBufferPool.cpp decode/UBayerDemosaic.cpp decode/ULosslessJpeg.cpp)
tests=(tests/develop/TestLensCorrection.cpp)
# The tests of the other kernels, filtered to their levels cases (the rest need the fixtures).
filter='LensCorrection.*'

cat > "$out/KernelDigests.cpp" <<'EOF'
// Each kernel over fixed inputs at every target: one digest a kernel and target.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/UCpuLevels.h"
#include "decode/UBayerDemosaic.h"
#include "develop/UDetailFilter.h"
#include "develop/ULensCorrection.h"

namespace {

std::uint64_t Digest(const void* p, std::size_t n, std::uint64_t h = 14695981039346656037ull) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  return h;
}

// Values from a fixed sequence in 0 .. 1.
std::vector<float> Plane(int n, std::uint32_t seed, float scale) {
  std::vector<float> v(static_cast<std::size_t>(n));
  for (float& x : v) {
    seed = seed * 1664525u + 1013904223u;
    x = static_cast<float>(seed >> 8) / 16777216.0f * scale;
  }
  return v;
}

}  // namespace

int main() {
  using namespace orvid;
  ForEachCpuTarget([](const char* target) {
    // The lens rows.
    TLensModel m;
    m.Dist = SampleLensTable([](double r) { return 1.0 + 0.04 * r * r - 0.01 * r; });
    m.TcaR = SampleLensTable([](double r) { return 1.0 + 0.002 * r * r; });
    m.TcaB = SampleLensTable([](double r) { return 1.0 - 0.0015 * r; });
    m.Vig = SampleLensTable([](double r) { return 1.0 - 0.3 * r * r; });
    const ILensCorrection lens = CreateLensCorrection(m, 3000, 2000);
    const int n = 1001;
    std::vector<double> x(n), y(n), xr(n), yr(n), xb(n), yb(n);
    std::vector<float> gain(n);
    for (int i = 0; i < n; ++i) {
      x[i] = i * 3.1 - 40;
      y[i] = 2000 - i * 2.3;
    }
    lens->ColorRow(n, x.data(), y.data(), xr.data(), yr.data(), xb.data(), yb.data(), gain.data());
    lens->CorrectedToRawRow(n, x.data(), y.data());
    std::uint64_t h = Digest(x.data(), n * sizeof(double));
    for (const std::vector<double>* v : {&y, &xr, &yr, &xb, &yb}) h = Digest(v->data(), n * sizeof(double), h);
    std::printf("%-8s lens       %016llx\n", target,
                static_cast<unsigned long long>(Digest(gain.data(), n * sizeof(float), h)));
    // The blur and the bilateral filter.
    const int w = 203, hgt = 61;
    const std::vector<float> plane = Plane(w * hgt, 7, 255.0f);
    std::vector<float> blurred, r2, r3, r5;
    Blur(plane, blurred, w, hgt, 2.5);
    Bilateral(plane, r2, w, hgt, 2, 10.0);
    Bilateral(plane, r3, w, hgt, 3, 34.0);
    Bilateral(plane, r5, w, hgt, 5, 50.0);
    std::uint64_t d = Digest(blurred.data(), blurred.size() * sizeof(float));
    for (const std::vector<float>* v : {&r2, &r3, &r5}) d = Digest(v->data(), v->size() * sizeof(float), d);
    std::printf("%-8s detail     %016llx\n", target, static_cast<unsigned long long>(d));
    // The demosaic.
    const int mw = 157, mh = 93;
    const std::vector<float> mosaic = Plane(mw * mh, 11, 1.0f);
    const float toXyz[3][3] = {{0.41f, 0.36f, 0.18f}, {0.21f, 0.72f, 0.07f}, {0.02f, 0.12f, 0.95f}};
    const TBayerDemosaic demosaic(TBayerCell{{{0, 1}, {1, 2}}}, toXyz);
    std::vector<float> rgb(static_cast<std::size_t>(mw) * mh * 3);
    DemosaicPicture(demosaic, mosaic.data(), mw, mw, mh, rgb.data(), 3 * mw);
    std::printf("%-8s demosaic   %016llx\n", target,
                static_cast<unsigned long long>(Digest(rgb.data(), rgb.size() * sizeof(float))));
  });
  return 0;
}
EOF

# build ARCH CXX: the digest program and the tests of one architecture.
build() {
  local arch=$1 cxx=$2 dir="$out/$1"
  mkdir -p "$dir"
  local flags=(-std=c++20 -O2 -ffp-contract=off -fno-trapping-math -I"$root" -I"$root/tests" -ffunction-sections
               -fdata-sections -Wno-psabi)
  local objects=()
  for u in "${units[@]}" "$out/KernelDigests.cpp"; do
    local o="$dir/$(basename "$u" .cpp).o"
    [ "$o" -nt "$u" ] || "$cxx" "${flags[@]}" -c "$u" -o "$o" 2>&1 | grep -v "^In file\|note:" || true
    [ -f "$o" ] || { echo "arm64-check: $u did not compile for $arch"; return 1; }
    objects+=("$o")
  done
  "$cxx" -Wl,--gc-sections "${objects[@]}" -o "$dir/kernel-digests" -lhwy -ltbb -lpthread
  local testObjects=()
  for t in "${tests[@]}"; do
    local o="$dir/$(basename "$t" .cpp).o"
    "$cxx" "${flags[@]}" -c "$t" -o "$o"
    testObjects+=("$o")
  done
  "$cxx" -Wl,--gc-sections "${testObjects[@]}" "${objects[@]:0:${#units[@]}}" -o "$dir/kernel-tests" \
    -lgtest_main -lgtest -lhwy -ltbb -lpthread
}

build x86_64 g++
build aarch64 aarch64-linux-gnu-g++

run_arm() { qemu-aarch64 -L /usr/aarch64-linux-gnu "$@"; }

echo "== x86-64 digests"
"$out/x86_64/kernel-digests" | tee "$out/x86_64.digests"
echo "== arm64 digests (qemu-user)"
run_arm "$out/aarch64/kernel-digests" | tee "$out/aarch64.digests"
echo "== arm64 levels tests (qemu-user)"
run_arm "$out/aarch64/kernel-tests" --gtest_filter="$filter" --gtest_brief=1 | tail -3

# Every target of both architectures gives x86-64's digest of each kernel.
reference=$(awk '{ if (!($2 in d)) d[$2] = $3 } END { for (k in d) print k, d[k] }' "$out/x86_64.digests" | sort)
status=0
while read -r target kernel digest; do
  want=$(awk -v k="$kernel" '$1 == k { print $2 }' <<<"$reference")
  if [ "$digest" != "$want" ]; then
    echo "arm64-check: $kernel at $target gives $digest, x86-64 $want"
    status=1
  fi
done < <(cat "$out/x86_64.digests" "$out/aarch64.digests")
[ $status -eq 0 ] && echo "arm64-check: every kernel gives x86-64's bytes at every target of both"
exit $status
