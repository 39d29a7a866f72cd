// The perceptual transform, luminance and the smooth step over vectors of lanes, by the very same
// arithmetic as the one-pixel forms of develop/UPerceptual.h and core/UClamp.h (the same float and
// double operations in the same order, no fused multiply-add), so every lane gives the bits a
// column gives. Compiled for each target with the unit that includes it: include it after
// hwy/highway.h, outside any namespace (core/UCpuLevels.h shows the pattern).
//
// A float vector of any width goes in; the double steps take as many lanes as a double vector
// holds at a time, so tags wider than that are split into halves and the halves joined.

#if defined(ORVID_DEVELOP_PERCEPTUAL_WIDE_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef ORVID_DEVELOP_PERCEPTUAL_WIDE_INL_H_
#undef ORVID_DEVELOP_PERCEPTUAL_WIDE_INL_H_
#else
#define ORVID_DEVELOP_PERCEPTUAL_WIDE_INL_H_
#endif

#include <hwy/highway.h>

#include <cstdint>

#include "core/UVectorOps-inl.h"
#include "develop/UPerceptual.h"

HWY_BEFORE_NAMESPACE();
namespace orvid::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Doubles rounded to float as a cast rounds them, values beyond the float range to infinity: the
// one-lane targets' own DemoteTo saturates to the largest float instead, so they cast lane by lane.
template <class DF, class VD>
HWY_INLINE hn::Vec<DF> DemoteToFloat(DF df, VD v) {
  if constexpr (HWY_TARGET == HWY_SCALAR || HWY_TARGET == HWY_EMU128) {
    const hn::Rebind<double, DF> dd;
    HWY_ALIGN double wide[hn::MaxLanes(dd)];
    HWY_ALIGN float narrow[hn::MaxLanes(df)];
    hn::Store(v, dd, wide);
    for (size_t i = 0; i < hn::Lanes(df); ++i) narrow[i] = static_cast<float>(wide[i]);
    return hn::Load(df, narrow);
  } else {
    return hn::DemoteTo(df, v);
  }
}

// f's whole part (as a cast to int truncates it) and f less that part, exact, for 0 <= f < 2^23:
// the whole part plus 2^23 is a float whose low bits are the integer.
template <class DF>
HWY_INLINE void WholeAndFraction(DF df, hn::Vec<DF> f, hn::Vec<hn::RebindToSigned<DF>>& whole, hn::Vec<DF>& fraction) {
  const hn::RebindToSigned<DF> di;
  const hn::Vec<DF> t = hn::Trunc(f);
  whole = hn::Sub(hn::BitCast(di, hn::Add(t, hn::Set(df, 8388608.0f))), hn::Set(di, 0x4B000000));
  fraction = hn::Sub(f, t);
}

// Whether a double vector holds every lane of a float tag.
template <class DF>
inline constexpr bool kFitsDouble = hn::MaxLanes(DF()) <= hn::MaxLanes(hn::ScalableTag<double>());

// f(dd, lanes) over v's lanes widened to double, each result rounded back to float. (Combine and
// the halves, which a one-lane target lacks, are found by argument-dependent lookup when a wider
// tag instantiates them.)
template <class DF, class F>
HWY_INLINE hn::Vec<DF> InDouble(DF df, hn::Vec<DF> v, const F& f) {
  if constexpr (kFitsDouble<DF>) {
    const hn::Rebind<double, DF> dd;
    return DemoteToFloat(df, f(dd, hn::PromoteTo(dd, v)));
  } else {
    const hn::Half<DF> dh;
    return Combine(df, InDouble(dh, UpperHalf(dh, v), f), InDouble(dh, LowerHalf(dh, v), f));
  }
}

// The same of three float vectors at once (a sum of channels).
template <class DF, class F>
HWY_INLINE hn::Vec<DF> InDouble3(DF df, hn::Vec<DF> a, hn::Vec<DF> b, hn::Vec<DF> c, const F& f) {
  if constexpr (kFitsDouble<DF>) {
    const hn::Rebind<double, DF> dd;
    return DemoteToFloat(df, f(dd, hn::PromoteTo(dd, a), hn::PromoteTo(dd, b), hn::PromoteTo(dd, c)));
  } else {
    const hn::Half<DF> dh;
    return Combine(df, InDouble3(dh, UpperHalf(dh, a), UpperHalf(dh, b), UpperHalf(dh, c), f),
                       InDouble3(dh, LowerHalf(dh, a), LowerHalf(dh, b), LowerHalf(dh, c), f));
  }
}

// Table reads at lane indices. The indices are stored as byte offsets and read back one by one
// (volatile: a store and plain loads cost less than taking each lane out of the register), and
// each vector is put together from a few whole loads and shuffles: lanes written one by one to
// memory and read back as a vector would wait for the stores.
template <size_t N>
struct TLaneOffsets {
  HWY_ALIGN std::uint32_t Stored[N];

