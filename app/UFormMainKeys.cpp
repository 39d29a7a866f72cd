// The keys of the main window: the main menu's shortcuts, which work while the menu is closed,
// and the window's own key handler, which sees every key before the focused control.
#include <QAction>
#include <QMenu>

#include "app/UFormMain.h"
#include "controls/foundation/UKeyPreview.h"
#include "controls/foundation/UPickerCover.h"
#include "panels/UDevelopBinding.h"

namespace orvid {
namespace {

// The library views that a typed letter chooses (upper case; the layout's own letters count).
struct TViewKey {
  char32_t Char;
  int View;
};
constexpr TViewKey kViewKeys[] = {{U'E', 0}, {U'C', 1}, {U'N', 2}};

// Ctrl and a key zooms the main viewer, matched on the virtual key (main keyboard or keypad).
struct TZoomKey {
  std::uint16_t Key;
  void (TImageViewer::*Zoom)();
};
constexpr TZoomKey kZoomKeys[] = {
    {'0', &TImageViewer::ZoomFit},       {vkNumpad0, &TImageViewer::ZoomFit},
    {'1', &TImageViewer::Zoom100},       {vkNumpad0 + 1, &TImageViewer::Zoom100},
    {vkAdd, &TImageViewer::ZoomIn},      {vkOemPlus, &TImageViewer::ZoomIn},
    {vkSubtract, &TImageViewer::ZoomOut}, {vkOemMinus, &TImageViewer::ZoomOut},
};

char32_t FoldUpper(char32_t c) { return c >= U'a' && c <= U'z' ? c - (U'a' - U'A') : c; }

// The keys a text box keeps for editing its text: typing and moving without Ctrl or Alt (but the
// function keys), and with Ctrl its clipboard, select-all, word and line keys. Its undo and redo
// keys only while it has typing of its own to undo or redo: a box whose value was committed (or
// set by the program) leaves them to the window's undo. Any other key with Ctrl or Alt is a
// command, whatever the platform's text bindings say (Ctrl+E is "end of line" to some).
bool EditsText(const TKeyArgs& key) {
  const bool function = key.Key >= vkF1 && key.Key < vkF1 + 24;
  if (!key.Ctrl() && !key.Alt()) return !function;
  if (!key.Ctrl() || key.Alt()) return false;
  switch (key.Key) {
    case 'A': case 'C': case 'V': case 'X':
      return !key.Shift();
    case 'Y':
      return !key.Shift() && key.BoxCanRedo;
    case 'Z':  // Ctrl+Shift+Z redoes too
      return key.Shift() ? key.BoxCanRedo : key.BoxCanUndo;
    case vkLeft: case vkRight: case vkUp: case vkDown: case vkHome: case vkEnd:
    case vkBack: case vkDelete: case vkInsert:
      return true;
    default:
      return false;
  }
}

// The undo and redo keys: Ctrl+Z undoes; Ctrl+Y and Ctrl+Shift+Z redo.
bool IsRedoKey(const TKeyArgs& key) {
  return key.Ctrl() && !key.Alt() && ((key.Key == 'Y' && !key.Shift()) || (key.Key == 'Z' && key.Shift()));
}
bool IsHistoryKey(const TKeyArgs& key) {
  return IsRedoKey(key) || (key.Ctrl() && !key.Alt() && !key.Shift() && key.Key == 'Z');
}

}  // namespace

void TFormMain::WireKeys() {
  // Every item with keys is also an action of the window, so its keys work wherever the window
  // has the focus; a disabled item's keys do nothing and go on to the focused control.
  for (QMenu* menu : {FRes.PopupMain, FRes.MenuLanguage})
    for (QAction* a : menu->actions())
      if (!a->shortcut().isEmpty()) {
        a->setShortcutContext(Qt::WindowShortcut);
        addAction(a);
      }
  FKeyPreview = new TKeyPreview(this, [this](TKeyArgs& key) { FormKeyDown(key); });
}

namespace {

QKeySequence PressedKeys(const TKeyArgs& key) {
  if (key.QtKey == 0 || key.QtKey == Qt::Key_unknown) return {};
  const Qt::KeyboardModifiers modifiers =
      key.Modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  return QKeySequence(QKeyCombination(modifiers, static_cast<Qt::Key>(key.QtKey)));
}

}  // namespace

bool TFormMain::IsCommandKey(const TKeyArgs& key) const {
  const QKeySequence pressed = PressedKeys(key);
  if (pressed.isEmpty()) return false;
  for (const QAction* action : actions())
    if (action->isEnabled() && action->shortcutContext() == Qt::WindowShortcut && action->shortcuts().contains(pressed))
      return true;
  return false;
}

void TFormMain::FormKeyDown(TKeyArgs& key) {
  // Escape closes what popup is open (a menu, the strip's filter panel, a picker). A window
  // command's key closes it before the command runs: no dialog opens under a popup left drawn.
  if (key.Key == vkEscape && CloseOpenPopups(this)) {
    key.Handled = true;
    return;
  }
  const bool command = IsCommandKey(key);
  if (command) CloseOpenPopups(this);
  // A command that cannot act now says why instead, unless a command that acts or a text box's
  // editing has the keys.
  if (!command && !(key.InTextBox && EditsText(key))) {
    const QKeySequence pressed = PressedKeys(key);
    if (!pressed.isEmpty() && RefusedCommandKey(pressed)) {
      key.Handled = true;
      return;
    }
  }
  // The library's keys, while no text box takes the typing.
  if (FModule == TAppModule::amLibrary && !key.InTextBox && !key.Alt()) {
    if (key.Ctrl() && key.Key == 'A') {
      if (FStrip) FStrip->PickAll();
      key.Handled = true;
      return;
    }
    if (!key.Ctrl())
      for (const TViewKey& v : kViewKeys)
        if (FoldUpper(key.KeyChar) == v.Char) {
          SetLibView(v.View);
          key.Handled = true;
          return;
        }
  }
  // Before and after.
  if (key.KeyChar == U'\\' && FModule == TAppModule::amDevelop && FEdit.BindingsExist() &&
      FEdit.DevelopBinding()->Session() != nullptr && !key.InTextBox) {
    ToggleBefore();
    key.Handled = true;
    return;
  }
  // A box's own undo and redo: one rule (EditsText) says whose the key is, and the box's step is
  // taken here, so that Ctrl+Y and Ctrl+Shift+Z redo alike whatever the platform binds in a box.
  if (key.InTextBox && IsHistoryKey(key) && EditsText(key)) {
    TextBoxStep(focusWidget(), IsRedoKey(key));
    key.Handled = true;
    return;
  }
  // In a text box, a key of a window command is the command's, unless the box edits its text
  // with it.
  if (key.InTextBox && IsCommandKey(key)) {
    key.Claim = EditsText(key) ? TKeyArgs::kcControl : TKeyArgs::kcShortcut;
    if (key.Claim == TKeyArgs::kcShortcut) return;
  }
  // The rest are Ctrl keys.
  if (!key.Ctrl() || key.Alt()) return;
  // Redo (Ctrl+Y is the menu's shortcut), left to others when there is nothing to redo.
  if (key.Key == 'Z') {
    if (key.Shift() && StepHistory(true)) key.Handled = true;
    return;
  }
  // Zoom, also while a text box has the focus.
  for (const TZoomKey& z : kZoomKeys)
    if (key.Key == z.Key) {
      if (FViewer) (FViewer->*z.Zoom)();
      key.Handled = true;
      return;
    }
}

}  // namespace orvid
