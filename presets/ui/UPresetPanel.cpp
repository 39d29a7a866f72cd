/*
 * Fills the grid with tiles for presets or colour filters, passes picks and menu commands on to
 * the owner's callbacks, and keeps each tile's picture in step with the photo being edited. Reload
 * rebuilds the tiles from storage, then RunSearch hides those that do not match and QueueAll
 * starts a new round of pictures. A picture's way is SetSource, a small copy of the photo, a short
 * wait, QueueAll, RenderTick, RenderTile and at last TileDone. FGeneration and FSourceGeneration
 * mark the current round and the current photo, so that results arriving late are ignored. The
 * constructor leaves the grid empty: SetMode or Reload has to be called to fill it.
 */
#include "presets/ui/UPresetPanel.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "controls/UChipBar.h"
#include "controls/UContextMenu.h"
#include "controls/UDevelopIcons.h"
#include "controls/UMenuButton.h"
#include "controls/UOrvidSlider.h"
#include "controls/foundation/UDockLayout.h"
#include "controls/foundation/UQtString.h"
#include "controls/foundation/UTextMeasure.h"
#include "controls/foundation/UThemeTokens.h"
#include "core/UJson.h"
#include "core/ULocalizer.h"
#include "presets/UBuiltInPresets.h"
#include "presets/UColorFilter.h"
#include "presets/UEditTransfer.h"
#include "presets/UPresetArrangement.h"
#include "presets/UPresetBlend.h"
#include "presets/UPresetImport.h"
#include "render/UEditedPicture.h"

namespace orvid {

namespace {

// Time in milliseconds that one RenderTick may spend on tiles. It is checked before each tile, so
// a tick can overrun by the length of its last tile.
constexpr int kBudgetMs = 12;
// Keys made from a prefix and a word of the data.
constexpr std::string_view kFilterGroupPrefix = "filter.group.";
constexpr std::string_view kIgnoredPrefix = "preset.ignored.";

// The steady clock does not jump when the system time is changed. Its value has no meaning by
// itself; RenderTick uses only the difference of two readings.
std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The label belongs to its parent, so callers keep a plain pointer and never delete it.
QLabel* MakeLabel(QWidget* parent, double size, bool bold, const char* colour) {
  auto* label = new QLabel(parent);
  label->setFont(UiFont(size, bold));
  label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(QLatin1String(colour)));
  return label;
}

// The group a filter tile is listed under, in the current language; a filter we do not know keeps
// the group it came with.
std::string FilterGroupTitle(const TPreset& preset) {
  TColorFilterDef def;
  if (!FindColorFilter(preset.FilterId, def)) return preset.Collection;
  return LocText(std::string(kFilterGroupPrefix) + std::string(def.Group));
}

// The name a preset's collection header shows: a built-in collection's and the default one of
// imported presets in the current language; a filter's group, which the panel names already, and
// any other as it is.
QString CollectionTitleOf(const TPreset& preset, bool filters) {
  // A built-in collection without a translation key falls through to the last line and shows its
  // stored name.
  if (!filters && preset.Category == TPresetCategory::pcBuiltIn)
    if (const std::string key = BuiltInCollectionKey(preset.Collection); !key.empty()) return QStr(LocText(key));
  if (!filters && preset.Category == TPresetCategory::pcImported) return QStr(ShownCollectionName(preset.Collection));
  return QStr(preset.Collection);
}

// Favourites of this panel in their new order, put back into the places the panel's keys held,
// so that keys without a tile here (the other panel's, unreadable presets) stay where they were.
std::vector<std::string> MergeFavorites(const std::vector<std::string>& stored, const std::vector<std::string>& mine) {
  // With stored a, X, b, c and mine c, a, b the result is c, X, a, b: X is not ours and keeps its
  // place, while the places of a, b and c are refilled in the order of mine. Keys of mine that
  // found no place are appended at the end.
  const std::set<std::string> own(mine.begin(), mine.end());
  std::vector<std::string> out;
  std::size_t next = 0;
  for (const std::string& key : stored) {
    if (own.count(key) == 0)
      out.push_back(key);
    else if (next < mine.size())
      out.push_back(mine[next++]);
  }
  while (next < mine.size()) out.push_back(mine[next++]);
  return out;
}

}  // namespace

