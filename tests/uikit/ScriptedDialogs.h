#pragma once
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "controls/foundation/UDialogs.h"

namespace orvid::test {

// One question the code asked.
struct TDialogCall {
  std::string Kind;         // "confirm", "askText", "message", "folder", "openFiles", "saveFile"
  std::string Title;
  std::string Text;         // message or prompt
  std::string OkCaption;
  std::string DefaultText;  // askText: the text offered; files: the proposed name
  std::string Folder;       // where a chooser starts
  std::string Filter;       // files: QtFileFilterText of the type list
  std::string Error;        // askText: the validator's verdict on the scripted answer
};

// Stands in for the process-wide dialogs while it lives and answers from a script, in order.
// The kind of each question must match the next answer; a question without an answer, or of
// another kind, fails the test and is cancelled; answers left over at the end fail it too.
// An AskText answer goes through the validator like typed text: one it rejects cannot be
// confirmed, so the call returns false (and records the error).
//
//   test::TScriptedDialogs dialogs;
//   dialogs.AnswerConfirm(true).AnswerText("Summer");
//   ... the code under test asks ...
//   EXPECT_EQ(dialogs.Calls()[1].DefaultText, "Untitled");
class TScriptedDialogs : public IDialogs {
 public:
  TScriptedDialogs();
  ~TScriptedDialogs() override;

  TScriptedDialogs& AnswerConfirm(bool ok);
  TScriptedDialogs& AnswerText(std::optional<std::string> text);  // nullopt: Cancel
  TScriptedDialogs& AnswerMessage();
  TScriptedDialogs& AnswerFolder(std::string folder);              // "": cancelled
  TScriptedDialogs& AnswerOpenFiles(std::vector<std::string> files);
  TScriptedDialogs& AnswerSaveFile(std::string file);              // "": cancelled

  const std::vector<TDialogCall>& Calls() const { return calls_; }

  bool Confirm(const std::string& title, const std::string& message, const std::string& okCaption) override;
  bool AskText(const std::string& title, const std::string& prompt, const std::string& okCaption,
               const std::string& defaultText, const TTextValidator& validate, std::string& value) override;
  void Message(const std::string& title, const std::string& message) override;
  std::string ChooseFolder(const std::string& title, const std::string& startFolder) override;
  std::vector<std::string> ChooseOpenFiles(const TFileChoice& choice) override;
  std::string ChooseSaveFile(const TFileChoice& choice) override;

 private:
  struct TAnswer {
    std::string Kind;
    bool Ok = false;
    std::optional<std::string> Text;
    std::vector<std::string> Files;
  };
  // The next answer when it is of this kind; nothing (and a failure) otherwise.
  std::optional<TAnswer> Next(const TDialogCall& call);

  std::deque<TAnswer> answers_;
  std::vector<TDialogCall> calls_;
  IDialogs* previous_;
};

}  // namespace orvid::test
