/*
 * Builds the controls of the masks tab once and from then on sets them from two sources: the mask
 * list stored as JSON in the edit session and the panel's current target. A change of either one
 * ends in Refresh, which reads the list into FMasks, hands ids and names to the panel, finds the
 * selected mask and writes tree, chips and sliders. During a brush drag TakeBrushPoints spares
 * Refresh the full read by appending just the new points. The controls have to exist before the
 * first Refresh, and the links have to end before the controls' owner is let go.
 */
#include "panels/UMaskBinding.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <algorithm>
#include <cmath>

#include "controls/UChipBar.h"
#include "controls/UContextMenu.h"
#include "controls/UDevelopIcons.h"
#include "controls/UOrvidSlider.h"
#include "controls/foundation/UQtString.h"
#include "core/UEditParams.h"
#include "core/ULocalizer.h"
#include "panels/UDevelopLabels.h"
#include "panels/UMaskTree.h"
#include "panels/UPanelSection.h"
#include "panels/UViewerSource.h"

namespace orvid {
namespace {

// The texts of the masks tab, in one table: the six tool keys, the six tool hint keys, the three
// shape keys, the four mode keys, the three combination keys, the six component kind keys in
// kind order, the three action keys and the four mode hint keys.
constexpr const char* kMaskKeys[] = {
    "develop.mask.tool.linear",     "develop.mask.tool.radial",     "develop.mask.tool.brush",
    "develop.mask.tool.lum",        "develop.mask.tool.color",      "develop.mask.tool.subject",
    "develop.mask.tool.linearHint", "develop.mask.tool.radialHint", "develop.mask.tool.brushHint",
    "develop.mask.tool.lumHint",    "develop.mask.tool.colorHint",  "develop.mask.tool.subjectHint",
    "develop.mask.shape.circle",    "develop.mask.shape.square",    "develop.mask.shape.triangle",
    "develop.mask.mode.new",        "develop.mask.mode.add",        "develop.mask.mode.sub",
    "develop.mask.mode.int",        "develop.mask.mode.add",        "develop.mask.mode.sub",
    "develop.mask.mode.int",        "develop.mask.kind.linear",     "develop.mask.kind.radial",
    "develop.mask.kind.brush",      "develop.mask.kind.lum",        "develop.mask.kind.color",
    "develop.mask.kind.subject",    "develop.mask.duplicate",       "develop.mask.delete",
    "develop.mask.invert",          "develop.mask.mode.newHint",    "develop.mask.mode.addHint",
    "develop.mask.mode.subHint",    "develop.mask.mode.intHint",
};
// Start of each group in kMaskKeys; a key added to the table shifts every group behind it. For
// example, the second combination is kOpKey + 1 = 20, "develop.mask.mode.sub".
constexpr int kToolKey = 0, kToolHintKey = 6, kShapeKey = 12, kModeKey = 15, kOpKey = 19, kKindKey = 22,
              kActionKey = 28, kModeHintKey = 31;

// Indexed by tool number and also by TMaskKind in KindPainter, so both have to keep this order.
const TIconPainter kToolPainters[] = {DrawLinearMaskIcon,     DrawRadialMaskIcon, DrawBrushMaskIcon,
                                      DrawLuminosityMaskIcon, DrawColorMaskIcon,  DrawSubjectMaskIcon};
const TIconPainter kShapePainters[] = {DrawCircleShapeIcon, DrawSquareShapeIcon, DrawTriangleShapeIcon};
// Entry 0 starts a new mask and has no combination of its own, so the combination chips use
// entries 1 to 3.
const TIconPainter kModePainters[] = {DrawNewMaskIcon, DrawAddModeIcon, DrawSubtractModeIcon, DrawIntersectModeIcon};

std::string Key(int index) { return kMaskKeys[index]; }

// A chip with an icon and a hint of one or two parts (caption, a line break, the explanation).
TChipItem IconChip(const TIconPainter& painter, const std::string& caption, const std::string& hintKey = {}) {
  TChipItem item;
  item.Painter = painter;
  item.Hint = LocText(caption);
  // Without a hint key the chip shows the caption alone, with no empty second line.
  if (!hintKey.empty()) item.Hint.append("\n").append(LocText(hintKey));
  return item;
}

// Commits the name box on Return before the window's key preview sees the key (a filter on the
// application installed while the box has the focus runs before those installed earlier), and
// on focus loss.
class TNameBoxFilter : public QObject {
 public:
  // The box is watched for its whole life, the application only between FocusIn and FocusOut. The
  // filter has no parent, so the binding deletes it.
  TNameBoxFilter(QLineEdit* box, std::function<void()> commit) : box_(box), commit_(std::move(commit)) {
    box_->installEventFilter(this);
  }
  ~TNameBoxFilter() override {
    // qApp is null once the application object is gone, and the filter may be destroyed after
    // that.
    if (qApp != nullptr) qApp->removeEventFilter(this);
  }
  // Ends both watches and drops the commit callback, which captures the binding. It has to run
  // before the binding goes, because the box belongs to the panel and can still lose the focus
  // later.
  void Detach() {
    if (box_) box_->removeEventFilter(this);
    if (qApp != nullptr) qApp->removeEventFilter(this);
    commit_ = nullptr;
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (watched == box_.data()) {
      if (type == QEvent::FocusIn) {
        // Qt runs the filter installed last first, so installing at each FocusIn puts this one
        // ahead of the filters already on the application.
        qApp->installEventFilter(this);
      } else if (type == QEvent::FocusOut) {
        qApp->removeEventFilter(this);
        if (commit_) commit_();
      }
    }
    // While installed on the application the filter sees the events of all objects, hence the test
    // for the box itself.
    if ((type == QEvent::KeyPress || type == QEvent::ShortcutOverride) && watched == box_.data()) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // Accepting the ShortcutOverride tells Qt that the key is not to be used as a shortcut, so
        // it comes back as a KeyPress. Only that second event commits, which gives one commit per
        // key press.
        event->accept();
        if (type == QEvent::KeyPress && commit_) commit_();
        return true;
      }
    }
    return false;
  }

