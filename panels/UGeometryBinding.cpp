/*
 * Carries data both ways between the geometry controls, the viewer's crop events and the edit
 * session. Picks, slider moves and crop events become changes to "g." keys, and the callback given
 * to path_ in SetSession sets the controls from the state and fires OnChanged. A crop drag or free
 * rotation is a gesture: CropBegin stores the starting settings, CropDrag or CropRotate work out
 * each result from them, and CropEnd closes it. Edits start from CurrentSettings, which ignores
 * the section eyes, while the geometry to render comes from ViewSettings, which honours them.
 */
#include "panels/UGeometryBinding.h"

#include <algorithm>
#include <cmath>

#include "controls/UChipBar.h"
#include "controls/UOrvidSlider.h"
#include "controls/foundation/UQtString.h"
#include "core/UEditParams.h"
#include "core/ULocalizer.h"
#include "decode/ULensProfile.h"
#include "panels/UPanelSection.h"

namespace orvid {
namespace {

// The tab's lens section is left out, because TLensBinding clears and fills that one itself.
constexpr std::string_view kSections[] = {"crop", "perspective"};
constexpr const char* kAngleKey = "g.angle";
constexpr const char* kCropFocus = "geometry/crop";

struct TToolDef {
  TGeometryGlyph Glyph;
  const char* HintKey;
  const char* LabelKey;  // the step of a turn or mirror; none for the straighten tool
};
// The position in this table is the chip index. ToolPicked switches on it, RefreshControls selects
// the mirrors as 2 and 3, and kStraightenTool is 4, so a new order here must be carried through to
// all of them.
constexpr TToolDef kTools[] = {
    {TGeometryGlyph::ggRotateLeft, "develop.geo.rotateLeft", "develop.edit.rotateLeft"},
    {TGeometryGlyph::ggRotateRight, "develop.geo.rotateRight", "develop.edit.rotateRight"},
    {TGeometryGlyph::ggFlipHorizontal, "develop.geo.mirrorH", "develop.edit.mirrorH"},
    {TGeometryGlyph::ggFlipVertical, "develop.geo.mirrorV", "develop.edit.mirrorV"},
    {TGeometryGlyph::ggStraighten, "develop.geo.straighten", nullptr},
};
constexpr int kStraightenTool = 4;

std::string AngleText(double angle) { return WithUnit(SignedValueText(angle, 1), ParamUnit("angle")); }

TEditChange AngleChange(double angle) {
  // An angle of zero removes the key instead of storing 0, so a photo turned back to level keeps
  // no angle edit.
  return std::abs(angle) < 1e-9 ? TEditChange::Delete(kAngleKey) : TEditChange::Number(kAngleKey, angle);
}

// Halves to the even neighbour, as every rounding of the program.
double RoundTo(double value, int decimals) {
  // With one decimal, 1.25 becomes 12.5, which nearbyint takes to the even 12 in the default
  // rounding mode, giving 1.2.
  const double scale = std::pow(10.0, decimals);
  return std::nearbyint(value * scale) / scale;
}

// The whole photo's keys of the geometry group: those of the perspective section's sliders, or
// all the others (the crop section's).
std::vector<std::string> GeometryGroupKeys(bool perspective) {
  std::vector<std::string> keys;
  for (const TEditKeyDef& row : kEditKeys) {
    if (row.Group != TEditGroup::egGeometry) continue;
    // A key without a slider row gives a null pointer here. It then counts as not perspective, so
    // it falls to the crop section and no geometry key is lost between the two lists.
    const TEditParamDef* slider = FindParamRow(kGeometryParams, row.Name);
    if ((slider != nullptr && slider->SectionId == "perspective") == perspective)
      keys.push_back(ParamKey(kGlobalScope, row.Name));
  }
  return keys;
}

bool IsCropEdgeKey(std::string_view key) {
  for (std::string_view name : kCropEdgeNames)
    if (key == ParamKey(kGlobalScope, name)) return true;
  return false;
}

}  // namespace

const std::vector<std::string>& CropSectionKeys() {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // reference.
  static const std::vector<std::string> keys = GeometryGroupKeys(false);
  return keys;
}

const std::vector<std::string>& PerspectiveSectionKeys() {
  static const std::vector<std::string> keys = GeometryGroupKeys(true);
  return keys;
}

TGeometryBinding::TGeometryBinding(TDevelopPanel* panel) : panel_(panel) {
  BuildControls();
  ApplyLanguage();
}

// The callback held by path_ captures this, so it is let go before the members are destroyed.
TGeometryBinding::~TGeometryBinding() { path_.Bind(nullptr, nullptr); }

void TGeometryBinding::BuildControls() {
  for (std::string_view id : kSections) {
    TPanelSection* section = panel_->Section(TDevelopTab::dtGeometry, id);
    section->Clear();
    // The handler needs its own copy of the id, since it runs long after this loop has ended.
    const std::string sectionId(id);
    links_ += section->OnReset.Connect([this, sectionId] { SectionReset(sectionId); });
    // Switching an eye alters what is shown but not the photo's edits, hence false: OnChanged
    // fires and OnEdited does not.
    links_ += section->OnEffectChanged.Connect([this] { Changed(false); });
  }
  TPanelSection* crop = panel_->Section(TDevelopTab::dtGeometry, "crop");
  shapes_ = new TChipBar(panel_);
  shapes_->setObjectName("cropShapes");
  links_ += shapes_->OnPick.Connect([this](int index) { ShapePicked(index); });
  crop->AddItem(shapes_, 8);
  tools_ = new TChipBar(panel_);
  tools_->setObjectName("geometryTools");
  links_ += tools_->OnPick.Connect([this](int index) { ToolPicked(index); });
  crop->AddItem(tools_, 8);
  // sliders_ gets one entry per row in table order. ApplyLanguage and RefreshControls rely on this
  // when they use the same index for both.
  for (std::size_t r = 0; r < kGeometryParams.size(); ++r) {
    const TEditParamDef& def = kGeometryParams[r];
    TOrvidSlider* slider = MakeWholePhotoSlider(path_, panel_, def, static_cast<int>(r),
                                                "geometry/" + std::string(def.SectionId), [this] { Changed(true); });
    panel_->Section(TDevelopTab::dtGeometry, def.SectionId)->AddItem(slider, 4);
    sliders_.push_back(slider);
  }
}

void TGeometryBinding::ApplyLanguage() {
  for (std::size_t r = 0; r < sliders_.size(); ++r)
    sliders_[r]->SetCaption(LocText(ParamLabelKey(kGeometryParams[r].Name)));
  std::vector<TChipItem> shapes;
  // One chip per aspect in table order, because ShapePicked stores the chip index directly as the
  // Aspect setting.
  for (const TCropAspectDef& a : kCropAspects) shapes.push_back(TChipItem{LocText(a.CaptionKey), {}, {}, {}});
  shapes_->SetItems(std::move(shapes));
  std::vector<TChipItem> tools;
  for (const TToolDef& t : kTools) tools.push_back(TChipItem{{}, t.Glyph, {}, LocText(t.HintKey)});
  tools_->SetItems(std::move(tools));
  // The selected chips are set again from the state once the items have been replaced.
  RefreshControls();
}

void TGeometryBinding::SetSession(TEditSession* session) {
  // Binding the same session again changes nothing, so a drag under way and an armed straighten
  // tool survive it.
  if (session == Session()) return;
  // An open gesture is left to the old session: its next edit ends it.
  cropDragging_ = false;
  rotating_ = false;
  straighten_ = false;
  path_.BindRefreshing(session, [this] {
    RefreshControls();
    Changed(false);
  });
}

void TGeometryBinding::SetSourceSize(int width, int height) {
  if (width == sourceW_ && height == sourceH_) return;
  sourceW_ = width;
  sourceH_ = height;
  Changed(false);
}

void TGeometryBinding::SetPhotoPath(const std::string& path) {
  if (path == photoPath_) return;
  photoPath_ = path;
  Changed(false);
}

void TGeometryBinding::Changed(bool edited) {
  // Listeners for edits run before those that redraw.
  if (edited && OnEdited) OnEdited();
  if (OnChanged) OnChanged();
}

TGeometrySettings TGeometryBinding::CurrentSettings() const { return ReadGeometrySettings(path_.State()); }

TGeometrySettings TGeometryBinding::ViewSettings() const {
  std::vector<std::string> excluded;
  if (panel_) {
    auto off = [&](TDevelopTab tab, std::string_view id) {
      const TPanelSection* s = panel_->Section(tab, id);
      // A section that is not found counts as switched on, so nothing is excluded for it.
      return s != nullptr && !s->EffectOn();
    };
    if (off(TDevelopTab::dtGeometry, "perspective")) excluded.emplace_back("perspective");
    if (off(TDevelopTab::dtGeometry, "lens")) excluded.emplace_back("lens");
    if (off(TDevelopTab::dtRetouch, "spots")) excluded.emplace_back("spots");
  }
  // Without a session there is no state for the lens lookup, so plain settings with the same
  // exclusions are returned.
  if (Session() == nullptr) return ReadGeometrySettings(nullptr, excluded);
  return LensGeometrySettings(photoPath_, Session()->State(), excluded, sourceW_, sourceH_);
}

IGeometry TGeometryBinding::BuildGeometry(bool wholeCanvas) const {
  if (Session() == nullptr || sourceW_ <= 0 || sourceH_ <= 0) return nullptr;
  return CreateGeometry(sourceW_, sourceH_, ViewSettings(), wholeCanvas);
}

TRectD TGeometryBinding::CropRectPx() const {
  if (sourceW_ <= 0 || sourceH_ <= 0) return {};
  return CanvasCropRect(sourceW_, sourceH_, ViewSettings());
}

void TGeometryBinding::RefreshControls() {
  if (!panel_) return;
  const IEditState state = path_.State();
  // Read without exclusions: the chips show what the photo holds even while an eye is off.
  const TGeometrySettings settings = ReadGeometrySettings(state);
  const bool editable = path_.Editable();
  {
    // The guard lives for this block only, around values set by the program and not by the user.
    TDevelopEditPath::TUpdating updating(path_);
    for (std::size_t r = 0; r < sliders_.size(); ++r) {
      const TEditParamDef& def = kGeometryParams[r];
      sliders_[r]->SetValue(state ? state->Num(ParamKey(kGlobalScope, def.Name), def.Default) : def.Default);
      sliders_[r]->setEnabled(editable);
    }
  }
  shapes_->SelectOnly(settings.Aspect);
  tools_->SetSelected(2, settings.FlipH);
  tools_->SetSelected(3, settings.FlipV);
  tools_->SetSelected(kStraightenTool, straighten_);
  // The mark depends on whether one of the section's keys is held, not on comparing values with
  // their defaults.
  panel_->Section(TDevelopTab::dtGeometry, "crop")->SetModified(path_.HoldsAny(CropSectionKeys()));
  panel_->Section(TDevelopTab::dtGeometry, "perspective")->SetModified(path_.HoldsAny(PerspectiveSectionKeys()));
}

void TGeometryBinding::ApplySettings(const TGeometrySettings& settings, const std::string& labelKey,
                                     const std::vector<std::string>& labelArgs) {
  if (!path_.Editable()) return;
  Session()->Apply(labelKey, labelArgs, GeometryChanges(settings), kCropFocus, {});
}

void TGeometryBinding::ShapePicked(int index) {
  if (!CanEditCrop() || index < 0 || index >= kCropAspectCount) return;
  TGeometrySettings settings = CurrentSettings();
  settings.Aspect = index;
  // The size after the quarter turns, which is the one the crop fractions refer to.
  const auto [w, h] = RotatedSize(sourceW_, sourceH_, settings.Rot90);
  const double ratio = AspectRatioOf(index, w, h);
  // A shape without a fixed ratio stores only the aspect and leaves the present rectangle alone.
  if (ratio > 0) {
    const TRectD r = CropForAspect(sourceW_, sourceH_, settings, ratio);
    // The crop is stored as fractions of the turned photo, not pixels: a left edge at 600 of a
    // width of 6000 becomes 0.1.
    settings.Crop = TRectD{r.L / w, r.T / h, r.R / w, r.B / h};
    settings.HasCrop = true;
  }
  ApplySettings(settings, "develop.edit.cropShape", {LocText(kCropAspects[static_cast<std::size_t>(index)].CaptionKey)});
}

void TGeometryBinding::ToolPicked(int index) {
  if (!path_.Editable() || index < 0 || index > kStraightenTool) return;
  // Picking this tool only arms or disarms it; the edit comes later from StraightenLine. Returning
  // here also keeps its null LabelKey away from ApplySettings, which needs a real string.
  if (index == kStraightenTool) {
    straighten_ = !straighten_;
    RefreshControls();
    Changed(false);
    return;
  }
  const TGeometrySettings current = CurrentSettings();
  TGeometrySettings next;
  switch (index) {
    case 0: next = RotateQuarterLeft(current); break;
    case 1: next = RotateQuarterRight(current); break;
    case 2: next = MirrorHorizontal(current); break;
    // Only index 3 can get here, after the range check and the early return for the straighten
    // tool.
    default: next = MirrorVertical(current); break;
  }
  ApplySettings(next, kTools[index].LabelKey, {});
}

void TGeometryBinding::Disarm() {
  if (!straighten_) return;
  straighten_ = false;
  RefreshControls();
  Changed(false);
}

void TGeometryBinding::CropBegin(TCropHandle handle) {
  if (!CanEditCrop() || handle == TCropHandle::chNone) return;
  // The starting point of the whole gesture; later drag and rotate calls compute from it and not
  // from the state they have just changed.
  dragSettings_ = CurrentSettings();
  if (handle == TCropHandle::chRotate) {
    rotating_ = true;
    // The label holds the starting angle for now; CropEnd replaces it with the final one.
    Session()->BeginGesture("develop.param.angle", {AngleText(dragSettings_.Angle)}, kCropFocus);
    return;
  }
  dragStart_ = CanvasCropRect(sourceW_, sourceH_, dragSettings_);
  cropDragging_ = true;
  Session()->BeginGesture("develop.edit.crop", {}, kCropFocus);
}

// dx and dy are the whole offset since CropBegin, not the move since the last call, because each
// call starts again from dragStart_.
void TGeometryBinding::CropDrag(TCropHandle handle, double dx, double dy) {
  if (!cropDragging_ || !path_.Editable()) return;
  const auto [w, h] = RotatedSize(sourceW_, sourceH_, dragSettings_.Rot90);
  const double ratio = AspectRatioOf(dragSettings_.Aspect, w, h);
  // Always from the start rectangle, so rounding never adds up over a long drag.
  const TRectD r = DragCropHandle(sourceW_, sourceH_, dragSettings_, dragStart_, handle, dx, dy, ratio);
  TGeometrySettings settings = dragSettings_;
  settings.HasCrop = true;
  settings.Crop = TRectD{r.L / w, r.T / h, r.R / w, r.B / h};
  std::vector<TEditChange> changes;
  // GeometryChanges covers more than the rectangle, so all but the edge keys are dropped. A drag
  // therefore writes no turn, mirror or angle.
  for (TEditChange& c : GeometryChanges(settings))
    if (IsCropEdgeKey(c.Key)) changes.push_back(std::move(c));
  Session()->UpdateGesture(changes);
}

void TGeometryBinding::CropRotate(double degrees) {
  if (!rotating_ || !path_.Editable()) return;
  constexpr const TEditKeyDef& row = EditKey("angle");
  // degrees counts from the start of the gesture. From 1.5, a turn of 0.26 gives 1.76 and is
  // rounded to 1.8. Clamping comes last, so the result stays within the key's range.
  const double angle = std::clamp(RoundTo(dragSettings_.Angle + degrees, 1), row.Min, row.Max);
  Session()->UpdateGesture({AngleChange(angle)});
}

void TGeometryBinding::CropEnd() {
  if (rotating_) {
    rotating_ = false;
    if (Session() != nullptr) {
      // Read from the state, so the label names the angle really stored after rounding and
      // clamping.
      Session()->SetGestureLabel({AngleText(CurrentSettings().Angle)});
      Session()->EndGesture();
    }
    Changed(true);
    return;
  }
  // An end without a begun drag does nothing, so CropEnd may follow a CropBegin that was refused.
  if (!cropDragging_) return;
  cropDragging_ = false;
  if (Session() != nullptr) Session()->EndGesture();
  Changed(true);
}

void TGeometryBinding::StraightenLine(const TPointD& from, const TPointD& to) {
  if (!CanEditCrop()) return;
  // The tool serves for one line and goes off even if the angle turns out unchanged.
  straighten_ = false;
  const TGeometrySettings current = CurrentSettings();
  // Two decimals here, finer than the single one of free rotation: 1.2349 becomes 1.23.
  const double angle = RoundTo(StraightenAngle(sourceW_, sourceH_, current, from, to), 2);
  // An unchanged angle makes no edit, but the chip and the viewer must still learn that the tool
  // is off.
  if (std::abs(angle - current.Angle) < 1e-9) {
    RefreshControls();
    Changed(false);
    return;
  }
  Session()->Apply("develop.param.angle", {AngleText(angle)}, {AngleChange(angle)}, kCropFocus, {});
  Changed(true);
}

void TGeometryBinding::SectionReset(const std::string& sectionId) {
  // Any id other than "perspective" resets the crop section's keys; BuildControls connects just
  // these two sections.
  const std::vector<std::string>& keys = sectionId == "perspective" ? PerspectiveSectionKeys() : CropSectionKeys();
  const TDevelopSectionDef* def = FindDevelopSection(TDevelopTab::dtGeometry, sectionId);
  path_.ResetKeys(keys, def != nullptr ? LocText(def->TitleKey) : sectionId, "geometry/" + sectionId);
}

}  // namespace orvid
