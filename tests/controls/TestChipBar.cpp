/*
 * Checks a bar of clickable chips from its pure layout function up to its painted pixels. TChipRig
 * puts one bar in a window and records the picks it reports; TextChips builds items for it, and
 * the tests then drive the mouse or the selection and read back rectangles, hint, cursor or
 * colours. Selection is seen through the colour of a chip's face, since the tests read no flag
 * directly. Positions are taken from ChipRects after SetItems, so items must be set before a chip
 * is clicked or sampled.
 */
#include <gtest/gtest.h>

#include <vector>

#include "controls/UChipBar.h"
#include "controls/foundation/UTextMeasure.h"
#include "controls/foundation/UThemeTokens.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

// links is declared last and so destroyed first, before picks, which the connected lambda writes
// to through this.
struct TChipRig {
  test::TFormHost host{QSize(700, 300)};
  TChipBar* bar = new TChipBar;
  std::vector<int> picks;
  TChipRig() {
    host.Dock(bar, TAlign::None);
    bar->SetBounds(10, 10, bar->width(), bar->height());
    links += bar->OnPick.Connect([this](int i) { picks.push_back(i); });
    // Parks the pointer in the far corner, so that no chip starts out hovered and shows the hover
    // colour instead of its resting one.
    test::MoveMouse(host.Form(), {690, 290});
  }
  // In the bar's own coordinates, as the mouse helpers take them with the bar as target. The index
  // is not checked, so the items must already be set.
  QPointF Centre(int i) const { return bar->ChipRects()[i].center(); }
  // The face of a chip, a little inside its left edge, as the user sees it.
  QColor Face(int i) const {
    const QRectF r = bar->ChipRects()[i];
    return test::PixelAt(test::Grab(bar), QPointF(r.left() + 3, r.center().y()));
  }
  TConnections links;
};

std::vector<TChipItem> TextChips(std::initializer_list<const char*> texts) {
  std::vector<TChipItem> items;
  for (const char* t : texts) items.push_back({t, {}, {}, std::string("hint ") + t});
  return items;
}

TEST(ChipBar, LayoutWrapsAt276) {
  double h = 0;
  // Chips are 4 apart: four of 60 with three gaps end at 4 * 60 + 3 * 4 = 252.
  std::vector<QRectF> r = TChipBar::LayoutChips({60, 60, 60, 60}, h);
  EXPECT_EQ(r[3], QRectF(192, 0, 60, 26));  // ends at 252: one row
  EXPECT_EQ(h, 26);
  r = TChipBar::LayoutChips({60, 60, 60, 60, 30}, h);
  EXPECT_EQ(r[1].left(), 64);
  EXPECT_EQ(r[4], QRectF(0, 30, 30, 26));  // 256 + 30 > 276: a second row
  // Two rows of 26 and the gap of 4 between them.
  EXPECT_EQ(h, 56);
  r = TChipBar::LayoutChips({60, 60, 60, 60, 20}, h);
  EXPECT_EQ(r[4], QRectF(256, 0, 20, 26));  // ends exactly at 276
  // A chip wider than the bar stays alone on its row.
  r = TChipBar::LayoutChips({20, 300, 20}, h);
  // The wide chip can't follow the 20 on the first row, and nothing fits after it, so there are
  // three rows: 3 * 26 + 2 * 4 = 86.
  EXPECT_EQ(r[1], QRectF(0, 30, 300, 26));
  EXPECT_EQ(r[2], QRectF(0, 60, 20, 26));
  EXPECT_EQ(h, 86);
  r = TChipBar::LayoutChips({}, h);
  // Without chips the bar keeps the height of one row instead of collapsing to 0.
  EXPECT_EQ(h, 26);
}

TEST(ChipBarScaled, ItemsSizesAndHeight) {
  TChipRig rig;
  EXPECT_EQ(rig.bar->size(), QSize(276, 26));
  std::vector<TChipItem> items = TextChips({"Auto", "Vertical", "Level", "Full", "Guided upright"});
  items.push_back({"", TGeometryGlyph::ggFlipVertical, {}, "flip"});
  rig.bar->SetItems(items);
  std::vector<double> widths;
  for (const TChipItem& item : items)
    widths.push_back(item.Text.empty() ? 36 : MeasureTextWidth(QString::fromStdString(item.Text), 11) + 24);
  double h = 0;
  // LayoutChips also writes h, which the next two checks read, so this line has to come first.
  EXPECT_EQ(rig.bar->ChipRects(), TChipBar::LayoutChips(widths, h));
  EXPECT_EQ(rig.bar->height(), h);
  EXPECT_GT(h, 26);  // these do not fit on one row
  // The wrap width stays 276 however wide the bar is made.
  rig.bar->SetBounds(10, 10, 600, rig.bar->height());
  // Sets the items again after the resize, so that the layout is worked out anew with the bar at
  // 600.
  rig.bar->SetItems(items);
  EXPECT_EQ(rig.bar->ChipRects(), TChipBar::LayoutChips(widths, h));
  EXPECT_EQ(rig.bar->width(), 600);
}

