/*
 * Finds the row of a whole edit key, first as unscoped, then by splitting it at the first dot into
 * scope and name.
 */
#include "core/UEditKeys.h"

namespace orvid {

const TEditKeyDef* EditKeyRow(std::string_view key) {
  if (const TEditKeyDef* row = FindEditKey(key, true)) return row;
  const std::size_t dot = key.find('.');
  if (dot == std::string_view::npos) return nullptr;
  const std::string_view scope = key.substr(0, dot);
  bool scoped = scope == "g";
  // A lone "m" is no scope; digits must follow.
  if (!scoped && scope.size() >= 2 && scope[0] == 'm') {
    scoped = true;
    for (char c : scope.substr(1))
      if (c < '0' || c > '9') scoped = false;
  }
  return scoped ? FindEditKey(key.substr(dot + 1)) : nullptr;
}

}  // namespace orvid
