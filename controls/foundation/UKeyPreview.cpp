/*
 * Turns Qt key events into virtual key codes and lets one window's handler see a key before the
 * focused widget does. The filter receives the application's events, keeps those meant for the
 * window's focus widget, builds the key arguments from the event and the state of the edit box,
 * and runs the handler. Qt announces a press as a shortcut override before delivering it, so two
 * marks, swallow_ and seen_, carry the handler's decision from the first event to the second. The
 * edit box helpers share one lookup that finds the object holding the undo history.
 */
#include "controls/foundation/UKeyPreview.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTextEdit>
#include <QWidget>

namespace orvid {
namespace {

// The lookup stops at the first row with a matching Qt key, so a second row for the same key would
// never be reached.
struct TKeyCode {
  int QtKey;
  std::uint16_t Main;    // on the main keyboard
  std::uint16_t Keypad;  // on the numeric keypad; 0 = as on the main keyboard
};

// Keys outside the letter, digit and function ranges, which are computed.
constexpr TKeyCode kKeyTable[] = {
    {Qt::Key_Backspace, vkBack, 0},
    {Qt::Key_Tab, vkTab, 0},
    {Qt::Key_Backtab, vkTab, 0},
    {Qt::Key_Return, vkReturn, 0},
    {Qt::Key_Enter, vkReturn, 0},
    {Qt::Key_Shift, vkShift, 0},
    {Qt::Key_Control, vkControl, 0},
    {Qt::Key_Alt, vkMenu, 0},
    {Qt::Key_AltGr, vkMenu, 0},
    {Qt::Key_Pause, vkPause, 0},
    {Qt::Key_CapsLock, vkCapital, 0},
    {Qt::Key_Escape, vkEscape, 0},
    {Qt::Key_Space, vkSpace, 0},
    {Qt::Key_PageUp, vkPrior, 0},
    {Qt::Key_PageDown, vkNext, 0},
    {Qt::Key_End, vkEnd, 0},
    {Qt::Key_Home, vkHome, 0},
    {Qt::Key_Left, vkLeft, 0},
    {Qt::Key_Up, vkUp, 0},
    {Qt::Key_Right, vkRight, 0},
    {Qt::Key_Down, vkDown, 0},
    {Qt::Key_Print, vkSnapshot, 0},
    {Qt::Key_Insert, vkInsert, 0},
    {Qt::Key_Delete, vkDelete, 0},
    {Qt::Key_Meta, vkLWin, 0},
    {Qt::Key_Super_L, vkLWin, 0},
    {Qt::Key_Menu, vkApps, 0},
    {Qt::Key_NumLock, vkNumLock, 0},
    {Qt::Key_ScrollLock, vkScroll, 0},
    // Symbols by their key on a US keyboard, shifted or not.
    {Qt::Key_Semicolon, vkOem1, 0},
    {Qt::Key_Colon, vkOem1, 0},
    {Qt::Key_Equal, vkOemPlus, 0},
    {Qt::Key_Plus, vkOemPlus, vkAdd},
    {Qt::Key_Comma, vkOemComma, vkDecimal},
    {Qt::Key_Less, vkOemComma, 0},
    {Qt::Key_Minus, vkOemMinus, vkSubtract},
    {Qt::Key_Underscore, vkOemMinus, 0},
    {Qt::Key_Period, vkOemPeriod, vkDecimal},
    {Qt::Key_Greater, vkOemPeriod, 0},
    {Qt::Key_Slash, vkOem2, vkDivide},
    {Qt::Key_Question, vkOem2, 0},
    {Qt::Key_QuoteLeft, vkOem3, 0},
    {Qt::Key_AsciiTilde, vkOem3, 0},
    {Qt::Key_BracketLeft, vkOem4, 0},
    {Qt::Key_BraceLeft, vkOem4, 0},
    {Qt::Key_Backslash, vkOem5, 0},
    {Qt::Key_Bar, vkOem5, 0},
    {Qt::Key_BracketRight, vkOem6, 0},
    {Qt::Key_BraceRight, vkOem6, 0},
    {Qt::Key_Apostrophe, vkOem7, 0},
    {Qt::Key_QuoteDbl, vkOem7, 0},
    {Qt::Key_Asterisk, '8', vkMultiply},
    {Qt::Key_Exclam, '1', 0},
    {Qt::Key_At, '2', 0},
    {Qt::Key_NumberSign, '3', 0},
    {Qt::Key_Dollar, '4', 0},
    {Qt::Key_Percent, '5', 0},
    {Qt::Key_AsciiCircum, '6', 0},
    {Qt::Key_Ampersand, '7', 0},
    {Qt::Key_ParenLeft, '9', 0},
    {Qt::Key_ParenRight, '0', 0},
};

}  // namespace

// Computed ranges go first, then the table. Key_Asterisk gives 106 with the keypad modifier and
// '8' (56) without it; Key_Delete has 0 in its keypad column, so it gives 46 either way.
std::uint16_t VirtualKeyOf(int qtKey, Qt::KeyboardModifiers modifiers) {
  const bool keypad = modifiers.testFlag(Qt::KeypadModifier);
  if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return static_cast<std::uint16_t>(qtKey);  // same codes
  // Key_5 gives 96 + 5 = 101 on the keypad and 53 on the main keyboard.
  if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
    return static_cast<std::uint16_t>(keypad ? vkNumpad0 + (qtKey - Qt::Key_0) : qtKey);
  // F5 gives 112 + 4 = 116.
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) return static_cast<std::uint16_t>(vkF1 + (qtKey - Qt::Key_F1));
  for (const TKeyCode& k : kKeyTable)
    if (k.QtKey == qtKey) return keypad && k.Keypad != 0 ? k.Keypad : k.Main;
  return 0;
}

