// The edit-groups dialog: groups chosen with the switches and the All/None chips, and in the
// sync mode the targets chosen by their marks, read once.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QGuiApplication>
#include <QScreen>

#include "controls/UChipBar.h"
#include "controls/UMarkDots.h"
#include "controls/UStarRating.h"
#include "controls/UStatusStrip.h"
#include "controls/USwitch.h"
#include "controls/foundation/UDockLayout.h"
#include "core/UPhotoMarksStore.h"
#include "fixtures/TempDir.h"
#include "panels/UFormEditGroups.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

std::string Text(const QLabel* label) { return label->text().toStdString(); }

// Scrolls the dialog's rows so that the control is in view, as the user would.
void Reveal(QWidget* control) {
  for (QWidget* p = control->parentWidget(); p != nullptr; p = p->parentWidget())
    if (auto* form = qobject_cast<TFormEditGroups*>(p)) {
      form->Scroll()->ensureWidgetVisible(control);
      test::PumpEvents();
      return;
    }
}

// Clicks the centre of a chip of the bar.
void ClickChip(TChipBar* bar, int index) {
  Reveal(bar);
  test::Click(bar, bar->ChipRects()[static_cast<std::size_t>(index)].center());
}

// Clicks a group's switch, scrolled into view first (on a small screen the rows scroll).
void ClickSwitch(TSwitch* sw) {
  Reveal(sw);
  test::Click(sw, {22, 11});
}

// Clicks the slot of a mark row that stands for the value (its ordinal).
void ClickSlot(TMarkSlotRow* row, int value) {
  Reveal(row);
  for (int slot = 0; slot < row->SlotCount(); ++slot)
    if (row->SlotValue(slot) == value) {
      test::Click(row, {(slot + 0.5) * TMarkSlotRow::kSlot, row->height() / 2.0});
      return;
    }
  ADD_FAILURE() << "no slot for " << value;
}

TPhotoMarks Marks(std::int32_t rating, TMarkColor color, TReviewStatus status) {
  TPhotoMarks marks;
  marks.Rating = rating;
  marks.Color = color;
  marks.Status = status;
  return marks;
}

// Photos with marks: the first unmarked, then rejected, 3 stars red, 4 stars approved, 1 star.
struct TMarkedPhotos {
  test::TAppDataDir app;
  std::vector<std::string> Paths;
  TMarkedPhotos() {
    const TPhotoMarks marks[] = {TPhotoMarks::None(), Marks(0, mcNone, rsRejected), Marks(3, mcRed, rsUnset),
                                 Marks(4, mcNone, rsApproved), Marks(1, mcNone, rsUnset)};
    for (int i = 0; i < 5; ++i) {
      const std::string path = app.Photo("IMG_" + std::to_string(i) + ".jpg");
      if (!marks[i].IsEmpty()) {
        bool xmp = false;
        SavePhotoMarks(path, marks[i], xmp);
      }
      Paths.push_back(path);
    }
  }
};

}  // namespace

TEST(EditGroupsDialogScaled, CopyModeSwitchesChipsAndGo) {
  TFormEditGroups form(TEditGroupsMode::egmCopy, TEditGroups{}, DefaultPhotoFilter(), {}, "IMG_1.CR2");
  ASSERT_TRUE(test::ShowActive(&form));
  EXPECT_EQ(form.windowTitle(), "Copy edits");
  EXPECT_EQ(form.GoButton()->text(), "Copy");
  EXPECT_EQ(form.width(), 360);
  EXPECT_EQ(form.StatusStrip(), nullptr) << "no filter outside the sync mode";
  EXPECT_EQ(Text(form.Note()).substr(0, 30), "Choose what to copy from the p");
  // Empty groups: every switch off, Copy disabled; All turns all 16 on.
  for (int i = 0; i < kEditGroupCount; ++i) EXPECT_FALSE(form.Switch(static_cast<TEditGroup>(i))->IsChecked());
  EXPECT_FALSE(form.GoButton()->isEnabled());
  ClickChip(form.AllNone(), 0);
  EXPECT_EQ(form.Groups(), TEditGroups::All());
  EXPECT_TRUE(form.Switch(TEditGroup::egSpots)->IsChecked());
  EXPECT_TRUE(form.GoButton()->isEnabled());
  EXPECT_FALSE(form.AllNone()->Selected(0)) << "the chips are commands";
  // A switch takes its own group out; None clears all.
  TSwitch* curve = form.Switch(TEditGroup::egCurve);
  ClickSwitch(curve);
  EXPECT_FALSE(form.Groups().Has(TEditGroup::egCurve));
  EXPECT_TRUE(form.Groups().Has(TEditGroup::egTone));
  ClickChip(form.AllNone(), 1);
  EXPECT_TRUE(form.Groups().IsEmpty());
  EXPECT_FALSE(form.GoButton()->isEnabled());
  ClickSwitch(curve);
  EXPECT_EQ(form.Groups(), MakeEditGroups({TEditGroup::egCurve}));
  EXPECT_TRUE(form.GoButton()->isEnabled());
}

