#include "core/UCpuLevels.h"

#include <atomic>

namespace orvid {

namespace {

TCpuLevel DetectLevel() {
#if defined(ORVID_HAS_X86_LEVELS)
  __builtin_cpu_init();
  if (__builtin_cpu_supports(ORVID_TARGET_AVX512)) return TCpuLevel::Avx512;
  if (__builtin_cpu_supports(ORVID_TARGET_AVX2)) return TCpuLevel::Avx2;
#endif
  return TCpuLevel::Baseline;
}

std::atomic<int> gCap{static_cast<int>(TCpuLevel::Avx512)};

}  // namespace

TCpuLevel MachineCpuLevel() {
  static const TCpuLevel level = DetectLevel();
  return level;
}

TCpuLevel CpuLevel() {
  const int cap = gCap.load(std::memory_order_relaxed), machine = static_cast<int>(MachineCpuLevel());
  return static_cast<TCpuLevel>(cap < machine ? cap : machine);
}

TCpuLevelCap::TCpuLevelCap(TCpuLevel level)
    : previous_(static_cast<TCpuLevel>(gCap.exchange(static_cast<int>(level)))) {}

TCpuLevelCap::~TCpuLevelCap() { gCap.store(static_cast<int>(previous_)); }

}  // namespace orvid
