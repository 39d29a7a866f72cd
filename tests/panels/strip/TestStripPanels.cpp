#include <gtest/gtest.h>

#include <QPainter>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <cmath>
#include <tuple>

#include <filesystem>
#include <string>
#include <vector>

#include "controls/UChipBar.h"
#include "controls/UMarkDots.h"
#include "controls/UStarRating.h"
#include "controls/UStatusStrip.h"
#include "core/UFolderIndex.h"
#include "develop/UBgraPicture.h"
#include "fixtures/TempDir.h"
#include "panels/UFolderTreeBinder.h"
#include "panels/UStripFilterPanel.h"
#include "panels/USurveyGrid.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

// ---- filter panel ---------------------------------------------------------------------------

struct TReport {
  TPhotoFilter filter;
  std::vector<std::string> tags;
};

TEST(StripFilterPanel, PlacedBesideItsButton) {
  const QSizeF size(300, 250);
  struct TCase {
    QRectF anchor;
    QPointF at;
  };
  const TCase cases[] = {
      {QRectF(600, 500, 30, 24), QPointF(330, 246)},    // above, right-aligned
      {QRectF(600, 100, 30, 24), QPointF(330, 128)},    // no room above: below
      {QRectF(1180, 500, 30, 24), QPointF(898, 246)},   // past the right edge: 2 inside
      {QRectF(100, 500, 30, 24), QPointF(2, 246)},      // past the left edge
  };
  for (const auto& c : cases) EXPECT_EQ(TStripFilterPanel::PlaceAt(c.anchor, size, 1200), c.at) << c.anchor.x();
  EXPECT_EQ(TStripFilterPanel::PlaceAt(QRectF(100, 0, 30, 24), size, 200), QPointF(2, 28));  // narrow form
}

TEST(StripFilterPanelScaled, OpenLoadsSilentlyAndEditsReportAtOnce) {
  test::TFormHost host;
  auto* panel = new TStripFilterPanel(host.Form());
  std::vector<TReport> reports;
  const TConnection panelChangeLink =
      panel->OnChange.Connect([&](const TPhotoFilter& f, const std::vector<std::string>& t) {
        reports.push_back({f, t});
      });

  const QRectF button(1100, 700, 28, 24);
  panel->Open(host.Form(), button, TPhotoFilter{(1 << rsApproved) | 64, 1 << mcRed, 2}, {"sea"}, {});
  ASSERT_TRUE(panel->IsOpen());
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(panel->Filter(), (TPhotoFilter{1 << rsApproved, 1 << mcRed, 2}));
  EXPECT_TRUE(panel->NoTagsLabel()->isVisible());
  EXPECT_FALSE(panel->TagChips()->isVisible());
  EXPECT_EQ(panel->width(), 300);
  EXPECT_EQ(panel->geometry().right() + 1, 1128);
  EXPECT_EQ(panel->geometry().bottom() + 1, 696);
  const int heightWithoutTags = panel->height();

  // The facts arrive: the chips appear, the chosen one selected, and the panel grows upwards.
  panel->SetFolderTags({"alps", "Sea", "snow"});
  EXPECT_TRUE(panel->TagChips()->isVisible());
  EXPECT_FALSE(panel->NoTagsLabel()->isVisible());
  EXPECT_GT(panel->height(), heightWithoutTags);
  EXPECT_EQ(panel->geometry().bottom() + 1, 696);
  EXPECT_TRUE(reports.empty());

  // A click on a star reports at once with the whole filter.
  test::Click(panel->Stars(), QPointF(4 * 22 - 11, 11));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].filter, (TPhotoFilter{1 << rsApproved, 1 << mcRed, 4}));
  EXPECT_EQ(reports[0].tags, (std::vector<std::string>{"sea"}));

  // A click on the chip of a chosen tag removes it, then adds it back.
  const QRectF sea = panel->TagChips()->ChipRects()[1];
  test::Click(panel->TagChips(), sea.center());
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_TRUE(reports[1].tags.empty());
  test::Click(panel->TagChips(), sea.center());
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[2].tags, (std::vector<std::string>{"Sea"}));
  panel->Close();
  EXPECT_FALSE(panel->IsOpen());
}

