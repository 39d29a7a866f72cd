/*
 * Lists lenses from a Lensfun database in a modal dialog, narrowed by camera and by typed words,
 * and hands back the key of the chosen one. The first opening, the search text and the scope chip
 * all lead to FillList, which rebuilds FLenses and the visible list in the same order, so that one
 * row number fits both. SelectedId turns the row back into a key; it decides whether Use is
 * enabled and what Execute returns.
 */
#include "panels/UFormLensPicker.h"

#include <QApplication>
#include <algorithm>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalBlocker>

#include "controls/UChipBar.h"
#include "controls/UDialogButtons.h"
#include "controls/foundation/UDockLayout.h"
#include "controls/foundation/UQtString.h"
#include "controls/foundation/UThemeTokens.h"
#include "core/ULocalizer.h"
#include "panels/UDevelopLabels.h"

namespace orvid {
namespace {

constexpr int kWidth = 520, kHeight = 560, kSide = 16;

QStringList SearchWords(const QString& search) {
  // Runs of white space separate the words and empty parts are dropped, so a blank search gives no
  // words and "Macro  100" gives "macro" and "100".
  return QLocale().toLower(search.trimmed()).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

QString Haystack(const TLfLens& lens) {
  // Lowered by the same locale as the search words, so a plain contains ignores case. The model is
  // added so that it can be found even when the shown name leaves it out.
  return QLocale().toLower(QStr(LensShownName(lens) + " " + lens.Model));
}

}  // namespace

// Puts the details flagged in Tells in brackets after the full name, in the order mounts, crop
// factor, model. With the mount and model flags, mounts B and A and a model M, the result ends in
// "(A, B, M)".
std::string LensShownName(const TLfLens& lens) {
  std::string apart;
  auto add = [&apart](const std::string& part) { apart += (apart.empty() ? "" : ", ") + part; };
  if ((lens.Tells & lfTellMount) != 0) {
    // A copy, because the lens is const; sorting makes the text independent of the stored order.
    std::vector<std::string> mounts = lens.MountNames;
    std::sort(mounts.begin(), mounts.end());
    for (const std::string& m : mounts) add(m);
  }
  // Four significant digits with the locale's decimal sign: 1.5234 shows as 1.523 or 1,523.
  if ((lens.Tells & lfTellCrop) != 0) add(LocFormat("lens.picker.crop", StdStr(QLocale().toString(lens.CropFactor, 'g', 4))));
  if ((lens.Tells & lfTellModel) != 0) add(lens.Model);
  return apart.empty() ? lens.FullName() : lens.FullName() + " (" + apart + ")";
}

std::vector<const TLfLens*> FilterLenses(const std::vector<const TLfLens*>& lenses, const QString& search) {
  const QStringList words = SearchWords(search);
  if (words.isEmpty()) return lenses;
  std::vector<const TLfLens*> kept;
  for (const TLfLens* lens : lenses) {
    const QString text = Haystack(*lens);
    bool all = true;
    // Each word must occur, in whatever order and also as part of a longer word: "100 mac" finds
    // "Macro 100mm".
    for (const QString& w : words)
      if (!text.contains(w)) {
        all = false;
        break;
      }
    if (all) kept.push_back(lens);
  }
  return kept;
}

bool TFormLensPicker::Execute(const TLfCamera& camera, bool hasCamera, const std::string& cameraName,
                              const std::string& currentId, std::string& id) {
  return Execute(LensfunDatabase(), camera, hasCamera, cameraName, currentId, id);
}

bool TFormLensPicker::Execute(const TLensfunDb* database, const TLfCamera& camera, bool hasCamera,
                              const std::string& cameraName, const std::string& currentId, std::string& id) {
  // Emptied first, so that a cancelled dialog or a null database leaves no old id behind.
  id.clear();
  if (database == nullptr) return false;
  TFormLensPicker form(*database, camera, hasCamera, cameraName, QApplication::activeWindow());
  // The constructor leaves the list empty, so it is filled here before the dialog shows.
  form.FillList(currentId);
  if (form.exec() != QDialog::Accepted) return false;
  id = form.SelectedId();
  return !id.empty();
}

TFormLensPicker::TFormLensPicker(const TLensfunDb& database, const TLfCamera& camera, bool hasCamera,
                                 const std::string& cameraName, QWidget* owner)
    : QDialog(owner), FDatabase(database), FCamera(camera), FHasCamera(hasCamera), FAll(!hasCamera) {
  setObjectName("lensPicker");
  setWindowTitle(QStr(LocText("lens.picker.title")));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setModal(true);
  setFixedSize(kWidth, kHeight);

  FUse = new QPushButton(QStr(LocText("lens.picker.use")), this);
  FUse->setObjectName("use");
  FUse->setDefault(true);
  connect(FUse, &QPushButton::clicked, this, [this] { UseIfSelected(); });
  FCancel = new QPushButton(QStr(LocText("dialog.cancel")), this);
  FCancel->setObjectName("cancel");
  FCancel->setAutoDefault(false);
  connect(FCancel, &QPushButton::clicked, this, &QDialog::reject);
  for (QPushButton* b : {FUse, FCancel}) b->setStyleSheet("font-size: 12px;");
  LayoutDialogButtons(this, kWidth - kSide, kSide, {FUse, FCancel});

  auto* area = new QWidget(this);
  area->setObjectName("pickerArea");
  auto* column = new TDockLayout(area);
  column->SetPadding(QMarginsF(kSide, kSide, kSide, 8));
  auto row = [&](QWidget* w, double height, TAlign align, double gapAbove) {
    SetWidgetBounds(w, QRectF(0, 0, kWidth - 2 * kSide, height));
    column->Add(w, align, QMarginsF(0, gapAbove, 0, 0));
  };
  FNote = MakeCaptionLabel(area, 12, ThemeTextDim, false);
  FNote->setObjectName("note");
  FNote->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  FNote->setText(QStr(hasCamera ? LocFormat("lens.picker.note", cameraName) : LocText("lens.picker.noteNoCamera")));
  row(FNote, 34, TAlign::Top, 0);
  FSearch = new QLineEdit(area);
  FSearch->setObjectName("search");
  FSearch->setPlaceholderText(QStr(LocText("lens.picker.search")));
  FSearch->setClearButtonEnabled(true);
  row(FSearch, 26, TAlign::Top, 4);
  // Passes the present choice on, so it stays selected as long as it still matches the search.
  connect(FSearch, &QLineEdit::textChanged, this, [this] { FillList(SelectedId()); });
  FScope = new TChipBar(area);
  FScope->setObjectName("scope");
  FScope->SetItems({TChipItem{LocText("lens.picker.all"), {}, {}, LocText("lens.picker.allHint")}});
  // Without a camera FAll starts true and the chip is disabled, so the scope cannot change.
  FScope->SetSelected(0, FAll);
  FScope->setEnabled(FHasCamera);
  FLinks += FScope->OnPick.Connect([this](int) { ToggleScope(); });
  row(FScope, FScope->height(), TAlign::Top, 4);
  FCount = MakeCaptionLabel(area, 11, ThemeTextDim, false);
  FCount->setObjectName("count");
  row(FCount, 18, TAlign::Bottom, 0);
  FList = new QListWidget(area);
  FList->setObjectName("lenses");
  FList->setUniformItemSizes(true);
  column->Add(FList, TAlign::Client, QMarginsF(0, 4, 0, 4));
  // A click makes the row current before it selects it: the selection, not the current row, is
  // what Use waits for.
  connect(FList, &QListWidget::itemSelectionChanged, this, [this] { SelectionChanged(); });
  connect(FList, &QListWidget::itemDoubleClicked, this, [this] { UseIfSelected(); });
  Dock(this, area, TAlign::Client);
  FSearch->setFocus();
}

// The callers take selectId from the old FLenses as a string of its own, so it stays valid when
// FLenses is replaced below.
void TFormLensPicker::FillList(const std::string& selectId) {
  const std::vector<const TLfLens*> candidates = FDatabase.LensesFor(FCamera, FHasCamera && !FAll);
  FLenses = FilterLenses(candidates, FSearch->text());
  QStringList names;
  names.reserve(static_cast<qsizetype>(FLenses.size()));
  int selected = -1;
  for (std::size_t i = 0; i < FLenses.size(); ++i) {
    names.push_back(QStr(LensShownName(*FLenses[i])));
    // The first lens with the key wins. An empty selectId, or a lens that the filter removed,
    // leaves -1, and then no row is selected.
    if (selected < 0 && !selectId.empty() && FLenses[i]->Key == selectId) selected = static_cast<int>(i);
  }
  {
    // One batch: the list repaints and reports once, not once per lens.
    const QSignalBlocker quiet(FList);
    FList->setUpdatesEnabled(false);
    FList->clear();
    FList->addItems(names);
    FList->setCurrentRow(selected);
    if (selected >= 0) FList->scrollToItem(FList->item(selected));
    FList->setUpdatesEnabled(true);
  }
  FCount->setText(QStr(LocPlural("lens.picker.count", static_cast<std::int64_t>(FLenses.size()),
                                 static_cast<std::int64_t>(FLenses.size()))));
  // The blocker held back the list's own report, so the Use button is brought up to date by a
  // direct call.
  SelectionChanged();
}

std::string TFormLensPicker::SelectedId() const {
  const int row = FList->currentRow();
  // A row can be current without being selected, and such a row gives no id.
  if (row < 0 || row >= static_cast<int>(FLenses.size()) || !FList->item(row)->isSelected()) return {};
  return FLenses[static_cast<std::size_t>(row)]->Key;
}

void TFormLensPicker::ToggleScope() {
  if (!FHasCamera) return;
  FAll = !FAll;
  FScope->SetSelected(0, FAll);
  FillList(SelectedId());
}

void TFormLensPicker::SelectionChanged() { FUse->setEnabled(!SelectedId().empty()); }

void TFormLensPicker::UseIfSelected() {
  // A double click does not pass through the enabled state of the Use button, so the selection is
  // tested here too; without one the dialog stays open.
  if (!SelectedId().empty()) accept();
}

}  // namespace orvid