 private:
  // Becomes null when the panel destroys the box first, so Detach then has nothing to unhook
  // there.
  QPointer<QLineEdit> box_;
  std::function<void()> commit_;
};

// Sets and clears a flag around a scope, also when it is left by an exception.
class TFlagScope {
 public:
  explicit TFlagScope(bool& flag) : flag_(flag) { flag_ = true; }
  // Sets false instead of the earlier value, so two scopes on the same flag must not be nested.
  ~TFlagScope() { flag_ = false; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

 private:
  bool& flag_;
};

}  // namespace

TIconPainter TMaskBinding::KindPainter(TMaskKind kind) {
  const auto k = static_cast<std::size_t>(kind);
  // A kind beyond the table gives an empty painter instead of a read past its end.
  return k < std::size(kToolPainters) ? kToolPainters[k] : TIconPainter{};
}

TMaskBinding::TMaskBinding(TDevelopPanel* panel) : FPanel(panel) {
  BuildControls();
  // Linked after BuildControls, since TargetChanged refreshes controls that would still be null
  // before it.
  FLinks += FPanel->AddTargetListener([this](TDevelopPanel&, const std::string&) { TargetChanged(); });
  Refresh();
}

// The viewer goes first, which ends its hooks and switches its overlay off; then the session,
// whose link would otherwise call into a dead object. SetSession still refreshes the controls, so
// the name filter is removed last.
TMaskBinding::~TMaskBinding() {
  SetViewer(nullptr);
  SetSession(nullptr);
  if (auto* filter = static_cast<TNameBoxFilter*>(FNameFilter)) {
    filter->Detach();
    delete filter;
  }
}

// All sliders share three handlers, which receive the slider itself; its Tag says which value it
// stands for. The links are kept in FLinks and end with the binding.
TOrvidSlider* TMaskBinding::MakeSlider(int tag, double min, double max, double def, double step, int decimals) {
  auto* slider = new TOrvidSlider(FPanel);
  slider->Tag = tag;
  slider->SetRange(min, max, def, step, decimals);
  FLinks += slider->OnBeginDrag.Connect([this, slider] { SliderBeginDrag(slider); });
  FLinks += slider->OnChange.Connect([this, slider] { SliderChange(slider); });
  FLinks += slider->OnEndDrag.Connect([this, slider] { SliderEndDrag(slider); });
  return slider;
}

