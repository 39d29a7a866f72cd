// Helpers of our own for the vector kernels (core/UCpuLevels.h), compiled for each target with
// the unit that includes them: include this after hwy/highway.h, outside any namespace.

#if defined(ORVID_CORE_VECTOR_OPS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef ORVID_CORE_VECTOR_OPS_INL_H_
#undef ORVID_CORE_VECTOR_OPS_INL_H_
#else
#define ORVID_CORE_VECTOR_OPS_INL_H_
#endif

#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace orvid::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// table[index] in each lane. Lane by lane through memory: the processors' gathers are slower than
// that for the short tables of the pixel code, which stay in the first-level cache.
template <class D, class DI = hn::RebindToSigned<D>>
HWY_INLINE hn::Vec<D> TableLanes(D d, const hn::TFromD<D>* HWY_RESTRICT table, hn::Vec<DI> index) {
  const DI di;
  HWY_ALIGN hn::TFromD<DI> at[hn::MaxLanes(di)];
  HWY_ALIGN hn::TFromD<D> values[hn::MaxLanes(d)];
  hn::Store(index, di, at);
  for (size_t i = 0; i < hn::Lanes(d); ++i) values[i] = table[at[i]];
  return hn::Load(d, values);
}

// The pairs (table[2 i], table[2 i + 1]) at the indices i of at[0 .. n / 2 - 1], n the lanes of d,
// side by side: each pair is one load, and the halves of the vector are joined in registers
// (lanes written to memory one by one and read back as a vector wait for every write).
template <class D>
HWY_INLINE hn::Vec<D> PairsAt(D d, const hn::TFromD<D>* HWY_RESTRICT table, const std::int32_t* HWY_RESTRICT at) {
  if constexpr (hn::MaxLanes(D()) <= 2) {
    return hn::LoadU(d, table + 2 * at[0]);
  } else {
    const hn::Half<D> dh;
    // Combine is found by argument-dependent lookup: a one-lane target has none, and never gets here.
    return Combine(d, PairsAt(dh, table, at + hn::Lanes(dh) / 2), PairsAt(dh, table, at));
  }
}

// A pair table's two values at each lane's pair index i (never negative; an int32 vector of as
// many lanes as d): first = table[2 i], second = table[2 i + 1].
template <class D, class VI>
HWY_INLINE void TablePairs(D d, const hn::TFromD<D>* HWY_RESTRICT table, VI index, hn::Vec<D>& first,
                           hn::Vec<D>& second) {
  const hn::DFromV<VI> di;
  HWY_ALIGN std::int32_t at[hn::MaxLanes(di)];
  hn::Store(index, di, at);
  if constexpr (hn::MaxLanes(D()) < 2) {
    first = hn::Set(d, table[2 * at[0]]);
    second = hn::Set(d, table[2 * at[0] + 1]);
  } else {
    const size_t half = hn::Lanes(d) / 2;
    const hn::Vec<D> low = PairsAt(d, table, at), high = PairsAt(d, table, at + half);
    first = ConcatEven(d, high, low);
    second = ConcatOdd(d, high, low);
  }
}

// step(d, x) over the columns from .. to - 1: whole vectors of d from `from` on, then the columns
// left over one at a time, through the same step on a vector of one lane.
template <class D, class TStep>
HWY_INLINE void StepColumns(D d, std::ptrdiff_t from, std::ptrdiff_t to, const TStep& step) {
  const auto n = static_cast<std::ptrdiff_t>(hn::Lanes(d));
  std::ptrdiff_t x = from;
  for (; x + n <= to; x += n) step(d, x);
  const hn::CappedTag<hn::TFromD<D>, 1> one;
  for (; x < to; ++x) step(one, x);
}

// The same for a step that reads no column it writes: the columns left over are one more vector,
// which ends at `to` and computes a few columns twice, to the same values. A run narrower than a
// vector goes a column at a time.
template <class D, class TStep>
HWY_INLINE void StepColumnsToEnd(D d, std::ptrdiff_t from, std::ptrdiff_t to, const TStep& step) {
  const auto n = static_cast<std::ptrdiff_t>(hn::Lanes(d));
  if (to - from < n) return StepColumns(d, from, to, step);
  std::ptrdiff_t x = from;
  for (; x + n <= to; x += n) step(d, x);
  if (x < to) step(d, to - n);
}

}  // namespace orvid::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // ORVID_CORE_VECTOR_OPS_INL_H_
