#pragma once
// Eight pixels at a time with AVX2, by the very same arithmetic as the one-pixel code (the same
// float and double operations in the same order, no fused multiply-add), so the bits agree.
// Row kernels take the first WidePixels(count) pixels this way and the rest one by one.
#include <cstdint>

#include "develop/UPerceptual.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define ORVID_WIDE_AVX2 1
#define ORVID_AVX2 __attribute__((target("avx2")))

namespace orvid::wide {

// The neighbouring entries table[i] and table[i + 1] for eight indices, read as pairs. Plain
// loads: the gather instruction is slow on processors that carry the microcode fix for gather
// data sampling, and these tables sit in the cache anyway.
ORVID_AVX2 inline void GatherPairs8(const float* table, __m256i index, __m256& lo, __m256& hi) {
  alignas(32) std::int32_t i[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(i), index);
  __m128 pair[4];
  for (int j = 0; j < 4; ++j) {
    const __m128 a = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(table + i[2 * j]));
    pair[j] = _mm_loadh_pi(a, reinterpret_cast<const __m64*>(table + i[2 * j + 1]));
  }
  const __m128 lo0 = _mm_shuffle_ps(pair[0], pair[1], _MM_SHUFFLE(2, 0, 2, 0));
  const __m128 hi0 = _mm_shuffle_ps(pair[0], pair[1], _MM_SHUFFLE(3, 1, 3, 1));
  const __m128 lo1 = _mm_shuffle_ps(pair[2], pair[3], _MM_SHUFFLE(2, 0, 2, 0));
  const __m128 hi1 = _mm_shuffle_ps(pair[2], pair[3], _MM_SHUFFLE(3, 1, 3, 1));
  lo = _mm256_insertf128_ps(_mm256_castps128_ps256(lo0), lo1, 1);
  hi = _mm256_insertf128_ps(_mm256_castps128_ps256(hi0), hi1, 1);
}

// lo + (hi - lo) * (f - i) in double, four lanes.
ORVID_AVX2 inline __m128 Lerp4(__m128 lo, __m128 hi, __m128 f, __m128i i) {
  const __m256d lod = _mm256_cvtps_pd(lo);
  const __m256d hid = _mm256_cvtps_pd(hi);
  const __m256d frac = _mm256_sub_pd(_mm256_cvtps_pd(f), _mm256_cvtepi32_pd(i));
  return _mm256_cvtpd_ps(_mm256_add_pd(lod, _mm256_mul_pd(_mm256_sub_pd(hid, lod), frac)));
}

// The perceptual table interpolation; v must lie in [0, 1) (other lanes are set to 0 first).
ORVID_AVX2 inline __m256 PerceptualLookup8(const float* table, __m256 v) {
  const __m256 f = _mm256_mul_ps(v, _mm256_set1_ps(static_cast<float>(PerceptualSteps)));
  const __m256i i = _mm256_cvttps_epi32(f);
  __m256 lo, hi;
  GatherPairs8(table, i, lo, hi);
  const __m128 a = Lerp4(_mm256_castps256_ps128(lo), _mm256_castps256_ps128(hi), _mm256_castps256_ps128(f),
                         _mm256_castsi256_si128(i));
  const __m128 b = Lerp4(_mm256_extractf128_ps(lo, 1), _mm256_extractf128_ps(hi, 1), _mm256_extractf128_ps(f, 1),
                         _mm256_extracti128_si256(i, 1));
  return _mm256_insertf128_ps(_mm256_castps128_ps256(a), b, 1);
}

// 1 + (v - 1) * slope (multiply) or / slope (divide) in double: the straight part above 1.
ORVID_AVX2 inline __m256 TopLine8(__m256 v, bool divide) {
  const __m256d one = _mm256_set1_pd(1.0), slope = _mm256_set1_pd(TopSlope);
  __m256d lo = _mm256_sub_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(v)), one);
  __m256d hi = _mm256_sub_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)), one);
  lo = divide ? _mm256_div_pd(lo, slope) : _mm256_mul_pd(lo, slope);
  hi = divide ? _mm256_div_pd(hi, slope) : _mm256_mul_pd(hi, slope);
  return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(_mm256_add_pd(one, lo))),
                              _mm256_cvtpd_ps(_mm256_add_pd(one, hi)), 1);
}

