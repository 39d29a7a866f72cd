#pragma once
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

// The types a row kernel of ORVID_LANE_LEVELS (core/UCpuLevels.h) is written over: float, one
// column a step, and TLanes<N>, N floats a step in the compilers' vector extensions. A kernel is a
// template over the type V, written once: its arithmetic reads the same for both (+, *, compares,
// `mask ? a : b`, Min, Max and Clamp of core/UClamp.h), and what differs is here, in how a step
// loads, stores and reads its neighbours.
//
// Every function that takes or gives lanes is always inlined: one called from a kernel compiled
// for AVX2 or AVX-512 but itself compiled for the baseline would be passed them in other registers
// than it reads (a build without optimisation calls what it may).

namespace orvid {

template <int N>
struct TLanesOf {
  typedef float Type __attribute__((vector_size(N * sizeof(float))));
};
template <int N>
using TLanes = typename TLanesOf<N>::Type;

// The columns one step of V covers.
template <typename V>
inline constexpr int kWidth = static_cast<int>(sizeof(V) / sizeof(float));

// A step's columns from p on (lanes by memcpy: p need not be aligned to a vector).
template <typename V>
[[gnu::always_inline]] inline V Load(const float* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename V>
[[gnu::always_inline]] inline void Store(float* p, V v) {
  std::memcpy(p, &v, sizeof v);
}

// x in every lane.
template <typename V>
[[gnu::always_inline]] inline V Splat(float x) {
  if constexpr (std::is_same_v<V, float>)
    return x;
  else
    return V{} + x;
}

// |v|, as std::abs gives it: the sign bit cleared (for lanes by the builtin: std::bit_cast is a
// function).
template <typename V>
[[gnu::always_inline]] inline V Abs(V v) {
  if constexpr (std::is_same_v<V, float>) {
    return std::abs(v);
  } else {
    using TBits = decltype(v < v);
    return __builtin_bit_cast(V, __builtin_bit_cast(TBits, v) & 0x7fffffff);
  }
}

template <int S, int N, int... I>
[[gnu::always_inline]] inline TLanes<N> WindowOf(TLanes<N> a, TLanes<N> b, std::integer_sequence<int, I...>) {
  return __builtin_shufflevector(a, b, (I + S)...);
}
// The N lanes from lane S on of a followed by b (0 <= S <= N).
template <int S, int N>
[[gnu::always_inline]] inline TLanes<N> Window(TLanes<N> a, TLanes<N> b) {
  return WindowOf<S, N>(a, b, std::make_integer_sequence<int, N>{});
}

// A row as a stencil reads it at the step at column c: At<t>(row) is its columns c + t on
// (-Left <= t <= R). The row's values at x on are the source's Of<V>(x): a row in memory
// (TPlainRow), or values made from rows.
// - Shuffled (sixteen lanes): each step takes the source once, R columns ahead, and each neighbour
//   by one shuffle from this step's and the last; the first step's last holds only the columns it
//   needs, so nothing is read that one column at a time would not read.
// - Eight lanes take the source at c + t: a shuffle across the vector's two halves takes two
//   instructions, and a load of each neighbour is faster (with either compiler).
// - One column takes it at c plus an offset the compiler cannot see is t: seeing it, clang 14
//   carries a neighbour's value over to the next column and then vectorises no loop of the
//   demosaic's candidates, homogeneity or choice.
struct TPlainRow {
  const float* Row;
  template <typename V>
  [[gnu::always_inline]] V Of(std::ptrdiff_t x) const {
    return Load<V>(Row + x);
  }
};
template <typename V, int Left, int R, typename TSource = TPlainRow, bool Shuffled = (kWidth<V> > 8)>
struct TRow {
  static constexpr int N = kWidth<V>;
  static_assert(!Shuffled || (N > 1 && Left + R <= N));
  [[gnu::always_inline]] TRow(TSource source, std::ptrdiff_t c0) : Source(source), Now{} {
    if constexpr (Shuffled)
      for (int t = -Left; t < R; ++t) Now[N - R + t] = Source.template Of<float>(c0 + t);
    if constexpr (N == 1)
      for (int t = -Left; t <= R; ++t) {
        std::ptrdiff_t offset = t;
        __asm__("" : "+r"(offset));
        Offset[t + Left] = offset;
      }
  }
  [[gnu::always_inline]] TRow(const float* row, std::ptrdiff_t c0) : TRow(TSource{row}, c0) {}
  [[gnu::always_inline]] void Step(std::ptrdiff_t c) {
    C = c;
    if constexpr (Shuffled) {
      Last = Now;
      Now = Source.template Of<V>(c + R);
    }
  }
  TSource Source;
  std::ptrdiff_t C = 0;
  V Last, Now;
  std::ptrdiff_t Offset[N == 1 ? Left + R + 1 : 1];
};
template <int T, typename V, int Left, int R, typename TSource, bool Shuffled>
[[gnu::always_inline]] inline V At(const TRow<V, Left, R, TSource, Shuffled>& row) {
  static_assert(-Left <= T && T <= R);
  if constexpr (Shuffled)
    return Window<kWidth<V> + T - R, kWidth<V>>(row.Last, row.Now);
  else if constexpr (kWidth<V> == 1)
    return row.Source.template Of<V>(row.C + row.Offset[T + Left]);
  else
    return row.Source.template Of<V>(row.C + T);
}

// The columns c0 .. c1 - 1 (at least a step's) in runs of whole steps: the steps from c0 on, and
// for the columns they leave over one more step that ends at c1. It computes a few columns again,
// to the same values, which costs less than a tail of single columns.
struct TStepRun {
  std::ptrdiff_t From, To;
};
struct TStepRuns {
  TStepRun Run[2];
  int Count;
  const TStepRun* begin() const { return Run; }
  const TStepRun* end() const { return Run + Count; }
};
template <typename V>
[[gnu::always_inline]] inline auto StepRuns(std::ptrdiff_t c0, std::ptrdiff_t c1) {
  constexpr int N = kWidth<V>;
  if constexpr (N == 1) {
    // One run, which the compiler sees: clang 14 vectorises no loop inside a loop over runs.
    return std::array<TStepRun, 1>{{{c0, c1}}};
  } else {
    const std::ptrdiff_t whole = c0 + (c1 - c0) / N * N;
    return TStepRuns{{{c0, whole}, {c1 - N, c1}}, whole < c1 ? 2 : 1};
  }
}

// Stores r, g and b of a step's columns interleaved (R, G, B a pixel) from out on. Lanes go in
// three blocks of N: block J, lane i is channel (J N + i) % 3 of pixel (J N + i) / 3, made by two
// shuffles (red and green, then blue).
constexpr int RedGreenLane(int n, int block, int i) {
  const int e = block * n + i;
  return e % 3 == 1 ? n + e / 3 : e / 3;
}
constexpr int BlueLane(int n, int block, int i) {
  const int e = block * n + i;
  return e % 3 == 2 ? n + e / 3 : i;
}
template <int J, int N, int... I>
[[gnu::always_inline]] inline TLanes<N> InterleavedOf(TLanes<N> r, TLanes<N> g, TLanes<N> b,
                                                       std::integer_sequence<int, I...>) {
  const TLanes<N> rg = __builtin_shufflevector(r, g, RedGreenLane(N, J, I)...);
  return __builtin_shufflevector(rg, b, BlueLane(N, J, I)...);
}
template <typename V>
[[gnu::always_inline]] inline void StoreInterleaved(float* out, V r, V g, V b) {
  if constexpr (std::is_same_v<V, float>) {
    out[0] = r;
    out[1] = g;
    out[2] = b;
  } else {
    constexpr int N = kWidth<V>;
    constexpr auto lanes = std::make_integer_sequence<int, N>{};
    Store(out, InterleavedOf<0, N>(r, g, b, lanes));
    Store(out + N, InterleavedOf<1, N>(r, g, b, lanes));
    Store(out + 2 * N, InterleavedOf<2, N>(r, g, b, lanes));
  }
}

}  // namespace orvid