void TMaskBinding::BuildControls() {
  TPanelSection* tools = FPanel->Section(TDevelopTab::dtMasks, "tools");
  TPanelSection* list = FPanel->Section(TDevelopTab::dtMasks, "list");
  TPanelSection* comps = FPanel->Section(TDevelopTab::dtMasks, "components");
  // The sections are emptied first, so the tab holds just the items added below, in the order they
  // are added.
  tools->Clear();
  list->Clear();
  comps->Clear();
  auto caption = [this] {
    QLabel* label = MakeCaptionLabel(FPanel, 11, 0xFF9A9A9A, false);
    label->setWordWrap(false);
    label->resize(276, 16);
    return label;
  };
  auto chips = [this](std::function<void(int)> onPick) {
    auto* bar = new TChipBar(FPanel);
    FLinks += bar->OnPick.Connect(std::move(onPick));
    return bar;
  };

  FCapTool = caption();
  tools->AddItem(FCapTool, 2);
  FTools = chips([this](int i) { ToolPicked(i); });
  tools->AddItem(FTools, 16);
  FCapBrush = caption();
  tools->AddItem(FCapBrush, 2);
  FShapes = chips([this](int i) { ShapePicked(i); });
  tools->AddItem(FShapes, 8);
  // A bar with a single chip has no use for the index, so the handler ignores it and toggles.
  FBrushOpts = chips([this](int) { EraseToggled(); });
  tools->AddItem(FBrushOpts, 8);
  FBrushSize = MakeSlider(kBrushSizeTag, 0.5, 40, 6, 0.5, 1);
  tools->AddItem(FBrushSize, 4);
  FBrushFeather = MakeSlider(kBrushFeatherTag, 0, 100, 50, 1, 0);
  tools->AddItem(FBrushFeather, 16);
  FCapCombine = caption();
  tools->AddItem(FCapCombine, 2);
  FModes = chips([this](int i) { ModePicked(i); });
  tools->AddItem(FModes, 16);
  FCapView = caption();
  tools->AddItem(FCapView, 2);
  FView = chips([this](int) { ShowToggled(); });
  tools->AddItem(FView, 4);

  FTree = new TMaskTree(FPanel);
  FLinks += FTree->OnPickMask.Connect([this](int m, int c) { TreePickMask(m, c); });
  FLinks += FTree->OnPickComponent.Connect([this](int m, int c) { TreePickComponent(m, c); });
  FLinks += FTree->OnRowMenu.Connect([this](int m, int c, QPointF p) { TreeRowMenu(m, c, p); });
  list->AddItem(FTree, 8);
  FName = new QLineEdit(FPanel);
  FName->setObjectName(QStringLiteral("maskName"));
  FName->resize(276, FName->sizeHint().height());
  FNameFilter = new TNameBoxFilter(FName, [this] { CommitName(); });
  list->AddItem(FName, 8);
  FActions = chips([this](int i) { ActionPicked(i); });
  list->AddItem(FActions, 8);
  // Fractions of the mask list are shown as percentages: the slider runs from 0 to 100 for a
  // density of 0 to 1.
  FDensity = MakeSlider(kDensityTag, 0, 100, 100, 1, 0);
  list->AddItem(FDensity, 4);

  FOps = chips([this](int i) { OpPicked(i); });
  comps->AddItem(FOps, 8);
  FFeather = MakeSlider(kFeatherTag, 0, 100, 50, 1, 0);
  comps->AddItem(FFeather, 4);
  FLumLo = MakeSlider(kLumLoTag, 0, 100, 0, 1, 0);
  comps->AddItem(FLumLo, 4);
  FLumHi = MakeSlider(kLumHiTag, 0, 100, 100, 1, 0);
  comps->AddItem(FLumHi, 8);
  FColorHue = MakeSlider(kColorHueTag, 0, 359, 0, 1, 0);
  // The first and last colours are the same red, because the hue is a circle: 359 lies next to 0.
  FColorHue->SetTrackStops({0xFFE04848, 0xFFE0E048, 0xFF48E048, 0xFF48E0E0, 0xFF4848E0, 0xFFE048E0, 0xFFE04848});
  comps->AddItem(FColorHue, 4);
  FColorRange = MakeSlider(kColorRangeTag, 1, 90, 20, 1, 0);
  comps->AddItem(FColorRange, 4);
  FColorSat = MakeSlider(kColorSatTag, 0, 60, 12, 1, 0);
  comps->AddItem(FColorSat, 8);
  FCompActions = chips([this](int i) { RemoveComponent(i); });
  comps->AddItem(FCompActions, 4);

  FRowMenu = new TContextMenu(FPanel);
  // Has to be last: it writes texts to all the controls made above and ends in a Refresh that uses
  // them too.
  ApplyLanguage();
}

