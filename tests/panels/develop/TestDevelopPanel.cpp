// The develop panel frame: tabs, targets and their listeners, focusing sections, solo clicks,
// the target bar per tab, the mask banner, the target picker and the histogram render.
#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollBar>

#include "controls/UHistogramView.h"
#include "controls/foundation/UDockLayout.h"
#include "core/UEditParams.h"
#include "develop/UGeometry.h"
#include "panels/UDevelopPanel.h"
#include "panels/UPanelSection.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

// A panel filling a form of its own. The default height of 800 suits most tests; those about
// scrolling pass a lower one so that the column overflows.
struct TPanelRig {
  test::TFormHost host;
  TDevelopPanel* panel = new TDevelopPanel;
  explicit TPanelRig(QSize size = QSize(340, 800)) : host(size) { host.Dock(panel, TAlign::Client); }
  // Gives null when the tab has no section with that id.
  TPanelSection* S(TDevelopTab tab, const char* id) const { return panel->Section(tab, id); }
};

TEST(DevelopPanelScaled, StartsOnBaseWithTableStates) {
  TPanelRig rig;
  EXPECT_EQ(rig.panel->Tab(), TDevelopTab::dtBase);
  EXPECT_EQ(rig.panel->Target(), "g");
  // The loop below uses the table's index on the section list, so unequal lengths must stop the
  // test here.
  ASSERT_EQ(rig.panel->Sections().size(), kDevelopSections.size());
  // Sums the heights of the visible sections. Those of other tabs are in the list too but hidden,
  // and they must not take up room.
  double y = 0;
  for (std::size_t i = 0; i < kDevelopSections.size(); ++i) {
    TPanelSection* s = rig.panel->Sections()[i];
    EXPECT_EQ(s->Expanded(), kDevelopSections[i].Expanded) << i;
    EXPECT_EQ(s->Flags(), kDevelopSections[i].Flags) << i;
    EXPECT_EQ(s->isVisible(), kDevelopSections[i].Tab == TDevelopTab::dtBase) << i;
    if (s->isVisible()) {
      EXPECT_EQ(s->y(), y) << i;  // stacked in table order without gaps
      y += s->height();
    }
  }
  EXPECT_EQ(rig.S(TDevelopTab::dtBase, "wb")->Title(), "White balance");
  EXPECT_EQ(rig.S(TDevelopTab::dtBase, "wb")->Content()->findChild<QLabel*>("soon")->text(), "Controls coming soon");
  // Ids are matched with their letter case and within one tab: "WB" finds nothing, and neither
  // does "wb" on the detail tab.
  EXPECT_EQ(rig.panel->Section(TDevelopTab::dtBase, "WB"), nullptr);
  EXPECT_EQ(rig.panel->Section(TDevelopTab::dtDetail, "wb"), nullptr);
}

TEST(DevelopPanelScaled, FocusToTable) {
  struct TCase {
    const char* focus;
    TDevelopTab tab;
    const char* opened;  // section expected open afterwards, or null
  } cases[] = {
      {"base", TDevelopTab::dtBase, nullptr},
      {"Base/filter", TDevelopTab::dtBase, nullptr},  // tab names keep their letter case
      {"detail/sharpen", TDevelopTab::dtDetail, "sharpen"},
      {"geometry/lens", TDevelopTab::dtGeometry, "lens"},
      {"base/filter", TDevelopTab::dtBase, "filter"},
      {"base/Filter", TDevelopTab::dtBase, nullptr},
      {"color/", TDevelopTab::dtColor, nullptr},
      {"nothing/wb", TDevelopTab::dtBase, nullptr},
      {"", TDevelopTab::dtBase, nullptr},
  };
  for (const TCase& c : cases) {
    // A fresh panel for each row, since an opened section or a changed tab would otherwise carry
    // over into the next case.
    TPanelRig rig;
    int tabChanges = 0;
    const TConnection panelTabChangeLink = rig.panel->OnTabChange.Connect([&](TDevelopTab) { ++tabChanges; });
    rig.panel->FocusTo(c.focus);
    EXPECT_EQ(rig.panel->Tab(), c.tab) << c.focus;
    // The panel starts on the base tab, so a case that ends there must raise no event and one that
    // goes elsewhere exactly one.
    EXPECT_EQ(tabChanges, c.tab == TDevelopTab::dtBase ? 0 : 1) << c.focus;
    bool open = false;
    if (c.opened != nullptr) {
      TPanelSection* s = rig.S(c.tab, c.opened);
      EXPECT_TRUE(s->Expanded()) << c.focus;
      // Stored states are keyed by tab id, a point and section id, such as "detail.sharpen".
      // StoredOpen tells whether there is an entry and fills open, which is why open is read after
      // the call in the same expression.
      EXPECT_TRUE(rig.panel->StoredOpen(std::string(DevelopTabId(c.tab)) + "." + c.opened, open) && open) << c.focus;
    } else {
      // The filter section starts closed, so it shows whether a path that names no valid section
      // opened it after all; nothing may be stored for it either.
      EXPECT_FALSE(rig.S(TDevelopTab::dtBase, "filter")->Expanded()) << c.focus;
      EXPECT_FALSE(rig.panel->StoredOpen("base.filter", open)) << c.focus;
    }
  }
}

