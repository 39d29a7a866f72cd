#pragma once
// Eight pixels at a time with AVX2, by the very same arithmetic as the one-pixel code (the same
// float and double operations in the same order, no fused multiply-add), so the bits agree.
// Row kernels take the first WidePixels(count) pixels this way and the rest one by one.
#include <cstdint>

#include "core/UCpuLevels.h"
#include "develop/UPerceptual.h"

#if defined(ORVID_HAS_X86_LEVELS)
#include <immintrin.h>
// A hand-written AVX2 kernel: compiled for the AVX2 level of core/UCpuLevels.h.
#define ORVID_AVX2 __attribute__((target(ORVID_TARGET_AVX2)))

namespace orvid::wide {

// The element `offset` bytes into a table.
template <class T, class TTable>
inline const T* AtByte(const TTable* table, std::uint32_t offset) {
  return reinterpret_cast<const T*>(reinterpret_cast<const char*>(table) + offset);
}

// The neighbouring entries table[i] and table[i + 1] for eight indices, read as pairs. Plain
// loads: the gather instruction is slow on processors that carry the microcode fix for gather
// data sampling, and these tables sit in the cache anyway.
ORVID_AVX2 inline void GatherPairs8(const float* table, __m256i index, __m256& lo, __m256& hi) {
  // Byte offsets (the indices are never negative), so that each read is one load from the table.
  alignas(32) std::uint32_t i[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(i), _mm256_slli_epi32(index, 2));
  __asm__("" : "+m"(i));
  __m128 pair[4];
  for (int j = 0; j < 4; ++j) {
    const __m128 a = _mm_loadl_pi(_mm_setzero_ps(), AtByte<__m64>(table, i[2 * j]));
    pair[j] = _mm_loadh_pi(a, AtByte<__m64>(table, i[2 * j + 1]));
  }
  const __m128 lo0 = _mm_shuffle_ps(pair[0], pair[1], _MM_SHUFFLE(2, 0, 2, 0));
  const __m128 hi0 = _mm_shuffle_ps(pair[0], pair[1], _MM_SHUFFLE(3, 1, 3, 1));
  const __m128 lo1 = _mm_shuffle_ps(pair[2], pair[3], _MM_SHUFFLE(2, 0, 2, 0));
  const __m128 hi1 = _mm_shuffle_ps(pair[2], pair[3], _MM_SHUFFLE(3, 1, 3, 1));
  lo = _mm256_insertf128_ps(_mm256_castps128_ps256(lo0), lo1, 1);
  hi = _mm256_insertf128_ps(_mm256_castps128_ps256(hi0), hi1, 1);
}

// The byte offsets of the pairs (two doubles each) of eight lane indices, never negative, stored
// and read back one by one (cheaper than extracting each lane): each read is then one load.
ORVID_AVX2 inline void StorePairOffsets(__m256i index, std::uint32_t (&out)[8]) {
  _mm256_store_si256(reinterpret_cast<__m256i*>(out), _mm256_slli_epi32(index, 4));
  // Keeps the compiler from turning the reads back into lane extracts.
  __asm__("" : "+m"(out));
}

// The perceptual table interpolation lo + (hi - lo) * (f - i) in double, from the pair table
// (lo, hi - lo); v must lie in [0, 1) (other lanes are set to 0 first).
ORVID_AVX2 inline __m256 PerceptualLookup8(const double* pairs, __m256 v) {
  const __m256 f = _mm256_mul_ps(v, _mm256_set1_ps(static_cast<float>(PerceptualSteps)));
  const __m256i i = _mm256_cvttps_epi32(f);
  // f - i is exact in float: 0 <= f - i < 1 and i is f rounded down.
  const __m256 frac = _mm256_sub_ps(f, _mm256_cvtepi32_ps(i));
  alignas(32) std::uint32_t k[8];
  StorePairOffsets(i, k);
  __m128 half[2];
  for (int h = 0; h < 2; ++h) {
    const double* p0 = AtByte<double>(pairs, k[4 * h]);
    const double* p1 = AtByte<double>(pairs, k[4 * h + 1]);
    const double* p2 = AtByte<double>(pairs, k[4 * h + 2]);
    const double* p3 = AtByte<double>(pairs, k[4 * h + 3]);
    const __m256d a = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(p0)), _mm_loadu_pd(p2), 1);
    const __m256d b = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(p1)), _mm_loadu_pd(p3), 1);
    const __m256d lo = _mm256_unpacklo_pd(a, b);
    const __m256d step = _mm256_unpackhi_pd(a, b);
    const __m256d t = _mm256_cvtps_pd(h == 0 ? _mm256_castps256_ps128(frac) : _mm256_extractf128_ps(frac, 1));
    half[h] = _mm256_cvtpd_ps(_mm256_add_pd(lo, _mm256_mul_pd(step, t)));
  }
  return _mm256_insertf128_ps(_mm256_castps128_ps256(half[0]), half[1], 1);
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

