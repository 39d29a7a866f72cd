// Helpers of our own for the vector kernels (core/UCpuLevels.h), compiled for each target with
// the unit that includes them: include this after hwy/highway.h, outside any namespace.

#if defined(ORVID_CORE_VECTOR_OPS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef ORVID_CORE_VECTOR_OPS_INL_H_
#undef ORVID_CORE_VECTOR_OPS_INL_H_
#else
#define ORVID_CORE_VECTOR_OPS_INL_H_
#endif

#include <hwy/highway.h>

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

}  // namespace orvid::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // ORVID_CORE_VECTOR_OPS_INL_H_
