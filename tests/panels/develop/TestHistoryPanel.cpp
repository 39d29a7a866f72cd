// The history column: steps newest first with the current one marked and the undone ones dimmed,
// the positions it reports, and the snapshot rows.
#include <gtest/gtest.h>

#include <QDateTime>
#include <algorithm>
#include <QLabel>
#include <QLocale>
#include <QTimeZone>

#include "controls/UChipBar.h"
#include "controls/foundation/UDockLayout.h"
#include "fixtures/LanguageScope.h"
#include "panels/UHistoryPanel.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

// Drives a history panel from a real edit session and checks what it shows and reports. The rig
// docks the panel in a small form and records each preview and pick; a test changes the session,
// calls SetSession or Refresh so the panel reads it again, then compares texts, marks and heights
// or sends mouse events. Rows count from the top, newest first, while reported positions count
// from the opened state at 0, so with three steps row 0 is position 3 and row 3 is position 0. The
// last tests cover the hint's height and the snapshot time text.
struct THistoryRig {
  test::TFormHost host{QSize(300, 600)};
  THistoryPanel* panel = new THistoryPanel;
  // The clock stands still at 0, so no test here can rely on time passing to keep two steps apart;
  // the steps a, b and c differ in label and value.
  TEditSession session{EmptyEditState(), 200, [] { return std::int64_t{0}; }};
  std::vector<std::pair<int, bool>> previews;
  std::vector<int> picks;
  THistoryRig() {
    host.Dock(panel, TAlign::Client);
    // Shows the raw label key with its first argument, such as "c 3", so the expected rows do not
    // depend on a translation.
    panel->StepText = [](const std::string& key, const std::vector<std::string>& args) {
      return key + (args.empty() ? "" : " " + args[0]);
    };
    links += panel->OnPreview.Connect([this](int p, bool active) { previews.emplace_back(p, active); });
    links += panel->OnPick.Connect([this](int p) { picks.push_back(p); });
  }
  // The argument is the value cut to an integer, so Step("b", 2) yields the row "b 2". Every step
  // writes the same key, which makes a later one replace the exposure of an earlier one.
  void Step(const char* label, double v) {
    session.Apply(label, {std::to_string(int(v))}, {TEditChange::Number("g.exposure", v)}, "base/tone");
  }
  // Rows are 26 high, so row 2 has its centre at 2 * 26 + 13 = 65. The snapshot list uses the same
  // row height.
  QPointF RowCentre(int row) const { return {60, row * 26 + 13.0}; }
  // Declared last and so destroyed first, before the vectors that the connected handlers write to.
  TConnections links;
};

TEST(HistoryPanelScaled, FreshSessionAndNoSession) {
  THistoryRig rig;
  EXPECT_EQ(rig.panel->Hint()->text(), "No photo");
  EXPECT_EQ(rig.panel->List()->RowCount(), 0);
  // Even with no rows the list keeps the height of one.
  EXPECT_EQ(rig.panel->List()->height(), 26);
  EXPECT_FALSE(rig.panel->NewChip()->isEnabled());
  rig.panel->SetSession(&rig.session);
  EXPECT_EQ(rig.panel->List()->Texts(), std::vector<std::string>{"Opened"});
  EXPECT_EQ(rig.panel->List()->Marked(), 0);
  EXPECT_EQ(rig.panel->Hint()->text(), "No edits yet in this session.");
  EXPECT_TRUE(rig.panel->NewChip()->isEnabled());
  EXPECT_EQ(rig.panel->SnapTitle()->text(), "SNAPSHOTS");
  EXPECT_EQ(rig.panel->HistTitle()->text(), "HISTORY");
  rig.session.SetReadOnly(true);
  rig.panel->Refresh();
  EXPECT_FALSE(rig.panel->NewChip()->isEnabled());
}

