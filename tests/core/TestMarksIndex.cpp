/*
 * Runs the marks index against a database in a temporary folder and checks what is left in its
 * photos, tags and photo_tags tables. IndexPhotoMarks writes a photo's row and replaces its tag
 * links, ForgetPhoto takes them away again, and after either one the tags that no photo links to
 * are gone. TagsByUse reads the result back in order of use. The database has to be open before
 * any of the three is called, and the last test holds them to that.
 */
#include <gtest/gtest.h>

#include "core/UCatalogDb.h"
#include "core/UMarksIndex.h"
#include "core/UPhotoMarks.h"
#include "fixtures/TempDir.h"

namespace orvid {
using test::TTempDir;

namespace {

TPhotoMarks Marks(std::int32_t rating, std::vector<std::string> tags, TMarkColor color = mcNone,
                  TReviewStatus status = rsUnset) {
  TPhotoMarks m;
  m.Rating = rating;
  m.Color = color;
  m.Status = status;
  m.Tags = std::move(tags);
  return m;
}

// The framework builds a new fixture for each test, so each has its own database object. dir must
// stand before db: db's path is taken from it, and members are destroyed in reverse, so the
// database goes before its folder does.
struct TIndexFixture : ::testing::Test {
  TTempDir dir;
  TCatalogDb db{dir.File("Travel.db")};
  void SetUp() override { db.Open(); }
  std::vector<std::string> AllTags() { return db.QueryColumn("SELECT name FROM tags ORDER BY id"); }
  // Matches the file name alone, without its folder, so two photos of the same name in different
  // folders would have their tags mixed.
  std::vector<std::string> TagsOf(const std::string& file) {
    return db.QueryColumn(
        "SELECT t.name FROM tags t JOIN photo_tags l ON l.tag_id = t.id JOIN photos p ON p.id = l.photo_id "
        "WHERE p.file = :file ORDER BY t.name",
        {file});
  }
};

using MarksIndex = TIndexFixture;

}  // namespace

TEST_F(MarksIndex, StoresTheNormalisedMarksOfOnePhoto) {
  TPhotoMarks m = Marks(7, {"  Sea   side ", "sea side", "x' OR name = '1", ""}, mcAzure, rsApproval);
  m.Notes = "notes are not stored";
  IndexPhotoMarks(db, "/photos/2024/", "IMG_1.CR2", m, 123456789012, -1000);
  // Joined into one string, a NULL in any of these columns would turn the whole result to NULL.
  // Rating 7 is cut to 5, mcAzure is stored as 5 and rsApproval as 3, and the folder has lost its
  // trailing slash.
  EXPECT_EQ(db.QueryString("SELECT folder || '|' || file || '|' || size || '|' || modified || '|' || rating || '|' || "
                           "label || '|' || status FROM photos"),
            "/photos/2024|IMG_1.CR2|123456789012|-1000|5|5|3");
  EXPECT_EQ(db.QueryInt("SELECT COUNT(*) FROM photos WHERE dop_time IS NULL AND taken IS NULL AND rejected = 0"), 1);
  EXPECT_EQ(TagsOf("IMG_1.CR2"), (std::vector<std::string>{"Sea side", "x' OR name = '1"}));

  // Indexing again updates the same row.
  IndexPhotoMarks(db, "/photos/2024", "IMG_1.CR2", Marks(2, {}, mcWhite, rsRejected), 5, 6);
  EXPECT_EQ(
      db.QueryString("SELECT size || '|' || modified || '|' || rating || '|' || label || '|' || status FROM photos"),
      "5|6|2|7|4");
  EXPECT_TRUE(AllTags().empty());
}

// a.NEF first holds sea and dog, then only sun. Its link to dog goes but the tag stays, because
// b.NEF still has it; sea has no photo left and is dropped.
TEST_F(MarksIndex, ReindexingReplacesLinksAndDropsOrphanTags) {
  IndexPhotoMarks(db, "/p", "a.NEF", Marks(0, {"sea", "dog"}), 1, 1);
  IndexPhotoMarks(db, "/p", "b.NEF", Marks(0, {"dog"}), 1, 1);
  IndexPhotoMarks(db, "/p", "a.NEF", Marks(0, {"sun"}), 1, 1);
  EXPECT_EQ(TagsOf("a.NEF"), (std::vector<std::string>{"sun"}));
  EXPECT_EQ(TagsOf("b.NEF"), (std::vector<std::string>{"dog"}));
  EXPECT_EQ(AllTags(), (std::vector<std::string>{"dog", "sun"}));
}

TEST_F(MarksIndex, TagsDifferingInLetterCaseShareTheFirstStoredForm) {
  IndexPhotoMarks(db, "/p", "a.NEF", Marks(0, {"Venice", "Été"}), 1, 1);
  IndexPhotoMarks(db, "/p", "b.NEF", Marks(0, {"VENICE", "été"}), 1, 1);
  // Only A-Z fold together; accented letters keep their case.
  EXPECT_EQ(AllTags(), (std::vector<std::string>{"Venice", "Été", "été"}));
  EXPECT_EQ(TagsOf("b.NEF"), (std::vector<std::string>{"Venice", "été"}));
  EXPECT_EQ(TagsByUse(db), (std::vector<std::string>{"Venice", "Été", "été"}));
}

// zeta has three uses and Gamma two; Alpha and beta have one each, so their names decide.
TEST_F(MarksIndex, TagsByUseMostUsedFirstThenByName) {
  EXPECT_TRUE(TagsByUse(db).empty());
  IndexPhotoMarks(db, "/p", "1", Marks(0, {"zeta", "beta"}), 1, 1);
  IndexPhotoMarks(db, "/p", "2", Marks(0, {"zeta", "Gamma"}), 1, 1);
  IndexPhotoMarks(db, "/p", "3", Marks(0, {"zeta", "Gamma", "Alpha"}), 1, 1);
  EXPECT_EQ(TagsByUse(db), (std::vector<std::string>{"zeta", "Gamma", "Alpha", "beta"}));
}

TEST_F(MarksIndex, CaseDistinctFilesAreSeparatePhotos) {
  IndexPhotoMarks(db, "/p", "A.CR2", Marks(1, {"one"}), 1, 1);
  IndexPhotoMarks(db, "/p", "a.CR2", Marks(2, {"two"}), 1, 1);
  IndexPhotoMarks(db, "/P", "a.CR2", Marks(3, {}), 1, 1);
  EXPECT_EQ(db.QueryInt("SELECT COUNT(*) FROM photos"), 3);
  ForgetPhoto(db, "/p", "a.CR2");
  EXPECT_EQ(db.QueryColumn("SELECT folder || '/' || file FROM photos ORDER BY id"),
            (std::vector<std::string>{"/p/A.CR2", "/P/a.CR2"}));
  EXPECT_EQ(AllTags(), (std::vector<std::string>{"one"}));
}

TEST_F(MarksIndex, ForgetPhotoRemovesRowLinksAndUnusedTags) {
  IndexPhotoMarks(db, "/p", "a.NEF", Marks(4, {"sea", "dog"}), 1, 1);
  IndexPhotoMarks(db, "/p", "b.NEF", Marks(0, {"dog"}), 1, 1);
  // The trailing slash is dropped here too, so this finds the row stored under /p.
  ForgetPhoto(db, "/p/", "a.NEF");
  EXPECT_EQ(db.QueryColumn("SELECT file FROM photos"), (std::vector<std::string>{"b.NEF"}));
  EXPECT_EQ(db.QueryInt("SELECT COUNT(*) FROM photo_tags"), 1);
  EXPECT_EQ(AllTags(), (std::vector<std::string>{"dog"}));
  ForgetPhoto(db, "/p", "unknown.NEF");
  EXPECT_EQ(db.QueryInt("SELECT COUNT(*) FROM photos"), 1);
}

TEST_F(MarksIndex, AFailureLeavesThePhotoAsItWas) {
  IndexPhotoMarks(db, "/p", "a.NEF", Marks(3, {"old"}), 10, 20);
  // The trigger looks up the tag's name by its id, so it relies on the tag being stored before its
  // link. Linking boom then fails in the middle of the call.
  db.ExecSQL(
      "CREATE TRIGGER refuse BEFORE INSERT ON photo_tags "
      "WHEN (SELECT name FROM tags WHERE id = NEW.tag_id) = 'boom' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_THROW(IndexPhotoMarks(db, "/p", "a.NEF", Marks(5, {"new", "boom"}), 11, 21), ECatalogDb);
  // Row, tags and links have to come back together: neither 11, 21 and rating 5 nor the tag new
  // may remain.
  EXPECT_EQ(db.QueryString("SELECT size || '|' || modified || '|' || rating FROM photos"), "10|20|3");
  EXPECT_EQ(AllTags(), (std::vector<std::string>{"old"}));
  EXPECT_EQ(TagsOf("a.NEF"), (std::vector<std::string>{"old"}));
  // The index stays usable.
  IndexPhotoMarks(db, "/p", "a.NEF", Marks(1, {"fine"}), 1, 1);
  EXPECT_EQ(TagsByUse(db), (std::vector<std::string>{"fine"}));
}

TEST(MarksIndexClosed, CallsOnAClosedIndexRaise) {
  TTempDir dir;
  TCatalogDb db(dir.File("c.db"));
  EXPECT_THROW(IndexPhotoMarks(db, "/p", "a", TPhotoMarks(), 1, 1), ECatalogDb);
  EXPECT_THROW(ForgetPhoto(db, "/p", "a"), ECatalogDb);
  EXPECT_THROW(TagsByUse(db), ECatalogDb);
}

}  // namespace orvid