TEST(StripFilterPanel, TagChosenTwiceGoesInOneClickAndShowAllReportsOnce) {
  test::TFormHost host;
  auto* panel = new TStripFilterPanel(host.Form());
  std::vector<TReport> reports;
  const TConnection panelChangeLink =
      panel->OnChange.Connect([&](const TPhotoFilter& f, const std::vector<std::string>& t) {
        reports.push_back({f, t});
      });
  panel->Open(host.Form(), QRectF(600, 700, 28, 24), TPhotoFilter{3, 7, 5}, {"SEA", "gone", "sea"}, {"Sea", "sky"});
  test::Click(panel->TagChips(), panel->TagChips()->ChipRects()[0].center());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].tags, (std::vector<std::string>{"gone"}));  // a tag without a chip stays chosen

  test::Click(panel->ClearChip(), panel->ClearChip()->ChipRects()[0].center());
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1].filter, DefaultPhotoFilter());
  EXPECT_TRUE(reports[1].tags.empty());
  EXPECT_EQ(panel->Filter(), DefaultPhotoFilter());

  // A click beside the panel lands on the cover and closes it without a report.
  test::Click(host.Form(), QPointF(20, 20));
  EXPECT_FALSE(panel->IsOpen());
  EXPECT_EQ(reports.size(), 2u);
}

// ---- survey grid ----------------------------------------------------------------------------

TEST(SurveyGrid, LayoutTable) {
  const auto one = TSurveyGrid::LayoutCells(1, 1000, 500);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], QRectF(10, 10, 980, 480));
  EXPECT_EQ(TSurveyGrid::PictureArea(one[0]).size(), QSizeF(972, 454));
  EXPECT_EQ(TSurveyGrid::CrossRect(one[0]), QRectF(958, 18, 24, 24));

  const auto columns = [](const std::vector<QRectF>& cells) {
    int c = 0;
    for (const auto& r : cells) c += r.top() == cells[0].top();
    return c;
  };
  EXPECT_EQ(columns(TSurveyGrid::LayoutCells(4, 800, 800)), 2);
  EXPECT_EQ(TSurveyGrid::LayoutCells(4, 800, 800)[3], QRectF(405, 405, 385, 385));
  EXPECT_EQ(columns(TSurveyGrid::LayoutCells(4, 2400, 400)), 4);
  EXPECT_EQ(columns(TSurveyGrid::LayoutCells(3, 1000, 500)), 3);

  // Too many for the area: no cell gets a negative side; here none has room at all.
  for (const auto& [n, w, h] : {std::tuple{200, 1000.0, 500.0}, std::tuple{30, 100.0, 100.0}}) {
    const auto cells = TSurveyGrid::LayoutCells(n, w, h);
    ASSERT_EQ(cells.size(), static_cast<std::size_t>(n));
    for (const auto& r : cells) EXPECT_TRUE(r.width() >= 0 && r.height() >= 0);
  }
  EXPECT_GT(TSurveyGrid::LayoutCells(200, 1000, 500)[199].height(), 22);  // 20 columns of 10 rows
  EXPECT_TRUE(TSurveyGrid::LayoutCells(30, 100, 100)[0].isEmpty());
  EXPECT_TRUE(TSurveyGrid::LayoutCells(2, 20, 500)[0].isEmpty());
}

IBgraPicture Flat(int w, int h, std::uint32_t argb) {
  auto p = TBgraPicture::Create(w, h);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(p->Row(y));
    for (int x = 0; x < w; ++x) row[x] = argb;
  }
  return p;
}

