#pragma once
#include <type_traits>

namespace orvid {

// The clamps and the smooth step every stage shares. NaN always goes to the low end, so nothing
// that is not a number gets past a clamp into a table index or an integer. Each is written as
// selects rather than branches, so that loops over them vectorise (to max and min).

// The smaller and the larger of two values, as std::min and std::max give them (the first on a tie
// or a NaN).
template <typename T>
[[gnu::always_inline]] constexpr T Min(T a, std::type_identity_t<T> b) {
  return b < a ? b : a;
}
template <typename T>
[[gnu::always_inline]] constexpr T Max(T a, std::type_identity_t<T> b) {
  return a < b ? b : a;
}

// v limited to lo .. hi (lo <= hi); NaN gives lo, and so does -0 when lo is +0.
template <typename T>
[[gnu::always_inline]] constexpr T Clamp(T v, std::type_identity_t<T> lo, std::type_identity_t<T> hi) {
  v = v > lo ? v : lo;
  return v < hi ? v : hi;
}

template <typename T>
constexpr T Clamp01(T v) {
  return Clamp(v, T(0), T(1));
}

// A clamp's bound for a loop, taken once before it, the same value, but one the optimiser cannot
// see into: an ORVID_LEVELS body's clamp to it then becomes one min or max instruction at each
// level rather than a compare and masks, as a clamp to a constant may.
template <typename T>
inline T LoopBound(T v) {
  __asm__("" : "+m"(v));
  return v;
}

// v limited to lo .. hi and then truncated to an integer; NaN gives lo. The one safe way from a
// floating-point value to an int: the conversion never sees a value outside the int's range.
constexpr int ClampToInt(double v, int lo, int hi) { return static_cast<int>(Clamp(v, double(lo), double(hi))); }

// 3t² - 2t³ of t limited to 0 .. 1; NaN gives 0.
template <typename T>
constexpr T SmoothStep01(T t) {
  t = Clamp01(t);
  return t * t * (T(3) - T(2) * t);
}

// The smooth step from edge a to edge b: 0 at or below a (and for NaN), 1 at or above b, the
// smooth curve between. A step without width (b <= a) is 0 up to a and 1 above it.
template <typename T>
constexpr T SmoothStep(std::type_identity_t<T> a, std::type_identity_t<T> b, T v) {
  if (!(b > a)) return v > a ? T(1) : T(0);
  return SmoothStep01((v - a) / (b - a));
}

}  // namespace orvid