TEST(EditGroupsDialog, ModesTitlesAndGoCaptions) {
  struct TCase {
    TEditGroupsMode Mode;
    const char* Title;
    const char* Go;
  };
  for (const TCase& c : {TCase{TEditGroupsMode::egmCopy, "Copy edits", "Copy"},
                         TCase{TEditGroupsMode::egmSync, "Sync edits", "Sync"},
                         TCase{TEditGroupsMode::egmPreset, "What to record in the preset", "Save"}}) {
    TFormEditGroups form(c.Mode, TEditGroups::All(), DefaultPhotoFilter(), {"/p/a.jpg"}, "a.jpg");
    EXPECT_EQ(form.windowTitle().toStdString(), c.Title);
    EXPECT_EQ(form.GoButton()->text().toStdString(), c.Go);
    EXPECT_EQ(form.CancelButton()->text(), "Cancel");
    EXPECT_EQ(form.CountLabel() != nullptr, c.Mode == TEditGroupsMode::egmSync);
  }
  // The sync note names the photo whose edits go out.
  TFormEditGroups sync(TEditGroupsMode::egmSync, TEditGroups::All(), DefaultPhotoFilter(), {}, "IMG_7.CR2 (II)");
  EXPECT_NE(Text(sync.Note()).find("“IMG_7.CR2 (II)”"), std::string::npos);
}

TEST(EditGroupsDialog, SyncTargetsFollowTheFilterAndReadMarksOnce) {
  TMarkedPhotos photos;
  const auto& p = photos.Paths;
  TFormEditGroups form(TEditGroupsMode::egmSync, MakeEditGroups({TEditGroup::egTone}), DefaultPhotoFilter(), p, "x");
  ASSERT_TRUE(test::ShowActive(&form));
  // Pass-all: every candidate in order, and no marks read.
  EXPECT_EQ(form.Targets(), p);
  EXPECT_FALSE(form.MarksLoaded());
  EXPECT_EQ(Text(form.CountLabel()), "5 photos");
  EXPECT_EQ(Text(form.StarsCaption()), "Stars: Any");
  EXPECT_TRUE(form.GoButton()->isEnabled());

  struct TCase {
    const char* Name;
    int Statuses;
    int Colors;
    int MinRating;
    std::vector<int> Expected;  // indices of the photos
  };
  const TCase cases[] = {
      {"rejected only", 1 << rsRejected, 255, 0, {1}},
      {"rejected and unset", (1 << rsRejected) | (1 << rsUnset), 255, 0, {0, 1, 2, 4}},
      {"three stars or more", 31, 255, 3, {2, 3}},
      {"red only", 31, 1 << mcRed, 0, {2}},
      {"no colour, two stars", 31, 1 << mcNone, 2, {3}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFormEditGroups f(TEditGroupsMode::egmSync, MakeEditGroups({TEditGroup::egTone}),
                      TPhotoFilter{c.Statuses, c.Colors, c.MinRating}, p, "x");
    std::vector<std::string> expected;
    for (int i : c.Expected) expected.push_back(p[static_cast<std::size_t>(i)]);
    EXPECT_EQ(f.Targets(), expected);
    EXPECT_TRUE(f.MarksLoaded());
  }

  // Through the controls: "Rejected" alone lit, then "Not set" too.
  ClickSlot(form.StatusStrip(), rsUnset);
  ClickSlot(form.StatusStrip(), rsApproved);
  ClickSlot(form.StatusStrip(), rsInProgress);
  ClickSlot(form.StatusStrip(), rsApproval);
  EXPECT_EQ(form.Filter().Statuses, 1 << rsRejected);
  EXPECT_TRUE(form.MarksLoaded());
  EXPECT_EQ(form.Targets(), std::vector<std::string>{p[1]});
  EXPECT_EQ(Text(form.CountLabel()), "1 photo");
  ClickSlot(form.StatusStrip(), rsUnset);
  EXPECT_EQ(form.Targets(), (std::vector<std::string>{p[0], p[1], p[2], p[4]}));

  // Marks changed on disk after the first read are not seen: they were read once for the window.
  bool xmp = false;
  SavePhotoMarks(p[3], Marks(0, mcNone, rsRejected), xmp);
  EXPECT_EQ(form.Targets(), (std::vector<std::string>{p[0], p[1], p[2], p[4]}));

  // A minimum of 3 stars: the caption ends in the star, 3 and "+"; 0 shows "Any".
  Reveal(form.Rating());
  test::Click(form.Rating(), {55, 11});
  ASSERT_EQ(form.Filter().MinRating, 3);
  EXPECT_EQ(Text(form.StarsCaption()), "Stars: \u26053+");
  EXPECT_EQ(form.Targets(), std::vector<std::string>{p[2]});
  test::Click(form.Rating(), {55, 11});  // the current rating again clears it
  EXPECT_EQ(form.Filter().MinRating, 0);
  EXPECT_EQ(Text(form.StarsCaption()), "Stars: Any");

  // A filter that keeps nothing: "0 photos" and Sync disabled even with groups.
  ClickSlot(form.StatusStrip(), rsUnset);
  ClickSlot(form.StatusStrip(), rsRejected);
  EXPECT_EQ(form.Filter().Statuses, 0);
  EXPECT_EQ(Text(form.CountLabel()), "0 photos");
  EXPECT_FALSE(form.GoButton()->isEnabled());
  EXPECT_FALSE(form.Groups().IsEmpty());
}

TEST(EditGroupsDialog, ExecuteReturnsChoicesOnlyOnGo) {
  TMarkedPhotos photos;
  const TEditGroups startGroups = MakeEditGroups({TEditGroup::egTone, TEditGroup::egCurve});
  TEditGroups groups = startGroups;
  TPhotoFilter filter = DefaultPhotoFilter();
  std::vector<std::string> targets = {"stale"};

  // Cancel, Esc and closing the window: nothing changes, no targets.
  test::TModalDriver driver;
  driver.Then([](QWidget* d) {
    auto* form = qobject_cast<TFormEditGroups*>(d);
    ASSERT_NE(form, nullptr);
    ClickChip(form->AllNone(), 1);
    test::ClickButton(d, "cancel");
  });
  driver.Then([](QWidget* d) {
    ClickChip(qobject_cast<TFormEditGroups*>(d)->AllNone(), 0);
    test::PressKey(d, Qt::Key_Escape);
  });
  driver.Then([](QWidget* d) { d->close(); });
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(TFormEditGroups::Execute(TEditGroupsMode::egmSync, groups, filter, photos.Paths, "x", targets));
    EXPECT_EQ(groups, startGroups);
    EXPECT_EQ(filter, DefaultPhotoFilter());
    EXPECT_TRUE(targets.empty());
    targets = {"stale"};
  }

  // Go: the groups, the filter and the targets passing it, in candidate order.
  driver.Then([](QWidget* d) {
    auto* form = qobject_cast<TFormEditGroups*>(d);
    ClickSwitch(form->Switch(TEditGroup::egCurve));
    ClickSlot(form->Colors(), mcNone);  // unmarked colour out: only the red one stays
    test::ClickButton(d, "go");
  });
  EXPECT_TRUE(TFormEditGroups::Execute(TEditGroupsMode::egmSync, groups, filter, photos.Paths, "x", targets));
  EXPECT_EQ(groups, MakeEditGroups({TEditGroup::egTone}));
  EXPECT_EQ(filter.Colors, 255 & ~(1 << mcNone));
  EXPECT_EQ(targets, std::vector<std::string>{photos.Paths[2]});

  // Outside the sync mode the candidates are ignored and no targets come back.
  driver.Then([](QWidget* d) { test::ClickButton(d, "go"); });
  EXPECT_TRUE(TFormEditGroups::Execute(TEditGroupsMode::egmCopy, groups, filter, photos.Paths, "x", targets));
  EXPECT_TRUE(targets.empty());
  EXPECT_EQ(driver.Answered(), 5);
}

