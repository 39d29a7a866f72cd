#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <QComboBox>
#include <QScrollBar>
#include <QSpinBox>

#include "controls/foundation/UDockLayout.h"
#include "controls/foundation/UOrvidControl.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

struct TChild {
  TAlign Align;
  QRect Start;  // bounds before docking: gives the size kept and the position that orders
  QMarginsF Margins;
  QRect Expect;
  bool Hidden = false;
};

struct TScene {
  const char* Name;
  QSize Parent;
  QMarginsF Padding;
  std::vector<TChild> Children;
};

const TScene kScenes[] = {
    {"each alignment",
     {400, 300},
     {},
     {{TAlign::Top, {0, 0, 10, 30}, {}, {0, 0, 400, 30}},
      {TAlign::Bottom, {0, 0, 10, 20}, {}, {0, 280, 400, 20}},
      {TAlign::Left, {0, 0, 50, 10}, {}, {0, 30, 50, 250}},
      {TAlign::Right, {0, 0, 60, 10}, {}, {340, 30, 60, 250}},
      {TAlign::Client, {0, 0, 10, 10}, {}, {50, 30, 290, 250}},
      {TAlign::None, {5, 6, 7, 8}, {}, {5, 6, 7, 8}}}},
    {"margins and padding",
     {400, 300},
     {10, 20, 30, 40},
     {{TAlign::Top, {0, 0, 10, 30}, {1, 2, 3, 4}, {11, 22, 356, 30}},
      {TAlign::Bottom, {0, 0, 10, 20}, {5, 6, 7, 8}, {15, 232, 348, 20}},
      {TAlign::Left, {0, 0, 50, 10}, {1, 1, 1, 1}, {11, 57, 50, 168}},
      {TAlign::Client, {0, 0, 10, 10}, {2, 2, 2, 2}, {64, 58, 304, 166}}}},
    {"tops ordered by y, bottoms with the largest y lowest",
     {400, 300},
     {},
     {{TAlign::Top, {0, 500, 10, 10}, {}, {0, 50, 400, 10}},
      {TAlign::Top, {0, 0, 10, 20}, {}, {0, 0, 400, 20}},
      {TAlign::Top, {0, 100, 10, 30}, {}, {0, 20, 400, 30}},
      {TAlign::Bottom, {0, 100000, 10, 10}, {}, {0, 290, 400, 10}},
      {TAlign::Bottom, {0, 0, 10, 20}, {}, {0, 270, 400, 20}}}},
    {"equal positions keep the order of adding",
     {400, 300},
     {},
     {{TAlign::Top, {0, 0, 10, 10}, {}, {0, 0, 400, 10}},
      {TAlign::Top, {0, 0, 10, 20}, {}, {0, 10, 400, 20}},
      {TAlign::Bottom, {0, 0, 10, 10}, {}, {0, 290, 400, 10}},
      {TAlign::Bottom, {0, 0, 10, 20}, {}, {0, 270, 400, 20}}}},
    {"lefts ordered by x, rights with the largest x rightmost",
     {400, 300},
     {},
     {{TAlign::Left, {200, 0, 10, 10}, {}, {20, 0, 10, 300}},
      {TAlign::Left, {0, 0, 20, 10}, {}, {0, 0, 20, 300}},
      {TAlign::Right, {0, 0, 10, 10}, {}, {370, 0, 10, 300}},
      {TAlign::Right, {300, 0, 20, 10}, {}, {380, 0, 20, 300}}}},
    {"hidden children take no room",
     {400, 300},
     {},
     {{TAlign::Top, {0, 0, 10, 30}, {}, {0, 0, 10, 30}, true},
      {TAlign::Top, {0, 10, 10, 20}, {}, {0, 0, 400, 20}},
      {TAlign::Left, {0, 0, 40, 10}, {}, {0, 0, 40, 10}, true},
      {TAlign::Client, {0, 0, 10, 10}, {}, {0, 20, 400, 280}}}},
    {"no room left gives empty sizes, not negative ones",
     {100, 50},
     {},
     {{TAlign::Top, {0, 0, 10, 40}, {}, {0, 0, 100, 40}},
      {TAlign::Bottom, {0, 0, 10, 30}, {}, {0, 20, 100, 30}},
      {TAlign::Client, {0, 0, 10, 10}, {}, {0, 40, 100, 0}}}},
};