void TMaskBinding::ApplyLanguage() {
  if (!FPanel) return;
  FCapTool->setText(QStr(LocText("develop.mask.group.tool")));
  FCapBrush->setText(QStr(LocText("develop.mask.group.brush")));
  FCapCombine->setText(QStr(LocText("develop.mask.group.combine")));
  FCapView->setText(QStr(LocText("develop.mask.group.view")));
  std::vector<TChipItem> items;
  for (int i = 0; i < 6; ++i) items.push_back(IconChip(kToolPainters[i], Key(kToolKey + i), Key(kToolHintKey + i)));
  FTools->SetItems(items);
  items.clear();
  for (int i = 0; i < 3; ++i) items.push_back(IconChip(kShapePainters[i], Key(kShapeKey + i)));
  FShapes->SetItems(items);
  FBrushOpts->SetItems({IconChip(DrawEraserIcon, "develop.mask.brush.erase", "develop.mask.brush.eraseHint")});
  items.clear();
  for (int i = 0; i < 4; ++i) items.push_back(IconChip(kModePainters[i], Key(kModeKey + i), Key(kModeHintKey + i)));
  FModes->SetItems(items);
  FView->SetItems({IconChip(DrawEyeOpenIcon, "develop.mask.show", "develop.mask.showHint")});
  // The order fixes the indices given to ActionPicked: 0 duplicates, 1 deletes, 2 inverts. Refresh
  // lights chip 2 by that number.
  FActions->SetItems({IconChip(DrawDuplicateIcon, Key(kActionKey)), IconChip(DrawDeleteIcon, Key(kActionKey + 1)),
                      IconChip(DrawInvertIcon, Key(kActionKey + 2))});
  // The combinations lack the "new" mode, so painters and hints are taken one further on. For i =
  // 1: painter 2 (subtract), caption key 20 and hint key 31 + 1 + 1 = 33, the subtract hint.
  items.clear();
  for (int i = 0; i < 3; ++i)
    items.push_back(IconChip(kModePainters[i + 1], Key(kOpKey + i), Key(kModeHintKey + i + 1)));
  FOps->SetItems(items);
  FCompActions->SetItems({IconChip(DrawDeleteIcon, "develop.mask.removeComponent")});
  FName->setPlaceholderText(QStr(LocText("develop.mask.namePrompt")));
  FBrushSize->SetCaption(LocText("develop.mask.brush.size"));
  FBrushFeather->SetCaption(LocText("develop.mask.brush.feather"));
  FDensity->SetCaption(LocText("develop.mask.density"));
  FFeather->SetCaption(LocText("develop.mask.feather"));
  FLumLo->SetCaption(LocText("develop.mask.lum.from"));
  FLumHi->SetCaption(LocText("develop.mask.lum.to"));
  FColorHue->SetCaption(LocText("develop.mask.color.hue"));
  FColorRange->SetCaption(LocText("develop.mask.color.range"));
  FColorSat->SetCaption(LocText("develop.mask.color.sat"));
  // The tree's row texts and the default mask names are translated in Refresh, so a change of
  // language needs it as well.
  Refresh();
}

void TMaskBinding::SetViewer(TImageViewer* viewer, bool takeOverlay) {
  // Passing the viewer already in use changes nothing, even with a different takeOverlay; to
  // switch the hooks, set null in between.
  if (viewer == FViewer) return;
  FOverlayLinks.Clear();
  // The old viewer must not stay in overlay mode once nobody here answers its overlay events.
  if (FViewer != nullptr) FViewer->SetOverlayMode(false);
  FViewer = viewer;
  if (FViewer != nullptr && takeOverlay) {
    FOverlayLinks +=
        FViewer->OnOverlayMouse.Connect([this](TOverlayMouseKind kind, double x, double y, bool& taken,
                                               Qt::CursorShape& cursor) { ViewerMouse(kind, x, y, taken, cursor); });
    FOverlayLinks += FViewer->OnOverlayPaint.Connect([this](QPainter& canvas) { ViewerPaint(canvas); });
  }
  UpdateOverlay();
}

