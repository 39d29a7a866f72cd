/*
 * Answers the program's dialogs from a queue filled in advance, so a test can run with nobody at
 * the screen. The Answer methods append to that queue. Each dialog method packs its arguments into
 * a TDialogCall and passes it to Next, which logs the call and takes the front answer; the method
 * then turns the answer into its own return value, or into a cancel when Next gives nothing.
 * Answers must be queued in the order the questions will come, before they are asked.
 */
#include "uikit/ScriptedDialogs.h"

#include <gtest/gtest.h>

#include "core/UText.h"

namespace orvid::test {

// previous_ is initialised before the body runs, so Dialogs() still gives the earlier object. With
// nested instances the last one made must go first, or the wrong one is put back.
TScriptedDialogs::TScriptedDialogs() : previous_(&Dialogs()) { SetDialogs(this); }

TScriptedDialogs::~TScriptedDialogs() {
  SetDialogs(previous_);
  EXPECT_TRUE(answers_.empty()) << answers_.size() << " scripted answers were not asked for, the next a "
                                << (answers_.empty() ? "" : answers_.front().Kind);
}

TScriptedDialogs& TScriptedDialogs::AnswerConfirm(bool ok) {
  answers_.push_back({"confirm", ok, std::nullopt, {}});
  return *this;
}

TScriptedDialogs& TScriptedDialogs::AnswerText(std::optional<std::string> text) {
  // An empty string is not a cancel: it is stored with Ok true and goes to the validator like
  // other text.
  answers_.push_back({"askText", text.has_value(), std::move(text), {}});
  return *this;
}

TScriptedDialogs& TScriptedDialogs::AnswerMessage() {
  answers_.push_back({"message", true, std::nullopt, {}});
  return *this;
}

TScriptedDialogs& TScriptedDialogs::AnswerFolder(std::string folder) {
  // A braced list is evaluated left to right, so empty() is read before the string is moved away.
  answers_.push_back({"folder", !folder.empty(), std::move(folder), {}});
  return *this;
}

TScriptedDialogs& TScriptedDialogs::AnswerOpenFiles(std::vector<std::string> files) {
  answers_.push_back({"openFiles", !files.empty(), std::nullopt, std::move(files)});
  return *this;
}

TScriptedDialogs& TScriptedDialogs::AnswerSaveFile(std::string file) {
  answers_.push_back({"saveFile", !file.empty(), std::move(file), {}});
  return *this;
}

std::optional<TScriptedDialogs::TAnswer> TScriptedDialogs::Next(const TDialogCall& call) {
  // Logged before any check, so a question that fails is still in Calls() and calls_.back()
  // belongs to the current one.
  calls_.push_back(call);
  if (answers_.empty()) {
    ADD_FAILURE() << "unscripted " << call.Kind << " \"" << call.Title << "\"";
    return std::nullopt;
  }
  if (answers_.front().Kind != call.Kind) {
    ADD_FAILURE() << "asked " << call.Kind << " \"" << call.Title << "\" where a " << answers_.front().Kind
                  << " was scripted";
    // With "confirm", "askText" scripted and "message", "askText" asked, the message fails and
    // uses up the confirm, and the askText then matches.
    answers_.pop_front();  // used up, so one surprise is one failure
    return std::nullopt;
  }
  TAnswer answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

bool TScriptedDialogs::Confirm(const std::string& title, const std::string& message, const std::string& okCaption) {
  const auto answer = Next({"confirm", title, message, okCaption, "", "", "", ""});
  return answer && answer->Ok;
}

bool TScriptedDialogs::AskText(const std::string& title, const std::string& prompt, const std::string& okCaption,
                               const std::string& defaultText, const TTextValidator& validate, std::string& value) {
  // Cleared first, so each return of false leaves the caller an empty value.
  value.clear();
  const auto answer = Next({"askText", title, prompt, okCaption, defaultText, "", "", ""});
  if (!answer || !answer->Ok || !answer->Text) return false;
  // OK cannot be pressed while the validator refuses the text in the box.
  const std::string error = validate ? validate(*answer->Text) : std::string();
  // Still the entry Next added for this question, provided the validator asks nothing itself.
  calls_.back().Error = error;
  if (!error.empty()) return false;
  value = Trim(*answer->Text);
  return true;
}

void TScriptedDialogs::Message(const std::string& title, const std::string& message) {
  // There is no result to hand back, but the call still uses up an answer, so each message needs
  // its AnswerMessage.
  Next({"message", title, message, "", "", "", "", ""});
}

std::string TScriptedDialogs::ChooseFolder(const std::string& title, const std::string& startFolder) {
  const auto answer = Next({"folder", title, "", "", "", startFolder, "", ""});
  return answer && answer->Text ? *answer->Text : std::string();
}

std::vector<std::string> TScriptedDialogs::ChooseOpenFiles(const TFileChoice& choice) {
  const auto answer =
      Next({"openFiles", choice.Title, "", "", choice.FileName, choice.Folder, QtFileFilterText(choice.Filters), ""});
  if (!answer) return {};
  if (!choice.Multiple && answer->Files.size() > 1) ADD_FAILURE() << "several files scripted for a single choice";
  return answer->Files;
}

std::string TScriptedDialogs::ChooseSaveFile(const TFileChoice& choice) {
  const auto answer =
      Next({"saveFile", choice.Title, "", "", choice.FileName, choice.Folder, QtFileFilterText(choice.Filters), ""});
  return answer && answer->Text ? *answer->Text : std::string();
}

}  // namespace orvid::test
