/*
 * Follows a key press from Qt's event to whoever finally acts on it. The first tests check the
 * parts: turning Qt keys into virtual-key codes and characters, recognising text boxes, and asking
 * for or taking a box's own undo steps. The later ones send keys to a real window, where the
 * preview's handler sees the key first and may use it, leave it alone or claim it for the shortcut
 * or the box. Focus is set and events are pumped before keys are sent, since the outcome depends
 * on which widget has the focus.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>

#include <functional>

#include "controls/foundation/UKeyPreview.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

// The expected values are Windows virtual-key codes. They name the key and not the character, so a
// shifted symbol gives the key it shares: "!" gives 49, the code of 1. The keypad flag separates
// keys that Qt reports alike, such as 0 as 48 in the main row and 96 on the pad. Function keys
// count up from F1 = 112, so F24 is 112 + 23 = 135. A key without a code gives 0.
TEST(KeyPreview, VirtualKeyTable) {
  struct TCase {
    int Key;
    Qt::KeyboardModifiers Modifiers;
    std::uint16_t Expect;
  };
  const Qt::KeyboardModifiers none, pad = Qt::KeypadModifier;
  const TCase cases[] = {
      {Qt::Key_A, none, 65},          {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, 90},
      {Qt::Key_0, none, 48},          {Qt::Key_9, none, 57},
      {Qt::Key_0, pad, 96},           {Qt::Key_1, pad, 97},
      {Qt::Key_Plus, pad, 107},       {Qt::Key_Plus, none, 187},
      {Qt::Key_Equal, none, 187},     {Qt::Key_Minus, pad, 109},
      {Qt::Key_Minus, none, 189},     {Qt::Key_Underscore, Qt::ShiftModifier, 189},
      {Qt::Key_Asterisk, pad, 106},   {Qt::Key_Slash, pad, 111},
      {Qt::Key_Period, pad, 110},     {Qt::Key_Comma, none, 188},
      {Qt::Key_Backslash, none, 220}, {Qt::Key_Exclam, Qt::ShiftModifier, 49},
      {Qt::Key_ParenRight, Qt::ShiftModifier, 48},
      {Qt::Key_Escape, none, 27},     {Qt::Key_Return, none, 13},
      {Qt::Key_Enter, pad, 13},       {Qt::Key_Delete, none, 46},
      {Qt::Key_Delete, pad, 46},      {Qt::Key_Home, pad, 36},
      {Qt::Key_F1, none, 112},        {Qt::Key_F2, none, 113},
      {Qt::Key_F5, none, 116},        {Qt::Key_F24, none, 135},
      {Qt::Key_Left, none, 37},       {Qt::Key_Down, none, 40},
      {Qt::Key_PageUp, none, 33},     {Qt::Key_Space, none, 32},
      {Qt::Key_Backtab, Qt::ShiftModifier, 9},
      {Qt::Key_Control, Qt::ControlModifier, 17},
      {Qt::Key_Adiaeresis, none, 0},  {Qt::Key_unknown, none, 0},
  };
  // Printed in hex on a failure, the form in which Qt lists its key values.
  for (const TCase& c : cases) EXPECT_EQ(VirtualKeyOf(c.Key, c.Modifiers), c.Expect) << std::hex << c.Key;
}

TEST(KeyPreview, KeyArgsOfAnEvent) {
  const QKeyEvent c(QEvent::KeyPress, Qt::Key_C, Qt::NoModifier, "c");
  TKeyArgs a = KeyArgsOf(c);
  EXPECT_EQ(a.Key, 67);
  // Key and KeyChar come from different parts of the event: the code is 67 with or without Shift,
  // while the character keeps its case.
  EXPECT_EQ(a.KeyChar, U'c');
  EXPECT_FALSE(a.Ctrl());
  const QKeyEvent ctrlA(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, "\x01");
  a = KeyArgsOf(ctrlA);
  EXPECT_EQ(a.Key, 65);
  EXPECT_EQ(a.KeyChar, 0u);  // control characters are no typed character
  EXPECT_TRUE(a.Ctrl());
  const QKeyEvent euro(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8("€"));
  a = KeyArgsOf(euro);
  // A character can arrive without a known key, so a zero Key does not mean that nothing was
  // typed.
  EXPECT_EQ(a.Key, 0);
  EXPECT_EQ(a.KeyChar, U'€');
}

TEST(KeyPreview, TextBoxes) {
  QLineEdit line;
  QPlainTextEdit memo;
  QSpinBox spin;
  QComboBox list, editable;
  editable.setEditable(true);
  QPushButton button;
  EXPECT_TRUE(IsTextBox(&line));
  EXPECT_TRUE(IsTextBox(&memo));
  // A spin box and an editable combo box count because the user types into the line edit inside
  // them; a plain drop-down list has none.
  EXPECT_TRUE(IsTextBox(&spin));
  EXPECT_TRUE(IsTextBox(&editable));
  EXPECT_FALSE(IsTextBox(&list));
  EXPECT_FALSE(IsTextBox(&button));
  EXPECT_FALSE(IsTextBox(nullptr));
}

// A box has its own undo only for what was typed into it: a text the program set leaves Ctrl+Z
// to the window. The preview tells the handler.
TEST(KeyPreview, ABoxCanUndoOnlyWhatWasTypedIntoIt) {
  QLineEdit line;
  QPlainTextEdit memo;
  QSpinBox spin;
  QComboBox editable;
  editable.setEditable(true);
  line.setText("set");
  memo.setPlainText("set");
  EXPECT_FALSE(TextBoxCanUndo(&line, false));
  EXPECT_FALSE(TextBoxCanUndo(&memo, false));
  EXPECT_FALSE(TextBoxCanUndo(&spin, false));
  EXPECT_FALSE(TextBoxCanUndo(&editable, false));
  // insert() and insertPlainText() enter the undo history as typing does, whereas setText() and
  // setPlainText() clear it.
  line.insert("x");
  memo.insertPlainText("x");
  editable.lineEdit()->insert("x");
  EXPECT_TRUE(TextBoxCanUndo(&line, false));
  EXPECT_TRUE(TextBoxCanUndo(&memo, false));
  EXPECT_TRUE(TextBoxCanUndo(&editable, false));
  // The second argument asks about redo, which needs an undo first.
  EXPECT_FALSE(TextBoxCanUndo(&line, true));
  line.undo();
  memo.undo();
  EXPECT_TRUE(TextBoxCanUndo(&line, true));
  EXPECT_TRUE(TextBoxCanUndo(&memo, true));
  EXPECT_FALSE(TextBoxCanUndo(nullptr, false));

  test::TFormHost host(QSize(300, 200));
  auto* edit = new QLineEdit;
  host.Dock(edit, TAlign::Top);
  std::vector<std::pair<bool, bool>> seen;
  new TKeyPreview(host.Form(), [&](TKeyArgs& k) {
    // The flags describe the box as the handler finds it, before the box acts on the key.
    if (k.Ctrl() && k.Key == 'Z') seen.emplace_back(k.BoxCanUndo, k.BoxCanRedo);
  });
  edit->setFocus();
  test::PumpEvents();
  edit->setText("ab");
  test::PressKey(edit, Qt::Key_Z, Qt::ControlModifier);
  test::TypeText(edit, "c");
  test::PressKey(edit, Qt::Key_Z, Qt::ControlModifier);
  // The first press follows setText() alone, so there is nothing to undo; the second follows the
  // typed "c".
  EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>{{false, false}, {true, false}}));
}

// The window's handler takes a box's own undo and redo steps through TextBoxStep: the same for
// every kind of box, and nothing where the box has no typing of its own.
TEST(KeyPreview, ABoxStepsThroughItsOwnTypingOnly) {
  QLineEdit line;
  QPlainTextEdit memo;
  QSpinBox spin;
  QComboBox editable;
  editable.setEditable(true);
  // QSpinBox keeps its lineEdit() accessor protected, so the edit is looked up as a child.
  QLineEdit* spinLine = spin.findChild<QLineEdit*>();
  ASSERT_NE(spinLine, nullptr);
  struct TBox {
    QWidget* widget;
    std::function<void()> type;
    std::function<QString()> text;
  };
  // A digit is inserted because the spin box's validator refuses letters.
  const TBox boxes[] = {
      {&line, [&] { line.insert("7"); }, [&] { return line.text(); }},
      {&memo, [&] { memo.insertPlainText("7"); }, [&] { return memo.toPlainText(); }},
      {&spin, [&] { spinLine->insert("7"); }, [&] { return spinLine->text(); }},
      {&editable, [&] { editable.lineEdit()->insert("7"); }, [&] { return editable.lineEdit()->text(); }},
  };
  for (const TBox& box : boxes) {
    SCOPED_TRACE(box.widget->metaObject()->className());
    // False asks for an undo step, true for a redo step; the result tells whether one was taken.
    EXPECT_FALSE(TextBoxStep(box.widget, false));
    EXPECT_FALSE(TextBoxStep(box.widget, true));
    const QString before = box.text();
    box.type();
    const QString typed = box.text();
    // If the box refused the insertion, the comparisons below would prove nothing.
    ASSERT_NE(typed, before);
    EXPECT_FALSE(TextBoxStep(box.widget, true)) << "nothing undone yet";
    EXPECT_TRUE(TextBoxStep(box.widget, false));
    EXPECT_EQ(box.text(), before);
    EXPECT_TRUE(TextBoxStep(box.widget, true));
    EXPECT_EQ(box.text(), typed);
  }
  EXPECT_FALSE(TextBoxStep(nullptr, true));
}

// A window with a line edit, a button and a Ctrl+Z action. The preview and the action write to the
// same list, so its order shows who came first. Both callbacks hold the address of the scene, so
// it must not be copied or moved. The handler reads handleCtrlZ and claimCtrlZ at each press, so a
// test can change them between keys.
struct TPreviewScene {
  test::TFormHost host{QSize(300, 200)};
  QLineEdit* edit = new QLineEdit;
  QPushButton* button = new QPushButton("Go");
  std::vector<std::string> seen;  // what the preview saw, in order with the shortcut
  bool handleCtrlZ = false;
  TKeyArgs::TClaim claimCtrlZ = TKeyArgs::kcDefault;
  int shortcuts = 0;
  TPreviewScene() {
    host.Dock(edit, TAlign::Top);
    host.Dock(button, TAlign::Top);
    auto* undo = new QAction(host.Form());
    undo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    // A QAction's shortcut works only once the action belongs to a widget.
    host.Form()->addAction(undo);
    QObject::connect(undo, &QAction::triggered, [this] {
      ++shortcuts;
      seen.push_back("shortcut");
    });
    new TKeyPreview(host.Form(), [this](TKeyArgs& k) {
      // The Control key's own press would otherwise add an entry ahead of the one for Z.
      if (k.Key == vkControl) return;
      // Ctrl+Z in the line edit is noted as "90 ctrl text": the code of Z, then the modifier, then
      // the kind of focus.
      seen.push_back(std::to_string(k.Key) + (k.Ctrl() ? " ctrl" : "") + (k.InTextBox ? " text" : ""));
      k.Handled = handleCtrlZ && k.Ctrl() && k.Key == 'Z';
      if (k.Ctrl() && k.Key == 'Z') k.Claim = claimCtrlZ;
    });
    test::PumpEvents();
  }
};

TEST(KeyPreview, CtrlZInALineEditReachesThePreviewFirst) {
  TPreviewScene s;
  s.edit->setFocus();
  test::PumpEvents();
  ASSERT_TRUE(s.edit->hasFocus());
  test::TypeText(s.edit, "ab");
  EXPECT_EQ(s.edit->text(), "ab");
  // Lower-case typing still gives 65 and 66, the codes of the A and B keys.
  EXPECT_EQ(s.seen, (std::vector<std::string>{"65 text", "66 text"}));

  // Handled by the window: the edit keeps its text and the shortcut does not fire.
  s.seen.clear();
  s.handleCtrlZ = true;
  test::PressKey(s.edit, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(s.seen, std::vector<std::string>{"90 ctrl text"});
  EXPECT_EQ(s.edit->text(), "ab");
  EXPECT_EQ(s.shortcuts, 0);

  // Left alone: seen once, and the edit undoes as an edit does (its own Ctrl+Z wins over the
  // window's shortcut).
  s.seen.clear();
  s.handleCtrlZ = false;
  test::PressKey(s.edit, Qt::Key_Z, Qt::ControlModifier);
  // Qt sends a shortcut-override event ahead of the key press, so one entry shows that the handler
  // is not called for both.
  EXPECT_EQ(s.seen, std::vector<std::string>{"90 ctrl text"});
  // Only a change is required, since how much one step undoes is up to QLineEdit.
  EXPECT_NE(s.edit->text(), "ab");
  EXPECT_EQ(s.shortcuts, 0);
}

// A key the handler leaves to others goes where its claim says: to the window's shortcut,
// though the box would take it, or to the box, though a shortcut has it.
TEST(KeyPreview, AClaimGivesTheKeyToTheShortcutOrToTheBox) {
  TPreviewScene s;
  s.edit->setFocus();
  test::PumpEvents();
  test::TypeText(s.edit, "ab");
  s.seen.clear();
  s.claimCtrlZ = TKeyArgs::kcShortcut;
  test::PressKey(s.edit, Qt::Key_Z, Qt::ControlModifier);
  // The claim does not skip the handler: the preview still comes first, then the shortcut.
  EXPECT_EQ(s.seen, (std::vector<std::string>{"90 ctrl text", "shortcut"}));
  EXPECT_EQ(s.edit->text(), "ab");
  EXPECT_EQ(s.shortcuts, 1);
  s.seen.clear();
  s.claimCtrlZ = TKeyArgs::kcControl;
  test::PressKey(s.edit, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(s.seen, std::vector<std::string>{"90 ctrl text"});
  // The typing is still in the box's history, as the press before went to the shortcut, so the box
  // has something to undo.
  EXPECT_NE(s.edit->text(), "ab");
  EXPECT_EQ(s.shortcuts, 1);
  // A claim does not outrank the handler's own use of the key.
  s.seen.clear();
  // Restores the text that the undo took away, so the last check has a known value.
  s.edit->setText("ab");
  s.handleCtrlZ = true;
  s.claimCtrlZ = TKeyArgs::kcShortcut;
  test::PressKey(s.edit, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(s.seen, std::vector<std::string>{"90 ctrl text"});
  EXPECT_EQ(s.shortcuts, 1);
  EXPECT_EQ(s.edit->text(), "ab");
}

TEST(KeyPreview, OutsideATextBoxThePreviewComesBeforeTheShortcut) {
  TPreviewScene s;
  s.button->setFocus();
  test::PumpEvents();
  ASSERT_TRUE(s.button->hasFocus());
  test::PressKey(s.button, Qt::Key_Z, Qt::ControlModifier);
  // With the default claim the key reaches the shortcut here, since a button has no use for
  // Ctrl+Z; in the line edit the same claim let the box have it.
  EXPECT_EQ(s.seen, (std::vector<std::string>{"90 ctrl", "shortcut"}));
  s.seen.clear();
  s.handleCtrlZ = true;
  test::PressKey(s.button, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(s.seen, std::vector<std::string>{"90 ctrl"});
  // Still the one from the first press.
  EXPECT_EQ(s.shortcuts, 1);
  s.seen.clear();
  test::PressKey(s.button, Qt::Key_C);
  EXPECT_EQ(s.seen, std::vector<std::string>{"67"});
}

TEST(KeyPreview, KeysOfAnotherWindowAreNotShown) {
  TPreviewScene s;
  QWidget other;
  auto* otherEdit = new QLineEdit(&other);
  ASSERT_TRUE(test::ShowActive(&other));
  otherEdit->setFocus();
  test::PumpEvents();
  test::TypeText(otherEdit, "x");
  // Shows that the key did arrive, so the empty list below means the preview ignored it and not
  // that it was lost.
  EXPECT_EQ(otherEdit->text(), "x");
  EXPECT_TRUE(s.seen.empty());
}

}  // namespace
}  // namespace orvid
