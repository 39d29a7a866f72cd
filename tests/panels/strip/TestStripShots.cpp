// Screenshots of the strip filter panel, the survey grid and the folder tree, each checked for
// what it shows (suites "...Shots").
#include <gtest/gtest.h>

#include <QPainter>
#include <QTreeWidget>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "controls/foundation/UThemeTokens.h"
#include "core/UFolderIndex.h"
#include "decode/UJpegCodec.h"
#include "fixtures/RasterBuilder.h"
#include "fixtures/TempDir.h"
#include "panels/UFolderTreeBinder.h"
#include "panels/UStripFilterPanel.h"
#include "panels/USurveyGrid.h"
#include "uikit/ShotCheck.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

// A filmstrip toolbar stand-in with a filter button at its right end.
class TToolbar : public TOrvidControl {
 public:
  using TOrvidControl::TOrvidControl;
  QRectF Button() const { return QRectF(width() - 40, 8, 28, 24); }

 protected:
  void Paint(QPainter& canvas) override {
    canvas.fillRect(rect(), QColor::fromRgba(ThemeSurface));
    canvas.fillRect(Button(), QColor::fromRgba(ThemeControl));
    canvas.setPen(QColor::fromRgba(ThemeText));
    const QRectF b = Button().adjusted(7, 7, -7, -7);
    canvas.drawLine(b.topLeft(), QPointF(b.center().x(), b.bottom() - 4));
    canvas.drawLine(b.topRight(), QPointF(b.center().x(), b.bottom() - 4));
    canvas.drawLine(b.topLeft(), b.topRight());
  }
};

// The panel's place in the form: above the toolbar's button, inside the window.
QRectF ShootPanel(const std::vector<std::string>& folderTags, const QString& name) {
  test::TFormHost host(QSize(700, 520));
  auto* bar = new TToolbar;
  host.Dock(bar, TAlign::Bottom, {});
  bar->SetSize(700, 40);
  auto* back = new TOrvidControl;
  host.Dock(back, TAlign::Client);
  test::PumpEvents();
  auto* panel = new TStripFilterPanel(host.Form());
  const QRectF anchor = bar->LocalToAbsolute(bar->Button());
  panel->Open(host.Form(), anchor, TPhotoFilter{(1 << rsApproved) | (1 << rsUnset), (1 << mcRed) | (1 << mcGreen), 2},
              {"Beach"}, folderTags);
  test::PumpEvents();
  const QImage before = test::Grab(host.Form());
  const QImage shot = test::Shoot(host.Form(), name);
  const QRectF placed(panel->mapTo(host.Form(), QPoint(0, 0)), QSizeF(panel->size()));
  EXPECT_TRUE(panel->isVisible());
  EXPECT_TRUE(test::Inside(placed, QRectF(0, 0, 700, 520)));
  EXPECT_LE(placed.bottom(), anchor.top() + 1);
  EXPECT_GT(placed.right(), anchor.left());
  // Drawn where it stands: it covers the plain area above the toolbar.
  EXPECT_GT(test::InkBox(shot, placed.adjusted(2, 2, -2, -2), ThemeSurface).width(), placed.width() * 0.8);
  return placed;
}

TEST(StripShots, FilterPanel) {
  const QRectF withTags = ShootPanel({"Alps", "Beach", "Family", "Night", "Portrait", "Street", "Été"}, "strip-filter-tags");
  const QRectF without = ShootPanel({}, "strip-filter-no-tags");
  // The tags' row takes room of its own.
  EXPECT_GT(withTags.height(), without.height());
}

// A landscape as a camera might have taken it: sky, sun, hills and a lake, its hues by `seed`.
std::string SceneJpeg(int w, int h, int seed) {
  test::TJpegSpec spec;
  spec.width = w;
  spec.height = h;
  spec.quality = 92;
  spec.samples.resize(static_cast<std::size_t>(w) * h * 3);
  const double sunX = w * (0.25 + 0.15 * seed), sunY = h * 0.3;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double fy = static_cast<double>(y) / h, fx = static_cast<double>(x) / w;
      double r = 80 + 120 * fy, g = 130 + 80 * fy, b = 230 - 40 * fy;  // sky
      if (seed == 2) r += 90 * (1 - fy), g += 20, b -= 80;               // a sunset
      const double hill = 0.55 + 0.08 * std::sin(fx * 6.3 + seed) + 0.04 * std::sin(fx * 17 + seed * 2);
      if (fy > hill) r = 50 + 30 * seed, g = 110 - 10 * seed + 40 * (fy - hill), b = 50;
      if (fy > 0.8) r = 40, g = 90 + 30 * std::sin(fx * 40 + fy * 90), b = 150;  // water
      if (std::hypot(x - sunX, y - sunY) < h * 0.07) r = 255, g = 235, b = 160;
      auto* px = &spec.samples[(static_cast<std::size_t>(y) * w + x) * 3];
      px[0] = static_cast<std::uint8_t>(std::clamp(r, 0.0, 255.0));
      px[1] = static_cast<std::uint8_t>(std::clamp(g, 0.0, 255.0));
      px[2] = static_cast<std::uint8_t>(std::clamp(b, 0.0, 255.0));
    }
  return test::BuildJpeg(spec);
}

