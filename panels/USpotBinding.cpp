/*
 * Turns the section's chips and sliders into edits of the spot list. FSpots is a parsed copy of
 * the session's value: a command copies it, changes the copy and hands that to path_, and
 * RefreshControls reads the state back into FSpots and the controls. The selection, the armed mode
 * and the settings for the next spot live in the binding and not in the session.
 */
#include "panels/USpotBinding.h"

#include <QLabel>
#include <algorithm>

#include "controls/UChipBar.h"
#include "controls/UOrvidSlider.h"
#include "controls/foundation/UQtString.h"
#include "controls/foundation/UThemeTokens.h"
#include "core/ULocalizer.h"
#include "develop/USpotHeal.h"
#include "panels/UDevelopLabels.h"
#include "panels/UPanelSection.h"

namespace orvid {
namespace {

constexpr const char* kSpotFocus = "retouch/spots";
constexpr const char* kSpotSection = "spots";
// Indexed by slider tag, so the order must stay size, feather, opacity (tags 0, 1, 2).
constexpr const char* kSpotSliderLabels[] = {"develop.edit.spotSize", "develop.edit.spotFeather",
                                         "develop.edit.spotOpacity"};

TChipItem TextChip(const char* key, const char* hintKey) {
  TChipItem item;
  item.Text = LocText(key);
  if (hintKey != nullptr) item.Hint = LocText(hintKey);
  return item;
}

}  // namespace

// With no spots left the key is deleted rather than stored as an empty list.
TEditChange TSpotBinding::SpotsChange(const TSpots& spots) {
  return spots.empty() ? TEditChange::Delete(kSpotSection) : TEditChange::Json(kSpotSection, SpotsToJson(spots));
}

TSpotBinding::TSpotBinding(TDevelopPanel* panel) : FPanel(panel) {
  BuildControls();
  RefreshControls();
}

TSpotBinding::~TSpotBinding() {
  // The viewer goes first, so a refresh while the session is being dropped has no overlay to
  // repaint.
  SetViewer(nullptr);
  SetSession(nullptr);
}

TOrvidSlider* TSpotBinding::MakeSlider(int tag, double min, double max, double def, double step, int decimals) {
  return MakeHandledSlider(
      FLinks, FPanel, tag, min, max, def, step, decimals, [this](TOrvidSlider* s) { SliderBeginDrag(s); },
      [this](TOrvidSlider* s) { SliderChange(s); }, [this](TOrvidSlider* s) { SliderEndDrag(s); });
}

void TSpotBinding::BuildControls() {
  TPanelSection* section = FPanel->Section(TDevelopTab::dtRetouch, kSpotSection);
  section->Clear();
  FLinks += section->OnReset.Connect([this] { SectionReset(); });
  FLinks += section->OnEffectChanged.Connect([this] { Changed(false); });
  FTools = new TChipBar(FPanel);
  FTools->setObjectName(QStringLiteral("spotTools"));
  FLinks += FTools->OnPick.Connect([this](int i) { ToolPicked(i); });
  section->AddItem(FTools, 4);
  FCount = MakeCaptionLabel(FPanel, 11, ThemeTextDim, false);
  FCount->resize(276, 32);
  section->AddItem(FCount, 4);
  FSize = MakeSlider(kSizeTag, 0.4, 30, 3, 0.1, 1);
  section->AddItem(FSize, 4);
  FFeather = MakeSlider(kFeatherTag, 0, 100, 50, 1, 0);
  section->AddItem(FFeather, 4);
  FOpacity = MakeSlider(kOpacityTag, 0, 100, 100, 1, 0);
  section->AddItem(FOpacity, 8);
  FActions = new TChipBar(FPanel);
  FActions->setObjectName(QStringLiteral("spotActions"));
  FLinks += FActions->OnPick.Connect([this](int i) { ActionPicked(i); });
  section->AddItem(FActions, 4);
  ApplyLanguage();
}

void TSpotBinding::ApplyLanguage() {
  if (!FPanel) return;
  FTools->SetItems({TextChip("develop.spots.heal", "develop.spots.healHint"),
                    TextChip("develop.spots.clone", "develop.spots.cloneHint")});
  FActions->SetItems({TextChip("develop.spots.remove", nullptr),
                      TextChip("develop.spots.newSource", "develop.spots.newSourceHint")});
  FSize->SetCaption(LocText("develop.spots.size"));
  FFeather->SetCaption(LocText("develop.spots.feather"));
  FOpacity->SetCaption(LocText("develop.spots.opacity"));
  RefreshControls();
}

void TSpotBinding::SetSession(TEditSession* session) {
  if (session == path_.Session()) return;
  // Drag, stroke, selection and arming refer to the old session's spots, so they are cleared
  // before the new session is bound and the controls refresh. The size, feather and opacity for
  // new spots are kept from photo to photo.
  FDragKind = TSpotDragKind::sdNone;
  FDragSpots.clear();
  FStroke.clear();
  FArmed = false;
  FSelected = -1;
  path_.BindRefreshing(session, [this] { RefreshControls(); });
}

void TSpotBinding::SetViewer(TImageViewer* viewer) { FViewer = viewer; }

void TSpotBinding::Disarm() {
  if (!FArmed) return;
  FArmed = false;
  RefreshControls();
}

// Null without a viewer, without a linear image, or when either native side is 0, so callers need
// only one test before they sample pixels.
ILinearImage TSpotBinding::Image() const {
  if (!FViewer || !FViewer->Linear()) return nullptr;
  const ILinearImage& image = FViewer->Linear();
  return image->NativeWidth() > 0 && image->NativeHeight() > 0 ? image : nullptr;
}

// Only heal spots are fitted here. Without an image the spot keeps the gains it had.
void TSpotBinding::Refit(TSpot& spot) const {
  if (spot.Mode != TSpotMode::smHeal) return;
  if (const ILinearImage image = Image()) FitSpotGains(image, spot);
}

void TSpotBinding::RefreshControls() {
  if (!FPanel) return;
  const IEditState state = path_.State();
  FSpots = state ? SpotsFromJson(state->Text(kSpotSection, "")) : TSpots{};
  const bool editable = path_.Editable();
  // The list can shrink under the selection: with index 2 selected and two spots left, the valid
  // indices are 0 and 1, so the selection is dropped.
  if (FSelected >= static_cast<int>(FSpots.size())) FSelected = -1;
  const int count = static_cast<int>(FSpots.size());
  {
    // While this guard lives path_.Updating() is true and SliderChange returns at once, so the
    // SetValue calls below are not taken for user edits.
    TDevelopEditPath::TUpdating updating(path_);
    FTools->SetSelected(kHealChip, FArmed && FMode == TSpotMode::smHeal);
    FTools->SetSelected(kCloneChip, FArmed && FMode == TSpotMode::smClone);
    FTools->setEnabled(editable);
    const bool selected = FSelected >= 0;
    const TSpot* spot = selected ? &FSpots[static_cast<std::size_t>(FSelected)] : nullptr;
    // The size slider shows the diameter in percent of the image width: a radius of 0.015 gives 3.
    // SliderChange divides by the same 200 and 100, so the factors must change together.
    FSize->SetValue((spot != nullptr ? spot->Radius : FNewRadius) * 200);
    FFeather->SetValue((spot != nullptr ? spot->Feather : FNewFeather) * 100);
    FOpacity->SetValue((spot != nullptr ? spot->Opacity : FNewOpacity) * 100);
    for (TOrvidSlider* s : {FSize, FFeather, FOpacity}) s->setEnabled(editable);
    FActions->setEnabled(editable && selected);
    if (count == 0)
      FCount->setText(QStr(LocText("develop.spots.none")));
    else if (selected)
      FCount->setText(QStr(LocPlural("develop.spots.countSelected", count, count, FSelected + 1)));
    else
      FCount->setText(QStr(LocPlural("develop.spots.count", count, count)));
  }
  if (TPanelSection* section = FPanel->Section(TDevelopTab::dtRetouch, kSpotSection)) section->SetModified(count > 0);
  RepaintOverlay();
}

void TSpotBinding::RepaintOverlay() {
  if (FViewer) FViewer->InvalidateOverlay();
}

// Slider steps pass false and report only the new look; finished edits pass true and raise
// OnEdited first.
void TSpotBinding::Changed(bool edited) {
  if (edited && OnEdited) OnEdited();
  if (OnLookChanged) OnLookChanged();
}

void TSpotBinding::SelectSpot(int index) {
  FSelected = index >= 0 && index < static_cast<int>(FSpots.size()) ? index : -1;
  RefreshControls();
}

void TSpotBinding::ToolPicked(int index) {
  if (!CanEdit()) return;
  const TSpotMode mode = index == kCloneChip ? TSpotMode::smClone : TSpotMode::smHeal;
  // With a spot selected, picking the other mode also converts that spot, as a step of its own,
  // before the tool is armed or disarmed below.
  if (FSelected >= 0 && FSelected < static_cast<int>(FSpots.size()) &&
      FSpots[static_cast<std::size_t>(FSelected)].Mode != mode) {
    TSpots spots = FSpots;
    TSpot& spot = spots[static_cast<std::size_t>(FSelected)];
    spot.Mode = mode;
    // The gains depend on the mode, so a spot turned into a heal spot has to be fitted before it
    // is stored.
    Refit(spot);
    const char* modeKey = mode == TSpotMode::smClone ? "develop.spots.clone" : "develop.spots.heal";
    path_.Apply("develop.edit.spotMode", {LocText(modeKey)}, {SpotsChange(spots)}, kSpotFocus, {});
    Changed(true);
  }
  // Picking the chip of the armed mode again disarms the tool. Going from one mode to the other
  // stays armed and raises OnArmed once more.
  if (FArmed && FMode == mode) {
    FArmed = false;
  } else {
    FArmed = true;
    FMode = mode;
    if (OnArmed) OnArmed();
  }
  RefreshControls();
}

void TSpotBinding::ActionPicked(int index) {
  if (!CanEdit() || FSelected < 0 || FSelected >= static_cast<int>(FSpots.size())) return;
  TSpots spots = FSpots;
  if (index == kRemoveChip) {
    spots.erase(spots.begin() + FSelected);
    // Cleared before Apply: after the erase this index belongs to the next spot (removing 1 of
    // three moves 2 to 1), and a refresh would show that one as selected.
    FSelected = -1;
    path_.Apply("develop.edit.spotRemove", {}, {SpotsChange(spots)}, kSpotFocus, {});
    Changed(true);
  } else if (index == kNewSourceChip) {
    const ILinearImage image = Image();
    TSpot& spot = spots[static_cast<std::size_t>(FSelected)];
    double sx = 0, sy = 0;
    // When no source is found the command ends here and no edit step is made.
    if (!image || !FindSpotSource(image, spot, sx, sy)) return;
    spot.SX = sx;
    spot.SY = sy;
    Refit(spot);
    path_.Apply("develop.edit.spotSource", {}, {SpotsChange(spots)}, kSpotFocus, {});
    Changed(true);
  }
}

void TSpotBinding::SectionReset() {
  if (!CanEdit() || FSpots.empty()) return;
  FSelected = -1;
  if (path_.ResetKeys({kSpotSection}, LocText("develop.section.spots"), kSpotFocus)) Changed(true);
}

void TSpotBinding::SliderBeginDrag(TOrvidSlider* slider) {
  // Without a selected spot the sliders only set the defaults for the next one, so no drag is
  // opened on the edit path.
  if (!CanEdit() || FSelected < 0 || slider->Tag < 0 || slider->Tag > 2) return;
  path_.BeginDrag(kSpotSliderLabels[slider->Tag], ValueText(slider->Value(), 1), kSpotFocus);
}

void TSpotBinding::SliderChange(TOrvidSlider* slider) {
  if (path_.Updating() || !CanEdit() || slider->Tag < 0 || slider->Tag > 2) return;
  const double v = slider->Value();
  // A slider value of 3 gives a radius of 0.015; the clamp holds it between the spot limits
  // whatever the slider's own range is.
  const double radius = std::clamp(v / 200, kMinSpotRadius, kMaxSpotRadius);
  const double unit = std::clamp(v / 100, 0.0, 1.0);
  if (FSelected < 0 || FSelected >= static_cast<int>(FSpots.size())) {
    // Without a selection the sliders set up the next spot.
    if (slider->Tag == kSizeTag) FNewRadius = radius;
    else if (slider->Tag == kFeatherTag) FNewFeather = unit;
    else FNewOpacity = unit;
    return;
  }
  TSpots spots = FSpots;
  TSpot& spot = spots[static_cast<std::size_t>(FSelected)];
  if (slider->Tag == kSizeTag) {
    spot.Radius = radius;
    // Size changes which pixels the spot covers, so the gains are fitted again; feather and
    // opacity leave them alone.
    Refit(spot);
  } else if (slider->Tag == kFeatherTag) {
    spot.Feather = unit;
  } else {
    spot.Opacity = unit;
  }
  const std::string label = kSpotSliderLabels[slider->Tag];
  // The last string differs for each slider and spot: for the size of spot 2 it is
  // "spots.develop.edit.spotSize2".
  path_.Apply(label, {ValueText(v, 1)}, {SpotsChange(spots)}, kSpotFocus,
              std::string("spots.") + label + std::to_string(FSelected));
  Changed(false);
}

void TSpotBinding::SliderEndDrag(TOrvidSlider* slider) {
  if (path_.EndDrag(ValueText(slider->Value(), 1))) Changed(true);
}

}  // namespace orvid