// Builds the scene under a parent that is either never shown (every size change must still
// lay out at once) or shown in a window.
void CheckScene(const TScene& scene, bool shown) {
  SCOPED_TRACE(std::string(scene.Name) + (shown ? " (shown)" : " (hidden)"));
  std::unique_ptr<test::TFormHost> host;
  std::unique_ptr<QWidget> own;
  QWidget* parent = nullptr;
  if (shown) {
    host = std::make_unique<test::TFormHost>();
    parent = new QWidget(host->Form());
    host->Dock(parent, TAlign::None);
  } else {
    own = std::make_unique<QWidget>();
    parent = own.get();
  }
  SetWidgetBounds(parent, QRectF(0, 0, scene.Parent.width(), scene.Parent.height()));
  auto* dock = new TDockLayout(parent);
  dock->SetPadding(scene.Padding);
  std::vector<QWidget*> children;
  for (const TChild& c : scene.Children) {
    auto* w = new QWidget(parent);
    w->setGeometry(c.Start);
    if (c.Hidden) w->hide();
    dock->Add(w, c.Align, c.Margins);
    children.push_back(w);
  }
  for (std::size_t i = 0; i < children.size(); ++i) EXPECT_EQ(children[i]->geometry(), scene.Children[i].Expect) << i;
}

TEST(DockLayout, SceneTable) {
  for (const TScene& scene : kScenes) {
    CheckScene(scene, false);
    CheckScene(scene, true);
  }
}

// A parent of 400 x 300: the client area of a shown window, or a widget of its own never shown.
struct TParent {
  std::unique_ptr<test::TFormHost> host;
  std::unique_ptr<QWidget> own;
  QWidget* widget;
  explicit TParent(bool shown)
      : widget(shown ? (host = std::make_unique<test::TFormHost>(QSize(400, 300)))->Form()
                     : (own = std::make_unique<QWidget>()).get()) {
    SetWidgetBounds(widget, QRectF(0, 0, 400, 300));
  }
};

TEST(DockLayout, ReflowsAtOnceWhenAChildChanges) {
  for (const bool shown : {false, true}) {
    SCOPED_TRACE(shown ? "shown" : "hidden");
    TParent under(shown);
    QWidget* parent = under.widget;
    auto* a = new TOrvidControl;
    auto* b = new TOrvidControl;
    auto* client = new QWidget;
    a->SetSize(10, 30);
    b->SetSize(10, 20);
    Dock(parent, a, TAlign::Top);
    Dock(parent, b, TAlign::Top);
    Dock(parent, client, TAlign::Client);
    EXPECT_EQ(b->geometry(), QRect(0, 30, 400, 20));

    a->SetSize(400, 50);  // a taller first row pushes the rest down
    EXPECT_EQ(b->geometry(), QRect(0, 50, 400, 20));
    EXPECT_EQ(client->geometry(), QRect(0, 70, 400, 230));

    a->hide();  // its room goes to the others
    EXPECT_EQ(b->geometry(), QRect(0, 0, 400, 20));
    a->show();
    EXPECT_EQ(b->geometry(), QRect(0, 50, 400, 20));

    TDockLayout::Of(parent)->SetMargins(b, QMarginsF(0, 5, 0, 5));
    EXPECT_EQ(client->geometry(), QRect(0, 80, 400, 220));
    TDockLayout::Of(parent)->SetAlign(b, TAlign::Bottom);
    EXPECT_EQ(b->geometry(), QRect(0, 275, 400, 20));

    SetWidgetBounds(parent, QRectF(0, 0, 300, 200));  // the parent's size
    EXPECT_EQ(client->geometry(), QRect(0, 50, 300, 120));

    delete b;  // a removed child frees its room
    EXPECT_EQ(client->geometry(), QRect(0, 50, 300, 150));
  }
}

