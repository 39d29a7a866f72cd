#pragma once
#include <QDialog>
#include <string>
#include <vector>

#include "presets/UPresets.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace orvid {

// Asks for the name of a preset pack and the presets to put in it: a name field and one ticked
// check box per offered preset. OK is possible only with a name and at least one tick.
class TFormPresetExport : public QDialog {
  Q_OBJECT
 public:
  // True when the user confirmed: `name` then holds the trimmed name and `chosen` the ticked
  // presets in their order. False otherwise (`chosen` empty).
  static bool Execute(const std::vector<TPreset>& presets, std::string& name, std::vector<TPreset>& chosen);

  // Shows why OK is off, and sets it.
  void Validate();
  // Unticks all when all are ticked (also when there is none), else ticks all.
  void ToggleAll();

 private:
  TFormPresetExport(QWidget* owner, const std::vector<TPreset>& presets, const std::string& name);

  QLineEdit* FName = nullptr;
  std::vector<QCheckBox*> FChecks;
  QPushButton* FOk = nullptr;
  QLabel* FError = nullptr;
};

}  // namespace orvid
