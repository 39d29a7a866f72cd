#pragma once
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <optional>

class QKeyEvent;
class QWidget;

namespace orvid {

// Virtual key codes in the numbering the program's key tables use (the one of Windows): the
// letters are 'A'..'Z' (65..90) and the digits of the main keyboard '0'..'9' (48..57), both
// without a name here; the others are below.
enum TVirtualKey : std::uint16_t {
  vkBack = 8,
  vkTab = 9,
  vkReturn = 13,
  vkShift = 16,
  vkControl = 17,
  vkMenu = 18,  // Alt
  vkPause = 19,
  vkCapital = 20,
  vkEscape = 27,
  vkSpace = 32,
  vkPrior = 33,  // Page Up
  vkNext = 34,   // Page Down
  vkEnd = 35,
  vkHome = 36,
  vkLeft = 37,
  vkUp = 38,
  vkRight = 39,
  vkDown = 40,
  vkSnapshot = 44,
  vkInsert = 45,
  vkDelete = 46,
  vkLWin = 91,
  vkApps = 93,
  vkNumpad0 = 96,  // to vkNumpad0 + 9
  vkMultiply = 106,
  vkAdd = 107,
  vkSubtract = 109,
  vkDecimal = 110,
  vkDivide = 111,
  vkF1 = 112,  // to vkF1 + 23 (F24)
  vkNumLock = 144,
  vkScroll = 145,
  vkOem1 = 186,  // ; :
  vkOemPlus = 187,   // = +
  vkOemComma = 188,  // , <
  vkOemMinus = 189,  // - _
  vkOemPeriod = 190, // . >
  vkOem2 = 191,  // / ?
  vkOem3 = 192,  // ` ~
  vkOem4 = 219,  // [ {
  vkOem5 = 220,  // \ |
  vkOem6 = 221,  // ] }
  vkOem7 = 222,  // ' "
};

// The virtual key of a Qt key. Letters, digits, function, editing and navigation keys map
// alike on every layout; the symbol keys map by their place on a US keyboard (Shift+1 gives
// Qt's "!" and the key '1'); keys of the numeric keypad (Qt::KeypadModifier) get the keypad
// codes. 0 for a key without a code (letters of other alphabets, for instance).
std::uint16_t VirtualKeyOf(int qtKey, Qt::KeyboardModifiers modifiers);

// One key press as the key handlers see it.
struct TKeyArgs {
  std::uint16_t Key = 0;   // virtual key, 0 when it has none
  char32_t KeyChar = 0;    // the typed character; 0 for none and for control characters
  Qt::KeyboardModifiers Modifiers;
  int QtKey = 0;           // Qt's key, for what the table leaves at 0
  bool AutoRepeat = false;
  bool InTextBox = false;  // the key goes to an edit box (see IsTextBox)
  // That box has typing of its own to undo, or undone typing to redo (see TextBoxCanUndo).
  bool BoxCanUndo = false;
  bool BoxCanRedo = false;
  bool Handled = false;    // set by a handler that consumed the key; nobody else sees it then
  // Set by a handler for a key it leaves to others, when both the focused control and a window
  // shortcut may want it: kcShortcut, the control does not get to claim it and the shortcut
  // fires; kcControl, the control has it and no shortcut fires.
  enum TClaim : std::uint8_t { kcDefault, kcShortcut, kcControl };
  TClaim Claim = kcDefault;

  bool Ctrl() const { return Modifiers.testFlag(Qt::ControlModifier); }
  bool Shift() const { return Modifiers.testFlag(Qt::ShiftModifier); }
  bool Alt() const { return Modifiers.testFlag(Qt::AltModifier); }
};

TKeyArgs KeyArgsOf(const QKeyEvent& event);

// An edit box: a line edit, a text edit, a spin box or an editable combo box (also read-only
// ones): where typed letters are text, not commands.
bool IsTextBox(const QWidget* widget);
// The focus widget of the window (of the application when null) is an edit box.
bool FocusInTextBox(const QWidget* window = nullptr);
// The edit box has typing of its own to undo (redo: undone typing to redo). A text set by the
// program is none: Qt's boxes forget their history then.
bool TextBoxCanUndo(const QWidget* widget, bool redo);
// Undoes (redo: redoes) the edit box's own typing, when it has some; true when it did. The
// window's handler calls it for the box, so that every undo or redo key works on the box alike
// whatever keys the platform's text bindings give it.
bool TextBoxStep(QWidget* widget, bool redo);

// Shows the window every key press meant for any widget in it before that widget, and before
// the window's shortcuts, so that Ctrl+Z reaches the window's handler also while a line edit
// has the focus. A key the handler marks Handled goes no further; any other goes on as usual.
// Keys of other windows (dialogs, menus) are not shown. Owned by the window.
//
//   new TKeyPreview(window, [this](TKeyArgs& k) { if (k.Key == vkEscape && menuOpen) { ...; k.Handled = true; } });
class TKeyPreview : public QObject {
  Q_OBJECT
 public:
  using THandler = std::function<void(TKeyArgs&)>;
  TKeyPreview(QWidget* window, THandler handler);
  ~TKeyPreview() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct TStamp {
    int Key;
    Qt::KeyboardModifiers Modifiers;
    bool AutoRepeat;
    bool operator==(const TStamp&) const = default;
  };
  QPointer<QWidget> window_;
  THandler handler_;
  // A press is announced to the window first as a shortcut override; the handler sees it then,
  // and the press that follows is either swallowed (handled) or let through unseen.
  std::optional<TStamp> swallow_;
  std::optional<TStamp> seen_;
};

}  // namespace orvid