TEST(EditGroupsDialog, NoCandidatesCannotBeConfirmed) {
  TFormEditGroups form(TEditGroupsMode::egmSync, TEditGroups::All(), DefaultPhotoFilter(), {}, "a.jpg");
  EXPECT_TRUE(form.Targets().empty());
  EXPECT_EQ(Text(form.CountLabel()), "0 photos");
  EXPECT_FALSE(form.GoButton()->isEnabled());
  // Candidates but no group chosen: nothing to sync either.
  TFormEditGroups none(TEditGroupsMode::egmSync, TEditGroups{}, DefaultPhotoFilter(), {"/p/a.jpg"}, "b.jpg");
  EXPECT_EQ(Text(none.CountLabel()), "1 photo");
  EXPECT_FALSE(none.GoButton()->isEnabled());
}

TEST(EditGroupsDialog, NeverTallerThanTheScreenLess140) {
  TFormEditGroups form(TEditGroupsMode::egmSync, TEditGroups::All(), DefaultPhotoFilter(), {}, "a.jpg");
  const int screen = QGuiApplication::primaryScreen()->availableGeometry().height();
  EXPECT_LE(form.height(), screen - 140);
  // The rows are all there: the last one lies below the view when the window is cut.
  const QWidget* rows = form.findChild<QWidget*>("groupsRows");
  ASSERT_NE(rows, nullptr);
  EXPECT_GE(rows->height(), form.CountLabel()->geometry().bottom());
}

TEST(EditGroupsDialogLook, CopyAndSync) {
  {
    TFormEditGroups form(TEditGroupsMode::egmCopy, MakeEditGroups({TEditGroup::egTone, TEditGroup::egCurve}),
                         DefaultPhotoFilter(), {}, "IMG_0042.CR2");
    ASSERT_TRUE(test::ShowActive(&form));
    test::Shoot(&form, "editgroups-copy");
  }
  TMarkedPhotos photos;
  TFormEditGroups form(TEditGroupsMode::egmSync, MakeEditGroups({TEditGroup::egWhiteBalance, TEditGroup::egTone}),
                       TPhotoFilter{31, 255, 3}, photos.Paths, "IMG_0042.CR2");
  ASSERT_TRUE(test::ShowActive(&form));
  test::Shoot(&form, "editgroups-sync");
}

}  // namespace orvid
