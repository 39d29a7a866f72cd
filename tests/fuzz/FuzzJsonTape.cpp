#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fixtures/JsonTapeMatch.h"
#include "core/UJson.h"

// The flat JSON reader against the document model: it accepts exactly what the model accepts (at
// a mask list's depth and at the default one) and reads the same values.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const int depth : {16, 64}) {
    orvid::TJsonTape tape;
    const bool read = tape.Parse(text, depth);
    const auto doc = orvid::TryParseJson(text, depth);
    if (read != doc.has_value()) std::abort();
    if (read && !orvid::SameJson(tape.Root(), *doc)) std::abort();
  }
  return 0;
}