TEST(SurveyGrid, PicturesOnlyGrow) {
  TSurveyGrid grid;
  grid.SetPaths({"/p/a.jpg", "/p/b.jpg"});
  grid.SetPicture("/p/a.jpg", Flat(1600, 1067, 0xFF0000FF), 90);
  grid.SetPicture("/p/a.jpg", Flat(256, 171, 0xFFFF0000), 0);  // a late thumbnail
  EXPECT_EQ(grid.PictureSide("/p/a.jpg"), 1600);
  grid.SetPicture("/p/c.jpg", Flat(10, 10, 0xFF000000), 0);  // not listed
  EXPECT_FALSE(grid.HasPicture("/p/c.jpg"));
  grid.SetPicture("/p/b.jpg", nullptr, 0);
  EXPECT_FALSE(grid.HasPicture("/p/b.jpg"));
  grid.SetPicture("/p/A.jpg", Flat(10, 10, 0xFF000000), 0);  // keys compare exactly
  EXPECT_FALSE(grid.HasPicture("/p/A.jpg"));
  grid.SetPaths({"/p/b.jpg"});
  EXPECT_FALSE(grid.HasPicture("/p/a.jpg"));
  EXPECT_EQ(grid.PictureSide("/p/a.jpg"), 0);
}

// After an edit the stored picture is outdated: the next one replaces it whatever its size, and
// from then on pictures only grow again.
TEST(SurveyGrid, AnOutdatedPictureGivesWayToAnyNewOne) {
  TSurveyGrid grid;
  grid.SetPaths({"/p/a.jpg", "/p/b.jpg", "/p/c.jpg"});
  const IBgraPicture before = Flat(1600, 1067, 0xFF0000FF);
  grid.SetPicture("/p/a.jpg", before, 0);
  grid.Outdate("/p/a.jpg");
  EXPECT_TRUE(grid.Outdated("/p/a.jpg"));
  // It stays on screen until the new picture comes.
  EXPECT_EQ(grid.Picture("/p/a.jpg"), before);
  // A crop made it smaller.
  grid.SetPicture("/p/a.jpg", Flat(1067, 1067, 0xFF00FF00), 90);
  EXPECT_EQ(grid.PictureSide("/p/a.jpg"), 1067);
  EXPECT_FALSE(grid.Outdated("/p/a.jpg"));
  grid.SetPicture("/p/a.jpg", Flat(256, 256, 0xFFFF0000), 0);
  EXPECT_EQ(grid.PictureSide("/p/a.jpg"), 1067);

  // A key without a picture has nothing to outdate; one no longer listed forgets it.
  grid.Outdate("/p/b.jpg");
  EXPECT_FALSE(grid.Outdated("/p/b.jpg"));
  grid.Outdate("/p/a.jpg");
  grid.SetPaths({"/p/b.jpg", "/p/c.jpg"});
  grid.SetPaths({"/p/a.jpg", "/p/b.jpg", "/p/c.jpg"});
  EXPECT_FALSE(grid.Outdated("/p/a.jpg"));

  // An outdated picture whose new one cannot be made shows the failure, not the old edits.
  grid.SetPicture("/p/c.jpg", Flat(1600, 1067, 0xFF0000FF), 0);
  grid.SetFailed("/p/c.jpg");
  EXPECT_TRUE(grid.HasPicture("/p/c.jpg"));
  EXPECT_FALSE(grid.Failed("/p/c.jpg"));
  grid.Outdate("/p/c.jpg");
  grid.SetFailed("/p/c.jpg");
  EXPECT_FALSE(grid.HasPicture("/p/c.jpg"));
  EXPECT_TRUE(grid.Failed("/p/c.jpg"));
}

// A grid filling a 1000 x 500 form, showing the keys.
TSurveyGrid* DockedGrid(test::TFormHost& host, const std::vector<std::string>& paths) {
  auto* grid = new TSurveyGrid;
  host.Dock(grid, TAlign::Client);
  grid->SetPaths(paths);
  return grid;
}

