// The shown photo's edit session in the develop module: the develop column and its bindings, the
// autosave of the ".dop" sidecar, the developed image and thumbnail after a save, and the one
// queued rebuild of what the viewer and the develop panel show after any number of changes.
#include <QTimer>
#include <algorithm>
#include <filesystem>

#include "app/UFormMain.h"
#include "controls/foundation/UDockLayout.h"
#include "core/UDopFile.h"
#include "core/UEditSessionCache.h"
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
  // 10. The develop panel shares the right column with the info panel; one of them shows.
  FDevelop = new TDevelopPanel(panelRight_);
  FDevelop->setObjectName("Develop");
  Dock(panelRight_, FDevelop, TAlign::Client);
  FDevelop->hide();
  // 20.
  FHistory = new THistoryPanel(panelLeft_);
  FHistory->setObjectName("History");
  Dock(panelLeft_, FHistory, TAlign::Client);
  FHistory->hide();
  FHistory->StepText = &TFormMain::HistoryText;
  FHistory->OnPick = [this](int position) { HistoryPicked(position); };
  FHistory->OnPreview = [this](int position, bool on) { HistoryPreview(position, on); };
  FHistory->OnSnapshotNew = [this] { SnapshotNew(); };
  FHistory->OnSnapshotPick = [this](int index) { SnapshotPicked(index); };
  FHistory->OnSnapshotPreview = [this](int index, bool on) { SnapshotPreview(index, on); };
  FHistory->OnSnapshotMenu = [this](int index, QPointF at) { SnapshotMenu(index, at); };
  FLeftTabs->OnPick = [this](int index) { LeftTabPicked(index); };
  ApplyLeftTabTexts();
  // 24. The save timer fires once, 500 ms after the last edit.
  connect(FSaveTimer, &QTimer::timeout, this, [this] { SaveTimerFired(); });
  // 25. Each binding's edits and look changes reach the window.
  auto wire = [this](auto& binding, const void* sender) {
    binding->OnEdited = [this] { SessionEdited(); };
    binding->OnLookChanged = [this, sender] { LookChanged(sender); };
  };
  FBinding = std::make_unique<TDevelopBinding>(FDevelop);
  wire(FBinding, FBinding.get());
  FGeoBinding = std::make_unique<TGeometryBinding>(FDevelop);
  FGeoBinding->OnEdited = [this] { SessionEdited(); };
  FGeoBinding->OnChanged = [this, sender = FGeoBinding.get()] { LookChanged(sender); };
  FCurveBinding = std::make_unique<TCurveBinding>(FDevelop);
  wire(FCurveBinding, FCurveBinding.get());
  FCurveBinding->OnMessage = [this](const std::string& key, const std::string& arg) { SetStatusArg(key, arg); };
  FCurveBinding->OnProbe = [this](double x, double y, TCurveChannel channel, double& value) {
    return CurveProbe(x, y, channel, value);
  };
  FCurveBinding->OnArmedChanged = [this] { CurveArmedChanged(); };
  FMaskBinding = std::make_unique<TMaskBinding>(FDevelop);
  wire(FMaskBinding, FMaskBinding.get());
  FMaskBinding->OnMessage = [this](const std::string& key) { SetStatusKey(key); };
  FMaskBinding->SetViewer(FViewer);
  FColorBinding = std::make_unique<TColorBinding>(FDevelop);
  wire(FColorBinding, FColorBinding.get());
  FRetouchBinding = std::make_unique<TRetouchBinding>(FDevelop);
  wire(FRetouchBinding, FRetouchBinding.get());
  FRetouchBinding->SetViewer(FViewer);
  FSpotBinding = std::make_unique<TSpotBinding>(FDevelop);
  wire(FSpotBinding, FSpotBinding.get());
  FSpotBinding->SetViewer(FViewer);
  // Arming either retouch tool disarms the other.
  FRetouchRouter = std::make_unique<TRetouchRouter>(*FSpotBinding, *FRetouchBinding);
  FLensBinding = std::make_unique<TLensBinding>(FDevelop);
  wire(FLensBinding, FLensBinding.get());
  FLensBinding->OnChooseLens = [this](const std::string& path, const std::string& current,
                                      std::function<void(const std::string&)> chosen) {
    ChooseLens(path, current, chosen);
  };
  FDetailBinding = std::make_unique<TDetailBinding>(FDevelop);
  wire(FDetailBinding, FDetailBinding.get());
  FDetailBinding->OnZoom100 = [this] { ViewerZoom100(); };
  // 26. The window routes the overlay to the binding of the active tool itself.
  FViewer->OnOverlayMouse = [this](TOverlayMouseKind kind, double x, double y, bool& taken, Qt::CursorShape& cursor) {
    ViewerOverlayMouse(kind, x, y, taken, cursor);
  };
  FViewer->OnOverlayPaint = [this](QPainter& canvas) { ViewerOverlayPaint(canvas); };
  TGeometryBinding* geo = FGeoBinding.get();
  FViewer->OnCropBegin = [geo](TCropHandle handle) { geo->CropBegin(handle); };
  FViewer->OnCropDrag = [geo](TCropHandle handle, double dx, double dy) { geo->CropDrag(handle, dx, dy); };
  FViewer->OnCropEnd = [geo] { geo->CropEnd(); };
  FViewer->OnCropRotate = [geo](double degrees) { geo->CropRotate(degrees); };
  FViewer->OnStraighten = [geo](const TPointD& from, const TPointD& to) { geo->StraightenLine(from, to); };
  // 27.
  FDevelop->OnTabChange = [this](TDevelopTab) { DevelopTabChanged(); };
  FDevelop->OnExpandedChange = [this] { DevelopExpandedChanged(); };
}

