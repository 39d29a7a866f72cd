// The perceptual transform, luminance and smooth step over lanes give at every target the bits
// of their one-pixel forms, in vectors of a whole register and of the lanes a double vector holds.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "tests/develop/TestPerceptualWide.cpp"
#include <hwy/foreach_target.h>
#include <hwy/highway.h>

#include "develop/UPerceptualWide-inl.h"

HWY_BEFORE_NAMESPACE();
namespace orvid::HWY_NAMESPACE {

// Each output of `in` (n values, a multiple of any vector's lanes) through every operation, in
// float vectors of tag d.
template <class D>
void LanesOf(D d, const float* in, std::size_t n, float* encoded, float* decoded, float* luminance, float* smooth,
             double* smoothDouble) {
  const hn::ScalableTag<double> dd;
  const std::size_t step = hn::Lanes(d);
  const double* const encode = PerceptualEncodePairs();
  const double* const decode = PerceptualDecodePairs();
  for (std::size_t x = 0; x < n; x += step) {
    const auto v = hn::LoadU(d, in + x);
    hn::StoreU(ToPerceptualLanes(d, encode, v), d, encoded + x);
    hn::StoreU(FromPerceptualLanes(d, decode, v), d, decoded + x);
    // The channels of a pixel: the value and its neighbours in the run.
    const auto g = hn::LoadU(d, in + n + x), b = hn::LoadU(d, in + 2 * n + x);
    hn::StoreU(LuminanceLanes(d, v, g, b), d, luminance + x);
    hn::StoreU(SmoothStep01Lanes(d, v), d, smooth + x);
  }
  for (std::size_t x = 0; x < n; x += hn::Lanes(dd))
    hn::StoreU(SmoothStep01Lanes(dd, hn::PromoteTo(dd, hn::LoadU(hn::Rebind<float, decltype(dd)>(), in + x))), dd,
               smoothDouble + x);
}

// in holds 3 n values; Whole picks whole registers of float, else the lanes of a double vector.
void PerceptualLanesRun(const float* in, std::size_t n, bool whole, float* encoded, float* decoded, float* luminance,
                        float* smooth, double* smoothDouble) {
  if (whole)
    LanesOf(hn::ScalableTag<float>(), in, n, encoded, decoded, luminance, smooth, smoothDouble);
  else
    LanesOf(hn::Rebind<float, hn::ScalableTag<double>>(), in, n, encoded, decoded, luminance, smooth, smoothDouble);
}

}  // namespace orvid::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/UClamp.h"
#include "core/UCpuLevels.h"

namespace orvid {
HWY_EXPORT(PerceptualLanesRun);
namespace {

// Values around every edge of the forms (NaN, signed zeros, 0 and 1 and the table's ends,
// infinities, huge and tiny ones) and then a sweep with noise over -0.1 .. 1.3.
std::vector<float> Inputs(std::size_t n) {
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> v = {std::numeric_limits<float>::quiet_NaN(), -0.0f, 0.0f, 1e-45f, 1e-38f, 1e-9f,
                          1.0f / 16384, 0.5f, std::nextafter(1.0f, 0.0f), 1.0f, std::nextafter(1.0f, 2.0f),
                          3.0f, 1e30f, inf, -inf, -1.0f, -1e-30f, 0.25f, 0.75f, 2.5f};
  std::uint32_t seed = 7;
  while (v.size() < 3 * n) {
    seed = seed * 1664525u + 1013904223u;
    v.push_back(-0.1f + 1.4f * static_cast<float>(v.size() % 997) / 997.0f + (seed >> 8) * 1e-9f);
  }
  return v;
}

std::uint32_t Bits(float f) { return std::bit_cast<std::uint32_t>(f); }
std::uint64_t Bits(double f) { return std::bit_cast<std::uint64_t>(f); }

TEST(PerceptualWide, EveryTargetAndWidthGivesTheOnePixelBits) {
  constexpr std::size_t n = 4096;
  const std::vector<float> in = Inputs(n);
  const float* const encode = PerceptualEncodeTable();
  const float* const decode = PerceptualDecodeTable();
  int targets = 0;
  ForEachCpuTarget([&](const char* name) {
    ++targets;
    for (const bool whole : {true, false}) {
      SCOPED_TRACE(std::string(name) + (whole ? " whole" : " double lanes"));
      std::vector<float> enc(n), dec(n), lum(n), smooth(n);
      std::vector<double> smoothD(n);
      HWY_DYNAMIC_DISPATCH(PerceptualLanesRun)(in.data(), n, whole, enc.data(), dec.data(), lum.data(),
                                               smooth.data(), smoothD.data());
      int wrong = 0;
      for (std::size_t i = 0; i < n && wrong < 5; ++i) {
        const float v = in[i];
        const bool same = Bits(enc[i]) == Bits(ToPerceptualIn(encode, v)) &&
                          Bits(dec[i]) == Bits(FromPerceptualIn(decode, v)) &&
                          Bits(lum[i]) == Bits(Luminance(v, in[n + i], in[2 * n + i])) &&
                          Bits(smooth[i]) == Bits(SmoothStep01(v)) &&
                          Bits(smoothD[i]) == Bits(SmoothStep01(static_cast<double>(v)));
        if (!same) {
          ++wrong;
          ADD_FAILURE() << "input " << i << " (" << v << "): " << enc[i] << " " << dec[i] << " " << lum[i] << " "
                        << smooth[i] << " " << smoothD[i];
        }
      }
    }
  });
  EXPECT_GE(targets, 1);
}

}  // namespace
}  // namespace orvid
#endif