TEST(DockLayout, BoundsSetByTheOwnerOrderAlsoWhileShown) {
  for (const bool shown : {false, true}) {
    SCOPED_TRACE(shown ? "shown" : "hidden");
    TParent under(shown);
    QWidget* parent = under.widget;
    auto* first = new QWidget;
    auto* second = new QWidget;
    first->setGeometry(0, 500, 400, 20);
    second->setGeometry(0, 0, 400, 30);
    Dock(parent, first, TAlign::Bottom);
    Dock(parent, second, TAlign::Bottom);
    EXPECT_EQ(first->geometry(), QRect(0, 280, 400, 20));
    // Given the lowest position, the second goes to the bottom, and stays there when its size
    // is set again at that position.
    SetWidgetBounds(second, QRectF(0, 100000, 400, 30));
    EXPECT_EQ(second->geometry(), QRect(0, 270, 400, 30));
    EXPECT_EQ(first->geometry(), QRect(0, 250, 400, 20));
    SetWidgetBounds(second, QRectF(0, 100000, 400, 40));
    EXPECT_EQ(second->geometry(), QRect(0, 260, 400, 40));
    EXPECT_EQ(first->geometry(), QRect(0, 240, 400, 20));
  }
}

TEST(DockLayout, AChildResizedWhereItStandsKeepsItsOrder) {
  for (const bool shown : {false, true}) {
    SCOPED_TRACE(shown ? "shown" : "hidden");
    TParent under(shown);
    QWidget* parent = under.widget;
    // Ordered by small positions; the first grows and pushes the others far below them.
    QWidget* rows[3];
    for (int i = 0; i < 3; ++i) {
      rows[i] = new QWidget;
      rows[i]->setGeometry(0, i, 400, 20);
      Dock(parent, rows[i], TAlign::Top);
    }
    SetWidgetBounds(rows[0], QRectF(0, 0, 400, 100));
    EXPECT_EQ(rows[1]->geometry(), QRect(0, 100, 400, 20));
    // The middle one fits its content where it stands: it stays above the last.
    SetWidgetBounds(rows[1], QRectF(rows[1]->x(), rows[1]->y(), 400, 50));
    EXPECT_EQ(rows[1]->geometry(), QRect(0, 100, 400, 50));
    EXPECT_EQ(rows[2]->geometry(), QRect(0, 150, 400, 20));
  }
}

TEST(DockLayout, NestedLayoutsFollowWhileHidden) {
  QWidget form;
  SetWidgetBounds(&form, QRectF(0, 0, 500, 400));
  auto* panel = new QWidget;
  Dock(&form, panel, TAlign::Left);
  SetWidgetBounds(panel, QRectF(0, 0, 120, 10));
  auto* row = new TOrvidControl;
  row->SetSize(10, 24);
  Dock(panel, row, TAlign::Top, QMarginsF(8, 0, 8, 0));
  EXPECT_EQ(panel->geometry(), QRect(0, 0, 120, 400));
  EXPECT_EQ(row->geometry(), QRect(8, 0, 104, 24));
  SetWidgetBounds(panel, QRectF(0, 0, 200, 10));  // a wider panel widens its rows now
  EXPECT_EQ(row->geometry(), QRect(8, 0, 184, 24));
}

TEST(DockLayout, ScrollContentIsAsHighAsItsChildren) {
  test::TFormHost host(QSize(300, 200));
  auto* box = new TVertScrollBox;
  host.Dock(box, TAlign::Left);
  SetWidgetBounds(box, QRectF(0, 0, 200, 10));
  std::vector<TOrvidControl*> rows;
  for (int i = 0; i < 8; ++i) {
    auto* row = new TOrvidControl;
    row->SetBounds(0, 10 * i, 10, 30);
    box->ContentLayout()->Add(row, TAlign::Top, QMarginsF(0, 0, 0, 4));
    rows.push_back(row);
  }
  test::PumpEvents();
  EXPECT_EQ(box->Content()->height(), 8 * 34);
  // Taller than the view: the bar comes up and the content narrows to what is left.
  EXPECT_TRUE(box->verticalScrollBar()->isVisible());
  EXPECT_EQ(box->Content()->width(), box->viewport()->width());
  EXPECT_EQ(rows[0]->width(), box->viewport()->width());
  EXPECT_LT(box->viewport()->width(), 200);

  for (int i = 0; i < 6; ++i) rows[i]->hide();
  test::PumpEvents();
  EXPECT_EQ(box->Content()->height(), 2 * 34);
  EXPECT_FALSE(box->verticalScrollBar()->isVisible());
  EXPECT_EQ(rows[7]->geometry(), QRect(0, 34, 200, 30));

  // A turn of the wheel over a row that does not take it scrolls the box.
  for (int i = 0; i < 6; ++i) rows[i]->show();
  test::PumpEvents();
  EXPECT_TRUE(test::TurnWheel(rows[1], {5, 5}, -120));
  EXPECT_GT(box->verticalScrollBar()->value(), 0);
}