TEST(ChipBarScaled, ClicksReportAndNeverSelect) {
  TChipRig rig;
  test::Click(rig.bar, {10, 13});  // empty bar
  EXPECT_TRUE(rig.picks.empty());
  rig.bar->SetItems(TextChips({"One", "Two", "Three"}));
  test::Click(rig.bar, rig.Centre(1));
  test::Click(rig.bar, rig.Centre(2), Qt::RightButton);
  test::Click(rig.bar, rig.Centre(0));
  // The right click on chip 2 leaves no entry, and the left clicks are listed in the order they
  // came.
  EXPECT_EQ(rig.picks, (std::vector<int>{1, 0}));
  // Chip 1 is sampled because the last click was on chip 0, so the pointer no longer rests on it.
  EXPECT_TRUE(test::ColourNear(rig.Face(1), ThemeControl));
  // Edges: left and top belong to a chip, right and bottom do not.
  const QRectF r = rig.bar->ChipRects()[0];
  EXPECT_EQ(rig.bar->ChipAt(r.topLeft()), 0);
  EXPECT_EQ(rig.bar->ChipAt({r.right(), r.center().y()}), -1);
  EXPECT_EQ(rig.bar->ChipAt({r.center().x(), r.bottom()}), -1);
  EXPECT_EQ(rig.bar->ChipAt({r.right() - 0.01, r.bottom() - 0.01}), 0);
  EXPECT_EQ(rig.bar->ChipAt(rig.bar->ChipRects()[1].topLeft()), 1);
}

TEST(ChipBarScaled, SelectionFlags) {
  TChipRig rig;
  rig.bar->SetItems(TextChips({"A", "B", "C", "D"}));
  rig.bar->SetSelected(1, true);
  rig.bar->SetSelected(3, true);
  rig.bar->SetSelected(9, true);  // ignored
  rig.bar->SetSelected(-1, true);
  EXPECT_TRUE(test::ColourNear(rig.Face(1), ThemeAccentDark));
  EXPECT_TRUE(test::ColourNear(rig.Face(3), ThemeAccentDark));
  EXPECT_TRUE(test::ColourNear(rig.Face(0), ThemeControl));
  // Fewer items keep the flags of the indexes left; new ones start clear.
  rig.bar->SetItems(TextChips({"A", "B"}));
  EXPECT_TRUE(test::ColourNear(rig.Face(1), ThemeAccentDark));
  // Index 1 kept its flag through the shorter list; index 3 was dropped with its item and comes
  // back clear.
  rig.bar->SetItems(TextChips({"A", "B", "C", "D"}));
  EXPECT_TRUE(test::ColourNear(rig.Face(1), ThemeAccentDark));
  EXPECT_TRUE(test::ColourNear(rig.Face(3), ThemeControl));
  rig.bar->SelectOnly(2);
  EXPECT_TRUE(test::ColourNear(rig.Face(2), ThemeAccentDark));
  EXPECT_TRUE(test::ColourNear(rig.Face(1), ThemeControl));
  // -1 matches no chip, so this clears the whole selection.
  rig.bar->SelectOnly(-1);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(test::ColourNear(rig.Face(i), ThemeControl)) << i;
}

TEST(ChipBarScaled, HoverHintAndCursor) {
  TChipRig rig;
  rig.bar->SetItems(TextChips({"One", "Two"}));
  test::MoveMouse(rig.bar, rig.Centre(1));
  EXPECT_EQ(rig.bar->HoverIndex(), 1);
  EXPECT_EQ(rig.bar->Hint(), "hint Two");
  EXPECT_EQ(rig.bar->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_TRUE(test::ColourNear(rig.Face(1), ThemeHover));
  // Between chips: no chip, no hint.
  test::MoveMouse(rig.bar, {rig.bar->ChipRects()[0].right() + 2, 13});
  EXPECT_EQ(rig.bar->HoverIndex(), -1);
  EXPECT_TRUE(rig.bar->Hint().isEmpty());
  EXPECT_EQ(rig.bar->cursor().shape(), Qt::ArrowCursor);
  // Goes back onto a chip first, so that the next check sees the hover cleared by leaving the bar
  // and not by the gap.
  test::MoveMouse(rig.bar, rig.Centre(0));
  test::MoveMouse(rig.host.Form(), {690, 290});
  EXPECT_EQ(rig.bar->HoverIndex(), -1);
}

TEST(ChipBarScaled, ContentOfAChip) {
  TChipRig rig;
  std::vector<QRectF> painted;
  std::vector<std::uint32_t> colours;
  // Stands in for an icon and notes where and in which colour it is asked to paint; it draws
  // nothing itself.
  TIconPainter spy = [&](QPainter&, QRectF r, std::uint32_t colour, float) {
    painted.push_back(r);
    colours.push_back(colour);
  };
  rig.bar->SetItems({{"Text wins", {}, spy, ""}, {"", {}, spy, ""}});
  rig.bar->SelectOnly(1);
  test::Grab(rig.bar);
  ASSERT_FALSE(painted.empty());
  // An icon chip is 36 by 26, so taking 8 off each side and 3 off top and bottom leaves the 20 by
  // 20 checked below.
  for (const QRectF& r : painted) EXPECT_EQ(r, rig.bar->ChipRects()[1].adjusted(8, 3, -8, -3));  // only the icon chip
  EXPECT_EQ(painted.back().size(), QSizeF(20, 20));
  EXPECT_EQ(colours.back(), ThemeTextStrong);  // selected
}

}  // namespace
}  // namespace orvid
