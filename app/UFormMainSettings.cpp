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
#include "render/ui/UImageViewer.h"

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
  // The canvas and viewer background.
  const std::uint32_t back = BackgroundColour(prefs.Int("image.background"));
  QPalette palette = rectCanvas_->palette();
  palette.setColor(QPalette::Window, QColor::fromRgba(back));
  rectCanvas_->setPalette(palette);
  if (FViewer) FViewer->SetBackColor(back);
  // The strip's thumbnail workers and caches.
  if (FStrip)
    FStrip->SetLoading(prefs.Int("performance.thumbWorkers"), prefs.Int("performance.thumbMemory") * kMegabyte,
                       prefs.Int("performance.thumbDisk") > 0);
  PruneThumbnails();
  if (FCache) FCache->SetBudget(prefs.Int("performance.photoCache") * kMegabyte);
  ApplyGpuPreference();
  CheckDisplay(true);
}

bool TFormMain::PruneThumbnails() {
  if (!FPruner) FPruner = std::make_unique<TThumbnailPruner>();
  // One prune at a time in the process; a request while one runs is dropped, not queued.
  return FPruner->Start(AppSettings().Prefs().Int("performance.thumbDisk") * kMegabyte);
}

void TFormMain::CheckDisplay(bool force) {
  // The monitor is known once the native window exists (it is made when the window is first
  // shown); before that no monitor counts.
  const bool native = testAttribute(Qt::WA_WState_Created);
  const TWindowHandle handle = native ? static_cast<TWindowHandle>(winId()) : 0;
  const bool managed = AppSettings().Prefs().Bool("image.colorManaged");
  const std::string key = managed ? "on|" + MonitorProfileKey(handle) : std::string("off");
  // The first look-up with the native window still counts as the first load: the monitor's
  // profile found then is no change to tell the user about.
  const bool first = FDisplayKey.empty() || (native && !FDisplayOfWindow);
  FDisplayOfWindow = FDisplayOfWindow || native;
  if (key == FDisplayKey && !(force && !FDisplay)) return;
  FDisplayKey = key;
  std::uint8_t status = msOff;
  IDisplayTransform display = managed ? LoadMonitorTransform(handle, status) : SrgbDisplay();
  // The monitor is looked at again from now on.
  if (FDisplayTimer && !FDisplayTimer->isActive()) FDisplayTimer->start();
  // Every view draws with the new transform.
  if (display != FDisplay) {
    FDisplay = display;
    for (TImageViewer* viewer : Viewers()) viewer->SetDisplay(FDisplay);
    if (FStrip) FStrip->SetDisplay(FDisplay);
    PresetPanelsDisplay();
    if (FGpu) FGpu->SetDisplay(FDisplay);
  }
  // Told whenever the key changed, also when the transform stays the shared sRGB one (colour
  // management switched on again on a monitor without a profile).
  if (first) return;
  if (status == msProfile)
    SetStatusArg(MonitorStatusKey(status), FDisplay->Name());
  else
    SetStatusKey(MonitorStatusKey(status));
}

std::vector<TImageViewer*> TFormMain::Viewers() const {
  std::vector<TImageViewer*> viewers;
  for (TImageViewer* viewer : {FViewer.data(), FCompareViewer.data()})
    if (viewer != nullptr) viewers.push_back(viewer);
  return viewers;
}

void TFormMain::DisplayTimerFired() { CheckDisplay(false); }

void TFormMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // The first picture is drawn for the monitor the window opens on, not 2 s later.
  if (!FDisplayOfWindow) CheckDisplay(false);
}

void TFormMain::ApplyGpuPreference() {
  const TPreferences& prefs = AppSettings().Prefs();
  if (prefs.Bool("performance.useGpu")) {
    if (!FGpu) {
      FGpu = std::make_shared<TGpuRenderer>();
      FGpuLink = FGpu->OnNotice.Connect([this](TGpuRenderer& sender, TGpuNotice notice) { GpuNotice(sender, notice); });
      FGpu->SetDisplay(FDisplay);
    }
    // The adapter choice has no meaning on a single Mesa device; a change still rebuilds.
    const int preference = prefs.Int("performance.gpuPreference");
    if (!FGpuWanted || preference != FGpu->Preference()) {
      FGpu->Reset();
      FGpu->SetPreference(preference);
    }
    FGpuWanted = true;
    if (FGpu->Init()) {
      if (FViewer && !FViewer->Gpu()) SetStatusArg("status.gpuActive", FGpu->AdapterName());
      for (TImageViewer* viewer : Viewers()) viewer->SetGpu(FGpu);
    } else {
      for (TImageViewer* viewer : Viewers()) viewer->SetGpu(nullptr);
      LogError("status", "status.gpuUnavailable: " + FGpu->LastError());
      // Made again on a language switch.
      SetStatus([reason = FGpu->LastReason(), error = FGpu->LastError()] {
        return LocFormat("status.gpuUnavailable", GpuUnavailableText(reason, error));
      });
    }
  } else {
    // An idle renderer keeps its device for a later switch-on.
    FGpuWanted = false;
    for (TImageViewer* viewer : Viewers()) viewer->SetGpu(nullptr);
    if (FGpu) FGpu->ReleaseSource();
  }
  // The preset panels' tiles follow the viewer's renderer.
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
    SetStatusFailure("prefs.saveFailed", e, AppSettings().FileName());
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