  // The element `k`'s offset into `table`.
  template <class T>
  const T* At(const T* table, size_t k) const {
    const volatile std::uint32_t* const at = Stored;
    return reinterpret_cast<const T*>(reinterpret_cast<const char*>(table) + at[k]);
  }
};

// The byte offsets of elements `index` (an int32 vector, never negative) of 1 << Shift bytes each.
template <int Shift, class VI>
HWY_INLINE TLaneOffsets<hn::MaxLanes(hn::DFromV<VI>())> LaneOffsets(VI index) {
  const hn::RebindToUnsigned<hn::DFromV<VI>> du;
  TLaneOffsets<hn::MaxLanes(du)> offsets;
  hn::Store(hn::BitCast(du, hn::ShiftLeft<Shift>(index)), du, offsets.Stored);
  return offsets;
}

// d's lanes as pairs (table[i], table[i + 1]) of lanes k = first, first + 1, ...
template <class D, size_t N>
HWY_INLINE hn::Vec<D> PairRun(D d, const hn::TFromD<D>* HWY_RESTRICT table, const TLaneOffsets<N>& at,
                              size_t first) {
  if constexpr (hn::MaxLanes(d) == 2) {
    return hn::LoadU(d, at.At(table, first));
  } else {
    const hn::Half<D> dh;
    return Combine(d, PairRun(dh, table, at, first + hn::MaxLanes(dh) / 2), PairRun(dh, table, at, first));
  }
}

// d's lanes (doubles) as 128-bit blocks of pairs of lanes k = first, first + 2, ...
template <class DD, size_t N>
HWY_INLINE hn::Vec<DD> PairBlocks(DD dd, const hn::TFromD<DD>* HWY_RESTRICT pairs, const TLaneOffsets<N>& at,
                                  size_t first) {
  if constexpr (hn::MaxLanes(dd) == 2) {
    return hn::LoadU(dd, at.At(pairs, first));
  } else {
    const hn::Half<DD> dh;
    return Combine(dd, PairBlocks(dh, pairs, at, first + hn::MaxLanes(dd) / 2), PairBlocks(dh, pairs, at, first));
  }
}

// table[i] and table[i + 1] of lanes first, first + 1, ... of the offsets `at`, as d's lanes.
template <class D, size_t N>
HWY_INLINE void PairLanesAt(D d, const hn::TFromD<D>* HWY_RESTRICT table, const TLaneOffsets<N>& at, size_t first,
                            hn::Vec<D>& lo, hn::Vec<D>& hi) {
  using T = hn::TFromD<D>;
  if constexpr (hn::MaxLanes(d) == 1 || HWY_HAVE_SCALABLE) {
    HWY_ALIGN T firsts[hn::MaxLanes(d)];
    HWY_ALIGN T seconds[hn::MaxLanes(d)];
    for (size_t i = 0; i < hn::Lanes(d); ++i) {
      firsts[i] = at.At(table, first + i)[0];
      seconds[i] = at.At(table, first + i)[1];
    }
    lo = hn::Load(d, firsts);
    hi = hn::Load(d, seconds);
  } else if constexpr (sizeof(T) == 8) {
    // Blocks of the even lanes' pairs and of the odd lanes' pairs, interleaved.
    const hn::Vec<D> even = PairBlocks(d, table, at, first), odd = PairBlocks(d, table, at, first + 1);
    lo = InterleaveLower(d, even, odd);
    hi = InterleaveUpper(d, even, odd);
  } else {
    const hn::Vec<D> a = PairRun(d, table, at, first), b = PairRun(d, table, at, first + hn::MaxLanes(d) / 2);
    lo = ConcatEven(d, b, a);
    hi = ConcatOdd(d, b, a);
  }
}

// table[i] and table[i + 1] at each lane's index i (never negative; an int32 vector of as many
// lanes as d; float or double tables).
template <class D, class VI>
HWY_INLINE void TablePairLanes(D d, const hn::TFromD<D>* HWY_RESTRICT table, VI index, hn::Vec<D>& lo,
                               hn::Vec<D>& hi) {
  PairLanesAt(d, table, LaneOffsets<sizeof(hn::TFromD<D>) == 8 ? 3 : 2>(index), 0, lo, hi);
}

// lo + step * frac in double of the pairs (lo, step) at lanes first, first + 1, ... of `at`.
template <class DF, size_t N>
HWY_INLINE hn::Vec<DF> InterpolateAt(DF df, const double* HWY_RESTRICT pairs, const TLaneOffsets<N>& at, size_t first,
                                     hn::Vec<DF> frac) {
  if constexpr (kFitsDouble<DF>) {
    const hn::Rebind<double, DF> dd;
    hn::Vec<decltype(dd)> lo, step;
    PairLanesAt(dd, pairs, at, first, lo, step);
    return DemoteToFloat(df, hn::Add(lo, hn::Mul(step, hn::PromoteTo(dd, frac))));
  } else {
    const hn::Half<DF> dh;
    return Combine(df, InterpolateAt(dh, pairs, at, first + hn::MaxLanes(dh), UpperHalf(dh, frac)),
                   InterpolateAt(dh, pairs, at, first, LowerHalf(dh, frac)));
  }
}

