// The painted lists of the develop column: the plain row list and the mask tree with its open
// flags, picks, chevrons and context-menu reports, and what each paints.
#include <gtest/gtest.h>

#include "controls/UDevelopIcons.h"
#include "panels/UMaskTree.h"
#include "panels/URowList.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

struct TRowListRig {
  test::TFormHost host{QSize(300, 200)};
  TRowList* list = new TRowList;
  std::vector<int> picks;
  TRowListRig() {
    list->setParent(host.Form());
    list->move(10, 10);
    list->show();
    links += list->OnPick.Connect([this](int i) { picks.push_back(i); });
  }
  TConnections links;
};

TEST(RowListScaled, EmptyListKeepsOneRowAndPaintsThePlaceholder) {
  TRowListRig rig;
  rig.list->SetItems({}, -1, "No spots yet");
  EXPECT_EQ(rig.list->width(), 276);
  EXPECT_EQ(rig.list->height(), 26);
  const QImage shot = test::Grab(rig.list);
  // Inside the outlined row nothing is filled.
  EXPECT_FALSE(test::ColourNear(test::PixelAt(shot, {3, 12}), kListRowFill));
  test::Click(rig.list, {100, 12});
  EXPECT_TRUE(rig.picks.empty());
}

TEST(RowListScaled, PicksRowsIncludingTheGapBelowAndNothingPastTheEnd) {
  TRowListRig rig;
  rig.list->SetItems({"one", "two", "three"}, 1, "");
  EXPECT_EQ(rig.list->height(), 3 * 26);
  test::Click(rig.list, {50, 25});  // the 2 px gap under row 0 belongs to row 0
  test::Click(rig.list, {50, 60});
  test::Click(rig.list, {50, 77});
  test::Click(rig.list, {50, 30}, Qt::RightButton);  // other buttons do nothing
  EXPECT_EQ(rig.picks, (std::vector<int>{0, 2, 2}));
  // The list never selects by itself.
  EXPECT_EQ(rig.list->Selected(), 1);
}

TEST(RowListScaled, SelectionAndHoverFills) {
  TRowListRig rig;
  struct TCase {
    int Selected;
    std::uint32_t Row0, Row1;
  } cases[] = {{1, kListRowFill, kListRowSelected}, {-1, kListRowFill, kListRowFill}, {2, kListRowFill, kListRowFill}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Selected);
    rig.list->SetItems({"a", "b"}, c.Selected, "");
    const QImage shot = test::Grab(rig.list);
    EXPECT_TRUE(test::ColourNear(test::PixelAt(shot, {200, 12}), c.Row0));
    EXPECT_TRUE(test::ColourNear(test::PixelAt(shot, {200, 38}), c.Row1));
  }
  test::MoveMouse(rig.list, {100, 12});
  EXPECT_EQ(rig.list->HoverRow(), 0);
  EXPECT_EQ(rig.list->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_TRUE(test::ColourNear(test::PixelAt(test::Grab(rig.list), {200, 12}), kListRowHover));
  // Fewer rows drop a hover past the end.
  test::MoveMouse(rig.list, {100, 38});
  rig.list->SetItems({"a"}, -1, "");
  EXPECT_EQ(rig.list->HoverRow(), -1);
}

// ---- Mask tree ----

TMaskTreeMask Mask(const char* text, int components) {
  TMaskTreeMask m{text, {}};
  for (int i = 0; i < components; ++i) m.Components.push_back({"part " + std::to_string(i), DrawBrushMaskIcon});
  return m;
}

struct TTreeRig {
  test::TFormHost host{QSize(300, 400)};
  TMaskTree* tree = new TMaskTree;
  std::vector<std::string> log;
  TTreeRig() {
    tree->setParent(host.Form());
    tree->move(10, 10);
    tree->show();
    links += tree->OnPickMask.Connect(
        [this](int m, int c) { log.push_back("mask " + std::to_string(m) + " " + std::to_string(c)); });
    links += tree->OnPickComponent.Connect(
        [this](int m, int c) { log.push_back("comp " + std::to_string(m) + " " + std::to_string(c)); });
    links += tree->OnRowMenu.Connect([this](int m, int c, QPointF p) {
      log.push_back("menu " + std::to_string(m) + " " + std::to_string(c) + " " + std::to_string(int(p.y())));
    });
  }
  QPointF Row(int i) const { return {150, i * 26.0 + 12}; }
  TConnections links;
};

