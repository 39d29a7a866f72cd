#pragma once

// A row kernel marked ORVID_X86_LEVELS is compiled, on x86-64, for the AVX2 and the AVX-512 levels
// as well as the baseline, and the processor's level is picked at run time: the baseline build's
// loops run four floats at a time, the wider levels eight. Multiply-adds are never fused (the build
// forbids contraction) and no operation is reordered, so every level gives the same numbers.
// What the kernel inlines is compiled for its level too. The two compilers name the levels
// differently: clang 14 takes "arch=" clones but its run-time choice among them never picks one on
// an Intel or AMD processor, and GCC 12 takes no "avx512bw" clone.
#if defined(__x86_64__) && !defined(ORVID_NO_VECTOR_PATHS) && defined(__clang__)
#define ORVID_X86_LEVELS __attribute__((target_clones("avx512bw", "avx2", "default")))
#elif defined(__x86_64__) && !defined(ORVID_NO_VECTOR_PATHS) && defined(__GNUC__)
#define ORVID_X86_LEVELS __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define ORVID_X86_LEVELS
#endif