TPresetPanel::TPresetPanel(QWidget* owner) : QWidget(owner), FNowMs(SteadyMs) {
  setAutoFillBackground(false);
  FBar = new QWidget(this);
  FBar->resize(200, 36);
  // Docked from the top down: bar, search row, amount box; the scroll box added last takes the
  // space that remains.
  Dock(this, FBar, TAlign::Top);
  FTitle = MakeLabel(FBar, 13, true, "#F4F4F4");
  FMenu = new TMenuButton(FBar, DrawMenuIcon, "", 28, 26);
  // The items are built on request, so what is enabled follows the selection of that moment.
  FLinks += FMenu->OnItems.Connect([this] { return PanelMenuItems(); });
  FLinks += FMenu->OnPick.Connect([this](const std::string& key) { MenuPick(key); });

  FSearchRow = new QWidget(this);
  FSearchRow->resize(200, 38);
  Dock(this, FSearchRow, TAlign::Top);
  FSearch = new QLineEdit(FSearchRow);
  FSearch->setClearButtonEnabled(false);
  Dock(FSearchRow, FSearch, TAlign::Client, QMarginsF(12, 3, 8, 9));
  // textChanged also comes when the text is changed by code, so clearing the field needs no
  // separate search.
  connect(FSearch, &QLineEdit::textChanged, this, [this] { RunSearch(); });
  FSearch->installEventFilter(this);

  FAmountBox = new QWidget(this);
  FAmountBox->resize(200, 112);
  Dock(this, FAmountBox, TAlign::Top);
  FAmountTitle = MakeLabel(FAmountBox, 11, false, "#9A9A9A");
  FSlider = new TOrvidSlider(FAmountBox);
  FSlider->SetRange(0, 100, 100, 1, 0);
  FSlider->SetValue(100);
  FLinks += FSlider->OnChange.Connect([this] { AmountChanged(); });
  FChips = new TChipBar(FAmountBox);
  FLinks += FChips->OnPick.Connect([this](int i) { ChipPicked(i); });

  FScroll = new TVertScrollBox(this);
  Dock(this, FScroll, TAlign::Client);
  FGrid = new TPresetGrid(FScroll->Content());
  // The grid lies in the scroll box's content, so its coordinates are those of the list, not of
  // the visible part; ScrollTimerFired compares them with the scroll bar's value.
  FScroll->ContentLayout()->Add(FGrid, TAlign::Top);
  FLinks += FGrid->OnPick.Connect([this](int i) {
    if (OnApply && i >= 0 && i < FGrid->Count()) OnApply(FGrid->Items()[i]->Preset);
  });
  FLinks += FGrid->OnHover.Connect([this](int i) { GridHover(i); });
  // A wheel turn moves the tiles, not the pointer: the preview follows the tile now under it.
  connect(FScroll->verticalScrollBar(), &QScrollBar::valueChanged, FGrid, [this] { FGrid->ContentScrolled(); });
  FLinks += FGrid->OnHintFor.Connect([this](int i) { return TileHint(i); });
  FLinks += FGrid->OnDeleteItem.Connect([this](int i) {
    FGrid->SetSelected(i);
    if (OnDelete) OnDelete(FGrid->Items()[i]->Preset);
  });
  // The index is not used: TileMenuItems and MenuPick both work on the grid's selected tile, so
  // the tile has to be selected by the time this signal comes.
  FLinks += FGrid->OnItemMenu.Connect([this](int, QPointF point) {
    OpenContextMenuAt(FTileMenu, FGrid, point, TileMenuItems(), [this](const std::string& key) { MenuPick(key); });
  });
  FLinks += FGrid->OnToggleFavorite.Connect([this](int i) { ToggleFavorite(i); });
  FLinks += FGrid->OnReorder.Connect([this](int from, int to, bool after) { Reorder(from, to, after); });
  FLinks += FGrid->OnDeleteCollection.Connect([this](const std::string& name) {
    if (OnDeleteCollection) OnDeleteCollection(name);
  });

  FTileMenu = new TContextMenu(this);
  // The one repeating timer: it ticks until RenderTick or QueueAll finds the queue empty.
  FRenderTimer.setInterval(15);
  // Restarted by each SetSource with a photo, so a run of quick edits leads to one round of
  // pictures, 250 ms after the last of them.
  FSourceTimer.setInterval(250);
  FSourceTimer.setSingleShot(true);
  // Restarted by each hover change, so tiles the pointer merely crosses start no preview.
  FHoverTimer.setInterval(90);
  FHoverTimer.setSingleShot(true);
  FScrollTimer.setInterval(60);
  FScrollTimer.setSingleShot(true);
  connect(&FRenderTimer, &QTimer::timeout, this, [this] { RenderTick(); });
  connect(&FSourceTimer, &QTimer::timeout, this, [this] { SourceTimerFired(); });
  connect(&FHoverTimer, &QTimer::timeout, this, [this] { HoverTimerFired(); });
  connect(&FScrollTimer, &QTimer::timeout, this, [this] { ScrollTimerFired(); });

  // TileDone and SmallDone touch widgets and panel state without a lock. They rely on results
  // being handed over through FMainQueue and not called from the worker's own thread.
  FWorker = std::make_unique<TPresetPreviewWorker>(
      FMainQueue, RenderPresetTile,
      [this](std::uint64_t g, int i, bool ok, const IBgraPicture& p) { TileDone(g, i, ok, p); },
      [this](std::uint64_t g, const ILinearImage& small) { SmallDone(g, small); });
  // These calls write to the controls created above, so they have to come after them.
  ApplyLanguage();
  UpdateAmountBox();
  PlaceControls();
}

