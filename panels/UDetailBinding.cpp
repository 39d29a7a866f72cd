/*
 * Four panel sections on two tabs are filled from three parameter tables, whose rows share one
 * index with the sliders. A slider movement goes through the edit path into the session. When the
 * session announces a change, the controls are refreshed from its state and the owner is told to
 * build the look again. A change of the panel's target refreshes the controls alone. The stored
 * values and the sections' effect eyes together give the settings that BuildSettings returns.
 */
#include "panels/UDetailBinding.h"

#include <array>

#include "controls/UChipBar.h"
#include "controls/UOrvidSlider.h"
#include "controls/foundation/UQtString.h"
#include "core/UEditParams.h"
#include "core/ULocalizer.h"
#include "panels/UPanelSection.h"

namespace orvid {
namespace {

struct TOwnedSection {
  TDevelopTab Tab;
  std::string_view Id;
};
// Tab and id together find a section. The order here is also the order in which BuildSettings
// lists the sections that are off.
constexpr TOwnedSection kOwnedSections[] = {{TDevelopTab::dtDetail, "sharpen"},
                                            {TDevelopTab::dtDetail, "noise"},
                                            {TDevelopTab::dtBase, "presence"},
                                            {TDevelopTab::dtBase, "vignette"}};

// The rows in slider order: sharpening and noise, presence, vignette.
std::array<const TEditParamDef*, TDetailBinding::kSliderCount> DetailRows() {
  // The array's size is the sum of the three tables' sizes, so the three loops fill it exactly.
  std::array<const TEditParamDef*, TDetailBinding::kSliderCount> rows{};
  std::size_t i = 0;
  for (const TEditParamDef& d : kDetailParams) rows[i++] = &d;
  for (const TEditParamDef& d : kPresenceParams) rows[i++] = &d;
  for (const TEditParamDef& d : kVignetteParams) rows[i++] = &d;
  return rows;
}

const std::array<const TEditParamDef*, TDetailBinding::kSliderCount>& Rows() {
  // Built on first use and then kept. Index i here, sliders_[i] and that slider's Tag all mean the
  // same row, so a changed order must reach all three.
  static const auto rows = DetailRows();
  return rows;
}

std::string Focus(const TEditParamDef& def) {
  return std::string(DevelopTabId(def.Tab)) + "/" + std::string(def.SectionId);
}

}  // namespace

TDetailBinding::TDetailBinding(TDevelopPanel* panel) : panel_(panel) {
  BuildControls();
  // The stored values shown do not depend on the target, but whether the base tab's sliders are
  // enabled does.
  links_ += panel_->AddTargetListener([this](TDevelopPanel&, const std::string&) { RefreshControls(); });
  RefreshControls();
}

// Ends the session listener, whose callback captures this, before the members go.
TDetailBinding::~TDetailBinding() { path_.Bind(nullptr, nullptr); }

void TDetailBinding::BuildControls() {
  for (const TOwnedSection& o : kOwnedSections) {
    TPanelSection* section = panel_->Section(o.Tab, o.Id);
    section->Clear();
    // The handler outlives this loop, so it captures an owned copy of the id.
    const std::string id(o.Id);
    links_ += section->OnReset.Connect([this, id] { SectionReset(id); });
    links_ += section->OnEffectChanged.Connect([this] { LookChanged(); });
  }
  zoom_ = new TChipBar(panel_);
  zoom_->setObjectName("zoom100");
  links_ += zoom_->OnPick.Connect([this](int) {
    if (OnZoom100) OnZoom100();
  });
  panel_->Section(TDevelopTab::dtDetail, "sharpen")->AddItem(zoom_, 8);
  for (std::size_t i = 0; i < Rows().size(); ++i) {
    const TEditParamDef& def = *Rows()[i];
    // The callback runs when a drag ends, not at each movement, so OnEdited fires once per drag.
    TOrvidSlider* slider = MakeWholePhotoSlider(path_, panel_, def, static_cast<int>(i), Focus(def), [this] {
      if (OnEdited) OnEdited();
    });
    panel_->Section(def.Tab, def.SectionId)->AddItem(slider, 4);
    sliders_.push_back(slider);
  }
  // Needs the chip and all sliders to exist, so it comes last.
  ApplyLanguage();
}

void TDetailBinding::ApplyLanguage() {
  for (std::size_t i = 0; i < sliders_.size(); ++i) sliders_[i]->SetCaption(LocText(ParamLabelKey(Rows()[i]->Name)));
  zoom_->SetItems({TChipItem{LocText("develop.detail.zoom100"), {}, {}, LocText("develop.detail.zoom100Hint")}});
}

void TDetailBinding::SetSession(TEditSession* session) {
  // The callback runs at once when the session differs from the bound one, and again at each
  // change the session announces. Binding the same session again does nothing.
  path_.BindRefreshing(session, [this] {
    RefreshControls();
    LookChanged();
  });
}

void TDetailBinding::RefreshControls() {
  // The QPointer turns null when the panel is destroyed, and the controls made with it as owner
  // must not be touched then.
  if (!panel_) return;
  const IEditState state = path_.State();
  const bool editable = path_.Editable();
  // The base tab's controls act on the whole photo only while its target is the photo.
  const bool whole = ScopeForTab(TDevelopTab::dtBase, panel_->Target()) == kGlobalScope;
  {
    // SetValue may raise the sliders' change signal. While this guard lives the handlers see
    // Updating() and do not write the shown values back as edits.
    TDevelopEditPath::TUpdating updating(path_);
    for (std::size_t i = 0; i < sliders_.size(); ++i) {
      const TEditParamDef& def = *Rows()[i];
      // A key missing from the state shows the row's default, as does having no state at all.
      sliders_[i]->SetValue(state ? state->Num(ParamKey(kGlobalScope, def.Name), def.Default) : def.Default);
      // With an editable session and a mask as the base tab's target, sharpening stays enabled
      // while presence is disabled.
      sliders_[i]->setEnabled(editable && (def.Tab != TDevelopTab::dtBase || whole));
    }
  }
  // A section is marked because a key is present. The stored value is not compared with the
  // default.
  for (const TOwnedSection& o : kOwnedSections) {
    bool marked = false;
    if (state)
      for (const TEditParamDef* def : Rows())
        if (def->SectionId == o.Id && state->Has(ParamKey(kGlobalScope, def->Name))) marked = true;
    panel_->Section(o.Tab, o.Id)->SetModified(marked);
  }
}

void TDetailBinding::SectionReset(const std::string& sectionId) {
  std::vector<std::string> keys;
  // Taken from the matching rows below. The initial value stays only if no row belongs to the
  // section.
  TDevelopTab tab = TDevelopTab::dtBase;
  for (const TEditParamDef* def : Rows())
    if (def->SectionId == sectionId) {
      keys.push_back(ParamKey(kGlobalScope, def->Name));
      tab = def->Tab;
    }
  const TDevelopSectionDef* def = FindDevelopSection(tab, sectionId);
  // ResetKeys skips keys the state does not hold, so passing the whole section is fine. Without a
  // section definition the id serves as the label.
  path_.ResetKeys(keys, def != nullptr ? LocText(def->TitleKey) : sectionId,
                  std::string(DevelopTabId(tab)) + "/" + sectionId);
}

TDetailSettings TDetailBinding::BuildSettings() const {
  if (Session() == nullptr) return DefaultDetailSettings();
  std::vector<std::string> disabled;
  // With the panel gone no section counts as off, and the stored values apply in full.
  if (panel_)
    for (const TOwnedSection& o : kOwnedSections) {
      const TPanelSection* section = panel_->Section(o.Tab, o.Id);
      if (section != nullptr && !section->EffectOn()) disabled.emplace_back(o.Id);
    }
  return ReadDetailSettings(Session()->State(), disabled);
}

void TDetailBinding::LookChanged() {
  if (OnLookChanged) OnLookChanged();
}

}  // namespace orvid
