#pragma once

// The processor levels the pixel kernels run at, and the one way a kernel is compiled for them.
//
// A row kernel written as a body and ORVID_LEVELS is compiled, on x86-64, for the baseline (SSE2:
// four floats a vector), for AVX2 (eight) and for AVX-512 (sixteen), and each call runs the copy
// of the level CpuLevel() gives: the processor's highest, unless a test caps it lower. The compiler
// vectorises each copy's loops itself, and without leave to reassociate (no fast-math) and with
// multiply-adds never fused (the build forbids contraction) each lane does a column's operations
// in the body's order: every level gives the same numbers, only more of them a step. A kernel of
// ORVID_LANE_LEVELS, for stencils a compiler vectorises poorly, is one template over the type of a
// step (core/ULanes.h): float at the baseline, vectorised by the compiler as a body is, and lanes
// written out at AVX2 and AVX-512. Each level runs the same operations in the same order, except
// where the kernel says why another way gives the same bits, and its levels test compares the
// bytes. What the body inlines is compiled for its level too. The hand-written AVX2 kernels
// (develop/UPerceptualWide.h, ORVID_AVX2) read tables at each lane's index, which the compilers
// make slow from vector extensions (lane by lane, or as gathers); they are compiled for the same
// AVX2 and ask the same CpuLevel() whether they may run. The portable build
// (ORVID_NO_VECTOR_PATHS) and other processors compile the body once, for the baseline.
//
// The level is chosen by us at each call rather than by the loader's target clones, so that a test
// can run every level on one machine and compare their bytes. Each level is named once, by the
// features both compilers know alike (ORVID_TARGET_AVX2, ORVID_TARGET_AVX512), and the same names
// are checked at run time. ORVID_HAS_X86_LEVELS is the one test for x86-64 code in the program:
// the levels, the hand-written AVX2 kernels and the SSE2 paths of the baseline.

namespace orvid {

enum class TCpuLevel : int { Baseline = 0, Avx2 = 1, Avx512 = 2 };

// The level kernels run at now.
TCpuLevel CpuLevel();

// The processor's highest level (the baseline where the kernels are compiled only for it).
TCpuLevel MachineCpuLevel();

// Kernels run at most at `level` while this lives (tests that compare the levels); the cap in
// force before comes back after. The whole process is capped: only a test that runs nothing else
// meanwhile may hold one.
class TCpuLevelCap {
 public:
  explicit TCpuLevelCap(TCpuLevel level);
  ~TCpuLevelCap();
  TCpuLevelCap(const TCpuLevelCap&) = delete;
  TCpuLevelCap& operator=(const TCpuLevelCap&) = delete;

 private:
  TCpuLevel previous_;
};

}  // namespace orvid

#if defined(__x86_64__) && !defined(ORVID_NO_VECTOR_PATHS) && (defined(__clang__) || defined(__GNUC__))
#define ORVID_HAS_X86_LEVELS 1
#define ORVID_TARGET_AVX2 "avx2"
#define ORVID_TARGET_AVX512 "avx512bw"
#endif

// The body of a kernel: inlined into each level's copy.
#define ORVID_LEVEL_BODY [[gnu::always_inline]] inline

// Defines the kernel `ret name params`, which runs `name##Body args` compiled for CpuLevel().
// ORVID_LANE_LEVELS: the same, of the template `name##Of<V> args`, with V float at the baseline
// and in the portable build, TLanes<8> at AVX2 and TLanes<16> at AVX-512 (core/ULanes.h).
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
#define ORVID_LANE_LEVELS(ret, name, params, args)                                                   \
  ORVID_LEVELS_RUNNING(ret, name, params, args, name##Of<::orvid::TLanes<16>>, name##Of<::orvid::TLanes<8>>, \
                       name##Of<float>)
#else
#define ORVID_LEVELS(ret, name, params, args) \
  [[gnu::noinline]] ret name params { return name##Body args; }
#define ORVID_LANE_LEVELS(ret, name, params, args) \
  [[gnu::noinline]] ret name params { return name##Of<float> args; }
#endif
