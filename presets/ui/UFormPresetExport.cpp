/*
 * Lets the user name a preset pack and tick the presets that go into it, in a modal dialog. The
 * constructor builds one check box per offered preset in the same order, and that shared index is
 * how the ticks are turned back into presets after the dialog closes. Any change to the name or a
 * tick runs one validation, which sets the error line and the OK button together. The caller's
 * name is replaced only after a confirmed, complete choice.
 */
#include "presets/ui/UFormPresetExport.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

#include "controls/foundation/UDockLayout.h"
#include "controls/foundation/UQtString.h"
#include "controls/foundation/UThemeTokens.h"
#include "core/ULocalizer.h"
#include "core/UText.h"
#include "controls/UDialogButtons.h"
#include "presets/ui/UPresetDialogRow.h"

namespace orvid {
namespace {

constexpr int kExportClientWidth = 420;
constexpr int kExportClientHeight = 460;

// Docks a child at the top of the column with its height; children keep the order they are added in.
template <typename W>
W* Row(TDockLayout* column, W* widget, double height, const QMarginsF& margins = {}) {
  // Just the height matters here; the widget keeps the width it had until the layout places it.
  widget->resize(widget->width(), static_cast<int>(height));
  column->Add(widget, TAlign::Top, margins);
  return widget;
}

}  // namespace

// Validate reads the name field, the boxes, the error label and OK, so all of them must exist
// before its first call at the end.
TFormPresetExport::TFormPresetExport(QWidget* owner, const std::vector<TPreset>& presets, const std::string& name)
    : QDialog(owner) {
  setObjectName("presetExport");
  SetUpFixedDialog(this, QStr(LocText("preset.export.title")), kExportClientWidth, kExportClientHeight);

  FOk = new QPushButton(QStr(LocText("preset.export.ok")), this);
  FOk->setObjectName("ok");
  FOk->setDefault(true);
  connect(FOk, &QPushButton::clicked, this, &QDialog::accept);
  auto* cancel = new QPushButton(QStr(LocText("dialog.cancel")), this);
  cancel->setObjectName("cancel");
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  LayoutDialogButtons(this, kExportClientWidth - 16, 16, {FOk, cancel});

  auto* area = new QWidget(this);
  area->setObjectName("packArea");
  auto* column = new TDockLayout(area);
  column->SetPadding(QMarginsF(16, 16, 16, 8));

  auto* nameLabel = Row(column, new QLabel(QStr(LocText("preset.export.name")), area), 20);
  nameLabel->setObjectName("nameLabel");
  FName = Row(column, new QLineEdit(QStr(name), area), 26);
  FName->setObjectName("name");
  auto* which = Row(column, new QLabel(QStr(LocText("preset.export.which")), area), 36, QMarginsF(0, 12, 0, 0));
  which->setObjectName("which");
  which->setWordWrap(true);
  which->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // The area has 420 - 2 * 16 = 388 px between its paddings; the right margin of 260 leaves 128 px
  // for this button.
  auto* all = Row(column, new QPushButton(QStr(LocText("preset.export.all")), area), 26, QMarginsF(0, 0, 260, 0));
  all->setObjectName("all");
  // Push buttons in a QDialog are auto-default, so with the focus here Enter would press this one
  // instead of OK.
  all->setAutoDefault(false);
  connect(all, &QPushButton::clicked, this, &TFormPresetExport::ToggleAll);

  FError = new QLabel(area);
  FError->setObjectName("error");
  // The label keeps its 20 px while it is empty, so the list above does not jump when an error
  // appears.
  FError->resize(FError->width(), 20);
  // The mask drops the alpha byte and the padding keeps six digits: 0xFF0A84FF becomes "#0a84ff",
  // where unpadded hex would give the five digits "a84ff".
  FError->setStyleSheet(QString("color: #%1;").arg(ThemeAccent & 0xFFFFFF, 6, 16, QChar('0')));
  column->Add(FError, TAlign::Bottom);

  auto* scroll = new TVertScrollBox(area);
  scroll->setObjectName("presets");
  // The list comes last because it takes the space the rows at the top and the error line at the
  // bottom leave over.
  column->Add(scroll, TAlign::Client, QMarginsF(0, 4, 0, 0));
  for (std::size_t i = 0; i < presets.size(); ++i) {
    auto* check = new QCheckBox(QStr(presets[i].Name), scroll->Content());
    check->setObjectName("check" + QString::number(i));
    // Ticked before the signal is connected, so Validate does not run once per box while the list
    // is still being filled.
    check->setChecked(true);
    SetWidgetBounds(check, QRectF(0, 26.0 * static_cast<double>(i), scroll->Content()->width(), 26));
    scroll->ContentLayout()->Add(check, TAlign::Top);
    connect(check, &QCheckBox::toggled, this, &TFormPresetExport::Validate);
    // FChecks[i] must stay the box of presets[i]: Execute picks the chosen presets by this index.
    FChecks.push_back(check);
  }
  Dock(this, area, TAlign::Client);

  connect(FName, &QLineEdit::textChanged, this, &TFormPresetExport::Validate);
  // Sets the starting state, as no signal has fired yet: OK begins disabled when the given name is
  // blank or no presets are offered.
  Validate();
  FName->setFocus();
}

// A missing name is reported before missing ticks, one message at a time. A name of blanks counts
// as missing, and with no boxes none_of is true, so an empty list also keeps OK off.
void TFormPresetExport::Validate() {
  std::string error;
  if (Trim(StdStr(FName->text())).empty())
    error = LocText("preset.export.noName");
  else if (std::none_of(FChecks.begin(), FChecks.end(), [](const QCheckBox* c) { return c->isChecked(); }))
    error = LocText("preset.export.noneTicked");
  FError->setText(QStr(error));
  FOk->setEnabled(error.empty());
}

void TFormPresetExport::ToggleAll() {
  // With two of three boxes ticked this is false, so the first click ticks the third and the next
  // click unticks all three.
  const bool allTicked = std::all_of(FChecks.begin(), FChecks.end(), [](const QCheckBox* c) { return c->isChecked(); });
  for (QCheckBox* c : FChecks) {
    // One check after all of them changed, not one per box.
    const QSignalBlocker quiet(c);
    c->setChecked(!allTicked);
  }
  Validate();
}

// `chosen` is cleared before `presets` is read, so the two must not be the same vector. `name` is
// left as it was when the result is false.
bool TFormPresetExport::Execute(const std::vector<TPreset>& presets, std::string& name, std::vector<TPreset>& chosen) {
  chosen.clear();
  TFormPresetExport form(QApplication::activeWindow(), presets, name);
  if (form.exec() != QDialog::Accepted) return false;
  const std::string typed = Trim(StdStr(form.FName->text()));
  std::vector<TPreset> ticked;
  // The form is closed but still alive here, so its boxes can be read; going by index keeps the
  // offered order.
  for (std::size_t i = 0; i < presets.size(); ++i)
    if (form.FChecks[i]->isChecked()) ticked.push_back(presets[i]);
  // Repeats the two conditions of Validate, so the result does not rest on the state of the OK
  // button alone.
  if (typed.empty() || ticked.empty()) return false;
  name = typed;
  chosen = std::move(ticked);
  return true;
}

}  // namespace orvid
