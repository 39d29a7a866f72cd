#pragma once
#include <functional>
#include <string>
#include <vector>

namespace orvid {

// Checks a typed text: an error message, or empty when the text is acceptable.
using TTextValidator = std::function<std::string(const std::string& text)>;

// One entry of a file chooser's type list: "Orvid presets" with {"*.ovpresets"}.
struct TFileFilter {
  std::string Name;
  std::vector<std::string> Patterns;  // "*" or "*.*" for every file
};

struct TFileChoice {
  std::string Title;
  std::vector<TFileFilter> Filters;  // the first is chosen at the start; none: every file
  std::string Folder;                // where the chooser starts; empty: its own choice
  std::string FileName;              // proposed name (saving)
  std::string DefaultSuffix;         // added to a saved name typed without one ("ovpresets")
  bool Multiple = false;             // opening: several files may be chosen
};

// The program's modal questions and choosers, behind one seam so that tests answer them. Every
// text passed in is already localised. Main thread only; each call returns when the dialog has
// closed. A cancelled chooser gives an empty result.
class IDialogs {
 public:
  virtual ~IDialogs() = default;
  // A yes-or-no question; true when the OK button (with the given caption) was chosen.
  virtual bool Confirm(const std::string& title, const std::string& message, const std::string& okCaption) = 0;
  // A one-line text prompt starting with defaultText; OK is possible only while the validator
  // (may be empty) accepts the text. True on OK, with value = the text less leading and trailing
  // blanks and control characters; false with value empty otherwise.
  virtual bool AskText(const std::string& title, const std::string& prompt, const std::string& okCaption,
                       const std::string& defaultText, const TTextValidator& validate, std::string& value) = 0;
  // A message with one button.
  virtual void Message(const std::string& title, const std::string& message) = 0;
  // An existing folder.
  virtual std::string ChooseFolder(const std::string& title, const std::string& startFolder) = 0;
  // Existing files to open (one unless choice.Multiple).
  virtual std::vector<std::string> ChooseOpenFiles(const TFileChoice& choice) = 0;
  // A file name to save to; the user has agreed to replace it when it exists.
  virtual std::string ChooseSaveFile(const TFileChoice& choice) = 0;
};

// The process-wide dialogs: the ones set last, else the real ones. SetDialogs(nullptr)
// goes back to the real ones. The caller keeps what it sets alive while it is set.
IDialogs& Dialogs();
void SetDialogs(IDialogs* dialogs);

// The type list of a Qt file dialog ("Images (*.png *.jpg);;All files (*)"). "*.*" becomes "*":
// on Linux a name needs no dot.
std::string QtFileFilterText(const std::vector<TFileFilter>& filters);

}  // namespace orvid