TPresetPanel::~TPresetPanel() {
  FGpu.reset();
  FRenderTimer.stop();
  FSourceTimer.stop();
  FHoverTimer.stop();
  FScrollTimer.stop();
  // The timers and the queue go before the child controls, and the controls' links with the
  // members: nothing of theirs may call back.
  FWorker.reset();
  // The child widgets are deleted by the QWidget base destructor, when the members of this class
  // are already gone, so the search field must be cut off from RunSearch before that.
  FSearch->removeEventFilter(this);
  disconnect(FSearch, nullptr, this, nullptr);
}

// Replaces the texts in place and keeps the tiles, so pictures and selection survive a change of
// language. SetMode calls it too, as some texts depend on the mode.
void TPresetPanel::ApplyLanguage() {
  const bool filters = FMode == TPresetPanelMode::ppmFilters;
  FTitle->setText(QStr(LocText(filters ? "filter.title" : "preset.title")));
  FMenu->SetHint(LocText("preset.menu.hint"));
  FSearch->setPlaceholderText(QStr(LocText(filters ? "filter.search.prompt" : "preset.search.prompt")));
  FGrid->SetFavoriteTexts(QStr(LocText("preset.cat.favorites")), QStr(LocText("preset.search.none")));
  FSlider->SetCaption(LocText("preset.amount"));
  // The order matters: ChipPicked and SetAdditive take index 0 as replace and index 1 as add.
  std::vector<TChipItem> chips(2);
  chips[0].Text = LocText("preset.mode.replace");
  chips[0].Hint = LocText("preset.mode.replace.hint");
  chips[1].Text = LocText("preset.mode.add");
  chips[1].Hint = LocText("preset.mode.add.hint");
  FChips->SetItems(std::move(chips));
  FChips->SelectOnly(FAdditive ? 1 : 0);
  UpdateAmountBox();
  // Both lists follow the category order built-in, custom, imported. The built-in category gets no
  // note for being empty.
  FGrid->SetTexts({QStr(LocText("preset.cat.builtin")), QStr(LocText("preset.cat.custom")),
                   QStr(LocText("preset.cat.imported"))},
                  {QString(), QStr(LocText("preset.empty.custom")), QStr(LocText("preset.empty.imported"))});
  for (auto& item : FGrid->Items()) {
    if (!item->Preset.NameKey.empty()) item->Title = QStr(LocText(item->Preset.NameKey));
    // The group is looked up again by FilterId, not translated from the title now in Collection,
    // so this can be repeated for one language after another.
    if (filters) item->Preset.Collection = FilterGroupTitle(item->Preset);
    item->CollectionTitle = CollectionTitleOf(item->Preset, filters);
  }
  // Comes after the titles are set, because the new ones have to be fitted and laid out.
  FGrid->ItemsChanged();
  PlaceControls();
}

// There is no early return for an unchanged mode, so calling it again still reloads. FMode is set
// first because both ApplyLanguage and Reload read it.
void TPresetPanel::SetMode(TPresetPanelMode mode) {
  FMode = mode;
  const bool presets = mode == TPresetPanelMode::ppmPresets;
  FGrid->SetFlat(!presets);
  FBar->setVisible(presets);
  FMenu->Button()->setVisible(presets);
  FAmountBox->setVisible(presets);
  // Showing or hiding the bar and the amount box changes the space left for the docked neighbours,
  // so the layout is run again.
  if (auto* layout = TDockLayout::Of(this)) layout->Reflow();
  ApplyLanguage();
  Reload();
}

void TPresetPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  PlaceControls();
}

void TPresetPanel::PlaceControls() {
  const double barW = FBar->width();
  // The menu button is 28 wide and stands 8 from the right edge. For a bar 200 wide it starts at
  // 164, which leaves the title 164 - 12 - 4 = 148.
  const double menuLeft = barW - 8 - 28;
  FMenu->Button()->setGeometry(static_cast<int>(menuLeft), 5, 28, 26);
  SetWidgetBounds(FTitle, QRectF(12, 0, std::max(20.0, menuLeft - 12 - 4), 36));
  const double boxW = FAmountBox->width();
  SetWidgetBounds(FAmountTitle, QRectF(12, 0, std::max(20.0, boxW - 20), 18));
  // Cuts the text to the label's width, so it has to follow the line that sets that width.
  FitAmountTitle();
  SetWidgetBounds(FSlider, QRectF(12, 18, std::max(40.0, boxW - 20), FSlider->height()));
  // The slider starts at 18, so adding 20 to its height puts the chips 2 below its bottom edge.
  SetWidgetBounds(FChips, QRectF(12, FSlider->height() + 20, std::max(40.0, boxW - 20), FChips->height()));
}

