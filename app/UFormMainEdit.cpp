// The shown photo's edit session in the develop module: the develop column and its bindings, the
// autosave of the ".dop" sidecar, the developed image and thumbnail after a save, and the one
// queued rebuild of what the viewer and the develop panel show after any number of changes.
#include <QTimer>
#include <algorithm>
#include <filesystem>

#include "app/UEditAutosave.h"
#include "app/UFormMain.h"
#include "app/UFormMainClosure.h"
#include "controls/UTextTabs.h"
#include "controls/foundation/UDockLayout.h"
#include "core/UBoundSession.h"
#include "core/UDopFile.h"
#include "core/UEditSessionCache.h"
#include "core/UErrorCause.h"
#include "core/UFileUtil.h"
#include "core/ULog.h"
#include "core/UMainQueue.h"
#include "core/UText.h"
#include "decode/ULensProfile.h"
#include "decode/ULensfun.h"
#include "decode/URasterSource.h"
#include "develop/UDetailFilter.h"
#include "develop/ULookAssembly.h"
#include "develop/UToneCurve.h"
#include "panels/UColorBinding.h"
#include "panels/UCurveBinding.h"
#include "panels/UDetailBinding.h"
#include "panels/UDevelopBinding.h"
#include "panels/UDevelopPanel.h"
#include "panels/UFormLensPicker.h"
#include "panels/UGeometryBinding.h"
#include "panels/UHistoryPanel.h"
#include "panels/ULensBinding.h"
#include "panels/UMaskBinding.h"
#include "panels/URetouchBinding.h"
#include "panels/URetouchRouting.h"
#include "panels/USpotBinding.h"
#include "render/UDevelopedCache.h"
#include "render/UPhotoCache.h"
#include "presets/ui/UPresetPanel.h"

