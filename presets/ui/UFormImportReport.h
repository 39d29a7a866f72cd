#pragma once
#include <QDialog>
#include <cstdint>
#include <string>
#include <vector>

#include "presets/UPresetImport.h"

namespace orvid {

// What an import did: presets stored per collection, what was left out and why, and the files
// or archive entries that could not be read, as a read-only text in a small modal window.
class TFormImportReport : public QDialog {
  Q_OBJECT
 public:
  // The report of the chosen files' results and of what storing them did (each collection once,
  // with what was written of it), one line break after every line.
  static std::string ReportText(const std::vector<TImportResult>& results, const TImportSaved& saved);
  // Shows the report modally over the active window and returns when it is closed.
  static void Execute(const std::vector<TImportResult>& results, const TImportSaved& saved);

 private:
  TFormImportReport(QWidget* owner, const std::string& text);
  // Escape closes the window as Close does.
  void reject() override { accept(); }
};

}  // namespace orvid
