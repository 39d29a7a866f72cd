#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace orvid {

// The status line's text, made again at each language change.
using TStatusText = std::function<std::string()>;

// Whether a status key names a failure (and is logged): it holds "Error", "Failed", "failed",
// "TooNew" or "Recovered", in that letter case.
bool IsErrorStatusKey(std::string_view key);

}  // namespace orvid
