// The red-eye binding on an offscreen viewer (detection, the default spot, sizing by a drag,
// handle drags, the list, sliders and limits), and the routing of the viewer's events between
// the spot and red-eye tools.
#include <gtest/gtest.h>

#include "controls/UChipBar.h"
#include "controls/UOrvidSlider.h"
#include "panels/URowList.h"
#include "RetouchKit.h"

namespace orvid {
namespace {

using test::TRetouchRig;

constexpr double kEps = 1e-5;

TRedEyeSpot Eye(double x, double y, double radius = 0.01, double amount = 1) { return {x, y, radius, amount}; }

TEST(RedEyeBindingScaled, ClickFindsThePupilOrPlacesTheDefaultSpot) {
  TRetouchRig rig;
  rig.RedEye->Tool()->OnPick(0);
  ASSERT_TRUE(rig.RedEye->Armed());
  EXPECT_TRUE(rig.Click(test::kPupil));
  ASSERT_EQ(rig.Session.StepCount(), 1);
  EXPECT_EQ(rig.LastStep().LabelKey, "develop.edit.redEyeNew");
  EXPECT_EQ(rig.LastStep().Focus, "retouch/redeye");
  TRedEyeSpot found;
  ASSERT_TRUE(DetectRedEye(rig.Photo, 0.75, 0.375, found));
  std::vector<TRedEyeSpot> spots = rig.StoredRedEye();
  ASSERT_EQ(spots.size(), 1u);
  EXPECT_NEAR(spots[0].X, found.X, kEps);
  EXPECT_NEAR(spots[0].Y, found.Y, kEps);
  EXPECT_NEAR(spots[0].Radius, found.Radius, kEps);
  EXPECT_GT(spots[0].Radius, 8 / 1200.0);  // the pupil, with a margin: not the default 0.012
  EXPECT_LT(spots[0].Radius, 0.01);
  EXPECT_EQ(rig.RedEye->Selected(), 0);
  EXPECT_TRUE(rig.RedEye->Armed());
  EXPECT_EQ(rig.Edited, 1);

  // Grey ground: the default spot at the click.
  EXPECT_TRUE(rig.Click({100, 700}));
  spots = rig.StoredRedEye();
  ASSERT_EQ(spots.size(), 2u);
  EXPECT_NEAR(spots[1].X, 500 / test::kPhotoW, kEps);
  EXPECT_NEAR(spots[1].Y, 3500 / test::kPhotoH, kEps);
  EXPECT_NEAR(spots[1].Radius, 0.012, kEps);
  EXPECT_NEAR(spots[1].Amount, 1, kEps);
  EXPECT_EQ(rig.RedEye->Selected(), 1);
  EXPECT_EQ(rig.RedEye->List()->Items(), (std::vector<std::string>{"Eye 1", "Eye 2"}));
  EXPECT_EQ(rig.RedEye->List()->Selected(), 1);
  EXPECT_TRUE(rig.Panel->Section(TDevelopTab::dtRetouch, "redeye")->Modified());
}

TEST(RedEyeBindingScaled, DragsSizeAndMoveSpots) {
  TRetouchRig rig(test::StateWithRedEye({Eye(0.25, 0.5)}));
  rig.RedEye->ToolPicked();
  // A press on the ground and a drag ending 30 source pixels (6 units) away sizes the new spot
  // from the press point.
  rig.Drag({300, 600}, {306, 600}, 3);
  std::vector<TRedEyeSpot> spots = rig.StoredRedEye();
  ASSERT_EQ(spots.size(), 2u);
  EXPECT_EQ(rig.LastStep().LabelKey, "develop.edit.redEyeNew");
  EXPECT_NEAR(spots[1].X, 1500 / test::kPhotoW, kEps);
  EXPECT_NEAR(spots[1].Y, 3000 / test::kPhotoH, kEps);
  EXPECT_NEAR(spots[1].Radius, 0.005, kEps);
  // A press on the pupil and a drag sizes from the press, not from the detected centre.
  rig.Drag(test::kPupil, test::kPupil + QPointF(0, 8));
  spots = rig.StoredRedEye();
  ASSERT_EQ(spots.size(), 3u);
  EXPECT_NEAR(spots[2].X, 0.75, kEps);
  EXPECT_NEAR(spots[2].Y, 0.375, kEps);
  EXPECT_NEAR(spots[2].Radius, 40 / test::kPhotoW, kEps);
  rig.RedEye->Disarm();
  EXPECT_FALSE(rig.RedEye->Tool()->Selected(0));

  // The first spot: centre (300, 400), radius 12 units, handle (312, 400).
  Qt::CursorShape cursor = Qt::ArrowCursor;
  EXPECT_TRUE(rig.Event(TOverlayMouseKind::omMove, {312, 402}, &cursor));
  EXPECT_EQ(cursor, Qt::SizeHorCursor);
  EXPECT_TRUE(rig.Event(TOverlayMouseKind::omMove, {294, 400}, &cursor));
  EXPECT_EQ(cursor, Qt::SizeAllCursor);
  EXPECT_FALSE(rig.Event(TOverlayMouseKind::omMove, {100, 100}, &cursor));
  // The handle dragged 2000 source pixels from the centre stops at a radius of 0.2.
  rig.Drag({312, 400}, {700, 400});
  EXPECT_EQ(rig.LastStep().LabelKey, "develop.edit.redEyeMove");
  spots = rig.StoredRedEye();
  EXPECT_NEAR(spots[0].Radius, 0.2, kEps);
  EXPECT_NEAR(spots[0].X, 0.25, kEps);
  EXPECT_EQ(rig.RedEye->Selected(), 0);
  // Moving: the centre follows the pointer, the radius stays.
  const int steps = rig.Session.StepCount();
  rig.Drag({300, 400}, {340, 380});
  ASSERT_EQ(rig.Session.StepCount(), steps + 1);
  EXPECT_EQ(rig.LastStep().LabelKey, "develop.edit.redEyeMove");
  spots = rig.StoredRedEye();
  EXPECT_NEAR(spots[0].X, 0.25 + 200 / test::kPhotoW, kEps);
  EXPECT_NEAR(spots[0].Y, 0.5 - 100 / test::kPhotoH, kEps);
  EXPECT_NEAR(spots[0].Radius, 0.2, kEps);
  // A click on a spot selects it and leaves no step.
  rig.Click({300, 600});
  EXPECT_EQ(rig.RedEye->Selected(), 1);
  EXPECT_EQ(rig.Session.StepCount(), steps + 1);
}

TEST(RedEyeBindingScaled, SlidersListRemoveAndLimits) {
  TRetouchRig rig(test::StateWithRedEye({Eye(0.2, 0.2), Eye(0.4, 0.2), Eye(0.6, 0.2)}));
  EXPECT_EQ(rig.RedEye->Selected(), -1);
  EXPECT_FALSE(rig.RedEye->Size()->isEnabled());
  EXPECT_NEAR(rig.RedEye->Size()->Value(), 2.4, 1e-9);
  // Without a selection the sliders write nothing.
  rig.RedEye->Amount()->SetValue(50);
  EXPECT_EQ(rig.Session.StepCount(), 0);

  rig.RedEye->List()->OnPick(1);
  EXPECT_EQ(rig.RedEye->Selected(), 1);
  EXPECT_NEAR(rig.RedEye->Size()->Value(), 2, 1e-9);
  rig.RedEye->Size()->SetValue(2.4);
  ASSERT_EQ(rig.Session.StepCount(), 1);
  EXPECT_EQ(rig.LastStep().LabelKey, "develop.edit.redEyeSize");
  EXPECT_EQ(rig.LastStep().LabelArgs, std::vector<std::string>{"2"});
  EXPECT_EQ(rig.LastStep().MergeKey, "redeye.develop.edit.redEyeSize1");
  EXPECT_NEAR(rig.StoredRedEye()[1].Radius, 0.012, kEps);
  rig.Now += 100;
  rig.RedEye->Size()->SetValue(3);
  EXPECT_EQ(rig.Session.StepCount(), 1);
  rig.RedEye->Amount()->SetValue(60);
  EXPECT_EQ(rig.Session.StepCount(), 2);
  EXPECT_NEAR(rig.StoredRedEye()[1].Amount, 0.6, kEps);

  rig.RedEye->Remove()->OnPick(0);
  EXPECT_EQ(rig.LastStep().LabelKey, "develop.edit.redEyeRemove");
  EXPECT_EQ(rig.StoredRedEye().size(), 2u);
  EXPECT_EQ(rig.RedEye->Selected(), -1);

  // An undo that removes the selected spot selects the last one.
  rig.RedEye->ToolPicked();
  rig.Click({100, 700});
  ASSERT_EQ(rig.RedEye->Selected(), 2);
  rig.Session.Undo();
  EXPECT_EQ(rig.RedEye->Selected(), 1);
  EXPECT_EQ(rig.RedEye->List()->Selected(), 1);

  rig.Panel->Section(TDevelopTab::dtRetouch, "redeye")->OnReset();
  EXPECT_EQ(rig.LastStep().LabelKey, "develop.edit.reset");
  EXPECT_EQ(rig.LastStep().LabelArgs, std::vector<std::string>{"Red eye"});
  EXPECT_FALSE(rig.Session.State()->Has(kRedEyeKey));
  EXPECT_EQ(rig.RedEye->List()->EmptyText(), "No eyes corrected yet");

  // The 17th spot is not made, and the press is not taken.
  std::vector<TRedEyeSpot> full;
  for (int i = 0; i < kMaxRedEyeSpots; ++i) full.push_back(Eye(0.05 + 0.05 * i, 0.1, 0.005));
  TRetouchRig limit(test::StateWithRedEye(full));
  limit.RedEye->ToolPicked();
  EXPECT_FALSE(limit.Click({600, 600}));
  EXPECT_EQ(limit.Session.StepCount(), 0);

  // A read-only session: the tool cannot be armed and presses change nothing, but rows select.
  TRetouchRig locked(test::StateWithRedEye({Eye(0.5, 0.5)}));
  locked.Session.SetReadOnly(true);
  locked.RedEye->ToolPicked();
  EXPECT_FALSE(locked.RedEye->Armed());
  EXPECT_FALSE(locked.Click({600, 400}));
  locked.RedEye->List()->OnPick(0);
  EXPECT_EQ(locked.RedEye->Selected(), 0);
  EXPECT_FALSE(locked.RedEye->Size()->isEnabled());
  locked.RedEye->Remove()->OnPick(0);
  EXPECT_EQ(locked.Session.StepCount(), 0);
}

// The main window's routing: spots are asked first on a press, the taker keeps the drag, and
// arming one tool disarms the other.
TEST(RetouchRoutingScaled, PressesGoToTheSpotsFirstAndStayWithTheTaker) {
  TRetouchRig rig(test::StateWithSpots({MakeSpot(0.5, 0.5, 0.6, 0.5, 0.02, 0.5, TSpotMode::smHeal)}));
  int spotArmed = 0, redArmed = 0;
  // The window's own armed hooks, set before the router is made, keep running.
  delete rig.Router;
  const TConnection spotsArmedLink = rig.Spots->OnArmed.Connect([&] { ++spotArmed; });
  const TConnection redEyeArmedLink = rig.RedEye->OnArmed.Connect([&] { ++redArmed; });
  rig.Router = new TRetouchRouter(*rig.Spots, *rig.RedEye);

  struct TStep {
    const char* Name;
    std::function<void()> Arm;
    bool SpotsArmed, RedEyeArmed;
  };
  const TStep arming[] = {
      {"heal", [&] { rig.Spots->Tools()->OnPick(TSpotBinding::kHealChip); }, true, false},
      {"red eye", [&] { rig.RedEye->Tool()->OnPick(0); }, false, true},
      {"clone", [&] { rig.Spots->Tools()->OnPick(TSpotBinding::kCloneChip); }, true, false},
      {"red eye again", [&] { rig.RedEye->Tool()->OnPick(0); }, false, true},
  };
  for (const TStep& s : arming) {
    SCOPED_TRACE(s.Name);
    s.Arm();
    EXPECT_EQ(rig.Spots->Armed(), s.SpotsArmed);
    EXPECT_EQ(rig.RedEye->Armed(), s.RedEyeArmed);
  }
  EXPECT_EQ(spotArmed, 2);  // the window's own hooks still run
  EXPECT_EQ(redArmed, 2);

  // Red eye armed, a press on the spot: the spot binding takes it and keeps the drag.
  ASSERT_TRUE(rig.Down({600, 400}));
  EXPECT_EQ(rig.Router->Owner(), TRetouchRouter::TOwner::roSpots);
  rig.Move({640, 400});
  rig.Up({640, 400});
  EXPECT_EQ(rig.Router->Owner(), TRetouchRouter::TOwner::roNone);
  EXPECT_EQ(rig.LastStep().LabelKey, "develop.edit.spotMove");
  EXPECT_TRUE(rig.StoredRedEye().empty());

  // Red eye armed, empty ground: the red-eye binding takes the press and its drag sizes the spot.
  ASSERT_TRUE(rig.Down({200, 200}));
  EXPECT_EQ(rig.Router->Owner(), TRetouchRouter::TOwner::roRedEye);
  rig.Move({220, 200});
  rig.Up({220, 200});
  ASSERT_EQ(rig.StoredRedEye().size(), 1u);
  EXPECT_NEAR(rig.StoredRedEye()[0].Radius, 100 / test::kPhotoW, kEps);
  EXPECT_EQ(rig.StoredSpots().size(), 1u);

  // Heal armed, empty ground: a spot.
  rig.Spots->Tools()->OnPick(TSpotBinding::kHealChip);
  EXPECT_FALSE(rig.RedEye->Armed());
  ASSERT_TRUE(rig.Down({900, 650}));
  EXPECT_EQ(rig.Router->Owner(), TRetouchRouter::TOwner::roSpots);
  rig.Up({900, 650});
  EXPECT_EQ(rig.StoredSpots().size(), 2u);
  EXPECT_EQ(rig.StoredRedEye().size(), 1u);

  // Nothing armed, empty ground: nobody takes the press.
  rig.Spots->Disarm();
  EXPECT_FALSE(rig.Down({1100, 100}));
  EXPECT_EQ(rig.Router->Owner(), TRetouchRouter::TOwner::roNone);
  rig.Up({1100, 100});
  // Hovering a red-eye spot with nothing pressed reaches the red-eye binding.
  Qt::CursorShape cursor = Qt::ArrowCursor;
  EXPECT_TRUE(rig.Event(TOverlayMouseKind::omMove, {200, 200}, &cursor));
  EXPECT_EQ(cursor, Qt::SizeAllCursor);
}

}  // namespace
}  // namespace orvid
