// The library's views (one photo, compare, survey) and the develop module's view chips and
// before/after toggle.
#include <QLabel>
#include <cmath>

#include "app/UFormMain.h"
#include "controls/UChipBar.h"
#include "controls/foundation/UDockLayout.h"
#include "core/UFolderIndex.h"
#include "core/ULocalizer.h"
#include "develop/UBgraPicture.h"
#include "develop/UDetailFilter.h"
#include "render/UPhotoCache.h"
#include "render/UThumbnailLoader.h"

namespace orvid {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

bool SameId(const std::string& a, const std::string& b) { return TFolderIndex::PathKey(a) == TFolderIndex::PathKey(b); }

// Makes the strip's first entry of the photo id current, which shows it.
void SelectInStrip(TFilmstrip& strip, const std::string& id) {
  for (int i = 0; i < strip.Count(); ++i)
    if (SameId(strip.PathAt(i), id)) {
      strip.SelectIndex(i, true);
      return;
    }
}

// The strip's thumbnail as a picture; nil when it holds none.
IBgraPicture StripThumbnail(const TFilmstrip& strip, const std::string& id) {
  int width = 0, height = 0;
  const std::vector<std::uint8_t> bgra = strip.ThumbnailBgra(id, width, height);
  if (bgra.empty()) return nullptr;
  try {
    return BitmapFromBgra(bgra.data(), bgra.size(), width, height);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// What the survey's loader is to make: the listed photos whose picture is small or shows edits
// they no longer have.
std::vector<std::string> SurveyWanted(const TSurveyGrid& grid) {
  std::vector<std::string> wanted;
  for (const std::string& id : grid.Paths())
    if (grid.PictureSide(id) < 1000 || grid.Outdated(id)) wanted.push_back(id);
  return wanted;
}

// The other viewer takes the moved one's fit, zoom and centre (firing nothing back).
void LinkView(const TImageViewer* moved, TImageViewer* other) {
  if (moved == nullptr || other == nullptr) return;
  bool fit = false;
  double zoom = 0, cx = 0, cy = 0;
  moved->GetViewLink(fit, zoom, cx, cy);
  other->SetViewLink(fit, zoom, cx, cy);
}

// The left compare pane takes the main viewer's picture, or while the photo is still loading (its
// picture will only reach the main viewer) the strip's thumbnail of the left photo rather than
// staying empty.
void CopyToComparePane(TImageViewer* pane, TImageViewer* viewer, const TFilmstrip* strip, const std::string& left) {
  if (pane == nullptr || viewer == nullptr) return;
  pane->SetBackColor(viewer->BackColor());
  pane->SetFitCaption(viewer->FitCaption());
  if (viewer->HasImage()) {
    pane->CopyPictureFrom(viewer);
    return;
  }
  if (IBgraPicture thumb = strip != nullptr ? StripThumbnail(*strip, left) : nullptr)
    pane->SetImage(thumb, 0, false);
  else
    pane->Clear();
}

}  // namespace

void TFormMain::SetLibView(int view) {
  if (!FLibChips || !FSurvey) return;
  bool refused = false;
  const bool wasSurveying = FViews.Surveying();
  if (!FViews.Choose(view, FPhotoPath, refused)) return;
  if (refused) SetStatusKey("compare.noPhoto");
  // The survey's own line (its hint, its count) speaks of a view no longer shown: it goes with the
  // survey. Another command's status stays.
  if (wasSurveying && !FViews.Surveying() && FStatusAbout.Survey) SetStatus(nullptr);
  FLibChips->SelectOnly(FViews.View());
  const bool compare = FViews.Comparing(), survey = FViews.Surveying();
  for (QWidget* w : {static_cast<QWidget*>(FCompareViewer.data()), static_cast<QWidget*>(FCompareChips.data()),
                     static_cast<QWidget*>(FCompareNameL.data()), static_cast<QWidget*>(FCompareNameR.data())})
    if (w != nullptr) w->setVisible(compare);
  FSurvey->setVisible(survey);
  if (FViewer) FViewer->setVisible(!survey);
  if (!survey && FSurveyLoader) FSurveyLoader->SetWanted({});
  if (compare) {
    CopyToComparePane(FCompareViewer, FViewer, FStrip, FViews.CompareLeft());
    LayoutCompare();
    // The right pane: the first picked photo that is not the shown one, else the next in the strip.
    const std::string next = TLibraryViews::RightPaneChoice(FStrip->SelectedPaths(), FPhotoPath);
    if (!next.empty())
      SelectInStrip(*FStrip, next);
    else if (const int i = FStrip->ItemIndex(); i >= 0 && i + 1 < FStrip->Count())
      FStrip->SelectIndex(i + 1, true);
    UpdateCompareNames();
  }
  if (survey) RefreshSurvey();
}

void TFormMain::ComparePicked(int index) {
  if (FCompareChips) FCompareChips->SelectOnly(-1);
  std::string oldLeft;
  if (!FViews.FixLeft(FPhotoPath, oldLeft)) return;
  CopyToComparePane(FCompareViewer, FViewer, FStrip, FViews.CompareLeft());
  // Swap brings the old left photo to the right; keep leaves the right pane as it is.
  if (index == 0 && FStrip) SelectInStrip(*FStrip, oldLeft);
  UpdateCompareNames();
}

void TFormMain::UpdateCompareNames() {
  if (!FViews.Comparing() || !FCompareNameL || !FCompareNameR) return;
  FCompareNameL->setText(Q(FViews.LeftName()));
  FCompareNameR->setText(Q(TLibraryViews::RightName(FPhotoPath)));
}

void TFormMain::LayoutCompare() {
  if (!FCompareViewer || !FCompareViewer->isVisibleTo(this)) return;
  const double width = std::round(FRes.RectCanvas->width() / 2.0) - 1;
  SetWidgetBounds(FCompareViewer, QRectF(FCompareViewer->x(), FCompareViewer->y(), width, FCompareViewer->height()));
}

void TFormMain::ViewerMoved() {
  if (FViews.Comparing()) LinkView(FViewer, FCompareViewer);
}

void TFormMain::CompareMoved() {
  if (FViews.Comparing()) LinkView(FCompareViewer, FViewer);
}

void TFormMain::RefreshSurvey() {
  if (!FViews.Surveying() || !FSurvey || !FStrip) return;
  // The survey shows the strip's picked photos.
  const std::vector<std::string> paths = FStrip->SelectedPaths();
  FSurvey->SetEmptyText(Q(LocText("survey.empty")));
  FSurvey->SetPaths(paths);
  FSurvey->SetActive(FPhotoPath);
  // The strip's thumbnails show at once; larger pictures follow from the survey's loader.
  for (const std::string& id : paths) {
    if (!FSurvey->HasPicture(id)) {
      if (IBgraPicture thumb = StripThumbnail(*FStrip, id))
        FSurvey->SetPicture(id, thumb, 0);
      else if (FStrip->ThumbStateOf(id) == tsFailed)
        FSurvey->SetFailed(id);  // the strip already knows no picture can be made
    }
  }
  if (FSurveyLoader) FSurveyLoader->SetWanted(SurveyWanted(*FSurvey));
  FSurvey->Repaint();
  // Fewer than two photos: how to pick more. Then the survey's count, in place of that hint
  // (another command's status stays).
  if (paths.size() < 2) {
    SetStatusKey("survey.hint");
    FStatusAbout.Survey = true;
  } else if (FStatusAbout.Survey) {
    const auto count = static_cast<std::int64_t>(paths.size());
    SetStatus([count] { return LocPlural("survey.count", count, count); });
    FStatusAbout.Survey = true;
  }
}

void TFormMain::PhotoEditsChanged(const std::string& id) {
  if (FStrip) FStrip->RefreshThumbnail(id);
  // The survey shows the old picture until the new one comes; a job of it already running
  // started before the change and is made again.
  if (FSurvey) FSurvey->Outdate(id);
  if (FSurveyLoader) {
    FSurveyLoader->Refresh(id);
    if (FViews.Surveying() && FSurvey) FSurveyLoader->SetWanted(SurveyWanted(*FSurvey));
  }
  if (FViews.Comparing() && id == FViews.CompareLeft()) RedrawComparePane();
}

void TFormMain::RedrawComparePane() {
  if (!FCompareViewer || !FViewer) return;
  const std::string& left = FViews.CompareLeft();
  if (left == FPhotoPath) {
    // The main viewer has drawn the shown photo again.
    CopyToComparePane(FCompareViewer, FViewer, FStrip, left);
  } else if (TPhotoCacheEntry* entry = FCache ? FCache->Find(left) : nullptr) {
    if (!DrawLibraryEdit(*FCompareViewer, left, *entry, true, nullptr)) {
      // No edits left (or none that can be drawn): the plain picture.
      FCompareViewer->SetLook(nullptr);
      FCompareViewer->SetGeometry(nullptr);
      FCompareViewer->SetDetail(DefaultDetailSettings());
      if (entry->Preview())
        FCompareViewer->SetImage(entry->Preview(), entry->PreviewRotation, true);
      else if (entry->Linear())
        FCompareViewer->SetLinear(entry->Linear(), true);
    }
  }
  // The panes stay linked.
  LinkView(FViewer, FCompareViewer);
}

void TFormMain::SurveyActivate(const std::string& id) {
  if (FStrip) SelectInStrip(*FStrip, id);
}

void TFormMain::SurveyRemove(const std::string& id) {
  if (FStrip) FStrip->Unpick(id);
}

void TFormMain::ViewChipPicked(int index) {
  bool centre = false;
  if (!FViews.ChooseSplit(index, centre)) return;
  if (centre && FViewer) FViewer->CenterSplit();
  if (FViewChips) FViewChips->SelectOnly(index);
  // The split shows the edited side: the before view ends.
  if (FViews.Split() && BeforeShown()) ShowBefore(false);
  if (IsDevelop() && FViewer) FViewer->SetSplitMode(FViews.Split());
}

void TFormMain::ToggleBefore() {
  // A held key repeats: at most one toggle every 250 ms.
  if (!FEdit.AcceptBeforeToggle()) return;
  const bool on = !BeforeShown();
  SetPhotoStatusKey(FPhotoPath, on ? "develop.before.on" : "develop.before.off");
  ShowBefore(on);
}

}  // namespace orvid
