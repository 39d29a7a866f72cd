/*
 * Ties the lens section to the session's "g.lens" keys: the chips write the profile text, the
 * sliders write numbers, and an info line tells which correction applies or why none does. The
 * profile text is empty for automatic, "camera", "none", or "lf:" followed by a lens id.
 * RefreshControls derives everything shown from the state, so a pick that changes nothing puts the
 * bar back. Choosing a database lens goes out through OnChooseLens, and its answer comes back by a
 * callback that may outlive the binding, which is why alive_ exists.
 */
#include "panels/ULensBinding.h"

#include <QLabel>

#include "controls/UChipBar.h"
#include "controls/UOrvidSlider.h"
#include "controls/foundation/UQtString.h"
#include "controls/foundation/UThemeTokens.h"
#include "core/UEditParams.h"
#include "core/ULocalizer.h"
#include "panels/UDevelopLabels.h"
#include "panels/UPanelSection.h"

namespace orvid {
namespace {

constexpr const char* kProfileKey = "g.lensProfile";
constexpr const char* kLensFocus = "geometry/lens";
// Selects the section's keys, g.lensProfile among them, for the modified mark and the reset.
constexpr std::string_view kLensPrefix = "g.lens";
constexpr std::string_view kDatabasePrefix = "lf:";

struct TSourceChip {
  const char* Key;
  const char* Value;  // written to the profile key; empty removes it
};
// The order is the chip index: LensSourceChip returns these positions and kChooseChip names the
// third. That chip has no value, because its text is known only once a lens is chosen.
constexpr TSourceChip kSourceChips[] = {{"develop.lens.auto", ""},
                                        {"develop.lens.camera", "camera"},
                                        {"develop.lens.choose", nullptr},
                                        {"develop.lens.none", "none"}};
constexpr int kChooseChip = 2;

// The larger gaps after the profile amounts and the manual corrections.
double SliderGap(std::size_t row) { return row == 2 || row == 6 ? 12 : 4; }

// substr stops at the end of a shorter text, so that text simply compares unequal.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

// The order of the tests matters. A correction in effect is named first; the later lines give the
// reason for having none, from switched off, through not a raw photo, to an unmatched lens, a
// missing lens name and no database.
TLensInfoLine LensInfoLineOf(const TPhotoLensInfo& info, const TLensChoice& choice, const std::string& profileText,
                             bool databaseLoaded) {
  if (choice.Source == lsEmbedded) {
    // A kind beyond the table of names leaves the argument empty, and RefreshControls then shows
    // the text without one.
    const auto kind = static_cast<std::size_t>(info.Embedded.Kind);
    return {"develop.lens.info.camera",
            kind < EmbeddedLensKindNames.size() ? std::string(EmbeddedLensKindNames[kind]) : std::string()};
  }
  if (choice.Source == lsLensfun && choice.Lens != nullptr) return {"develop.lens.info.database", choice.Lens->FullName()};
  if (profileText == "none") return {"develop.lens.info.off", {}};
  if (!info.IsRaw) return {"develop.lens.info.picture", {}};
  if (databaseLoaded && !info.Embedded.LensName.empty()) return {"develop.lens.info.unknown", info.Embedded.LensName};
  if (databaseLoaded) return {"develop.lens.info.noName", {}};
  return {"develop.lens.info.noDatabase", {}};
}

// Text that fits no other case, the empty one included, counts as automatic. "lf:abc" gives 2,
// whatever the id.
int LensSourceChip(const std::string& profileText) {
  if (profileText == "camera") return 1;
  if (StartsWith(profileText, kDatabasePrefix)) return 2;
  if (profileText == "none") return 3;
  return 0;
}

TLensBinding::TLensBinding(TDevelopPanel* panel) : panel_(panel) {
  BuildControls();
  ApplyLanguage();
}

// Clearing the flag makes a lens answer that comes later do nothing, and unbinding lets go of the
// callback that captures this.
TLensBinding::~TLensBinding() {
  *alive_ = false;
  path_.Bind(nullptr, nullptr);
}

void TLensBinding::BuildControls() {
  TPanelSection* section = panel_->Section(TDevelopTab::dtGeometry, "lens");
  section->Clear();
  links_ += section->OnReset.Connect([this] { SectionReset(); });
  // The eye alters only the view, so no edit is reported.
  links_ += section->OnEffectChanged.Connect([this] { LookChanged(); });
  source_ = new TChipBar(panel_);
  source_->setObjectName("lensSource");
  links_ += source_->OnPick.Connect([this](int index) { SourcePicked(index); });
  section->AddItem(source_, 4);
  info_ = MakeCaptionLabel(panel_, 11, ThemeTextDim, false);
  info_->setObjectName("lensInfo");
  info_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  info_->resize(276, 32);
  section->AddItem(info_, 8);
  for (std::size_t r = 0; r < kLensParams.size(); ++r) {
    TOrvidSlider* slider =
        MakeWholePhotoSlider(path_, panel_, kLensParams[r], static_cast<int>(r), kLensFocus, [this] { Edited(); });
    section->AddItem(slider, SliderGap(r));
    sliders_.push_back(slider);
  }
}

void TLensBinding::ApplyLanguage() {
  // sliders_ follows the order of kLensParams, so one index serves both.
  for (std::size_t r = 0; r < sliders_.size(); ++r) {
    const std::string label = ParamLabelKey(kLensParams[r].Name);
    sliders_[r]->SetCaption(LocText(label));
    sliders_[r]->SetHint(QStr(LocText(label + ".hint")));
  }
  std::vector<TChipItem> chips;
  for (const TSourceChip& c : kSourceChips)
    chips.push_back(TChipItem{LocText(c.Key), {}, {}, LocText(std::string(c.Key) + ".hint")});
  source_->SetItems(std::move(chips));
  RefreshControls();
}

void TLensBinding::SetSession(TEditSession* session) {
  path_.BindRefreshing(session, [this] {
    RefreshControls();
    LookChanged();
  });
}

void TLensBinding::SetPhotoPath(const std::string& path) {
  if (path == photoPath_) return;
  photoPath_ = path;
  RefreshControls();
}

std::string TLensBinding::ProfileText() const {
  const IEditState state = path_.State();
  // Having no state gives the same empty text as the automatic source.
  return state ? state->Text(kProfileKey) : std::string();
}

void TLensBinding::RefreshControls() {
  if (!panel_) return;
  const IEditState state = path_.State();
  const bool editable = path_.Editable();
  {
    TDevelopEditPath::TUpdating updating(path_);
    for (std::size_t r = 0; r < sliders_.size(); ++r) {
      const TEditParamDef& def = kLensParams[r];
      sliders_[r]->SetValue(state ? state->Num(ParamKey(kGlobalScope, def.Name), def.Default) : def.Default);
      sliders_[r]->setEnabled(editable);
    }
  }
  const std::string profile = ProfileText();
  source_->SelectOnly(LensSourceChip(profile));
  source_->setEnabled(editable);
  std::string line;
  // Without a photo or a state the line stays empty, which also clears the text of the photo
  // before.
  if (!photoPath_.empty() && state) {
    const TPhotoLensInfo info = LensInfoOf(photoPath_);
    const TLensInfoLine l = LensInfoLineOf(info, LensChoiceOf(info, state), profile, LensfunDatabase() != nullptr);
    line = l.Arg.empty() ? LocText(l.Key) : LocFormat(l.Key, l.Arg);
  }
  info_->setText(QStr(line));
  bool modified = false;
  if (state)
    for (const std::string& k : state->Keys())
      if (StartsWith(k, kLensPrefix)) modified = true;
  panel_->Section(TDevelopTab::dtGeometry, "lens")->SetModified(modified);
}

void TLensBinding::SourcePicked(int index) {
  if (!path_.Editable() || index < 0 || index >= static_cast<int>(std::size(kSourceChips))) return;
  // The other chips carry a fixed value. The choose chip's null must not reach ApplyProfile, which
  // takes a string.
  if (index != kChooseChip) {
    ApplyProfile(kSourceChips[index].Value, LocText(kSourceChips[index].Key));
    return;
  }
  // The bar shows the chip the state holds until a lens is really chosen.
  RefreshControls();
  if (!OnChooseLens) return;
  const std::string profile = ProfileText();
  // "lf:abc" hands over "abc" as the present lens; any other source hands over an empty id.
  const std::string current = StartsWith(profile, kDatabasePrefix) ? profile.substr(kDatabasePrefix.size()) : "";
  // Shared by all copies of the callback, so only the first real answer is applied, however often
  // it is called.
  auto done = std::make_shared<bool>(false);
  OnChooseLens(photoPath_, current, [this, alive = std::weak_ptr<bool>(alive_), done](const std::string& id) {
    const auto live = alive.lock();
    // The flag is tested before this is touched. An empty id leaves the profile as it is and does
    // not use up the callback.
    if (!live || !*live || *done || id.empty()) return;
    *done = true;
    std::string arg = id;
    // The step is labelled with the lens's full name, or with the bare id if the database or the
    // lens cannot be found.
    if (const TLensfunDb* db = LensfunDatabase())
      if (const TLfLens* lens = db->LensById(id)) arg = lens->FullName();
    ApplyProfile(std::string(kDatabasePrefix) + id, arg);
  });
}

void TLensBinding::ApplyProfile(const std::string& value, const std::string& labelArg) {
  if (!path_.Editable()) return;
  // Picking the source already held makes no edit; the refresh only sets the bar back to the
  // state's chip.
  if (ProfileText() == value) {
    RefreshControls();
    return;
  }
  // Automatic is stored as the absence of the key, so choosing it deletes the key and an untouched
  // photo reads the same.
  const TEditChange change = value.empty() ? TEditChange::Delete(kProfileKey) : TEditChange::Text(kProfileKey, value);
  Session()->Apply("develop.edit.lensProfile", {labelArg}, {change}, kLensFocus, {});
  Edited();
}

void TLensBinding::SectionReset() {
  const IEditState state = path_.State();
  if (!path_.Editable() || !state) return;
  // Collected from the state rather than from a fixed list, so the reset covers the same keys that
  // set the modified mark.
  std::vector<std::string> keys;
  for (const std::string& k : state->Keys())
    if (StartsWith(k, kLensPrefix)) keys.push_back(k);
  // OnEdited fires only if ResetKeys reports success.
  if (path_.ResetKeys(keys, LocText("develop.section.lens"), kLensFocus)) Edited();
}

void TLensBinding::Edited() {
  if (OnEdited) OnEdited();
}

void TLensBinding::LookChanged() {
  if (OnLookChanged) OnLookChanged();
}

}  // namespace orvid
