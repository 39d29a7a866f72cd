// The photo area's views without a window: the library's loupe, compare and survey, the compare
// view's left photo and names, and the develop module's split view.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ULibraryViews.h"

namespace orvid {
namespace {

using V = TLibraryViews;

TEST(LibraryViews, ChoosingAView) {
  struct Case {
    const char* what;
    int from, to;
    const char* shown;
    bool taken, refused;
    int view;
  };
  const Case cases[] = {
      {"compare with a photo", V::kLoupe, V::kCompare, "/p/a.jpg", true, false, V::kCompare},
      {"survey with a photo", V::kCompare, V::kSurvey, "/p/a.jpg", true, false, V::kSurvey},
      {"back to the loupe", V::kSurvey, V::kLoupe, "/p/a.jpg", true, false, V::kLoupe},
      {"the loupe needs no photo", V::kSurvey, V::kLoupe, "", true, false, V::kLoupe},
      {"compare without a photo: the loupe", V::kSurvey, V::kCompare, "", true, true, V::kLoupe},
      {"survey without a photo: the loupe", V::kCompare, V::kSurvey, "", true, true, V::kLoupe},
      {"no such view", V::kSurvey, 3, "/p/a.jpg", false, false, V::kSurvey},
      {"no such view, below", V::kCompare, -1, "/p/a.jpg", false, false, V::kCompare},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TLibraryViews views;
    bool refused = true;
    ASSERT_TRUE(views.Choose(c.from, "/p/start.jpg", refused));
    EXPECT_FALSE(refused);
    EXPECT_EQ(views.Choose(c.to, c.shown, refused), c.taken);
    EXPECT_EQ(refused, c.refused);
    EXPECT_EQ(views.View(), c.view);
    EXPECT_EQ(views.Comparing(), c.view == V::kCompare);
    EXPECT_EQ(views.Surveying(), c.view == V::kSurvey);
  }
}

TEST(LibraryViews, TheCompareViewFixesTheShownPhotoOnTheLeft) {
  TLibraryViews views;
  std::string oldLeft = "untouched";
  // Outside the compare view a compare chip does nothing.
  EXPECT_FALSE(views.FixLeft("/p/a.jpg", oldLeft));
  EXPECT_EQ(oldLeft, "untouched");
  EXPECT_TRUE(views.CompareLeft().empty());
  EXPECT_EQ(views.LeftName(), "");

  bool refused = false;
  ASSERT_TRUE(views.Choose(V::kCompare, "/p/a.jpg|2", refused));
  EXPECT_EQ(views.CompareLeft(), "/p/a.jpg|2");
  // The names are the display names: a virtual copy shows its number.
  EXPECT_EQ(views.LeftName(), "a.jpg (II)");
  EXPECT_EQ(TLibraryViews::RightName("/p/b.jpg"), "b.jpg");
  EXPECT_EQ(TLibraryViews::RightName(""), "");

  // A chip makes the shown photo the left one and gives back the one it replaced.
  ASSERT_TRUE(views.FixLeft("/p/b.jpg", oldLeft));
  EXPECT_EQ(oldLeft, "/p/a.jpg|2");
  EXPECT_EQ(views.CompareLeft(), "/p/b.jpg");
  // Without a shown photo nothing changes.
  EXPECT_FALSE(views.FixLeft("", oldLeft));
  EXPECT_EQ(views.CompareLeft(), "/p/b.jpg");

  // Leaving the view keeps the left photo until the compare view is chosen again.
  ASSERT_TRUE(views.Choose(V::kLoupe, "/p/c.jpg", refused));
  EXPECT_EQ(views.CompareLeft(), "/p/b.jpg");
  EXPECT_FALSE(views.FixLeft("/p/c.jpg", oldLeft));
  ASSERT_TRUE(views.Choose(V::kCompare, "/p/c.jpg", refused));
  EXPECT_EQ(views.CompareLeft(), "/p/c.jpg");
}

TEST(LibraryViews, TheRightPaneStartsWithTheFirstPickedPhotoThatIsNotShown) {
  struct Case {
    const char* what;
    std::vector<std::string> picked;
    std::string shown, right;
  };
  const Case cases[] = {
      {"the first picked one", {"/p/b.jpg", "/p/c.jpg"}, "/p/a.jpg", "/p/b.jpg"},
      {"the shown one is passed over", {"/p/a.jpg", "/p/c.jpg"}, "/p/a.jpg", "/p/c.jpg"},
      // Names are case-sensitive here: "A.jpg" is another photo.
      {"another letter case is another photo", {"/p/a.jpg", "/p/A.jpg"}, "/p/a.jpg", "/p/A.jpg"},
      {"a copy of the shown photo is another", {"/p/a.jpg", "/p/a.jpg|2"}, "/p/a.jpg", "/p/a.jpg|2"},
      {"only the shown one picked: the strip's next", {"/p/a.jpg"}, "/p/a.jpg", ""},
      {"nothing picked: the strip's next", {}, "/p/a.jpg", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(TLibraryViews::RightPaneChoice(c.picked, c.shown), c.right) << c.what;
}

TEST(LibraryViews, TheSplitLineIsCentredOnlyWhenTheSplitStarts) {
  TLibraryViews views;
  bool centre = true;
  EXPECT_FALSE(views.Split());
  // Normal while normal: nothing to centre.
  ASSERT_TRUE(views.ChooseSplit(0, centre));
  EXPECT_FALSE(centre);
  EXPECT_FALSE(views.Split());
  ASSERT_TRUE(views.ChooseSplit(1, centre));
  EXPECT_TRUE(centre);
  EXPECT_TRUE(views.Split());
  // Split again keeps where the user moved the line.
  ASSERT_TRUE(views.ChooseSplit(1, centre));
  EXPECT_FALSE(centre);
  EXPECT_TRUE(views.Split());
  // No such chip: nothing changes.
  EXPECT_FALSE(views.ChooseSplit(2, centre));
  EXPECT_FALSE(views.ChooseSplit(-1, centre));
  EXPECT_FALSE(centre);
  EXPECT_TRUE(views.Split());
  ASSERT_TRUE(views.ChooseSplit(0, centre));
  EXPECT_FALSE(views.Split());
  // The library view is another matter.
  EXPECT_EQ(views.View(), V::kLoupe);
}

}  // namespace
}  // namespace orvid