TEST(SurveyGridScaled, MouseActivatesRemovesAndHints) {
  test::TFormHost host(QSize(1000, 500));
  TSurveyGrid* grid = DockedGrid(host, {"/p/a.jpg", "/p/b.jpg"});
  grid->SetActive("/p/a.jpg");
  std::vector<std::string> activated, removed;
  const TConnection gridActivateLink = grid->OnActivate.Connect([&](const std::string& p) { activated.push_back(p); });
  const TConnection gridRemoveLink = grid->OnRemove.Connect([&](const std::string& p) { removed.push_back(p); });
  ASSERT_EQ(grid->Cells().size(), 2u);
  const QRectF b = grid->Cells()[1];
  test::MoveMouse(grid, b.center());
  EXPECT_EQ(grid->HoverCell(), 1);
  EXPECT_EQ(grid->HoverCross(), -1);
  EXPECT_TRUE(grid->Hint().isEmpty());
  EXPECT_EQ(grid->cursor().shape(), Qt::PointingHandCursor);
  test::MoveMouse(grid, TSurveyGrid::CrossRect(b).center());
  EXPECT_EQ(grid->HoverCross(), 1);
  EXPECT_EQ(grid->Hint(), QString("Leave it out of the survey (the file is not touched)"));
  test::Click(grid, TSurveyGrid::CrossRect(b).center());
  test::Click(grid, b.center());
  test::Click(grid, b.center(), Qt::RightButton);
  test::Click(grid, QPointF(5, 5));  // the gutter
  EXPECT_EQ(removed, (std::vector<std::string>{"/p/b.jpg"}));
  EXPECT_EQ(activated, (std::vector<std::string>{"/p/b.jpg"}));
  EXPECT_EQ(grid->CellSidePx(), static_cast<int>(std::lround(b.width() * grid->devicePixelRatioF())));
}

TEST(SurveyGrid, DrawsTheRotatedPictureTurnedAboutItsArea) {
  test::TFormHost host(QSize(1000, 500));
  TSurveyGrid* grid = DockedGrid(host, {"/p/a.jpg"});
  // Left half red, right half blue; turned by 90 degrees clockwise, red comes to the top.
  auto p = TBgraPicture::Create(300, 200);
  for (int y = 0; y < 200; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(p->Row(y));
    for (int x = 0; x < 300; ++x) row[x] = x < 150 ? 0xFFFF0000 : 0xFF0000FF;
  }
  grid->SetPicture("/p/a.jpg", p, 90);
  const QRectF area = TSurveyGrid::PictureArea(grid->Cells()[0]);
  const QImage shot = test::Grab(grid);
  // The turned picture is 454 high (the area's height) and 302.67 wide, centred.
  EXPECT_TRUE(test::ColourNear(test::PixelAt(shot, area.center() + QPointF(0, -100)), 0xFFFF0000, 8));
  EXPECT_TRUE(test::ColourNear(test::PixelAt(shot, area.center() + QPointF(0, 100)), 0xFF0000FF, 8));
  EXPECT_TRUE(test::ColourNear(test::PixelAt(shot, area.center() + QPointF(-140, -50)), 0xFFFF0000, 8));
  EXPECT_FALSE(test::ColourNear(test::PixelAt(shot, area.center() + QPointF(-160, -50)), 0xFFFF0000, 40));
}

