#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "presets/UPresetArrangement.h"
#include "core/UJson.h"
#include "presets/UPresetBlend.h"
#include "presets/UPresets.h"

// Preset files and "arrangement.json" as anyone may have left them: every input is read both ways.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvid;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  TPreset p;
  if (ParsePreset(text, p, TPresetCategory::pcImported)) {
    // What was read writes back to a text that reads again and then stays the same.
    const std::string once = PresetToJson(p);
    TPreset again;
    if (!ParsePreset(once, again, TPresetCategory::pcImported) || PresetToJson(again) != once) std::abort();
    BlendPreset(nullptr, p.Snapshot, 0.5, false);
    BlendPreset(SnapshotEditState(p.Snapshot), p.Snapshot, 0.3, true);
  }

  const TJson a = ArrangementFromText(text);
  const std::vector<std::string> favorites = LoadFavorites(a);
  std::vector<TPreset> presets(favorites.size() > 64 ? 64 : favorites.size());
  for (std::size_t i = 0; i < presets.size(); ++i) presets[i].Id = favorites[i];
  ApplyPresetOrder(presets, LoadPresetOrder(a, "custom"));
  return 0;
}