TEST(HistoryPanelScaled, UndoneStepsAreDimmedAndRowsReportPositions) {
  THistoryRig rig;
  rig.panel->SetSession(&rig.session);
  rig.Step("a", 1);
  rig.Step("b", 2);
  rig.Step("c", 3);
  // Three steps less two undos leave position 1 current. That is row 2, "a 1", and the two rows
  // above it are the undone ones.
  rig.session.Undo();
  rig.session.Undo();
  rig.panel->Refresh();
  TRowsList* list = rig.panel->List();
  EXPECT_EQ(list->Texts(), (std::vector<std::string>{"c 3", "b 2", "a 1", "Opened"}));
  EXPECT_EQ(list->Marked(), 2);
  EXPECT_EQ(list->DimBefore(), 2);
  EXPECT_EQ(rig.panel->Hint()->text(), "Click a step to go back to it; rest the pointer on it to see it.");
  EXPECT_EQ(list->height(), 4 * 26);
  // The bottom row is the opened state: newest position 3 less row 3 gives 0.
  test::Click(list, rig.RowCentre(3));
  EXPECT_EQ(rig.picks, std::vector<int>{0});
  // The click also brought the pointer over the list, so whatever it previewed is dropped before
  // the moves are checked.
  rig.previews.clear();
  test::MoveMouse(list, rig.RowCentre(0));
  test::MoveMouse(list, rig.RowCentre(2));  // the marked row: nothing to preview
  test::MoveMouse(rig.panel, {150, 5});     // off the list
  // Each position is 3 less the row. Row 0 gives 3 with a preview, the marked row 2 gives 1
  // without one, and leaving the list counts as row -1, which gives 4 and ends the preview.
  EXPECT_EQ(rig.previews, (std::vector<std::pair<int, bool>>{{3, true}, {1, false}, {4, false}}));
  // A press ends a preview first.
  rig.previews.clear();
  test::Click(list, rig.RowCentre(1));
  // The click first hovers row 1, which previews position 2. The entry right after it must be the
  // end of the preview, again as position 4. Searching for the hover lets other reports come
  // before it.
  const auto hovered = std::find(rig.previews.begin(), rig.previews.end(), std::make_pair(2, true));
  ASSERT_NE(hovered, rig.previews.end());
  ASSERT_NE(hovered + 1, rig.previews.end());
  EXPECT_EQ(*(hovered + 1), std::make_pair(4, false));
  EXPECT_EQ(rig.picks.back(), 2);
  // Without a step text the label key alone.
  rig.panel->StepText = nullptr;
  rig.panel->Refresh();
  EXPECT_EQ(list->Texts()[0], "c");
}

TEST(HistoryPanelScaled, SnapshotsAndTheSilentPlaceholder) {
  THistoryRig rig;
  rig.panel->SetSession(&rig.session);
  // These collect the snapshot list's events and are separate from the rig's vectors, which hold
  // those of the history list.
  std::vector<int> picks, menus;
  std::vector<std::pair<int, bool>> previews;
  int newSnaps = 0;
  const TConnection panelSnapshotPickLink = rig.panel->OnSnapshotPick.Connect([&](int i) { picks.push_back(i); });
  const TConnection panelSnapshotMenuLink =
      rig.panel->OnSnapshotMenu.Connect([&](int i, QPointF) { menus.push_back(i); });
  const TConnection panelSnapshotPreviewLink =
      rig.panel->OnSnapshotPreview.Connect([&](int i, bool a) { previews.emplace_back(i, a); });
  const TConnection panelSnapshotNewLink = rig.panel->OnSnapshotNew.Connect([&] { ++newSnaps; });
  TRowsList* snaps = rig.panel->SnapList();
  EXPECT_EQ(snaps->Texts(), std::vector<std::string>{"No snapshots"});
  // The placeholder is a single dimmed row, and -1 means that no row is marked.
  EXPECT_EQ(snaps->DimBefore(), 1);
  EXPECT_EQ(snaps->Marked(), -1);
  test::MoveMouse(snaps, rig.RowCentre(0));
  test::Click(snaps, rig.RowCentre(0));
  test::Click(snaps, rig.RowCentre(0), Qt::RightButton);
  EXPECT_TRUE(picks.empty() && menus.empty() && previews.empty());  // the placeholder reports nothing

  rig.Step("a", 1);
  // Taken after the step, so it differs from the empty state of "Before" and equals the session's
  // state in the two "Warm" rows.
  const IEditState current = rig.session.State();
  rig.panel->SetSnapshots({{"Before", "2024-05-01T09:30:00.000Z", EmptyEditState()},
                           {"Warm", "2024-05-01T10:00:00.000Z", current},
                           {"Warm 2", "garbage", current}});
  EXPECT_EQ(snaps->Marked(), 1);  // the first equal one only
  // A time that cannot be parsed leaves the side text empty, but the row stays and can still be
  // picked.
  EXPECT_EQ(snaps->Sides()[2], "");
  test::Click(snaps, rig.RowCentre(2));
  test::Click(snaps, rig.RowCentre(0), Qt::RightButton);
  EXPECT_EQ(picks, std::vector<int>{2});
  EXPECT_EQ(menus, std::vector<int>{0});
  previews.clear();
  test::MoveMouse(snaps, rig.RowCentre(1));
  test::MoveMouse(snaps, rig.RowCentre(0));
  // Row 1 holds the current state, so hovering it reports no active preview; row 0 differs and
  // does.
  EXPECT_EQ(previews, (std::vector<std::pair<int, bool>>{{1, false}, {0, true}}));
  TChipBar* chip = rig.panel->NewChip();
  test::Click(chip, chip->ChipRects()[0].center());
  EXPECT_EQ(newSnaps, 1);
  // The history title sits under the snapshot rows.
  EXPECT_GE(rig.panel->HistTitle()->y(), snaps->y() + snaps->height());
}

