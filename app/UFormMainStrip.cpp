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
  // 1.
  FFactsLoader = std::make_unique<TStripFactsLoader>();
  FView = DefaultStripView();
  // 2. Right-aligned controls keep the order of their x: this one goes left of the slider.
  auto* layout = new QWidget(toolBarFilmstrip_);
  layout->setObjectName("StripViewControls");
  SetWidgetBounds(layout, QRectF(900, 0, 252, 36));
  Dock(toolBarFilmstrip_, layout, TAlign::Right, QMarginsF(8, 0, 0, 0));
  // 3.
  FSearchEdit = new QLineEdit(layout);
  FSearchEdit->setObjectName("SearchEdit");
  FSearchEdit->setClearButtonEnabled(true);
  FSearchEdit->setGeometry(0, 5, 180, 26);
  connect(FSearchEdit, &QLineEdit::textChanged, this, [this] { SearchChanging(); });
  // 4.
  FSearchTimer = new QTimer(this);
  FSearchTimer->setObjectName("SearchTimer");
  FSearchTimer->setSingleShot(false);
  FSearchTimer->setInterval(300);
  connect(FSearchTimer, &QTimer::timeout, this, [this] { SearchTimerFired(); });
  // 5.
  FFilterButton = CreateIconButton(layout, DrawFilterIcon, std::string(), 30, 26);
  FFilterButton->setObjectName("FilterButton");
  FFilterButton->setGeometry(188, 5, 30, 26);
  connect(FFilterButton, &QPushButton::clicked, this, [this] { FilterButtonClick(); });
  // 6.
  FFilterDot = new QWidget(FFilterButton);
  FFilterDot->setObjectName("FilterDot");
  FFilterDot->setGeometry(21, 3, 6, 6);
  FFilterDot->setAttribute(Qt::WA_TransparentForMouseEvents);
  FFilterDot->setStyleSheet(QString("background: %1; border: none; border-radius: 3px;")
                                .arg(QColor::fromRgba(ThemeAccent).name()));
  FFilterDot->hide();
  // 7.
  FSortMenu = new TMenuButton(layout, DrawSortIcon, std::string(), 30, 26);
  FSortMenu->setObjectName("SortMenu");
  FSortMenu->Button()->setGeometry(222, 5, 30, 26);
  FSortMenu->OnItems = [this] { return SortMenuItems(); };
  FSortMenu->OnPick = [this](const std::string& command) { SortMenuPicked(command); };
  // 8.
  FFilterPanel = new TStripFilterPanel(this);
  FFilterPanel->setObjectName("FilterPanel");
  FFilterPanel->OnChange = [this](const TPhotoFilter& filter, const std::vector<std::string>& tags) {
    FilterPanelChanged(filter, tags);
  };
  connect(trackThumb_, &QSlider::valueChanged, this, [this] { ThumbSizeChange(); });
}

void TFormMain::RefreshStrip(bool reset, bool keepShown) {
  // 1.
  std::vector<int> order;
  if (FView.NeedsFacts() && !FFactsReady) {
    order.resize(FFiles.size());
    for (std::size_t i = 0; i < FFiles.size(); ++i) order[i] = static_cast<int>(i);
  } else {
    order = ApplyStripView(FView, FFiles, FFactsReady ? FFacts : std::vector<TPhotoFacts>());
  }
  // 2.
  std::vector<std::string> shown;
  shown.reserve(order.size());
  for (int i : order) shown.push_back(FFiles[static_cast<std::size_t>(i)]);
  UpdateFilterDot();
  // 3.
  if (!reset && shown == FShown) {
    UpdateFolderLabel();
    return;
  }
  // 4.
  FShown = std::move(shown);
  if (reset)
    FStrip->SetFiles(FShown);
  else
    FStrip->ReorderFiles(FShown);
  UpdateFolderLabel();
  // 5. Photo ids are paths: compared exactly.
  if (!FShown.empty()) {
    int found = -1;
    if (!reset || keepShown)
      for (std::size_t i = 0; i < FShown.size() && found < 0; ++i)
        if (TFolderIndex::PathKey(FShown[i]) == TFolderIndex::PathKey(FPhotoPath)) found = static_cast<int>(i);
    if (found >= 0) {
      auto change = std::move(FStrip->OnChange);
      FStrip->OnChange = nullptr;
      FStrip->SelectIndex(found, true);
      FStrip->OnChange = std::move(change);
    } else {
      FStrip->SelectIndex(0, true);
    }
    return;
  }
  // 6.
  if (!FPhotoPath.empty()) ShowPhoto(std::string(), false);
}

void TFormMain::StripViewChanged() {
  if (!FFolderPath.empty()) SaveStripView(FFolderPath, FView);
  if (FView.NeedsFacts() && !FFactsReady && !FFactsLoader->Busy() && !FFiles.empty()) StartFacts();
  RefreshStrip(false);
}

