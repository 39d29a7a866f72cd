/*
 * Scans the embedded table for an exact name; the view returned points into the table's data,
 * uncopied.
 */
#include "core/UResources.h"

namespace orvid {

std::optional<std::string_view> FindResource(std::string_view name) {
  for (const TEmbeddedResource* r = EmbeddedResourceTable(); r->Name != nullptr; ++r) {
    if (name == r->Name) return std::string_view(reinterpret_cast<const char*>(r->Data), r->Size);
  }
  return std::nullopt;
}

}  // namespace orvid