TEST(DevelopPanelScaled, FocusScrollsOnlyWithATabSwitch) {
  TPanelRig rig(QSize(340, 420));
  rig.panel->FocusTo("base/filter");
  rig.panel->FocusTo("base/grain");
  QScrollBar* bar = rig.panel->Scroll()->verticalScrollBar();
  // Were the range 40 or less, setValue(40) would be clamped or land on the end, and the unchanged
  // position below would prove little.
  ASSERT_GT(bar->maximum(), 40);
  bar->setValue(40);
  rig.panel->FocusTo("base/vignette");
  // The section opens on the tab already shown, so the user's scroll position is kept.
  EXPECT_EQ(bar->value(), 40);
  EXPECT_TRUE(rig.S(TDevelopTab::dtBase, "vignette")->Expanded());
  rig.panel->FocusTo("detail/noise");
  EXPECT_EQ(bar->value(), 0);
  // A section that opened grows the column at once.
  const TPanelSection* noise = rig.S(TDevelopTab::dtDetail, "noise");
  // Sharpen is the first section of its tab, so noise starts exactly at its height. No events are
  // pumped before this check, so the layout must already be done.
  EXPECT_EQ(noise->y(), rig.S(TDevelopTab::dtDetail, "sharpen")->height());
}

TEST(DevelopPanelScaled, TargetFallsBackAndListenersRunOnce) {
  TPanelRig rig;
  std::vector<std::string> seen;
  // The listener lasts as long as the returned connection; dropping the result would end it at
  // once.
  TConnection listening = rig.panel->AddTargetListener([&](TDevelopPanel& p, const std::string& t) {
    EXPECT_EQ(&p, rig.panel);
    seen.push_back(t);
  });
  rig.panel->SetTarget("m7");  // no such mask: "g", which it already is
  EXPECT_TRUE(seen.empty());
  rig.panel->SetMasks({{1, "Sky"}, {2, ""}});
  rig.panel->SetTarget("m2");
  // Setting the target it already has must not call the listeners, so seen holds one entry after
  // both calls.
  rig.panel->SetTarget("m2");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(rig.panel->Target(), "m2");
  // Scopes are lower case. "M1" falls back to "g" although mask 1 exists.
  rig.panel->SetTarget("M1");  // not a mask scope
  EXPECT_EQ(rig.panel->Target(), "g");
  rig.panel->SetTarget("m2");
  seen.clear();
  // Dropping the targeted mask moves the target to "g" by itself, and the listeners hear of it
  // once, as they would of a direct change.
  rig.panel->SetMasks({{1, "Sky"}});  // the targeted mask is gone
  EXPECT_EQ(rig.panel->Target(), "g");
  EXPECT_EQ(seen, std::vector<std::string>{"g"});
  listening.Disconnect();
  rig.panel->SetTarget("m1");
  EXPECT_EQ(seen.size(), 1u);
  {
    // A listener that went first is never called.
    const TConnection gone =
        rig.panel->AddTargetListener([&](TDevelopPanel&, const std::string& t) { seen.push_back(t); });
  }
  rig.panel->SetTarget("g");
  EXPECT_EQ(seen.size(), 1u);
}

