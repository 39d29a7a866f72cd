#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace orvid {

// The status line's text, made again at each language change.
using TStatusText = std::function<std::string()>;

// What the status line's text speaks of, for the events that make it false: it goes with them.
struct TStatusAbout {
  bool Locked = false;  // the bound photo's sidecar is read-only
  bool Survey = false;  // the survey's own line, which it may renew
  std::string Photo;    // one photo (an edit of it done or refused); empty when none
};

// Whether a status key names a failure (and is logged): it holds "Error", "Failed", "failed",
// "TooNew" or "Recovered", in that letter case.
bool IsErrorStatusKey(std::string_view key);

}  // namespace orvid
