#include <cstddef>
#include <cstdint>
#include <string_view>

#include "develop/UMasks.h"
#include "develop/USpots.h"
#include "develop/UToneCurve.h"

// The JSON texts an edit keeps for masks, spots and curves, read and written back.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0: {
      const auto masks = orvid::MasksFromJson(text);
      orvid::MasksToJson(masks);
      break;
    }
    case 1: {
      const auto spots = orvid::SpotsFromJson(text);
      orvid::SpotsToJson(spots);
      orvid::CreateSpotStage(spots, 64, 48);
      break;
    }
    default: {
      const auto curve = orvid::CurveFromJson(text);
      orvid::CurveToJson(curve);
      orvid::EvalCurve(curve, 0.5);
      break;
    }
  }
  return 0;
}
