#pragma once
#include <cstdint>
#include <vector>

// Which vector target the pixel kernels run at, and the cap the tests that compare targets use.
//
// A kernel is written once, over Highway's portable vectors (hwy/highway.h), in its own unit.
// Highway compiles that unit once for each target the build knows (on x86-64: SSSE3, SSE4, AVX2,
// AVX-512 and a one-lane scalar form; on arm64: NEON and SVE) and a call runs the copy of the
// target CpuTarget() names: the machine's best, unless a test caps it lower. Every target gives
// the same bytes: the build forbids fused multiply-adds (-ffp-contract=off), and kernels use no
// operation whose result depends on the target (no MulAdd, no approximate reciprocal or square
// root, no reassociated sums): each lane does a column's operations in the formula's order.
// Where a kernel reads a table at each lane's own index, it uses TableLanes (core/UVectorOps-inl.h).
//
// A kernel, in its unit:
//
//   #undef HWY_TARGET_INCLUDE
//   #define HWY_TARGET_INCLUDE "develop/UExample.cpp"  // this file, compiled once a target
//   #include <hwy/foreach_target.h>
//   #include <hwy/highway.h>
//   HWY_BEFORE_NAMESPACE();
//   namespace orvid::HWY_NAMESPACE {
//   namespace hn = hwy::HWY_NAMESPACE;
//   void ScaleRow(const float* in, float* out, int n, float k) {
//     const hn::ScalableTag<float> d;
//     const int step = static_cast<int>(hn::Lanes(d));
//     int x = 0;
//     for (; x + step <= n; x += step) hn::StoreU(hn::Mul(hn::LoadU(d, in + x), hn::Set(d, k)), d, out + x);
//     for (; x < n; ++x) out[x] = in[x] * k;  // the same formula, a column at a time
//   }
//   }  // namespace orvid::HWY_NAMESPACE
//   HWY_AFTER_NAMESPACE();
//   #if HWY_ONCE
//   namespace orvid {
//   HWY_EXPORT(ScaleRow);
//   void ScaleRow(const float* in, float* out, int n, float k) { HWY_DYNAMIC_DISPATCH(ScaleRow)(in, out, n, k); }
//   }  // namespace orvid
//   #endif
//
// Everything of the unit that is not a kernel stands inside `#if HWY_ONCE`. Its test runs the
// kernel at each target of CpuTargets() under a TCpuTargetCap and compares the bytes with a plain
// scalar form of the formula (ForEachCpuTarget below). Plain loops that the compiler vectorises
// alike at every level may instead stay an ORVID_LEVELS body, compiled for the levels below.

namespace orvid {

// One of Highway's targets (a HWY_* bit).
using TCpuTarget = std::int64_t;

// The target kernels run at now.
TCpuTarget CpuTarget();

// Every target the build compiled and this machine runs, best first.
std::vector<TCpuTarget> CpuTargets();

// The target's name, as Highway gives it ("AVX3", "AVX2", "SSE4", "NEON", "SCALAR", ...).
const char* CpuTargetName(TCpuTarget target);

// Kernels run at most at `target` while this lives (tests that compare targets); the cap in force
// before comes back after. The whole process is capped: only a test that runs nothing else
// meanwhile may hold one.
class TCpuTargetCap {
 public:
  explicit TCpuTargetCap(TCpuTarget target);
  ~TCpuTargetCap();
  TCpuTargetCap(const TCpuTargetCap&) = delete;
  TCpuTargetCap& operator=(const TCpuTargetCap&) = delete;

 private:
  TCpuTarget previous_;
};

// Runs `run(name)` once at each target of CpuTargets(), capped to it.
template <typename F>
void ForEachCpuTarget(F&& run) {
  for (const TCpuTarget target : CpuTargets()) {
    const TCpuTargetCap cap(target);
    run(CpuTargetName(target));
  }
}

// The levels of an ORVID_LEVELS body, as the target in force gives them: AVX-512 for Highway's
// AVX-512 targets, AVX2 for its AVX2 target, the baseline below.
enum class TCpuLevel : int { Baseline = 0, Avx2 = 1, Avx512 = 2 };
TCpuLevel CpuLevel();
TCpuLevel MachineCpuLevel();

// Caps the target at the best one of the level (tests written per level).
class TCpuLevelCap {
 public:
  explicit TCpuLevelCap(TCpuLevel level);
  TCpuLevelCap(const TCpuLevelCap&) = delete;
  TCpuLevelCap& operator=(const TCpuLevelCap&) = delete;

 private:
  TCpuTargetCap cap_;
};

}  // namespace orvid

#if defined(__x86_64__) && !defined(ORVID_NO_VECTOR_PATHS)
#define ORVID_HAS_X86_LEVELS 1
#define ORVID_TARGET_AVX2 "avx2"
#define ORVID_TARGET_AVX512 "avx512bw"
#endif

// The body of a kernel: inlined into each level's copy.
#define ORVID_LEVEL_BODY [[gnu::always_inline]] inline

// Defines the kernel `ret name params`, which runs `name##Body args` compiled for CpuLevel(): a
// plain loop the compiler vectorises for each level alike.
#if defined(ORVID_HAS_X86_LEVELS)
#define ORVID_LEVELS_RUNNING(ret, name, params, args, avx512, avx2, baseline)                           \
  [[gnu::target(ORVID_TARGET_AVX512), gnu::noinline]] ret name##Avx512 params { return avx512 args; } \
  [[gnu::target(ORVID_TARGET_AVX2), gnu::noinline]] ret name##Avx2 params { return avx2 args; }       \
  [[gnu::noinline]] ret name##Baseline params { return baseline args; }                               \
  ret name params {                                                                                   \
    switch (::orvid::CpuLevel()) {                                                                    \
      case ::orvid::TCpuLevel::Avx512:                                                                \
        return name##Avx512 args;                                                                     \
      case ::orvid::TCpuLevel::Avx2:                                                                  \
        return name##Avx2 args;                                                                       \
      default:                                                                                        \
        return name##Baseline args;                                                                   \
    }                                                                                                 \
  }
#define ORVID_LEVELS(ret, name, params, args) \
  ORVID_LEVELS_RUNNING(ret, name, params, args, name##Body, name##Body, name##Body)
#else
#define ORVID_LEVELS(ret, name, params, args) \
  [[gnu::noinline]] ret name params { return name##Body args; }
#endif
