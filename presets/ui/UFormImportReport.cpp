/*
 * Turns the outcome of a preset import into plain text and shows it in a modal window with one
 * Close button. Two inputs feed the text: the import results say what was read, converted, ignored
 * or unreadable, while the saved record says what was stored, skipped or failed per collection.
 * The text is finished before the window exists, so the window holds no import data and only
 * displays a string.
 */
#include "presets/ui/UFormImportReport.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <algorithm>
#include <utility>

#include "controls/foundation/UDockLayout.h"
#include "controls/foundation/UQtString.h"
#include "core/UErrorCause.h"
#include "core/ULocalizer.h"
#include "presets/UPresetPack.h"
#include "controls/UDialogButtons.h"
#include "presets/ui/UPresetDialogRow.h"

namespace orvid {
namespace {

// Both the dialog's fixed size and the right edge of its button row come from this width, so the
// two stay in step when it changes.
constexpr int kClientWidth = 540;
constexpr int kClientHeight = 420;
// The text of an ignored word is under this prefix.
constexpr std::string_view kIgnoredKeyPrefix = "preset.ignored.";

// A file or entry that gave nothing, with why in the user's words: our reason, else the
// system's; a failure that knows neither shows its message.
std::string UnreadableText(const TImportFailure& f) {
  // A known reason wins over a system cause, and both are put behind the file name. The plain
  // message is returned without the name, so it has to make sense by itself.
  if (f.Why != TImportWhy::iwNone) return LocLabelValue(f.File, LocText(ImportWhyKey(f.Why)));
  return f.Cause.Kind == TCauseKind::ckNone ? f.Message : LocLabelValue(f.File, CauseText(f));
}

}  // namespace

// Builds the text from top to bottom: summary, one line per collection, skipped total, ignored
// words, unreadable files, save failures and the note on converted presets. Parts with nothing to
// say are left out, except the summary.
std::string TFormImportReport::ReportText(const std::vector<TImportResult>& results, const TImportSaved& saved) {
  std::int64_t collections = 0;
  // A collection with nothing stored is not counted in the summary but still gets its own line
  // below. Stored counts of 3, 0 and 2 give a summary of two collections followed by three lines.
  for (const TImportSaved::TCollection& c : saved.Collections)
    if (c.Stored > 0) ++collections;
  // Each ignored word with the number of presets naming it, in the order first met.
  std::vector<std::pair<std::string, std::int64_t>> ignored;
  bool converted = false;
  for (const TImportResult& r : results)
    for (const TImportedCollection& c : r.Collections)
      for (const TImportedPreset& p : c.Presets) {
        // Skipped presets do not ask for the note on converted presets, yet their ignored words
        // are still counted below.
        if (!p.Skipped && p.Info.Format != kOwnFormatName) converted = true;
        for (const std::string& word : p.Info.Ignored) {
          // A linear search in a vector keeps the words in the order they were met, which a map
          // would lose.
          auto it = std::find_if(ignored.begin(), ignored.end(), [&](const auto& e) { return e.first == word; });
          if (it == ignored.end())
            ignored.emplace_back(word, 1);
          else
            ++it->second;
        }
      }

  // Each count takes its own singular or plural form.
  std::string text = LocPlural("preset.import.summary", saved.Stored, saved.Stored,
                               LocPlural("preset.import.collections", collections, collections)) +
                     "\n\n";
  for (const TImportSaved::TCollection& c : saved.Collections) {
    text += "  " + LocPlural("preset.import.collection", c.Stored, ShownCollectionName(c.Name), c.Stored);
    if (c.Skipped > 0) text += "  (" + LocFormat("preset.import.skippedShort", c.Skipped) + ")";
    text += "\n";
  }
  text += "\n";
  if (saved.Skipped > 0) text += LocPlural("preset.import.skipped", saved.Skipped, saved.Skipped) + "\n";
  if (!ignored.empty()) {
    std::string list;
    // Two words named by 2 and 1 presets come out as "first (2), second (1)", each in its
    // localized form.
    for (const auto& [word, count] : ignored) {
      if (!list.empty()) list += ", ";
      list += LocText(std::string(kIgnoredKeyPrefix) + word) + " (" + std::to_string(count) + ")";
    }
    text += LocFormat("preset.import.ignored", list) + "\n";
  }
  for (const TImportResult& r : results)
    for (const TImportFailure& f : r.Unreadable) text += LocFormat("preset.import.unreadable", UnreadableText(f)) + "\n";
  // A collection that failed to save appears here in addition to its line in the list above, which
  // shows how many presets were stored.
  for (const TImportSaved::TCollection& c : saved.Collections)
    if (c.Failure.Failed())
      text += LocFormat("preset.import.saveFailed", ShownCollectionName(c.Name), CauseText(c.Failure)) + "\n";
  // The results can hold converted presets of which none was stored, so the stored total is
  // checked too: the note would otherwise speak of presets the user does not have.
  if (saved.Stored > 0 && converted) text += "\n" + LocText("preset.import.approx") + "\n";
  return text;
}

// The child widgets belong to the dialog through their Qt parents and are deleted with it.
TFormImportReport::TFormImportReport(QWidget* owner, const std::string& text) : QDialog(owner) {
  setObjectName("importReport");
  SetUpFixedDialog(this, QStr(LocText("preset.import.title")), kClientWidth, kClientHeight);

  auto* close = new QPushButton(QStr(LocText("preset.import.close")), this);
  close->setObjectName("close");
  close->setDefault(true);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  LayoutDialogButtons(this, kClientWidth - 16, 16, {close});

  auto* area = new QWidget(this);
  area->setObjectName("reportArea");
  auto* areaLayout = new TDockLayout(area);
  areaLayout->SetPadding(QMarginsF(16, 16, 16, 8));
  auto* memo = new QPlainTextEdit(area);
  memo->setObjectName("report");
  memo->setReadOnly(true);
  memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  memo->setPlainText(QStr(text));
  areaLayout->Add(memo, TAlign::Client);
  Dock(this, area, TAlign::Client);
  // A read-only text field can still take the keyboard focus; giving it to Close lets the keyboard
  // dismiss the window at once.
  close->setFocus();
}

// The form lives on the stack for the length of the modal loop. Its result is not looked at, since
// a report has only one outcome.
void TFormImportReport::Execute(const std::vector<TImportResult>& results, const TImportSaved& saved) {
  TFormImportReport form(QApplication::activeWindow(), ReportText(results, saved));
  form.exec();
}

}  // namespace orvid
