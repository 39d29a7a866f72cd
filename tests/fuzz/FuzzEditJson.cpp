#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/UEditState.h"
#include "core/UJson.h"

// The "edit" object as read from a sidecar or preset, and its way back to text: what was read
// writes back to an object that reads to the same state and writes to the same object again.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto doc = orvid::TryParseJson(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!doc || !doc->is_object()) return 0;
  const orvid::IEditState state = orvid::EditStateFromJson(*doc);
  const orvid::TJson once = state->ToJson();
  const orvid::IEditState again = orvid::EditStateFromJson(once);
  if (!again->SameAs(state) || again->ToJson() != once) std::abort();
  return 0;
}