// The hint under the history title is as tall as its text in every language and column width,
// and the rows begin below it (a German hint takes three lines in a narrow column).
TEST(HistoryPanelScaled, TheHintFitsItsTextInEveryLanguage) {
  for (const TAppLanguage language : {TAppLanguage::alEnglish, TAppLanguage::alGerman, TAppLanguage::alFrench,
                                      TAppLanguage::alItalian, TAppLanguage::alSpanish}) {
    // Set before the panel is built, so that its texts are made in this language.
    const test::TLanguageScope speaking(language);
    for (const int width : {220, 260, 300}) {
      SCOPED_TRACE(std::string(LanguageCode(language)) + " at " + std::to_string(width));
      test::TFormHost host(QSize(width, 600));
      auto* panel = new THistoryPanel;
      host.Dock(panel, TAlign::Client);
      TEditSession session(EmptyEditState(), 200, [] { return std::int64_t{0}; });
      // With one edit made the panel shows the long click hint instead of the short "No edits yet"
      // text; the ASSERT below confirms it.
      session.Apply("a", {}, {TEditChange::Number("g.exposure", 1)}, "base/tone");
      panel->SetSession(&session);
      const QLabel* hint = panel->Hint();
      ASSERT_EQ(hint->text().toStdString(), LocText("history.hint"));
      // heightForWidth gives the height the wrapped text needs at the label's present width, so a
      // smaller label would cut off lines.
      EXPECT_GE(hint->height(), hint->heightForWidth(hint->width()));
      EXPECT_GE(panel->Scroll()->y(), hint->geometry().bottom());
    }
  }
}

TEST(HistoryPanel, SnapshotTimeUsesTheLocaleSeparators) {
  // A default-constructed QLocale is the current default. It is put back at the end, which is
  // always reached because EXPECT does not leave the test.
  QLocale saved;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  // The stamp is in UTC and the panel shows local time, so the expected text is converted too and
  // holds in any time zone.
  const QDateTime local = QDateTime(QDate(2024, 5, 1), QTime(9, 30), Qt::UTC).toLocalTime();
  const std::string expected = local.toString("dd.MM hh:mm").toStdString();
  EXPECT_EQ(THistoryPanel::SnapshotTimeText("2024-05-01T09:30:00.000Z"), expected);
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  // Only the separator follows the locale: the day stays first although US dates begin with the
  // month.
  EXPECT_EQ(THistoryPanel::SnapshotTimeText("2024-05-01T09:30:00.000Z"), local.toString("dd/MM hh:mm").toStdString());
  QLocale::setDefault(QLocale::c());  // its short date spells the month out: "/" stands in
  EXPECT_EQ(THistoryPanel::SnapshotTimeText("2024-05-01T09:30:00.000Z"), local.toString("dd/MM hh:mm").toStdString());
  EXPECT_EQ(THistoryPanel::SnapshotTimeText("yesterday"), "");
  EXPECT_EQ(THistoryPanel::SnapshotTimeText(""), "");
  QLocale::setDefault(saved);
}

}  // namespace
}  // namespace orvid