// Fills only what the event itself tells; the box fields, Handled and Claim keep their defaults.
TKeyArgs KeyArgsOf(const QKeyEvent& event) {
  TKeyArgs args;
  args.QtKey = event.key();
  args.Modifiers = event.modifiers();
  args.Key = VirtualKeyOf(event.key(), event.modifiers());
  args.AutoRepeat = event.isAutoRepeat();
  const QString text = event.text();
  if (!text.isEmpty()) {
    // UCS-4 keeps a character outside the basic plane whole, where a single QChar would be half a
    // surrogate pair. Only the first character counts.
    const char32_t c = text.toUcs4().value(0);
    if (c >= 32 && c != 127) args.KeyChar = c;
  }
  return args;
}

bool IsTextBox(const QWidget* widget) {
  if (widget == nullptr) return false;
  if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget) ||
      qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget))
    return true;
  const auto* combo = qobject_cast<const QComboBox*>(widget);
  return combo != nullptr && combo->isEditable();
}

namespace {

// The line of a one-line box (also the one inside a spin box or an editable combo box), or the
// document of a text box; at most one of the two.
struct TBoxText {
  QLineEdit* Line = nullptr;
  QTextDocument* Document = nullptr;
};

// Both pointers stay null for a widget that is no edit box, and for a combo box that is not
// editable, whose lineEdit() is null.
TBoxText BoxTextOf(const QWidget* widget) {
  TBoxText box;
  if (widget == nullptr) return box;
  auto* w = const_cast<QWidget*>(widget);
  box.Line = qobject_cast<QLineEdit*>(w);
  if (auto* combo = qobject_cast<QComboBox*>(w)) box.Line = combo->lineEdit();
  // QAbstractSpinBox keeps its lineEdit() accessor protected, so the inner line is found as a
  // child.
  if (qobject_cast<QAbstractSpinBox*>(w)) box.Line = w->findChild<QLineEdit*>();
  if (box.Line != nullptr) return box;
  if (auto* text = qobject_cast<QTextEdit*>(w)) box.Document = text->document();
  if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) box.Document = plain->document();
  return box;
}

}  // namespace