void TMaskBinding::SetSession(TEditSession* session) {
  if (session == FSession) return;
  // A drag, the brush's mask id and its component index refer to the old session's list and would
  // hit the wrong mask in the new one. The show-mask chip and the brush's size, feather, shape and
  // eraser are kept.
  FSliderDragging = false;
  FDrag = TMaskDrag{};
  FArmed = -1;
  FMode = 0;
  FBrushMaskId = 0;
  FBrushComp = -1;
  FHoverValid = false;
  // Held as a plain pointer and not owned: the owner has to set another session or null before
  // destroying this one.
  FSession = session;
  // The listener moves: the old link ends as the new one takes its place.
  FSessionLink = FSession != nullptr ? FSession->AddChangedListener([this](TEditSession&, TEditChangeKind,
                                                                           const std::string&) { SessionChanged(); })
                                     : TConnection();
  Refresh();
}

void TMaskBinding::SessionChanged() { Refresh(); }

void TMaskBinding::TargetChanged() {
  // The index counted components of the previous mask, so it starts over. When the change comes
  // from inside a Refresh, the call below returns at once, but the look is still notified.
  FCompIndex = 0;
  Refresh();
  NotifyChanged(false);
}

void TMaskBinding::SetTarget(const std::string& target) {
  // Setting the same target again is skipped, so the panel's listeners run only for a real change.
  if (FPanel && FPanel->Target() != target) FPanel->SetTarget(target);
}

std::int32_t TMaskBinding::ShowMaskId() const { return FShowMask && SelectedMaskIndex() >= 0 ? SelectedMaskId() : 0; }

void TMaskBinding::UpdateOverlay() {
  if (FViewer == nullptr) return;
  bool wanted = false;
  if (FSession != nullptr && FPanel) {
    const TDevelopTab tab = FPanel->Tab();
    // On the masks and retouch tabs the overlay is on whenever there is a session; on the base,
    // curve and colour tabs only while a mask is the target, so that global edits leave the
    // viewer's own mouse handling alone.
    wanted = tab == TDevelopTab::dtMasks || tab == TDevelopTab::dtRetouch ||
             ((tab == TDevelopTab::dtBase || tab == TDevelopTab::dtCurve || tab == TDevelopTab::dtColor) &&
              SelectedMaskIndex() >= 0);
  }
  wanted = wanted || ForceOverlay;
  if (FViewer->OverlayMode() != wanted) FViewer->SetOverlayMode(wanted);
  // Repaints even when the mode stays the same, because the masks or the selection may have
  // changed.
  FViewer->InvalidateOverlay();
}

void TMaskBinding::RepaintOverlay() {
  if (FViewer != nullptr) FViewer->InvalidateOverlay();
}

bool TMaskBinding::CanEdit() const { return FSession != nullptr && !FSession->ReadOnly(); }

std::int32_t TMaskBinding::SelectedMaskId() const {
  std::int32_t id = 0;
  // Id 0 stands for "no mask", which is also the answer when the target is not a mask scope.
  if (!FPanel || !TryParseMaskScope(FPanel->Target(), id)) return 0;
  return id;
}

// Combines the panel's target with the list last read, so it is -1 for a target whose mask is not
// in FMasks. The index holds only until the next Refresh.
int TMaskBinding::SelectedMaskIndex() const {
  const std::int32_t id = SelectedMaskId();
  return id != 0 ? IndexOfMask(FMasks, id) : -1;
}

std::string TMaskBinding::MaskDisplayName(const TMask& mask) const {
  return !mask.Name.empty() ? mask.Name : LocFormat("develop.target.defaultMaskName", mask.Id);
}

TEditChange TMaskBinding::MasksChange(const TMaskList& masks) {
  // An empty list removes the value instead of storing an empty array, so a photo without masks
  // has no such key.
  return masks.empty() ? TEditChange::Delete(std::string(kMasksKey))
                       : TEditChange::Json(std::string(kMasksKey), MasksToJson(masks));
}

std::vector<std::string> TMaskBinding::KeysOfMask(std::int32_t id) const {
  std::vector<std::string> keys;
  if (FSession == nullptr) return keys;
  // The dot ends the scope, so a longer scope that begins with the same characters does not match.
  // The size test below also leaves out a key with nothing after the dot.
  const std::string prefix = MaskScope(id) + ".";
  for (std::string& k : FSession->State()->Keys())
    if (k.size() > prefix.size() && k.compare(0, prefix.size(), prefix) == 0) keys.push_back(std::move(k));
  return keys;
}

