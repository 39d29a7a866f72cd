/*
 * Searches a key for fixed words, so "saveFailed" counts and "error" does not.
 */
#include "app/UStatusLine.h"

namespace orvid {

bool IsErrorStatusKey(std::string_view key) {
  for (const char* word : {"Error", "Failed", "failed", "TooNew", "Recovered"})
    if (key.find(word) != std::string_view::npos) return true;
  return false;
}

}  // namespace orvid
