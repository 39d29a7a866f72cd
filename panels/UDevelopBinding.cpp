/*
 * Sliders for five base tab sections are built from a parameter table, plus two for the absolute
 * white balance. Each table slider finds its key from the current target when it moves, so one set
 * of controls serves the photo and its masks. Edits pass through the edit path to the session, and
 * the session's change listener refreshes the controls and then signals the owner. The look is
 * built from a state, the sections switched off and the white balance info, so a change to any of
 * these raises OnLookChanged.
 */
#include "panels/UDevelopBinding.h"

#include "controls/UOrvidSlider.h"
#include "controls/foundation/UQtString.h"
#include "core/UEditKeys.h"
#include "core/UEditParams.h"
#include "core/ULocalizer.h"
#include "develop/ULookAssembly.h"
#include "panels/UPanelSection.h"

namespace orvid {
namespace {

// The sections this binding fills, in order.
constexpr std::string_view kBasicSections[] = {"wb", "tone", "color", "filter", "grain"};
// The absolute white balance's rows: their keys, ranges, steps and track colours.
constexpr const TEditKeyDef& kKelvinRow = EditKey(kWbKelvinName);
constexpr const TEditKeyDef& kTintRow = EditKey(kWbTintName);
// The absolute white balance exists for the whole photo only, so its two keys are fixed in the
// global scope.
const std::string kWbKelvin = ParamKey(kGlobalScope, kWbKelvinName);
const std::string kWbTint = ParamKey(kGlobalScope, kWbTintName);

// The sections whose eye leaves their stage out of the look, in the look builders' order.
struct TLookSection {
  TDevelopTab Tab;
  std::string_view Id;
};
// This list reaches beyond the sections filled here: curve, grading, mixer, redeye and vignette
// have eyes that count for the look too.
constexpr TLookSection kLookSections[] = {
    {TDevelopTab::dtBase, "wb"},       {TDevelopTab::dtBase, "tone"},     {TDevelopTab::dtBase, "color"},
    {TDevelopTab::dtBase, "filter"},   {TDevelopTab::dtBase, "grain"},    {TDevelopTab::dtCurve, "curve"},
    {TDevelopTab::dtColor, "grading"}, {TDevelopTab::dtColor, "mixer"},   {TDevelopTab::dtRetouch, "redeye"},
    {TDevelopTab::dtBase, "vignette"},
};

// For example, "tone" gives "base/tone", the place the panel is asked to bring into view after an
// undo.
std::string BaseFocus(std::string_view sectionId) { return "base/" + std::string(sectionId); }

}  // namespace

TDevelopBinding::TDevelopBinding(TDevelopPanel* panel) : panel_(panel) {
  BuildControls();
  // A new target means a new scope, so values, marks and the choice of white balance sliders can
  // all change.
  links_ += panel_->AddTargetListener([this](TDevelopPanel&, const std::string&) { RefreshControls(); });
  RefreshControls();
}

// The session listener captures this, so it ends before the members go.
TDevelopBinding::~TDevelopBinding() { path_.Bind(nullptr, nullptr); }

// Falls back to the whole photo once the panel is gone.
std::string TDevelopBinding::Scope() const {
  return ScopeForTab(TDevelopTab::dtBase, panel_ ? panel_->Target() : std::string(kGlobalScope));
}

// Both must hold: the target is the whole photo, and the white balance info is not relative. A
// mask therefore gets the relative sliders even on a photo that has absolute values.
bool TDevelopBinding::AbsoluteWhiteBalance() const { return Scope() == kGlobalScope && !wb_.Relative; }

void TDevelopBinding::BuildControls() {
  for (std::string_view id : kBasicSections) {
    TPanelSection* section = panel_->Section(TDevelopTab::dtBase, id);
    section->Clear();
    const std::string sectionId(id);
    links_ += section->OnReset.Connect([this, sectionId] { SectionReset(sectionId); });
    links_ += section->OnEffectChanged.Connect([this] { EffectChanged(); });
  }
  TPanelSection* wb = panel_->Section(TDevelopTab::dtBase, "wb");
  auto makeAbsolute = [&](int tag, const TEditKeyDef& row, double def, const std::string& key, const char* labelKey,
                          bool isKelvin) {
    auto* slider = new TOrvidSlider(panel_);
    slider->Tag = tag;
    slider->setObjectName(QString::fromLatin1(key.c_str()));
    // The same step in kelvin shows far more at low temperatures than at high ones, so temperature
    // gets a logarithmic scale and tint a linear one.
    slider->SetLogScale(isKelvin);
    // The default is the shot's own value, not one from the row, so SetWhiteBalance has to set the
    // range again when the shot's values change.
    slider->SetRange(row.Min, row.Max, def, row.Step, 0);
    slider->SetTrackGradient(row.TrackFrom, row.TrackTo);
    // The default is worked out from wb_ at each edit, so new white balance info needs no new
    // wiring.
    path_.WireSlider(slider,
                     TSliderEdit{[key] { return std::string(key); }, labelKey, "base/wb",
                                 [this, isKelvin] { return isKelvin ? SliderShotKelvin(wb_) : SliderShotTint(wb_); },
                                 isKelvin ? "K" : ""},
                     [this] { Edited(); });
    wb->AddItem(slider, 4);
    return slider;
  };
  kelvin_ = makeAbsolute(kKelvinTag, kKelvinRow, SliderShotKelvin(wb_), kWbKelvin, "develop.param.temperature", true);
  kelvinTint_ = makeAbsolute(kKelvinTintTag, kTintRow, SliderShotTint(wb_), kWbTint, "develop.param.tint", false);
  // Row r becomes sliders_[r]. RefreshControls treats rows 0 and 1 as the relative white balance
  // pair, so these two must stay first in the table.
  for (std::size_t r = 0; r < kBaseParams.size(); ++r) {
    const TEditParamDef& def = kBaseParams[r];
    auto* slider = new TOrvidSlider(panel_);
    // Row indices share the Tag with the absolute sliders' 100 and 101, so they stay distinct
    // while the table has at most 100 rows.
    slider->Tag = static_cast<int>(r);
    ShowParamRow(*slider, def);
    const std::string name(def.Name);
    const double fallback = def.Default;
    // The key is made when the slider moves, not here. The same slider writes to the photo's scope
    // or to a mask's, whichever is the target at that moment.
    path_.WireSlider(slider,
                     TSliderEdit{[this, name] { return ParamKey(Scope(), name); }, ParamLabelKey(def.Name),
                                 BaseFocus(def.SectionId), [fallback] { return fallback; }, {}},
                     [this] { Edited(); });
    panel_->Section(TDevelopTab::dtBase, def.SectionId)->AddItem(slider, 4);
    sliders_.push_back(slider);
  }
  ApplyLanguage();
}

void TDevelopBinding::ApplyLanguage() {
  for (std::size_t r = 0; r < sliders_.size(); ++r) sliders_[r]->SetCaption(LocText(ParamLabelKey(kBaseParams[r].Name)));
  kelvin_->SetCaption(LocText("develop.param.temperature"));
  kelvinTint_->SetCaption(LocText("develop.param.tint"));
}

void TDevelopBinding::SetSession(TEditSession* session) {
  // Bind answers false for the session already bound. The new listener is then dropped, and
  // neither a refresh nor a signal follows.
  const bool changed = path_.Bind(session, [this](TEditSession&, TEditChangeKind kind, const std::string& focus) {
    SessionChanged(kind, focus);
  });
  if (!changed) return;
  RefreshControls();
  LookChanged();
}

void TDevelopBinding::SetWhiteBalance(const TWhiteBalanceInfo& info) {
  // Equal info returns early, which spares a needless rebuild of the look.
  if (info.FromCamera == wb_.FromCamera && info.Relative == wb_.Relative && info.ShotKelvin == wb_.ShotKelvin &&
      info.ShotTint == wb_.ShotTint)
    return;
  // Must come before the calls below, since the slider defaults and AbsoluteWhiteBalance read wb_.
  wb_ = info;
  if (!panel_) return;
  {
    TDevelopEditPath::TUpdating updating(path_);
    // Only the default differs from what BuildControls set; the limits and step are the same.
    kelvin_->SetRange(kKelvinRow.Min, kKelvinRow.Max, SliderShotKelvin(wb_), kKelvinRow.Step, 0);
    kelvinTint_->SetRange(kTintRow.Min, kTintRow.Max, SliderShotTint(wb_), kTintRow.Step, 0);
  }
  RefreshControls();
  // No key in the session changed, so its listener stays silent and the look must be announced
  // here.
  LookChanged();
}

void TDevelopBinding::RefreshControls() {
  if (!panel_) return;
  const IEditState state = path_.State();
  const std::string scope = Scope();
  const bool absolute = AbsoluteWhiteBalance();
  const bool editable = path_.Editable();
  {
    TDevelopEditPath::TUpdating updating(path_);
    // Exactly one of the two pairs is visible: kelvin and its tint, or the first two table rows.
    kelvin_->setVisible(absolute);
    kelvinTint_->setVisible(absolute);
    sliders_[0]->setVisible(!absolute);
    sliders_[1]->setVisible(!absolute);
    // Read from the global scope even while hidden. Without a stored value the slider rests at the
    // shot's own.
    kelvin_->SetValue(state ? state->Num(kWbKelvin, SliderShotKelvin(wb_)) : SliderShotKelvin(wb_));
    kelvinTint_->SetValue(state ? state->Num(kWbTint, SliderShotTint(wb_)) : SliderShotTint(wb_));
    for (std::size_t r = 0; r < sliders_.size(); ++r) {
      const TEditParamDef& def = kBaseParams[r];
      sliders_[r]->SetValue(state ? state->Num(ParamKey(scope, def.Name), def.Default) : def.Default);
    }
    kelvin_->setEnabled(editable);
    kelvinTint_->setEnabled(editable);
    for (TOrvidSlider* s : sliders_) s->setEnabled(editable);
  }
  // Showing one pair and hiding the other changes which items the section has to place.
  panel_->Section(TDevelopTab::dtBase, "wb")->Relayout();
  RefreshModified();
}

// Marks follow the current scope: with a mask as target, a section edited only on the whole photo
// is not marked.
void TDevelopBinding::RefreshModified() {
  const IEditState state = path_.State();
  const std::string scope = Scope();
  for (std::string_view id : kBasicSections) {
    bool marked = false;
    if (state) {
      for (const TEditParamDef& def : kBaseParams)
        if (def.SectionId == id && state->Has(ParamKey(scope, def.Name))) marked = true;
      // The absolute white balance counts only where it takes effect: a photo without the
      // camera's (a JPEG) ignores it, say when a RAW's edits were pasted onto it.
      if (id == "wb" && AbsoluteWhiteBalance() && (state->Has(kWbKelvin) || state->Has(kWbTint))) marked = true;
    }
    panel_->Section(TDevelopTab::dtBase, id)->SetModified(marked);
  }
}

void TDevelopBinding::SessionChanged(TEditChangeKind kind, const std::string& focus) {
  // The controls show the new state before the panel moves to the step's section and before the
  // owner hears of the change.
  RefreshControls();
  if ((kind == TEditChangeKind::ckUndo || kind == TEditChangeKind::ckRedo) && panel_) panel_->FocusTo(focus);
  Edited();
  LookChanged();
}

void TDevelopBinding::SectionReset(const std::string& sectionId) {
  const std::string scope = Scope();
  std::vector<std::string> keys;
  for (const TEditParamDef& def : kBaseParams)
    if (def.SectionId == sectionId) keys.push_back(ParamKey(scope, def.Name));
  // Tests the scope rather than AbsoluteWhiteBalance. On a photo with relative white balance,
  // stored absolute keys do not mark the section, yet a reset still removes them.
  if (sectionId == "wb" && scope == kGlobalScope) {
    keys.emplace_back(kWbKelvin);
    keys.emplace_back(kWbTint);
  }
  const TDevelopSectionDef* def = FindDevelopSection(TDevelopTab::dtBase, sectionId);
  path_.ResetKeys(keys, def != nullptr ? LocText(def->TitleKey) : sectionId, BaseFocus(sectionId));
}

// An eye is no edit: the session stays as it is and only the look is built again.
void TDevelopBinding::EffectChanged() { LookChanged(); }

void TDevelopBinding::Edited() {
  if (OnEdited) OnEdited();
}

void TDevelopBinding::LookChanged() {
  if (OnLookChanged) OnLookChanged();
}

std::vector<std::string> TDevelopBinding::DisabledSections() const {
  std::vector<std::string> ids;
  if (!panel_) return ids;
  for (const TLookSection& s : kLookSections) {
    const TPanelSection* section = panel_->Section(s.Tab, s.Id);
    // A section without an eye is never listed, whatever its effect state says.
    if (section != nullptr && section->Flags().Has(TDevelopSectionFlag::sfEye) && !section->EffectOn())
      ids.emplace_back(s.Id);
  }
  return ids;
}

IDevelopLookRef TDevelopBinding::BuildLook(int nativeW, int nativeH, std::int32_t showMaskId) const {
  if (Session() == nullptr) return nullptr;
  const std::vector<std::string> disabled = DisabledSections();
  return BuildDevelopLook(Session()->State(), disabled, nativeW, nativeH, wb_, showMaskId);
}

// The panel's eyes and the current white balance info still apply to the given state; only the
// mask to show is fixed at 0.
IDevelopLookRef TDevelopBinding::BuildLookFor(const IEditState& state, int nativeW, int nativeH) const {
  const std::vector<std::string> disabled = DisabledSections();
  return BuildDevelopLook(state, disabled, nativeW, nativeH, wb_, 0);
}

}  // namespace orvid