// A control that takes every turn of the wheel, as a slider does.
class TWheelTaker : public TOrvidControl {
 public:
  int Turns = 0;

 protected:
  bool MouseWheel(Qt::KeyboardModifiers, int, double, double) override {
    ++Turns;
    return true;
  }
};

// A list box in a scroll box takes the wheel only once it has the focus: the wheel passing over it
// scrolls the box and leaves its choice (and the focus) alone. A control that takes the wheel
// keeps it; a list box outside every scroll box is left as Qt makes it.
TEST(DockLayout, AListBoxInAScrollBoxTakesTheWheelOnlyWithTheFocus) {
  test::TFormHost host(QSize(300, 200));
  auto* box = new TVertScrollBox;
  host.Dock(box, TAlign::Left);
  SetWidgetBounds(box, QRectF(0, 0, 200, 150));
  auto* combo = new QComboBox;
  combo->addItems({"same folder", "subfolder", "another folder"});
  combo->setCurrentIndex(1);
  auto* spin = new QSpinBox;
  spin->setRange(0, 10);
  spin->setValue(5);
  combo->resize(100, 26);
  spin->resize(100, 26);
  auto* taker = new TWheelTaker;
  taker->SetBounds(0, 0, 10, 30);
  std::vector<QWidget*> rows = {combo, spin, taker};
  for (int i = 0; i < 6; ++i) {
    auto* filler = new TOrvidControl;
    filler->SetBounds(0, 0, 10, 60);
    rows.push_back(filler);
  }
  for (QWidget* row : rows) box->ContentLayout()->Add(row, TAlign::Top, QMarginsF(0, 0, 0, 4));
  auto* outside = new QComboBox(host.Form());
  outside->addItems({"a", "b", "c"});
  outside->setGeometry(210, 10, 80, 26);
  outside->show();
  test::PumpEvents();
  ASSERT_TRUE(box->verticalScrollBar()->isVisible());
  QScrollBar* bar = box->verticalScrollBar();

  struct TCase {
    const char* what;
    QWidget* under;
    std::function<int()> choice;
  };
  const TCase cases[] = {
      {"drop-down list", combo, [&] { return combo->currentIndex(); }},
      {"spin box", spin, [&] { return spin->value(); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    bar->setValue(0);
    host.Form()->setFocus();
    test::PumpEvents();
    const int before = c.choice();
    // Without the focus: the box scrolls, the choice stays, the focus does not come.
    test::TurnWheel(c.under, {20, 10}, -120);
    EXPECT_EQ(c.choice(), before);
    EXPECT_GT(bar->value(), 0);
    EXPECT_FALSE(c.under->hasFocus());
    // With the focus: the wheel is the list box's, the box stays where it is.
    bar->setValue(0);
    c.under->setFocus();
    test::PumpEvents();
    ASSERT_TRUE(c.under->hasFocus());
    EXPECT_TRUE(test::TurnWheel(c.under, {20, 10}, -120));
    EXPECT_NE(c.choice(), before);
    EXPECT_EQ(bar->value(), 0);
  }

  // A control that takes the wheel keeps it, focus or not.
  bar->setValue(0);
  host.Form()->setFocus();
  test::PumpEvents();
  EXPECT_TRUE(test::TurnWheel(taker, {5, 5}, -120));
  EXPECT_EQ(taker->Turns, 1);
  EXPECT_EQ(bar->value(), 0);

  // Outside a scroll box Qt's list box takes the wheel as it always did.
  EXPECT_TRUE(test::TurnWheel(outside, {20, 10}, -120));
  EXPECT_EQ(outside->currentIndex(), 1);
  EXPECT_TRUE(outside->hasFocus());
}

}  // namespace
}  // namespace orvid