void TFormMain::StartFacts() {
  SetStatusKey("strip.reading");
  FFactsLoader->Start(FFiles, [this](std::vector<TPhotoFacts> facts) { FactsReady(std::move(facts)); });
}

void TFormMain::FactsReady(std::vector<TPhotoFacts> facts) {
  if (facts.size() != FFiles.size()) return;
  FFacts = std::move(facts);
  FFactsReady = true;
  FFilterPanel->SetFolderTags(TagsOfFacts(FFacts));
  SetStatusKey("strip.ready");
  RefreshStrip(false);
}

void TFormMain::UpdateFactsMarks(const std::string& id, const TPhotoMarks& marks) {
  if (!FFactsReady || FFacts.size() != FFiles.size()) return;
  // A photo and its virtual copies share marks; their paths compare exactly.
  const std::string path = TFolderIndex::PathKey(KeyPath(id));
  for (std::size_t i = 0; i < FFiles.size(); ++i)
    if (TFolderIndex::PathKey(KeyPath(FFiles[i])) == path) FFacts[i].Marks = marks;
  FFilterPanel->SetFolderTags(TagsOfFacts(FFacts));
  if (FView.HasFilter() || FView.Sort == ssRating) RefreshStrip(false);
}

void TFormMain::SearchChanging() {
  if (FSettingSearch) return;
  FSearchTimer->stop();
  FSearchTimer->start();
}

void TFormMain::SearchTimerFired() {
  FSearchTimer->stop();
  const std::string text = FSearchEdit->text().toStdString();
  if (text == FView.Search) return;
  FView.Search = text;
  StripViewChanged();
}

void TFormMain::FilterButtonClick() {
  if (FFilterPanel->IsOpen()) {
    FFilterPanel->Close();
    return;
  }
  if (!FFactsReady && !FFactsLoader->Busy() && !FFiles.empty()) StartFacts();
  const QRectF anchor(FFilterButton->mapTo(this, QPoint(0, 0)), QSizeF(FFilterButton->size()));
  FFilterPanel->Open(this, anchor, FView.Filter, FView.Tags,
                     FFactsReady ? TagsOfFacts(FFacts) : std::vector<std::string>());
}

void TFormMain::FilterPanelChanged(const TPhotoFilter& filter, const std::vector<std::string>& tags) {
  FView.Filter = filter;
  FView.Tags = tags;
  StripViewChanged();
}

std::vector<TContextMenuItem> TFormMain::SortMenuItems() const {
  auto item = [](const char* command, const char* key, bool checked) {
    return TContextMenuItem::Command(command, (checked ? "\u2713  " : "      ") + LocText(key));
  };
  return {item("name", "strip.sort.name", FView.Sort == ssName),
          item("date", "strip.sort.date", FView.Sort == ssDate),
          item("rating", "strip.sort.rating", FView.Sort == ssRating),
          TContextMenuItem::Line(),
          item("up", "strip.sort.up", !FView.Descending),
          item("down", "strip.sort.down", FView.Descending)};
}

void TFormMain::SortMenuPicked(const std::string& command) {
  if (command == "name")
    FView.Sort = ssName;
  else if (command == "date")
    FView.Sort = ssDate;
  else if (command == "rating")
    FView.Sort = ssRating;
  else if (command == "up")
    FView.Descending = false;
  else if (command == "down")
    FView.Descending = true;
  else
    return;
  StripViewChanged();
}

void TFormMain::UpdateFilterDot() {
  if (FFilterDot) FFilterDot->setVisible(!FView.Filter.IsAll() || !FView.Tags.empty());
}

void TFormMain::UpdateFolderLabel() {
  std::string text;
  if (FFolderPath.empty()) {
    text = LocText("filmstrip.noFolder");
  } else if (FFolderMissing) {
    text = LocFormat("filmstrip.notFound", FFolderPath);
  } else {
    std::string name = std::filesystem::path(FFolderPath).filename().string();
    if (name.empty()) name = FFolderPath;
    const auto total = static_cast<std::int64_t>(FFiles.size());
    if (FShown.size() == FFiles.size())
      text = LocPlural("filmstrip.images", total, name, total);
    else
      text = LocPlural("filmstrip.imagesShown", total, name, static_cast<std::int64_t>(FShown.size()), total);
  }
  labelFolder_->setText(QString::fromStdString(text));
}

void TFormMain::ThumbSizeChange() {
  FStrip->SetThumbSize(static_cast<int>(std::lround(trackThumb_->value())));
  FitFilmstripPanel();
  if (!FApplyingSettings) AppSettings().SetThumbSize(FStrip->ThumbSize());
}

}  // namespace orvid