// The table interpolation lo + (hi - lo) * (f - i) in double, from the pair table (lo, hi - lo)
// of develop/UPerceptual.h; v must lie in [0, 1).
template <class DF>
HWY_INLINE hn::Vec<DF> PerceptualLookup(DF df, const double* HWY_RESTRICT pairs, hn::Vec<DF> v) {
  const auto f = hn::Mul(v, hn::Set(df, static_cast<float>(PerceptualSteps)));
  hn::Vec<hn::RebindToSigned<DF>> i;
  hn::Vec<DF> frac;
  WholeAndFraction(df, f, i, frac);
  // Each pair is 16 bytes.
  return InterpolateAt(df, pairs, LaneOffsets<4>(i), 0, frac);
}

// 1 + (v - 1) * TopSlope (Divide false) or / TopSlope (true) in double: the straight part above 1.
template <bool Divide, class DF>
HWY_INLINE hn::Vec<DF> PerceptualTopLine(DF df, hn::Vec<DF> v) {
  return InDouble(df, v, [](auto dd, auto x) {
    const auto one = hn::Set(dd, 1.0), slope = hn::Set(dd, TopSlope);
    const auto above = hn::Sub(x, one);
    return hn::Add(one, Divide ? hn::Div(above, slope) : hn::Mul(above, slope));
  });
}

// ToPerceptualIn (Decode false) or FromPerceptualIn (Decode true) of every lane: the pair table
// is PerceptualEncodePairs() or PerceptualDecodePairs().
template <bool Decode, class DF>
HWY_INLINE hn::Vec<DF> PerceptualLanes(DF df, const double* HWY_RESTRICT pairs, hn::Vec<DF> v) {
  const auto zero = hn::Zero(df);
  const auto top = hn::Ge(v, hn::Set(df, 1.0f));
  // Encoding keeps values >= 0, decoding values > 0; both drop NaN.
  const auto keep = Decode ? hn::Gt(v, zero) : hn::Ge(v, zero);
  auto look = PerceptualLookup(df, pairs, hn::IfThenElseZero(hn::AndNot(top, keep), v));
  if (!hn::AllFalse(df, top)) look = hn::IfThenElse(top, PerceptualTopLine<Decode>(df, v), look);
  return hn::IfThenElseZero(keep, look);
}

// Linear to perceptual (ToPerceptualIn): negative values and NaN give 0.
template <class DF>
HWY_INLINE hn::Vec<DF> ToPerceptualLanes(DF df, const double* HWY_RESTRICT encodePairs, hn::Vec<DF> y) {
  return PerceptualLanes<false>(df, encodePairs, y);
}

// Perceptual to linear (FromPerceptualIn): values <= 0 and NaN give 0.
template <class DF>
HWY_INLINE hn::Vec<DF> FromPerceptualLanes(DF df, const double* HWY_RESTRICT decodePairs, hn::Vec<DF> v) {
  return PerceptualLanes<true>(df, decodePairs, v);
}

// Luminance (develop/UPerceptual.h) of every lane, in double as it computes it.
template <class DF>
HWY_INLINE hn::Vec<DF> LuminanceLanes(DF df, hn::Vec<DF> r, hn::Vec<DF> g, hn::Vec<DF> b) {
  return InDouble3(df, r, g, b, [](auto dd, auto x, auto y, auto z) {
    return hn::Add(hn::Add(hn::Mul(hn::Set(dd, LumR), x), hn::Mul(hn::Set(dd, LumG), y)),
                   hn::Mul(hn::Set(dd, LumB), z));
  });
}

// Clamp01 (core/UClamp.h) of every lane by the same selects: NaN and -0 give +0.
template <class D>
HWY_INLINE hn::Vec<D> Clamp01Lanes(D d, hn::Vec<D> t) {
  const auto zero = hn::Zero(d), one = hn::Set(d, hn::TFromD<D>(1));
  t = hn::IfThenElse(hn::Gt(t, zero), t, zero);
  return hn::IfThenElse(hn::Lt(t, one), t, one);
}

// SmoothStep01 (core/UClamp.h) of every lane, float or double.
template <class D>
HWY_INLINE hn::Vec<D> SmoothStep01Lanes(D d, hn::Vec<D> t) {
  using T = hn::TFromD<D>;
  t = Clamp01Lanes(d, t);
  return hn::Mul(hn::Mul(t, t), hn::Sub(hn::Set(d, T(3)), hn::Mul(hn::Set(d, T(2)), t)));
}

}  // namespace orvid::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // ORVID_DEVELOP_PERCEPTUAL_WIDE_INL_H_