TEST(StripShots, SurveyGrid) {
  test::TTempDir tmp;
  std::vector<std::string> paths;
  std::vector<IBgraPicture> pictures;
  for (int i = 0; i < 4; ++i) {
    const std::string path = tmp.File("IMG_00" + std::to_string(41 + i) + ".jpg");
    test::WriteFile(path, SceneJpeg(i == 3 ? 480 : 600, i == 3 ? 320 : 400, i));
    const std::string bytes = test::ReadFile(path);
    pictures.push_back(DecodeJpeg({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, 1600));
    ASSERT_TRUE(pictures.back());
    paths.push_back(path);
  }
  paths[2] += "|2";  // a virtual copy shows its numeral in the label
  test::TFormHost host(QSize(1000, 640));
  auto* grid = new TSurveyGrid;
  host.Dock(grid, TAlign::Client);
  grid->SetPaths(paths);
  for (int i = 0; i < 4; ++i) grid->SetPicture(paths[i], pictures[i], i == 1 ? 90 : 0);
  grid->SetActive(paths[0]);
  test::PumpEvents();
  ASSERT_EQ(grid->Cells().size(), 4u);
  const QImage idle = test::Grab(grid);
  test::MoveMouse(grid, TSurveyGrid::CrossRect(grid->Cells()[2]).center());
  test::PumpEvents();
  test::Shoot(host.Form(), "survey-grid");
  // The pointer on a cell's cross changes that cell alone; every cell lies inside the grid.
  EXPECT_TRUE(test::Inside(test::ChangedBox(idle, test::Grab(grid)), grid->Cells()[2]));
  for (const QRectF& cell : grid->Cells()) EXPECT_TRUE(test::Inside(cell, QRectF(0, 0, grid->width(), grid->height())));

  grid->SetPaths({});
  grid->SetEmptyText("Choose photos in the strip");
  test::PumpEvents();
  const QImage empty = test::Shoot(host.Form(), "survey-empty");
  // The text alone, in the middle.
  const QRectF text = test::InkBox(empty, QRectF(grid->geometry()), test::PixelAt(empty, {2, 2}).rgba());
  EXPECT_TRUE(test::Inside(text, QRectF(grid->geometry())));
  EXPECT_NEAR(text.center().x(), grid->geometry().center().x(), 3);
  EXPECT_LT(text.height(), 40);
}

TEST(StripShots, FolderTree) {
  test::TTempDir tmp;
  for (const char* sub : {"/Photos/2021/Summer", "/Photos/2021/Winter", "/Photos/2022", "/Travel/Japan"})
    std::filesystem::create_directories(tmp.Path() + sub);
  TFolderIndex index(tmp.File("catalogue.json"));
  for (const char* sub : {"/Photos", "/Photos/2021", "/Photos/2021/Summer", "/Photos/2021/Winter", "/Photos/2022",
                          "/Travel/Japan", "/Archive on USB"})
    index.Add(tmp.Path() + sub);
  test::TFormHost host(QSize(320, 300));
  auto* tree = new QTreeWidget;
  tree->setHeaderHidden(true);
  host.Dock(tree, TAlign::Client);
  TFolderTreeBinder binder(&index, tree);
  binder.Rebuild();
  binder.SelectPath(tmp.Path() + "/Photos/2021/Summer");
  test::PumpEvents();
  const QImage shot = test::Shoot(host.Form(), "folder-tree");
  // The chosen folder is on screen and its row is drawn as chosen, unlike its neighbour.
  QTreeWidgetItem* chosen = tree->currentItem();
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(chosen->text(0).toStdString(), "Summer");
  QTreeWidgetItem* next = tree->itemBelow(chosen);
  ASSERT_NE(next, nullptr);
  const QRect row = tree->visualItemRect(chosen), other = tree->visualItemRect(next);
  ASSERT_TRUE(tree->viewport()->rect().contains(row));
  const QPoint offset = tree->viewport()->mapTo(host.Form(), QPoint(0, 0));
  const QPointF at(tree->viewport()->width() - 6, row.center().y()), besideAt(tree->viewport()->width() - 6, other.center().y());
  EXPECT_FALSE(test::ColourNear(test::PixelAt(shot, at + offset), test::PixelAt(shot, besideAt + offset).rgba(), 6));
}

}  // namespace
}  // namespace orvid
