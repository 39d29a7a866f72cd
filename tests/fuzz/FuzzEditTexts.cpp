#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "develop/UMasks.h"
#include "develop/URedEye.h"
#include "develop/USpots.h"
#include "develop/UToneCurve.h"

namespace {

// What was read writes back to a text that reads to the same thing: written again, it is the same
// text. Returns what was read.
template <typename TRead, typename TWrite>
auto RoundTrip(std::string_view text, TRead read, TWrite write) {
  auto value = read(text);
  const std::string once = write(value);
  if (write(read(once)) != once) std::abort();
  return value;
}

}  // namespace

// The JSON texts an edit keeps for masks, spots, curves and red eye, read and written back.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0:
      RoundTrip(
          text, [](std::string_view t) { return orvid::MasksFromJson(t); },
          [](const orvid::TMaskList& masks) { return orvid::MasksToJson(masks); });
      break;
    case 1: {
      const auto spots = RoundTrip(text, orvid::SpotsFromJson, orvid::SpotsToJson);
      orvid::CreateSpotStage(spots, 64, 48);
      break;
    }
    case 3: {
      const auto spots = RoundTrip(text, orvid::RedEyeFromJson,
                                   [](const std::vector<orvid::TRedEyeSpot>& s) { return orvid::RedEyeToJson(s); });
      orvid::CreateRedEyeStage(spots, 64, 48);
      break;
    }
    default: {
      const auto curve = RoundTrip(text, orvid::CurveFromJson, orvid::CurveToJson);
      orvid::EvalCurve(curve, 0.5);
      break;
    }
  }
  return 0;
}
