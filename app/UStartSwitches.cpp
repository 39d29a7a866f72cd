// What the start-up switches that exist for screens and tests do in the main window: open a
// develop section, open the lens section, preview a built-in preset with a line about the GPU.
#include "app/UStartSwitches.h"

#include "app/UFormMain.h"
#include "core/ULog.h"
#include "core/USettings.h"
#include "panels/UDevelopPanel.h"
#include "presets/UPresets.h"
#include "presets/ui/UPresetPanel.h"
#include "render/gpu/UGpuRenderer.h"

namespace orvid {
namespace {

const char* TrueFalse(bool value) { return value ? "True" : "False"; }

}  // namespace

// Without a renderer the line ends after the preference: 3 tiles with the preference on give "gpu
// tiles=3 pref=True".
std::string PresetPreviewStatusLine(int gpuTiles, bool gpuPreference, const TGpuRenderer* gpu) {
  std::string line = "gpu tiles=" + std::to_string(gpuTiles) + " pref=" + TrueFalse(gpuPreference);
  if (gpu == nullptr) return line;
  line += std::string(" ready=") + TrueFalse(gpu->Ready());
  line += " reason=" + std::to_string(static_cast<int>(gpu->LastReason()));
  line += " " + gpu->LastError() + " " + gpu->AdapterName();
  return line;
}

// The module is switched first and FDevelop tested after that; if there is no panel even then, the
// path is only logged.
void TFormMain::TestOpenFocus(const std::string& focusPath) {
  LogInfo("switch", "focus " + focusPath);
  SelectModule(TAppModule::amDevelop);
  if (FDevelop) FDevelop->FocusTo(focusPath);
}

void TFormMain::TestOpenGeometry() {
  LogInfo("switch", "geometry");
  SelectModule(TAppModule::amDevelop);
  if (!FDevelop) return;
  FDevelop->SetTab(TDevelopTab::dtGeometry);
  FDevelop->FocusTo("geometry/lens");
}

std::string TFormMain::PresetPreviewStatusText() const {
  return PresetPreviewStatusLine(Presets() ? Presets()->GpuTiles() : 0, AppSettings().Prefs().Bool("performance.useGpu"),
                                 FScreen.Gpu());
}

void TFormMain::TestPresetPreview(std::int32_t presetNumber) {
  const std::vector<TPreset> presets = LoadPresets(TPresetCategory::pcBuiltIn);
  // With 5 presets, 0 to 4 start a preview. Any other number starts none, but the status line and
  // the log entry still follow. The sign is tested before the cast, which would turn -1 into a
  // huge index.
  if (presetNumber >= 0 && static_cast<std::size_t>(presetNumber) < presets.size())
    PresetPreview(presets[static_cast<std::size_t>(presetNumber)], true);
  // The closure builds the text again at each call, so it follows later changes of tiles and
  // renderer, while the log line keeps the values of this moment.
  SetStatus([this] { return PresetPreviewStatusText(); });
  LogInfo("switch", "preset preview " + std::to_string(presetNumber) + ": " + PresetPreviewStatusText());
}

}  // namespace orvid
