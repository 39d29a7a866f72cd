#include <gtest/gtest.h>

#include <QPainter>
#include <QImage>
#include <QPushButton>
#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "IconCases.h"
#include "IconRecorder.h"
#include "controls/UDevelopIcons.h"
#include "controls/UIconButton.h"
#include "controls/foundation/UTextMeasure.h"
#include "controls/foundation/UThemeTokens.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

using test::AllIcons;
using test::TDrawnPath;
using test::TIconCase;
using test::TRecordDevice;

std::vector<TDrawnPath> Record(const TIconPainter& painter, QRectF rect, float opacity = 1) {
  TRecordDevice device;
  QPainter canvas(&device);
  painter(canvas, rect, ThemeText, opacity);
  canvas.end();
  return device.Drawn();
}

QRectF Union(const std::vector<TDrawnPath>& drawn) {
  QRectF all;
  for (const TDrawnPath& d : drawn) all = all.united(d.Bounds);
  return all;
}

std::vector<double> StrokeWidths(const std::vector<TDrawnPath>& drawn) {
  std::vector<double> widths;
  for (const TDrawnPath& d : drawn)
    if (d.Stroked) widths.push_back(d.PenWidth);
  return widths;
}

TEST(IconPainters, DrawInTheCentredSquareOfTheRectangle) {
  for (const TIconCase& icon : AllIcons()) {
    SCOPED_TRACE(icon.Name);
    const std::vector<TDrawnPath> square = Record(icon.Painter, QRectF(0, 0, 20, 20));
    ASSERT_FALSE(square.empty());
    const QRectF inSquare = Union(square);
    EXPECT_TRUE(QRectF(-1e-9, -1e-9, 20 + 2e-9, 20 + 2e-9).contains(inSquare)) << inSquare.x() << "," << inSquare.y();
    // 32 × 20: the same drawing moved 6 to the right (the centred 20 × 20 square, Unit 1).
    const QRectF wide = Union(Record(icon.Painter, QRectF(0, 0, 32, 20)));
    EXPECT_NEAR(wide.left(), inSquare.left() + 6, 1e-6);
    EXPECT_NEAR(wide.right(), inSquare.right() + 6, 1e-6);
    EXPECT_NEAR(wide.top(), inSquare.top(), 1e-6);
    EXPECT_NEAR(wide.bottom(), inSquare.bottom(), 1e-6);
    // 40 × 40 at (100, 50): Unit 2.
    const QRectF big = Union(Record(icon.Painter, QRectF(100, 50, 40, 40)));
    EXPECT_NEAR(big.left(), 100 + 2 * inSquare.left(), 1e-5);
    EXPECT_NEAR(big.width(), 2 * inSquare.width(), 1e-5);
  }
}

TEST(IconPainters, StrokesScaleWithTheIconDownToTheirMinimum) {
  for (const TIconCase& icon : AllIcons()) {
    SCOPED_TRACE(icon.Name);
    const std::vector<double> at20 = StrokeWidths(Record(icon.Painter, QRectF(0, 0, 20, 20)));
    const std::vector<double> at40 = StrokeWidths(Record(icon.Painter, QRectF(0, 0, 40, 40)));
    const std::vector<double> at8 = StrokeWidths(Record(icon.Painter, QRectF(0, 0, 8, 8)));  // Unit 0.4
    ASSERT_EQ(at20.size(), at40.size());
    ASSERT_EQ(at20.size(), at8.size());
    EXPECT_EQ(at20.empty(), icon.Pens.empty());
    std::set<double> used;
    for (std::size_t i = 0; i < at20.size(); ++i) {
      // At Unit 1 a stroke is its factor wide: find its pen.
      const auto pen = std::find_if(icon.Pens.begin(), icon.Pens.end(),
                                    [&](const auto& p) { return std::abs(p.second - at20[i]) < 1e-6; });
      ASSERT_NE(pen, icon.Pens.end()) << "stroke " << i << " is " << at20[i] << " wide";
      used.insert(pen->second);
      EXPECT_NEAR(at40[i], 2 * pen->second, 1e-6) << "stroke " << i;
      EXPECT_NEAR(at8[i], pen->first, 1e-6) << "stroke " << i;
    }
    EXPECT_EQ(used.size(), icon.Pens.size()) << "a listed pen is never used";
  }
  // The menu dots keep a radius of 1.2 pixels.
  for (const TDrawnPath& dot : Record(DrawMenuIcon, QRectF(0, 0, 8, 8))) EXPECT_NEAR(dot.Bounds.width(), 2.4, 1e-6);
}

