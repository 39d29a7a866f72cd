/*
 * Checks which photos a filter of status bits, colour bits and a minimum rating lets through.
 * Matches and IsAll are tried on values in memory, then FilterPhotoPaths on files in a temporary
 * folder, where it either takes the marks handed in or reads them from disk. A filter that passes
 * everything skips the reading.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/UPhotoFilter.h"
#include "core/UPhotoMarksStore.h"
#include "core/USettings.h"
#include "fixtures/TempDir.h"

namespace orvid {
namespace {

TPhotoMarks Marks(int rating, TMarkColor color, TReviewStatus status) {
  TPhotoMarks m;
  m.Rating = rating;
  m.Color = color;
  m.Status = status;
  return m;
}

TEST(PhotoFilter, MatchesEachPart) {
  struct TCase {
    TPhotoFilter filter;
    TPhotoMarks marks;
    bool passes;
  };
  // A filter is status bits, colour bits and lowest rating. Bit n stands for enumeration value n,
  // so 16 = 1 << 4 lets only rsRejected through, 31 all five statuses, and a colour mask of 1 just
  // mcNone, which is why yellow fails there.
  const TCase cases[] = {
      {{31, 255, 3}, Marks(2, mcNone, rsUnset), false},
      {{31, 255, 3}, Marks(3, mcNone, rsUnset), true},
      {{31, 255, 3}, Marks(5, mcRed, rsApproved), true},
      {{31, 1, 0}, Marks(0, mcNone, rsUnset), true},
      {{31, 1, 0}, Marks(0, mcYellow, rsUnset), false},
      {{16, 255, 0}, Marks(0, mcNone, rsRejected), true},
      {{16, 255, 0}, Marks(4, mcNone, rsApproved), false},
      {{31, 1 << mcWhite, 0}, Marks(0, mcWhite, rsUnset), true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.filter.Matches(c.marks), c.passes)
        << c.filter.Statuses << "/" << c.filter.Colors << "/" << c.filter.MinRating << " rating " << c.marks.Rating;
}

TEST(PhotoFilter, IsAllNeedsEveryBitAndNoRating) {
  EXPECT_TRUE(DefaultPhotoFilter().IsAll());
  EXPECT_TRUE((TPhotoFilter{-1, 0x1FF, 0}).IsAll());  // bits above the enumerations do not matter
  EXPECT_FALSE((TPhotoFilter{31, 255, 1}).IsAll());
  // 15 lacks the rejected bit, 16, and 127 lacks the last of the eight colour bits, 128.
  EXPECT_FALSE((TPhotoFilter{15, 255, 0}).IsAll());
  EXPECT_FALSE((TPhotoFilter{31, 127, 0}).IsAll());
}

// tmp has to stand before profile, which takes its path. The settings are freed at both ends so
// that none carry over between tests, and the destructor does it while profile still exists, since
// members are destroyed only after its body.
struct TMarkedFolder {
  test::TTempDir tmp;
  test::TScopedEnv profile{"XDG_DATA_HOME", tmp.Path().c_str()};
  std::vector<std::string> paths;
  TMarkedFolder() { FreeAppSettings(); }
  ~TMarkedFolder() { FreeAppSettings(); }
  void Add(const std::string& name, const TPhotoMarks& marks) {
    const std::string path = tmp.File(name);
    test::WriteFile(path, "photo");
    if (!marks.IsEmpty()) {
      bool written = false;
      SavePhotoMarks(path, marks, written);
    }
    paths.push_back(path);
  }
};

TEST(PhotoFilter, FilterPathsReadsMarksFromDisk) {
  TMarkedFolder f;
  f.Add("a.jpg", Marks(5, mcRed, rsApproved));
  f.Add("b.jpg", Marks(0, mcNone, rsUnset));
  f.Add("c.jpg", Marks(3, mcGreen, rsRejected));
  // A sidecar whose rating is no whole number cannot be read.
  const std::string broken = f.tmp.File("d.jpg");
  test::WriteFile(broken, "photo");
  test::WriteFile(broken + ".dop", "{\"format\": 1, \"meta\": {\"rating\": 2.5}}");
  f.paths.push_back(broken);

  const auto marks = LoadMarksOfPaths(f.paths);
  ASSERT_EQ(marks.size(), 4u);
  EXPECT_EQ(marks[0].Rating, 5);
  EXPECT_EQ(marks[2].Status, rsRejected);
  EXPECT_TRUE(marks[3].IsEmpty());

  EXPECT_EQ(FilterPhotoPaths(f.paths, {31, 255, 3}, {}), (std::vector<std::string>{f.paths[0], f.paths[2]}));
  // The unreadable photo counts as unmarked.
  EXPECT_EQ(FilterPhotoPaths(f.paths, {1, 1, 0}, {}), (std::vector<std::string>{f.paths[1], f.paths[3]}));
  // Marks handed in are used as they are (one per path), else read anew.
  std::vector<TPhotoMarks> given(4, Marks(4, mcNone, rsUnset));
  EXPECT_EQ(FilterPhotoPaths(f.paths, {31, 255, 4}, given), f.paths);
  // Three marks for four paths no longer match, so the marks are read from disk, where only a.jpg
  // with its 5 stars reaches 4.
  given.pop_back();
  EXPECT_EQ(FilterPhotoPaths(f.paths, {31, 255, 4}, given), (std::vector<std::string>{f.paths[0]}));
}

TEST(PhotoFilter, PassAllReadsNothing) {
  // Paths that do not exist would read as empty marks; the pass-all filter keeps them all.
  const std::vector<std::string> paths{"/nowhere/a.jpg", "/nowhere/b.jpg"};
  EXPECT_EQ(FilterPhotoPaths(paths, DefaultPhotoFilter(), {}), paths);
  EXPECT_TRUE(FilterPhotoPaths({}, {31, 255, 2}, {}).empty());
}

}  // namespace
}  // namespace orvid