namespace orvid {

// ---------------------------------------------------------------------------------------------
// The develop column, the history column and the bindings

void TFormMain::CreateEditBindings() {
  // The develop panel shares the right column with the info panel; one of them shows.
  FDevelop = new TDevelopPanel(FRes.PanelRight);
  FDevelop->setObjectName("Develop");
  Dock(FRes.PanelRight, FDevelop, TAlign::Client);
  FDevelop->hide();
  // The history panel shares the left column with the preset and filter panels.
  FHistory = new THistoryPanel(FRes.PanelLeft);
  FHistory->setObjectName("History");
  Dock(FRes.PanelLeft, FHistory, TAlign::Client);
  FHistory->hide();
  FHistory->StepText = &TFormMain::HistoryText;
  FLinks += FHistory->OnPick.Connect([this](int position) { HistoryPicked(position); });
  FLinks += FHistory->OnPreview.Connect([this](int position, bool on) { HistoryPreview(position, on); });
  FLinks += FHistory->OnSnapshotNew.Connect([this] { SnapshotNew(); });
  FLinks += FHistory->OnSnapshotPick.Connect([this](int index) { SnapshotPicked(index); });
  FLinks += FHistory->OnSnapshotPreview.Connect([this](int index, bool on) { SnapshotPreview(index, on); });
  FLinks += FHistory->OnSnapshotMenu.Connect([this](int index, QPointF at) { SnapshotMenu(index, at); });
  FLinks += FLeftTabs->OnPick.Connect([this](int index) { LeftTabPicked(index); });
  ApplyLeftTabTexts();
  // After a write of the bound photo the developed image and the thumbnail follow it; a failed
  // write is told.
  FLinks += FEdit.Autosave()->OnSaved.Connect([this](const std::string& id) { RefreshDeveloped(id, false); });
  FLinks += FEdit.Autosave()->OnFailed.Connect(
      [this](const TFailure& failure) { SetStatusFailure("develop.saveFailed", failure); });
  // The bindings, in their one list, follow the bound session; each one's edits and look
  // changes reach the window.
  FEdit.MakeBindings(FDevelop, FViewer);
  FLinks += FEdit.Bound()->OnRebind.Connect([this](TEditSession* session) { FHistory->SetSession(session); });
  for (IDevelopBinding* binding : FEdit.Bindings()) {
    FLinks += binding->OnEdited.Connect([this] { SessionEdited(); });
    FLinks += binding->OnLookChanged.Connect([this, binding] { LookChanged(binding); });
  }
  FLinks += FEdit.CurveBinding()->OnMessage.Connect(
      [this](const std::string& key, const std::string& arg) { SetStatusArg(key, arg); });
  FLinks += FEdit.CurveBinding()->OnProbe.Connect(
      [this](double x, double y, TCurveChannel channel, double& value) { return CurveProbe(x, y, channel, value); });
  FLinks += FEdit.CurveBinding()->OnArmedChanged.Connect([this] { CurveArmedChanged(); });
  FLinks += FEdit.MaskBinding()->OnMessage.Connect(
      [this](const std::string& key) { SetPhotoStatusKey(FEdit.EditPath(), key); });
  FLinks += FEdit.LensBinding()->OnChooseLens.Connect(
      [this](const std::string& path, const std::string& current, std::function<void(const std::string&)> chosen) {
        ChooseLens(path, current, chosen);
      });
  FLinks += FEdit.DetailBinding()->OnZoom100.Connect([this] { ViewerZoom100(); });
  // The window routes the overlay to the binding of the active tool itself.
  FLinks += FViewer->OnOverlayMouse.Connect(
      [this](TOverlayMouseKind kind, double x, double y, bool& taken, Qt::CursorShape& cursor) {
        ViewerOverlayMouse(kind, x, y, taken, cursor);
      });
  FLinks += FViewer->OnOverlayPaint.Connect([this](QPainter& canvas) { ViewerOverlayPaint(canvas); });
  // The crop tool's events reach the geometry binding while there is one.
  FLinks += FViewer->OnCropBegin.Connect([this](TCropHandle handle) {
    if (FEdit.BindingsExist()) FEdit.GeoBinding()->CropBegin(handle);
  });
  FLinks += FViewer->OnCropDrag.Connect([this](TCropHandle handle, double dx, double dy) {
    if (FEdit.BindingsExist()) FEdit.GeoBinding()->CropDrag(handle, dx, dy);
  });
  FLinks += FViewer->OnCropEnd.Connect([this] {
    if (FEdit.BindingsExist()) FEdit.GeoBinding()->CropEnd();
  });
  FLinks += FViewer->OnCropRotate.Connect([this](double degrees) {
    if (FEdit.BindingsExist()) FEdit.GeoBinding()->CropRotate(degrees);
  });
  FLinks += FViewer->OnStraighten.Connect([this](const TPointD& from, const TPointD& to) {
    if (FEdit.BindingsExist()) FEdit.GeoBinding()->StraightenLine(from, to);
  });
  FLinks += FDevelop->OnTabChange.Connect([this](TDevelopTab) { DevelopTabChanged(); });
  FLinks += FDevelop->OnExpandedChange.Connect([this] { DevelopExpandedChanged(); });
}

void TFormMain::FreeEditBindings() {
  // The autosave, the bindings (after they let go of the bound session), the bound session and
  // the sessions go; the links of the viewer, the panels and the bindings end with the bindings
  // or with the window.
  FEdit.Close();
}

void TFormMain::ShowEditColumns() {
  const bool develop = IsDevelop();
  if (FDevelop) FDevelop->setVisible(develop);
  const int tab = FPresetCommands.LeftTab();
  if (FPresets) FPresets->setVisible(develop && tab == 0);
  if (FFilters) FFilters->setVisible(develop && tab == 1);
  if (FHistory) FHistory->setVisible(develop && tab == 2);
}

// ---------------------------------------------------------------------------------------------
// Binding and saving

void TFormMain::BindSession() {
  if (!FEdit.BindingsExist()) return;
  // Only the develop module edits: the library binds no session. A sidecar of a newer format is
  // shown as it is and never changed. The pending edits of the photo bound before go first.
  FEdit.Bind(FPhotoPath, IsDevelop());
  // A sidecar the user locked: the photo says why its edits do not change, for as long as it is
  // the one bound.
  if (FEdit.BoundLocked()) {
    SetStatusArg("develop.sidecarLocked", ExtractFileName(DopPath(FEdit.EditPath())));
    FStatusAbout.Locked = true;
  } else if (FStatusAbout.Locked) {
    SetStatus(nullptr);
  }
  FHistory->SetSnapshots(FEdit.Snapshots());
  UpdateUndoMenu();
  // The newly bound edits are drawn (one rebuild, whatever the bindings queued already).
  LookChanged(nullptr);
}

void TFormMain::FlushEdits() {
  if (FEdit.Autosave()) FEdit.Autosave()->Flush();
}

void TFormMain::SessionEdited(bool outdatesStatus) {
  if (outdatesStatus) EditsStatusOutdated(FEdit.EditPath());
  if (FEdit.Autosave()) FEdit.Autosave()->Edited();
  UpdateUndoMenu();
}

void TFormMain::RefreshDeveloped(const std::string& id, bool fromLoad) {
  if (!FDevelopedStore || id.empty()) return;
  auto refreshThumbnail = [this, &id] { PhotoEditsChanged(id); };
  try {
    // The developed image and the thumbnail follow the edits as saved.
    IEditState state;
    ReadDopEdit(id, state);
    if (state && !state->IsEmpty()) {
      // A develop result stores the developed image only when none exists for these edits.
      const std::string name = DevelopedFileName(id, state);
      std::error_code error;
      if (!name.empty() && (!fromLoad || !std::filesystem::exists(name, error))) {
        TPhotoCacheEntry* entry = FCache ? FCache->Find(id) : nullptr;
        if (entry != nullptr && entry->Linear())
          FDevelopedStore->Store(id, state, entry->Linear(), WhiteBalanceInfoFor(id, entry->HasMeta, entry->Meta));
        else if (!fromLoad)
          refreshThumbnail();
      }
    } else if (!fromLoad) {
      // No edits left: the developed image goes.
      ForgetDeveloped(id);
      refreshThumbnail();
    }
  } catch (const std::exception&) {
    // An unreadable sidecar still gets its thumbnail drawn again.
    if (!fromLoad) refreshThumbnail();
  }
}

void TFormMain::DevelopedStored(const std::string& key, bool) { PhotoEditsChanged(key); }

// ---------------------------------------------------------------------------------------------
// The look rebuild

void TFormMain::LookChanged(const void* sender) {
  if (!FEdit.BindingsExist() || !IsDevelop()) return;
  // An edit made while looking at the before view shows its result.
  const TDevelopSession::TLookRequest request =
      FEdit.LookChanged(sender != nullptr && sender != static_cast<const void*>(FDevelop.data()));
  if (request.BeforeEnded) SetPhotoStatusKey(FPhotoPath, "develop.before.off");
  if (!request.Post) return;
  // Through the closure: a rebuild still queued when the window goes finds it gone.
  std::shared_ptr<const TFormMainClosure> closure = FClosure;
  auto run = [closure] {
    if (closure->Window != nullptr) closure->Window->RebuildLook();
  };
  if (IMainQueue* queue = MainQueue())
    queue->Post(run, 0);
  else
    QTimer::singleShot(0, this, run);
}

void TFormMain::RebuildLook() {
  FEdit.LookDequeued();
  if (!FEdit.BindingsExist() || !FViewer || !FDevelop || !IsDevelop()) return;
  FEdit.LookRebuilt();
  const bool before = FEdit.ShowingBefore();
  FViewer->SetSplitMode(FViews.Split() && !before);
  const ILinearImage linear = FViewer->Linear();
  // The before view: the photo without its edits.
  if (before) {
    FViewer->SetLook(nullptr);
    FViewer->SetDetail(DefaultDetailSettings());
    FViewer->SetGeometry(nullptr);
    FViewer->SetCropMode(false);
    FViewer->SetStraightenTool(false);
    FEdit.MaskBinding()->UpdateOverlay();
    // Without a picture (still loading, or it failed) the histogram is empty.
    FDevelop->ShowImage(linear, nullptr, nullptr);
    return;
  }
  FViewer->SetLook(linear ? FEdit.DevelopBinding()->BuildLook(linear->NativeWidth(), linear->NativeHeight(),
                                                              FEdit.MaskBinding()->ShowMaskId())
                          : FEdit.DevelopBinding()->BuildLook(0, 0, 0));
  // The curve's target picker stays armed only on the curve tab, which shows the mask overlay
  // while it is armed.
  const TDevelopTab tab = FDevelop->Tab();
  if (tab != TDevelopTab::dtCurve && FEdit.CurveBinding()->TargetArmed()) FEdit.CurveBinding()->Disarm();
  FEdit.MaskBinding()->ForceOverlay = tab == TDevelopTab::dtCurve && FEdit.CurveBinding()->TargetArmed();
  FEdit.MaskBinding()->UpdateOverlay();
  FViewer->SetDetail(FEdit.DetailBinding()->BuildSettings());
  // The geometry tab shows the whole picture with the crop frame; other tabs show the crop.
  const bool whole = tab == TDevelopTab::dtGeometry && FEdit.BoundSession() != nullptr;
  FViewer->SetGeometry(FEdit.GeoBinding()->BuildGeometry(whole));
  FViewer->SetCropMode(whole);
  FViewer->SetStraightenTool(whole && FEdit.GeoBinding()->StraightenArmed());
  if (whole) FViewer->SetCropRect(FEdit.GeoBinding()->CropRectPx());
  // The histogram counts the photo as edited: the red of a shown mask is not part of it. Without
  // a picture (still loading, or it failed) it is empty rather than the last photo's.
  if (linear) {
    const IDevelopLookRef look =
        FEdit.MaskBinding()->ShowMaskId() != 0
            ? FEdit.DevelopBinding()->BuildLook(linear->NativeWidth(), linear->NativeHeight(), 0)
            : FViewer->Look();
    FDevelop->ShowImage(linear, look, FEdit.GeoBinding()->BuildGeometry(false));
  } else {
    FDevelop->ShowImage(nullptr, nullptr, nullptr);
  }
  UpdatePresetSources();
}

void TFormMain::HistogramImageChanged() {
  if (!FDevelop || !FEdit.BindingsExist()) return;
  const ILinearImage& linear = FEdit.HistogramImage();
  FEdit.GeoBinding()->SetSourceSize(linear ? linear->NativeWidth() : 0, linear ? linear->NativeHeight() : 0);
  LookChanged(nullptr);
}

// ---------------------------------------------------------------------------------------------
// The viewer's overlay

void TFormMain::ViewerOverlayMouse(TOverlayMouseKind kind, double x, double y, bool& taken, Qt::CursorShape& cursor) {
  if (!FEdit.BindingsExist() || !FDevelop) return;
  const TDevelopTab tab = FDevelop->Tab();
  if (tab == TDevelopTab::dtCurve && FEdit.CurveBinding()->TargetArmed()) {
    FEdit.CurveBinding()->ViewerMouse(kind, x, y, taken, cursor);
  } else if (tab == TDevelopTab::dtRetouch) {
    // The spot binding is asked first and the red-eye binding second; the one that takes a press
    // owns the drag until the release.
    FEdit.RetouchRouter()->Mouse(kind, x, y, taken, cursor);
  } else {
    FEdit.MaskBinding()->ViewerMouse(kind, x, y, taken, cursor);
  }
}

void TFormMain::ViewerOverlayPaint(QPainter& canvas) {
  if (!FEdit.BindingsExist() || !FDevelop) return;
  // The retouch tab paints the red-eye spots under the heal and clone spots.
  if (FDevelop->Tab() == TDevelopTab::dtRetouch) {
    FEdit.RetouchRouter()->Paint(canvas);
  } else {
    FEdit.MaskBinding()->ViewerPaint(canvas);
  }
}

void TFormMain::CurveArmedChanged() {
  if (!FEdit.BindingsExist() || !FDevelop) return;
  FEdit.MaskBinding()->ForceOverlay = FDevelop->Tab() == TDevelopTab::dtCurve && FEdit.CurveBinding()->TargetArmed();
  FEdit.MaskBinding()->UpdateOverlay();
}

bool TFormMain::CurveProbe(double x, double y, TCurveChannel channel, double& value) {
  value = -1;
  const ILinearImage image = FViewer ? FViewer->Linear() : nullptr;
  if (!image) return false;
  // The point on the picture, through the crop and rotation back to the source.
  double px = 0, py = 0, sx = 0, sy = 0;
  FViewer->LocalToPicture(x, y, px, py);
  if (const IGeometry geometry = FViewer->GeometryForLinear()) {
    if (px < 0 || py < 0 || px > geometry->OutputWidth() || py > geometry->OutputHeight()) return false;
    geometry->OutputToSource(px, py, sx, sy);
  } else {
    sx = px;
    sy = py;
  }
  return FEdit.ProbeCurve(image, sx, sy, channel, value);
}

// ---------------------------------------------------------------------------------------------
// Requests of the bindings

void TFormMain::ChooseLens(const std::string& photoPath, const std::string& currentId,
                           const std::function<void(const std::string& id)>& chosen) {
  const TLensfunDb* database = LensfunDatabase();
  if (database == nullptr) {
    SetStatusKey("develop.lens.info.noDatabase");
    return;
  }
  const TPhotoLensInfo info = LensInfoOf(photoPath);
  const std::string camera = Trim(info.Embedded.Make + " " + info.Embedded.Model);
  std::string current = currentId;
  if (current.empty() && info.AutoLens != nullptr) current = info.AutoLens->Id();
  std::string id;
  if (TFormLensPicker::Execute(database, info.Camera, info.HasCamera, camera, current, id) && chosen) chosen(id);
}

void TFormMain::ViewerZoom100() {
  if (FViewer) FViewer->Zoom100();
}

void TFormMain::DevelopTabChanged() { LookChanged(FDevelop.data()); }

void TFormMain::DevelopExpandedChanged() {
  if (!FDevelop) return;
  SetWidgetBounds(FRes.PanelRight, QRectF(FRes.PanelRight->x(), FRes.PanelRight->y(), FDevelop->Expanded() ? 560 : 300,
                                      FRes.PanelRight->height()));
  if (FEdit.BindingsExist()) FEdit.ColorBinding()->ExpandedChanged();
}

}  // namespace orvid
