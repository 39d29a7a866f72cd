/*
 * Tests the preset tile grid on its own, then the panel that fills it from the preset folders, and
 * last the pictures drawn on the tiles. Presets are written to a folder and Reload turns them into
 * tiles; SetSource makes a reduced photo, the source timer queues the tiles, and render ticks hand
 * them to a tile renderer or to the GPU. The tests call the timer handlers themselves rather than
 * wait, and use SettlePreviews to let background work finish before looking at results. The
 * localizer is shared state, so tests that switch the language end in English.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>

#include "fixtures/Names.h"
#include "presets/PresetTestSupport.h"
#include "uikit/ShotCheck.h"
#include "uikit/UiKit.h"
#include "controls/UChipBar.h"
#include "controls/UOrvidSlider.h"
#include "controls/foundation/UDockLayout.h"
#include "core/UEditGroups.h"
#include "core/UJson.h"
#include "core/ULocalizer.h"
#include "decode/UJpegCodec.h"
#include "render/UEditedPicture.h"
#include "fixtures/DirList.h"
#include <cmath>
#include "controls/foundation/UQtString.h"
#include "controls/foundation/UTextMeasure.h"
#include <mutex>
#include <cstring>
#include "presets/UBuiltInPresets.h"
#include "presets/UPresetArrangement.h"
#include "presets/ui/UPresetGrid.h"
#include "presets/UPresetImport.h"
#include "presets/ui/UPresetPanel.h"
#include "render/gpu/UGpuRenderer.h"

namespace orvid {
namespace {

namespace fs = std::filesystem;
using P = TPresetCategory;

// Every edit group is marked as included, yet the only value given is the exposure, so presets
// made from it differ by this one number.
TEditSnapshot Look(double exposure) {
  TEditSnapshot s;
  s.Groups = TEditGroups::All();
  s.Values = {test::NumberValue("g.exposure", exposure)};
  return s;
}

// The reference is taken after category, collection and id are filled in, because a key such as
// "custom/A" is built from the preset. A favourite copy is always marked as a favourite as well.
std::unique_ptr<TPresetItem> Tile(P category, const std::string& collection, const std::string& name,
                                  bool favCopy = false) {
  auto item = std::make_unique<TPresetItem>();
  item->Preset.Category = category;
  item->Preset.Collection = collection;
  item->Preset.Id = item->Preset.Name = name;
  item->Title = QString::fromStdString(name);
  item->Ref = PresetKey(item->Preset);
  item->FavCopy = favCopy;
  item->Favorite = favCopy;
  return item;
}

// The pattern depends only on the position, so each run gets the same picture. There are three
// 16-bit samples per pixel, and the mask wraps values that grow too large: on row 0, sample 676
// gives 65572, which becomes 36.
ILinearImage Image(int w, int h) {
  auto image = TLinearImage::Create(w, h, w, h);
  for (int y = 0; y < h; ++y) {
    std::uint16_t* row = image->Row(y);
    for (int x = 0; x < w * 3; ++x) row[x] = static_cast<std::uint16_t>((x * 97 + y * 31) & 0xFFFF);
  }
  return image;
}

// ---- grid ----

TEST(PresetGridScaled, Geometry) {
  // A tile is a third of the width less 32 pixels of gaps: 284 gives 252 / 3 = 84. At 100 the
  // result would be under 23, so the minimum of 40 applies. The height is three quarters of the
  // width, and the cell adds 34 below the picture.
  struct Case {
    int width;
    double tileW;
    int tileH;
  } cases[] = {{284, 84, 63}, {100, 40, 30}, {600, 189.33333333333334, 142}};
  for (const Case& c : cases) {
    TPresetGrid grid;
    grid.resize(c.width, 100);
    EXPECT_DOUBLE_EQ(grid.TileW(), c.tileW) << c.width;
    EXPECT_EQ(grid.TileH(), c.tileH) << c.width;
    EXPECT_EQ(grid.CellH(), c.tileH + 34) << c.width;
  }
  TPresetGrid grid;
  grid.resize(284, 100);
  // Four tiles for three columns, so the last one wraps. The columns start at 8, then 8 + 84 + 8 =
  // 100, then 192, and the second row lies one cell of 97 plus a gap of 8 lower.
  for (int i = 0; i < 4; ++i) grid.Items().push_back(Tile(P::pcCustom, "", test::Numbered("c", i)));
  grid.ItemsChanged();
  EXPECT_EQ(grid.ItemRect(0).left(), 8);
  EXPECT_EQ(grid.ItemRect(1).left(), 100);
  EXPECT_EQ(grid.ItemRect(2).left(), 192);
  EXPECT_EQ(grid.ItemRect(3).left(), 8);
  EXPECT_EQ(grid.ItemRect(3).top(), grid.ItemRect(0).top() + 97 + 8);
  EXPECT_EQ(grid.ItemRect(0).height(), 97);
  EXPECT_GE(grid.ThumbWidthPx(), 64);
}

// A word is fitted to the box its title is drawn in: one that fits there shows whole ("Sommerlicht"
// was cut to "Sommerlic…", hardly narrower, in a tile with room for it); one pixel less and it is
// cut to fit the box.
TEST(PresetGrid, AWordThatFitsTheTitleBoxShowsWhole) {
  const QString word = QStringLiteral("Sommerlicht");
  // The grid's width is worked back from the measured word. If the word were 60 wide, 3 * 64 + 32
  // = 224 would give a tile of 64 and a box of exactly 60, while 221 would give a tile of 63 and a
  // box of 59.
  const double w = MeasureTextWidth(word, UiFont(11));
  for (const bool roomy : {true, false}) {
    SCOPED_TRACE(roomy ? "fits" : "one pixel short");
    TPresetGrid grid;
    // TileW = (width - 32) / 3; the title box is 2 in from each side of the tile.
    grid.resize(static_cast<int>(3 * (w + 4 + (roomy ? 0 : -1)) + 32), 100);
    grid.Items().push_back(Tile(P::pcCustom, "", word.toStdString()));
    grid.ItemsChanged();
    const double box = grid.TileW() - 4;
    // Confirms the setup before the result is judged: if the box were not exactly the word's
    // width, or one less, the two cases would not test the boundary.
    ASSERT_EQ(box, roomy ? w : w - 1);
    const QString shown = grid.Items()[0]->Shown;
    if (roomy) {
      EXPECT_EQ(shown, word);
    } else {
      EXPECT_TRUE(shown.endsWith(QStringLiteral("\u2026"))) << shown.toStdString();
      EXPECT_LE(MeasureTextWidth(shown, UiFont(11)), box);
    }
  }
}

TEST(PresetGrid, TitleFitting) {
  const double limit = 60;
  const QFont font = UiFont(11);
  // The cut the one-character-per-step loop finds, as the oracle.
  auto slow = [&](QString w) {
    while (w.size() >= 2 && MeasureTextWidth(w, font) > limit) w = w.left(w.size() - 2) + QStringLiteral("\u2026");
    // Each pass drops two characters and adds the ellipsis, so the text gets one shorter: "Warm"
    // becomes "Wa…", then "W…", then "…". A text of one character is left alone even when it is
    // too wide.
    return w;
  };
  for (const QString& word : {QStringLiteral("Extraordinarily"), QStringLiteral("Warm"), QStringLiteral("W"),
                             QStringLiteral("WWWWWWWWWWWWWWWW"), QStringLiteral("Überbelichtungsausgleich")})
    EXPECT_EQ(FitPresetTitle(word, limit), slow(word)) << word.toStdString();
  // Cuts are remembered per width: the same word at another width is cut anew.
  const QString narrow = FitPresetTitle(QStringLiteral("Extraordinarily"), 30);
  EXPECT_LT(narrow.size(), FitPresetTitle(QStringLiteral("Extraordinarily"), limit).size());
  EXPECT_LE(MeasureTextWidth(narrow, font), 30);
  EXPECT_EQ(FitPresetTitle(QStringLiteral("Soft warm light"), limit), QStringLiteral("Soft warm light"));
  // A name of 100,000 characters (its speed is the benchmark's), and a code point is never split.
  QString huge(100000, QLatin1Char('x'));
  // The emoji takes two UTF-16 units, so the long name also ends in a surrogate pair.
  huge += QString::fromUcs4(U"\U0001F600");
  const QString fitted = FitPresetTitle(huge, limit);
  EXPECT_TRUE(fitted.endsWith(QStringLiteral("\u2026")));
  EXPECT_LE(MeasureTextWidth(fitted, font), limit);
  const QString surrogate = FitPresetTitle(QString::fromUcs4(U"\U0001F600\U0001F600\U0001F600\U0001F600"), 12);
  for (QChar c : surrogate) EXPECT_FALSE(c.isHighSurrogate() && surrogate.indexOf(c) == surrogate.size() - 2);
}

TEST(PresetGridScaled, LayoutUnderSearchAndHeaders) {
  TPresetGrid grid;
  grid.resize(284, 100);
  auto& items = grid.Items();
  items.push_back(Tile(P::pcBuiltIn, "", "Loose"));
  items.push_back(Tile(P::pcBuiltIn, "Classics", "Warm"));
  items.push_back(Tile(P::pcBuiltIn, "Classics", "Cool"));
  items.push_back(Tile(P::pcCustom, "", "Mine"));
  grid.ItemsChanged();
  // The loose built-in preset comes before the first collection header.
  ASSERT_EQ(grid.CollectionNames().size(), 1u);
  EXPECT_EQ(grid.CollectionNames()[0], "Classics");
  EXPECT_LT(grid.ItemRect(0).top(), grid.CollectionRects()[0].top());
  EXPECT_GT(grid.ItemRect(1).top(), grid.CollectionRects()[0].bottom() - 1);
  // A group key is the category's number, a colon and the collection, so a custom preset without a
  // collection gives "1:". An index past the end gives an empty key and must not fail.
  EXPECT_EQ(grid.ItemGroup(1), "0:Classics");
  EXPECT_EQ(grid.ItemGroup(3), "1:");
  EXPECT_EQ(grid.ItemGroup(9), "");
  // The imported category is empty: its note shows.
  EXPECT_FALSE(grid.NoteRect(2).isEmpty());

  // Close the built-in header: its tiles go; under a search they come back, empty categories go.
  test::TFormHost host;
  // The grid needs a visible parent window so that the click on the header reaches it.
  grid.setParent(host.Form());
  grid.show();
  test::Click(&grid, grid.HeaderRect(0).center());
  EXPECT_TRUE(grid.ItemRect(1).isEmpty());
  // This leaves "Warm" as the only match, and it lies in the category just closed. A search has to
  // show matches in closed categories too, while categories without a match lose their header and
  // their note.
  items[2]->Hidden = items[0]->Hidden = items[3]->Hidden = true;
  grid.SetFiltering(true);
  grid.ItemsChanged();
  EXPECT_FALSE(grid.ItemRect(1).isEmpty());
  EXPECT_TRUE(grid.ItemRect(2).isEmpty());
  EXPECT_TRUE(grid.HeaderRect(1).isEmpty());
  EXPECT_TRUE(grid.NoteRect(2).isEmpty());
  // Nothing matches: only the note, height 60.
  items[1]->Hidden = true;
  grid.ItemsChanged();
  EXPECT_FALSE(grid.NoMatchRect().isEmpty());
  // The grid sets its own height from its content, so with just the note left it shrinks to 60.
  EXPECT_EQ(grid.height(), 60);
  // The grid lives on the stack and was declared before the host, so the host is destroyed first.
  // Were the grid still its child, the form would try to delete a stack object.
  grid.setParent(nullptr);
}

TEST(PresetGridScaled, DragRules) {
  test::TFormHost host;
  auto* grid = new TPresetGrid(host.Form());
  grid->setGeometry(0, 0, 284, 100);
  grid->show();
  auto& items = grid->Items();
  items.push_back(Tile(P::pcBuiltIn, "Classics", "B1"));    // 0
  items.push_back(Tile(P::pcBuiltIn, "Classics", "B2"));    // 1
  items.push_back(Tile(P::pcCustom, "", "A"));              // 2
  items.push_back(Tile(P::pcCustom, "", "C"));              // 3
  items.push_back(Tile(P::pcImported, "Pack", "I"));        // 4
  grid->ItemsChanged();
  // Each record holds the dragged tile, the target tile and whether the drop goes after the
  // target, in the order in which the event passes them.
  std::vector<std::tuple<int, int, bool>> reorders;
  int picks = 0;
  const TConnection gridReorderLink =
      grid->OnReorder.Connect([&](int f, int t, bool a) { reorders.emplace_back(f, t, a); });
  const TConnection gridPickLink = grid->OnPick.Connect([&](int) { ++picks; });
  // Looks the rectangle up at each call, because the tiles are replaced and laid out again later
  // in this test.
  auto centre = [&](int i) { return grid->ItemRect(i).center(); };

  // A built-in preset does not drag: the release elsewhere picks nothing.
  test::DragMouse(grid, centre(0), centre(1));
  EXPECT_TRUE(reorders.empty());
  EXPECT_EQ(picks, 0);
  // A custom preset dragged straight onto an imported one: no marker, no reorder.
  test::PressMouse(grid, centre(3));
  test::MoveMouse(grid, centre(4));
  // The two tiles belong to different categories, so the grid offers no drop position even while
  // the pointer rests on the other tile.
  EXPECT_EQ(grid->DropIndex(), -1);
  test::ReleaseMouse(grid, centre(4));
  EXPECT_TRUE(reorders.empty());
  // Within the custom group, dropping left of the centre is a drop before.
  test::DragMouse(grid, centre(3), centre(2) - QPointF(10, 0));
  ASSERT_EQ(reorders.size(), 1u);
  // Tile 3 was released 10 pixels left of the centre of tile 2, which means before it, hence
  // false.
  EXPECT_EQ(reorders[0], std::make_tuple(3, 2, false));
  // A click picks.
  test::Click(grid, centre(2));
  // Still a single pick after several drags, so a press that turned into a drag does not count as
  // a click.
  EXPECT_EQ(picks, 1);
  EXPECT_EQ(grid->Selected(), 2);

  // Flat layout: only favourite copies drag.
  items.clear();
  items.push_back(Tile(P::pcBuiltIn, "G", "F1", true));
  items.push_back(Tile(P::pcBuiltIn, "G", "F2", true));
  items.push_back(Tile(P::pcBuiltIn, "G", "X1"));
  items.push_back(Tile(P::pcBuiltIn, "G", "X2"));
  grid->SetFlat(true);
  grid->ItemsChanged();
  reorders.clear();
  // Both tiles share one collection and lie side by side, so only the missing copy mark can be
  // what stops this drag.
  test::DragMouse(grid, centre(3), centre(2) - QPointF(10, 0));
  EXPECT_TRUE(reorders.empty());
  test::DragMouse(grid, centre(1), centre(0) - QPointF(10, 0));
  ASSERT_EQ(reorders.size(), 1u);
  EXPECT_EQ(reorders[0], std::make_tuple(1, 0, false));
}

// ---- panel ----

class PresetPanelTest : public test::TPresetFolderTest {
 protected:
  TPreset Custom(const std::string& name, double exposure = 0.5) {
    return CreateCustomPreset(P::pcCustom, name, "", Look(exposure));
  }
  // A favourite has two tiles of the same name, and the flag tells which one is meant. The result
  // is -1 when there is no such tile, and it holds only until the next reload or reorder.
  int IndexOf(TPresetPanel& panel, const std::string& name, bool favCopy = false) {
    const auto& items = panel.Grid()->Items();
    for (int i = 0; i < static_cast<int>(items.size()); ++i)
      if (items[i]->Preset.Name == name && items[i]->FavCopy == favCopy) return i;
    return -1;
  }
};

TEST_F(PresetPanelTest, FavouritesShowTwiceAndSurviveDeletion) {
  const TPreset a = Custom("Alpha");
  SetPresetFavorite(a, true);
  TPresetPanel panel;
  panel.resize(300, 700);
  panel.Reload();
  const int copy = IndexOf(panel, "Alpha", true), own = IndexOf(panel, "Alpha");
  ASSERT_GE(copy, 0);
  ASSERT_GE(own, 0);
  EXPECT_TRUE(panel.Grid()->Items()[copy]->Favorite);
  EXPECT_TRUE(panel.Grid()->Items()[own]->Favorite);
  EXPECT_EQ(panel.Grid()->ItemGroup(copy), "fav");

  // The file goes while its key stays in the favourites. After the reload both tiles must be gone,
  // but the stored list still holds the key, so reading the folder does not prune favourites.
  fs::remove(a.FileName);
  panel.Reload();
  EXPECT_EQ(IndexOf(panel, "Alpha", true), -1);
  EXPECT_EQ(IndexOf(panel, "Alpha"), -1);
  EXPECT_EQ(LoadFavorites(), std::vector<std::string>{PresetKey(a)});
}

TEST_F(PresetPanelTest, ReorderStoresTheOrder) {
  Custom("A");
  Custom("B");
  Custom("C");
  // Stores a known starting order, so the results below do not depend on the order in which the
  // folder is read.
  SavePresetOrder("custom", {"custom/A", "custom/B", "custom/C"});
  TPresetPanel panel;
  panel.resize(300, 700);
  panel.Reload();
  const int a = IndexOf(panel, "A"), b = IndexOf(panel, "B"), c = IndexOf(panel, "C");
  // Raises the grid's event directly, as a finished drag would: C goes before A, which turns A, B,
  // C into C, A, B.
  panel.Grid()->OnReorder(c, a, false);
  EXPECT_EQ(LoadPresetOrder("custom"), (std::vector<std::string>{"custom/C", "custom/A", "custom/B"}));
  // The indexes are looked up again because the first move changed the tiles' positions. A placed
  // after B gives C, B, A.
  panel.Grid()->OnReorder(IndexOf(panel, "A"), IndexOf(panel, "B"), true);
  EXPECT_EQ(LoadPresetOrder("custom"), (std::vector<std::string>{"custom/C", "custom/B", "custom/A"}));
  (void)b;
  // Across groups nothing is stored.
  const auto before = LoadArrangement();
  // Once the built-in presets exist, tile 0 is one of them. Dropping A on it crosses categories
  // and must leave the stored arrangement exactly as it was.
  InstallBuiltInPresets();
  panel.Reload();
  panel.Grid()->OnReorder(IndexOf(panel, "A"), 0, false);
  EXPECT_EQ(LoadArrangement(), before);
}

// The built-in collections' headers speak the user's language, follow a change of it and are
// found by a search in it; the folders keep their names.
TEST_F(PresetPanelTest, BuiltInCollectionsAreNamedInTheLanguage) {
  InstallBuiltInPresets();
  const TPreset mine = Custom("Mine");
  TPresetPanel panel;
  panel.resize(300, 700);
  panel.Reload();
  struct TCase {
    TAppLanguage Language;
    std::map<std::string, std::string> Titles;  // folder name -> header
    const char* Search;                         // finds the classics
  };
  const TCase cases[] = {
      {TAppLanguage::alEnglish, {{"Classics", "Classics"}, {"B&W", "B&W"}, {"Film", "Film"}, {"Special", "Special"}}, "classics"},
      {TAppLanguage::alGerman, {{"Classics", "Klassiker"}, {"B&W", "S/W"}, {"Film", "Film"}, {"Special", "Spezial"}}, "klassik"},
      {TAppLanguage::alFrench, {{"Classics", "Classiques"}, {"B&W", "N&B"}, {"Film", "Argentique"}, {"Special", "Sp\u00E9ciaux"}}, "classiques"},
      {TAppLanguage::alItalian, {{"Classics", "Classici"}, {"B&W", "B/N"}, {"Film", "Pellicola"}, {"Special", "Speciali"}}, "classici"},
      {TAppLanguage::alSpanish, {{"Classics", "Cl\u00E1sicos"}, {"B&W", "B/N"}, {"Film", "Pel\u00EDcula"}, {"Special", "Especiales"}}, "cl\u00E1sicos"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(LanguageCode(c.Language)));
    Localizer().SetLanguage(c.Language);
    panel.ApplyLanguage();
    const TPresetGrid& grid = *panel.Grid();
    // The sizes are compared first because the loops look up each name with at(), which throws for
    // a collection that the table does not know.
    ASSERT_EQ(grid.CollectionNames().size(), c.Titles.size());
    for (std::size_t i = 0; i < grid.CollectionNames().size(); ++i)
      EXPECT_EQ(grid.CollectionTitles()[i].toStdString(), c.Titles.at(grid.CollectionNames()[i]));
    // A reload names them the same way.
    panel.Reload();
    for (std::size_t i = 0; i < grid.CollectionNames().size(); ++i)
      EXPECT_EQ(grid.CollectionTitles()[i].toStdString(), c.Titles.at(grid.CollectionNames()[i]));
    // A search in the language finds the collection's presets, and only them.
    panel.SearchEdit()->setText(QString::fromStdString(c.Search));
    int shown = 0;
    for (const auto& item : grid.Items()) {
      if (item->Hidden) continue;
      ++shown;
      // The search text is in the current language, but the match is checked by the folder name,
      // which stays "Classics" throughout. The German "klassik" must therefore find the same 14
      // presets as the English word.
      EXPECT_EQ(item->Preset.Collection, "Classics") << item->Preset.Name;
    }
    EXPECT_EQ(shown, 14);
    // The search is cleared so that the next language starts with an unfiltered grid.
    panel.SearchEdit()->clear();
  }
  Localizer().SetLanguage(TAppLanguage::alEnglish);
  EXPECT_EQ(fs::path(BuiltInPreset(0).FileName).parent_path().filename().string(), "Classics");
  (void)mine;
}

TEST_F(PresetPanelTest, FavouriteReorderKeepsKeysWithoutTiles) {
  const TPreset a = Custom("A"), b = Custom("B");
  // Two of the four keys have no tile here: the filter's and that of a preset that does not exist.
  SaveFavorites({"filter:sky1", PresetKey(a), "custom/gone", PresetKey(b)});
  TPresetPanel panel;
  panel.resize(300, 700);
  panel.Reload();
  panel.Grid()->OnReorder(IndexOf(panel, "B", true), IndexOf(panel, "A", true), false);
  // The keys without tiles keep their places, first and third. The two that do have tiles share
  // out the remaining places in their new order, so B comes second and A fourth.
  EXPECT_EQ(LoadFavorites(), (std::vector<std::string>{"filter:sky1", PresetKey(b), "custom/gone", PresetKey(a)}));
}

// The amount title keeps to its one line in a narrow panel: a title too long for it ends in "…"
// and is whole in the hint; one that fits has no hint.
TEST_F(PresetPanelTest, AmountTitleFitsItsLine) {
  TPresetPanel panel;
  panel.resize(300, 700);
  // Sixty wide letters cannot fit a panel of 300, so the title is certain to be cut.
  const std::string longName(60, 'W');
  panel.SetAmountTarget(longName, 50);
  const QString whole = QStr(LocFormat("preset.amount.for", longName));
  QLabel* title = panel.AmountTitle();
  EXPECT_TRUE(title->text().endsWith(QChar(0x2026))) << title->text().toStdString();
  EXPECT_LE(MeasureTextWidth(title->text(), title->font()), title->width());
  EXPECT_EQ(title->toolTip(), whole);
  panel.SetAmountTarget("Warm", 50);
  EXPECT_EQ(title->text().toStdString(), LocFormat("preset.amount.for", std::string("Warm")));
  EXPECT_TRUE(title->toolTip().isEmpty());
  // A wider panel gives the long title its room again.
  panel.SetAmountTarget(longName, 50);
  // The panel is shown before it is resized and the events are pumped, because the title is fitted
  // again when the new size reaches it.
  panel.show();
  panel.resize(1400, 700);
  test::PumpEvents();
  EXPECT_EQ(title->text(), whole);
}

TEST_F(PresetPanelTest, AmountBoxAndModes) {
  TPresetPanel panel;
  panel.resize(300, 700);
  int amountChanges = 0, modeChanges = 0;
  const TConnection panelAmountChangeLink = panel.OnAmountChange.Connect([&] { ++amountChanges; });
  const TConnection panelModeChangeLink = panel.OnModeChange.Connect([&] { ++modeChanges; });
  EXPECT_FALSE(panel.AmountSlider()->isEnabled());
  EXPECT_DOUBLE_EQ(panel.AmountSlider()->Opacity(), 0.45);
  // Choosing a target sets the slider from code. That must not raise the change event, which is
  // why the counter is still 0 after two such calls.
  panel.SetAmountTarget("Warm", 40);
  EXPECT_TRUE(panel.AmountSlider()->isEnabled());
  EXPECT_DOUBLE_EQ(panel.Amount(), 40);
  EXPECT_EQ(panel.AmountTitle()->text().toStdString(), LocFormat("preset.amount.for", std::string("Warm")));
  panel.SetAmountTarget("Warm", 100);
  EXPECT_EQ(amountChanges, 0);
  panel.AmountSlider()->SetValue(70);  // as the user moves it
  EXPECT_EQ(amountChanges, 1);
  // Clearing goes back to 100 without an event. From then on a slider move raises nothing either,
  // since there is no preset for the amount to apply to.
  panel.ClearAmountTarget();
  EXPECT_DOUBLE_EQ(panel.Amount(), 100);
  EXPECT_EQ(amountChanges, 1);
  panel.AmountSlider()->SetValue(50);
  EXPECT_EQ(amountChanges, 1);

  // Chip 0 is already the current mode, so picking it again is no change. Chip 1 turns on additive
  // mode and raises exactly one event.
  panel.ModeChips()->OnPick(0);
  EXPECT_EQ(modeChanges, 0);
  panel.ModeChips()->OnPick(1);
  EXPECT_TRUE(panel.Additive());
  EXPECT_EQ(modeChanges, 1);
}

TEST_F(PresetPanelTest, MenusHoverAndReload) {
  InstallBuiltInPresets();
  const TPreset mine = Custom("Mine");
  TPresetPanel panel;
  panel.resize(300, 700);
  panel.Reload();
  std::vector<std::pair<std::string, bool>> previews;
  const TConnection panelPreviewLink =
      panel.OnPreview.Connect([&](const TPreset& p, bool on) { previews.emplace_back(p.Name, on); });
  std::vector<std::string> applied;
  const TConnection panelApplyLink = panel.OnApply.Connect([&](const TPreset& p) { applied.push_back(p.Id); });

  // A built-in preset: apply works, update/rename/delete are disabled.
  panel.Grid()->SetSelected(0);
  auto items = panel.TileMenuItems();
  ASSERT_EQ(items.size(), 9u);
  // Entries 6 and 8 are among those that would change the preset itself, so they are off for a
  // built-in one. Entry 8 is checked again further down, where it must be on for a custom preset.
  EXPECT_FALSE(items[6].Enabled);
  EXPECT_FALSE(items[8].Enabled);
  panel.MenuPick("apply");
  ASSERT_EQ(applied.size(), 1u);

  // Tile to tile: one True preview of the new tile; leaving: False.
  const int m = IndexOf(panel, "Mine");
  // Hovering only notes the tile, and the preview starts when the timer fires. Passing over tile 0
  // on the way to "Mine" therefore raises nothing for tile 0.
  panel.Grid()->OnHover(0);
  panel.Grid()->OnHover(m);
  panel.HoverTimerFired();
  ASSERT_EQ(previews.size(), 1u);
  EXPECT_EQ(previews[0], std::make_pair(std::string("Mine"), true));
  panel.Grid()->OnHover(-1);
  panel.HoverTimerFired();
  EXPECT_EQ(previews.back(), std::make_pair(std::string("Mine"), false));

  // Reload keeps the selection and the pictures.
  panel.SelectByFile(mine.FileName);
  ASSERT_EQ(panel.Grid()->Selected(), m);
  QImage picture(8, 6, QImage::Format_RGB32);
  picture.fill(Qt::red);
  // No photo was set, so nothing is rendered here. The picture is put in by hand, and finding it
  // after the reload shows that it was carried over from the old tile.
  panel.Grid()->Items()[m]->Thumb = picture;
  panel.Reload();
  EXPECT_EQ(panel.Grid()->Selected(), IndexOf(panel, "Mine"));
  EXPECT_EQ(panel.Grid()->Items()[IndexOf(panel, "Mine")]->Thumb, picture);
  items = panel.TileMenuItems();
  EXPECT_TRUE(items[8].Enabled);
  // A title changed on disk is fitted anew; the picture of the same key stays.
  TPreset renamed = mine;
  // Only the name changes, while the id stays as it was. The tile therefore keeps its key, and
  // with it the picture, but needs a newly fitted title.
  renamed.Name = "Mine renamed with Extraordinarily long words";
  SavePreset(renamed);
  panel.Reload();
  const TPresetItem& tile = *panel.Grid()->Items()[IndexOf(panel, renamed.Name)];
  EXPECT_EQ(tile.Shown, FitPresetTitle(QString::fromStdString(renamed.Name), panel.Grid()->TitleW()));
  EXPECT_NE(tile.Shown, tile.Title);
  EXPECT_EQ(tile.Thumb, picture);
}

// The wheel moves the tiles under a pointer that stays: the preview follows the tile under it.
TEST_F(PresetPanelTest, HoverPreviewFollowsTheTileUnderThePointerAfterAScroll) {
  InstallBuiltInPresets();
  TPresetPanel panel;
  // The panel is kept low so that the list overflows and the scroll bar has somewhere to go. The
  // check on the bar's maximum guards this.
  panel.resize(300, 420);
  ASSERT_TRUE(test::ShowActive(&panel));
  panel.Reload();
  test::PumpEvents();
  std::vector<std::pair<std::string, bool>> previews;
  const TConnection previewLink =
      panel.OnPreview.Connect([&](const TPreset& p, bool on) { previews.emplace_back(p.Id, on); });
  TPresetGrid* grid = panel.Grid();
  QScrollBar* bar = panel.ScrollBox()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0) << "the list must be longer than the panel";

  const QRectF first = grid->ItemRect(0);
  test::MoveMouse(grid, first.center());
  panel.HoverTimerFired();
  ASSERT_EQ(previews.size(), 1u);
  EXPECT_EQ(previews[0], std::make_pair(grid->Items()[0]->Preset.Id, true));

  ASSERT_TRUE(test::TurnWheel(grid, first.center(), -120));
  ASSERT_GT(bar->value(), 0);
  // The pointer did not move; in the grid it now rests lower by the scrolled distance.
  const int under = grid->ItemAt(first.center() + QPointF(0, bar->value()));
  // The test means something only if the scroll really took the pointer off the first tile.
  ASSERT_NE(under, 0);
  panel.HoverTimerFired();
  // After the scroll the pointer may rest between tiles or on a header. Then the first tile's
  // preview has to end; otherwise the new tile's preview starts without a separate end for the old
  // one, so in both cases exactly one event is added.
  if (under < 0) {
    EXPECT_EQ(previews.back(), std::make_pair(grid->Items()[0]->Preset.Id, false));
  } else {
    EXPECT_EQ(previews.back(), std::make_pair(grid->Items()[static_cast<std::size_t>(under)]->Preset.Id, true));
  }
  EXPECT_EQ(previews.size(), 2u);
}

TEST_F(PresetPanelTest, SearchAndEscape) {
  test::TFormHost host;
  InstallBuiltInPresets();
  auto* panel = new TPresetPanel(host.Form());
  host.Dock(panel, TAlign::Left);
  panel->resize(300, 700);
  panel->Reload();
  panel->SearchEdit()->setFocus();
  // Typed in capitals to show that the search ignores case, both in titles and in collection
  // names.
  test::TypeText(panel->SearchEdit(), "WARM");
  EXPECT_TRUE(panel->Grid()->Filtering());
  int shown = 0;
  // A tile that the search filters out has an empty rectangle, so this counts what is really laid
  // out and not merely flagged.
  for (int i = 0; i < panel->Grid()->Count(); ++i)
    if (!panel->Grid()->ItemRect(i).isEmpty()) {
      ++shown;
      const auto& item = *panel->Grid()->Items()[i];
      EXPECT_TRUE(item.Title.toLower().contains("warm") || QString::fromStdString(item.Preset.Collection).toLower().contains("warm"));
    }
  EXPECT_GT(shown, 0);
  test::PressKey(panel->SearchEdit(), Qt::Key_Escape);
  EXPECT_TRUE(panel->SearchEdit()->text().isEmpty());
  EXPECT_FALSE(panel->Grid()->Filtering());
}

TEST_F(PresetPanelTest, FiltersMode) {
  TPresetPanel panel;
  panel.resize(300, 700);
  panel.SetMode(TPresetPanelMode::ppmFilters);
  EXPECT_TRUE(panel.Grid()->Flat());
  EXPECT_TRUE(panel.TitleBar()->isHidden());
  EXPECT_TRUE(panel.AmountBox()->isHidden());
  EXPECT_EQ(panel.Grid()->Count(), 38);
  panel.Grid()->SetSelected(0);
  // Filters offer 3 menu entries where presets have 9.
  EXPECT_EQ(panel.TileMenuItems().size(), 3u);
}

TEST_F(PresetPanelTest, FilterGroupsFollowTheLanguage) {
  TPresetPanel panel;
  panel.resize(300, 700);
  panel.SetMode(TPresetPanelMode::ppmFilters);
  auto groups = [&] {
    std::set<std::string> names;
    for (const auto& item : panel.Grid()->Items()) names.insert(item->Preset.Collection);
    return names;
  };
  ASSERT_EQ(groups().count("Correction: warming"), 1u);
  Localizer().SetLanguage(TAppLanguage::alItalian);
  panel.ApplyLanguage();
  // The Italian names are copied and English is restored before the checks, so a failure cannot
  // leave the language switched for later tests.
  const std::set<std::string> italian = groups();
  const std::string warmItalian = LocText("filter.group.warm");
  Localizer().SetLanguage(TAppLanguage::alEnglish);
  EXPECT_EQ(italian.count("Correction: warming"), 0u);
  EXPECT_EQ(italian.count(warmItalian), 1u);
  panel.ApplyLanguage();
  EXPECT_EQ(groups().count("Correction: warming"), 1u);
}

TEST_F(PresetPanelTest, DestroyingRaisesNothing) {
  Custom("Alpha");
  test::TFormHost host;
  auto* panel = new TPresetPanel(host.Form());
  host.Dock(panel, TAlign::Client);
  panel->Reload();
  int previews = 0;
  const TConnection panelPreviewLink = panel->OnPreview.Connect([&](const TPreset&, bool) { ++previews; });
  const QRectF r = panel->Grid()->ItemRect(IndexOf(*panel, "Alpha"));
  test::MoveMouse(panel->Grid(), r.center());
  panel->HoverTimerFired();
  EXPECT_EQ(previews, 1);
  // Sets off preview work just before the panel is deleted, so destruction happens with work
  // possibly still under way and with a tile's preview showing.
  panel->SetSource(Image(900, 600), EmptyEditState(), NeutralWhiteBalance());
  delete panel;
  // Anything the panel or its background work had posted would arrive now. The count stays 1, so
  // ending the hover by deleting the panel raises no closing event.
  test::PumpEvents();
  EXPECT_EQ(previews, 1);
}

// ---- previews ----

class PresetPreviewTest : public PresetPanelTest {
 protected:
  void SetUp() override {
    Custom("One", 0.3);
    Custom("Two", -0.3);
    Custom("Three", 1);
    panel.resize(300, 700);
    // The clock moves by step at every reading. With step 0 it stands still, so a tick never uses
    // up its time budget; a larger step makes the number of tiles per tick exact.
    panel.SetClock([this] { return clock += step; });
    // Called from the preview thread, which is why the counter and the failure switch are atomic.
    panel.SetTileRenderer([this](const TPreviewJob& job, IBgraPicture& out) {
      ++rendered;
      if (fail) return false;
      auto pic = TBgraPicture::Create(job.LongSide, job.LongSide * 3 / 4);
      // Each tile gets its own even shade from its index: 40, 60 and 80 for the three presets.
      std::memset(pic->Bits(), job.Index * 20 + 40, static_cast<std::size_t>(pic->Bytes()));
      out = std::move(pic);
      return true;
    });
    panel.Reload();
  }
  std::int64_t clock = 0, step = 0;
  std::atomic<int> rendered{0};
  std::atomic<bool> fail{false};
  // Declared last and so destroyed first: the callbacks held by the panel use the clock and the
  // counters above and must be gone before those are.
  TPresetPanel panel;
};

TEST_F(PresetPreviewTest, SourceHalving) {
  // The photo is halved a whole number of times: 6000 x 4000 goes through 3000, 1500 and 750 to
  // 375 x 250. A long side of 400 is already small enough and stays untouched.
  struct Case {
    int w, h, sw, sh;
  } cases[] = {{6000, 4000, 375, 250}, {800, 400, 400, 200}, {400, 300, 400, 300}};
  for (const Case& c : cases) {
    const ILinearImage image = Image(c.w, c.h);
    panel.SetSource(image, EmptyEditState(), NeutralWhiteBalance());
    panel.SettlePreviews();
    ASSERT_TRUE(panel.Small());
    EXPECT_EQ(panel.Small()->Width(), c.sw);
    EXPECT_EQ(panel.Small()->Height(), c.sh);
  }
  // The same image with a new state is not halved again; its rendering waits for the timer. The
  // first state's tiles are rendered here, whether or not its timer ran out while the halving was
  // waited for (on a busy machine it may).
  const ILinearImage big = Image(800, 400);
  panel.SetSource(big, EmptyEditState(), NeutralWhiteBalance());
  panel.SettlePreviews();
  panel.SourceTimerFired();
  panel.RenderTick();
  panel.SettlePreviews();
  ASSERT_TRUE(panel.Queue().empty());
  const ILinearImage small = panel.Small();
  // Only the edit state is new and the image object is the same. The reduced picture must be the
  // very same object, and the queue stays empty until the source timer fires.
  panel.SetSource(big, EmptyEditState()->Apply({TEditChange::Number("g.exposure", 1)}), NeutralWhiteBalance());
  EXPECT_EQ(panel.Small(), small);
  EXPECT_TRUE(panel.SourceTimer().isActive());
  EXPECT_TRUE(panel.Queue().empty());
  panel.SourceTimerFired();
  EXPECT_EQ(static_cast<int>(panel.Queue().size()), panel.Grid()->Count());
}

TEST_F(PresetPreviewTest, QueueBudgetAndPictures) {
  panel.SetSource(Image(200, 150), EmptyEditState(), NeutralWhiteBalance());
  panel.SourceTimerFired();
  const int count = panel.Grid()->Count();
  ASSERT_EQ(count, 3);
  ASSERT_TRUE(panel.RenderTimer().isActive());
  // Each clock read moves 5 ms: the tick starts tiles at 5 and 10 ms, none at 15.
  step = 5;
  panel.RenderTick();
  EXPECT_EQ(static_cast<int>(panel.Queue().size()), count - 2);
  // Tiles 0 and 1 were taken, so the queue goes on with tile 2. The next tick empties it, and the
  // timer must stop by itself.
  EXPECT_EQ(panel.Queue().front(), 2);
  panel.RenderTick();
  EXPECT_TRUE(panel.Queue().empty());
  EXPECT_FALSE(panel.RenderTimer().isActive());
  panel.SettlePreviews();
  EXPECT_EQ(rendered.load(), count);
  for (const auto& item : panel.Grid()->Items()) EXPECT_FALSE(item->Thumb.isNull());
  const QImage kept = panel.Grid()->Items()[0]->Thumb;

  // Add mode queues all again from tile 0.
  panel.SetAdditive(true);
  EXPECT_EQ(panel.Queue().front(), 0);
  EXPECT_EQ(static_cast<int>(panel.Queue().size()), count);
  // A failed tile keeps its picture.
  fail = true;
  // With the clock standing still, one tick takes the whole queue, so all three renderings fail
  // together.
  step = 0;
  panel.RenderTick();
  panel.SettlePreviews();
  EXPECT_EQ(panel.Grid()->Items()[0]->Thumb, kept);
  // A nil source stops at once and keeps the pictures.
  fail = false;
  // Fills the queue again, so that removing the source has something to discard. The later Refresh
  // without a source must queue nothing.
  panel.Refresh();
  panel.SetSource(nullptr, nullptr, NeutralWhiteBalance());
  EXPECT_TRUE(panel.Queue().empty());
  EXPECT_FALSE(panel.RenderTimer().isActive());
  EXPECT_EQ(panel.Grid()->Items()[0]->Thumb, kept);
  panel.Refresh();
  EXPECT_TRUE(panel.Queue().empty());
}

TEST_F(PresetPreviewTest, FiltersLookTheSameInBothModes) {
  panel.SetMode(TPresetPanelMode::ppmFilters);
  // The filter's changes do not depend on the mode: the same job state either way.
  std::vector<IEditState> seen;
  // The renderer runs on the preview thread while the list belongs to the test, so each access in
  // it is locked.
  std::mutex lock;
  panel.SetTileRenderer([&](const TPreviewJob& job, IBgraPicture& out) {
    std::lock_guard g(lock);
    if (job.Index == 0) seen.push_back(job.State);
    out = TBgraPicture::Create(8, 6);
    return true;
  });
  panel.SetSource(Image(64, 48), EmptyEditState(), NeutralWhiteBalance());
  panel.SourceTimerFired();
  panel.RenderTick();
  panel.SettlePreviews();
  // Changing the mode queues every tile again, which gives the second recorded state for tile 0.
  panel.SetAdditive(true);
  panel.RenderTick();
  panel.SettlePreviews();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0]->SameAs(seen[1]));
}

// Mean absolute difference of two pictures of one size, per channel byte.
double MeanDifference(const QImage& a, const QImage& b) {
  // Different sizes count as the greatest possible difference. This also keeps the loops from
  // reading past the end of a shorter row.
  if (a.size() != b.size()) return 255;
  double sum = 0;
  for (int y = 0; y < a.height(); ++y) {
    const std::uint8_t* ra = a.constScanLine(y);
    const std::uint8_t* rb = b.constScanLine(y);
    // All four bytes of a pixel count, including alpha. If the three colours differ by 8 and alpha
    // is equal, the result is 24 / 4 = 6.
    for (int x = 0; x < a.width() * 4; ++x) sum += std::abs(int(ra[x]) - int(rb[x]));
  }
  return sum / (a.width() * a.height() * 4.0);
}

TEST_F(PresetPreviewTest, GpuDrawsTheTilesWhenItIsReady) {
  // Tiles drawn on the CPU first, as the oracle.
  panel.SetTileRenderer(RenderPresetTile);
  const ILinearImage photo = Image(200, 150);
  auto drain = [&] {
    // A constant clock means that no tick runs out of time, so the loop below ends as soon as all
    // tiles have been handed out.
    panel.SetClock([] { return 0; });
    panel.SetSource(photo, EmptyEditState(), NeutralWhiteBalance());
    panel.SourceTimerFired();
    while (!panel.Queue().empty()) panel.RenderTick();
    panel.SettlePreviews();
  };
  drain();
  std::vector<QImage> cpu;
  for (const auto& item : panel.Grid()->Items()) cpu.push_back(item->Thumb);

  // A renderer that is not built yet: the preview thread still draws.
  auto gpu = std::make_shared<TGpuRenderer>();
  panel.SetGpu(gpu);
  drain();
  EXPECT_EQ(panel.GpuTiles(), 0);

  ASSERT_TRUE(gpu->Init()) << "no OpenGL renderer: " << gpu->LastError();
  // Wraps the real renderer in a counter, so that a tile drawn on the preview thread instead of
  // the GPU is noticed. The count is read before drawing starts and compared afterwards.
  panel.SetTileRenderer([&](const TPreviewJob& job, IBgraPicture& out) {
    ++rendered;
    return RenderPresetTile(job, out);
  });
  const int renderedBefore = rendered.load();
  drain();
  const int count = panel.Grid()->Count();
  EXPECT_EQ(panel.GpuTiles(), count);
  EXPECT_EQ(rendered.load(), renderedBefore);  // nothing went to the preview thread
  for (int i = 0; i < count; ++i) {
    const QImage& thumb = panel.Grid()->Items()[i]->Thumb;
    ASSERT_EQ(thumb.size(), cpu[i].size()) << i;
    // The GPU and the CPU may round differently, so a mean difference below 2 out of 255 passes.
    // The same limit serves below to show that two different presets do give different pictures.
    EXPECT_LT(MeanDifference(thumb, cpu[i]), 2.0) << i;
  }
  // The tiles differ from each other: each carries its own preset.
  EXPECT_GT(MeanDifference(panel.Grid()->Items()[0]->Thumb, panel.Grid()->Items()[2]->Thumb), 2.0);

  // The window's renderer gone: the panel does not keep it alive and falls back to the CPU.
  gpu.reset();
  EXPECT_EQ(panel.Gpu(), nullptr);
  drain();
  // The count of GPU tiles stays at its earlier value because this round added none, while the
  // preview thread's counter goes up again.
  EXPECT_EQ(panel.GpuTiles(), count);
  EXPECT_GT(rendered.load(), renderedBefore);
}

}  // namespace
}  // namespace orvid

namespace orvid {
namespace {

// A small landscape written as a real JPEG file and read back through the JPEG codec.
ILinearImage PhotoFromJpeg(const std::string& folder) {
  const int w = 480, h = 320;
  auto picture = TBgraPicture::Create(w, h);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = picture->Row(y);
    for (int x = 0; x < w; ++x) {
      double r, g, b;
      // The skyline lies around row 198 and moves by at most 40 rows either way. It always stays
      // inside the picture, so neither division below can be by zero.
      const double hill = h * 0.62 + 28 * std::sin(x / 53.0) + 12 * std::sin(x / 17.0);
      if (y < hill) {  // sky, brighter at the horizon, a sun at the right
        // Runs from 0 at the top edge to 1 at the skyline, so the sky goes from (70, 120, 210) to
        // (190, 210, 240). The sun reaches down to row 110 at most and so always lies in the sky.
        const double t = y / hill;
        r = 70 + 120 * t, g = 120 + 90 * t, b = 210 + 30 * t;
        const double d = std::hypot(x - 370.0, y - 80.0);
        if (d < 30) r = 255, g = 236, b = 170;
      } else {  // fields
        const double t = (y - hill) / (h - hill);
        r = 60 + 40 * t, g = 130 - 50 * t, b = 40;
      }
      // Painted last, so it covers sky and fields alike wherever the skyline crosses it.
      if (x > 110 && x < 170 && y > 170 && y < 225) r = 190, g = 50, b = 40;  // a red barn
      // The bytes of a pixel are stored as blue, green, red and alpha, hence the reversed order.
      row[x * 4 + 0] = static_cast<std::uint8_t>(std::clamp(b, 0.0, 255.0));
      row[x * 4 + 1] = static_cast<std::uint8_t>(std::clamp(g, 0.0, 255.0));
      row[x * 4 + 2] = static_cast<std::uint8_t>(std::clamp(r, 0.0, 255.0));
      row[x * 4 + 3] = 255;
    }
  }
  const std::vector<std::uint8_t> jpeg = EncodeJpeg(*picture, 90);
  const std::string path = folder + "/landscape.jpg";
  test::WriteFile(path, std::string(jpeg.begin(), jpeg.end()));
  const std::string bytes = test::ReadFile(path);
  const IBgraPicture decoded = DecodeJpeg(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  // Gives null when the file could not be decoded. The callers check for that before they use the
  // photo.
  return decoded ? LinearFromBgra(decoded, 0) : nullptr;
}

void DrainPreviews(TPresetPanel& panel) {
  // The reduced photo has to be ready before tiles can be drawn from it, so the source timer is
  // fired and the background work awaited before the first tick. The panel may use its real clock
  // here, and then a tick handles only part of the queue, hence the loop. The limit of 10000
  // rounds keeps a queue that never empties from hanging the test.
  panel.SourceTimerFired();
  panel.SettlePreviews();
  for (int guard = 0; guard < 10000 && !panel.Queue().empty(); ++guard) {
    panel.RenderTick();
    panel.SettlePreviews();
  }
  panel.SettlePreviews();
}

// The collection of imported presets that named none is stored as "Imported" and headed in the
// user's language; a collection named by its pack keeps its name.
TEST_F(PresetPanelTest, TheDefaultImportedCollectionIsNamedInTheLanguage) {
  CreateImportedPreset(std::string(kDefaultCollection), "Warm", "", Look(0.3), TPresetImportInfo{});
  CreateImportedPreset("Film pack", "Kodak-ish", "", Look(0.2), TPresetImportInfo{});
  TPresetPanel panel;
  panel.resize(300, 700);
  panel.Reload();
  for (const auto& [language, title] : {std::pair{TAppLanguage::alFrench, "Importés"},
                                        std::pair{TAppLanguage::alGerman, "Importiert"},
                                        std::pair{TAppLanguage::alEnglish, "Imported"}}) {
    // English comes last in the list, so the loop itself leaves the localizer as later tests
    // expect it.
    Localizer().SetLanguage(language);
    panel.ApplyLanguage();
    const TPresetGrid& grid = *panel.Grid();
    std::map<std::string, std::string> titles;
    for (std::size_t i = 0; i < grid.CollectionNames().size(); ++i)
      titles[grid.CollectionNames()[i]] = grid.CollectionTitles()[i].toStdString();
    EXPECT_EQ(titles[std::string(kDefaultCollection)], title) << LanguageCode(language);
    // A name given by the pack is not translated, so only the default collection's title changes
    // with the language.
    EXPECT_EQ(titles["Film pack"], "Film pack");
  }
}

class PresetPanelShots : public PresetPanelTest {};

TEST_F(PresetPanelShots, Panels) {
  InstallBuiltInPresets();
  const TPreset mine = CreateCustomPreset(P::pcCustom, "Golden evening", "", Look(0.6));
  CreateCustomPreset(P::pcCustom, "Moody blue", "", Look(-0.7));
  CreateCustomPreset(P::pcCustom, "Bright", "", Look(1.2));
  TPresetImportInfo info;
  info.Format = "Lightroom XMP";
  info.Converted = 12;
  info.Approximated = 2;
  CreateImportedPreset("Film pack", "Kodak-ish", "", Look(0.2), info);
  const ILinearImage photo = PhotoFromJpeg(Dir.Path());
  ASSERT_TRUE(photo);

  test::TFormHost host(QSize(360, 900));
  auto* panel = new TPresetPanel(host.Form());
  host.Dock(panel, TAlign::Client);
  panel->Reload();
  // Two favourites of different kinds, the first built-in preset and a custom one. Their copies
  // appear only after the second reload.
  SetPresetFavorite(panel->Grid()->Items()[0]->Preset, true);
  SetPresetFavorite(mine, true);
  panel->Reload();
  panel->SetSource(photo, EmptyEditState(), NeutralWhiteBalance());
  DrainPreviews(*panel);
  int drawn = 0;
  // Favourite copies count as tiles of their own, so they too must have received a picture.
  for (const auto& item : panel->Grid()->Items()) drawn += item->Thumb.isNull() ? 0 : 1;
  EXPECT_EQ(drawn, panel->Grid()->Count());
  panel->SetAmountTarget("Golden evening", 65);
  // The favourite copy at the top: hovered, it shows its star and its delete box.
  const QRectF fav = panel->Grid()->ItemRect(IndexOf(*panel, "Golden evening", true));
  test::PumpEvents();
  // Taken after the layout has settled and before the pointer moves, so that the later difference
  // contains the hover effect alone.
  const QImage still = test::Grab(panel->Grid());
  test::MoveMouse(panel->Grid(), fav.center() + QPointF(0, 10));
  test::PumpEvents();
  test::Shoot(host.Form(), "preset-panel");
  // Only the hovered tile changes.
  EXPECT_TRUE(test::Inside(test::ChangedBox(still, test::Grab(panel->Grid())), fav.adjusted(-3, -3, 3, 3)));

  // A drag in the custom group: the marker after the neighbour.
  panel->SelectByFile(mine.FileName);
  // Fired by hand so that any scrolling caused by the selection is over before tile rectangles are
  // read.
  panel->ScrollTimerFired();
  test::PumpEvents();
  const QRectF r = panel->Grid()->ItemRect(IndexOf(*panel, "Golden evening"));
  const int other = IndexOf(*panel, "Moody blue");
  test::PressMouse(panel->Grid(), r.center());
  // A short move starts the drag while the pointer is still on its own tile. The picture taken
  // then already shows the lifted tile, so the later comparison picks out the drop marker.
  test::MoveMouse(panel->Grid(), r.center() + QPointF(10, 0));
  const QImage lifted = test::Grab(panel->Grid());
  // Twelve pixels right of the centre means a drop after this neighbour.
  test::MoveMouse(panel->Grid(), panel->Grid()->ItemRect(other).center() + QPointF(12, 0));
  test::PumpEvents();
  EXPECT_EQ(panel->Grid()->DropIndex(), other);
  test::Shoot(host.Form(), "preset-panel-drag");
  // The marker stands by the neighbour's tile.
  const QRectF marker = test::ChangedBox(lifted, test::Grab(panel->Grid()));
  EXPECT_TRUE(marker.intersects(panel->Grid()->ItemRect(other).adjusted(-8, -8, 8, 8))) << test::Describe(marker);
  test::ReleaseMouse(panel->Grid(), QPointF(-50, -50) + panel->Grid()->ItemRect(other).center());

  // A search with no match.
  panel->SearchEdit()->setText("zzzz");
  test::PumpEvents();
  test::Shoot(host.Form(), "preset-panel-nomatch");

  // Filters mode: flat groups.
  panel->SearchEdit()->clear();
  panel->SetMode(TPresetPanelMode::ppmFilters);
  // The photo is set again after the switch to filters, and the previews are drained once more so
  // that the filter tiles have their pictures before the shot.
  panel->SetSource(photo, EmptyEditState(), NeutralWhiteBalance());
  DrainPreviews(*panel);
  test::PumpEvents();
  test::Shoot(host.Form(), "filter-panel");
}

TEST_F(PresetPanelShots, GpuTiles) {
  InstallBuiltInPresets();
  CreateCustomPreset(P::pcCustom, "Golden evening", "", Look(0.6));
  CreateCustomPreset(P::pcCustom, "Moody blue", "", Look(-0.7));
  const ILinearImage photo = PhotoFromJpeg(Dir.Path());
  ASSERT_TRUE(photo);
  auto gpu = std::make_shared<TGpuRenderer>();
  ASSERT_TRUE(gpu->Init()) << "no OpenGL renderer: " << gpu->LastError();

  test::TFormHost host(QSize(360, 900));
  auto* panel = new TPresetPanel(host.Form());
  host.Dock(panel, TAlign::Client);
  // The renderer is handed over before the photo is set, so every tile can be drawn on the GPU and
  // the counts below can be equal.
  panel->SetGpu(gpu);
  panel->Reload();
  panel->SetSource(photo, EmptyEditState(), NeutralWhiteBalance());
  DrainPreviews(*panel);
  EXPECT_EQ(panel->GpuTiles(), panel->Grid()->Count());
  test::PumpEvents();
  const QImage shot = test::Grab(panel->Grid());
  test::Shoot(host.Form(), "preset-panel-gpu");
  // Every tile shows a picture: many colours where a blank tile has one.
  for (int i = 0; i < panel->Grid()->Count(); ++i) {
    const QRectF tile = panel->Grid()->ItemRect(i);
    // Tiles that are not wholly inside the grabbed area are passed over, as are those without a
    // place in it.
    if (!QRectF(0, 0, panel->Grid()->width(), panel->Grid()->height()).contains(tile)) continue;
    // Narrows the tile to a part that holds only picture. For a cell of 84 x 97 that is 19 to 48
    // pixels from the top, well above the title, which starts below the 63 pixels of the picture.
    const QRectF middle = tile.adjusted(tile.width() * 0.3, tile.height() * 0.2, -tile.width() * 0.3, -tile.height() * 0.5);
    EXPECT_FALSE(test::InkBox(shot, middle, test::PixelAt(shot, middle.topLeft()).rgba(), 6).isEmpty()) << i;
  }
  delete panel;
}

}  // namespace
}  // namespace orvid