ORVID_AVX2 inline __m256 ToPerceptual8(const double* encode, __m256 y) {
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 top = _mm256_cmp_ps(y, one, _CMP_GE_OQ);
  const __m256 valid = _mm256_cmp_ps(y, _mm256_setzero_ps(), _CMP_GE_OQ);  // false for NaN
  const __m256 inside = _mm256_andnot_ps(top, valid);
  const __m256 look = PerceptualLookup8(encode, _mm256_and_ps(y, inside));
  if (_mm256_movemask_ps(top) == 0) return _mm256_and_ps(look, valid);
  return _mm256_and_ps(_mm256_blendv_ps(look, TopLine8(y, false), top), valid);
}

ORVID_AVX2 inline __m256 FromPerceptual8(const double* decode, __m256 v) {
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

// N independent lookups of eight lanes each, taken step by step together, so that the processor
// works on all of them at once instead of waiting on one chain of loads after the other.
template <int N>
ORVID_AVX2 inline void PerceptualLookupN(const double* pairs, const __m256 (&v)[N], __m256 (&out)[N]) {
  __m256 frac[N];
  // Byte offsets of the pairs (two doubles each): each read below is one load.
  alignas(32) std::uint32_t k[N][8];
  for (int j = 0; j < N; ++j) {
    const __m256 f = _mm256_mul_ps(v[j], _mm256_set1_ps(static_cast<float>(PerceptualSteps)));
    const __m256i i = _mm256_cvttps_epi32(f);
    frac[j] = _mm256_sub_ps(f, _mm256_cvtepi32_ps(i));
    _mm256_store_si256(reinterpret_cast<__m256i*>(k[j]), _mm256_slli_epi32(i, 4));
  }
  __asm__("" : "+m"(k));
  __m128 half[N][2];
  for (int h = 0; h < 2; ++h)
    for (int j = 0; j < N; ++j) {
      const double* p0 = AtByte<double>(pairs, k[j][4 * h]);
      const double* p1 = AtByte<double>(pairs, k[j][4 * h + 1]);
      const double* p2 = AtByte<double>(pairs, k[j][4 * h + 2]);
      const double* p3 = AtByte<double>(pairs, k[j][4 * h + 3]);
      const __m256d a = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(p0)), _mm_loadu_pd(p2), 1);
      const __m256d b = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(p1)), _mm_loadu_pd(p3), 1);
      const __m256d lo = _mm256_unpacklo_pd(a, b);
      const __m256d step = _mm256_unpackhi_pd(a, b);
      const __m256d t =
          _mm256_cvtps_pd(h == 0 ? _mm256_castps256_ps128(frac[j]) : _mm256_extractf128_ps(frac[j], 1));
      half[j][h] = _mm256_cvtpd_ps(_mm256_add_pd(lo, _mm256_mul_pd(step, t)));
    }
  for (int j = 0; j < N; ++j) out[j] = _mm256_insertf128_ps(_mm256_castps128_ps256(half[j][0]), half[j][1], 1);
}

// ToPerceptual8 (decode false) or FromPerceptual8 (decode true) of N vectors at once, in place.
template <bool Decode, int N>
ORVID_AVX2 inline void PerceptualN(const double* pairs, __m256 (&v)[N]) {
  const __m256 one = _mm256_set1_ps(1.0f);
  __m256 top[N], keep[N], in[N], look[N];
  for (int j = 0; j < N; ++j) {
    top[j] = _mm256_cmp_ps(v[j], one, _CMP_GE_OQ);
    // Encoding keeps values >= 0, decoding values > 0; both drop NaN.
    keep[j] = _mm256_cmp_ps(v[j], _mm256_setzero_ps(), Decode ? _CMP_GT_OQ : _CMP_GE_OQ);
    in[j] = _mm256_and_ps(v[j], _mm256_andnot_ps(top[j], keep[j]));
  }
  PerceptualLookupN<N>(pairs, in, look);
  for (int j = 0; j < N; ++j) {
    if (_mm256_movemask_ps(top[j]) != 0) look[j] = _mm256_blendv_ps(look[j], TopLine8(v[j], Decode), top[j]);
    v[j] = _mm256_and_ps(look[j], keep[j]);
  }
}