void TFormMain::FreeEditBindings() {
  // Nothing may reach the bindings from the viewer, the panels or the timer any more.
  if (FSaveTimer) disconnect(FSaveTimer, nullptr, this, nullptr);
  if (FViewer) {
    FViewer->OnOverlayMouse = nullptr;
    FViewer->OnOverlayPaint = nullptr;
    FViewer->OnCropBegin = nullptr;
    FViewer->OnCropDrag = nullptr;
    FViewer->OnCropEnd = nullptr;
    FViewer->OnCropRotate = nullptr;
    FViewer->OnStraighten = nullptr;
  }
  if (FDevelop) {
    FDevelop->OnTabChange = nullptr;
    FDevelop->OnExpandedChange = nullptr;
  }
  if (FHistory) {
    FHistory->SetSession(nullptr);
    FHistory->OnPick = nullptr;
    FHistory->OnPreview = nullptr;
    FHistory->OnSnapshotNew = nullptr;
    FHistory->OnSnapshotPick = nullptr;
    FHistory->OnSnapshotPreview = nullptr;
    FHistory->OnSnapshotMenu = nullptr;
  }
  // 8. In this order, each field empty before its object goes.
  auto drop = [](auto& field) {
    auto owned = std::move(field);
    owned.reset();
  };
  drop(FRetouchRouter);
  drop(FDetailBinding);
  drop(FSpotBinding);
  drop(FRetouchBinding);
  drop(FLensBinding);
  drop(FColorBinding);
  drop(FMaskBinding);
  drop(FCurveBinding);
  drop(FGeoBinding);
  drop(FBinding);
  FBoundSession.reset();
}

bool TFormMain::BindingsExist() const {
  return FBinding && FGeoBinding && FCurveBinding && FMaskBinding && FColorBinding && FRetouchBinding &&
         FSpotBinding && FDetailBinding && FRetouchRouter;
}

TEditSession* TFormMain::BoundSession() const { return FEditPath.empty() ? nullptr : FBoundSession.get(); }

bool TFormMain::BoundWritable() const { return BoundSession() != nullptr && !BoundSession()->ReadOnly(); }