// A photo whose picture cannot be made shows the strip's failure mark on its placeholder, until a
// picture comes after all.
TEST(SurveyGrid, FailedPhotoShowsTheStripsMark) {
  test::TFormHost host(QSize(1000, 500));
  TSurveyGrid* grid = DockedGrid(host, {"/p/a.cr3", "/p/b.cr3"});
  grid->SetFailed("/p/a.cr3");
  grid->SetFailed("/p/c.cr3");  // not listed
  EXPECT_TRUE(grid->Failed("/p/a.cr3"));
  EXPECT_FALSE(grid->Failed("/p/b.cr3"));
  EXPECT_FALSE(grid->Failed("/p/c.cr3"));
  // The placeholder of the failed photo differs from the waiting one by the mark in its middle.
  const QImage shot = test::Grab(grid);
  auto holder = [&](int i) {
    const QRectF area = TSurveyGrid::PictureArea(grid->Cells()[static_cast<std::size_t>(i)]);
    return area.adjusted(area.width() * 0.1, area.height() * 0.15, -area.width() * 0.1, -area.height() * 0.15);
  };
  auto crop = [&](const QRectF& r) { return shot.copy(r.toAlignedRect().adjusted(2, 2, -2, -2)); };
  const QImage failed = crop(holder(0)), waiting = crop(holder(1));
  ASSERT_EQ(failed.size(), waiting.size());
  EXPECT_NE(failed, waiting);
  // Only the middle of the placeholder changes.
  int changed = 0, outside = 0;
  const QRect middle(failed.width() / 2 - 30, failed.height() / 2 - 30, 60, 60);
  for (int y = 0; y < failed.height(); ++y)
    for (int x = 0; x < failed.width(); ++x)
      if (failed.pixel(x, y) != waiting.pixel(x, y)) (middle.contains(x, y) ? changed : outside)++;
  EXPECT_GT(changed, 10);
  EXPECT_EQ(outside, 0);
  // A picture after all replaces the mark; leaving the survey forgets it.
  grid->SetPicture("/p/a.cr3", Flat(30, 20, 0xFF00FF00), 0);
  EXPECT_FALSE(grid->Failed("/p/a.cr3"));
  grid->SetFailed("/p/b.cr3");
  grid->SetPaths({"/p/a.cr3"});
  grid->SetPaths({"/p/a.cr3", "/p/b.cr3"});
  EXPECT_FALSE(grid->Failed("/p/b.cr3"));
}

// ---- folder tree ----------------------------------------------------------------------------

struct TCatalogue {
  test::TTempDir tmp;
  std::string root = tmp.Path() + "/photos";
  TFolderIndex index{tmp.File("cat.json")};
  TCatalogue() {
    for (const char* sub : {"/photos/2021/summer", "/photos/2022", "/travel"})
      std::filesystem::create_directories(tmp.Path() + sub);
    index.Add(root);
    index.Add(root + "/2021");
    index.Add(root + "/2021/summer");
    index.Add(root + "/2022");
    index.Add(tmp.Path() + "/travel");
    index.Add(tmp.Path() + "/gone");  // missing on disk
  }
};

QTreeWidgetItem* ItemOf(QTreeWidget& tree, const std::string& path) {
  QTreeWidgetItem* found = nullptr;
  for (QTreeWidgetItemIterator it(&tree); *it; ++it)
    if (TFolderTreeBinder::ItemPath(*it) == path) found = *it;
  return found;
}

TEST(FolderTree, ItemsMirrorTheCatalogue) {
  TCatalogue c;
  QTreeWidget tree;
  TFolderTreeBinder binder(&c.index, &tree);
  binder.Rebuild();
  ASSERT_EQ(tree.topLevelItemCount(), 3);
  QTreeWidgetItem* photos = ItemOf(tree, c.root);
  ASSERT_NE(photos, nullptr);
  EXPECT_EQ(photos->parent(), nullptr);
  EXPECT_EQ(photos->text(0), "photos");
  EXPECT_EQ(photos->toolTip(0).toStdString(), c.root);
  ASSERT_EQ(photos->childCount(), 2);
  EXPECT_EQ(photos->child(0)->child(0)->text(0), "summer");
  QTreeWidgetItem* gone = ItemOf(tree, c.tmp.Path() + "/gone");
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(gone->text(0), QString("⚠ gone"));
  EXPECT_EQ(gone->toolTip(0).toStdString(), c.tmp.Path() + "/gone\nFolder not found (drive disconnected?)");
  EXPECT_NEAR(gone->foreground(0).color().alphaF(), 0.45, 0.01);
  EXPECT_EQ(photos->foreground(0).style(), Qt::NoBrush);
  // The first build opens every branch.
  for (QTreeWidgetItemIterator it(&tree); *it; ++it)
    if ((*it)->childCount() > 0) {
      EXPECT_TRUE((*it)->isExpanded());
    }
}