template <int N>
ORVID_AVX2 inline void ToPerceptualN(const double* encode, __m256 (&y)[N]) {
  PerceptualN<false, N>(encode, y);
}

template <int N>
ORVID_AVX2 inline void FromPerceptualN(const double* decode, __m256 (&v)[N]) {
  PerceptualN<true, N>(decode, v);
}

// Eight interleaved pixels in and out: three loads or stores, each channel gathered from them by
// blends and one permute (a lane at a time costs a load or store for each of the 24 floats).
ORVID_AVX2 inline void Load8(const float* rgb, __m256& r, __m256& g, __m256& b) {
  const __m256 a = _mm256_loadu_ps(rgb), m = _mm256_loadu_ps(rgb + 8), c = _mm256_loadu_ps(rgb + 16);
  r = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(a, m, 0x92), c, 0x24),
                               _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5));
  g = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(a, m, 0x24), c, 0x49),
                               _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6));
  b = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(a, m, 0x49), c, 0x92),
                               _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7));
}

ORVID_AVX2 inline void Store8(float* rgb, __m256 r, __m256 g, __m256 b) {
  const __m256 tr = _mm256_permutevar8x32_ps(r, _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5));
  const __m256 tg = _mm256_permutevar8x32_ps(g, _mm256_setr_epi32(5, 0, 3, 6, 1, 4, 7, 2));
  const __m256 tb = _mm256_permutevar8x32_ps(b, _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7));
  _mm256_storeu_ps(rgb, _mm256_blend_ps(_mm256_blend_ps(tr, tg, 0x92), tb, 0x24));
  _mm256_storeu_ps(rgb + 8, _mm256_blend_ps(_mm256_blend_ps(tr, tg, 0x24), tb, 0x49));
  _mm256_storeu_ps(rgb + 16, _mm256_blend_ps(_mm256_blend_ps(tr, tg, 0x49), tb, 0x92));
}

// `count` interleaved pixels (a multiple of 8) split into separate R, G and B runs and back.
ORVID_AVX2 inline void SplitRun(const float* rgb, std::int64_t count, float* r, float* g, float* b) {
  const __m256i toR = _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5);
  const __m256i toG = _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6);
  const __m256i toB = _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7);
  for (std::int64_t n = 0; n + 8 <= count; n += 8, rgb += 24) {
    const __m256 a = _mm256_loadu_ps(rgb), m = _mm256_loadu_ps(rgb + 8), c = _mm256_loadu_ps(rgb + 16);
    _mm256_storeu_ps(r + n, _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(a, m, 0x92), c, 0x24), toR));
    _mm256_storeu_ps(g + n, _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(a, m, 0x24), c, 0x49), toG));
    _mm256_storeu_ps(b + n, _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(a, m, 0x49), c, 0x92), toB));
  }
}

ORVID_AVX2 inline void JoinRun(const float* r, const float* g, const float* b, std::int64_t count, float* rgb) {
  const __m256i fromR = _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5);
  const __m256i fromG = _mm256_setr_epi32(5, 0, 3, 6, 1, 4, 7, 2);
  const __m256i fromB = _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7);
  for (std::int64_t n = 0; n + 8 <= count; n += 8, rgb += 24) {
    const __m256 tr = _mm256_permutevar8x32_ps(_mm256_loadu_ps(r + n), fromR);
    const __m256 tg = _mm256_permutevar8x32_ps(_mm256_loadu_ps(g + n), fromG);
    const __m256 tb = _mm256_permutevar8x32_ps(_mm256_loadu_ps(b + n), fromB);
    _mm256_storeu_ps(rgb, _mm256_blend_ps(_mm256_blend_ps(tr, tg, 0x92), tb, 0x24));
    _mm256_storeu_ps(rgb + 8, _mm256_blend_ps(_mm256_blend_ps(tr, tg, 0x24), tb, 0x49));
    _mm256_storeu_ps(rgb + 16, _mm256_blend_ps(_mm256_blend_ps(tr, tg, 0x49), tb, 0x92));
  }
}

// Luminance of eight pixels, as Luminance computes it.
ORVID_AVX2 inline __m256 Luminance8(__m256 r, __m256 g, __m256 b) {
  const __m128 lo = HalfLuminance(_mm256_castps256_ps128(r), _mm256_castps256_ps128(g), _mm256_castps256_ps128(b));
  const __m128 hi =
      HalfLuminance(_mm256_extractf128_ps(r, 1), _mm256_extractf128_ps(g, 1), _mm256_extractf128_ps(b, 1));
  return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
}