ORVID_AVX2 inline __m256 ToPerceptual8(const float* encode, __m256 y) {
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 top = _mm256_cmp_ps(y, one, _CMP_GE_OQ);
  const __m256 valid = _mm256_cmp_ps(y, _mm256_setzero_ps(), _CMP_GE_OQ);  // false for NaN
  const __m256 inside = _mm256_andnot_ps(top, valid);
  const __m256 look = PerceptualLookup8(encode, _mm256_and_ps(y, inside));
  if (_mm256_movemask_ps(top) == 0) return _mm256_and_ps(look, valid);
  return _mm256_and_ps(_mm256_blendv_ps(look, TopLine8(y, false), top), valid);
}

ORVID_AVX2 inline __m256 FromPerceptual8(const float* decode, __m256 v) {
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 top = _mm256_cmp_ps(v, one, _CMP_GE_OQ);
  const __m256 positive = _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_GT_OQ);
  const __m256 inside = _mm256_andnot_ps(top, positive);
  const __m256 look = PerceptualLookup8(decode, _mm256_and_ps(v, inside));
  if (_mm256_movemask_ps(top) == 0) return _mm256_and_ps(look, positive);
  return _mm256_and_ps(_mm256_blendv_ps(look, TopLine8(v, true), top), positive);
}

ORVID_AVX2 inline __m128 HalfLuminance(__m128 r, __m128 g, __m128 b) {
  const __m256d sum = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(LumR), _mm256_cvtps_pd(r)),
                                                  _mm256_mul_pd(_mm256_set1_pd(LumG), _mm256_cvtps_pd(g))),
                                    _mm256_mul_pd(_mm256_set1_pd(LumB), _mm256_cvtps_pd(b)));
  return _mm256_cvtpd_ps(sum);
}

// Eight interleaved pixels in and out.
ORVID_AVX2 inline void Load8(const float* rgb, __m256& r, __m256& g, __m256& b) {
  r = _mm256_setr_ps(rgb[0], rgb[3], rgb[6], rgb[9], rgb[12], rgb[15], rgb[18], rgb[21]);
  g = _mm256_setr_ps(rgb[1], rgb[4], rgb[7], rgb[10], rgb[13], rgb[16], rgb[19], rgb[22]);
  b = _mm256_setr_ps(rgb[2], rgb[5], rgb[8], rgb[11], rgb[14], rgb[17], rgb[20], rgb[23]);
}

ORVID_AVX2 inline void Store8(float* rgb, __m256 r, __m256 g, __m256 b) {
  alignas(32) float out[3][8];
  _mm256_store_ps(out[0], r);
  _mm256_store_ps(out[1], g);
  _mm256_store_ps(out[2], b);
  for (int j = 0; j < 8; ++j) {
    rgb[3 * j] = out[0][j];
    rgb[3 * j + 1] = out[1][j];
    rgb[3 * j + 2] = out[2][j];
  }
}

// Luminance of eight pixels, as Luminance computes it.
ORVID_AVX2 inline __m256 Luminance8(__m256 r, __m256 g, __m256 b) {
  const __m128 lo = HalfLuminance(_mm256_castps256_ps128(r), _mm256_castps256_ps128(g), _mm256_castps256_ps128(b));
  const __m128 hi =
      HalfLuminance(_mm256_extractf128_ps(r, 1), _mm256_extractf128_ps(g, 1), _mm256_extractf128_ps(b, 1));
  return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
}

// The leading pixels of a run that go eight at a time: a multiple of 8, or none without AVX2.
inline std::int64_t WidePixels(std::int64_t count) {
  static const bool has = __builtin_cpu_supports("avx2");
  return has ? count / 8 * 8 : 0;
}

}  // namespace orvid::wide

#else

namespace orvid::wide {
inline std::int64_t WidePixels(std::int64_t) { return 0; }
}  // namespace orvid::wide

#endif