bool TPresetPanel::eventFilter(QObject* watched, QEvent* event) {
  // Escape is taken only while there is text to clear; in an empty field it goes on to whoever
  // else handles it.
  if (watched == FSearch && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && !FSearch->text().isEmpty()) {
    FSearch->clear();  // runs the search through textChanged
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// Tiles are marked hidden, not removed, so indices, selection and queued pictures stay valid while
// the user types. A tile stays when its title or its collection's title contains the query,
// ignoring case; a query of blanks alone counts as empty and shows everything.
void TPresetPanel::RunSearch() {
  const QString query = FSearch->text().trimmed().toLower();
  FGrid->SetFiltering(!query.isEmpty());
  for (auto& item : FGrid->Items())
    item->Hidden = !query.isEmpty() && !item->Title.toLower().contains(query) &&
                   !item->CollectionTitle.toLower().contains(query);
  FGrid->ItemsChanged();
}

// Rebuilds every tile, so indices and references into Items() taken before this call must not be
// used after it.
void TPresetPanel::Reload() {
  TPreset selected;
  // The selection is remembered by file name, since the index may mean another tile after the
  // rebuild.
  const std::string selectedFile = SelectedPreset(selected) ? selected.FileName : std::string();
  // Pictures and fitted titles are carried over to the tiles of the same preset key.
  std::unordered_map<std::string, std::unique_ptr<TPresetItem>> kept;
  for (auto& item : FGrid->Items()) {
    // A favourite has two tiles with the same Ref. The first is kept unless it has no picture and
    // the other one has.
    std::unique_ptr<TPresetItem>& slot = kept[item->Ref];
    if (!slot || (slot->Thumb.isNull() && !item->Thumb.isNull())) slot = std::move(item);
  }
  FGrid->Items().clear();
  FGrid->SetSelected(-1);
  // Both are indices into the tiles just removed. OnPreview is not called here to end a preview
  // that was showing.
  FPreviewIndex = FHoverIndex = -1;

  const std::vector<std::string> favorites = LoadFavorites();
  const std::unordered_set<std::string> favSet(favorites.begin(), favorites.end());
  std::vector<TPreset> list;
  const bool filters = FMode == TPresetPanelMode::ppmFilters;
  if (filters) {
    list = ColorFilterPresets();
  } else {
    list = LoadPresets(TPresetCategory::pcBuiltIn);
    const TJson arrangement = LoadArrangement();
    // A scope without a stored order keeps the loaded order: nothing to copy then.
    auto append = [&](std::vector<TPreset>&& run, const std::string& scope) {
      const std::vector<std::string> order = LoadPresetOrder(arrangement, scope);
      if (order.empty()) {
        std::move(run.begin(), run.end(), std::back_inserter(list));
        return;
      }
      for (TPreset& p : ApplyPresetOrder(run, order)) list.push_back(std::move(p));
    };
    append(LoadPresets(TPresetCategory::pcCustom), "custom");
    std::vector<TPreset> imported = LoadPresets(TPresetCategory::pcImported);
    // Each stretch of neighbours with the same collection is ordered by itself, so this counts on
    // the loaded list having a collection's presets next to each other.
    for (std::size_t start = 0; start < imported.size();) {
      std::size_t end = start;
      while (end < imported.size() && imported[end].Collection == imported[start].Collection) ++end;
      // The name is copied before the next statement moves the presets out. The scope has to match
      // the one PresetOrderScope gives when Reorder saves, or the stored order is not found.
      const std::string scope = "imported/" + imported[start].Collection;
      append(std::vector<TPreset>(std::make_move_iterator(imported.begin() + static_cast<std::ptrdiff_t>(start)),
                                  std::make_move_iterator(imported.begin() + static_cast<std::ptrdiff_t>(end))),
             scope);
      start = end;
    }
  }
  std::vector<std::string> keys;
  keys.reserve(list.size());
  std::unordered_map<std::string_view, std::size_t> firstOfKey;
  for (const TPreset& p : list) keys.push_back(PresetKey(p));
  // emplace does not replace an existing entry, so of several presets with the same key the first
  // one supplies the favourite tile.
  for (std::size_t i = 0; i < keys.size(); ++i) firstOfKey.emplace(keys[i], i);
  auto makeTile = [&](TPreset preset, std::string ref, bool favCopy) {
    auto item = std::make_unique<TPresetItem>();
    item->Preset = std::move(preset);
    if (filters) {
      item->Preset.Collection = FilterGroupTitle(item->Preset);
      item->Title = QStr(LocText(item->Preset.NameKey));
    } else {
      item->Title =
          QStr(item->Preset.NameKey.empty() ? item->Preset.Name : LocText(item->Preset.NameKey));
    }
    item->CollectionTitle = CollectionTitleOf(item->Preset, filters);
    item->Ref = std::move(ref);
    item->Favorite = favSet.count(item->Ref) > 0;
    item->FavCopy = favCopy;
    if (const auto it = kept.find(item->Ref); it != kept.end()) {
      const TPresetItem& old = *it->second;
      // The old picture stays on the tile until a newly rendered one replaces it, so a reload does
      // not blank the grid.
      item->Thumb = old.Thumb;
      // The fitted text is reused only for the same title. The width it was fitted to comes along,
      // so a changed tile width can still be noticed.
      if (old.FittedFrom == item->Title) {
        item->Shown = old.Shown;
        item->FittedFrom = old.FittedFrom;
        item->FittedWidth = old.FittedWidth;
      }
    }
    FGrid->Items().push_back(std::move(item));
  };
  // Favourite copies come first, in their stored order; keys without a preset in this list are
  // skipped. This loop copies from the list and has to run before the next one, which moves
  // presets and keys away.
  for (const std::string& key : favorites)
    if (const auto it = firstOfKey.find(key); it != firstOfKey.end()) makeTile(list[it->second], key, true);
  firstOfKey.clear();  // its views into the keys end here
  for (std::size_t i = 0; i < list.size(); ++i) makeTile(std::move(list[i]), std::move(keys[i]), false);
  kept.clear();
  RunSearch();
  if (!filters) SelectByFile(selectedFile);
  // Comes last because the queue holds tile indices, which must be those of the new tiles.
  QueueAll();
}

// The pointer leads into the tile itself and is good only until the tiles are rebuilt; MenuPick
// therefore takes a copy before it calls a handler.
const TPreset* TPresetPanel::SelectedPresetPtr() const {
  const int i = FGrid->Selected();
  return i >= 0 && i < FGrid->Count() ? &FGrid->Items()[i]->Preset : nullptr;
}

bool TPresetPanel::SelectedPreset(TPreset& preset) const {
  const TPreset* p = SelectedPresetPtr();
  preset = p != nullptr ? *p : TPreset();
  return p != nullptr;
}

void TPresetPanel::SelectByFile(const std::string& fileName) {
  // The search does not stop at the first match. A favourite's copy comes before its ordinary tile
  // and has the same file name, so the ordinary tile ends up selected.
  int found = -1;
  if (!fileName.empty())
    for (int i = 0; i < FGrid->Count(); ++i)
      if (FGrid->Items()[i]->Preset.FileName == fileName) found = i;
  FGrid->SetSelected(found);
  // Cancels a scroll still pending for an earlier selection; without a match no new one is
  // started.
  FScrollTimer.stop();
  if (found >= 0) FScrollTimer.start();
}

void TPresetPanel::ScrollTimerFired() {
  FScrollTimer.stop();
  const QRectF r = FGrid->SelectedRect();
  // An empty rectangle means there is no selected tile to bring into view.
  if (r.isEmpty()) return;
  QScrollBar* bar = FScroll->verticalScrollBar();
  const double top = bar->value(), bottom = top + FScroll->viewport()->height();
  // Scrolls only when the tile is partly or wholly outside the view, and leaves 36 above it: a
  // tile at 500 scrolls to 464, one at 20 to 0.
  if (r.top() < top || r.bottom() > bottom) bar->setValue(static_cast<int>(std::max(0.0, r.top() - 36)));
}

// ---- hover preview, hints, menus ----

void TPresetPanel::GridHover(int index) {
  // An index of -1 takes the same wait, so leaving a tile and returning to it within 90 ms does
  // not interrupt its preview.
  FHoverIndex = index;
  FHoverTimer.stop();
  FHoverTimer.start();
}

void TPresetPanel::HoverTimerFired() {
  FHoverTimer.stop();
  if (FHoverIndex == FPreviewIndex) return;
  if (FHoverIndex < 0) {
    // The index is reset before the callback runs, so a handler already finds the preview ended.
    const int old = FPreviewIndex;
    FPreviewIndex = -1;
    if (OnPreview && old >= 0 && old < FGrid->Count()) OnPreview(FGrid->Items()[old]->Preset, false);
    return;
  }
  if (FHoverIndex >= FGrid->Count()) return;
  // Going straight from one tile to another sends only the new preset with true; false is sent
  // only when the pointer rests on no tile.
  FPreviewIndex = FHoverIndex;
  if (OnPreview) OnPreview(FGrid->Items()[FPreviewIndex]->Preset, true);
}

QString TPresetPanel::TileHint(int index) const {
  if (index < 0 || index >= FGrid->Count()) return {};
  const TPresetItem& item = *FGrid->Items()[index];
  QString hint = item.Title;
  const TPresetImportInfo& info = item.Preset.Import;
  // The notes on conversion are added only to presets imported from another program's format;
  // other tiles show the title alone.
  if (item.Preset.Category == TPresetCategory::pcImported && !info.Format.empty() && info.Format != "Orvid") {
    hint += QLatin1Char('\n') + QStr(LocFormat("preset.tile.hint", info.Format,
                                                 LocPlural("preset.tile.converted", info.Converted, info.Converted),
                                                 LocPlural("preset.tile.approximated", info.Approximated,
                                                           info.Approximated)));
    if (!info.Ignored.empty()) {
      std::string words;
      for (const std::string& w : info.Ignored) words += (words.empty() ? "" : ", ") + LocText(std::string(kIgnoredPrefix) + w);
      hint += QLatin1Char('\n') + QStr(LocFormat("preset.tile.ignored", words));
    }
  }
  return hint;
}

std::vector<TContextMenuItem> TPresetPanel::PanelMenuItems() const {
  const TPreset* p = SelectedPresetPtr();
  // Duplicating works for any selected preset, while update, rename and delete need a custom one.
  const bool custom = p != nullptr && p->IsCustom();
  return {TContextMenuItem::Command("new", LocText("preset.menu.new")),
          TContextMenuItem::Command("import", LocText("preset.menu.import")),
          TContextMenuItem::Command("export", LocText("preset.menu.export")),
          TContextMenuItem::Line(),
          TContextMenuItem::Command("duplicate", LocText("preset.menu.duplicate"), p != nullptr),
          TContextMenuItem::Command("update", LocText("preset.menu.update"), custom),
          TContextMenuItem::Command("rename", LocText("preset.menu.rename"), custom),
          TContextMenuItem::Command("delete", LocText("preset.menu.delete"), custom)};
}

std::vector<TContextMenuItem> TPresetPanel::TileMenuItems() const {
  const int i = FGrid->Selected();
  // The menu offers one of the two favourite commands, depending on the tile's present state.
  const bool favorite = i >= 0 && i < FGrid->Count() && FGrid->Items()[i]->Favorite;
  const TContextMenuItem fav = favorite ? TContextMenuItem::Command("unfavorite", LocText("preset.menu.unfavorite"))
                                        : TContextMenuItem::Command("favorite", LocText("preset.menu.favorite"));
  if (FMode == TPresetPanelMode::ppmFilters)
    return {TContextMenuItem::Command("apply", LocText("preset.menu.apply")), TContextMenuItem::Line(), fav};
  const TPreset* p = SelectedPresetPtr();
  const bool custom = p != nullptr && p->IsCustom();
  return {TContextMenuItem::Command("apply", LocText("preset.menu.apply")),
          TContextMenuItem::Command("applyAdd", LocText("preset.menu.applyAdd")),
          TContextMenuItem::Line(),
          fav,
          TContextMenuItem::Command("duplicate", LocText("preset.menu.duplicate")),
          TContextMenuItem::Line(),
          TContextMenuItem::Command("update", LocText("preset.menu.update"), custom),
          TContextMenuItem::Command("rename", LocText("preset.menu.rename"), custom),
          TContextMenuItem::Command("delete", LocText("preset.menu.delete"), custom)};
}

void TPresetPanel::MenuPick(const std::string& key) {
  // New, import and export need no selected preset, so they are handled before the selection is
  // looked at.
  if (key == "new") {
    if (OnNew) OnNew();
    return;
  }
  if (key == "import") {
    if (OnImport) OnImport();
    return;
  }
  if (key == "export") {
    if (OnExport) OnExport();
    return;
  }
  const TPreset* p = SelectedPresetPtr();
  if (p == nullptr) return;
  const TPreset preset = *p;  // the handler may reload the tiles
  // Both keys toggle, as the menu offers only the one that fits the tile's state.
  if (key == "favorite" || key == "unfavorite") {
    ToggleFavorite(FGrid->Selected());
    return;
  }
  const TPresetEvent* event = key == "apply"       ? &OnApply
                              : key == "applyAdd"  ? &OnApplyAdd
                              : key == "duplicate" ? &OnDuplicate
                              : key == "update"    ? &OnUpdate
                              : key == "rename"    ? &OnRename
                              : key == "delete"    ? &OnDelete
                                                   : nullptr;
  // An unknown key or a handler that is not set does nothing.
  if (event != nullptr && *event) (*event)(preset);
}

void TPresetPanel::ToggleFavorite(int index) {
  if (index < 0 || index >= FGrid->Count()) return;
  const TPresetItem& item = *FGrid->Items()[index];
  SetPresetFavorite(item.Preset, !item.Favorite);
  // Reload also adds or removes the tile's copy among the favourites. It destroys the tile that
  // item refers to, so nothing may use item after this.
  Reload();
}

// Saves the new order of one group and reloads; a move between groups is refused. Dragging A onto
// C in A, B, C gives B, C, A when after is set and B, A, C when it is not.
void TPresetPanel::Reorder(int from, int to, bool after) {
  const std::string group = FGrid->ItemGroup(from);
  if (group.empty() || group != FGrid->ItemGroup(to)) return;
  const auto& items = FGrid->Items();
  const std::string moved = items[from]->Ref;
  std::vector<std::string> keys;
  for (int i = 0; i < FGrid->Count(); ++i) {
    if (i == from || FGrid->ItemGroup(i) != group) continue;
    if (i == to && !after) keys.push_back(moved);
    keys.push_back(items[i]->Ref);
    if (i == to && after) keys.push_back(moved);
  }
  if (keys.empty()) return;
  if (group == "fav")
    SaveFavorites(MergeFavorites(LoadFavorites(), keys));
  else
    SavePresetOrder(PresetOrderScope(items[from]->Preset), keys);
  Reload();
}

// ---- amount box ----

double TPresetPanel::Amount() const { return FSlider->Value(); }

void TPresetPanel::UpdateAmountBox() {
  // FAmountText keeps the whole text, and the label gets a version cut to its width, so a later
  // resize can fit it afresh.
  FAmountText = FAmountActive ? QStr(LocFormat("preset.amount.for", FAmountFor)) : QStr(LocText("preset.amount.none"));
  FitAmountTitle();
  FSlider->setEnabled(FAmountActive);
  FSlider->SetOpacity(FAmountActive ? 1 : ThemeDisabledOpacity);
}

void TPresetPanel::FitAmountTitle() {
  // One line: a longer title (a long preset name, a longer language) ends in "…" and shows
  // whole as the hint.
  const QString fitted = ElideToWidth(FAmountText, FAmountTitle->width(), FAmountTitle->font());
  FAmountTitle->setText(fitted);
  FAmountTitle->setToolTip(fitted == FAmountText ? QString() : FAmountText);
}

void TPresetPanel::SetAmountTarget(const std::string& title, double percent) {
  FAmountActive = true;
  FAmountFor = title;
  // The slider may report this change like one made by the user; the flag keeps AmountChanged from
  // passing it on to the owner.
  FSettingAmount = true;
  FSlider->SetValue(percent);
  FSettingAmount = false;
  UpdateAmountBox();
}

void TPresetPanel::ClearAmountTarget() {
  if (!FAmountActive) return;
  FAmountActive = false;
  FSettingAmount = true;
  FSlider->SetValue(100);
  FSettingAmount = false;
  UpdateAmountBox();
}

void TPresetPanel::AmountChanged() {
  if (FAmountActive && !FSettingAmount && OnAmountChange) OnAmountChange();
}

void TPresetPanel::ChipPicked(int index) {
  // Picking the mode already in force changes nothing but selects the chip again, so that one chip
  // stays on.
  if ((index == 1) == FAdditive) {
    FChips->SelectOnly(index);
    return;
  }
  SetAdditive(index == 1);
  if (OnModeChange) OnModeChange();
}

// Does not call OnModeChange: only a user's pick of a chip does, so the owner can set the mode
// without being called back.
void TPresetPanel::SetAdditive(bool additive) {
  if (additive == FAdditive) return;
  FAdditive = additive;
  FChips->SelectOnly(additive ? 1 : 0);
  QueueAll();
}

// ---- live previews ----

void TPresetPanel::SetTileRenderer(TTileRenderer renderer) { FWorker->SetRenderer(std::move(renderer)); }

void TPresetPanel::SetSource(const ILinearImage& image, const IEditState& state,
                             const TWhiteBalanceInfo& whiteBalance) {
  // Without a photo all rendering stops, and both generations move on so that results still under
  // way are ignored. The tiles keep their pictures; DropPictures removes those.
  if (!image) {
    FSourceBase.reset();
    FSmall.reset();
    FState.reset();
    FQueue.clear();
    FRenderTimer.stop();
    FSourceTimer.stop();
    FWantQueue = false;
    ++FGeneration;
    ++FSourceGeneration;
    FWorker->DropTiles();
    FWorker->DropShrink();
    return;
  }
  // An edit of the same photo comes with the same image, so the small copy is kept and only the
  // state changes.
  if (image != FSourceBase) {
    FSourceBase = image;
    ++FSourceGeneration;
    FWorker->DropShrink();
    if (std::max(image->Width(), image->Height()) <= kPreviewSourceSide) {
      FSmall = image;
    } else {
      // The old copy is dropped at once, so that no tile is rendered from the previous photo with
      // the new state.
      FSmall.reset();
      FWorker->Shrink(FSourceGeneration, image);
    }
  }
  FState = state;
  FWhiteBalance = whiteBalance;
  FSourceTimer.stop();
  FSourceTimer.start();
}

void TPresetPanel::SmallDone(std::uint64_t generation, const ILinearImage& small) {
  if (generation != FSourceGeneration || !FSourceBase) return;
  FSmall = small;
  // If the wait in SetSource is still running, its timer will do the queuing. FWantQueue is set
  // only when that timer fired before the copy was ready.
  if (FWantQueue) QueueAll();
}

void TPresetPanel::SetDisplay(const IDisplayTransform& display) {
  if (display == FDisplay) return;
  FDisplay = display;
  // Pictures are rendered for a particular display, so a new one calls for another round; without
  // a photo there is nothing to render.
  if (FState) {
    FSourceTimer.stop();
    FSourceTimer.start();
  }
}

void TPresetPanel::Refresh() { QueueAll(); }

// FQueue is left alone, so tiles still waiting in it are rendered under the new generation.
void TPresetPanel::DropPictures() {
  // Pictures on their way are of the same photo.
  ++FGeneration;
  FWorker->DropTiles();
  bool dropped = false;
  for (const auto& item : FGrid->Items()) {
    dropped = dropped || !item->Thumb.isNull();
    item->Thumb = QImage();
  }
  if (dropped) FGrid->Repaint();
}

void TPresetPanel::SourceTimerFired() {
  FSourceTimer.stop();
  if (!FSmall && FSourceBase && FState) {
    FWantQueue = true;  // queued once the halving is back
    return;
  }
  QueueAll();
}

// Starts the round over: waiting tiles are dropped, and the new generation makes TileDone ignore
// pictures of the old one. If the small copy or the state is not there yet, the queue stays empty
// and the timer stops.
void TPresetPanel::QueueAll() {
  FQueue.clear();
  FWantQueue = false;
  ++FGeneration;
  FWorker->DropTiles();
  if (FSmall && FState)
    for (int i = 0; i < FGrid->Count(); ++i) FQueue.push_back(i);
  if (FQueue.empty())
    FRenderTimer.stop();
  else if (!FRenderTimer.isActive())
    FRenderTimer.start();
}

void TPresetPanel::RenderTick() {
  const std::int64_t start = FNowMs();
  std::size_t done = 0;
  // With tiles of 5 ms each the checks see 0, 5, 10 and 15 ms, so three are rendered and the
  // fourth waits for the next tick.
  while (done < FQueue.size() && FNowMs() - start < kBudgetMs) {
    RenderTile(FQueue[done]);
    ++done;
  }
  // done counts from the front of the queue, so RenderTile must not change FQueue while the loop
  // runs.
  FQueue.erase(FQueue.begin(), FQueue.begin() + static_cast<std::ptrdiff_t>(done));
  FGrid->Repaint();
  if (FQueue.empty()) FRenderTimer.stop();
}

void TPresetPanel::RenderTile(int index) {
  if (index < 0 || index >= FGrid->Count() || !FSmall || !FState) return;
  const TPresetItem& item = *FGrid->Items()[index];
  try {
    // The tile shows what applying the preset gives the photo: nothing of a white balance of the
    // other kind.
    const std::vector<TEditChange> changes = PresetChangesFor(
        item.Preset, FState, FAdditive, TEditTarget::OfKind(EditKindOf(FWhiteBalance)), StdStr(item.Title));
    TPreviewJob job;
    job.Index = index;
    job.Small = FSmall;
    // The changes go into the job's state; FState stays the photo's own, so each tile starts from
    // the same edits.
    job.State = FState->Apply(changes);
    job.WhiteBalance = FWhiteBalance;
    job.LongSide = FGrid->ThumbWidthPx();
    job.Display = FDisplay;
    job.LensPath = FLensPath;
    // FGpu does not keep the renderer alive; the locked pointer does so while this tile is
    // rendered. On this path the work is done here and now, within the tick's budget, and without
    // a ready renderer the job goes to the worker.
    if (const std::shared_ptr<IGpuViewRenderer> gpu = FGpu.lock(); gpu && gpu->Ready()) {
      IBgraPicture picture;
      bool usedGpu = false;
      const bool ok = RenderEditedPicture(job.Small, job.State, job.WhiteBalance, job.LongSide, picture, gpu.get(),
                                          &usedGpu, job.Display, job.LensPath);
      // Counts only tiles the graphics processor really rendered, as the call can succeed without
      // using it.
      if (ok && usedGpu) ++FGpuTiles;
      TileDone(FGeneration, index, ok, picture);
      return;
    }
    FWorker->Render(FGeneration, std::move(job));
  } catch (const std::exception&) {
    // The tile keeps its old picture until the next queuing.
  }
}

void TPresetPanel::TileDone(std::uint64_t generation, int index, bool ok, const IBgraPicture& picture) {
  // The index is trusted to mean the same tile only while the generation matches, because a reload
  // starts a new one.
  if (generation != FGeneration || !ok || !picture || index < 0 || index >= FGrid->Count()) return;
  // RGB32 takes four bytes a pixel, stored as blue, green, red and an unused byte on little-endian
  // machines, so BGRA rows can be copied as they are.
  QImage image(picture->Width(), picture->Height(), QImage::Format_RGB32);
  const std::size_t rowBytes = static_cast<std::size_t>(picture->Width()) * 4;
  for (int y = 0; y < picture->Height(); ++y) std::memcpy(image.scanLine(y), picture->Row(y), rowBytes);
  FGrid->Items()[index]->Thumb = std::move(image);
  FGrid->Repaint();
}

// Waits for the jobs already given to the worker and for their results; it does not wait for tiles
// still in FQueue.
void TPresetPanel::SettlePreviews() {
  FWorker->WaitIdle();
  // Every result is posted by now; a marker posted after them runs after them.
  bool reached = false;
  FMainQueue.Post([&reached] { reached = true; });
  // The posted results run from the event loop, so events are processed here until the marker is
  // reached, for about 5 seconds at most.
  QDeadlineTimer deadline(5000);
  while (!reached && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
}

}  // namespace orvid
