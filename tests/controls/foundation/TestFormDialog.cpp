/*
 * Drives the form dialog in two ways: run modally through AskText, Confirm and Dialogs(), and set
 * up directly without being shown, to check its measurements. A modal call returns only when the
 * dialog closes, so each test first queues steps on a TModalDriver, and those steps inspect the
 * open dialog and then leave it. The result and the output text are checked after the call
 * returns.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cmath>
#include <string>

#include "controls/foundation/UDialogs.h"
#include "controls/foundation/UFormDialog.h"
#include "controls/foundation/UTextMeasure.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

// Records a failure and returns null when the widget is of another class. The check is not fatal
// because gtest's ASSERT macros need a function returning void, so a step that reads the members
// tests the result first.
TFormDialog* Form(QWidget* modal) {
  auto* dialog = qobject_cast<TFormDialog*>(modal);
  EXPECT_NE(dialog, nullptr) << "not the form dialog";
  return dialog;
}

// An empty result means the text is accepted.
std::string RejectTaken(const std::string& text) {
  if (text.find_first_not_of(" \t") == std::string::npos) return "A name is needed";
  return text == "Taken" ? "That name is taken" : "";
}

TEST(FormDialog, AskTextValidatesAtEveryKeystroke) {
  test::TFormHost host(QSize(600, 400));
  test::TModalDriver driver;
  driver.Then([](QWidget* d) {
    TFormDialog* f = Form(d);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->windowTitle(), "New preset");
    EXPECT_EQ(f->LabelMessage->text(), "Name of the preset");
    EXPECT_EQ(f->ButtonOk->text(), "Create");
    EXPECT_EQ(f->ButtonCancel->text(), "Cancel");
    // The default text is refused: OK starts off and the error shows.
    EXPECT_FALSE(f->ButtonOk->isEnabled());
    EXPECT_EQ(f->LabelError->text(), "That name is taken");
    // The input has the focus with its whole text selected.
    EXPECT_EQ(f->focusWidget(), f->EditInput);
    EXPECT_EQ(f->EditInput->selectedText(), "Taken");
    // Enter does nothing while OK is off.
    test::PressKey(f, Qt::Key_Return);
    // An accepted dialog would already be hidden here.
    EXPECT_TRUE(f->isVisible());
    // Cleared: the error goes although OK stays off.
    test::SetText(f, "input", "");
    EXPECT_FALSE(f->ButtonOk->isEnabled());
    EXPECT_EQ(f->LabelError->text(), "");
    // "Ta" is accepted, and adding "ken" completes the refused "Taken", so OK has to go on and off
    // again between keystrokes.
    test::TypeText(f, "Ta");
    EXPECT_TRUE(f->ButtonOk->isEnabled());
    test::TypeText(f, "ken");
    EXPECT_FALSE(f->ButtonOk->isEnabled());
    EXPECT_EQ(f->LabelError->text(), "That name is taken");
    test::SetText(f, "input", "\t Summer \t");
    EXPECT_TRUE(f->ButtonOk->isEnabled());
    test::PressKey(f, Qt::Key_Return);
  });
  std::string value = "stale";
  EXPECT_TRUE(TFormDialog::AskText("New preset", "Name of the preset", "Create", "Taken", RejectTaken, value));
  EXPECT_EQ(value, "Summer");
}

TEST(FormDialog, EveryWayOutButOkGivesNothing) {
  test::TFormHost host(QSize(600, 400));
  enum TWay { kCancel, kEscape, kClose };
  for (const TWay way : {kCancel, kEscape, kClose}) {
    SCOPED_TRACE(way);
    test::TModalDriver driver;
    auto leave = [way](QWidget* d) {
      if (way == kCancel) test::ClickButton(d, "cancel");
      if (way == kEscape) test::PressKey(d, Qt::Key_Escape);
      if (way == kClose) d->close();
    };
    // Each way out is used twice: the first step leaves the text question, the second the
    // confirmation.
    driver.Then([&](QWidget* d) {
          test::SetText(d, "input", "Winter");
          leave(d);
        })
        .Then(leave);
    std::string value = "stale";
    EXPECT_FALSE(TFormDialog::AskText("New", "Name", "OK", "", nullptr, value));
    // The output is cleared, so neither "stale" nor the typed "Winter" can be mistaken for an
    // answer.
    EXPECT_EQ(value, "");
    EXPECT_FALSE(TFormDialog::Confirm("Delete", "Delete the snapshot?", "Delete"));
  }
  test::TModalDriver driver;
  driver.Then([](QWidget* d) {
    // The confirmation uses the same form as the text question, with the input and error line
    // present but not visible.
    EXPECT_FALSE(Form(d)->EditInput->isVisible());
    EXPECT_FALSE(Form(d)->LabelError->isVisible());
    test::ClickButton(d, "Delete");
  });
  EXPECT_TRUE(TFormDialog::Confirm("Delete", "Delete the snapshot?", "Delete"));
}

TEST(FormDialog, HeightFollowsTheMessage) {
  TFormDialog form;
  form.Setup("Title", "Short", "OK", "", false);
  EXPECT_EQ(form.width(), 460);
  // The message is measured at 428, the form's 460 less 16 on each side.
  const double line = MeasureTextHeight("Short", 428, form.LabelMessage->font());
  EXPECT_EQ(form.LabelMessage->height(), std::max(20.0, line));
  // From the top: 16, the message, a gap of 8 and the button row of 52. A message at the minimum
  // height of 20 gives 96.
  EXPECT_EQ(form.height(), std::lrint(16 + std::max(20.0, line) + 8 + 52));
  const int shortHeight = form.height();
  std::string longText;
  for (int i = 0; i < 30; ++i) longText += "The preset and its thumbnails are removed from the folder. ";
  form.Setup("Title", longText, "OK", "", false);
  EXPECT_GT(form.LabelMessage->height(), 100);
  // Only the message's height may differ between the two forms; the gaps and the button row stay.
  EXPECT_EQ(form.height(), shortHeight - std::max(20.0, line) + form.LabelMessage->height());
  // With the input the box, its error line and their gaps come on top.
  form.Setup("Title", "Short", "OK", "x", true);
  EXPECT_EQ(form.height(), shortHeight + 26 + 8 + 36 + 4);
  // The rows are stacked in order, the buttons at the bottom right.
  EXPECT_EQ(form.LabelMessage->geometry().top(), 16);
  // QRect's bottom() is the last row inside the rectangle, hence the + 1. With a message 20 high
  // the input starts at 16 + 20 + 8 = 44 and the error line at 44 + 26 + 8 = 78.
  EXPECT_EQ(form.EditInput->geometry().top(), form.LabelMessage->geometry().bottom() + 1 + 8);
  EXPECT_EQ(form.LabelError->geometry().top(), form.EditInput->geometry().bottom() + 1 + 8);
  EXPECT_EQ(form.LayoutButtons->geometry(), QRect(0, form.height() - 52, 460, 52));
  // Positions are relative to the button row: OK starts at x = 344 and Cancel at 344 - 8 - 100 =
  // 236.
  EXPECT_EQ(form.ButtonOk->geometry(), QRect(460 - 16 - 100, 10, 100, 26));
  EXPECT_EQ(form.ButtonCancel->geometry(), QRect(460 - 16 - 100 - 8 - 100, 10, 100, 26));
}

TEST(FormDialog, CentredOnTheActiveWindowAndBehindTheSeam) {
  test::TFormHost host(QSize(900, 600));
  test::TModalDriver driver;
  QPoint dialogCentre, hostCentre;
  driver
      .Then([&](QWidget* d) {
        dialogCentre = d->frameGeometry().center();
        hostCentre = host.Form()->frameGeometry().center();
        EXPECT_NE(Form(d), nullptr);
        test::ClickButton(d, "ok");
      })
      .Then([](QWidget* d) {
        ASSERT_NE(Form(d), nullptr);
        EXPECT_EQ(Form(d)->ButtonCancel, nullptr);  // a message has OK alone
        test::ClickButton(d, "OK");
      });
  EXPECT_TRUE(Dialogs().Confirm("Delete", "Sure?", "OK"));
  Dialogs().Message("Export", "Done");
  // Summed over both axes, the centres may differ by 4, which leaves room for rounding.
  EXPECT_LE((dialogCentre - hostCentre).manhattanLength(), 4);
}

}  // namespace
}  // namespace orvid