TEST(IconPainters, ColourOpacityAndCanvasState) {
  TRecordDevice device;
  QPainter canvas(&device);
  canvas.setOpacity(0.7);
  canvas.setPen(QPen(Qt::red, 5));
  DrawLinearMaskIcon(canvas, QRectF(0, 0, 20, 20), ThemeAccent, 0.5f);
  // The frame at the opacity given, then four lines fading out.
  std::vector<double> opacities;
  for (const TDrawnPath& d : device.Drawn()) {
    opacities.push_back(d.Opacity);
    EXPECT_EQ(d.PenColour.rgba(), ThemeAccent);
  }
  const std::vector<double> expected{0.5, 0.5, 0.375, 0.25, 0.125};
  ASSERT_EQ(opacities.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(opacities[i], expected[i], 1e-6);
  // What the painter changed is undone.
  EXPECT_DOUBLE_EQ(canvas.opacity(), 0.7);
  EXPECT_EQ(canvas.pen().color(), QColor(Qt::red));
  EXPECT_DOUBLE_EQ(canvas.pen().widthF(), 5);
  // The knobs of the base tab get a dark face before their ring.
  device.Reset();
  DrawTabIcon(canvas, QRectF(0, 0, 20, 20), TDevelopTab::dtBase, ThemeText, 1);
  const auto& drawn = device.Drawn();
  ASSERT_EQ(drawn.size(), 9u);
  EXPECT_TRUE(drawn[3].Filled && !drawn[3].Stroked);
  EXPECT_EQ(drawn[3].BrushColour.rgba(), 0xFF303030u);
  EXPECT_TRUE(drawn[4].Stroked && !drawn[4].Filled);
}

// At the size of a chip's icon (20 pixels) the linear-gradient tool's stripes keep dark rows
// between them, so the unarmed tool does not look like a lit, switched-on chip.
TEST(IconPainters, LinearMaskStripesStaySeparateAtChipSize) {
  QImage icon(20, 20, QImage::Format_RGB32);
  icon.fill(Qt::black);
  {
    QPainter canvas(&icon);
    canvas.setRenderHint(QPainter::Antialiasing);
    DrawLinearMaskIcon(canvas, QRectF(0, 0, 20, 20), 0xFFFFFFFF, 1);
  }
  // Down the middle column, between the first stripe (y 6.5) and the second (y 8.9).
  int darkest = 255;
  for (int y = 6; y <= 9; ++y) darkest = std::min(darkest, qGray(icon.pixel(10, y)));
  EXPECT_LT(darkest, 64);
  // The stripes themselves are drawn.
  EXPECT_GT(qGray(icon.pixel(10, 6)), 128);
}

TEST(IconPainters, ArcPoints) {
  const TIconGrid grid = TIconGrid::Make(QRectF(0, 0, 20, 20));
  QPainterPath path;
  IconArcTo(path, grid, 10, 10, 5, 0, 90, true);  // 90 / 8 rounds to 11 steps
  ASSERT_EQ(path.elementCount(), 12);
  EXPECT_TRUE(path.elementAt(0).isMoveTo());
  EXPECT_NEAR(path.elementAt(0).x, 15, 1e-9);
  EXPECT_NEAR(path.elementAt(11).y, 15, 1e-9);  // clockwise on screen: 90 points down
  QPainterPath joined(QPointF(0, 0));
  IconArcTo(joined, grid, 10, 10, 5, 300, 240, false);  // backwards; 60 / 8 = 7.5 rounds to even 8
  ASSERT_EQ(joined.elementCount(), 10);
  EXPECT_TRUE(joined.elementAt(1).isLineTo());
  EXPECT_NEAR(joined.elementAt(9).x, 7.5, 1e-9);
  QPainterPath shortArc;
  IconArcTo(shortArc, grid, 10, 10, 5, 0, 20, true);  // never fewer than 6 steps
  EXPECT_EQ(shortArc.elementCount(), 7);
}

// A painter that writes down how it was called.
struct TPaintSpy {
  std::vector<std::pair<std::uint32_t, float>> Calls;
  std::vector<QRectF> Rects;
  TIconPainter Painter() {
    return [this](QPainter&, QRectF r, std::uint32_t colour, float opacity) {
      Calls.emplace_back(colour, opacity);
      Rects.push_back(r);
    };
  }
};

TEST(IconButtonScaled, IconOnlyButton) {
  test::TFormHost host(QSize(300, 200));
  TPaintSpy spy;
  QPushButton* button = CreateIconButton(host.Form(), spy.Painter(), "Delete the mask", 30, 26);
  EXPECT_EQ(button->size(), QSize(30, 26));
  EXPECT_EQ(button->pos(), QPoint(0, 0));
  EXPECT_TRUE(button->text().isEmpty());
  EXPECT_EQ(button->toolTip(), "Delete the mask");
  button->move(40, 30);
  button->show();
  int clicks = 0;
  QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
  // The painted face lets the click through to the button.
  test::Click(button, {15, 13});
  EXPECT_EQ(clicks, 1);
  test::Grab(button);
  ASSERT_FALSE(spy.Rects.empty());
  EXPECT_EQ(spy.Rects.back(), QRectF(7, 5, 16, 16));
  EXPECT_EQ(spy.Calls.back(), std::make_pair(ThemeText, 1.0f));
}

TEST(IconButtonScaled, DisabledDrawsGreyAndComesBack) {
  test::TFormHost host(QSize(300, 200));
  auto* panel = new QWidget;
  host.Dock(panel, TAlign::Client);
  TPaintSpy spy;
  QPushButton* button = CreateIconButton(panel, spy.Painter(), "", 26, 26);
  button->show();
  test::Grab(button);
  EXPECT_EQ(spy.Calls.back(), std::make_pair(ThemeText, 1.0f));
  // Disabled through a parent counts too.
  panel->setEnabled(false);
  test::Grab(button);
  EXPECT_EQ(spy.Calls.back(), std::make_pair(ThemeTextDim, 0.45f));
  panel->setEnabled(true);
  test::Grab(button);
  EXPECT_EQ(spy.Calls.back(), std::make_pair(ThemeText, 1.0f));
  // What the user sees: the disabled icon is darker than the enabled one.
  const QRectF iconRect = IconHolderOf(button)->IconRect();
  auto brightest = [&](const QImage& shot) {
    int best = 0;
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x) best = std::max(best, qGray(shot.pixel(x, y)));
    return best;
  };
  IconHolderOf(button)->SetPainter(DrawCircleShapeIcon);
  const QImage enabled = test::Grab(IconHolderOf(button)).copy(iconRect.toRect());
  button->setEnabled(false);
  const QImage disabled = test::Grab(IconHolderOf(button)).copy(iconRect.toRect());
  EXPECT_GT(brightest(enabled), 200);
  EXPECT_LT(brightest(disabled), 150);
}

TEST(IconButtonScaled, IconAndCaption) {
  test::TFormHost host(QSize(300, 200));
  TPaintSpy spy;
  const std::string caption = "Browse";
  QPushButton* button = CreateIconTextButton(host.Form(), caption, spy.Painter(), 28);
  const double measured = MeasureTextWidth(QString::fromStdString(caption), 12);
  EXPECT_EQ(button->width(), measured + 42);  // 10 + 16 icon + 6 + caption + 10
  EXPECT_EQ(button->height(), 28);
  button->show();
  test::Grab(button);
  EXPECT_EQ(spy.Rects.back(), QRectF(10, 6, 16, 16));
}

}  // namespace
}  // namespace orvid
