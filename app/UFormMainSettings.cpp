// The main window's preferences taking effect: background, thumbnail loading and cache, photo
// cache, GPU renderer and the monitor's profile; the preferences and update commands.
#include <QTimer>

#include "app/UFormMain.h"
#include "app/UFormPreferences.h"
#include "app/UFormUpdate.h"
#include "controls/foundation/UQtString.h"
#include "controls/foundation/UThemeTokens.h"
#include "core/ULocalizer.h"
#include "core/ULog.h"
#include "core/UMainQueue.h"
#include "core/USettings.h"
#include "develop/UGpuLookDesc.h"
#include "develop/UMonitorProfile.h"
#include "render/UPhotoCache.h"
#include "render/UThumbnailCache.h"
#include "render/gpu/UGpuRenderer.h"

namespace orvid {
namespace {

constexpr std::int64_t kMegabyte = std::int64_t{1} << 20;

// Why the renderer does not draw, for the user: a refused software rasteriser in the reason's
// words of the current language, any other failure as the renderer's own error text.
std::string GpuUnavailableText(TGpuReason reason, const std::string& error) {
  return reason == TGpuReason::grSoftware ? LocText(GpuReasonKey(reason)) : error;
}

std::uint32_t BackgroundColour(int choice) {
  switch (choice) {
    case 1: return ThemeImageGrey;
    case 2: return ThemeImageBlack;
    default: return ThemeImageDark;
  }
}

}  // namespace

void TFormMain::ApplySettings() {
  const TPreferences& prefs = AppSettings().Prefs();
  // 1.
  const std::uint32_t back = BackgroundColour(prefs.Int("image.background"));
  QPalette palette = rectCanvas_->palette();
  palette.setColor(QPalette::Window, QColor::fromRgba(back));
  rectCanvas_->setPalette(palette);
  if (FViewer) FViewer->SetBackColor(back);
  // 2.
  if (FStrip)
    FStrip->SetLoading(prefs.Int("performance.thumbWorkers"), prefs.Int("performance.thumbMemory") * kMegabyte,
                       prefs.Int("performance.thumbDisk") > 0);
  // 3.
  PruneThumbnails();
  // 4.
  if (FCache) FCache->SetBudget(prefs.Int("performance.photoCache") * kMegabyte);
  // 5.
  ApplyGpuPreference();
  // 6.
  CheckDisplay(true);
}

bool TFormMain::PruneThumbnails() {
  if (!FPruner) FPruner = std::make_unique<TThumbnailPruner>();
  // One prune at a time in the process; a request while one runs is dropped, not queued.
  return FPruner->Start(AppSettings().Prefs().Int("performance.thumbDisk") * kMegabyte);
}

void TFormMain::CheckDisplay(bool force) {
  // 1. The native window exists once the window was shown; before that the primary monitor counts.
  const TWindowHandle handle = testAttribute(Qt::WA_WState_Created) ? static_cast<TWindowHandle>(winId()) : 0;
  const bool managed = AppSettings().Prefs().Bool("image.colorManaged");
  const std::string key = managed ? "on|" + MonitorProfileKey(handle) : std::string("off");
  // 2.
  if (key == FDisplayKey && !(force && !FDisplay)) return;
  // 3.
  const bool first = FDisplayKey.empty();
  FDisplayKey = key;
  // 4.
  std::uint8_t status = msOff;
  IDisplayTransform display = managed ? LoadMonitorTransform(handle, status) : SrgbDisplay();
  // 5.
  if (FDisplayTimer && !FDisplayTimer->isActive()) FDisplayTimer->start();
  // 6.
  if (display != FDisplay) {
    FDisplay = display;
    if (FViewer) FViewer->SetDisplay(FDisplay);
    if (FCompareViewer) FCompareViewer->SetDisplay(FDisplay);
    if (FStrip) FStrip->SetDisplay(FDisplay);
    PresetPanelsDisplay();
    if (FGpu) FGpu->SetDisplay(FDisplay);
  }
  // 7. Told whenever the key changed, also when the transform stays the shared sRGB one (colour
  // management switched on again on a monitor without a profile).
  if (first) return;
  if (status == msProfile)
    SetStatusArg(MonitorStatusKey(status), FDisplay->Name());
  else
    SetStatusKey(MonitorStatusKey(status));
}

void TFormMain::DisplayTimerFired() { CheckDisplay(false); }

void TFormMain::ApplyGpuPreference() {
  const TPreferences& prefs = AppSettings().Prefs();
  if (prefs.Bool("performance.useGpu")) {
    // 1.1
    if (!FGpu) {
      FGpu = std::make_shared<TGpuRenderer>();
      FGpu->SetOnNotice([this](TGpuRenderer& sender, TGpuNotice notice) { GpuNotice(sender, notice); });
      FGpu->SetDisplay(FDisplay);
    }
    // 1.2 The adapter choice has no meaning on a single Mesa device; a change still rebuilds.
    const int preference = prefs.Int("performance.gpuPreference");
    if (!FGpuWanted || preference != FGpu->Preference()) {
      FGpu->Reset();
      FGpu->SetPreference(preference);
    }
    // 1.3
    FGpuWanted = true;
    // 1.4
    if (FGpu->Init()) {
      if (FViewer && !FViewer->Gpu()) SetStatusArg("status.gpuActive", FGpu->AdapterName());
      if (FViewer) FViewer->SetGpu(FGpu);
    } else {
      if (FViewer) FViewer->SetGpu(nullptr);
      LogError("status", "status.gpuUnavailable: " + FGpu->LastError());
      // Made again on a language switch.
      SetStatus([reason = FGpu->LastReason(), error = FGpu->LastError()] {
        return LocFormat("status.gpuUnavailable", GpuUnavailableText(reason, error));
      });
    }
  } else {
    // 2. An idle renderer keeps its device for a later switch-on.
    FGpuWanted = false;
    if (FViewer) FViewer->SetGpu(nullptr);
    if (FGpu) FGpu->ReleaseSource();
  }
  // 3.
  PresetPanelsGpu();
}

void TFormMain::GpuNotice(TGpuRenderer&, TGpuNotice notice) {
  // Raised inside a render: the status waits for the main queue.
  IMainQueue* queue = MainQueue();
  if (queue == nullptr) return;
  std::shared_ptr<const TFormMainClosure> closure = FClosure;
  queue->Post([closure, notice] {
    if (closure->Window != nullptr && closure->Window->Gpu() != nullptr) closure->Window->ShowGpuNotice(notice);
  });
}

void TFormMain::ShowGpuNotice(TGpuNotice notice) {
  if (!FGpu) return;
  switch (notice) {
    case TGpuNotice::gnLost: SetStatusKey("status.gpuLost"); break;
    case TGpuNotice::gnRecovered: SetStatusArg("status.gpuRecovered", FGpu->AdapterName()); break;
    case TGpuNotice::gnFailed: SetStatusArg("status.gpuFailed", FGpu->LastError()); break;
  }
}

std::string TFormMain::GpuPreferenceInfo() const {
  if (!FGpu || !FGpuWanted) return LocText("prefs.gpu.off");
  if (FViewer && FViewer->Gpu().get() == FGpu.get()) {
    std::string text = LocFormat("prefs.gpu.on", FGpu->AdapterName());
    if (FGpu->LastReason() != TGpuReason::grNone)
      text += " " + LocFormat("prefs.gpu.reason", LocText(GpuReasonKey(FGpu->LastReason())));
    return text;
  }
  return LocFormat("prefs.gpu.failed", GpuUnavailableText(FGpu->LastReason(), FGpu->LastError()));
}

// ---- Commands ----

void TFormMain::MenuPreferencesClick() {
  const std::vector<TPrefInfo> infos{{"performance.useGpu", GpuPreferenceInfo()}};
  if (!TFormPreferences::Edit(AppSettings().Prefs(), infos)) return;
  // Applied even when the save fails; the failure is a status.
  ApplySettings();
  try {
    AppSettings().Save();
  } catch (const std::exception& e) {
    SetStatusArg("prefs.saveFailed", e.what());
  }
}

void TFormMain::MenuUpdatesClick() { TFormUpdate::Execute(); }

void TFormMain::StartUpdateCheck() {
  if (FUpdateLink) FUpdateLink->Cancel();
  FUpdateLink = NewUpdateLink();
  std::shared_ptr<const TFormMainClosure> closure = FClosure;
  CheckForUpdateAsync(FUpdateLink, [closure](const TUpdateResult& result) {
    if (closure->Window == nullptr || result.State != TUpdateState::usNewer) return;
    // Made once: a later language change leaves it as it is.
    const std::string text = LocFormat("update.status", ShortVersionText(result.Latest));
    closure->Window->SetStatus([text] { return text; });
  });
}

}  // namespace orvid
