/*
 * Runs a modal dialog with one switch per edit group and, for a sync, filters over the photos to
 * write to. The dialog works on its own copies, and Execute hands them back only after an accept.
 * Each handler writes the state of its controls into FGroups or FFilter and then calls Fill, which
 * sets the controls from those fields again. Fill also decides whether Go is enabled, which for a
 * sync takes at least one target photo as well as a group.
 */
#include "panels/UFormEditGroups.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <cmath>

#include "controls/UChipBar.h"
#include "controls/UDialogButtons.h"
#include "controls/UMarkDots.h"
#include "controls/UStarRating.h"
#include "controls/UStatusStrip.h"
#include "controls/USwitch.h"
#include "controls/foundation/UDockLayout.h"
#include "controls/foundation/UQtString.h"
#include "controls/foundation/UTextMeasure.h"
#include "controls/foundation/UThemeTokens.h"
#include "core/ULocalizer.h"
#include "core/UMarkTypes.h"

namespace orvid {
namespace {

// The dialog is 360 wide and the scroll area is padded by 16 on each side, which leaves 328; the
// rows are laid out for 312 of it.
constexpr double kRowWidth = 312;

// A label at its own size and colour (the program's style sheet gives every widget one size).
QLabel* MakeLabel(QWidget* parent, const std::string& text, double size, std::uint32_t colour, bool bold) {
  auto* label = new QLabel(QStr(text), parent);
  // PlaceLabel measures with the widget's own font, so the size has to be set here and not only in
  // the style sheet.
  label->setFont(UiFont(size, bold));
  // The mask drops the top byte and the padding keeps six digits: 0xFF0000FF becomes #0000ff.
  label->setStyleSheet(QString("QLabel { color: #%1; font-size: %2px; font-weight: %3; }")
                           .arg(colour & 0xFFFFFF, 6, 16, QChar('0'))
                           .arg(size)
                           .arg(bold ? "bold" : "normal"));
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

// Places a label at the running y, as high as its text wrapped at the width; returns that height.
double PlaceLabel(QLabel* label, double x, double y, double width) {
  const double height = std::round(MeasureTextHeight(label->text(), width, label->font()));
  SetWidgetBounds(label, QRectF(x, y, width, height));
  return height;
}

}  // namespace

bool TFormEditGroups::Execute(TEditGroupsMode mode, TEditGroups& groups, TPhotoFilter& filter,
                              const std::vector<std::string>& folderPaths, const std::string& sourceName,
                              std::vector<std::string>& targets, bool shownPart) {
  targets.clear();
  TFormEditGroups form(mode, groups, filter,
                       mode == TEditGroupsMode::egmSync ? folderPaths : std::vector<std::string>(), sourceName,
                       QApplication::activeWindow(), shownPart);
  if (form.exec() != QDialog::Accepted) return false;
  groups = form.FGroups;
  filter = form.FFilter;
  if (mode == TEditGroupsMode::egmSync) targets = form.Targets();
  return true;
}

TFormEditGroups::TFormEditGroups(TEditGroupsMode mode, TEditGroups groups, TPhotoFilter filter,
                                 std::vector<std::string> folderPaths, const std::string& sourceName, QWidget* parent,
                                 bool shownPart)
    : QDialog(parent), FMode(mode), FGroups(groups), FFilter(filter), FFolderPaths(std::move(folderPaths)) {
  setObjectName("formEditGroups");
  // Fill sets the controls that Build creates, so Build has to run first.
  Build(sourceName, shownPart);
  Fill();
}

void TFormEditGroups::Build(const std::string& sourceName, bool shownPart) {
  const bool sync = FMode == TEditGroupsMode::egmSync;
  static const char* const kTitles[] = {"editgroups.copy.title", "editgroups.sync.title", "editgroups.preset.title"};
  static const char* const kGo[] = {"editgroups.go.copy", "editgroups.go.sync", "editgroups.go.preset"};
  // The mode is the index into the three text tables, so kTitles, kGo and kNotes must keep the
  // order of the enum: copy, sync, preset.
  const auto mode = static_cast<std::size_t>(FMode);
  setWindowTitle(QStr(LocText(kTitles[mode])));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setModal(true);
  resize(360, 600);

  // The buttons, Go left of Cancel.
  FGo = new QPushButton(QStr(LocText(kGo[mode])), this);
  FGo->setObjectName("go");
  FGo->setDefault(true);
  connect(FGo, &QPushButton::clicked, this, &QDialog::accept);
  FCancel = new QPushButton(QStr(LocText("dialog.cancel")), this);
  FCancel->setObjectName("cancel");
  // An auto-default button takes over the Enter key while it has the focus; without this Enter
  // would not stay with Go.
  FCancel->setAutoDefault(false);
  connect(FCancel, &QPushButton::clicked, this, &QDialog::reject);
  // The returned height is added to the dialog's total at the end of Build.
  const double buttons = LayoutDialogButtons(this, 360 - 16, 16, {FGo, FCancel});

  // The rest scrolls.
  auto* area = new QWidget(this);
  area->setObjectName("groupsArea");
  Dock(this, area, TAlign::Client);
  FScroll = new TVertScrollBox(area);
  FScroll->setObjectName("groupsScroll");
  FScroll->setFrameShape(QFrame::NoFrame);
  Dock(area, FScroll, TAlign::Client)->SetPadding(QMarginsF(16, 16, 16, 8));
  auto* rows = new QWidget(FScroll->Content());
  rows->setObjectName("groupsRows");
  // The top edge of the next control. Each block adds its height and gap, and the last value
  // becomes the height of the whole rows widget.
  double y = 0;

  // What the mode will do with the chosen groups.
  static const char* const kNotes[] = {"editgroups.copy.note", "editgroups.sync.note", "editgroups.preset.note"};
  // A sync says which photos it counts: the folder's, or only those the filmstrip shows.
  const std::string note = !sync ? LocText(kNotes[mode])
                           : shownPart ? LocFormat("editgroups.sync.noteShown", sourceName)
                                       : LocFormat(kNotes[mode], sourceName);
  FNote = MakeLabel(rows, note, 12, ThemeTextDim, false);
  FNote->setObjectName("note");
  y += PlaceLabel(FNote, 0, y, kRowWidth) + 8;
  // All or none at one click.
  FAllNone = new TChipBar(rows);
  FAllNone->setObjectName("allNone");
  FAllNone->SetItems({TChipItem{LocText("editgroups.all")}, TChipItem{LocText("editgroups.none")}});
  SetWidgetBounds(FAllNone, QRectF(0, y, kRowWidth, FAllNone->height()));
  FLinks += FAllNone->OnPick.Connect([this](int index) { AllNonePicked(index); });
  y += FAllNone->height() + 8;
  // One switch per edit group.
  for (int i = 0; i < kEditGroupCount; ++i) {
    const std::string id(EditGroupIds[static_cast<std::size_t>(i)]);
    const std::string key = "edit.group." + id;
    QLabel* label = MakeLabel(rows, LocText(key), 12, ThemeText, false);
    label->setObjectName(QStr("label." + id));
    // The text may be 260 wide and the switch runs from 268 to 312, which keeps a gap of 8 and
    // ends the switch at the row width.
    const double height = PlaceLabel(label, 0, y + 5, 260);
    auto* sw = new TSwitch(rows);
    sw->setObjectName(QStr("group." + id));
    sw->setProperty("tag", i);
    SetWidgetBounds(sw, QRectF(268, y + 4, 44, 22));
    FLinks += sw->OnSwitch.Connect([this, i] { SwitchChanged(i); });
    FSwitches[static_cast<std::size_t>(i)] = sw;
    // A row takes at least 30. A wrapped label 34 high takes 42: it starts 5 down, ends at 39 and
    // so stays clear of the next row.
    y += std::max(30.0, height + 8);
  }
  y += 8;
  // The sync's filter of the target photos and how many it leaves.
  if (sync) {
    y += 8;
    QLabel* title = MakeLabel(rows, LocText("editgroups.filter"), 12, ThemeText, true);
    SetWidgetBounds(title, QRectF(0, y, kRowWidth, 20));
    y += 22;
    QLabel* note = MakeLabel(rows, LocText("editgroups.filter.note"), 11, ThemeTextDim, false);
    y += PlaceLabel(note, 0, y, kRowWidth) + 8;
    QLabel* statusCaption = MakeLabel(rows, LocText("export.filter.status"), 11, ThemeText, false);
    SetWidgetBounds(statusCaption, QRectF(0, y, kRowWidth, 16));
    y += 18;
    FStatus = MakeStatusFilter(rows);
    SetWidgetBounds(FStatus, QRectF(0, y, FStatus->width(), FStatus->height()));
    FLinks += FStatus->OnChange.Connect([this] { FilterChanged(); });
    y += FStatus->height() + 8;
    FStarsCaption = MakeLabel(rows, RatingFilterCaption(0), 11, ThemeText, false);
    FStarsCaption->setObjectName("starsCaption");
    SetWidgetBounds(FStarsCaption, QRectF(0, y, kRowWidth, 16));
    y += 18;
    FRating = MakeRatingFilter(rows);
    SetWidgetBounds(FRating, QRectF(0, y, FRating->width(), FRating->height()));
    FLinks += FRating->OnChange.Connect([this] { FilterChanged(); });
    y += FRating->height() + 8;
    QLabel* colorsCaption = MakeLabel(rows, LocText("export.filter.colors"), 11, ThemeText, false);
    SetWidgetBounds(colorsCaption, QRectF(0, y, kRowWidth, 16));
    y += 18;
    FColors = MakeColorFilter(rows);
    SetWidgetBounds(FColors, QRectF(0, y, FColors->width(), FColors->height()));
    FLinks += FColors->OnChange.Connect([this] { FilterChanged(); });
    y += FColors->height() + 8;
    FCount = MakeLabel(rows, "", 12, ThemeText, true);
    FCount->setObjectName("count");
    SetWidgetBounds(FCount, QRectF(0, y, kRowWidth, 22));
    y += 22;
  }
  SetWidgetBounds(rows, QRectF(0, 0, kRowWidth, y));
  FScroll->ContentLayout()->Add(rows, TAlign::Top);

  // At most the screen's height less 140; the rows scroll beyond it.
  double height = y + 16 + 8 + buttons;
  // Without a parent the primary screen counts, and with no screen at all the height is not
  // capped.
  const QScreen* screen = parentWidget() != nullptr ? parentWidget()->screen() : QGuiApplication::primaryScreen();
  if (screen != nullptr) height = std::min(height, static_cast<double>(screen->availableGeometry().height() - 140));
  // Replaces the provisional 360 by 600 from the start of Build, now that the height of the
  // content is known.
  setFixedSize(360, static_cast<int>(std::round(height)));
}

void TFormEditGroups::Fill() {
  // Handlers called while the controls are being set return at once. Otherwise one of them could
  // read controls that are not filled yet back into the fields.
  FUpdating = true;
  for (int i = 0; i < kEditGroupCount; ++i)
    FSwitches[static_cast<std::size_t>(i)]->SetChecked(FGroups.Has(static_cast<TEditGroup>(i)));
  if (FMode != TEditGroupsMode::egmSync) {
    // Nothing to carry, nothing to do.
    FGo->setEnabled(!FGroups.IsEmpty());
  } else {
    FStatus->SetSelectedMask(FFilter.Statuses);
    // The limit applies to the control alone: a MinRating of 7 is shown as 5 and stays 7 in
    // FFilter until FilterChanged reads the controls.
    FRating->SetValue(std::clamp(FFilter.MinRating, 0, 5));
    FColors->SetSelectedMask(FFilter.Colors);
    FStarsCaption->setText(QStr(RatingFilterCaption(FFilter.MinRating)));
    // May read the photos' marks, already on opening if the dialog starts with a filter that does
    // not let everything through.
    const std::size_t count = Targets().size();
    FCount->setText(QStr(LocPlural("editgroups.count", static_cast<std::int64_t>(count), static_cast<std::int64_t>(count))));
    FGo->setEnabled(!FGroups.IsEmpty() && count > 0);
  }
  FUpdating = false;
}

std::vector<std::string> TFormEditGroups::Targets() {
  if (FFilter.IsAll()) return FFolderPaths;
  if (!FMarksLoaded) {
    // Loaded for all candidates and not just for those that pass, so the same marks serve each
    // later change of the filter. This holds because FFolderPaths stays as the constructor set it.
    FMarks = LoadMarksOfPaths(FFolderPaths);
    FMarksLoaded = true;
  }
  return FilterPhotoPaths(FFolderPaths, FFilter, FMarks);
}

void TFormEditGroups::SwitchChanged(int index) {
  if (FUpdating) return;
  const auto group = static_cast<TEditGroup>(index);
  if (FSwitches[static_cast<std::size_t>(index)]->IsChecked())
    FGroups.Include(group);
  else
    FGroups.Exclude(group);
  // A change of one group can empty the set or end its being empty, so Go has to be judged again.
  Fill();
}

void TFormEditGroups::AllNonePicked(int index) {
  // The chips are in the order All (0), None (1); other indexes are ignored.
  if (FUpdating || index < 0 || index > 1) return;
  FGroups = index == 0 ? TEditGroups::All() : TEditGroups{};
  Fill();
}

void TFormEditGroups::FilterChanged() {
  if (FUpdating) return;
  // One handler serves all three filter controls, so it reads them all, whichever changed.
  FFilter.Statuses = FStatus->SelectedMask();
  FFilter.MinRating = FRating->Value();
  FFilter.Colors = FColors->SelectedMask();
  Fill();
}

}  // namespace orvid
