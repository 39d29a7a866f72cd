#include "panels/URetouchBinding.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "controls/UChipBar.h"
#include "controls/UOrvidSlider.h"
#include "core/UEditParams.h"
#include "core/ULocalizer.h"
#include "panels/UPanelSection.h"
#include "panels/URetouchOverlay.h"
#include "panels/URowList.h"
#include "panels/UViewerSource.h"

namespace orvid {
namespace {

constexpr const char* kFocus = "retouch/redeye";
constexpr const char* kSection = "redeye";
constexpr const char* kSliderLabels[] = {"develop.edit.redEyeSize", "develop.edit.redEyeAmount"};

// The sliders' values name their steps as whole numbers (a size of 2.4 is "2").
std::string WholeText(double value) { return ValueText(std::nearbyint(value), 0); }

}  // namespace

TEditChange TRetouchBinding::RedEyeChange(const std::vector<TRedEyeSpot>& spots) {
  return spots.empty() ? TEditChange::Delete(std::string(kRedEyeKey))
                       : TEditChange::Json(std::string(kRedEyeKey), RedEyeToJson(spots));
}

TRetouchBinding::TRetouchBinding(TDevelopPanel* panel) : FPanel(panel) {
  BuildControls();
  RefreshControls();
}

TRetouchBinding::~TRetouchBinding() {
  SetViewer(nullptr);
  SetSession(nullptr);
}

TOrvidSlider* TRetouchBinding::MakeSlider(int tag, double min, double max, double def, double step, int decimals) {
  return MakeHandledSlider(
      FLinks, FPanel, tag, min, max, def, step, decimals, [this](TOrvidSlider* s) { SliderBeginDrag(s); },
      [this](TOrvidSlider* s) { SliderChange(s); }, [this](TOrvidSlider* s) { SliderEndDrag(s); });
}

void TRetouchBinding::BuildControls() {
  TPanelSection* section = FPanel->Section(TDevelopTab::dtRetouch, kSection);
  section->Clear();
  FLinks += section->OnReset.Connect([this] { SectionReset(); });
  FLinks += section->OnEffectChanged.Connect([this] { Changed(false); });
  FTool = new TChipBar(FPanel);
  FTool->setObjectName(QStringLiteral("redEyeTool"));
  FLinks += FTool->OnPick.Connect([this](int) { ToolPicked(); });
  section->AddItem(FTool, 8);
  FList = new TRowList(FPanel);
  FList->setObjectName(QStringLiteral("redEyeList"));
  FLinks += FList->OnPick.Connect([this](int i) { RowPicked(i); });
  section->AddItem(FList, 8);
  FSize = MakeSlider(kSizeTag, 0.2, 20, 2.4, 0.1, 1);
  section->AddItem(FSize, 4);
  FAmount = MakeSlider(kAmountTag, 0, 100, 100, 1, 0);
  section->AddItem(FAmount, 8);
  FRemove = new TChipBar(FPanel);
  FRemove->setObjectName(QStringLiteral("redEyeRemove"));
  FLinks += FRemove->OnPick.Connect([this](int) { RemovePicked(); });
  section->AddItem(FRemove, 4);
  ApplyLanguage();
}

void TRetouchBinding::ApplyLanguage() {
  if (!FPanel) return;
  FTool->SetItems({TChipItem{LocText("develop.redeye.tool"), {}, {}, LocText("develop.redeye.toolHint")}});
  FRemove->SetItems({TChipItem{LocText("develop.redeye.remove"), {}, {}, {}}});
  FSize->SetCaption(LocText("develop.redeye.size"));
  FAmount->SetCaption(LocText("develop.redeye.amount"));
  RefreshControls();
}

void TRetouchBinding::SetSession(TEditSession* session) {
  if (session == path_.Session()) return;
  FDragKind = TRetouchDragKind::rdNone;
  FDragSpots.clear();
  FArmed = false;
  FSelected = -1;
  path_.BindRefreshing(session, [this] { RefreshControls(); });
}

void TRetouchBinding::SetViewer(TImageViewer* viewer) { FViewer = viewer; }

void TRetouchBinding::Disarm() {
  if (!FArmed) return;
  FArmed = false;
  FTool->SetSelected(0, false);
  RepaintOverlay();
}

void TRetouchBinding::RefreshControls() {
  if (!FPanel) return;
  const IEditState state = path_.State();
  FSpots = state ? RedEyeFromJson(state->Text(kRedEyeKey, "")) : std::vector<TRedEyeSpot>{};
  const int count = static_cast<int>(FSpots.size());
  // A selection the list lost (an undo) moves to the last spot.
  if (FSelected >= count) FSelected = count - 1;
  const bool editable = path_.Editable();
  {
    TDevelopEditPath::TUpdating updating(path_);
    std::vector<std::string> rows;
    for (int i = 0; i < count; ++i) rows.push_back(LocFormat("develop.redeye.spotName", i + 1));
    FList->SetItems(std::move(rows), FSelected, LocText("develop.redeye.empty"));
    FTool->SetSelected(0, FArmed);
    const TRedEyeSpot* spot = FSelected >= 0 ? &FSpots[static_cast<std::size_t>(FSelected)] : nullptr;
    FSize->SetValue(spot != nullptr ? spot->Radius * 200 : 2.4);
    FAmount->SetValue(spot != nullptr ? spot->Amount * 100 : 100);
    FSize->setEnabled(editable && spot != nullptr);
    FAmount->setEnabled(editable && spot != nullptr);
  }
  if (TPanelSection* section = FPanel->Section(TDevelopTab::dtRetouch, kSection)) section->SetModified(count > 0);
  RepaintOverlay();
}

void TRetouchBinding::RepaintOverlay() {
  if (FViewer) FViewer->InvalidateOverlay();
}

void TRetouchBinding::Changed(bool edited) {
  if (edited && OnEdited) OnEdited();
  if (OnLookChanged) OnLookChanged();
}

void TRetouchBinding::ToolPicked() {
  if (!CanEdit()) return;
  FArmed = !FArmed;
  FTool->SetSelected(0, FArmed);
  if (FArmed && OnArmed) OnArmed();
  RepaintOverlay();
}

void TRetouchBinding::RowPicked(int index) {
  FSelected = index;
  RefreshControls();
}

void TRetouchBinding::RemovePicked() {
  if (!CanEdit() || FSelected < 0 || FSelected >= static_cast<int>(FSpots.size())) return;
  std::vector<TRedEyeSpot> spots = FSpots;
  spots.erase(spots.begin() + FSelected);
  FSelected = -1;
  if (path_.Apply("develop.edit.redEyeRemove", {}, {RedEyeChange(spots)}, kFocus, {})) Changed(true);
}

void TRetouchBinding::SectionReset() {
  if (!CanEdit() || FSpots.empty()) return;
  FSelected = -1;
  if (path_.ResetKeys({std::string(kRedEyeKey)}, LocText("develop.section.redeye"), kFocus)) Changed(true);
}

void TRetouchBinding::SliderBeginDrag(TOrvidSlider* slider) {
  if (!CanEdit() || FSelected < 0 || slider->Tag < 0 || slider->Tag > 1) return;
  path_.BeginDrag(kSliderLabels[slider->Tag], WholeText(slider->Value()), kFocus);
}

void TRetouchBinding::SliderChange(TOrvidSlider* slider) {
  if (path_.Updating() || !CanEdit() || slider->Tag < 0 || slider->Tag > 1) return;
  if (FSelected < 0 || FSelected >= static_cast<int>(FSpots.size())) return;
  std::vector<TRedEyeSpot> spots = FSpots;
  TRedEyeSpot& spot = spots[static_cast<std::size_t>(FSelected)];
  const double v = slider->Value();
  if (slider->Tag == kSizeTag)
    spot.Radius = std::clamp(v / 200, kRedEyeMinRadius, kRedEyeMaxRadius);
  else
    spot.Amount = std::clamp(v / 100, 0.0, 1.0);
  const std::string label = kSliderLabels[slider->Tag];
  if (path_.Apply(label, {WholeText(v)}, {RedEyeChange(spots)}, kFocus,
                  std::string("redeye.") + label + std::to_string(FSelected)))
    Changed(false);
}

void TRetouchBinding::SliderEndDrag(TOrvidSlider* slider) {
  if (path_.EndDrag(WholeText(slider->Value()))) Changed(true);
}

// ---- On the viewer ----

QPointF TRetouchBinding::ScreenCentre(const TRedEyeSpot& spot) const {
  double w = 0, h = 0;
  ViewerImageSize(FViewer, w, h);
  return ViewerSourceToLocal(FViewer, spot.X * w, spot.Y * h);
}

double TRetouchBinding::ScreenRadius(const TRedEyeSpot& spot) const {
  double w = 0, h = 0;
  if (!ViewerImageSize(FViewer, w, h)) return kRetouchGrip;
  return RetouchScreenRadius(FViewer, spot.X * w, spot.Y * h, spot.Radius * w);
}

TRedEyeHit TRetouchBinding::HitTest(double x, double y) const {
  double w = 0, h = 0;
  if (!ViewerImageSize(FViewer, w, h)) return {};
  const int n = static_cast<int>(FSpots.size());
  for (int i = n - 1; i >= 0; --i) {
    const TRedEyeSpot& spot = FSpots[static_cast<std::size_t>(i)];
    const QPointF hp = ScreenCentre(spot) + QPointF(ScreenRadius(spot), 0);
    if (std::hypot(hp.x() - x, hp.y() - y) <= kRetouchGrip) return {i, true};
  }
  TRedEyeHit best;
  double bestDistance = 0;
  for (int i = 0; i < n; ++i) {
    const TRedEyeSpot& spot = FSpots[static_cast<std::size_t>(i)];
    const QPointF c = ScreenCentre(spot);
    const double d = std::hypot(c.x() - x, c.y() - y);
    if (d <= std::max(ScreenRadius(spot), kRetouchGrip) && (best.Index < 0 || d < bestDistance)) {
      best = {i, false};
      bestDistance = d;
    }
  }
  return best;
}

void TRetouchBinding::ViewerMouse(TOverlayMouseKind kind, double x, double y, bool& taken, Qt::CursorShape& cursor) {
  RetouchViewerMouse(*this, kind, x, y, taken, cursor);
}

void TRetouchBinding::StartDrag(const TRedEyeHit& hit, double sx, double sy, double x, double y) {
  FSelected = hit.Index;
  FDragSpots = FSpots;
  FDragIndex = hit.Index;
  FDragStart = FSpots[static_cast<std::size_t>(hit.Index)];
  FDragStartX = sx;
  FDragStartY = sy;
  FDragStartLocal = QPointF(x, y);
  FDragMoved = false;
  FDragKind = hit.Handle ? TRetouchDragKind::rdResize : TRetouchDragKind::rdMove;
  Session()->BeginGesture("develop.edit.redEyeMove", {}, kFocus);
  RefreshControls();
}

bool TRetouchBinding::StartNew(double sx, double sy, double x, double y) {
  double w = 0, h = 0;
  if (static_cast<int>(FSpots.size()) >= kMaxRedEyeSpots || !ViewerImageSize(FViewer, w, h)) return false;
  TRedEyeSpot spot;
  if (!DetectRedEye(FViewer->Linear(), sx / w, sy / h, spot)) spot = TRedEyeSpot{sx / w, sy / h, kDefaultRadius, 1.0};
  FDragSpots = FSpots;
  FDragSpots.push_back(spot);
  FDragIndex = FSelected = static_cast<int>(FDragSpots.size()) - 1;
  FDragStart = spot;
  FDragStartX = sx;
  FDragStartY = sy;
  FDragStartLocal = QPointF(x, y);
  FDragMoved = false;
  FDragKind = TRetouchDragKind::rdCreate;
  Session()->BeginGesture("develop.edit.redEyeNew", {}, kFocus);
  Session()->UpdateGesture({RedEyeChange(FDragSpots)});
  return true;
}

void TRetouchBinding::DragMove(double sx, double sy, double x, double y) {
  double w = 0, h = 0;
  if (!ViewerImageSize(FViewer, w, h) || Session() == nullptr) return;
  if (!FDragMoved) {
    if (std::hypot(x - FDragStartLocal.x(), y - FDragStartLocal.y()) <= kRetouchDragSlop) return;
    FDragMoved = true;
  }
  TRedEyeSpot spot = FDragStart;
  switch (FDragKind) {
    case TRetouchDragKind::rdCreate:
      // Sized from the press point outwards, whatever was detected there.
      spot.X = FDragStartX / w;
      spot.Y = FDragStartY / h;
      spot.Radius = std::clamp(std::hypot(sx - FDragStartX, sy - FDragStartY) / w, kRedEyeMinRadius, kRedEyeMaxRadius);
      break;
    case TRetouchDragKind::rdMove:
      spot.X = FDragStart.X + (sx - FDragStartX) / w;
      spot.Y = FDragStart.Y + (sy - FDragStartY) / h;
      break;
    case TRetouchDragKind::rdResize:
      spot.Radius = std::clamp(std::hypot(sx - FDragStart.X * w, sy - FDragStart.Y * h) / w, kRedEyeMinRadius,
                               kRedEyeMaxRadius);
      break;
    case TRetouchDragKind::rdNone: return;
  }
  if (FDragIndex < 0 || FDragIndex >= static_cast<int>(FDragSpots.size())) return;
  FDragSpots[static_cast<std::size_t>(FDragIndex)] = spot;
  Session()->UpdateGesture({RedEyeChange(FDragSpots)});
}

void TRetouchBinding::DragEnd() {
  if (FDragKind == TRetouchDragKind::rdNone) return;
  if (FDragKind == TRetouchDragKind::rdCreate) FSelected = FDragIndex;
  FDragKind = TRetouchDragKind::rdNone;
  FDragSpots.clear();
  if (TEditSession* session = Session(); session != nullptr && session->InGesture()) session->EndGesture();
  RefreshControls();
  Changed(true);
}

void TRetouchBinding::ViewerPaint(QPainter& canvas) {
  double w = 0, h = 0;
  if (!ViewerImageSize(FViewer, w, h)) return;
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing, true);
  canvas.setOpacity(1);
  for (int i = 0; i < static_cast<int>(FSpots.size()); ++i) {
    const TRedEyeSpot& spot = FSpots[static_cast<std::size_t>(i)];
    const QPointF c = ScreenCentre(spot);
    const double r = ScreenRadius(spot);
    const bool selected = i == FSelected;
    QPainterPath circle;
    for (int k = 0; k <= 48; ++k) {
      const double a = k / 48.0 * 2 * std::numbers::pi;
      const QPointF p(c.x() + std::cos(a) * r, c.y() + std::sin(a) * r);
      k == 0 ? circle.moveTo(p) : circle.lineTo(p);
    }
    StrokeRetouchPath(canvas, circle, selected ? kRetouchAccent : kRetouchWhite, selected ? 1.4 : 1.2, false);
    PaintRetouchHandle(canvas, c + QPointF(r, 0), selected);
  }
  canvas.restore();
}

}  // namespace orvid