TEST(DevelopPanelScaled, ListenerRemovedDuringACallDoesNotRun) {
  TPanelRig rig;
  rig.panel->SetMasks({{1, ""}});
  int a = 0, b = 0;
  // Declared before the first listener, whose lambda refers to it, and filled in further down once
  // the second one is registered.
  TConnection second;
  const TConnection first = rig.panel->AddTargetListener([&](TDevelopPanel&, const std::string&) {
    ++a;
    // The first listener runs first and removes the second in the middle of the notification. The
    // panel must therefore check that a listener is still connected right before calling it, not
    // just when the round starts.
    second.Disconnect();
  });
  second = rig.panel->AddTargetListener([&](TDevelopPanel&, const std::string&) { ++b; });
  rig.panel->SetTarget("m1");
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
}

TEST(DevelopPanelScaled, UnchangedMasksDoNotRefresh) {
  TPanelRig rig(QSize(340, 420));
  rig.panel->SetMasks({{1, "Sky"}, {2, "Face"}});
  rig.panel->FocusTo("base/filter");
  QScrollBar* bar = rig.panel->Scroll()->verticalScrollBar();
  bar->setValue(30);
  // An equal list is recognised by its content and skipped, so the scroll position survives.
  rig.panel->SetMasks({{1, "Sky"}, {2, "Face"}});
  EXPECT_EQ(bar->value(), 30);
  // A single changed name is enough to count as a new list.
  rig.panel->SetMasks({{1, "Sky"}, {2, "Faces"}});
  EXPECT_EQ(bar->value(), 0);  // a refresh scrolls to the top
}

TEST(DevelopPanelScaled, SoloClickClosesTheTabsOtherSections) {
  TPanelRig rig;
  TPanelSection* filter = rig.S(TDevelopTab::dtBase, "filter");
  TPanelSection* tone = rig.S(TDevelopTab::dtBase, "tone");
  TPanelSection* sharpen = rig.S(TDevelopTab::dtDetail, "sharpen");
  // Alt and a click on the header make it a solo click: this section opens and the others on its
  // tab close.
  test::Click(filter, {60, 15}, Qt::LeftButton, Qt::AltModifier);
  EXPECT_TRUE(filter->Expanded());
  EXPECT_FALSE(tone->Expanded());
  EXPECT_FALSE(rig.S(TDevelopTab::dtBase, "wb")->Expanded());
  EXPECT_TRUE(sharpen->Expanded());  // another tab: untouched
  // Starts as true so that the false read below must have come from StoredOpen.
  bool open = true;
  EXPECT_TRUE(rig.panel->StoredOpen("base.tone", open));
  EXPECT_FALSE(open);
  // A solo click that closes touches nobody else.
  test::Click(tone, {60, 15});
  // Ctrl works like Alt. The filter is open here, so the click closes it, and tone, reopened by
  // the plain click before, stays open.
  test::Click(filter, {60, 15}, Qt::LeftButton, Qt::ControlModifier);
  EXPECT_FALSE(filter->Expanded());
  EXPECT_TRUE(tone->Expanded());
  // The stored states come back with the tab.
  rig.panel->SetTab(TDevelopTab::dtDetail);
  rig.panel->SetTab(TDevelopTab::dtBase);
  EXPECT_TRUE(tone->Expanded());
  EXPECT_FALSE(filter->Expanded());
  EXPECT_FALSE(rig.S(TDevelopTab::dtBase, "wb")->Expanded());
}

TEST(DevelopPanelScaled, LeavingColourEndsWideMode) {
  TPanelRig rig;
  int events = 0;
  std::vector<TDevelopTab> tabs;
  const TConnection panelExpandedChangeLink = rig.panel->OnExpandedChange.Connect([&] { ++events; });
  const TConnection tabLink = rig.panel->OnTabChange.Connect([&](TDevelopTab t) {
    // Wide mode has to end before the tab event goes out, so that its listeners already see the
    // normal width.
    EXPECT_FALSE(rig.panel->Expanded());
    tabs.push_back(t);
  });
  rig.panel->SetTab(TDevelopTab::dtColor);
  rig.panel->SetExpanded(true);
  // The repeated call changes nothing and raises no second event.
  rig.panel->SetExpanded(true);
  EXPECT_EQ(events, 1);
  rig.panel->SetTab(TDevelopTab::dtColor);  // no switch
  EXPECT_TRUE(rig.panel->Expanded());
  rig.panel->SetTab(TDevelopTab::dtBase);
  EXPECT_FALSE(rig.panel->Expanded());
  EXPECT_EQ(events, 2);
  EXPECT_EQ(tabs, (std::vector<TDevelopTab>{TDevelopTab::dtColor, TDevelopTab::dtBase}));
}

