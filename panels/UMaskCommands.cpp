// The commands of the masks tab's list and components sections, and the edits of its sliders.
#include <QLineEdit>
#include <algorithm>

#include "controls/UContextMenu.h"
#include "controls/UOrvidSlider.h"
#include "controls/foundation/UQtString.h"
#include "core/UEditParams.h"
#include "core/ULocalizer.h"
#include "panels/UMaskBinding.h"
#include "panels/UMaskTree.h"

namespace orvid {
namespace {

// Turns tree clicks, menu commands, a typed name and slider moves into edits of the mask list. An
// edit copies FMasks, changes the copy and hands it to FSession as a MasksChange; FMasks itself is
// not written here. Menu commands and the name go through Apply at once. A slider drag runs in
// three steps: SliderBeginDrag opens a gesture, SliderChange updates it and SliderEndDrag closes
// it. FCompIndex, the selected component, is shared by the tree, the commands and the sliders.
constexpr const char* kMaskListFocus = "masks/list";

}  // namespace

void TMaskBinding::TreePickMask(int mask, int) {
  if (mask != SelectedMaskIndex()) SelectMask(mask);
}

void TMaskBinding::TreePickComponent(int mask, int component) {
  if (mask < 0 || mask >= static_cast<int>(FMasks.size())) return;
  // Within the selected mask only the component changes, so the target stays and a Refresh is
  // enough.
  if (mask == SelectedMaskIndex()) {
    FCompIndex = component;
    Refresh();
    return;
  }
  // The target change resets the component to 0: the picked one is set after it.
  SetTarget(MaskScope(FMasks[static_cast<std::size_t>(mask)].Id));
  FCompIndex = component;
  Refresh();
}

void TMaskBinding::TreeRowMenu(int, int component, QPointF point) {
  if (!CanEdit()) return;
  std::vector<TContextMenuItem> items;
  // A negative component stands for the mask's own row. It only chooses the menu: the commands act
  // on the selected mask and FCompIndex, so both must already point at the row.
  if (component < 0) {
    items = {TContextMenuItem::Command("duplicate", LocText("develop.mask.duplicate")),
             TContextMenuItem::Command("invert", LocText("develop.mask.invert")), TContextMenuItem::Line(),
             TContextMenuItem::Command("delete", LocText("develop.mask.delete"))};
  } else {
    items = {TContextMenuItem::Command("removeComponent", LocText("develop.mask.removeComponent"))};
  }
  OpenContextMenuAt(FRowMenu, FTree, point, std::move(items), [this](const std::string& key) {
    if (key == "duplicate") ActionPicked(0);
    else if (key == "delete") ActionPicked(1);
    else if (key == "invert") ActionPicked(2);
    else if (key == "removeComponent") RemoveComponent(0);
  });
}

void TMaskBinding::ActionPicked(int index) {
  const int sel = SelectedMaskIndex();
  if (sel < 0 || !CanEdit()) return;
  const TMask& mask = FMasks[static_cast<std::size_t>(sel)];
  // The indexes are shared with TreeRowMenu: 0 duplicates, 1 deletes, 2 inverts. Changing them in
  // one place only would run the wrong command.
  if (index == 0) {
    DuplicateMask(mask.Id);
  } else if (index == 1) {
    DeleteMask(mask.Id);
  } else if (index == 2) {
    TMaskList masks = FMasks;
    TMask& m = masks[static_cast<std::size_t>(sel)];
    m.Invert = !m.Invert;
    FSession->Apply("develop.edit.maskInvert", {MaskDisplayName(m)}, {MasksChange(masks)}, kMaskListFocus);
  }
}

void TMaskBinding::OpPicked(int index) {
  const int sel = SelectedMaskIndex();
  // The index is cast straight to TMaskOp below, so its range is checked first.
  if (sel >= 0 && CanEdit() && index >= 0 && index <= 2) {
    const TMask& mask = FMasks[static_cast<std::size_t>(sel)];
    // The first component has no combination of its own.
    if (FCompIndex > 0 && FCompIndex < static_cast<int>(mask.Components.size())) {
      TMaskList masks = FMasks;
      TMask& m = masks[static_cast<std::size_t>(sel)];
      m.Components[static_cast<std::size_t>(FCompIndex)].Op = static_cast<TMaskOp>(index);
      if (FSession->Apply("develop.edit.maskOp", {MaskDisplayName(m)}, {MasksChange(masks)}, kMaskListFocus)) return;
    }
  }
  // Nothing recorded: the chips show the stored combination again.
  Refresh();
}

void TMaskBinding::RemoveComponent(int) {
  const int sel = SelectedMaskIndex();
  if (sel < 0 || !CanEdit()) return;
  const TMask& mask = FMasks[static_cast<std::size_t>(sel)];
  // A mask is not left without components: removing the last one deletes the mask and its keyed
  // values.
  if (mask.Components.size() <= 1) {
    DeleteMask(mask.Id);
    return;
  }
  if (FCompIndex < 0 || FCompIndex >= static_cast<int>(mask.Components.size())) return;
  TMaskList masks = FMasks;
  TMask& m = masks[static_cast<std::size_t>(sel)];
  m.Components.erase(m.Components.begin() + FCompIndex);
  // The selection moves to the component before the removed one: 2 becomes 1, while 0 stays 0 and
  // then means the component that followed.
  FCompIndex = std::max(FCompIndex - 1, 0);
  FSession->Apply("develop.edit.maskRemoveComponent", {MaskDisplayName(m)}, {MasksChange(masks)}, kMaskListFocus);
}

void TMaskBinding::DuplicateMask(std::int32_t id) {
  if (!CanEdit()) return;
  const int index = IndexOfMask(FMasks, id);
  if (index < 0 || static_cast<int>(FMasks.size()) >= kMaxMasks) return;
  const TMask& source = FMasks[static_cast<std::size_t>(index)];
  const std::int32_t newId = NextMaskId(FMasks);
  TMaskList masks = FMasks;
  TMask copy = source;
  copy.Id = newId;
  // Only a stored name gets the suffix: "Sky" becomes "Sky 2", an empty name stays empty.
  if (!copy.Name.empty()) copy.Name += " 2";
  masks.push_back(std::move(copy));
  std::vector<TEditChange> changes{MasksChange(masks)};
  const IEditState state = FSession->State();
  // The length of the old scope plus its dot. substr(rest) leaves what follows the dot, and
  // newScope puts that under the new id.
  const std::size_t rest = MaskScope(id).size() + 1;
  const std::string newScope = MaskScope(newId) + ".";
  // Each value keeps its kind: a text must not come back from the sidecar as a number.
  for (const std::string& k : KeysOfMask(id)) {
    TEditValue value;
    if (!state->ValueOf(k, value)) continue;
    std::string key = newScope + k.substr(rest);
    switch (value.Kind) {
      case TEditValueKind::evNumber: changes.push_back(TEditChange::Number(std::move(key), value.Num)); break;
      case TEditValueKind::evText: changes.push_back(TEditChange::Text(std::move(key), value.Text)); break;
      case TEditValueKind::evJson: changes.push_back(TEditChange::Json(std::move(key), value.Text)); break;
    }
  }
  const std::string label = MaskDisplayName(source);
  // The target moves to the copy only if the session took the edit; otherwise its scope would name
  // a mask that is not in the list.
  if (FSession->Apply("develop.edit.maskDuplicate", {label}, changes, kMaskListFocus)) SetTarget(MaskScope(newId));
}

void TMaskBinding::DeleteMask(std::int32_t id) {
  if (!CanEdit()) return;
  const int index = IndexOfMask(FMasks, id);
  if (index < 0) return;
  TMaskList masks = FMasks;
  // The name is read before the erase, after which the index would mean the next mask or the end.
  const std::string label = MaskDisplayName(masks[static_cast<std::size_t>(index)]);
  masks.erase(masks.begin() + index);
  std::vector<TEditChange> changes{MasksChange(masks)};
  // The mask's keys go in the same change list as the shorter mask list, so a single edit removes
  // both.
  for (std::string& k : KeysOfMask(id)) changes.push_back(TEditChange::Delete(std::move(k)));
  // The following Refresh hands the shorter list to the panel, which falls back to "g".
  FSession->Apply("develop.edit.maskDelete", {label}, changes, kMaskListFocus);
}

void TMaskBinding::CommitName() {
  if (FUpdating || !FPanel) return;
  const int sel = SelectedMaskIndex();
  if (sel < 0 || !CanEdit()) return;
  const std::string name = StdStr(FName->text().trimmed());
  // The trimmed text is compared, so spaces around the name record no edit. An empty name is
  // accepted.
  if (name == FMasks[static_cast<std::size_t>(sel)].Name) return;
  TMaskList masks = FMasks;
  TMask& m = masks[static_cast<std::size_t>(sel)];
  m.Name = name;
  FSession->Apply("develop.edit.maskRename", {MaskDisplayName(m)}, {MasksChange(masks)}, kMaskListFocus);
}

TMaskList TMaskBinding::SliderMasks(int tag, double value, std::string& label) const {
  // The label is set before any early return, because SliderBeginDrag calls this for the label
  // alone and drops the list.
  switch (tag) {
    case kDensityTag: label = "develop.edit.maskDensity"; break;
    case kFeatherTag: label = "develop.edit.maskFeather"; break;
    default: label = "develop.edit.maskRange"; break;
  }
  TMaskList masks = FMasks;
  const int sel = SelectedMaskIndex();
  if (sel < 0) return masks;
  TMask& m = masks[static_cast<std::size_t>(sel)];
  if (tag == kDensityTag) {
    m.Density = std::clamp(value / 100, 0.0, 1.0);
    return masks;
  }
  // Density belongs to the mask; the other tags need a valid component, and without one the list
  // comes back unchanged.
  if (FCompIndex < 0 || FCompIndex >= static_cast<int>(m.Components.size())) return masks;
  TMaskComponent& k = m.Components[static_cast<std::size_t>(FCompIndex)];
  switch (tag) {
    case kFeatherTag: k.Feather = std::clamp(value / 100, 0.0, 1.0); break;
    // The ends may meet but not cross: with X2 at 0.6, a low slider at 80 gives min(0.8, 0.6) =
    // 0.6.
    case kLumLoTag: k.X1 = std::min(value / 100, k.X2); break;
    case kLumHiTag: k.X2 = std::max(value / 100, k.X1); break;
    // Hue and its range are not divided by 100: a hue of 360 is held at 359, a range of 0 becomes
    // 1.
    case kColorHueTag: k.X1 = std::clamp(value, 0.0, 359.0); break;
    case kColorRangeTag: k.X2 = std::clamp(value, 1.0, 120.0); break;
    case kColorSatTag: k.Y1 = std::clamp(value / 100, 0.0, 1.0); break;
    default: break;
  }
  return masks;
}

void TMaskBinding::SliderBeginDrag(TOrvidSlider* slider) {
  const int tag = slider->Tag;
  // The brush sliders set tool options, not mask values, so their drag opens no gesture.
  if (tag == kBrushSizeTag || tag == kBrushFeatherTag) return;
  if (!CanEdit() || SelectedMaskIndex() < 0) return;
  std::string label;
  SliderMasks(tag, slider->Value(), label);
  FSliderDragging = true;
  FSession->BeginGesture(label, {SliderArg(slider->Value())}, kMaskListFocus);
}

void TMaskBinding::SliderChange(TOrvidSlider* slider) {
  if (FUpdating) return;
  const int tag = slider->Tag;
  const double v = slider->Value();
  if (tag == kBrushSizeTag || tag == kBrushFeatherTag) {
    (tag == kBrushSizeTag ? FBrushSizePct : FBrushFeatherPct) = v;
    RepaintOverlay();
    return;
  }
  if (!CanEdit() || SelectedMaskIndex() < 0) return;
  std::string label;
  const TMaskList masks = SliderMasks(tag, v, label);
  if (FSliderDragging && FSession->InGesture()) {
    UpdateMasksGesture(masks);
    return;
  }
  // The last argument is the same for repeated edits with one label on one mask; the luminosity
  // and colour sliders share the range label and so share it too.
  FSession->Apply(label, {SliderArg(v)}, {MasksChange(masks)}, kMaskListFocus,
                  "masks." + label + std::to_string(SelectedMaskId()));
}

void TMaskBinding::SliderEndDrag(TOrvidSlider* slider) {
  if (!FSliderDragging) return;
  // Cleared before the session test, so a missing session cannot leave the next change looking
  // like part of a drag.
  FSliderDragging = false;
  if (FSession == nullptr) return;
  // The label takes the value at release in place of the one at the press, while the gesture is
  // still open.
  FSession->SetGestureLabel({SliderArg(slider->Value())});
  FSession->EndGesture();
  NotifyChanged(true);
}

}  // namespace orvid