TEST(FolderTree, RebuildKeepsSelectionAndOpenBranchesSilently) {
  TCatalogue c;
  QTreeWidget tree;
  TFolderTreeBinder binder(&c.index, &tree);
  int selects = 0;
  const TConnection binderSelectLink = binder.OnSelect.Connect([&] { ++selects; });
  binder.Rebuild();
  ASSERT_TRUE(binder.SelectPath(c.root + "/2022/"));  // a trailing separator is no other folder
  EXPECT_EQ(binder.SelectedPath(), c.root + "/2022");
  ItemOf(tree, c.root + "/2021")->setExpanded(false);

  std::filesystem::create_directories(c.root + "/2022/winter/raw");
  c.index.Add(c.root + "/2022/winter");
  c.index.Add(c.root + "/2022/winter/raw");
  binder.Rebuild();
  EXPECT_EQ(binder.SelectedPath(), c.root + "/2022");
  EXPECT_FALSE(ItemOf(tree, c.root + "/2021")->isExpanded());
  EXPECT_TRUE(ItemOf(tree, c.root + "/2022")->isExpanded());
  EXPECT_TRUE(ItemOf(tree, c.root + "/2022/winter")->isExpanded());
  EXPECT_EQ(selects, 0);

  // Exact paths only: another letter case or a folder not listed finds nothing and changes nothing.
  EXPECT_FALSE(binder.SelectPath(c.root + "/2021/Summer"));
  EXPECT_FALSE(binder.SelectPath(c.tmp.Path() + "/elsewhere"));
  EXPECT_FALSE(binder.SelectPath(""));
  EXPECT_EQ(binder.SelectedPath(), c.root + "/2022");
  // Selecting inside a closed branch opens the direct parent.
  EXPECT_TRUE(binder.SelectPath(c.root + "/2021/./summer"));
  EXPECT_TRUE(ItemOf(tree, c.root + "/2021")->isExpanded());
  EXPECT_EQ(selects, 0);

  TFolderIndex other(c.tmp.File("other.json"));
  other.Add(c.root + "/2021");
  other.Add(c.root + "/2021/summer");
  ItemOf(tree, c.root + "/2021")->setExpanded(false);
  binder.SetIndex(&other);
  EXPECT_EQ(tree.topLevelItemCount(), 1);
  EXPECT_TRUE(tree.topLevelItem(0)->isExpanded());
  EXPECT_EQ(binder.SelectedPath(), "");
  binder.SetIndex(nullptr);
  EXPECT_EQ(tree.topLevelItemCount(), 0);
  EXPECT_EQ(selects, 0);
}

TEST(FolderTreeScaled, UserClickReportsOnce) {
  TCatalogue c;
  test::TFormHost host(QSize(400, 400));
  auto* tree = new QTreeWidget;
  tree->setHeaderHidden(true);
  host.Dock(tree, TAlign::Client);
  TFolderTreeBinder binder(&c.index, tree);
  int selects = 0;
  const TConnection binderSelectLink = binder.OnSelect.Connect([&] { ++selects; });
  binder.Rebuild();
  test::PumpEvents();
  QTreeWidgetItem* travel = ItemOf(*tree, c.tmp.Path() + "/travel");
  const QRect r = tree->visualItemRect(travel);
  test::Click(tree->viewport(), QPointF(r.center()));
  EXPECT_EQ(selects, 1);
  EXPECT_EQ(binder.SelectedPath(), c.tmp.Path() + "/travel");
}

}  // namespace
}  // namespace orvid
