// The main window's preferences taking effect: background, thumbnail loading and cache, photo
// cache, GPU renderer and the monitor's profile; the preferences and update commands.
#include <QTimer>

#include "app/UFormMain.h"
#include "app/UFormMainClosure.h"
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
#include "render/gpu/UGpuRenderer.h"
#include "render/ui/UImageViewer.h"

namespace orvid {
namespace {

constexpr std::int64_t kMegabyte = std::int64_t{1} << 20;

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
  QPalette palette = FRes.RectCanvas->palette();
  palette.setColor(QPalette::Window, QColor::fromRgba(back));
  FRes.RectCanvas->setPalette(palette);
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
  return FCleanup.Prune(AppSettings().Prefs().Int("performance.thumbDisk") * kMegabyte);
}

void TFormMain::CheckDisplay(bool force) {
  // The monitor is known once the native window exists (it is made when the window is first
  // shown); before that no monitor counts.
  const bool native = testAttribute(Qt::WA_WState_Created);
  const TWindowHandle handle = native ? static_cast<TWindowHandle>(winId()) : 0;
  const TDisplayCheck check = FScreen.CheckDisplay(handle, native, AppSettings().Prefs().Bool("image.colorManaged"), force);
  if (!check.LookedUp) return;
  // The monitor is looked at again from now on.
  if (FDisplayTimer && !FDisplayTimer->isActive()) FDisplayTimer->start();
  // Every view draws with the new transform.
  if (check.Changed) {
    for (TImageViewer* viewer : Viewers()) viewer->SetDisplay(FScreen.Display());
    if (FStrip) FStrip->SetDisplay(FScreen.Display());
    PresetPanelsDisplay();
  }
  if (!check.Tell) return;
  if (check.Status == msProfile)
    SetStatusArg(MonitorStatusKey(check.Status), FScreen.Display()->Name());
  else
    SetStatusKey(MonitorStatusKey(check.Status));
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
  if (!FScreen.DisplayOfWindow()) CheckDisplay(false);
}

void TFormMain::ApplyGpuPreference() {
  const TPreferences& prefs = AppSettings().Prefs();
  if (prefs.Bool("performance.useGpu")) {
    const bool ready = FScreen.SwitchGpuOn(prefs.Int("performance.gpuPreference"), [this](TGpuRenderer& made) {
      FGpuLink = made.OnNotice.Connect([this](TGpuRenderer& sender, TGpuNotice notice) { GpuNotice(sender, notice); });
    });
    TGpuRenderer& gpu = *FScreen.Gpu();
    if (ready) {
      if (FViewer && !FViewer->Gpu()) SetStatusArg("status.gpuActive", gpu.AdapterName());
      for (TImageViewer* viewer : Viewers()) viewer->SetGpu(FScreen.SharedGpu());
    } else {
      for (TImageViewer* viewer : Viewers()) viewer->SetGpu(nullptr);
      LogError("status", "status.gpuUnavailable: " + gpu.LastError());
      // Made again on a language switch.
      SetStatus([reason = gpu.LastReason(), error = gpu.LastError()] {
        return LocFormat("status.gpuUnavailable", TScreenState::UnavailableText(reason, error));
      });
    }
  } else {
    for (TImageViewer* viewer : Viewers()) viewer->SetGpu(nullptr);
    FScreen.SwitchGpuOff();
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
    if (closure->Window != nullptr && closure->Window->Screen().Gpu() != nullptr) closure->Window->ShowGpuNotice(notice);
  });
}

void TFormMain::ShowGpuNotice(TGpuNotice notice) {
  const TGpuRenderer* gpu = FScreen.Gpu();
  if (gpu == nullptr) return;
  switch (notice) {
    case TGpuNotice::gnLost: SetStatusKey("status.gpuLost"); break;
    case TGpuNotice::gnRecovered: SetStatusArg("status.gpuRecovered", gpu->AdapterName()); break;
    case TGpuNotice::gnFailed: SetStatusArg("status.gpuFailed", gpu->LastError()); break;
  }
}

std::string TFormMain::GpuPreferenceInfo() const {
  return FScreen.GpuInfo(FViewer ? FViewer->Gpu().get() : nullptr);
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