void TFormMain::ShowEditColumns() {
  const bool develop = IsDevelop();
  if (FDevelop) FDevelop->setVisible(develop);
  if (FPresets) FPresets->setVisible(develop && FLeftTab == 0);
  if (FFilters) FFilters->setVisible(develop && FLeftTab == 1);
  if (FHistory) FHistory->setVisible(develop && FLeftTab == 2);
}

// ---------------------------------------------------------------------------------------------
// Binding and saving

void TFormMain::BindSession() {
  if (!FBinding) return;
  // 1. The previous photo's pending edits go first.
  FlushEdits();
  // 2.
  FShowBefore = false;
  // 3.
  std::shared_ptr<TEditSession> session;
  const std::string id = FPhotoPath;
  // A sidecar of a newer format is shown as it is and never changed.
  if (IsDevelop() && !id.empty()) session = SessionFor(id);
  // 4. The window holds the bound session too, so the cache can never free it under the bindings.
  FBoundSession = session;
  FEditPath = session ? id : std::string();
  FProbeLook = nullptr;
  FProbeState = nullptr;
  // 5.
  TEditSession* s = session.get();
  FBinding->SetSession(s);
  FGeoBinding->SetSession(s);
  FCurveBinding->SetSession(s);
  FMaskBinding->SetSession(s);
  FColorBinding->SetSession(s);
  FRetouchBinding->SetSession(s);
  FSpotBinding->SetSession(s);
  FDetailBinding->SetSession(s);
  FHistory->SetSession(s);
  // 6.
  FSnapshots.clear();
  if (s != nullptr) {
    try {
      ReadDopSnapshots(FEditPath, FSnapshots);
    } catch (const std::exception&) {
      FSnapshots.clear();
    }
  }
  FHistory->SetSnapshots(FSnapshots);
  // 7.
  FGeoBinding->SetPhotoPath(FEditPath);
  FLensBinding->SetPhotoPath(FEditPath);
  FLensBinding->SetSession(s);
  // 8.
  UpdateUndoMenu();
  // The newly bound edits are drawn (one rebuild, whatever the bindings queued already).
  LookChanged(nullptr);
}

void TFormMain::FlushEdits() {
  // 1.
  if (FSaveTimer) FSaveTimer->stop();
  // 2. A read-only session (a newer sidecar) is never written.
  if (FEditPath.empty() || !FSessions) return;
  const std::shared_ptr<TEditSession> session = FSessions->Find(FEditPath);
  if (!session || !session->Modified() || session->ReadOnly()) return;
  try {
    WriteDopEdit(FEditPath, session->State());
  } catch (const std::exception& e) {
    // 3. The session stays modified: the next edit or flush tries again, nothing is dropped.
    SetStatusArg("develop.saveFailed", e.what());
    return;
  }
  ++FEditWrites;
  session->MarkSaved();
  RefreshDeveloped(FEditPath, false);
}

void TFormMain::SaveTimerFired() { FlushEdits(); }

void TFormMain::SessionEdited() {
  // The timer starts again, so it fires 500 ms after the last edit.
  if (FSaveTimer) FSaveTimer->start();
  UpdateUndoMenu();
}

void TFormMain::RefreshDeveloped(const std::string& id, bool fromLoad) {
  if (!FDevelopedStore || id.empty()) return;
  auto refreshThumbnail = [this, &id] {
    if (FStrip) FStrip->RefreshThumbnail(id);
  };
  try {
    // 1.
    IEditState state;
    ReadDopEdit(id, state);
    if (state && !state->IsEmpty()) {
      // 2. A develop result stores the developed image only when none exists for these edits.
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
      // 3.
      ForgetDeveloped(id);
      refreshThumbnail();
    }
  } catch (const std::exception&) {
    // 4.
    if (!fromLoad) refreshThumbnail();
  }
}

