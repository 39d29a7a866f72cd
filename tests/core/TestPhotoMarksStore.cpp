#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "core/UDopFile.h"
#include "core/UErrors.h"
#include "core/UPhotoFolder.h"
#include "core/UPhotoMarksStore.h"
#include "core/USettings.h"
#include "core/UXmpFile.h"
#include "fixtures/TempDir.h"

namespace orvid {
using test::Exists;
using test::ReadFile;
using test::TScopedEnv;
using test::TTempDir;
using test::WriteFile;

namespace {

constexpr const char* RdfNsText = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr const char* XmpNsText = "http://ns.adobe.com/xap/1.0/";
constexpr const char* DcNsText = "http://purl.org/dc/elements/1.1/";

// A sidecar as another program would write it.
std::string OtherXmp(const std::string& props, const std::string& body = {}) {
  return std::string("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"") + RdfNsText +
         "\"><rdf:Description rdf:about=\"\" xmlns:xmp=\"" + XmpNsText + "\" xmlns:dc=\"" + DcNsText + "\" " + props +
         ">" + body + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

std::string Subjects(const std::vector<std::string>& tags) {
  std::string s = "<dc:subject><rdf:Bag>";
  for (const std::string& t : tags) s += "<rdf:li>" + t + "</rdf:li>";
  return s + "</rdf:Bag></dc:subject>";
}

// Another program writes the file; its stamp is set apart from any stamp the test made before.
void OtherProgramWrites(const std::string& path, const std::string& text, std::int64_t seconds) {
  WriteFile(path, text);
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A photo in a fresh folder, with the settings of a fresh profile.
struct TPhoto {
  TTempDir tmp;
  TScopedEnv profile{"XDG_DATA_HOME", tmp.Path().c_str()};
  std::string photo = tmp.File("IMG_1.CR2");
  std::string xmp = tmp.File("IMG_1.xmp");
  std::string dop = tmp.File("IMG_1.CR2.dop");
  TPhoto() {
    FreeAppSettings();
    WriteFile(photo, "raw");
  }
  ~TPhoto() { FreeAppSettings(); }
};

TPhotoMarks Load(const std::string& id, TMarksLoadFlags& flags) { return LoadPhotoMarks(id, flags); }

}  // namespace

TEST(PhotoMarksStore, XmpOfAnotherProgramIsMergedUntilTheNextSave) {
  TPhoto p;
  OtherProgramWrites(p.xmp, OtherXmp("xmp:Rating=\"4\" xmp:Label=\"Red\"", Subjects({"Sea", "Beach", "sea"})),
                     1'600'000'000);
  TMarksLoadFlags flags;
  TPhotoMarks m = Load(p.photo, flags);
  EXPECT_TRUE(flags.FromXmp);
  EXPECT_FALSE(flags.TooNew);
  EXPECT_FALSE(flags.Unreadable);
  EXPECT_EQ(m.Rating, 4);
  EXPECT_EQ(m.Color, mcRed);
  EXPECT_EQ(m.Tags, (std::vector<std::string>{"Sea", "Beach"}));
  // Loading writes nothing: the next load merges the same file again.
  EXPECT_FALSE(Exists(p.dop));
  EXPECT_TRUE(Load(p.photo + "|2", flags) == m);  // a copy has the photo's marks
  EXPECT_TRUE(flags.FromXmp);

  m.Notes = "kept in the .dop";
  m.Rating = 5;
  bool written = false;
  SavePhotoMarks(p.photo + "|2", m, written);
  EXPECT_TRUE(written);
  EXPECT_TRUE(Exists(p.dop));  // the photo's own file, not the copy's
  EXPECT_FALSE(Exists(p.tmp.File("IMG_1.CR2.v2.dop")));
  TPhotoMarks loaded = Load(p.photo, flags);
  EXPECT_FALSE(flags.FromXmp);
  EXPECT_TRUE(loaded == m);
  TXmpMarks x;
  ASSERT_EQ(ReadXmpMarks(p.xmp, x), 1);
  EXPECT_EQ(x.Rating, 5);
}

TEST(PhotoMarksStore, MergeRules) {
  TPhoto p;
  TPhotoMarks base;
  base.Rating = 3;
  base.Color = mcOrange;
  base.Status = rsInProgress;
  base.Notes = "note";
  base.Tags = {"dop"};
  bool written = false;
  SavePhotoMarks(p.photo, base, written);
  ASSERT_TRUE(written);

  struct TStep {
    const char* name;
    std::string xmp;
    std::int32_t rating;
    TMarkColor color;
    TReviewStatus status;
    std::vector<std::string> tags;
  };
  // Each step is another program's change of the file after the save above.
  const TStep steps[] = {
      {"rejected there: stars and other values stay", OtherXmp("xmp:Rating=\"-1\""), 3, mcOrange, rsRejected, {"dop"}},
      {"no rating, label or subject: nothing changes but the rejection is gone", OtherXmp(""), 3, mcOrange,
       rsInProgress, {"dop"}},
      {"unknown label clears the colour", OtherXmp("xmp:Label=\"magenta\""), 3, mcNone, rsInProgress, {"dop"}},
      {"an empty subject clears the tags", OtherXmp("", "<dc:subject><rdf:Bag/></dc:subject>"), 3, mcOrange,
       rsInProgress, {}},
      {"a rating that is not a number is ignored", OtherXmp("xmp:Rating=\"6\""), 3, mcOrange, rsInProgress, {"dop"}},
      {"not a packet: nothing merged", "<html/>", 3, mcOrange, rsInProgress, {"dop"}},
  };
  std::int64_t seconds = 1'600'000'000;
  for (const TStep& s : steps) {
    OtherProgramWrites(p.xmp, s.xmp, seconds += 10);
    TMarksLoadFlags flags;
    const TPhotoMarks m = Load(p.photo, flags);
    EXPECT_EQ(m.Rating, s.rating) << s.name;
    EXPECT_EQ(m.Color, s.color) << s.name;
    EXPECT_EQ(m.Status, s.status) << s.name;
    EXPECT_EQ(m.Tags, s.tags) << s.name;
    EXPECT_EQ(m.Notes, "note") << s.name;
    EXPECT_EQ(flags.FromXmp, std::string(s.xmp) != "<html/>") << s.name;
  }

  // Rejected, then 2 stars given there: the rating is taken and the rejection lifted.
  TPhotoMarks rejected = base;
  rejected.Status = rsRejected;
  SavePhotoMarks(p.photo, rejected, written);
  TMarksLoadFlags flags;
  EXPECT_EQ(Load(p.photo, flags).Status, rsRejected);
  EXPECT_FALSE(flags.FromXmp);
  OtherProgramWrites(p.xmp, OtherXmp("xmp:Rating=\"2\""), seconds += 10);
  const TPhotoMarks m = Load(p.photo, flags);
  EXPECT_TRUE(flags.FromXmp);
  EXPECT_EQ(m.Rating, 2);
  EXPECT_EQ(m.Status, rsUnset);
}

TEST(PhotoMarksStore, WithXmpWritingOffTheSidecarIsNeverTouched) {
  TPhoto p;
  AppSettings().Prefs().SetBool("library.writeXmp", false);
  TPhotoMarks m;
  m.Rating = 4;
  m.Color = mcRed;
  bool written = false;
  SavePhotoMarks(p.photo, m, written);
  EXPECT_TRUE(written);
  EXPECT_FALSE(Exists(p.xmp));
  TMarksLoadFlags flags;
  EXPECT_TRUE(Load(p.photo, flags) == m);

  // An existing file is left as it is, and its present content counts as seen.
  const std::string theirs = OtherXmp("xmp:Rating=\"1\"");
  OtherProgramWrites(p.xmp, theirs, 1'600'000'000);
  EXPECT_EQ(Load(p.photo, flags).Rating, 1);  // changed since the last save: merged
  SavePhotoMarks(p.photo, m, written);
  EXPECT_TRUE(written);
  EXPECT_EQ(ReadFile(p.xmp), theirs);
  EXPECT_EQ(Load(p.photo, flags).Rating, 4);
  EXPECT_FALSE(flags.FromXmp);
  // Until another program changes it again.
  OtherProgramWrites(p.xmp, theirs, 1'600'000'100);
  EXPECT_EQ(Load(p.photo, flags).Rating, 1);
  EXPECT_TRUE(flags.FromXmp);
}

TEST(PhotoMarksStore, UnreadableSidecars) {
  TPhoto p;
  // An ".xmp" that is not a packet is left alone and reported; the ".dop" still gets the marks.
  WriteFile(p.xmp, "not xml");
  TPhotoMarks m;
  m.Rating = 2;
  bool written = true;
  SavePhotoMarks(p.photo, m, written);
  EXPECT_FALSE(written);
  EXPECT_EQ(ReadFile(p.xmp), "not xml");
  TMarksLoadFlags flags;
  EXPECT_EQ(Load(p.photo, flags).Rating, 2);

  // A ".dop" of a newer format: marks shown, flagged, and never overwritten.
  WriteFile(p.dop, R"({"format": 2, "meta": {"rating": 3, "tags": ["a"]}})");
  const TPhotoMarks newer = Load(p.photo, flags);
  EXPECT_TRUE(flags.TooNew);
  EXPECT_EQ(newer.Rating, 3);
  EXPECT_EQ(newer.Tags, std::vector<std::string>{"a"});
  EXPECT_THROW(SavePhotoMarks(p.photo, m, written), EDopTooNew);

  WriteFile(p.dop, "{broken");
  EXPECT_TRUE(Load(p.photo, flags).IsEmpty());
  EXPECT_TRUE(flags.Unreadable);
  EXPECT_FALSE(flags.TooNew);

  // A fraction where a whole number belongs is a conversion error for the caller.
  WriteFile(p.dop, R"({"format": 1, "meta": {"rating": 2.5}})");
  EXPECT_THROW(Load(p.photo, flags), EReadError);
}

// A ".dop" the writer would refuse stops the ".xmp" too, so the two files never disagree.
TEST(PhotoMarksStore, RefusedDopLeavesTheXmpAlone) {
  const std::string otherXmp = OtherXmp("xmp:Rating=\"1\"");
  struct TCase {
    const char* name;
    std::function<void(const TPhoto&)> spoil;
  };
  const TCase cases[] = {
      {"newer format", [](const TPhoto& p) { WriteFile(p.dop, R"({"format": 2, "meta": {"rating": 3}})"); }},
      {"marks it cannot take over", [](const TPhoto& p) { WriteFile(p.dop, R"({"format": 1, "meta": {"rating": 2.5}})"); }},
      {"a folder where the file belongs", [](const TPhoto& p) { ASSERT_EQ(::mkdir(p.dop.c_str(), 0700), 0); }},
  };
  for (const TCase& c : cases) {
    for (const bool xmpBefore : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (xmpBefore ? ", with an .xmp" : ""));
      TPhoto p;
      c.spoil(p);
      if (xmpBefore) OtherProgramWrites(p.xmp, otherXmp, 1000000000);
      TPhotoMarks m;
      m.Rating = 4;
      bool written = true;
      EXPECT_ANY_THROW(SavePhotoMarks(p.photo, m, written));
      if (xmpBefore)
        EXPECT_EQ(ReadFile(p.xmp), otherXmp);
      else
        EXPECT_FALSE(Exists(p.xmp));
      EXPECT_ANY_THROW(CheckDopMarksWritable(p.photo + "|2"));  // a copy's marks are the photo's
    }
  }
  // A damaged file is kept aside and replaced, as the writer does: no refusal.
  TPhoto p;
  WriteFile(p.dop, "{broken");
  EXPECT_NO_THROW(CheckDopMarksWritable(p.photo));
}

// A sidecar the user made read-only is kept: the save fails with the cause and neither file
// changes.
TEST(PhotoMarksStore, ReadOnlySidecarsAreKept) {
  for (const bool dopLocked : {true, false}) {
    SCOPED_TRACE(dopLocked ? "the .dop locked" : "the .xmp locked");
    TPhoto p;
    TPhotoMarks before;
    before.Rating = 1;
    bool written = false;
    SavePhotoMarks(p.photo, before, written);
    ASSERT_TRUE(written);
    const std::string dop = ReadFile(p.dop), xmp = ReadFile(p.xmp);
    ::chmod((dopLocked ? p.dop : p.xmp).c_str(), 0444);
    TPhotoMarks m;
    m.Rating = 5;
    try {
      SavePhotoMarks(p.photo, m, written);
      ADD_FAILURE() << "a read-only sidecar was replaced";
    } catch (const EFileError& e) {
      EXPECT_EQ(e.Cause(), TErrorCause::System(EACCES));
      EXPECT_EQ(e.File(), dopLocked ? p.dop : p.xmp);
    }
    EXPECT_EQ(ReadFile(p.dop), dop);
    EXPECT_EQ(ReadFile(p.xmp), xmp);
    TMarksLoadFlags flags;
    EXPECT_EQ(Load(p.photo, flags).Rating, 1);
  }
}

}  // namespace orvid

namespace orvid {
namespace {

// A RAW+JPEG pair in a fresh folder, with a PNG of another name and a JPEG whose name differs in
// letter case (its ".xmp" is another file).
struct TPair {
  TTempDir tmp;
  TScopedEnv profile{"XDG_DATA_HOME", tmp.Path().c_str()};
  std::string raw = tmp.File("IMG_1.dng");
  std::string jpeg = tmp.File("IMG_1.jpg");
  std::string other = tmp.File("IMG_2.png");
  std::string lower = tmp.File("img_1.jpg");
  TPair() {
    FreeAppSettings();
    for (const std::string& f : {raw, jpeg, other, lower}) WriteFile(f, "photo");
    WriteFile(tmp.File("IMG_1.dng.v2.dop"), "{}");  // a copy is not another photo
  }
  ~TPair() { FreeAppSettings(); }
};

TPhotoMarks Marks(std::int32_t rating, TMarkColor color, TReviewStatus status, const std::string& notes,
                  std::vector<std::string> tags) {
  TPhotoMarks m;
  m.Rating = rating;
  m.Color = color;
  m.Status = status;
  m.Notes = notes;
  m.Tags = std::move(tags);
  return m;
}

}  // namespace

TEST(PhotoMarksStore, APairSharingOneXmpSharesItsMarksAtOnce) {
  TPair p;
  EXPECT_EQ(XmpSharers(p.raw), (std::vector<std::string>{p.jpeg}));
  EXPECT_EQ(XmpSharers(p.jpeg + "|3"), (std::vector<std::string>{p.raw}));
  EXPECT_TRUE(XmpSharers(p.other).empty());
  EXPECT_TRUE(XmpSharers(p.lower).empty());

  // The JPEG has notes and a status of its own, which stay its own.
  bool written = false;
  SavePhotoMarks(p.jpeg, Marks(0, mcNone, rsInProgress, "jpeg notes", {}), written);
  TMarksLoadFlags flags;

  // Each step is one change of one photo of the pair; after it both show the shared values with
  // their own notes and statuses, at once and after a fresh load, without taking the ".xmp" for
  // another program's write.
  struct TStep {
    const char* name;
    bool onRaw;
    TPhotoMarks marks;
    TPhotoMarks rawAfter, jpegAfter;
  };
  const TStep steps[] = {
      {"red and 2 stars on the RAW", true, Marks(2, mcRed, rsApproved, "raw notes", {"Sea"}),
       Marks(2, mcRed, rsApproved, "raw notes", {"Sea"}), Marks(2, mcRed, rsInProgress, "jpeg notes", {"Sea"})},
      {"green and 5 stars on the JPEG", false, Marks(5, mcGreen, rsInProgress, "jpeg notes", {"Sea", "Boat"}),
       Marks(5, mcGreen, rsApproved, "raw notes", {"Sea", "Boat"}),
       Marks(5, mcGreen, rsInProgress, "jpeg notes", {"Sea", "Boat"})},
      {"an orange label, which the .xmp cannot hold, and no tags", true, Marks(5, mcOrange, rsApproved, "raw notes", {}),
       Marks(5, mcOrange, rsApproved, "raw notes", {}), Marks(5, mcOrange, rsInProgress, "jpeg notes", {})},
      {"the label cleared on the JPEG", false, Marks(5, mcNone, rsInProgress, "jpeg notes", {}),
       Marks(5, mcNone, rsApproved, "raw notes", {}), Marks(5, mcNone, rsInProgress, "jpeg notes", {})},
      {"rejected on the RAW", true, Marks(5, mcNone, rsRejected, "raw notes", {}),
       Marks(5, mcNone, rsRejected, "raw notes", {}), Marks(5, mcNone, rsRejected, "jpeg notes", {})},
      {"taken back on the JPEG", false, Marks(1, mcNone, rsUnset, "jpeg notes", {}),
       Marks(1, mcNone, rsUnset, "raw notes", {}), Marks(1, mcNone, rsUnset, "jpeg notes", {})},
  };
  for (const TStep& s : steps) {
    SCOPED_TRACE(s.name);
    const std::string id = s.onRaw ? p.raw : p.jpeg + "|2";
    const auto shared = SavePhotoMarks(id, s.marks, written);
    EXPECT_TRUE(written);
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared[0].first, s.onRaw ? p.jpeg : p.raw);
    EXPECT_TRUE(shared[0].second == (s.onRaw ? s.jpegAfter : s.rawAfter));
    EXPECT_TRUE(LoadPhotoMarks(p.raw, flags) == s.rawAfter);
    EXPECT_FALSE(flags.FromXmp);
    EXPECT_TRUE(LoadPhotoMarks(p.jpeg, flags) == s.jpegAfter);
    EXPECT_FALSE(flags.FromXmp);
  }
  // The photos of other names were never touched.
  for (const std::string& f : {p.other, p.lower}) EXPECT_FALSE(Exists(f + ".dop")) << f;

  // With the ".xmp" not written, nothing is shared.
  AppSettings().Prefs().SetBool("library.writeXmp", false);
  EXPECT_TRUE(SavePhotoMarks(p.raw, Marks(4, mcYellow, rsUnset, "", {}), written).empty());
  EXPECT_EQ(LoadPhotoMarks(p.jpeg, flags).Rating, 1);
}

// A sibling whose ".dop" cannot take the marks (a newer format) is left to merge the ".xmp" at
// its next load; the photo itself is saved.
TEST(PhotoMarksStore, ASiblingThatCannotTakeTheMarksIsLeftToTheXmp) {
  TPair p;
  WriteFile(p.jpeg + ".dop", "{\"format\": 999}");
  bool written = false;
  EXPECT_TRUE(SavePhotoMarks(p.raw, Marks(3, mcRed, rsUnset, "", {}), written).empty());
  EXPECT_TRUE(written);
  TMarksLoadFlags flags;
  EXPECT_EQ(LoadPhotoMarks(p.raw, flags).Rating, 3);
  const TPhotoMarks jpeg = LoadPhotoMarks(p.jpeg, flags);
  EXPECT_TRUE(flags.TooNew);
  EXPECT_EQ(jpeg.Rating, 3);
  EXPECT_EQ(jpeg.Color, mcRed);
}

}  // namespace orvid