std::string TMaskBinding::SliderArg(double value) {
  // In the default rounding mode halves go to the even neighbour: 2.5 gives "2" and 3.5 gives "4".
  // A value such as -0.3 gives "0", without a sign.
  const double r = std::nearbyint(value);
  return std::to_string(static_cast<long long>(r == 0 ? 0 : r));
}

void TMaskBinding::UpdateMasksGesture(const TMaskList& masks) {
  // Built in place and moved on: the list's text can be megabytes.
  std::vector<TEditChange> changes;
  // Pushing the temporary moves it in; a braced initializer list would copy the change and its
  // text. The caller makes sure that there is a session.
  changes.push_back(MasksChange(masks));
  FSession->UpdateGesture(std::move(changes));
}

void TMaskBinding::UpdateBrushGesture() {
  std::vector<TEditChange> changes;
  // FDrag keeps its text: the next point is spliced into it, and TakeBrushPoints compares the
  // session's text with it. An empty text deletes the value, as MasksChange does for an empty
  // list.
  changes.push_back(FDrag.Text.empty() ? TEditChange::Delete(std::string(kMasksKey))
                                       : TEditChange::Json(std::string(kMasksKey), FDrag.Text));
  FSession->UpdateGesture(std::move(changes));
}

namespace {

// Same masks, components and strokes in the same places, with as many points: a list read from
// the text of the other one dropped nothing of it, so the two share their indices.
bool SameShape(const TMaskList& a, const TMaskList& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t m = 0; m < a.size(); ++m) {
    const auto& ca = a[m].Components;
    const auto& cb = b[m].Components;
    // Equal counts are not enough here: the same number of masks in another order would let an
    // index point at a different mask. Point values are left out, since only places and lengths
    // matter.
    if (a[m].Id != b[m].Id || ca.size() != cb.size()) return false;
    for (std::size_t c = 0; c < ca.size(); ++c) {
      if (ca[c].Kind != cb[c].Kind || ca[c].Strokes.size() != cb[c].Strokes.size()) return false;
      for (std::size_t k = 0; k < ca[c].Strokes.size(); ++k)
        if (ca[c].Strokes[k].Points.size() != cb[c].Strokes[k].Points.size()) return false;
    }
  }
  return true;
}

}  // namespace

bool TMaskBinding::TakeBrushPoints(std::string_view text) {
  TMaskDrag& d = FDrag;
  // The text differs after any change that did not come from this drag, such as an undo, and then
  // only a full read gives the right list.
  if (d.Kind != TMaskDragKind::mdBrush || !d.ListMatches || text != d.Text) return false;
  const int mi = IndexOfMask(d.Masks, d.MaskId);
  if (mi < 0 || static_cast<std::size_t>(mi) >= FMasks.size()) return false;
  const auto& dragComps = d.Masks[static_cast<std::size_t>(mi)].Components;
  auto& comps = FMasks[static_cast<std::size_t>(mi)].Components;
  // Bounded by the shorter of the two lists, as the same index is used in both.
  if (d.Comp < 0 || static_cast<std::size_t>(d.Comp) >= std::min(comps.size(), dragComps.size())) return false;
  const auto& dragStrokes = dragComps[static_cast<std::size_t>(d.Comp)].Strokes;
  auto& strokes = comps[static_cast<std::size_t>(d.Comp)].Strokes;
  if (d.StrokeIndex < 0 || static_cast<std::size_t>(d.StrokeIndex) >= std::min(strokes.size(), dragStrokes.size()))
    return false;
  // Example: the list read last has 200 numbers in this stroke, Pending holds 4 and the drag's
  // stroke has 204, so the 4 are appended. With any other sum some points were missed or counted
  // twice, and the text is read whole.
  std::vector<double>& points = strokes[static_cast<std::size_t>(d.StrokeIndex)].Points;
  // The reader keeps at most kMaxStrokeNumbers of a stroke, which the drag never passes.
  if (points.size() + d.Pending.size() != dragStrokes[static_cast<std::size_t>(d.StrokeIndex)].Points.size() ||
      points.size() + d.Pending.size() > static_cast<std::size_t>(kMaxStrokeNumbers))
    return false;
  points.insert(points.end(), d.Pending.begin(), d.Pending.end());
  // Cleared so that no point is added twice. Another refresh with the same text then finds equal
  // lengths, adds nothing and still succeeds.
  d.Pending.clear();
  return true;
}

