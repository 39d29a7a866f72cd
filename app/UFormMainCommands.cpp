// The main menu's commands that open the application's dialogs: export, about, quick guide,
// problem report, and the first-run welcome.

#include <QApplication>

#include "app/UFormAbout.h"
#include "app/UFormGuide.h"
#include "app/UFormMain.h"
#include "app/UFormReport.h"
#include "core/UDopFile.h"
#include "core/UEditSessionCache.h"
#include "core/ULocalizer.h"
#include "core/USettings.h"
#include "core/UVirtualCopy.h"
#include "decode/URasterSource.h"
#include "develop/ULinearImage.h"
#include "develop/UMonitorProfile.h"
#include "export/UExportSettings.h"
#include "export/ui/UFormExport.h"
#include "export/ui/UFormExportRun.h"
#include "render/UPhotoCache.h"
#include "render/gpu/UGpuRenderer.h"

namespace orvid {

TExportRequest TFormMain::BuildExportRequest() {
  TExportRequest request;
  request.CurrentPath = FPhotoPath;
  request.FolderPaths = FStrip->Paths();
  request.FolderFiltered = FStripModel.Filtered();
  if (FPhotoPath.empty()) return request;
  int width = 0, height = 0;
  request.PreviewBgra = FStrip->ThumbnailBgra(FPhotoPath, width, height);
  if (!request.PreviewBgra.empty()) {
    request.PreviewWidth = width;
    request.PreviewHeight = height;
  }
  TPhotoCacheEntry* entry = FCache ? FCache->Find(FPhotoPath) : nullptr;
  if (entry != nullptr && entry->Linear()) {
    request.PreviewLinear = HalvedToFit(entry->Linear(), kExportPreviewSide);
    request.PreviewState = FEdit.StateOf(FPhotoPath);
    request.PreviewWhiteBalance = WhiteBalanceInfoFor(FPhotoPath, entry->HasMeta, entry->Meta);
  }
  return request;
}

void TFormMain::MenuExportClick() {
  if (!FStrip || FStrip->Count() == 0) {
    SetStatusKey("export.noPhotos");
    return;
  }
  // The export reads the sidecars: what is still pending goes there first.
  FlushEdits();
  const TExportRequest request = BuildExportRequest();
  TExportSettings settings = LoadExportSettings();
  std::vector<std::string> paths;
  if (!TFormExport::Execute(request, settings, paths)) return;
  // A photo another computer renames may change name half way: nothing is exported until it is over.
  if (RefusesRenamedElsewhere(paths)) return;
  // The export runs with the chosen settings even when they could not be kept for next time.
  TFailure failure;
  if (!SaveExportSettings(settings, &failure)) SetStatusFailure("status.settingsSaveFailed", failure);
  TFormExportRun::Run(paths, settings);
  // Photos the run found gone leave the strip.
  ListFolderAgainWithout(paths);
  // The run left its pictures' blocks in the pixel-buffer pool: back within the cache's budget.
  if (FCache) FCache->Trim();
}

void TFormMain::MenuAboutClick() { TFormAbout::Execute(); }

void TFormMain::MenuGuideClick() { TFormGuide::Execute(TGuidePage::gpStart); }

void TFormMain::MenuReportClick() { TFormReport::Execute(ReportFacts()); }

std::vector<std::string> TFormMain::ReportFacts() const {
  std::vector<std::string> facts;
  facts.push_back("Language: " + std::string(LanguageCode(Localizer().Language())));
  facts.push_back(std::string("Module: ") + (IsDevelop() ? "Develop" : "Library"));
  std::string gpu = "off";
  if (FScreen.GpuWanted())
    gpu = FViewer && FViewer->Gpu() ? "on, " + FScreen.Gpu()->AdapterName() : "failed: " + FScreen.Gpu()->LastError();
  facts.push_back("Graphics card in Orvid: " + gpu);
  const TWindowHandle handle = testAttribute(Qt::WA_WState_Created) ? static_cast<TWindowHandle>(winId()) : 0;
  const std::string profile = handle != 0 ? MonitorProfileFact(handle) : std::string();
  std::string monitor = profile.empty() ? std::string("none (sRGB assumed)") : profile;
  if (!AppSettings().Prefs().Bool("image.colorManaged")) monitor += ", colour management off";
  facts.push_back("Monitor profile: " + monitor);
  facts.push_back("RAW decoding: " + LibRawVersionText());
  facts.push_back("Photo on screen: " + (FPhotoPath.empty() ? std::string("(none)") : CopyDisplayName(FPhotoPath)));
  return facts;
}

bool TFormMain::StartupActionsWait() const { return FWelcomeDue || QApplication::activeModalWidget() != nullptr; }

void TFormMain::ShowWelcome() {
  if (FClosing) {
    FWelcomeDue = false;
    return;
  }
  bool checkUpdates = false;
  const bool guide = TFormWelcome::Execute(checkUpdates);
  FWelcomeDue = false;
  // The answer about the update check is kept.
  AppSettings().Prefs().SetBool("updates.checkAtStart", checkUpdates);
  try {
    AppSettings().Save();
  } catch (const std::exception& e) {
    SetStatusFailure("status.settingsSaveFailed", e, AppSettings().FileName());
  }
  if (checkUpdates) StartUpdateCheck();
  if (guide) TFormGuide::Execute(TGuidePage::gpStart);
}

}  // namespace orvid
