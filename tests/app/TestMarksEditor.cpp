// The shown photo's marks without a window: real sidecars in a temporary folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "app/TestApp.h"
#include "app/UMarksEditor.h"
#include "app/window/WindowHome.h"
#include "app/window/WindowMarks.h"
#include "core/UEditState.h"
#include "core/UVirtualCopy.h"

namespace orvid {
namespace {

using test::TTestApp;

TPhotoMarks Rating(int stars) {
  TPhotoMarks marks = TPhotoMarks::None();
  marks.Rating = stars;
  return marks;
}

TEST(MarksEditor, LoadingShowsWhatTheSidecarsHold) {
  TTestApp app;
  TWindowHome home;
  const std::string plain = home.Home().Photo("a.jpg"), newer = home.Home().Photo("b.jpg"),
                    spoiled = home.Home().Photo("c.jpg"), none = home.Home().Photo("d.jpg");
  WriteDopMarks(plain, Rating(3), 0);
  test::WriteFile(DopPath(newer), R"({"format": 2, "meta": {"rating": 2}})");
  test::WriteFile(DopPath(spoiled), "{ not json");
  TMarksEditor editor;
  EXPECT_TRUE(editor.Path().empty());
  EXPECT_TRUE(editor.Marks().IsEmpty());

  editor.Load(plain);
  EXPECT_EQ(editor.Path(), plain);
  EXPECT_EQ(editor.Marks().Rating, 3);
  EXPECT_FALSE(editor.ReadOnly());
  // A newer format is shown and not changed.
  editor.Load(newer);
  EXPECT_EQ(editor.Marks().Rating, 2);
  EXPECT_TRUE(editor.ReadOnly());
  // Unreadable marks show as none, and may be written anew.
  editor.Load(spoiled);
  EXPECT_TRUE(editor.Marks().IsEmpty());
  EXPECT_FALSE(editor.ReadOnly());
  editor.Load(none);
  EXPECT_TRUE(editor.Marks().IsEmpty());
  editor.Load(newer);
  editor.Load(std::string());
  EXPECT_TRUE(editor.Path().empty());
  EXPECT_TRUE(editor.Marks().IsEmpty());
  EXPECT_FALSE(editor.ReadOnly());
}

TEST(MarksEditor, SavesReachTheShownMarksOfThePhotoAndItsCopiesOnly) {
  TTestApp app;
  TWindowHome home;
  const std::string lower = home.Home().Photo("a.jpg"), upper = home.Home().Photo("A.JPG");
  const std::string copy = MakeKey(lower, 2);
  CreateCopyDop(copy, EmptyEditState());
  TMarksEditor editor;
  editor.Load(copy);
  EXPECT_TRUE(editor.IsShown(lower));
  EXPECT_TRUE(editor.IsShown(copy));
  EXPECT_FALSE(editor.IsShown(upper));  // file names compare exactly
  EXPECT_FALSE(editor.IsShown(std::string()));

  bool xmp = false;
  editor.Save(lower, Rating(4), xmp);
  EXPECT_TRUE(xmp);
  EXPECT_EQ(DopMarks(lower).Rating, 4);
  EXPECT_EQ(editor.Marks().Rating, 4);  // the copy shows the photo's marks
  editor.Save(upper, Rating(1), xmp);
  EXPECT_EQ(DopMarks(upper).Rating, 1);
  EXPECT_EQ(editor.Marks().Rating, 4);
}

TEST(MarksEditor, AFailedSaveRaisesAndTheStoredMarksComeBack) {
  TTestApp app;
  TWindowHome home;
  const std::string photo = home.Home().Photo("a.jpg"), other = home.Home().Photo("b.jpg");
  WriteDopMarks(photo, Rating(2), 0);
  TMarksEditor editor;
  editor.Load(photo);
  // A folder where the ".dop" goes refuses both sidecars.
  std::filesystem::remove(DopPath(photo));
  ASSERT_EQ(::mkdir(DopPath(photo).c_str(), 0700), 0);
  bool xmp = true;
  EXPECT_ANY_THROW(editor.Save(photo, Rating(5), xmp));
  EXPECT_EQ(editor.Marks().Rating, 2);  // as last loaded
  EXPECT_FALSE(std::filesystem::exists(XmpPath(photo)));
  // What the sidecars hold now: nothing readable, so none, and editable.
  EXPECT_TRUE(editor.Reload(photo).IsEmpty());
  EXPECT_TRUE(editor.Marks().IsEmpty());
  EXPECT_FALSE(editor.ReadOnly());
  // Another photo's stored marks leave the shown ones alone.
  test::WriteFile(DopPath(other), R"({"format": 2, "meta": {"rating": 3}})");
  EXPECT_EQ(editor.Reload(other).Rating, 3);
  EXPECT_TRUE(editor.Marks().IsEmpty());
  EXPECT_FALSE(editor.ReadOnly());
  // The shown photo's newer sidecar makes its marks read-only.
  std::filesystem::remove_all(DopPath(photo));
  test::WriteFile(DopPath(photo), R"({"format": 2, "meta": {"rating": 1}})");
  EXPECT_EQ(editor.Reload(photo).Rating, 1);
  EXPECT_EQ(editor.Marks().Rating, 1);
  EXPECT_TRUE(editor.ReadOnly());
}

TEST(MarksEditor, OneFieldFromTheStrip) {
  struct TCase {
    TMarkField Field;
    int Value;
    bool Taken;
    int Rating, Color, Status;
  };
  const TCase cases[] = {
      {mfRating, 4, true, 4, mcRed, rsApproved},
      {mfRating, 9, true, 5, mcRed, rsApproved},  // normalised
      {mfColor, mcWhite, true, 1, mcWhite, rsApproved},
      {mfColor, mcWhite + 1, false, 1, mcRed, rsApproved},
      {mfColor, -1, false, 1, mcRed, rsApproved},
      {mfStatus, rsRejected, true, 1, mcRed, rsRejected},
      {mfStatus, rsRejected + 1, false, 1, mcRed, rsApproved},
      {mfStatus, -1, false, 1, mcRed, rsApproved},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Field << " " << c.Value);
    TPhotoMarks marks = Rating(1);
    marks.Color = mcRed;
    marks.Status = rsApproved;
    EXPECT_EQ(TMarksEditor::SetField(marks, c.Field, c.Value), c.Taken);
    EXPECT_EQ(marks.Rating, c.Rating);
    EXPECT_EQ(marks.Color, c.Color);
    EXPECT_EQ(marks.Status, c.Status);
  }
}

}  // namespace
}  // namespace orvid
