// The shown photo's marks without a window: real sidecars in a temporary folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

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

// A folder where the ".dop" goes refuses both sidecars.
void RefuseSidecars(const std::string& photo) {
  std::filesystem::remove(DopPath(photo));
  ASSERT_EQ(::mkdir(DopPath(photo).c_str(), 0700), 0);
}

// Two photos, the first with two stars and shown.
struct TMarksRig {
  TTestApp app;
  TWindowHome home;
  const std::string photo = home.Home().Photo("a.jpg"), other = home.Home().Photo("b.jpg");
  TMarksEditor editor;

  TMarksRig() {
    WriteDopMarks(photo, Rating(2), 0);
    editor.Load(photo);
  }
};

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
  TMarksRig rig;
  const std::string& photo = rig.photo;
  TMarksEditor& editor = rig.editor;
  ASSERT_NO_FATAL_FAILURE(RefuseSidecars(photo));
  bool xmp = true;
  EXPECT_ANY_THROW(editor.Save(photo, Rating(5), xmp));
  EXPECT_EQ(editor.Marks().Rating, 2);  // as last loaded
  EXPECT_FALSE(std::filesystem::exists(XmpPath(photo)));
  // What the sidecars hold now: nothing readable, so none, and editable.
  EXPECT_TRUE(editor.Reload(photo).IsEmpty());
  EXPECT_TRUE(editor.Marks().IsEmpty());
  EXPECT_FALSE(editor.ReadOnly());
  // Another photo's stored marks leave the shown ones alone.
  test::WriteFile(DopPath(rig.other), R"({"format": 2, "meta": {"rating": 3}})");
  EXPECT_EQ(editor.Reload(rig.other).Rating, 3);
  EXPECT_TRUE(editor.Marks().IsEmpty());
  EXPECT_FALSE(editor.ReadOnly());
  // The shown photo's newer sidecar makes its marks read-only.
  std::filesystem::remove_all(DopPath(photo));
  test::WriteFile(DopPath(photo), R"({"format": 2, "meta": {"rating": 1}})");
  EXPECT_EQ(editor.Reload(photo).Rating, 1);
  EXPECT_EQ(editor.Marks().Rating, 1);
  EXPECT_TRUE(editor.ReadOnly());
}

TEST(MarksEditor, ACommitTellsTheViewsWhatThePhotoHoldsNow) {
  TMarksRig rig;
  const std::string &photo = rig.photo, &other = rig.other;
  TMarksEditor& editor = rig.editor;
  std::vector<TMarksChange> told;
  const TConnection link = editor.OnChange.Connect([&](const TMarksChange& change) { told.push_back(change); });

  // The panel shows the shown photo's marks again unless it made the change itself.
  struct TCase {
    const char* What;
    std::string Id;
    int Stars;
    bool ByPanel, Panel;
  };
  const TCase cases[] = {{"typed in the panel", photo, 3, true, false},
                         {"the shown photo from the strip", photo, 4, false, true},
                         {"another photo from the strip", other, 1, false, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    told.clear();
    EXPECT_TRUE(editor.Commit(c.Id, Rating(c.Stars), c.ByPanel));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].Id, c.Id);
    EXPECT_TRUE(told[0].Saved);
    EXPECT_TRUE(told[0].XmpWritten);
    EXPECT_EQ(told[0].Marks.Rating, c.Stars);
    EXPECT_EQ(told[0].Panel, c.Panel);
    EXPECT_TRUE(told[0].Failure.File.empty());
    EXPECT_EQ(DopMarks(c.Id).Rating, c.Stars);
  }
  EXPECT_EQ(editor.Marks().Rating, 4);

  // Refused: the failure names the photo, and the panel, also when it made the change, goes back
  // to the stored marks: the four stars the XMP still holds.
  ASSERT_NO_FATAL_FAILURE(RefuseSidecars(photo));
  told.clear();
  EXPECT_FALSE(editor.Commit(photo, Rating(5), true));
  ASSERT_EQ(told.size(), 1u);
  EXPECT_FALSE(told[0].Saved);
  EXPECT_TRUE(told[0].Panel);
  EXPECT_EQ(told[0].Marks.Rating, 4);
  EXPECT_EQ(told[0].Failure.File, photo);
  EXPECT_EQ(editor.Marks().Rating, 4);
  // Another photo's refusal leaves the panel alone.
  ASSERT_NO_FATAL_FAILURE(RefuseSidecars(other));
  told.clear();
  EXPECT_FALSE(editor.Commit(other, Rating(2), false));
  ASSERT_EQ(told.size(), 1u);
  EXPECT_FALSE(told[0].Panel);
  EXPECT_EQ(told[0].Failure.File, other);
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
