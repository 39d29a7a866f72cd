#pragma once
#include <cstddef>
#include <optional>
#include <string_view>

namespace orvid {

struct TEmbeddedResource {
  const char* Name;
  const unsigned char* Data;
  std::size_t Size;
};

// The table generated at build time from resources/; ends with a null name.
const TEmbeddedResource* EmbeddedResourceTable();

// The bytes of an embedded resource by its path below resources/ ("lang/en.json"), or nothing.
std::optional<std::string_view> FindResource(std::string_view name);

}  // namespace orvid