TEST(MaskTreeScaled, NoMasksIsOneOutlinedRow) {
  TTreeRig rig;
  rig.tree->SetItems({}, -1, -1, "No masks yet");
  EXPECT_EQ(rig.tree->height(), 26);
  EXPECT_EQ(rig.tree->width(), 276);
  EXPECT_TRUE(rig.tree->Rows().empty());
  test::Click(rig.tree, rig.Row(0));
  EXPECT_TRUE(rig.log.empty());
}

TEST(MaskTreeScaled, OpenFlagsFollowSelectionButSurviveRefills) {
  TTreeRig rig;
  using R = TMaskTree::TRow;
  rig.tree->SetItems({Mask("A", 2), Mask("B", 3)}, 1, 2, "");
  // A newly selected mask opens.
  EXPECT_EQ(rig.tree->Rows(), (std::vector<R>{{0, -1}, {1, -1}, {1, 0}, {1, 1}, {1, 2}}));
  EXPECT_EQ(rig.tree->height(), 5 * 26);
  // The user closes it; a refill with the same selection keeps it closed.
  test::Click(rig.tree, TMaskTree::ChevronRect(1).center());
  EXPECT_EQ(rig.tree->Rows().size(), 2u);
  rig.tree->SetItems({Mask("A", 2), Mask("B", 3), Mask("C", 1)}, 1, 2, "");
  EXPECT_EQ(rig.tree->Rows().size(), 3u);
  EXPECT_EQ(rig.tree->OpenFlags(), (std::vector<bool>{false, false, false}));
  // Selecting another mask opens that one.
  rig.tree->SetItems({Mask("A", 2), Mask("B", 3), Mask("C", 1)}, 0, -1, "");
  EXPECT_EQ(rig.tree->Rows(), (std::vector<R>{{0, -1}, {0, 0}, {0, 1}, {1, -1}, {2, -1}}));
  EXPECT_TRUE(rig.log.empty());  // a chevron press picks nothing
}

TEST(MaskTreeScaled, PicksAndMenus) {
  TTreeRig rig;
  rig.tree->SetItems({Mask("A", 0), Mask("B", 2)}, 1, 0, "");
  // Rows: A, B, B/0, B/1. A has no chevron: a press there picks the mask.
  test::Click(rig.tree, TMaskTree::ChevronRect(0).center());
  test::Click(rig.tree, rig.Row(1));
  test::Click(rig.tree, rig.Row(3));
  test::Click(rig.tree, rig.Row(2), Qt::RightButton);
  test::Click(rig.tree, TMaskTree::ChevronRect(1).center(), Qt::RightButton);  // no chevron test on the right button
  test::Click(rig.tree, rig.Row(4));                                        // below the last row
  test::Click(rig.tree, rig.Row(1), Qt::MiddleButton);
  EXPECT_EQ(rig.log, (std::vector<std::string>{"mask 0 -1", "mask 1 -1", "comp 1 1", "comp 1 0", "menu 1 0 64",
                                               "mask 1 -1", "menu 1 -1 38"}));
}

TEST(MaskTreeScaled, SelectedRowAndItsParentArePainted) {
  TTreeRig rig;
  rig.tree->SetItems({Mask("A", 3), Mask("B", 1)}, 0, 2, "");
  const QImage shot = test::Grab(rig.tree);
  // Row 0 is the parent of the selection, row 3 (component 2) the selected one, indented by 22.
  EXPECT_TRUE(test::ColourNear(test::PixelAt(shot, {260, 12}), kListRowHover));
  EXPECT_TRUE(test::ColourNear(test::PixelAt(shot, {260, 26 * 3 + 12}), kListRowSelected));
  EXPECT_TRUE(test::ColourNear(test::PixelAt(shot, {260, 26 * 1 + 12}), kListRowFill));
  EXPECT_FALSE(test::ColourNear(test::PixelAt(shot, {10, 26 * 3 + 12}), kListRowSelected));
  // The mask row itself selected (component -1).
  rig.tree->SetItems({Mask("A", 3), Mask("B", 1)}, 0, -1, "");
  EXPECT_TRUE(test::ColourNear(test::PixelAt(test::Grab(rig.tree), {260, 12}), kListRowSelected));
}

}  // namespace
}  // namespace orvid
