/*
 * Builds the preferences dialog from the preference table and moves values between its controls
 * and the working copy FWork. The constructor makes the frame, then the pages and rows, and
 * selecting the first section shows a page and fills the controls. A row's index in FItems ties
 * the two directions together: a control's signal passes it to ControlEdited, which writes FWork,
 * while FillControls writes FWork into the controls with FUpdating set. Edit copies FWork to the
 * caller once the dialog was accepted.
 */
#include "app/UFormPreferences.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <algorithm>
#include <cmath>

#include "controls/UOrvidSlider.h"
#include "controls/USwitch.h"
#include "controls/foundation/UDockLayout.h"
#include "controls/foundation/UQtString.h"
#include "controls/foundation/UTextMeasure.h"
#include "controls/foundation/UThemeTokens.h"
#include "core/ULocalizer.h"

namespace orvid {
namespace {

constexpr int kClientWidth = 780;
constexpr int kClientHeight = 520;
constexpr double kRowGap = 16;

QString ColourSheet(std::uint32_t argb, double size) {
  // The mask drops the alpha byte, since a field width of 6 pads but does not cut: 0xFF00000A
  // gives "#00000a", where the unmasked value would give eight digits.
  return QString("color: #%1; font-size: %2px;").arg(argb & 0xFFFFFF, 6, 16, QChar('0')).arg(size);
}

// Laid out at its size, wrapped at the width, rounded, plus 4.
double LabelHeight(const QString& text, double width, double size) {
  // The cap of 10000 applies before rounding. A measured 14.6 becomes 15 and then 19.
  return std::round(std::min(10000.0, MeasureTextHeight(text, width, size))) + 4;
}

}  // namespace

TFormPreferences::TFormPreferences(QWidget* owner, const TPreferences& prefs, std::vector<TPrefInfo> infos)
    : QDialog(owner), FInfos(std::move(infos)) {
  setObjectName("TFormPreferences");
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setModal(true);
  setFixedSize(kClientWidth, kClientHeight);
  auto* dock = new TDockLayout(this);

  // The form's components.
  FLayoutButtons = new QWidget(this);
  FLayoutButtons->setObjectName("LayoutButtons");
  FLayoutButtons->setStyleSheet("QWidget#LayoutButtons { background: transparent; }");
  SetWidgetBounds(FLayoutButtons, QRectF(0, 0, kClientWidth, 52));
  auto* row = new TDockLayout(FLayoutButtons);
  // The padding of 10 above and 16 below leaves 26 of the 52, the height of the buttons.
  row->SetPadding(QMarginsF(16, 10, 16, 16));
  FButtonRestore = new QPushButton(FLayoutButtons);
  FButtonRestore->setObjectName("ButtonRestore");
  FButtonRestore->resize(200, 26);
  // Push buttons in a dialog are auto-default unless told otherwise, and the focused one would
  // then take Enter. Turned off on all three, so that Enter stays with ButtonOk.
  FButtonRestore->setAutoDefault(false);
  FButtonOk = new QPushButton(FLayoutButtons);
  FButtonOk->setObjectName("ButtonOk");
  FButtonOk->resize(100, 26);
  FButtonOk->setDefault(true);
  FButtonOk->setAutoDefault(false);
  FButtonCancel = new QPushButton(FLayoutButtons);
  FButtonCancel->setObjectName("ButtonCancel");
  FButtonCancel->resize(100, 26);
  FButtonCancel->setAutoDefault(false);
  row->Add(FButtonRestore, TAlign::Left);
  // Of two right-aligned buttons at one position the one added first sits at the edge.
  row->Add(FButtonOk, TAlign::Right);
  row->Add(FButtonCancel, TAlign::Right, QMarginsF(0, 0, 8, 0));
  connect(FButtonOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(FButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(FButtonRestore, &QPushButton::clicked, this, &TFormPreferences::ButtonRestoreClick);
  dock->Add(FLayoutButtons, TAlign::Bottom);

  FListSections = new QListWidget(this);
  FListSections->setObjectName("ListSections");
  FListSections->resize(190, 300);
  dock->Add(FListSections, TAlign::Left, QMarginsF(16, 16, 0, 8));
  FPagesHost = new QWidget(this);
  FPagesHost->setObjectName("PagesHost");
  dock->Add(FPagesHost, TAlign::Client, QMarginsF(16, 16, 16, 8));
  new TDockLayout(FPagesHost);

  // Building.
  FWork.Assign(prefs);
  setWindowTitle(QStr(LocText("prefs.title")));
  FButtonOk->setText(QStr(LocText("dialog.ok")));
  FButtonCancel->setText(QStr(LocText("dialog.cancel")));
  FButtonRestore->setText(QStr(LocText("prefs.restore")));
  // Measured with the font the button draws with (the style sheet sets it), so it is never cut.
  FButtonRestore->ensurePolished();
  FButtonRestore->resize(static_cast<int>(std::round(MeasureTextWidth(FButtonRestore->text(), FButtonRestore->font())) + 32),
                         26);
  // The list's 190 and the three side margins of 16 take 238 of the 780, which leaves 542 for the
  // page area. Rows are laid out 20 narrower, at 522. Must be set before BuildPage, because AddRow
  // reads it.
  FContentWidth = kClientWidth - 258;
  FSections = PrefSections();
  const std::string sectionKey = "prefs.section.";
  for (const std::string& section : FSections) {
    FListSections->addItem(QStr(LocText(sectionKey + section)));
    BuildPage(section);
  }
  connect(FListSections, &QListWidget::currentRowChanged, this, [this] { ListSectionsChange(); });
  // Connected just above on purpose: going from no row to row 0 emits the signal that shows the
  // first page and fills the controls for the first time.
  if (!FSections.empty()) FListSections->setCurrentRow(0);
}

QLabel* TFormPreferences::AddLabel(QWidget* row, const std::string& text, double size, std::uint32_t colour,
                                   double y, double width) {
  auto* label = new QLabel(QStr(text), row);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setStyleSheet(ColourSheet(colour, size));
  // The height is measured at the width and font size the label is given, so these must change
  // together or wrapped text is cut. Callers read height() to place what comes below.
  label->setGeometry(0, static_cast<int>(y), static_cast<int>(width),
                     static_cast<int>(LabelHeight(label->text(), width, size)));
  return label;
}

void TFormPreferences::BuildPage(const std::string& section) {
  auto* page = new TVertScrollBox(FPagesHost);
  page->setObjectName(QStr("page." + section));
  page->hide();
  TDockLayout::Of(FPagesHost)->Add(page, TAlign::Client);
  page->hide();
  // Page i belongs to section i and list row i. Showing a page and restoring defaults both rely on
  // this shared index.
  FPages.push_back(page);
  for (const TPrefDef& def : PrefsOfSection(section)) {
    auto* row = new QWidget(page->Content());
    row->setObjectName(QStr("row." + def.Key));
    // The row's height is known only after its contents are made, so its bounds are set
    // afterwards. FOrder runs on from page to page, which does no harm because just the order
    // within a page counts.
    const double height = AddRow(row, def);
    // Rows stack in creation order: the dock layout orders top children by the y they were given.
    SetWidgetBounds(row, QRectF(0, FOrder++, FContentWidth, height));
    page->ContentLayout()->Add(row, TAlign::Top, QMarginsF(0, 0, 0, kRowGap));
  }
}

double TFormPreferences::AddRow(QWidget* row, const TPrefDef& def) {
  // The index this row will have once it is added to FItems at the end. A signal sent before that
  // fails the range check in ControlEdited and changes nothing.
  const int index = static_cast<int>(FItems.size());
  const double w = FContentWidth;
  const std::string label = LocText(def.LabelKey());
  double y = 0;
  QWidget* control = nullptr;
  switch (def.Kind) {
    case TPrefKind::pkSwitch: {
      // With a width of 522 the text gets 462 and the switch starts at 478, a gap of 16.
      QLabel* text = AddLabel(row, label, 12, ThemeText, 0, w - 60);
      auto* sw = new TSwitch(row);
      sw->SetBounds(w - 44, 0, 44, 22);
      sw->Tag = index;
      FLinks += sw->OnSwitch.Connect([this, index] { ControlEdited(index); });
      control = sw;
      // The row is at least as tall as the switch: a label of 19 gives 22, a wrapped one of 34
      // gives 34.
      y = std::max(22, text->height());
      break;
    }
    case TPrefKind::pkNumber: {
      // The slider draws its own caption, so no separate label is made. The last argument of
      // SetRange asks for no decimals, as the preference is stored as a whole number.
      auto* slider = new TOrvidSlider(row);
      slider->SetCaption(label);
      slider->SetRange(def.Min, def.Max, def.Default, def.Step, 0);
      slider->SetBounds(0, 0, w, slider->height());
      slider->Tag = index;
      FLinks += slider->OnChange.Connect([this, index] { ControlEdited(index); });
      control = slider;
      y = slider->height();
      break;
    }
    case TPrefKind::pkChoice: {
      QLabel* text = AddLabel(row, label, 12, ThemeText, 0, w);
      auto* combo = new QComboBox(row);
      // Filled before the signal is connected, because the first item added becomes current and
      // would call ControlEdited. The item's position is the value stored, so reordering the
      // choices changes what a saved number means.
      for (std::size_t i = 0; i < def.Choices.size(); ++i)
        combo->addItem(QStr(LocText(def.ChoiceKey(static_cast<int>(i)))));
      combo->setGeometry(0, text->height() + 2, 260, 26);
      combo->setProperty("tag", index);
      connect(combo, &QComboBox::currentIndexChanged, this, [this, index] { ControlEdited(index); });
      control = combo;
      y = text->height() + 2 + 26;
      break;
    }
  }
  control->setObjectName(QStr(def.Key));
  std::string hint = LocText(def.HintKey());
  if (def.RestartNeeded) hint.append("\n").append(LocText("prefs.restartNeeded"));
  // From here y is the bottom of what has been placed. A switch row at 22 puts its hint at 24; a
  // hint 19 tall moves y to 43, and a first info line then starts at 47.
  QLabel* hintLabel = AddLabel(row, hint, 11, ThemeTextDim, y + 2, w);
  hintLabel->setObjectName(QStr(def.Key + ".hint"));
  y += 2 + hintLabel->height();
  int line = 0;
  for (const TPrefInfo& info : FInfos) {
    // Several lines may share a key; they stack in the caller's order and are named ".info0",
    // ".info1" and so on. A line whose key matches no preference is not shown.
    if (info.Key != def.Key) continue;
    QLabel* infoLabel = AddLabel(row, info.Text, 11, ThemeText, y + 4, w);
    infoLabel->setObjectName(QStr(def.Key + ".info" + std::to_string(line++)));
    y += 4 + infoLabel->height();
  }
  FItems.push_back({def, control});
  return y;
}

void TFormPreferences::ControlEdited(int index) {
  // FUpdating is set while FillControls runs, so values put in by code are not taken for edits.
  if (FUpdating || index < 0 || index >= static_cast<int>(FItems.size())) return;
  const TPrefItem& item = FItems[static_cast<std::size_t>(index)];
  switch (item.Def.Kind) {
    case TPrefKind::pkSwitch:
      // The casts rest on AddRow having made the control from the same Kind.
      FWork.SetBool(item.Def.Key, static_cast<TSwitch*>(item.Control)->IsChecked());
      break;
    case TPrefKind::pkNumber:
      FWork.SetInt(item.Def.Key, std::llround(static_cast<TOrvidSlider*>(item.Control)->Value()));
      break;
    case TPrefKind::pkChoice: {
      const int chosen = static_cast<QComboBox*>(item.Control)->currentIndex();
      // An index of -1 means nothing is selected, and the stored value stays.
      if (chosen >= 0) FWork.SetInt(item.Def.Key, chosen);
      break;
    }
  }
}

void TFormPreferences::FillControls() {
  // Setting a control can emit its change signal, and the value would be written back as the
  // control shows it. A choice number beyond the list leaves the combo box at -1, yet FWork keeps
  // the number.
  FUpdating = true;
  for (const TPrefItem& item : FItems) {
    switch (item.Def.Kind) {
      case TPrefKind::pkSwitch: static_cast<TSwitch*>(item.Control)->SetChecked(FWork.Bool(item.Def.Key)); break;
      case TPrefKind::pkNumber: static_cast<TOrvidSlider*>(item.Control)->SetValue(FWork.Int(item.Def.Key)); break;
      case TPrefKind::pkChoice: static_cast<QComboBox*>(item.Control)->setCurrentIndex(FWork.Int(item.Def.Key)); break;
    }
  }
  FUpdating = false;
}

void TFormPreferences::ListSectionsChange() {
  const int selected = FListSections->currentRow();
  // With no row selected the index is -1 and every page is hidden.
  for (int i = 0; i < static_cast<int>(FPages.size()); ++i) FPages[static_cast<std::size_t>(i)]->setVisible(i == selected);
  FillControls();
}

void TFormPreferences::ButtonRestoreClick() {
  const int selected = FListSections->currentRow();
  if (selected < 0 || selected >= static_cast<int>(FSections.size())) return;
  // Resets just the selected section, and only in the working copy, so Cancel still undoes it.
  for (const TPrefDef& def : PrefsOfSection(FSections[static_cast<std::size_t>(selected)])) FWork.Reset(def.Key);
  FillControls();
}

bool TFormPreferences::Edit(TPreferences& prefs, const std::vector<TPrefInfo>& infos) {
  // Without an active window the owner is null and the dialog stands alone.
  TFormPreferences form(QApplication::activeWindow(), prefs, infos);
  if (form.exec() != QDialog::Accepted) return false;
  prefs.Assign(form.FWork);
  return true;
}

}  // namespace orvid
