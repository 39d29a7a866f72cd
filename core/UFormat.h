#pragma once
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/UErrors.h"

namespace orvid {

// An argument of FormatText: an integer, a floating-point number or a text.
using TFormatArg = std::variant<std::int64_t, double, std::string>;

class EFormatError : public EOrvidError {
 public:
  using EOrvidError::EOrvidError;
};

// Fills placeholders of the form %[index:][-][width][.precision]type, where type is
// d (integer; precision = least digits), u, x (integer, hexadecimal), s (text; precision = most
// characters), f, e, g, n (number; precision = decimals) and %% a literal percent sign.
// The pattern is never handed to printf; a placeholder whose argument is missing or of the
// wrong kind raises EFormatError.
std::string FormatText(std::string_view pattern, std::span<const TFormatArg> args);

namespace detail {
template <typename T>
TFormatArg ToFormatArg(T&& v) {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, bool>) {
    return TFormatArg(static_cast<std::int64_t>(v ? 1 : 0));
  } else if constexpr (std::is_integral_v<D>) {
    return TFormatArg(static_cast<std::int64_t>(v));
  } else if constexpr (std::is_floating_point_v<D>) {
    return TFormatArg(static_cast<double>(v));
  } else {
    return TFormatArg(std::string(std::forward<T>(v)));
  }
}
}  // namespace detail

template <typename... A>
std::string Fmt(std::string_view pattern, A&&... args) {
  const std::vector<TFormatArg> list{detail::ToFormatArg(std::forward<A>(args))...};
  return FormatText(pattern, list);
}

}  // namespace orvid