// SmoothStep01 (core/UClamp.h) in every lane, by the same operations: max and min take NaN to 0
// as its selects do.
ORVID_AVX2 inline __m256d SmoothStep01x4(__m256d t) {
  t = _mm256_min_pd(_mm256_max_pd(t, _mm256_setzero_pd()), _mm256_set1_pd(1.0));
  return _mm256_mul_pd(_mm256_mul_pd(t, t), _mm256_sub_pd(_mm256_set1_pd(3.0), _mm256_mul_pd(_mm256_set1_pd(2.0), t)));
}

ORVID_AVX2 inline __m256 SmoothStep01x8(__m256 t) {
  t = _mm256_min_ps(_mm256_max_ps(t, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
  return _mm256_mul_ps(_mm256_mul_ps(t, t), _mm256_sub_ps(_mm256_set1_ps(3.0f), _mm256_mul_ps(_mm256_set1_ps(2.0f), t)));
}

// Sixteen lanes at the AVX-512 level (ORVID_AVX512), by the same operations as the eight-lane
// forms above: masks where those blend, and the double steps eight lanes at a time.
#define ORVID_AVX512 __attribute__((target(ORVID_TARGET_AVX512)))
// The helpers of the sixteen-lane kernels. GCC inlines within a budget for the whole file: forced,
// these take none of it, and the eight-lane kernels' helpers are inlined as before.
#if defined(__clang__)
#define ORVID_AVX512_INLINE ORVID_AVX512 inline
#else
#define ORVID_AVX512_INLINE ORVID_AVX512 __attribute__((always_inline)) inline
#endif
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12's AVX-512 intrinsics start some results from a value they leave undefined on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

ORVID_AVX512_INLINE __m512 Join16(__m256 lo, __m256 hi) {
  return _mm512_castpd_ps(_mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_castps_pd(lo)), _mm256_castps_pd(hi), 1));
}
ORVID_AVX512_INLINE __m256 Low8(__m512 v) { return _mm512_castps512_ps256(v); }
ORVID_AVX512_INLINE __m256 High8(__m512 v) {
  return _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1));
}

// Two pairs of doubles, one from each address, as one vector a lane of each half.
ORVID_AVX512_INLINE __m256d PairsOf(const double* p, const double* q) {
  return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(p)), _mm_loadu_pd(q), 1);
}

// PerceptualLookupN for N vectors of sixteen lanes.
template <int N>
ORVID_AVX512_INLINE void PerceptualLookup16N(const double* pairs, const __m512 (&v)[N], __m512 (&out)[N]) {
  __m512 frac[N];
  alignas(64) std::uint32_t k[N][16];
  for (int j = 0; j < N; ++j) {
    const __m512 f = _mm512_mul_ps(v[j], _mm512_set1_ps(static_cast<float>(PerceptualSteps)));
    const __m512i i = _mm512_cvttps_epi32(f);
    frac[j] = _mm512_sub_ps(f, _mm512_cvtepi32_ps(i));
    _mm512_store_si512(k[j], _mm512_slli_epi32(i, 4));
  }
  __asm__("" : "+m"(k));
  __m256 half[N][2];
  for (int h = 0; h < 2; ++h)
    for (int j = 0; j < N; ++j) {
      const std::uint32_t* q = k[j] + 8 * h;
      // a holds the pairs of lanes 0, 2, 4, 6 of the half, b those of 1, 3, 5, 7.
      const __m512d a = _mm512_insertf64x4(_mm512_castpd256_pd512(PairsOf(AtByte<double>(pairs, q[0]),
                                                                          AtByte<double>(pairs, q[2]))),
                                           PairsOf(AtByte<double>(pairs, q[4]), AtByte<double>(pairs, q[6])), 1);
      const __m512d b = _mm512_insertf64x4(_mm512_castpd256_pd512(PairsOf(AtByte<double>(pairs, q[1]),
                                                                          AtByte<double>(pairs, q[3]))),
                                           PairsOf(AtByte<double>(pairs, q[5]), AtByte<double>(pairs, q[7])), 1);
      const __m512d lo = _mm512_unpacklo_pd(a, b);
      const __m512d step = _mm512_unpackhi_pd(a, b);
      const __m512d t = _mm512_cvtps_pd(h == 0 ? Low8(frac[j]) : High8(frac[j]));
      half[j][h] = _mm512_cvtpd_ps(_mm512_add_pd(lo, _mm512_mul_pd(step, t)));
    }
  for (int j = 0; j < N; ++j) out[j] = Join16(half[j][0], half[j][1]);
}

