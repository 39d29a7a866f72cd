// The photo on screen: what the cache already holds, what the loader is asked for, and what the
// viewer, the info panel and the info line show for it.
#include <QAction>
#include <QLabel>
#include <algorithm>
#include <cerrno>
#include <cmath>

#include "app/UFormMain.h"
#include "controls/foundation/UDockLayout.h"
#include "controls/foundation/UTextMeasure.h"
#include "core/UDopFile.h"
#include "core/UErrorCause.h"
#include "core/UFileUtil.h"
#include "core/ULocalizer.h"
#include "core/ULog.h"
#include "core/UVirtualCopy.h"
#include "decode/UJpegCodec.h"
#include "decode/ULensProfile.h"
#include "decode/URasterSource.h"
#include "develop/UBgraPicture.h"
#include "develop/UDetailFilter.h"
#include "develop/UGeometry.h"
#include "develop/ULookAssembly.h"
#include "panels/UDevelopBinding.h"
#include "panels/ULibraryInfo.h"
#include "render/UDevelopedCache.h"
#include "render/UEditedPicture.h"
#include "render/UPhotoCache.h"
#include "render/UPhotoIntake.h"
#include "render/UPhotoLoader.h"
#include "render/ui/UPictureImage.h"

namespace orvid {

void TFormMain::FilmstripChange() {
  const int index = FStrip->ItemIndex();
  ShowPhoto(index >= 0 ? FStrip->PathAt(index) : std::string(), false);
  if (FViews.Comparing()) UpdateCompareNames();
  if (FViews.Surveying() && FSurvey) {
    FSurvey->SetActive(FPhotoPath);
    FSurvey->Repaint();
  }
}

void TFormMain::ShowPhoto(const std::string& path, bool keepView) {
  // A message about the photo left behind goes with it.
  if (path != FPhotoPath && !FStatusAbout.Photo.empty() && FStatusAbout.Photo != path) SetStatus(nullptr);
  // Another photo starts without the last one's look: the edit binding gives it its own.
  if (path != FPhotoPath && FViewer) {
    FViewer->SetLook(nullptr);
    FViewer->SetGeometry(nullptr);
    FViewer->SetDetail(DefaultDetailSettings());
  }
  // The last photo's camera facts are no longer the shown one's.
  if (path != FPhotoPath) FShown.ForgetMeta();
  FPhotoPath = path;
  FShown.ClearFailure();
  BindSession();
  RequestMetadata(path);
  LoadMarks(path);
  if (path.empty()) {
    // No photo: nothing is loaded and nothing is kept.
    FLoader->Cancel();
    FCache->Protect(std::string());
    FViewer->Clear();
    FShown.ShowNothing();
    UpdatePhotoInfo();
    return;
  }
  // The photo stays in the cache while shown; its white balance reaches the bindings.
  FCache->Protect(path);
  TPhotoCacheEntry* entry = FCache->Find(path);
  if (entry != nullptr) {
    FShown.TakeMeta(entry->HasMeta, entry->Meta);
    ApplyWhiteBalanceInfo(entry->HasMeta, entry->Meta);
  } else {
    ApplyWhiteBalanceInfo(false, FShown.Meta());
  }
  // The develop module needs the linear image; the library shows the preview, with its edits
  // when it has some. What the cache lacks is loaded.
  TCachedPhoto cached;
  if (entry != nullptr) {
    cached.Known = true;
    cached.Linear = entry->Linear() != nullptr;
    cached.Preview = entry->Preview() != nullptr;
    cached.PreviewChecked = entry->PreviewChecked;
  }
  cached.Failed = FShown.KnowsFailure(path);
  const TShowPlan plan = TShownPhoto::Plan(cached, IsDevelop(), keepView, FViewer->HasImage());
  // The library's edited picture is made again for the preview it draws on.
  if (plan.Source != TShowPlan::spLinear) FShown.SetLibHist(nullptr);
  switch (plan.Source) {
    case TShowPlan::spLinear:
      // The last photo's load stops and the state is set before the viewer takes the picture.
      FLoader->Cancel();
      FShown.SetState(plan.State);
      FViewer->SetLinear(entry->Linear(), plan.KeepView);
      break;
    case TShowPlan::spPreview:
      if (!ShowLibraryEdit(entry, plan.KeepView)) FViewer->SetImage(entry->Preview(), entry->PreviewRotation, plan.KeepView);
      FShown.SetState(plan.State);
      break;
    case TShowPlan::spLoad:
      if (plan.ClearViewer) {
        if (plan.ForgetMeta) FShown.ForgetMeta();
        FViewer->Clear();
      }
      FShown.SetState(plan.State);
      break;
    case TShowPlan::spNoPreview:
      FViewer->Clear();
      FShown.SetState(plan.State);
      break;
    case TShowPlan::spFailed:
      FViewer->Clear();
      FShown.RecallFailure(path);
      break;
  }
  if (plan.Load)
    FLoader->Load(path, plan.LoadDevelop, plan.LoadHalfSize, plan.LoadSkipPreview);
  else if (plan.Source != TShowPlan::spLinear)
    FLoader->Cancel();
  UpdatePhotoInfo();
}

void TFormMain::PhotoArrived(TPhotoResult& result) {
  // Ids are paths: compared exactly.
  if (result.Path != FPhotoPath) return;
  const bool develop = IsDevelop();
  // Both pictures bring the photo's metadata to the window and to its cache entry.
  auto takeMetadata = [&]() -> TPhotoCacheEntry& {
    FShown.TakeMeta(true, result.Metadata);
    ApplyWhiteBalanceInfo(true, result.Metadata);
    TPhotoCacheEntry& entry = FCache->GetEntry(result.Path);
    entry.Meta = result.Metadata;
    entry.HasMeta = true;
    return entry;
  };
  switch (result.Stage) {
    case TPhotoStage::psPreview: {
      IBgraPicture bitmap;
      try {
        if (!result.JpegData.empty())
          bitmap = DecodeJpeg(result.JpegData);
        else if (!result.Bgra.empty())
          bitmap = BitmapFromBgra(result.Bgra.data(), result.Bgra.size(), result.Width, result.Height);
      } catch (const std::exception&) {
        bitmap = nullptr;  // counts as no preview
      }
      TPhotoCacheEntry& entry = takeMetadata();
      // Only a search that could have made a picture tells the library there is none to show.
      if (bitmap || !result.OnlyEmbedded) entry.PreviewChecked = true;
      if (bitmap) {
        FCache->SetPreview(entry, bitmap, result.Rotation);
        if (!ShowLibraryEdit(&entry, false)) FViewer->SetImage(entry.Preview(), entry.PreviewRotation, false);
      } else if (!develop) {
        FViewer->Clear();
      }
      // Without a picture the library says why, when an earlier load found the file broken.
      const TPhotoState state = TShownPhoto::StateAfterPreview(develop, bitmap != nullptr, FShown.KnowsFailure(result.Path));
      if (state != phFailed || !FShown.RecallFailure(result.Path)) FShown.SetState(state);
      FCache->Trim();
      // The file opened, with or without a picture of its own.
      PhotoFileRead(result.Path);
      break;
    }
    case TPhotoStage::psDeveloped: {
      TPhotoCacheEntry& entry = takeMetadata();
      FShown.ForgetFailure(result.Path);
      TPhotoIntake::Developed(result.Path);
      FCache->SetLinear(entry, result.Linear);
      // Ready before the viewer takes it: a half-size picture that the view shows past its size
      // asks for the full size at once, and the photo is developing again until that comes.
      FShown.SetState(phReady);
      if (FViewer->Linear() != entry.Linear()) FViewer->SetLinear(entry.Linear(), true);
      FCache->Trim();
      RefreshDeveloped(result.Path, true);
      PhotoFileRead(result.Path);
      break;
    }
    case TPhotoStage::psFailed: {
      LogError("photo", result.Path + ": " + result.ErrorMessage);
      if (result.HasMetadata) takeMetadata();
      FViewer->Clear();
      FShown.Fail(result);
      TPhotoIntake::Failed(result.Path, result.Failure.Cause);
      UpdatePresetSources();
      if (result.Failure.Cause == TErrorCause::System(ENOENT)) {
        UpdatePhotoInfo();
        // The folder is looked at again: a photo no longer there leaves the strip, as at a
        // refresh, and the line says what became of it.
        if (ListFolderAgainWithout({result.Path}))
          SetStatus([failure = result.Failure] { return LocFormat("photo.error", FailureText(failure)); });
        return;
      }
      break;
    }
  }
  UpdatePhotoInfo();
}

void TFormMain::PhotoFileRead(const std::string& id) {
  // What a failure to open the file set goes wherever the photo shows: the strip's mark of a
  // photo that cannot be developed, its survey cell, the info panel's metadata, the commands.
  if (FStrip && FStrip->ThumbStateOf(id) == tsFailed) PhotoEditsChanged(id);
  if (FStrip) FStrip->Repaint();
  if (id == FPhotoPath && FShown.FileMetadataUnread()) {
    FShown.AskMetadataAgain();
    RequestMetadata(id);
  }
}

bool TFormMain::ListFolderAgainWithout(const std::vector<std::string>& ids) {
  const std::vector<std::string>& files = FStripModel.Files();
  const bool gone = std::any_of(ids.begin(), ids.end(), [&files](const std::string& id) {
    return std::find(files.begin(), files.end(), id) != files.end() && !PathTaken(KeyPath(id));
  });
  if (!gone) return false;
  const std::string shown = FPhotoPath;
  const int at = FStrip ? FStrip->ItemIndex() : -1;
  ShowFolder(FStripModel.FolderPath(), true);
  // The shown photo gone, its neighbour takes its place rather than the first.
  if (FStrip && at > 0 && FStrip->Count() > 0 && FStripModel.ShownIndexOf(shown) < 0)
    FStrip->SelectIndex(std::min(at, FStrip->Count() - 1), true);
  return true;
}

void TFormMain::NeedFullSize() {
  if (!IsDevelop() || FPhotoPath.empty()) return;
  const TPhotoCacheEntry* entry = FCache->Find(FPhotoPath);
  if (entry == nullptr || !entry->Linear() || entry->Linear()->Scale() > 0.999) return;
  FShown.SetState(phDeveloping);
  FLoader->Load(FPhotoPath, true, false, true);
  UpdatePhotoInfo();
}

void TFormMain::RequestMetadata(const std::string& path) {
  if (!FShown.AskMetadata(path)) return;
  FShown.TakeFileMetadata(nullptr);
  ShowInfoMetadata();
  if (FMetaLoader) FMetaLoader->Request(path);
}

void TFormMain::MetadataArrived(const std::string& path, const IPhotoMetadata& metadata) {
  if (path != FPhotoPath) return;
  FShown.TakeFileMetadata(metadata);
  ShowInfoMetadata();
}

void TFormMain::ShowInfoMetadata() {
  if (!FInfo || (FShown.PanelMetadata() == FInfoMetadata && FShown.FactsUnreadable() == FInfoUnreadable)) return;
  FInfoMetadata = FShown.PanelMetadata();
  FInfoUnreadable = FShown.FactsUnreadable();
  FInfo->ShowMetadata(FInfoMetadata.get(), FInfoUnreadable);
}

void TFormMain::ApplyWhiteBalanceInfo(bool hasMetadata, const TRawMetadata& metadata) {
  if (!FEdit.BindingsExist()) return;
  // The picture arriving (or coming back after a refresh) is no edit: a before view stays.
  const TDevelopSession::TArriving arriving(FEdit);
  FEdit.DevelopBinding()->SetWhiteBalance(WhiteBalanceInfoFor(FPhotoPath, hasMetadata, metadata));
}

bool TFormMain::ShowLibraryEdit(TPhotoCacheEntry* entry, bool keepView) {
  FShown.SetLibHist(nullptr);
  if (IsDevelop() || entry == nullptr || FPhotoPath.empty()) return false;
  IBgraPicture histogram;
  if (!DrawLibraryEdit(*FViewer, FPhotoPath, *entry, keepView, &histogram)) return false;
  FShown.SetLibHist(histogram);
  return true;
}

bool TFormMain::DrawLibraryEdit(TImageViewer& viewer, const std::string& id, TPhotoCacheEntry& entry, bool keepView,
                                IBgraPicture* histogram) {
  // Lens corrections from the file need the real picture.
  const std::string lensPath = entry.Linear() ? id : std::string();
  IEditState state;
  try {
    ReadDopEdit(id, state);
  } catch (const std::exception&) {
    state = nullptr;
  }
  if (!state || state->IsEmpty()) return false;
  const TWhiteBalanceInfo whiteBalance = WhiteBalanceInfoFor(id, entry.HasMeta, entry.Meta);
  // A developed image stored for these edits is the quickest.
  ILinearImage linear = entry.Linear();
  if (!linear && DrawDevelopedImage(viewer, id, entry, state, keepView)) return true;
  // Else the embedded preview stands in for the linear image.
  if (!linear && entry.Preview()) {
    int nw = 0, nh = 0;
    if (entry.HasMeta) {
      nw = entry.Meta.Width;
      nh = entry.Meta.Height;
      if (entry.Meta.Rotation == 90 || entry.Meta.Rotation == 270) std::swap(nw, nh);
    }
    linear = LinearFromBgra(entry.Preview(), entry.PreviewRotation, nw, nh);
  }
  if (!linear) return false;
  // The edits drawn on it, and the small edited picture the info panel's histogram counts.
  try {
    const int nw = linear->NativeWidth(), nh = linear->NativeHeight();
    viewer.SetLinear(linear, keepView);
    viewer.SetLook(BuildDevelopLook(state, {}, nw, nh, whiteBalance, 0));
    viewer.SetGeometry(CreateGeometry(
        nw, nh, lensPath.empty() ? ReadGeometrySettings(state) : LensGeometrySettings(lensPath, state, {}, nw, nh),
        false));
    viewer.SetDetail(ReadDetailSettings(state));
    if (viewer.IsFit() || !keepView) viewer.ZoomFit();
    IBgraPicture picture;
    if (histogram != nullptr &&
        RenderEditedPicture(linear, state, whiteBalance, 480, picture, nullptr, nullptr, FScreen.Display(), lensPath))
      *histogram = picture;
  } catch (const std::exception& e) {
    // An edit that cannot be drawn shows the plain preview instead.
    LogError("photo", id + ": " + e.what());
    viewer.SetLook(nullptr);
    viewer.SetGeometry(nullptr);
    return false;
  }
  return true;
}

bool TFormMain::ShowDevelopedImage(TPhotoCacheEntry* entry, const IEditState& state, bool keepView) {
  return entry != nullptr && DrawDevelopedImage(*FViewer, FPhotoPath, *entry, state, keepView);
}

bool TFormMain::DrawDevelopedImage(TImageViewer& viewer, const std::string& id, TPhotoCacheEntry& entry,
                                   const IEditState& state, bool keepView) {
  const std::string name = DevelopedFileName(id, state);
  if (name.empty()) return false;
  if (entry.Developed() && entry.DevelopedFile == name) {
    viewer.SetImage(entry.Developed(), 0, keepView);
    return true;
  }
  const std::vector<std::uint8_t> bytes = ReadDevelopedJpeg(id, state);
  if (bytes.empty()) return false;
  IBgraPicture picture = DecodeJpeg(bytes);
  if (!picture) return false;
  viewer.SetImage(picture, 0, keepView);
  FCache->SetDeveloped(entry, picture, name);
  return true;
}

void TFormMain::UpdateEditBlind() {
  if (!FEdit.BindingsExist()) return;
  // The develop module without a picture because the photo cannot be developed: an edit made
  // there would be recorded unseen, so none is taken until there is a picture.
  // So is a photo another computer renames: its edits wait until the renaming is over.
  const bool blind =
      IsDevelop() && !FPhotoPath.empty() && (FShown.State() == phFailed || !RenamingOn(FPhotoPath).empty());
  const bool was = FEdit.Blind();
  FEdit.SetBlind(blind);
  if (FDevelop) FDevelop->SetBlocked(FEdit.Blind());
  // The menu's undo and redo and the history's snapshot chip follow the session.
  if (FEdit.Blind() != was) UpdateUndoMenu();
}

TFormMain::TCommandRefusal TFormMain::BlindRefusal() { return {"develop.blindUnavailable", "develop.blindRefused", true}; }

bool TFormMain::RefusesBlindEdit(const std::string& id) {
  if (RefusesRenamedElsewhere(id)) return true;
  if (!(FEdit.Blind() && id == FEdit.EditPath()) && (id.empty() || TPhotoIntake::Develops(id))) return false;
  SetPhotoStatusKey(id, "develop.blindRefused");
  return true;
}

void TFormMain::UpdatePhotoInfo() {
  if (!FViewer || FRes.LabelPhotoInfo == nullptr) return;
  UpdateEditBlind();
  // No virtual copy of a photo known to take no edit (what is known, without a look at the file),
  // and the item says why.
  const bool copies = FPhotoPath.empty() || (!FEdit.Blind() && TPhotoIntake::Known(FPhotoPath).value_or(true));
  RefuseCommand("MenuVirtualCopy", copies ? TCommandRefusal{} : BlindRefusal());
  // Why nothing is shown, over the viewer.
  FViewer->SetMessage(QString::fromStdString(FShown.Message()));
  FViewer->SetBusy(FShown.Busy());
  // The info panel's name and histogram.
  if (FInfo) {
    const IBgraPicture picture = FShown.InfoPicture(FViewer->HasImage(), FViewer->Bitmap(), IsDevelop());
    FInfo->ShowPhoto(FPhotoPath.empty() ? std::string() : FStripModel.KnownName(FPhotoPath), WrapBgraPicture(picture));
    const std::string host = FPhotoPath.empty() ? std::string() : RenamingOn(FPhotoPath);
    FInfo->ShowRenaming(host.empty() ? std::string() : LocFormat("rename.elsewhere.info", host));
    ShowInfoMetadata();
  }
  if (FEdit.SetHistogramImage(FViewer->Linear())) HistogramImageChanged();
  // Measured in the label's own font, so that the whole line fits.
  const QString text = QString::fromStdString(PhotoInfoText());
  FRes.LabelPhotoInfo->setText(text);
  SetWidgetBounds(FRes.LabelPhotoInfo, QRectF(FRes.LabelPhotoInfo->x(), FRes.LabelPhotoInfo->y(),
                                          std::ceil(MeasureTextWidth(text, FRes.LabelPhotoInfo->font())) + 8, FRes.LabelPhotoInfo->height()));
}

std::string TFormMain::PhotoInfoText() const { return FShown.InfoText(); }

std::string TFormMain::PhotoFailureText() const { return FShown.FailureText(); }

}  // namespace orvid