bool TextBoxCanUndo(const QWidget* widget, bool redo) {
  const TBoxText box = BoxTextOf(widget);
  if (box.Line != nullptr) return redo ? box.Line->isRedoAvailable() : box.Line->isUndoAvailable();
  if (box.Document != nullptr) return redo ? box.Document->isRedoAvailable() : box.Document->isUndoAvailable();
  return false;
}

bool TextBoxStep(QWidget* widget, bool redo) {
  // False here tells the caller that nothing was undone, so the key can still serve another
  // purpose.
  if (!TextBoxCanUndo(widget, redo)) return false;
  const TBoxText box = BoxTextOf(widget);
  if (box.Line != nullptr) {
    redo ? box.Line->redo() : box.Line->undo();
  } else if (box.Document != nullptr) {
    redo ? box.Document->redo() : box.Document->undo();
  }
  return true;
}

bool FocusInTextBox(const QWidget* window) {
  // A window remembers its own focus widget even while inactive; the application knows only the
  // one that has the keyboard now.
  return IsTextBox(window != nullptr ? window->focusWidget() : QApplication::focusWidget());
}

TKeyPreview::TKeyPreview(QWidget* window, THandler handler)
    : QObject(window), window_(window), handler_(std::move(handler)) {
  // Installed on the application because a filter on the window would miss events sent straight to
  // its child widgets.
  qApp->installEventFilter(this);
}

TKeyPreview::~TKeyPreview() {
  // qApp is null once the application object is gone.
  if (qApp != nullptr) qApp->removeEventFilter(this);
}

bool TKeyPreview::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride && type != QEvent::KeyRelease) return false;
  // Key events reach the native window first and then its widget: only the widget's count.
  if (window_ == nullptr || !watched->isWidgetType()) return false;
  auto* widget = static_cast<QWidget*>(watched);
  // A key goes to the focus widget first and then, while nobody takes it, to its parents: only
  // that first delivery is shown.
  QWidget* first = window_->focusWidget() != nullptr ? window_->focusWidget() : window_.data();
  if (widget != first) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  // The stamp ties an override to its press. For a handled Ctrl+Z, swallow_ holds Z, Control and
  // no repeat, and only a press equal in all three is eaten.
  const TStamp stamp{key->key(), key->modifiers(), key->isAutoRepeat()};

  // A shortcut that fires takes the press away, leaving its mark behind; the release clears it so
  // that it cannot match a later press.
  if (type == QEvent::KeyRelease) {
    swallow_.reset();
    seen_.reset();
    return false;
  }
  if (type == QEvent::KeyPress) {
    if (swallow_ == stamp) {
      swallow_.reset();
      key->accept();
      return true;
    }
    // Read before the reset, since a mark serves one press only. A press without a matching mark
    // goes on to the handler below.
    const bool seen = seen_ == stamp;
    swallow_.reset();
    seen_.reset();
    if (seen) return false;
  }
  TKeyArgs args = KeyArgsOf(*key);
  args.InTextBox = IsTextBox(widget);
  if (args.InTextBox) {
    args.BoxCanUndo = TextBoxCanUndo(widget, false);
    args.BoxCanRedo = TextBoxCanUndo(widget, true);
  }
  if (handler_) handler_(args);
  if (type == QEvent::ShortcutOverride) {
    if (!args.Handled && args.Claim != TKeyArgs::kcDefault) {
      // The override decided here, unseen by the focused control: unclaimed, the window's shortcut
      // fires; claimed, the press that follows goes to the control.
      seen_ = stamp;
      swallow_.reset();
      key->setAccepted(args.Claim == TKeyArgs::kcControl);
      return true;
    }
    if (args.Handled) {
      swallow_ = stamp;
      seen_.reset();
      key->accept();  // no shortcut fires; the press that follows is swallowed
      return true;
    }
    // Undecided: the focused control may still claim the override, and the mark keeps the handler
    // from running twice for one key.
    seen_ = stamp;
    swallow_.reset();
    return false;
  }
  // Reached only by a press the handler had not seen as an override. Accepting it keeps Qt from
  // offering it to the parent widgets.
  if (args.Handled) {
    key->accept();
    return true;
  }
  return false;
}

}  // namespace orvid
