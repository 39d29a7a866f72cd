// The strip-view controls of the main window: search, filter and sort of the shown folder's
// photos, the facts they need, and the folder line over the filmstrip.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <cmath>
#include <filesystem>

#include "app/UFormMain.h"
#include "controls/UDevelopIcons.h"
#include "controls/UIconButton.h"
#include "controls/UMenuButton.h"
#include "controls/foundation/UDockLayout.h"
#include "controls/foundation/UThemeTokens.h"
#include "core/UFolderIndex.h"
#include "core/ULocalizer.h"
#include "core/USettings.h"
#include "core/UVirtualCopy.h"
#include "panels/UStripFilterPanel.h"

namespace orvid {

void TFormMain::BuildStripViewControls() {
  // Right-aligned controls keep the order of their x: this one goes left of the slider.
  auto* layout = new QWidget(FRes.ToolBarFilmstrip);
  layout->setObjectName("StripViewControls");
  SetWidgetBounds(layout, QRectF(900, 0, 252, 36));
  Dock(FRes.ToolBarFilmstrip, layout, TAlign::Right, QMarginsF(8, 0, 0, 0));
  FSearchEdit = new QLineEdit(layout);
  FSearchEdit->setObjectName("SearchEdit");
  FSearchEdit->setClearButtonEnabled(true);
  FSearchEdit->setGeometry(0, 5, 180, 26);
  connect(FSearchEdit, &QLineEdit::textChanged, this, [this] { SearchChanging(); });
  // The search applies 300 ms after the typing stops (SearchTimerFired).
  FSearchTimer = new QTimer(this);
  FSearchTimer->setObjectName("SearchTimer");
  FSearchTimer->setSingleShot(false);
  FSearchTimer->setInterval(300);
  connect(FSearchTimer, &QTimer::timeout, this, [this] { SearchTimerFired(); });
  FFilterButton = CreateIconButton(layout, DrawFilterIcon, std::string(), 30, 26);
  FFilterButton->setObjectName("FilterButton");
  FFilterButton->setGeometry(188, 5, 30, 26);
  connect(FFilterButton, &QPushButton::clicked, this, [this] { FilterButtonClick(); });
  // A dot on the filter button while a filter is set.
  FFilterDot = new QWidget(FFilterButton);
  FFilterDot->setObjectName("FilterDot");
  FFilterDot->setGeometry(21, 3, 6, 6);
  FFilterDot->setAttribute(Qt::WA_TransparentForMouseEvents);
  FFilterDot->setStyleSheet(QString("background: %1; border: none; border-radius: 3px;")
                                .arg(QColor::fromRgba(ThemeAccent).name()));
  FFilterDot->hide();
  FSortMenu = new TMenuButton(layout, DrawSortIcon, std::string(), 30, 26);
  FSortMenu->setObjectName("SortMenu");
  FSortMenu->Button()->setGeometry(222, 5, 30, 26);
  FLinks += FSortMenu->OnItems.Connect([this] { return SortMenuItems(); });
  FLinks += FSortMenu->OnPick.Connect([this](const std::string& command) { SortMenuPicked(command); });
  FFilterPanel = new TStripFilterPanel(this);
  FFilterPanel->setObjectName("FilterPanel");
  FLinks += FFilterPanel->OnChange.Connect(
      [this](const TPhotoFilter& filter, const std::vector<std::string>& tags) { FilterPanelChanged(filter, tags); });
  connect(FRes.TrackThumb, &QSlider::valueChanged, this, [this] { ThumbSizeChange(); });
}

void TFormMain::RefreshStrip(bool reset, bool keepShown) {
  const bool changed = FStripModel.Refresh();
  UpdateFilterDot();
  // The same photos in the same order: only the label follows.
  if (!reset && !changed) {
    UpdateFolderLabel();
    return;
  }
  const std::vector<std::string>& shown = FStripModel.Shown();
  // Names and marks first: the items take them as they are made.
  UpdateStripAliases();
  if (reset)
    FStrip->SetFiles(shown);
  else
    FStrip->ReorderFiles(shown);
  UpdateFolderLabel();
  if (!shown.empty()) {
    const int found = !reset || keepShown ? FStripModel.ShownIndexOf(FPhotoPath) : -1;
    if (found >= 0) {
      // The shown photo stays: its new place is selected without showing it again.
      FStripQuiet = true;
      FStrip->SelectIndex(found, true);
      FStripQuiet = false;
    } else {
      FStrip->SelectIndex(0, true);
    }
    return;
  }
  // Nothing left to show.
  if (!FPhotoPath.empty()) ShowPhoto(std::string(), false);
}

void TFormMain::StripViewChanged() {
  if (FStripModel.View().NeedsFacts() && FStripModel.CanStartFacts()) StartFacts(true);
  RefreshStrip(false);
}

void TFormMain::StartFacts(bool asked) {
  // Facts a folder's stored view or the filter's tags need are read without a word: the user
  // changed nothing.
  if (asked) SetStatusKey("strip.reading");
  FStripModel.StartFacts([this, asked](std::vector<TPhotoFacts> facts) { FactsReady(std::move(facts), asked); });
}

void TFormMain::FactsReady(std::vector<TPhotoFacts> facts, bool asked) {
  if (!FStripModel.TakeFacts(std::move(facts))) return;
  FFilterPanel->SetFolderTags(TagsOfFacts(FStripModel.Facts()));
  if (asked) SetStatusKey("strip.ready");
  RefreshStrip(false);
}

void TFormMain::UpdateFactsMarks(const std::vector<std::pair<std::string, TPhotoMarks>>& changed) {
  // A photo and its virtual copies share marks; the filter and the sort see every photo at once.
  bool any = false;
  for (const auto& [id, marks] : changed) any = FStripModel.UpdateMarks(id, marks) || any;
  if (!any) return;
  FFilterPanel->SetFolderTags(TagsOfFacts(FStripModel.Facts()));
  if (FStripModel.DependsOnMarks()) RefreshStrip(false);
}

void TFormMain::SearchChanging() {
  if (FSettingSearch) return;
  FSearchTimer->stop();
  FSearchTimer->start();
}

void TFormMain::SearchTimerFired() {
  FSearchTimer->stop();
  const std::string text = FSearchEdit->text().toStdString();
  if (text == FStripModel.View().Search) return;
  TStripView view = FStripModel.View();
  view.Search = text;
  FStripModel.SetView(view);
  StripViewChanged();
}

void TFormMain::FilterButtonClick() {
  if (FFilterPanel->IsOpen()) {
    FFilterPanel->Close();
    return;
  }
  if (FStripModel.CanStartFacts()) StartFacts(false);
  const QRectF anchor(FFilterButton->mapTo(this, QPoint(0, 0)), QSizeF(FFilterButton->size()));
  const TStripView& view = FStripModel.View();
  FFilterPanel->Open(this, anchor, view.Filter, view.Tags,
                     FStripModel.FactsReady() ? TagsOfFacts(FStripModel.Facts()) : std::vector<std::string>());
}

void TFormMain::FilterPanelChanged(const TPhotoFilter& filter, const std::vector<std::string>& tags) {
  TStripView view = FStripModel.View();
  view.Filter = filter;
  view.Tags = tags;
  FStripModel.SetView(view);
  StripViewChanged();
}

std::vector<TContextMenuItem> TFormMain::SortMenuItems() const {
  auto item = [](const char* command, const char* key, bool checked) {
    return TContextMenuItem::Command(command, (checked ? "\u2713  " : "      ") + LocText(key));
  };
  const TStripView& view = FStripModel.View();
  return {item("name", "strip.sort.name", view.Sort == ssName),
          item("date", "strip.sort.date", view.Sort == ssDate),
          item("rating", "strip.sort.rating", view.Sort == ssRating),
          TContextMenuItem::Line(),
          item("up", "strip.sort.up", !view.Descending),
          item("down", "strip.sort.down", view.Descending)};
}

void TFormMain::SortMenuPicked(const std::string& command) {
  if (FStripModel.PickSort(command)) StripViewChanged();
}

void TFormMain::UpdateFilterDot() {
  if (FFilterDot) FFilterDot->setVisible(!FStripModel.View().Filter.IsAll() || !FStripModel.View().Tags.empty());
}

void TFormMain::UpdateFolderLabel() {
  FRes.LabelFolder->setText(QString::fromStdString(FStripModel.FolderLabel()));
}

void TFormMain::ThumbSizeChange() {
  FStrip->SetThumbSize(static_cast<int>(std::lround(FRes.TrackThumb->value())));
  FitFilmstripPanel();
  if (!FApplyingSettings) AppSettings().SetThumbSize(FStrip->ThumbSize());
}

}  // namespace orvid
