/*
 * Exercises the dialogs reached through Dialogs(), both the built-in modal ones and the scripted
 * ones a test puts in their place, along with the text that describes file filters to Qt. A
 * built-in dialog blocks its caller until it closes, so the steps that answer it are queued on a
 * TModalDriver before the call. Scripted dialogs take over while their object lives, hand out
 * queued answers in order and record each request for later checks.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "controls/foundation/UDialogs.h"
#include "uikit/ScriptedDialogs.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

// Patterns are joined by spaces and filters by ";;", Qt's separator. "*.*" becomes "*", which also
// matches names without a dot, and a filter with no patterns gets "*" too.
TEST(Dialogs, FileFilterText) {
  EXPECT_EQ(QtFileFilterText({}), "");
  EXPECT_EQ(QtFileFilterText({{"Orvid presets", {"*.ovpresets"}}}), "Orvid presets (*.ovpresets)");
  EXPECT_EQ(QtFileFilterText({{"Images", {"*.png", "*.jpg"}}, {"All files", {"*.*"}}}),
            "Images (*.png *.jpg);;All files (*)");
  EXPECT_EQ(QtFileFilterText({{"Anything", {}}}), "Anything (*)");
}

TEST(Dialogs, BuiltInConfirmAndMessage) {
  test::TFormHost host(QSize(300, 200));
  test::TModalDriver driver;
  driver.Then([](QWidget* d) {
        auto* message = qobject_cast<QLabel*>(test::FindChildNamed(d, "message"));
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->text(), "Delete the preset?");
        EXPECT_EQ(d->windowTitle(), "Delete preset");
        test::ClickButton(d, "Delete");
      })
      .Then([](QWidget* d) { test::ClickButton(d, "Cancel"); })
      .Then([](QWidget* d) { test::PressKey(d, Qt::Key_Escape); })
      .Then([](QWidget* d) {
        // A message offers no choice, so the cancel button is absent rather than hidden.
        EXPECT_EQ(d->findChild<QPushButton*>("cancel"), nullptr);
        test::ClickButton(d, "OK");
      });
  EXPECT_TRUE(Dialogs().Confirm("Delete preset", "Delete the preset?", "Delete"));
  EXPECT_FALSE(Dialogs().Confirm("Delete preset", "Delete the preset?", "Delete"));
  EXPECT_FALSE(Dialogs().Confirm("Delete preset", "Delete the preset?", "Delete"));
  Dialogs().Message("Export", "Done");
  // The checks inside the steps count only if the steps ran; four answers match the three confirms
  // and the message.
  EXPECT_EQ(driver.Answered(), 4);
}

TEST(Dialogs, BuiltInAskTextValidatesAsTheUserTypes) {
  test::TFormHost host(QSize(300, 200));
  // An empty result accepts the text; anything else is the error to show, and it keeps OK off.
  auto validate = [](const std::string& text) -> std::string {
    return text.find_first_not_of(" \t") == std::string::npos ? "A name is needed" : text == "Taken" ? "Taken already" : "";
  };
  test::TModalDriver driver;
  driver.Then([](QWidget* d) {
        auto* ok = qobject_cast<QPushButton*>(test::FindChildNamed(d, "ok"));
        auto* error = qobject_cast<QLabel*>(test::FindChildNamed(d, "error"));
        EXPECT_FALSE(ok->isEnabled());  // the default text is refused
        EXPECT_EQ(error->text(), "Taken already");
        test::SetText(d, "input", "");
        EXPECT_FALSE(ok->isEnabled());
        EXPECT_EQ(error->text(), "");  // an empty box shows no error
        test::SetText(d, "input", " \tSummer  ");
        EXPECT_TRUE(ok->isEnabled());
        test::ClickButton(d, "ok");
      })
      .Then([](QWidget* d) {
        test::SetText(d, "input", "Winter");
        test::ClickButton(d, "cancel");
      });
  std::string value = "stale";
  EXPECT_TRUE(Dialogs().AskText("New preset", "Name", "Create", "Taken", validate, value));
  // The blanks around the typed text are trimmed, so " \tSummer  " arrives as "Summer".
  EXPECT_EQ(value, "Summer");
  EXPECT_FALSE(Dialogs().AskText("New preset", "Name", "Create", "", validate, value));
  // Cancelling clears the value: neither the typed "Winter" nor the earlier "Summer" survives.
  EXPECT_EQ(value, "");
}

TEST(Dialogs, ScriptedAnswersInOrder) {
  test::TScriptedDialogs dialogs;
  dialogs.AnswerConfirm(true).AnswerText(" Summer ").AnswerText("Taken").AnswerText(std::nullopt).AnswerFolder("/photos")
      .AnswerOpenFiles({"/a.xmp", "/b.xmp"}).AnswerSaveFile("");
  auto validate = [](const std::string& t) { return t == "Taken" ? std::string("Taken already") : std::string(); };
  std::string value;
  EXPECT_TRUE(Dialogs().Confirm("Delete", "Sure?", "Delete"));
  EXPECT_TRUE(Dialogs().AskText("New", "Name", "OK", "Untitled", validate, value));
  EXPECT_EQ(value, "Summer");
  // The scripted "Taken" goes through the validator like typed text, so the call fails although an
  // answer was there.
  EXPECT_FALSE(Dialogs().AskText("New", "Name", "OK", "Untitled", validate, value));  // OK stays off
  EXPECT_EQ(value, "");
  EXPECT_FALSE(Dialogs().AskText("New", "Name", "OK", "Untitled", validate, value));  // cancelled
  EXPECT_EQ(Dialogs().ChooseFolder("Folder", "/home"), "/photos");
  TFileChoice files;
  files.Multiple = true;
  files.Filters = {{"Presets", {"*.xmp"}}};
  EXPECT_EQ(Dialogs().ChooseOpenFiles(files), (std::vector<std::string>{"/a.xmp", "/b.xmp"}));
  EXPECT_EQ(Dialogs().ChooseSaveFile({}), "");
  // Fatal on a mismatch, because the lines below index into the list.
  ASSERT_EQ(dialogs.Calls().size(), 7u);
  EXPECT_EQ(dialogs.Calls()[1].DefaultText, "Untitled");
  EXPECT_EQ(dialogs.Calls()[2].Error, "Taken already");
  EXPECT_EQ(dialogs.Calls()[4].Folder, "/home");
  EXPECT_EQ(dialogs.Calls()[5].Filter, "Presets (*.xmp)");
}

TEST(Dialogs, ScriptedDialogsFailOnSurprises) {
  IDialogs* before = &Dialogs();
  // The macro wants exactly one failure, so the unscripted confirm must also return false: a true
  // would fail the inner check and make two.
  EXPECT_NONFATAL_FAILURE(
      {
        test::TScriptedDialogs dialogs;
        EXPECT_FALSE(Dialogs().Confirm("Delete", "Sure?", "Delete"));
      },
      "unscripted confirm");
  EXPECT_NONFATAL_FAILURE(
      {
        test::TScriptedDialogs dialogs;
        dialogs.AnswerFolder("/x");
        EXPECT_FALSE(Dialogs().Confirm("Delete", "Sure?", "Delete"));
      },
      "where a folder was scripted");
  // That an answer was left over can be known only when the object goes, at the end of this block.
  EXPECT_NONFATAL_FAILURE({ test::TScriptedDialogs dialogs; dialogs.AnswerMessage(); }, "not asked for");
  EXPECT_EQ(&Dialogs(), before);  // each one put the previous dialogs back
}

}  // namespace
}  // namespace orvid
