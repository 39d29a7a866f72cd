/*
 * Turns input on the curve tab's controls and on the photo into edit steps of one to five
 * tone-curve keys, and shows the session's state back on those controls. Control signals lead to
 * handlers that check the edit path and then call the session; session callbacks, target changes
 * and language changes all end in Refresh, which reloads the controls from the state. The stored
 * texts last seen are kept in shown_, so that an undo can be traced to its channel. Both kinds of
 * drag follow the order begin, update, end of a session gesture, with a flag marking the one in
 * progress. Named curves are read and written through a menu, separately from the photo's own
 * steps until one is applied.
 */
#include "panels/UCurveBinding.h"

#include <algorithm>

#include "controls/UChipBar.h"
#include "controls/UContextMenu.h"
#include "controls/UCurveEditor.h"
#include "controls/UMenuButton.h"
#include "controls/foundation/UDialogs.h"
#include "controls/foundation/UDockLayout.h"
#include "controls/foundation/UQtString.h"
#include "controls/foundation/UThemeTokens.h"
#include "core/UEditParams.h"
#include "core/UErrorCause.h"
#include "core/ULocalizer.h"
#include "core/UText.h"
#include "panels/UPanelSection.h"

namespace orvid {
namespace {

constexpr std::string_view kFocus = "curve/curve";
constexpr std::string_view kSectionId = "curve";
constexpr std::string_view kEditLabel = "develop.edit.curve";
constexpr double kRowWidth = 276;
// Vertical travel of a drag on the photo that spans the whole output range.
constexpr double kTargetTravel = 400;
constexpr double kPickTolerance = 0.03;

// Text keys for a channel's chip and its tooltip, and the opaque ARGB colour of its line in the
// editor.
struct TChannelDef {
  const char* CaptionKey;
  const char* HintKey;
  std::uint32_t LineColor;
};
// Indexed directly by TCurveChannel, so the rows must stay in the order of the enum's values.
constexpr TChannelDef kChannelDefs[CurveChannelCount] = {
    {"develop.curve.channel.luma", "develop.curve.hint.luma", 0xFFE0E0E0},
    {"develop.curve.channel.rgb", "develop.curve.hint.rgb", 0xFFE0E0E0},
    {"develop.curve.channel.red", "develop.curve.hint.red", 0xFFE5534B},
    {"develop.curve.channel.green", "develop.curve.hint.green", 0xFF4FB26B},
    {"develop.curve.channel.blue", "develop.curve.hint.blue", 0xFF4A90D9},
};
// Must also follow the enum's values, from 0 without gaps: Refresh appends one flag per entry and
// reads it back as key[ch], and PickChannel casts a chip's index straight to a channel.
constexpr TCurveChannel kChannels[] = {ccLuma, ccRgb, ccRed, ccGreen, ccBlue};

TChipItem TextChip(std::string text, std::string hint = {}) {
  TChipItem chip;
  chip.Text = std::move(text);
  chip.Hint = std::move(hint);
  return chip;
}

}  // namespace

// The controls must exist before the listener is added, because Refresh uses them unchecked. A new
// target means a new key scope, hence the reload on each target change.
TCurveBinding::TCurveBinding(TDevelopPanel* panel) : panel_(panel) {
  BuildControls();
  links_ += panel_->AddTargetListener([this](TDevelopPanel&, const std::string&) { Refresh(); });
  Refresh();
}

// Unbinds while the members are still alive. The Refresh this may cause returns at once if the
// panel has already gone, since panel_ is then null.
TCurveBinding::~TCurveBinding() { SetSession(nullptr); }

// Without a panel the global scope stands in, so keys can still be formed.
std::string TCurveBinding::Scope() const {
  return ScopeForTab(TDevelopTab::dtCurve, panel_ ? panel_->Target() : std::string(kGlobalScope));
}

std::string TCurveBinding::ChannelKey(TCurveChannel channel) const { return Scope() + "." + CurveKey(channel); }

std::string TCurveBinding::Caption(TCurveChannel channel) const { return LocText(kChannelDefs[channel].CaptionKey); }

// A missing panel or section counts as visible, so curves are hidden only by an effect switch that
// is really off.
bool TCurveBinding::CurvesVisible() const {
  TPanelSection* section = panel_ ? panel_->Section(TDevelopTab::dtCurve, kSectionId) : nullptr;
  return section == nullptr || section->EffectOn();
}

// Fills the section from the top down and connects each control to its handler. The section itself
// is not checked for null: the panel must already have it.
void TCurveBinding::BuildControls() {
  TPanelSection* section = panel_->Section(TDevelopTab::dtCurve, kSectionId);
  section->Clear();
  links_ += section->OnReset.Connect([this] { ResetSection(); });
  links_ += section->OnEffectChanged.Connect([this] {
    if (OnLookChanged) OnLookChanged();
  });

  channels_ = new TChipBar(panel_);
  channels_->setObjectName(QStringLiteral("curveChannels"));
  links_ += channels_->OnPick.Connect([this](int i) { PickChannel(i); });
  section->AddItem(channels_, 8);

  editor_ = new TCurveEditor(panel_);
  editor_->setObjectName(QStringLiteral("curveEditor"));
  links_ += editor_->OnBeginDrag.Connect([this] { EditorBeginDrag(); });
  links_ += editor_->OnChange.Connect([this] { EditorChange(); });
  links_ += editor_->OnEndDrag.Connect([this] { EditorEndDrag(); });
  // Only a nudge may merge with its neighbours; other kinds of step arrive as false.
  links_ += editor_->OnStep.Connect([this](TCurveStepKind kind) { EditorStep(kind == TCurveStepKind::csNudge); });
  section->AddItem(editor_, 8);

  targetBar_ = new TChipBar(panel_);
  targetBar_->setObjectName(QStringLiteral("curveTarget"));
  links_ += targetBar_->OnPick.Connect([this](int) { ToggleArmed(); });
  section->AddItem(targetBar_, 4);

  resetRow_ = new QWidget(panel_);
  resetRow_->setObjectName(QStringLiteral("curveResetRow"));
  resetRow_->resize(static_cast<int>(kRowWidth), 26);
  reset_ = new TChipBar(resetRow_);
  reset_->setObjectName(QStringLiteral("curveReset"));
  reset_->move(0, 0);
  links_ += reset_->OnPick.Connect([this](int) { ResetChannel(); });
  namedMenu_ = new TMenuButton(resetRow_, nullptr, "", 30, 26);
  namedMenu_->Button()->setObjectName(QStringLiteral("curveNamed"));
  // The menu button keeps to the right edge: the column may be narrower than the row was made
  // (a scroll bar takes part of it), and the button must never be cut off.
  auto* rowDock = new TDockLayout(resetRow_);
  rowDock->Add(namedMenu_->Button(), TAlign::Right);
  rowDock->Add(reset_, TAlign::Client, QMarginsF(0, 0, 4, 0));
  links_ += namedMenu_->OnItems.Connect([this] { return NamedMenuItems(); });
  links_ += namedMenu_->OnPick.Connect([this](const std::string& key) { NamedMenuPick(key); });
  section->AddItem(resetRow_, 4);

  // Has to come last: it sets texts on the controls made above, then calls Refresh, which uses the
  // editor and the menu as well.
  ApplyLanguage();
}

void TCurveBinding::ApplyLanguage() {
  chipsKey_.clear();  // the chips are made again, in the new language
  reset_->SetItems({TextChip(LocText("develop.curve.resetChannel"))});
  targetBar_->SetItems({TextChip(LocText("develop.curve.target"), LocText("develop.curve.targetHint"))});
  // The chip was just replaced by SetItems, so its selected mark is put back from armed_.
  targetBar_->SetSelected(0, armed_);
  namedMenu_->SetHint(LocText("develop.curve.named.hint"));
  Refresh();
}

// Rebinding the same session changes nothing, so a drag in progress survives it. For another
// session the drag flags are dropped, or the rest of an old drag would be sent to the new photo.
// The armed tool stays armed.
void TCurveBinding::SetSession(TEditSession* session) {
  const bool changed = path_.Bind(
      session, [this](TEditSession&, TEditChangeKind kind, const std::string&) { SessionChanged(kind); });
  if (!changed) return;
  dragging_ = false;
  targetDragging_ = false;
  for (std::string& s : shown_) s.clear();
  Refresh();
}

// Reloads the controls from the state for the current target. A null state, as without a session,
// gives empty texts and no bullets. It also renews shown_ for all five channels, which
// SessionChanged uses as its "before" picture.
void TCurveBinding::Refresh() {
  if (!panel_) return;
  const IEditState state = path_.State();
  const bool editable = path_.Editable();
  // One character per channel, '1' where the state holds a curve: "01000" means that only the RGB
  // channel has one.
  std::string key;
  bool any = false;
  for (TCurveChannel ch : kChannels) {
    const std::string k = ChannelKey(ch);
    shown_[ch] = state ? state->Text(k) : std::string();
    const bool has = state && state->Has(k);
    key += has ? '1' : '0';
    any = any || has;
  }
  // The chips are made again only when a bullet appears or goes, or after ApplyLanguage has
  // emptied chipsKey_.
  if (key != chipsKey_) {
    chipsKey_ = key;
    std::vector<TChipItem> chips;
    for (TCurveChannel ch : kChannels) {
      chips.push_back(TextChip(Caption(ch) + (key[ch] == '1' ? " \u2022" : ""), LocText(kChannelDefs[ch].HintKey)));
    }
    channels_->SetItems(std::move(chips));
  }
  channels_->SelectOnly(channel_);
  editor_->SetLineColor(kChannelDefs[channel_].LineColor);
  // During a drag in the editor its own points lead; loading the stored ones would replace the
  // curve under the user's hand.
  if (!dragging_) editor_->SetPoints(CurveFromJson(shown_[channel_]));
  editor_->setEnabled(editable);
  // Needs a session but not an editable photo: saving a curve set from a read-only photo is still
  // possible.
  namedMenu_->Button()->setEnabled(path_.Session() != nullptr);
  // True when at least one of the five channels holds a curve, not just the one on show.
  panel_->Section(TDevelopTab::dtCurve, kSectionId)->SetModified(any);
}

// Must look for the changed channel before Refresh overwrites shown_. If the channel on show
// changed, it stays; otherwise the first differing one in kChannels order is taken. With luma on
// show, undoing a step that touched red and blue brings up red. If no curve changed, the channel
// is kept.
void TCurveBinding::SessionChanged(TEditChangeKind kind) {
  if ((kind == TEditChangeKind::ckUndo || kind == TEditChangeKind::ckRedo) && panel_) {
    // Bring the channel the step changed into view.
    const IEditState state = path_.State();
    const auto text = [&](TCurveChannel ch) { return state ? state->Text(ChannelKey(ch)) : std::string(); };
    if (text(channel_) == shown_[channel_])
      for (TCurveChannel ch : kChannels)
        if (text(ch) != shown_[ch]) {
          channel_ = ch;
          break;
        }
  }
  Refresh();
}

// Picking a channel only changes the view and makes no edit step.
void TCurveBinding::PickChannel(int index) {
  if (index < 0 || index >= CurveChannelCount) return;
  channel_ = static_cast<TCurveChannel>(index);
  Refresh();
}

// Builds the change for the channel on show from a whole curve, not a difference. Deleting the key
// of an identity curve keeps Has() meaningful: the bullets, the section's modified mark and
// ResetChannel rely on it.
TEditChange TCurveBinding::ChangeFor(const TCurve& points) const {
  const std::string key = ChannelKey(channel_);
  if (IsIdentityCurve(points)) return TEditChange::Delete(key);
  return TEditChange::Json(key, CurveToJson(points));
}

void TCurveBinding::EditorBeginDrag() {
  // A refused start leaves dragging_ false, so the change and end events that follow are ignored
  // too.
  if (!path_.Editable()) return;
  dragging_ = true;
  path_.Session()->BeginGesture(std::string(kEditLabel), {Caption(channel_)}, std::string(kFocus));
}

void TCurveBinding::EditorChange() {
  if (!dragging_ || !path_.Editable()) return;
  path_.Session()->UpdateGesture({ChangeFor(editor_->Points())});
}

void TCurveBinding::EditorEndDrag() {
  if (!dragging_ || !path_.Editable()) return;
  // Cleared before the gesture ends, so that a Refresh from here on loads the stored points into
  // the editor again.
  dragging_ = false;
  path_.Session()->EndGesture();
  Refresh();
  if (OnEdited) OnEdited();
  if (OnLookChanged) OnLookChanged();
}

void TCurveBinding::EditorStep(bool nudge) {
  if (!path_.Editable()) return;
  const TEditChange change = ChangeFor(editor_->Points());
  // A run of nudges on one channel merges into one step; a removal stands alone.
  path_.Session()->Apply(std::string(kEditLabel), {Caption(channel_)}, {change}, std::string(kFocus),
                         nudge ? ChannelKey(channel_) : std::string());
}

// Does nothing when the channel has no curve, which avoids an undo step without effect. Editable()
// is tested first because the state is dereferenced right after it.
void TCurveBinding::ResetChannel() {
  const std::string key = ChannelKey(channel_);
  if (!path_.Editable() || !path_.State()->Has(key)) return;
  path_.Session()->Apply("develop.edit.curveReset", {Caption(channel_)}, {TEditChange::Delete(key)},
                         std::string(kFocus));
}

// Covers all five channels, but of the current target alone; other targets keep their curves.
void TCurveBinding::ResetSection() {
  std::vector<std::string> keys;
  for (TCurveChannel ch : kChannels) keys.push_back(ChannelKey(ch));
  path_.ResetKeys(keys, LocText("develop.section.curve"), std::string(kFocus));
}

// Disarming is tried first, so the tool can be switched off even when the photo has become
// read-only. Arming needs an editable photo.
void TCurveBinding::ToggleArmed() {
  if (armed_) {
    Disarm();
    return;
  }
  if (!path_.Editable()) return;
  armed_ = true;
  targetBar_->SetSelected(0, true);
  if (OnArmedChanged) OnArmedChanged();
}

// Returns early when not armed, so OnArmedChanged reports real changes only. The probe value -1
// lies outside the 0..1 axis and stands for no tone.
void TCurveBinding::Disarm() {
  if (!armed_) return;
  armed_ = false;
  // An open gesture is left to the session, which closes it with its next step.
  targetDragging_ = false;
  targetBar_->SetSelected(0, false);
  editor_->SetProbe(-1);
  if (OnArmedChanged) OnArmedChanged();
}

// A press picks the curve point at the tone under the pointer, moves shift its output, and the
// release closes the gesture. When a press finds no pixel or no point, taken is left untouched, so
// the caller can still use the press for something else.
void TCurveBinding::ViewerMouse(TOverlayMouseKind kind, double x, double y, bool& taken, Qt::CursorShape& cursor) {
  TEditSession* session = path_.Session();
  if (!armed_ || session == nullptr) return;
  double v = 0;
  switch (kind) {
    case TOverlayMouseKind::omDown: {
      if (session->ReadOnly() || !OnProbe || !OnProbe(x, y, channel_, v)) return;
      const TCurve points = CurveFromJson(session->State()->Text(ChannelKey(channel_)));
      int index = -1;
      // The index refers to the returned curve, not to points, so the two must be kept together.
      // An index still at -1 means that no point could be picked.
      TCurve picked = PickCurvePoint(points, v, kPickTolerance, index);
      if (index < 0) return;
      targetPoints_ = std::move(picked);
      targetIndex_ = index;
      targetStartY_ = y;
      // The press position and value are kept for the whole drag. Each move is worked out from
      // them, not from the move before, so rounding does not add up and returning to the start
      // restores the value.
      targetStartValue_ = targetPoints_[static_cast<std::size_t>(index)].Y;
      targetDragging_ = true;
      editor_->SetProbe(v);
      session->BeginGesture(std::string(kEditLabel), {Caption(channel_)}, std::string(kFocus));
      taken = true;
      return;
    }
    case TOverlayMouseKind::omMove:
      if (targetDragging_) {
        // Moving up raises the output, as y grows downwards. Pressed at y 300 on a point of value
        // 0.5, y 200 gives 0.5 + 100 / 400 = 0.75, while y 600 gives -0.25, clamped to 0.
        const double target = std::clamp(targetStartValue_ + (targetStartY_ - y) / kTargetTravel, 0.0, 1.0);
        // The point's own X is passed back, so the drag asks for a change of output alone.
        const TCurvePoint p = targetPoints_[static_cast<std::size_t>(targetIndex_)];
        targetPoints_ = MoveCurvePoint(targetPoints_, targetIndex_, p.X, target);
        editor_->SetPoints(targetPoints_);
        session->UpdateGesture({ChangeFor(targetPoints_)});
        taken = true;
        return;
      }
      taken = true;
      cursor = crSizeNS;
      // While hovering, the editor marks the tone under the pointer, or none off the photo. A drag
      // returns before this line, so its mark stays at the tone that was pressed.
      editor_->SetProbe(OnProbe && OnProbe(x, y, channel_, v) ? v : -1);
      return;
    case TOverlayMouseKind::omUp:
      if (!targetDragging_) return;
      targetDragging_ = false;
      session->EndGesture();
      if (OnEdited) OnEdited();
      if (OnLookChanged) OnLookChanged();
      Refresh();
      return;
  }
}

void TCurveBinding::Message(const std::string& key, const std::string& arg) const {
  if (OnMessage) OnMessage(key, arg);
}

// Builds the rows afresh. Applying needs an editable photo, saving and updating just a session,
// renaming and deleting neither, as they touch the stored curve only.
std::vector<TContextMenuItem> TCurveBinding::NamedMenuItems() {
  const bool bound = path_.Session() != nullptr;
  const bool editable = path_.Editable();
  std::vector<TContextMenuItem> rows;
  // Points into listed, which must therefore outlive it. It stays null when the curve chosen
  // earlier is no longer listed, and the disabled rows are then shown.
  const TNamedCurve* chosen = nullptr;
  // Read from the folder at each opening: other windows or the user may have changed it.
  const std::vector<TNamedCurve> listed = LoadNamedCurves();
  for (const TNamedCurve& c : listed) {
    // The prefix keeps ids apart from the command keys such as "save"; NamedMenuPick cuts its six
    // characters off again.
    rows.push_back(TContextMenuItem::Command("apply:" + c.Id, c.Name, editable));
    if (!chosenId_.empty() && c.Id == chosenId_) chosen = &c;
  }
  if (listed.empty()) rows.push_back(TContextMenuItem::Command("none", LocText("develop.curve.named.empty"), false));
  rows.push_back(TContextMenuItem::Line());
  // An empty curve set cannot be saved. Testing bound first means the state is read only when
  // there is a session.
  rows.push_back(TContextMenuItem::Command("save", LocText("develop.curve.named.save"),
                                           bound && !IsEmptyCurveSet(ReadCurveSet(path_.State(), Scope()))));
  if (chosen != nullptr) {
    rows.push_back(TContextMenuItem::Command("update", LocFormat("develop.curve.named.update", chosen->Name), bound));
    rows.push_back(TContextMenuItem::Command("rename", LocFormat("develop.curve.named.rename", chosen->Name)));
    rows.push_back(TContextMenuItem::Command("delete", LocFormat("develop.curve.named.delete", chosen->Name)));
  } else {
    rows.push_back(TContextMenuItem::Command("update", LocText("develop.curve.named.updateNone"), false));
    rows.push_back(TContextMenuItem::Command("rename", LocText("develop.curve.named.renameNone"), false));
    rows.push_back(TContextMenuItem::Command("delete", LocText("develop.curve.named.deleteNone"), false));
  }
  return rows;
}

// Failures thrown while loading or storing a named curve end here as a status message instead of
// escaping into the signal's caller. Keys without a branch, such as "none", do nothing.
void TCurveBinding::NamedMenuPick(const std::string& key) {
  try {
    if (key.starts_with("apply:"))
      ApplyNamed(key.substr(6));
    else if (key == "save")
      SaveNamed();
    else if (key == "update")
      UpdateNamed();
    else if (key == "rename")
      RenameNamed();
    else if (key == "delete")
      DeleteNamed();
  } catch (const std::exception& e) {
    Message("develop.curve.named.failed", FailureText(FailureOf(e)));
  }
}

// Returns the text of the objection, or an empty string when the name is acceptable. ownId exempts
// a curve from clashing with itself, so a rename may keep the old name; a new curve passes an
// empty id.
std::string TCurveBinding::ValidateName(const std::string& text, const std::string& ownId) const {
  if (Trim(text).empty()) return LocText("develop.curve.named.nameEmpty");
  if (NamedCurveNameTaken(text, ownId)) return LocText("develop.curve.named.nameTaken");
  return {};
}

// The curve may have gone since the menu was opened, in which case nothing happens. It becomes the
// chosen one even if it equals the present curves; then no step is made and a message says so.
void TCurveBinding::ApplyNamed(const std::string& id) {
  if (!path_.Editable()) return;
  TNamedCurve curve;
  if (!FindNamedCurve(id, curve)) return;
  chosenId_ = id;
  const std::vector<TEditChange> changes = CurveSetChanges(path_.State(), Scope(), curve.Curves);
  if (changes.empty()) {
    Message("develop.curve.named.same", curve.Name);
    return;
  }
  path_.Session()->Apply("develop.edit.namedCurve", {curve.Name}, changes, std::string(kFocus));
  Message("develop.curve.named.applied", curve.Name);
}

void TCurveBinding::SaveNamed() {
  if (path_.Session() == nullptr) return;
  std::string name;
  if (!Dialogs().AskText(LocText("develop.curve.named.saveTitle"), LocText("develop.curve.named.prompt"),
                         LocText("develop.curve.named.saveOk"), "",
                         [this](const std::string& text) { return ValidateName(text, ""); }, name))
    return;
  // The curves are read after the dialog closes, so they are those of that moment. If creation
  // throws, chosenId_ keeps its former value.
  const TNamedCurve curve = CreateNamedCurve(name, ReadCurveSet(path_.State(), Scope()));
  chosenId_ = curve.Id;
  Message("develop.curve.named.saved", curve.Name);
}

// Replaces the curves of the chosen entry with those of the current target. The photo is only
// read, so it need not be editable.
void TCurveBinding::UpdateNamed() {
  if (path_.Session() == nullptr) return;
  TNamedCurve curve;
  if (chosenId_.empty() || !FindNamedCurve(chosenId_, curve)) return;
  SetNamedCurveCurves(curve, ReadCurveSet(path_.State(), Scope()));
  Message("develop.curve.named.updated", curve.Name);
}

void TCurveBinding::RenameNamed() {
  TNamedCurve curve;
  if (chosenId_.empty() || !FindNamedCurve(chosenId_, curve)) return;
  std::string name;
  // The dialog's check holds its own copy of the id, so the curve's present name is not reported
  // as taken.
  const std::string ownId = curve.Id;
  if (!Dialogs().AskText(LocText("develop.curve.named.renameTitle"), LocText("develop.curve.named.prompt"),
                         LocText("develop.curve.named.renameOk"), curve.Name,
                         [this, ownId](const std::string& text) { return ValidateName(text, ownId); }, name))
    return;
  RenameNamedCurve(curve, name);
}

void TCurveBinding::DeleteNamed() {
  TNamedCurve curve;
  if (chosenId_.empty() || !FindNamedCurve(chosenId_, curve)) return;
  if (!Dialogs().Confirm(LocText("develop.curve.named.deleteTitle"),
                         LocFormat("develop.curve.named.deleteMessage", curve.Name),
                         LocText("develop.curve.named.deleteOk")))
    return;
  DeleteNamedCurve(curve);
  // Reached only if the deletion did not throw, so after a failure the curve stays chosen and can
  // be tried again.
  chosenId_.clear();
  Message("develop.curve.named.deleted", curve.Name);
}

}  // namespace orvid
