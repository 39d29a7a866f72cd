#include "core/UCpuLevels.h"

#include <hwy/highway.h>
#include <hwy/targets.h>

#include <atomic>

namespace orvid {

namespace {

// Every target compiled that the machine runs (Highway's bits; a lower bit is a better target).
TCpuTarget MachineTargets() {
  static const TCpuTarget targets = [] {
    TCpuTarget all = 0;
    for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) all |= target;
    return all;
  }();
  return targets;
}

TCpuTarget Best(TCpuTarget targets) { return targets & -targets; }

// The best target allowed; 0 for none capped.
std::atomic<TCpuTarget> gCap{0};

// The targets at or below `target`.
TCpuTarget AtMost(TCpuTarget target) { return MachineTargets() & ~(target - 1); }

TCpuLevel LevelOf(TCpuTarget target) {
#if HWY_ARCH_X86
  if (target == HWY_AVX2) return TCpuLevel::Avx2;
  if (target != 0 && target < HWY_AVX2) return TCpuLevel::Avx512;
#endif
  return TCpuLevel::Baseline;
}

}  // namespace

TCpuTarget CpuTarget() {
  const TCpuTarget cap = gCap.load(std::memory_order_relaxed);
  return Best(cap == 0 ? MachineTargets() : AtMost(cap));
}

std::vector<TCpuTarget> CpuTargets() {
  std::vector<TCpuTarget> targets;
  for (TCpuTarget left = MachineTargets(); left != 0; left &= left - 1) targets.push_back(Best(left));
  return targets;
}

const char* CpuTargetName(TCpuTarget target) { return hwy::TargetName(target); }

TCpuTargetCap::TCpuTargetCap(TCpuTarget target) : previous_(gCap.exchange(target)) {
  hwy::SetSupportedTargetsForTest(AtMost(target));
}

TCpuTargetCap::~TCpuTargetCap() {
  gCap.store(previous_);
  hwy::SetSupportedTargetsForTest(previous_ == 0 ? 0 : AtMost(previous_));
}

TCpuLevel CpuLevel() { return LevelOf(CpuTarget()); }

TCpuLevel MachineCpuLevel() { return LevelOf(Best(MachineTargets())); }

namespace {

// The best target of the level the machine has (the level's cap).
TCpuTarget BestOfLevel(TCpuLevel level) {
  for (const TCpuTarget target : CpuTargets())
    if (LevelOf(target) <= level) return target;
  return Best(MachineTargets());
}

}  // namespace

TCpuLevelCap::TCpuLevelCap(TCpuLevel level) : cap_(BestOfLevel(level)) {}

}  // namespace orvid
