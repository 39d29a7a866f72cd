#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "develop/UMaskEval.h"

// The "masks" text of an edit: read, written back, read again, and the first masks evaluated and
// described for the GPU on a small image (their brush strokes drawn under the work bound).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const orvid::TMaskList masks = orvid::MasksFromJson(text);
  // Nothing the program wrote is dropped when it reads it back.
  const orvid::TMaskList back = orvid::MasksFromJson(orvid::MasksToJson(masks));
  if (back.size() != masks.size()) std::abort();
  for (std::size_t i = 0; i < masks.size(); ++i) {
    if (back[i].Id != masks[i].Id || back[i].Name != masks[i].Name ||
        back[i].Components.size() != masks[i].Components.size())
      std::abort();
    for (std::size_t k = 0; k < masks[i].Components.size(); ++k)
      if (back[i].Components[k].Strokes.size() != masks[i].Components[k].Strokes.size()) std::abort();
  }
  orvid::TGpuLookDesc desc;
  orvid::ClearGpuLookDesc(desc);
  for (std::size_t i = 0; i < masks.size() && i < 2; ++i) {
    const orvid::TMaskEvaluator e(masks[i], 64, 48, i == 0 ? "m1" : "");
    for (float y : {-1.0f, 0.5f, 24.0f, 47.5f, 60.0f})
      for (float x : {-1.0f, 0.5f, 32.0f, 63.5f, 80.0f}) {
        const float v = e.ValuePixel(x, y, 0.5f, 120.0f, 0.4f);
        if (!(v >= 0.0f && v <= 1.0f)) std::abort();
      }
    e.GpuDescribe(desc, -1, false);
  }
  return 0;
}