TEST(DevelopPanelScaled, TargetBarAndBannerPerTab) {
  TPanelRig rig;
  rig.panel->SetMasks({{3, "Sky"}, {4, ""}});
  // Mask 4 has no name, so the bar makes up its text from the number: "Mask 4".
  rig.panel->SetTarget("m4");
  struct TCase {
    TDevelopTab tab;
    TTargetKind kind;
    const char* text;
    bool mask;
    bool banner;
  } cases[] = {
      {TDevelopTab::dtBase, TTargetKind::tkSelector, "Mask 4", true, true},
      {TDevelopTab::dtCurve, TTargetKind::tkSelector, "Mask 4", true, true},
      {TDevelopTab::dtColor, TTargetKind::tkSelector, "Mask 4", true, true},
      {TDevelopTab::dtDetail, TTargetKind::tkLocked, "Whole photo", false, false},
      {TDevelopTab::dtGeometry, TTargetKind::tkLocked, "Whole photo", false, false},
      {TDevelopTab::dtMasks, TTargetKind::tkLabel, "Mask list", false, false},
      {TDevelopTab::dtRetouch, TTargetKind::tkLabel, "Local corrections", false, false},
  };
  // Walks the same panel through all tabs. Where masks do not apply, the bar speaks of the whole
  // photo or of the tab's own matter and the banner hides, but the chosen mask is kept for the way
  // back.
  for (const TCase& c : cases) {
    rig.panel->SetTab(c.tab);
    EXPECT_EQ(rig.panel->Bar()->Kind(), c.kind) << int(c.tab);
    EXPECT_EQ(rig.panel->Bar()->Text(), c.text) << int(c.tab);
    EXPECT_EQ(rig.panel->Bar()->Mask(), c.mask) << int(c.tab);
    EXPECT_EQ(rig.panel->Banner()->isVisible(), c.banner) << int(c.tab);
    EXPECT_EQ(rig.panel->Target(), "m4");  // the target survives every tab
  }
  rig.panel->SetTab(TDevelopTab::dtBase);
  EXPECT_GT(rig.panel->Banner()->height(), 14);
  EXPECT_GE(rig.panel->Rail()->y(), rig.panel->Histogram()->y() + rig.panel->Histogram()->height());
  EXPECT_GE(rig.panel->Banner()->y(), rig.panel->Bar()->y() + rig.panel->Bar()->height());
  rig.panel->SetTarget("m3");
  EXPECT_EQ(rig.panel->Bar()->Text(), "Sky");
  EXPECT_EQ(rig.panel->TargetText("g"), "Whole photo");
}

TEST(DevelopPanelScaled, TargetBarZonesAndTextRoom) {
  TPanelRig rig;
  TTargetBar* bar = rig.panel->Bar();
  const double w = bar->width();
  // The button is a square of 26 at the right edge. On a bar 340 wide it spans 306 to 332 and the
  // box 8 to 298, which leaves a gap of 8 between them.
  EXPECT_EQ(bar->ButtonRect(), QRectF(QPointF(w - 34, 8), QPointF(w - 8, 34)));
  EXPECT_EQ(bar->BoxRect(), QRectF(QPointF(8, 8), QPointF(w - 42, 34)));
  rig.panel->SetTab(TDevelopTab::dtDetail);
  // A locked bar has no button, so the box reaches to the right margin.
  EXPECT_EQ(bar->BoxRect().right(), w - 8);
  TTargetBar narrow;
  // At a width of 60 the box would run from 8 to 18, too little for any text; the empty rectangle
  // stands for that.
  narrow.SetBounds(0, 0, 60, 42);  // no room for text: none drawn
  narrow.Setup(TTargetKind::tkSelector, "Whole photo", false);
  EXPECT_TRUE(narrow.TextRect().isNull());
  narrow.SetBounds(0, 0, 140, 42);
  EXPECT_FALSE(narrow.TextRect().isNull());
}