void TFormMain::DevelopedStored(const std::string& key, bool) {
  if (FStrip) FStrip->RefreshThumbnail(key);
}

// ---------------------------------------------------------------------------------------------
// The look rebuild

void TFormMain::LookChanged(const void* sender) {
  if (!BindingsExist() || !IsDevelop()) return;
  // An edit made while looking at the before view shows its result.
  if (FShowBefore && sender != nullptr && sender != static_cast<const void*>(FDevelop.data())) {
    FShowBefore = false;
    SetStatusKey("develop.before.off");
  }
  if (FLookQueued) return;
  FLookQueued = true;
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
  FLookQueued = false;
  if (!BindingsExist() || !FViewer || !FDevelop || !IsDevelop()) return;
  ++FLookRebuilds;
  // 1.
  FViewer->SetSplitMode(FSplitView && !FShowBefore);
  const ILinearImage linear = FViewer->Linear();
  // 2.
  if (FShowBefore) {
    FViewer->SetLook(nullptr);
    FViewer->SetDetail(DefaultDetailSettings());
    FViewer->SetGeometry(nullptr);
    FViewer->SetCropMode(false);
    FViewer->SetStraightenTool(false);
    FMaskBinding->UpdateOverlay();
    if (linear) FDevelop->ShowImage(linear, nullptr, nullptr);
    return;
  }
  // 3.
  FViewer->SetLook(linear ? FBinding->BuildLook(linear->NativeWidth(), linear->NativeHeight(), FMaskBinding->ShowMaskId())
                          : FBinding->BuildLook(0, 0, 0));
  // 4.
  const TDevelopTab tab = FDevelop->Tab();
  if (tab != TDevelopTab::dtCurve && FCurveBinding->TargetArmed()) FCurveBinding->Disarm();
  FMaskBinding->ForceOverlay = tab == TDevelopTab::dtCurve && FCurveBinding->TargetArmed();
  FMaskBinding->UpdateOverlay();
  // 5.
  FViewer->SetDetail(FDetailBinding->BuildSettings());
  // 6.
  const bool whole = tab == TDevelopTab::dtGeometry && BoundSession() != nullptr;
  FViewer->SetGeometry(FGeoBinding->BuildGeometry(whole));
  FViewer->SetCropMode(whole);
  FViewer->SetStraightenTool(whole && FGeoBinding->StraightenArmed());
  if (whole) FViewer->SetCropRect(FGeoBinding->CropRectPx());
  // 7. The histogram counts the photo as edited: the red of a shown mask is not part of it.
  if (linear) {
    const IDevelopLookRef look = FMaskBinding->ShowMaskId() != 0
                                     ? FBinding->BuildLook(linear->NativeWidth(), linear->NativeHeight(), 0)
                                     : FViewer->Look();
    FDevelop->ShowImage(linear, look, FGeoBinding->BuildGeometry(false));
  }
  // 8.
  UpdatePresetSources();
}

void TFormMain::HistogramImageChanged() {
  if (!FDevelop || !FGeoBinding) return;
  const ILinearImage& linear = FHistogramImage;
  FGeoBinding->SetSourceSize(linear ? linear->NativeWidth() : 0, linear ? linear->NativeHeight() : 0);
  LookChanged(nullptr);
}

// ---------------------------------------------------------------------------------------------
// The viewer's overlay

bool TFormMain::RetouchOverlayMouse(TOverlayMouseKind kind, double x, double y, bool& taken,
                                    Qt::CursorShape& cursor) {
  // The spot binding is asked first and the red-eye binding second; the one that takes a press
  // owns the drag until the release.
  if (!FRetouchRouter) return false;
  FRetouchRouter->Mouse(kind, x, y, taken, cursor);
  return taken;
}

