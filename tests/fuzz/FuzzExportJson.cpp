#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "export/UExportPresets.h"
#include "export/UExportSettings.h"

// "export.json" and "export-presets.json" as another program or a crash may leave them: whatever
// is read must be usable, and what is then stored must read back to the same bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const orvid::TExportSettings s = orvid::ExportSettingsFromJson(text);
  const std::string stored = orvid::ExportSettingsToJson(s);
  if (orvid::ExportSettingsToJson(orvid::ExportSettingsFromJson(stored)) != stored) std::abort();
  int width = 0, height = 0;
  double scale = 0;
  for (const double f : orvid::ValidScales(s)) {
    orvid::TExportSettings one = s;
    one.ScaleFactor = f;
    orvid::ComputeOutputSize(6000, 4000, one, width, height, scale);
    if (width < 1 || height < 1 || width > 6000 || height > 4000 || !(scale > 0 && scale <= 1)) std::abort();
  }
  orvid::ExpandNameTemplate(s.NameTemplate, s.Author, s.Copyright, 3, 12, 45000.5);

  const orvid::TExportPresetList presets = orvid::ExportPresetsFromJson(text);
  const std::string presetsText = orvid::ExportPresetsToJson(presets);
  if (orvid::ExportPresetsToJson(orvid::ExportPresetsFromJson(presetsText)) != presetsText) std::abort();
  return 0;
}