// Pass false when only the selection or the view changed: the look is drawn again, but nothing is
// reported as edited.
void TMaskBinding::NotifyChanged(bool edited) {
  if (edited && OnEdited) OnEdited();
  if (OnLookChanged) OnLookChanged();
}

void TMaskBinding::SelectMask(int index) {
  if (index < 0 || index >= static_cast<int>(FMasks.size())) return;
  FCompIndex = 0;
  // The rest follows through the panel: its target listener calls TargetChanged, which refreshes
  // and notifies. If the mask is the target already, only the component index is reset.
  SetTarget(MaskScope(FMasks[static_cast<std::size_t>(index)].Id));
}

void TMaskBinding::Refresh() {
  // Writing to the panel below can lead back here, and a nested run would replace FMasks while the
  // outer one holds pointers into it.
  if (FRefreshing || !FPanel) return;
  TFlagScope refreshing(FRefreshing);
  TFlagScope updating(FUpdating);
  if (FSession != nullptr) {
    // Kept in a local until the reading is done, because text is only a view and owns no
    // characters.
    const IEditState state = FSession->State();
    const std::string_view text = state->TextView(kMasksKey);
    if (!TakeBrushPoints(text)) {
      FMasks = MasksFromJson(text, FMaskReader);
      // The list just read already contains these points, so appending them later would double
      // them.
      FDrag.Pending.clear();
      // Decides how the next refresh of a brush drag works. The first one usually reads the whole
      // text and sets this; those after it can append. If the reader dropped anything, the shapes
      // differ and each refresh goes on reading in full.
      FDrag.ListMatches = FDrag.Kind == TMaskDragKind::mdBrush && !FDrag.Text.empty() && text == FDrag.Text &&
                          SameShape(FMasks, FDrag.Masks);
    }
  } else {
    FMasks.clear();
  }
  std::vector<TMaskInfo> infos;
  infos.reserve(FMasks.size());
  for (const TMask& m : FMasks) infos.push_back({m.Id, m.Name});
  // Falling back to "g" calls TargetChanged, whose Refresh returns at once: this one goes on
  // with the new target.
  FPanel->SetMasks(std::move(infos));
  // SetMasks runs the panel's listeners, and the panel may be gone when it returns.
  if (!FPanel) return;

  // Looked up only now, since SetMasks may have moved the target away from a deleted mask.
  const int sel = SelectedMaskIndex();
  const TMask* mask = sel >= 0 ? &FMasks[static_cast<std::size_t>(sel)] : nullptr;
  // Keeps the index valid when components were removed: index 2 with two components left becomes
  // 1. The inner max gives an upper bound of 0 for a mask without components, as clamp needs a
  // bound not below the lower one.
  if (mask != nullptr)
    FCompIndex = std::clamp(FCompIndex, 0, std::max(static_cast<int>(mask->Components.size()) - 1, 0));

  std::vector<TMaskTreeMask> items;
  items.reserve(FMasks.size());
  for (const TMask& m : FMasks) {
    TMaskTreeMask item;
    item.Text = MaskDisplayName(m);
    for (std::size_t c = 0; c < m.Components.size(); ++c) {
      const TMaskComponent& k = m.Components[c];
      std::string text = LocText(Key(kKindKey + static_cast<int>(k.Kind)));
      // The first component has nothing before it to combine with, so its row names the kind
      // alone.
      if (c > 0) text += " \u2014 " + LocText(Key(kOpKey + static_cast<int>(k.Op)));
      item.Components.push_back({std::move(text), KindPainter(k.Kind)});
    }
    items.push_back(std::move(item));
  }
  FTree->SetItems(std::move(items), sel, mask != nullptr && !mask->Components.empty() ? FCompIndex : -1,
                  LocText("develop.mask.empty"));

  ShowArmedTool();
  FShapes->SelectOnly(static_cast<int>(FBrushShape));
  FBrushOpts->SetSelected(0, FBrushErase);
  FBrushSize->SetValue(FBrushSizePct);
  FBrushFeather->SetValue(FBrushFeatherPct);
  FModes->SelectOnly(FMode);
  FView->SetSelected(0, FShowMask);

  const bool edit = CanEdit();
  if (mask == nullptr) {
    // Clearing only a box with text, and below setting only a different name, avoids needless
    // writes: setText moves the cursor to the end and drops the box's undo history.
    if (!FName->text().isEmpty()) FName->clear();
    FActions->SelectOnly(-1);
    FDensity->SetValue(100);
    FOps->SelectOnly(-1);
    FFeather->SetValue(50);
    FFeather->setEnabled(false);
    FLumLo->setEnabled(false);
    FLumHi->setEnabled(false);
    for (TOrvidSlider* s : {FLumLo, FLumHi, FColorHue, FColorRange, FColorSat, FFeather}) s->setVisible(false);
  } else {
    if (FName->text() != QStr(mask->Name)) FName->setText(QStr(mask->Name));
    FActions->SelectOnly(-1);
    // Duplicate and delete act once and never stay lit; invert shows a state of the mask.
    FActions->SetSelected(2, mask->Invert);
    FDensity->SetValue(mask->Density * 100);
    if (!mask->Components.empty()) {
      const TMaskComponent& k = mask->Components[static_cast<std::size_t>(FCompIndex)];
      FOps->SelectOnly(static_cast<int>(k.Op));
      // Linear, brush and subject components get no feather slider here; the brush has its own
      // feather among the tool options.
      const bool feathered =
          k.Kind == TMaskKind::mkRadial || k.Kind == TMaskKind::mkLuminosity || k.Kind == TMaskKind::mkColor;
      if (feathered) FFeather->SetValue(k.Feather * 100);
      FFeather->setEnabled(edit && feathered);
      FFeather->setVisible(feathered);
      const bool lum = k.Kind == TMaskKind::mkLuminosity;
      const bool colour = k.Kind == TMaskKind::mkColor;
      // X1, X2 and Y1 mean different things by kind. For luminosity X1 and X2 are fractions, so
      // 0.25 shows as 25; for colour they are hue and range, shown unscaled, and Y1 is the
      // saturation as a fraction.
      if (lum) {
        FLumLo->SetValue(k.X1 * 100);
        FLumHi->SetValue(k.X2 * 100);
      } else if (colour) {
        FColorHue->SetValue(k.X1);
        FColorRange->SetValue(k.X2);
        FColorSat->SetValue(k.Y1 * 100);
      }
      for (TOrvidSlider* s : {FLumLo, FLumHi}) {
        s->setVisible(lum);
        s->setEnabled(lum && edit);
      }
      for (TOrvidSlider* s : {FColorHue, FColorRange, FColorSat}) {
        s->setVisible(colour);
        s->setEnabled(colour && edit);
      }
    }
  }
  FName->setEnabled(edit && mask != nullptr);
  FDensity->setEnabled(edit && mask != nullptr);
  // Sliders were shown or hidden above, so the section has to place its rows again.
  FPanel->Section(TDevelopTab::dtMasks, "components")->Relayout();
  // Comes last because it asks for the selected mask, which depends on the new list and target.
  UpdateOverlay();
}

void TMaskBinding::ShapePicked(int index) {
  // The three shapes are the only values that may be cast to TBrushShape; any other index leaves
  // the current shape.
  if (index < 0 || index > 2) return;
  FBrushShape = static_cast<TBrushShape>(index);
  FShapes->SelectOnly(index);
  RepaintOverlay();
}

void TMaskBinding::EraseToggled() {
  // A setting for painting, not part of the photo, so nothing goes to the session.
  FBrushErase = !FBrushErase;
  FBrushOpts->SetSelected(0, FBrushErase);
}

void TMaskBinding::ModePicked(int index) {
  if (index < 0 || index > 3) return;
  // 0 starts a new mask, 1 adds, 2 subtracts and 3 intersects. SetSession returns it to 0.
  FMode = index;
  FModes->SelectOnly(index);
}

void TMaskBinding::ShowToggled() {
  FShowMask = !FShowMask;
  FView->SetSelected(0, FShowMask);
  // ShowMaskId has changed with the flag, so the look needs drawing again; the masks themselves
  // are as before.
  NotifyChanged(false);
}

}  // namespace orvid