// TopLine8 of sixteen lanes.
ORVID_AVX512_INLINE __m512 TopLine16(__m512 v, bool divide) {
  const __m512d one = _mm512_set1_pd(1.0), slope = _mm512_set1_pd(TopSlope);
  __m512d lo = _mm512_sub_pd(_mm512_cvtps_pd(Low8(v)), one);
  __m512d hi = _mm512_sub_pd(_mm512_cvtps_pd(High8(v)), one);
  lo = divide ? _mm512_div_pd(lo, slope) : _mm512_mul_pd(lo, slope);
  hi = divide ? _mm512_div_pd(hi, slope) : _mm512_mul_pd(hi, slope);
  return Join16(_mm512_cvtpd_ps(_mm512_add_pd(one, lo)), _mm512_cvtpd_ps(_mm512_add_pd(one, hi)));
}

// PerceptualN for N vectors of sixteen lanes.
template <bool Decode, int N>
ORVID_AVX512_INLINE void Perceptual16N(const double* pairs, __m512 (&v)[N]) {
  __mmask16 top[N], keep[N];
  __m512 in[N], look[N];
  for (int j = 0; j < N; ++j) {
    top[j] = _mm512_cmp_ps_mask(v[j], _mm512_set1_ps(1.0f), _CMP_GE_OQ);
    // Encoding keeps values >= 0, decoding values > 0; both drop NaN.
    keep[j] = _mm512_cmp_ps_mask(v[j], _mm512_setzero_ps(), Decode ? _CMP_GT_OQ : _CMP_GE_OQ);
    in[j] = _mm512_maskz_mov_ps(static_cast<__mmask16>(keep[j] & ~top[j]), v[j]);
  }
  PerceptualLookup16N<N>(pairs, in, look);
  for (int j = 0; j < N; ++j) {
    if (top[j] != 0) look[j] = _mm512_mask_blend_ps(top[j], look[j], TopLine16(v[j], Decode));
    v[j] = _mm512_maskz_mov_ps(keep[j], look[j]);
  }
}

// Luminance8 of sixteen lanes.
ORVID_AVX512_INLINE __m256 Luminance8Of16(__m256 r, __m256 g, __m256 b) {
  const __m512d sum = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(_mm512_set1_pd(LumR), _mm512_cvtps_pd(r)),
                                                  _mm512_mul_pd(_mm512_set1_pd(LumG), _mm512_cvtps_pd(g))),
                                    _mm512_mul_pd(_mm512_set1_pd(LumB), _mm512_cvtps_pd(b)));
  return _mm512_cvtpd_ps(sum);
}
ORVID_AVX512_INLINE __m512 Luminance16(__m512 r, __m512 g, __m512 b) {
  return Join16(Luminance8Of16(Low8(r), Low8(g), Low8(b)), Luminance8Of16(High8(r), High8(g), High8(b)));
}

// SmoothStep01x4 of eight lanes.
ORVID_AVX512_INLINE __m512d SmoothStep01x8d(__m512d t) {
  t = _mm512_min_pd(_mm512_max_pd(t, _mm512_setzero_pd()), _mm512_set1_pd(1.0));
  return _mm512_mul_pd(_mm512_mul_pd(t, t), _mm512_sub_pd(_mm512_set1_pd(3.0), _mm512_mul_pd(_mm512_set1_pd(2.0), t)));
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Whether the kernels of sixteen lanes run: the kernels' level is AVX-512.
inline bool HasAvx512() { return CpuLevel() >= TCpuLevel::Avx512; }

// Whether the wide kernels and the row loops compiled for AVX2 run: the kernels' level
// (core/UCpuLevels.h) is AVX2 or above.
inline bool HasAvx2() { return CpuLevel() >= TCpuLevel::Avx2; }

// The leading pixels of a run that go eight at a time: a multiple of 8, or none without AVX2.
inline std::int64_t WidePixels(std::int64_t count) { return HasAvx2() ? count / 8 * 8 : 0; }

}  // namespace orvid::wide

#else

namespace orvid::wide {
inline bool HasAvx2() { return false; }
inline std::int64_t WidePixels(std::int64_t) { return 0; }
}  // namespace orvid::wide

#endif
