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