void TFormMain::ViewerOverlayMouse(TOverlayMouseKind kind, double x, double y, bool& taken, Qt::CursorShape& cursor) {
  if (!BindingsExist() || !FDevelop) return;
  const TDevelopTab tab = FDevelop->Tab();
  if (tab == TDevelopTab::dtCurve && FCurveBinding->TargetArmed()) {
    FCurveBinding->ViewerMouse(kind, x, y, taken, cursor);
  } else if (tab == TDevelopTab::dtRetouch) {
    RetouchOverlayMouse(kind, x, y, taken, cursor);
  } else {
    FMaskBinding->ViewerMouse(kind, x, y, taken, cursor);
  }
}

void TFormMain::ViewerOverlayPaint(QPainter& canvas) {
  if (!BindingsExist() || !FDevelop) return;
  // The retouch tab paints the red-eye spots under the heal and clone spots.
  if (FDevelop->Tab() == TDevelopTab::dtRetouch) {
    FRetouchRouter->Paint(canvas);
  } else {
    FMaskBinding->ViewerPaint(canvas);
  }
}

void TFormMain::CurveArmedChanged() {
  if (!FMaskBinding || !FCurveBinding || !FDevelop) return;
  FMaskBinding->ForceOverlay = FDevelop->Tab() == TDevelopTab::dtCurve && FCurveBinding->TargetArmed();
  FMaskBinding->UpdateOverlay();
}

bool TFormMain::CurveProbe(double x, double y, TCurveChannel channel, double& value) {
  value = -1;
  // 1.
  const ILinearImage image = FViewer ? FViewer->Linear() : nullptr;
  TEditSession* session = BoundSession();
  if (!image || image->Width() <= 0 || session == nullptr || !FBinding) return false;
  // 2.
  double px = 0, py = 0, sx = 0, sy = 0;
  FViewer->LocalToPicture(x, y, px, py);
  if (const IGeometry geometry = FViewer->GeometryForLinear()) {
    if (px < 0 || py < 0 || px > geometry->OutputWidth() || py > geometry->OutputHeight()) return false;
    geometry->OutputToSource(px, py, sx, sy);
  } else {
    sx = px;
    sy = py;
  }
  // 3.
  const int nw = image->NativeWidth(), nh = image->NativeHeight();
  if (sx < 0 || sy < 0 || sx >= nw || sy >= nh) return false;
  const int ix = static_cast<int>(sx * image->Width() / nw), iy = static_cast<int>(sy * image->Height() / nh);
  // 4.
  double sum[3] = {0, 0, 0};
  int count = 0;
  for (int yy = std::max(0, iy - 1); yy <= std::min(image->Height() - 1, iy + 1); ++yy) {
    const std::uint16_t* row = image->Row(yy);
    for (int xx = std::max(0, ix - 1); xx <= std::min(image->Width() - 1, ix + 1); ++xx) {
      for (int c = 0; c < 3; ++c) sum[c] += row[xx * TLinearImage::WordsPerPixel + c];
      ++count;
    }
  }
  if (count == 0) return false;
  float r = static_cast<float>(sum[0] / count / 65535), g = static_cast<float>(sum[1] / count / 65535),
        b = static_cast<float>(sum[2] / count / 65535);
  // 5. The look without the curve, built again only when the edits changed.
  if (!FProbeLook || !FProbeState || !FProbeState->SameAs(session->State())) {
    FProbeState = session->State();
    const std::string withoutCurve[] = {"curve"};
    FProbeLook = BuildDevelopLook(FProbeState, withoutCurve, nw, nh, FBinding->WhiteBalance(), 0);
  }
  // 6.
  if (FProbeLook) FProbeLook->ProcessAt(static_cast<float>(sx), static_cast<float>(sy), r, g, b, 1.0f);
  value = CurveChannelValue(channel, r, g, b);
  return true;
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
  SetWidgetBounds(panelRight_, QRectF(panelRight_->x(), panelRight_->y(), FDevelop->Expanded() ? 560 : 300,
                                      panelRight_->height()));
  if (FColorBinding) FColorBinding->ExpandedChanged();
}

}  // namespace orvid
