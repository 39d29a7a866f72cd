#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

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
  // A brush stroke grown by splicing its new points into the text gives the text written whole.
  bool spliced = false;
  for (std::size_t i = 0; i < masks.size() && !spliced; ++i)
    for (std::size_t k = 0; k < masks[i].Components.size() && !spliced; ++k) {
      const auto& strokes = masks[i].Components[k].Strokes;
      if (strokes.empty()) continue;
      orvid::TStrokeSpot spot{static_cast<int>(i), static_cast<int>(k), static_cast<int>(strokes.size()) - 1};
      std::string text = orvid::MasksToJson(masks, spot);
      orvid::TMaskList grown = masks;
      std::vector<double>& points = grown[i].Components[k].Strokes.back().Points;
      const double added[2] = {static_cast<double>(size) * 0.001 - 0.3, points.empty() ? 0.5 : points[0] * 1.5};
      const bool had = !points.empty();
      points.insert(points.end(), added, added + 2);
      orvid::AppendStrokePoints(text, spot, had, added);
      if (text != orvid::MasksToJson(grown)) std::abort();
      spliced = true;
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