TEST(DevelopPanelScaled, PickerAndNewMaskFromTheBar) {
  TPanelRig rig;
  rig.panel->SetMasks({{5, "Sky"}});
  int newMask = 0;
  const TConnection panelNewMaskLink = rig.panel->OnNewMask.Connect([&] {
    // The panel switches to the masks tab before it raises the event, so a handler can rely on the
    // tab being there.
    EXPECT_EQ(rig.panel->Tab(), TDevelopTab::dtMasks);
    ++newMask;
  });
  TTargetBar* bar = rig.panel->Bar();
  test::Click(bar, bar->BoxRect().center());
  TListPicker* picker = rig.panel->Picker();
  ASSERT_TRUE(picker->IsOpen());
  // One row for the whole photo and one for the mask, which is why the mask is found at index 1.
  ASSERT_EQ(picker->Items().size(), 2u);
  EXPECT_EQ(picker->Items()[1].Key, "m5");
  EXPECT_EQ(picker->Items()[1].Text, "Sky");
  EXPECT_TRUE(picker->Items()[1].IsMask);
  EXPECT_GE(picker->y(), bar->BoxAbsoluteRect().bottom());
  test::Click(picker, picker->RowRect(1).center());
  EXPECT_EQ(rig.panel->Target(), "m5");
  test::Click(bar, bar->ButtonRect().center());
  EXPECT_EQ(newMask, 1);
  // On the masks tab the bar is a label: clicks do nothing.
  test::Click(bar, {40, 21});
  EXPECT_FALSE(picker->IsOpen());
}

TEST(DevelopPanelScaled, TabRailSelects) {
  TPanelRig rig;
  TTabRail* rail = rig.panel->Rail();
  // The seven tabs share the width equally, so 3.5 cells is the middle of the fourth one, index 3.
  const double cell = rail->width() / 7.0;
  test::Click(rail, {cell * 3.5, 19});
  EXPECT_EQ(rig.panel->Tab(), TDevelopTab::dtDetail);
  EXPECT_EQ(rail->Tab(), TDevelopTab::dtDetail);
  // Positions outside the rail are clamped to the first and the last cell instead of giving an
  // invalid index.
  EXPECT_EQ(rail->CellAt(-5), 0);
  EXPECT_EQ(rail->CellAt(rail->width() + 5), 6);
  test::MoveMouse(rail, {cell * 6.5, 19});
  EXPECT_EQ(rail->Hint(), "Retouch");
}

ILinearImage Flat(int w, int h, std::uint16_t value) {
  auto img = TLinearImage::Create(w, h, w, h);
  // Three samples per pixel, filled as one run without gaps between rows. The product starts in 64
  // bits, so large sizes do not overflow int.
  std::fill(img->Pixels(), img->Pixels() + std::int64_t{w} * h * 3, value);
  return img;
}

TEST(DevelopPanelScaled, HistogramRenderIsBounded) {
  struct TCase {
    int w, h, outW, outH;
  } cases[] = {{6000, 4000, 480, 320}, {1000, 4000, 480, 1920}, {16, 4000, 8, 1920}, {4000, 16, 480, 2}, {1, 1, 480, 480}};
  for (const TCase& c : cases) {
    int w = 0, h = 0;
    double zoom = 0;
    TDevelopPanel::HistogramRenderSize(c.w, c.h, w, h, zoom);
    EXPECT_EQ(w, c.outW) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.outH) << c.w << "x" << c.h;
  }
  TPanelRig rig;
  // The narrow case once more through the real render; a null image afterwards has to empty the
  // histogram.
  rig.panel->ShowImage(Flat(16, 4000, 30000), nullptr, nullptr);
  EXPECT_TRUE(rig.panel->Histogram()->HasData());
  rig.panel->ShowImage(nullptr, nullptr, nullptr);
  EXPECT_FALSE(rig.panel->Histogram()->HasData());
}

TEST(DevelopPanelScaled, HistogramUsesAGeometryOnlyForItsOwnSize) {
  TPanelRig rig;
  // A geometry made for another size still renders: the size comes from the image.
  const IGeometry other =
      CreateGeometry(300, 200, ReadGeometrySettings(EmptyEditState()->Apply({TEditChange::Number("g.rot90", 1)})), false);
  // Without a geometry the call below would be an ordinary render and would prove nothing about a
  // mismatched size.
  ASSERT_TRUE(other);
  rig.panel->ShowImage(Flat(64, 48, 20000), nullptr, other);
  EXPECT_TRUE(rig.panel->Histogram()->HasData());
}

}  // namespace
}  // namespace orvid
