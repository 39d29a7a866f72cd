#include "app/UScreenState.h"

#include "core/ULocalizer.h"
#include "render/gpu/UGpuRenderer.h"

namespace orvid {

TScreenState::TScreenState() : FDisplay(SrgbDisplay()) {}

TScreenState::~TScreenState() = default;

TDisplayCheck TScreenState::CheckDisplay(TWindowHandle handle, bool native, bool managed, bool force) {
  TDisplayCheck check;
  const std::string key = managed ? "on|" + MonitorProfileKey(handle) : std::string("off");
  // The first look-up with the native window still counts as the first load: the monitor's
  // profile found then is no change to tell the user about.
  const bool first = FDisplayKey.empty() || (native && !FDisplayOfWindow);
  FDisplayOfWindow = FDisplayOfWindow || native;
  if (key == FDisplayKey && !(force && !FDisplay)) return check;
  FDisplayKey = key;
  check.LookedUp = true;
  // Told whenever the key changed, also when the transform stays the shared sRGB one (colour
  // management switched on again on a monitor without a profile).
  check.Tell = !first;
  IDisplayTransform display = managed ? LoadMonitorTransform(handle, check.Status) : SrgbDisplay();
  if (display != FDisplay) {
    FDisplay = std::move(display);
    if (FGpu) FGpu->SetDisplay(FDisplay);
    check.Changed = true;
  }
  return check;
}

bool TScreenState::SwitchGpuOn(int preference, const std::function<void(TGpuRenderer&)>& made) {
  if (!FGpu) {
    FGpu = std::make_shared<TGpuRenderer>();
    if (made) made(*FGpu);
    FGpu->SetDisplay(FDisplay);
  }
  // The adapter choice has no meaning on a single Mesa device; a change still rebuilds.
  if (!FGpuWanted || preference != FGpu->Preference()) {
    FGpu->Reset();
    FGpu->SetPreference(preference);
  }
  FGpuWanted = true;
  return FGpu->Init();
}

void TScreenState::SwitchGpuOff() {
  // An idle renderer keeps its device for a later switch-on.
  FGpuWanted = false;
  if (FGpu) FGpu->ReleaseSource();
}

std::string TScreenState::GpuInfo(const IGpuViewRenderer* drawing) const {
  if (!FGpu || !FGpuWanted) return LocText("prefs.gpu.off");
  if (drawing == FGpu.get()) {
    std::string text = LocFormat("prefs.gpu.on", FGpu->AdapterName());
    if (FGpu->LastReason() != TGpuReason::grNone)
      text.append(" ").append(LocFormat("prefs.gpu.reason", LocText(GpuReasonKey(FGpu->LastReason()))));
    return text;
  }
  return LocFormat("prefs.gpu.failed", UnavailableText(FGpu->LastReason(), FGpu->LastError()));
}

std::string TScreenState::UnavailableText(TGpuReason reason, const std::string& error) {
  return reason == TGpuReason::grSoftware ? LocText(GpuReasonKey(reason)) : error;
}

void TScreenState::CloseGpu() {
  FGpu.reset();
  FGpuWanted = false;
}

}  // namespace orvid
