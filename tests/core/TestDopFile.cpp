/*
 * Writes and reads the JSON sidecar of a photo in a temporary folder and checks both the returned
 * values and what is left on disk. Edits, snapshots and marks have separate writers that share one
 * file, so a writer must replace its own members and keep the rest. A path ending in "|N" names a
 * virtual copy with its own sidecar, except that marks go to the photo's sidecar. Several tests
 * put a newer, read-only, damaged or briefly failing sidecar in the way, then compare bytes and
 * folder listings to show what a refused write left behind.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>

#include "core/UDopFile.h"
#include "core/UFileUtil.h"
#include "core/UJson.h"
#include "fixtures/DirList.h"
#include "fixtures/FileFaults.h"
#include "fixtures/TempDir.h"

namespace orvid {
using test::Exists;
using test::ReadFile;
using test::SortedFileNames;
using test::TFileFault;
using test::TScopedEnv;
using test::TTempDir;
using test::WriteFile;

namespace {

IEditState State(std::vector<TEditChange> changes) { return EmptyEditState()->Apply(changes); }

// The text may start with a UTF-8 byte order mark, as the sidecars written here do; ParseJson
// accepts it.
TJson ReadJsonFile(const std::string& path) { return ParseJson(ReadFile(path)); }

// Every writer, each with something to store.
void RunEveryWriter(const std::string& photo) {
  WriteDopEdit(photo, State({TEditChange::Number("g.exposure", 1.25)}));
  WriteDopSnapshots(photo, {MakeSnapshot("Before", State({TEditChange::Number("g.exposure", 0)}))});
  TPhotoMarks m;
  m.Rating = 2;
  // The stamp must not be 0, or no "xmp" member would be stored.
  WriteDopMarks(photo, m, 77);
}

// A photo file in a folder whose name holds "|" and dots.
struct TPhotoDir {
  TTempDir tmp;
  // Members are initialised in the order of declaration, and each path is built from the one
  // before it, so this order must stay. It also means that tmp is destroyed last.
  std::string dir = tmp.File("a|b.c");
  std::string photo = dir + "/IMG.CR2";
  std::string dop = photo + ".dop";
  TPhotoDir() {
    ForceDirectories(dir);
    // These are 9 bytes; the round-trip test expects that number as the size in "raw".
    WriteFile(photo, "raw bytes");
  }
};

}  // namespace

TEST(DopFile, PathsTable) {
  // Only a "|" with a number at the end of the file name marks a copy. In "/a|2/IMG.CR2" it
  // belongs to the folder and stays, while "/p/IMG_0001.CR2|2" turns into ".v2" before ".dop".
  const std::pair<const char*, const char*> cases[] = {
      {"/p/IMG_0001.CR2", "/p/IMG_0001.CR2.dop"},
      {"/p/IMG_0001.CR2|2", "/p/IMG_0001.CR2.v2.dop"},
      {"/a|b/IMG.CR2", "/a|b/IMG.CR2.dop"},
      {"/a|2/IMG.CR2", "/a|2/IMG.CR2.dop"},
      {"/a|2/x.y.z/IMG.CR2|17", "/a|2/x.y.z/IMG.CR2.v17.dop"},
  };
  for (const auto& [id, path] : cases) EXPECT_EQ(DopPath(id), path) << id;
}

TEST(DopFile, EditRoundTripAndEmptyState) {
  TPhotoDir d;
  WriteDopEdit(d.photo, EmptyEditState());
  // A null state counts as an empty one.
  WriteDopEdit(d.photo, nullptr);
  EXPECT_FALSE(Exists(d.dop)) << "nothing to store creates no file";

  const IEditState st = State({TEditChange::Number("g.temperature", 5500), TEditChange::Text("g.profile", "Vivid"),
                               TEditChange::Json("masks", R"([{"x":0.5}])")});
  WriteDopEdit(d.photo, st);
  const std::string bytes = ReadFile(d.dop);
  ASSERT_GE(bytes.size(), 3u);
  EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_NE(bytes.find("\n  \"format\": 1,"), std::string::npos) << bytes;
  // The value is stored as 5500.0, not 5500, so it stays a floating-point number in the JSON.
  EXPECT_NE(bytes.find("\"g.temperature\": 5500.0"), std::string::npos) << bytes;
  const TJson j = ParseJson(bytes);
  EXPECT_EQ(j["format"], 1);
  EXPECT_EQ(j["raw"]["name"], "IMG.CR2");
  EXPECT_EQ(j["raw"]["size"], 9);
  // The final Z marks the time as UTC.
  EXPECT_EQ(j["raw"]["modified"].get<std::string>().back(), 'Z');

  IEditState back;
  EXPECT_EQ(ReadDopEdit(d.photo, back), DopRead);
  EXPECT_TRUE(back->SameAs(st));

  // Clearing the edit of an existing sidecar keeps it with its other members.
  WriteDopEdit(d.photo, EmptyEditState());
  const TJson cleared = ReadJsonFile(d.dop);
  EXPECT_FALSE(cleared.contains("edit"));
  EXPECT_EQ(cleared["format"], 1);
  EXPECT_TRUE(cleared.contains("raw"));
  // A sidecar without "edit" is still a good read: the result is DopRead with an empty state, not
  // an error.
  EXPECT_EQ(ReadDopEdit(d.photo, back), DopRead);
  EXPECT_EQ(back, EmptyEditState());

  // A sidecar of a photo that is gone gets only its name in "raw".
  ::unlink(d.photo.c_str());
  WriteDopEdit(d.photo, st);
  // Comparing the whole object shows that the size and time stored by the earlier writes are gone,
  // since they can no longer be taken from the photo.
  EXPECT_EQ(ReadJsonFile(d.dop)["raw"], TJson({{"name", "IMG.CR2"}}));
}

TEST(DopFile, UnknownMembersSurviveEveryWriter) {
  TPhotoDir d;
  WriteFile(d.dop, R"({"other": {"list": [1, 2.5, "x"]}, "format": 1,
                      "meta": {"rating": 4, "by": "other program"}, "edit": "not an object"})");
  RunEveryWriter(d.photo);
  // This takes back the rating and the stamp 77 that RunEveryWriter stored. The foreign "by" must
  // outlive both calls, while the old rating 4 must not return.
  WriteDopMarks(d.photo, TPhotoMarks::None(), 0);
  const TJson j = ReadJsonFile(d.dop);
  EXPECT_EQ(j["other"], TJson::parse(R"({"list": [1, 2.5, "x"]})"));
  EXPECT_EQ(j["meta"], TJson({{"by", "other program"}})) << "empty marks leave only what this writer does not handle";
  EXPECT_FALSE(j.contains("xmp"));
  // The "edit" that was a plain string is replaced by an object.
  EXPECT_EQ(j["edit"]["g.exposure"], 1.25);
  EXPECT_EQ(j["snapshots"][0]["name"], "Before");
  // A JSON type that sorts its keys would put "edit" first, so this also shows that insertion
  // order is kept.
  EXPECT_EQ(j.begin().key(), "other") << "untouched members keep their place";
}

TEST(DopFile, NewerFormatIsReadButNeverWritten) {
  TPhotoDir d;
  const std::string content =
      R"({"format": 2, "edit": {"g.exposure": 1.5}, "meta": {"rating": 3, "tags": ["a"]}, "snapshots": [{"name": "S"}]})";
  WriteFile(d.dop, content);
  IEditState st;
  // DopTooNew comes with the values that could be understood, so a caller can show them even
  // though saving is refused.
  EXPECT_EQ(ReadDopEdit(d.photo, st), DopTooNew);
  EXPECT_EQ(st->Num("g.exposure", 0), 1.5);
  std::vector<TNamedSnapshot> snaps;
  EXPECT_EQ(ReadDopSnapshots(d.photo, snaps), DopTooNew);
  EXPECT_EQ(snaps.size(), 1u);
  TPhotoMarks m;
  std::int64_t stamp = -1;
  // There is no ".v3.dop" here: the rating 3 comes from the photo's own sidecar, where the marks
  // of copies live too.
  EXPECT_EQ(ReadDopMarks(d.photo + "|3", m, stamp), DopTooNew);
  EXPECT_EQ(m.Rating, 3);

  // Having nothing to store is no way past the format check: an empty state and an empty list are
  // refused as well.
  EXPECT_THROW(WriteDopEdit(d.photo, EmptyEditState()), EDopTooNew);
  EXPECT_THROW(WriteDopSnapshots(d.photo, {}), EDopTooNew);
  EXPECT_THROW(WriteDopMarks(d.photo, m, 5), EDopTooNew);
  try {
    WriteDopEdit(d.photo, State({TEditChange::Number("g.exposure", 0)}));
    ADD_FAILURE();
  } catch (const EDopTooNew& e) {
    EXPECT_EQ(std::string(e.what()), d.dop + " was written by a newer version of the program");
  }
  // Comparing the bytes would also catch a rewrite that keeps the values but changes the layout.
  EXPECT_EQ(ReadFile(d.dop), content);
}

// A sidecar the user made read-only refuses every writer before anything is done: no copy of a
// damaged one is kept aside either.
TEST(DopFile, ReadOnlyFileRefusesEveryWriter) {
  for (const std::string content : {R"({"format": 1, "edit": {"g.exposure": 0.5}})", "{damaged"}) {
    SCOPED_TRACE(content);
    // Each content needs a fresh folder, because the sidecar of the previous round is read-only
    // and could not be filled again.
    TPhotoDir d;
    WriteFile(d.dop, content);
    ::chmod(d.dop.c_str(), 0444);
    // POSIX allows a rename over a read-only file, as that needs write permission on the folder
    // only, so the file mode by itself does not stop a writer that replaces the file. The last
    // entry passes a copy's path and must still report the photo's sidecar, because marks are
    // stored there.
    const std::function<void()> writers[] = {
        [&] { WriteDopEdit(d.photo, State({TEditChange::Number("g.exposure", 1)})); },
        [&] { WriteDopSnapshots(d.photo, {MakeSnapshot("S", EmptyEditState())}); },
        [&] { WriteDopMarks(d.photo, TPhotoMarks::None(), 5); },
        [&] { CheckDopMarksWritable(d.photo + "|2"); },
    };
    for (const auto& write : writers) {
      try {
        write();
        ADD_FAILURE() << "the read-only sidecar was taken";
      } catch (const EFileError& e) {
        EXPECT_EQ(e.Cause(), TErrorCause::System(EACCES));
        EXPECT_EQ(e.File(), d.dop);
      }
    }
    EXPECT_EQ(ReadFile(d.dop), content);
    // The exact listing rules out a ".bad" copy as well as a leftover temporary file.
    EXPECT_EQ(SortedFileNames(d.dir), (std::vector<std::string>{"IMG.CR2", "IMG.CR2.dop"}));
  }
}

TEST(DopFile, DamagedFileIsKeptAsBadThenReplaced) {
  TPhotoDir d;
  const std::string damaged = "{\"edit\": {\"g.exposure\": 1.5, \"notes\": \"my";
  // Each damaged version gets its own copy: an older one is never overwritten.
  const std::pair<std::string, std::string> cases[] = {
      {damaged, ".bad"}, {"[1, 2]", ".bad-2"}, {"\xEF\xBB\xBF\"text\"", ".bad-3"}};
  for (const auto& [content, bad] : cases) {
    SCOPED_TRACE(bad);
    WriteFile(d.dop, content);
    IEditState st;
    EXPECT_EQ(ReadDopEdit(d.photo, st), DopUnreadable);
    // The reader hands back a usable empty state together with DopUnreadable, not a null one.
    EXPECT_EQ(st, EmptyEditState());
    TPhotoMarks m;
    std::int64_t stamp = 0;
    EXPECT_EQ(ReadDopMarks(d.photo, m, stamp), DopUnreadable);
    std::vector<TNamedSnapshot> snaps;
    EXPECT_EQ(ReadDopSnapshots(d.photo, snaps), DopUnreadable);

    // Saving over a damaged sidecar succeeds: its bytes move to the next free ".bad" name and a
    // new sidecar takes its place.
    WriteDopEdit(d.photo, State({TEditChange::Number("g.exposure", 2)}));
    EXPECT_EQ(ReadFile(d.dop + bad), content);
    EXPECT_EQ(ReadDopEdit(d.photo, st), DopRead);
    EXPECT_EQ(st->Num("g.exposure", 0), 2);
  }
  EXPECT_EQ(ReadFile(d.dop + ".bad"), damaged);
}

TEST(DopFile, DamagedFileStaysWhenNoCopyCanBeKept) {
  TPhotoDir d;
  const std::string damaged = "{\"edit\": {\"g.exposure\": 1.5";
  WriteFile(d.dop, damaged);
  // The disk refuses the ".bad" copy.
  TFileFault fault(fcWrite, ENOSPC, ".bad");
  // Without a copy the damaged text would be lost for good, so the writer gives up before it
  // touches the sidecar.
  EXPECT_THROW(WriteDopEdit(d.photo, State({TEditChange::Number("g.exposure", 2)})), EFileError);
  TPhotoMarks m;
  m.Rating = 1;
  EXPECT_THROW(WriteDopMarks(d.photo, m, 0), EFileError);
  // One hit for each of the two writers shows that both tried to keep a copy first.
  EXPECT_EQ(fault.Hits(), 2);
  EXPECT_EQ(ReadFile(d.dop), damaged);
  EXPECT_EQ(SortedFileNames(d.dir), (std::vector<std::string>{"IMG.CR2", "IMG.CR2.dop"}));
}

// A read that fails once (a passing disk error, a full descriptor table) is no damaged file: every
// writer raises and changes nothing, no ".bad" appears, and the sidecar reads whole afterwards.
TEST(DopFile, FailedReadRaisesAndChangesNothing) {
  for (const auto& [call, error] : test::kReadFaults) {
    SCOPED_TRACE(testing::Message() << call << " " << error);
    TPhotoDir d;
    RunEveryWriter(d.photo);
    const std::string before = ReadFile(d.dop);
    TPhotoMarks m;
    m.Rating = 5;
    const std::function<void()> writers[] = {
        [&] { WriteDopEdit(d.photo, State({TEditChange::Number("g.exposure", 3)})); },
        [&] { WriteDopSnapshots(d.photo, {}); },
        [&] { WriteDopMarks(d.photo, m, 1); },
    };
    for (const auto& write : writers) {
      // The fault stays in scope for the whole round, so it has to be spent after one hit;
      // otherwise ReadFile below could run into it too. A new one is set up for each writer.
      TFileFault fault(call, error, ".dop", 0, 1);
      try {
        write();
        ADD_FAILURE() << "the save reported success";
      } catch (const EFileError& e) {
        // The system's own text for the error must reach the message, so that the user learns the
        // real cause.
        EXPECT_NE(std::string(e.what()).find(std::strerror(error)), std::string::npos) << e.what();
      }
      // The hit proves that the exception comes from the failed read and not from something else.
      EXPECT_EQ(fault.Hits(), 1);
      EXPECT_EQ(ReadFile(d.dop), before);
      EXPECT_EQ(SortedFileNames(d.dir), (std::vector<std::string>{"IMG.CR2", "IMG.CR2.dop"}));
    }
    {
      TFileFault fault(call, error, ".dop", 0, 1);
      IEditState st;
      // A reader does not raise here. It gives the same DopUnreadable as for a damaged file, so
      // that result alone does not prove that the content is bad.
      EXPECT_EQ(ReadDopEdit(d.photo, st), DopUnreadable);
    }
    // The fault went out of scope with the block above, so these reads see the sidecar as
    // RunEveryWriter left it.
    IEditState st;
    EXPECT_EQ(ReadDopEdit(d.photo, st), DopRead);
    EXPECT_EQ(st->Num("g.exposure", 0), 1.25);
    std::vector<TNamedSnapshot> snaps;
    EXPECT_EQ(ReadDopSnapshots(d.photo, snaps), DopRead);
    EXPECT_EQ(snaps.size(), 1u);
  }
}

TEST(DopFile, UnreadableMarksAreNeverOverwritten) {
  TPhotoDir d;
  // Each row has a floating-point number where an integer is expected: a rating, a time or the
  // format. Even 1e2 and 1.0 count, though their values are whole. This raises EReadError, unlike
  // a member of another type, such as the rating "3", which is treated as missing.
  const char* cases[] = {
      R"({"format": 1, "meta": {"rating": 2.5, "notes": "keep me", "tags": ["sea"]}})",
      R"({"format": 1, "meta": {"rating": 1e2, "notes": "keep me", "tags": ["sea"]}})",
      R"({"format": 1, "meta": {"notes": "keep me", "tags": ["sea"]}, "xmp": {"time": 1.5}})",
      R"({"format": 1.0, "meta": {"notes": "keep me", "tags": ["sea"]}})",
  };
  for (const char* content : cases) {
    SCOPED_TRACE(content);
    WriteFile(d.dop, content);
    TPhotoMarks m;
    std::int64_t stamp = 0;
    EXPECT_THROW(ReadDopMarks(d.photo, m, stamp), EReadError);
    // What a caller shows after such a read: no marks. A new rating must not erase the notes and tags.
    TPhotoMarks shown;
    shown.Rating = 4;
    // The writer has to look at the stored marks before replacing them; it meets the same bad
    // number and stops.
    EXPECT_THROW(WriteDopMarks(d.photo, shown, 0), EReadError);
    EXPECT_EQ(ReadFile(d.dop), content);
  }
  // Other writers keep working as long as "format" reads; the marks stay as they were.
  WriteFile(d.dop, cases[0]);
  // The bad rating does not matter here, because the edit writer leaves "meta" as it finds it.
  WriteDopEdit(d.photo, State({TEditChange::Number("g.exposure", 1)}));
  EXPECT_EQ(ReadJsonFile(d.dop)["meta"]["notes"], "keep me");
  WriteFile(d.dop, cases[3]);
  IEditState st;
  // "format" is needed by the edit reader as well, so 1.0 there blocks more than the marks.
  EXPECT_THROW(ReadDopEdit(d.photo, st), EReadError);
}

TEST(DopFile, MarksRoundTripInPhotoFileOnly) {
  TPhotoDir d;
  const std::string copy = d.photo + "|2";
  // The copy gets its sidecar first, so the checks below can show that marks written through its
  // path do not end up in it.
  CreateCopyDop(copy, State({TEditChange::Number("g.exposure", 0.75)}));
  TPhotoMarks m;
  m.Rating = 9;
  m.Color = mcAzure;
  m.Status = rsInProgress;
  m.Notes = "line one\nline two";
  // Tags are trimmed, commas become spaces and runs of spaces shrink to one, so "beach,, sand" is
  // stored as "beach sand". " sea" equals "Sea" when case is ignored, and the first spelling wins.
  // The rating 9 is likewise limited to 5.
  m.Tags = {"Sea", " sea", "beach,, sand"};
  WriteDopMarks(copy, m, 1234567);

  const TJson photo = ReadJsonFile(d.dop);
  EXPECT_EQ(photo["meta"], TJson::parse(R"({"rating": 5, "color": "azure", "status": "inProgress",
                                             "notes": "line one\nline two", "tags": ["Sea", "beach sand"]})"));
  EXPECT_EQ(photo["xmp"], TJson({{"time", 1234567}}));
  const TJson copyJson = ReadJsonFile(DopPath(copy));
  EXPECT_FALSE(copyJson.contains("meta"));
  EXPECT_FALSE(copyJson.contains("xmp"));
  EXPECT_EQ(copyJson["copy"]["number"], 2);
  EXPECT_EQ(copyJson["edit"]["g.exposure"], 0.75);
  EXPECT_EQ(copyJson["raw"]["name"], "IMG.CR2");

  TPhotoMarks back;
  std::int64_t stamp = 0;
  EXPECT_EQ(ReadDopMarks(copy, back, stamp), DopRead);
  // The file holds the normalized form, so m must be brought to that form before the two can be
  // equal.
  m.Normalize();
  EXPECT_TRUE(back.Equals(m));
  EXPECT_EQ(stamp, 1234567);

  // Empty marks and stamp 0 clear what this writer owns.
  WriteDopMarks(d.photo, TPhotoMarks::None(), 0);
  const TJson cleared = ReadJsonFile(d.dop);
  // "meta" stays as an empty object, whereas "xmp" is removed altogether.
  EXPECT_EQ(cleared["meta"], TJson::object());
  EXPECT_FALSE(cleared.contains("xmp"));
  // Empty marks for a photo without a sidecar create none.
  WriteDopMarks(d.dir + "/NEW.CR2", TPhotoMarks::None(), 55);
  EXPECT_FALSE(Exists(d.dir + "/NEW.CR2.dop"));
}

TEST(DopFile, MarksOfWrongTypesCountAsMissing) {
  TPhotoDir d;
  // Wrong types are dropped one by one and the good neighbours stay: from ["a", 1, "A", null, "b"]
  // only "a" and "b" remain. Names match in any case and are stored in their own spelling, so
  // "RejecteD" becomes "rejected". A rating above the range is limited to 5, but a negative one
  // leaves no rating.
  const std::pair<const char*, const char*> cases[] = {
      // content, expected marks as {rating, color, status, notes, tags...} JSON
      {R"({"meta": "x", "xmp": 5})", R"({})"},
      {R"({"meta": {"rating": "3", "color": 1, "status": "RejecteD", "notes": ["n"], "tags": ["a", 1, "A", null, "b"]}})",
       R"({"status": "rejected", "tags": ["a", "b"]})"},
      {R"({"meta": {"rating": -4, "color": "BLUE", "status": "later", "tags": "x"}})", R"({})"},
      {R"({"meta": {"rating": 99999999999, "color": "Yellow"}, "xmp": {"time": -3}})", R"({"rating": 5, "color": "yellow"})"},
  };
  for (const auto& [content, want] : cases) {
    SCOPED_TRACE(content);
    WriteFile(d.dop, content);
    TPhotoMarks m;
    // Starting at 99 makes the check below fail if the reader leaves the stamp untouched.
    std::int64_t stamp = 99;
    EXPECT_EQ(ReadDopMarks(d.photo, m, stamp), DopRead);
    EXPECT_LE(stamp, 0);
    // Write them back to compare their stored form.
    WriteDopMarks(d.photo, m, 0);
    EXPECT_EQ(ReadJsonFile(d.dop)["meta"], TJson::parse(want));
  }
}

TEST(DopFile, SnapshotsReadAndWrite) {
  TPhotoDir d;
  // The first four entries are skipped: two are no objects, one name is blank and one is a number.
  // " Keep " and S2 to S51 make 51 usable entries, one more than the limit of 50.
  std::string list = "[1, \"x\", {\"name\": \"   \"}, {\"name\": 5}, {\"name\": \" Keep \", \"created\": 3}";
  for (int i = 2; i <= 51; ++i) list += ",{\"name\": \"S" + std::to_string(i) + "\", \"edit\": {\"g.exposure\": 1}}";
  WriteFile(d.dop, "{\"snapshots\": " + list + "]}");
  std::vector<TNamedSnapshot> snaps;
  EXPECT_EQ(ReadDopSnapshots(d.photo, snaps), DopRead);
  ASSERT_EQ(snaps.size(), 50u);
  EXPECT_EQ(snaps[0].Name, " Keep ") << "names stay as stored";
  // The stored "created" is a number, which counts as missing; the snapshot itself is kept.
  EXPECT_EQ(snaps[0].Created, "");
  EXPECT_EQ(snaps[0].State, EmptyEditState());
  EXPECT_EQ(snaps[1].Name, "S2");
  // " Keep " takes index 0, so index 49 holds S50, and S51 is the entry cut off.
  EXPECT_EQ(snaps[49].Name, "S50");
  EXPECT_EQ(snaps[49].State->Num("g.exposure", 0), 1);

  // Written in the user's order, then read back the same; an empty list removes the member.
  const std::vector<TNamedSnapshot> mine = {
      {"B", "2024-05-01T09:30:00.000Z", State({TEditChange::Json("masks", "[1]")})},
      {"A", "2024-05-02T09:30:00.000Z", nullptr}};
  WriteDopSnapshots(d.photo + "|4", mine);
  const TJson copyJson = ReadJsonFile(d.photo + ".v4.dop");
  // A snapshot with a null state is stored with an empty "edit" object and reads back as the empty
  // state.
  EXPECT_EQ(copyJson["snapshots"][1]["edit"], TJson::object());
  EXPECT_FALSE(copyJson.contains("copy")) << "only the copy creator writes \"copy\"";
  EXPECT_EQ(ReadDopSnapshots(d.photo + "|4", snaps), DopRead);
  ASSERT_EQ(snaps.size(), 2u);
  EXPECT_EQ(snaps[0].Name, "B");
  EXPECT_EQ(snaps[0].Created, "2024-05-01T09:30:00.000Z");
  // A JSON value is read back through Text as its JSON source.
  EXPECT_EQ(snaps[0].State->Text("masks", ""), "[1]");
  EXPECT_EQ(snaps[1].State, EmptyEditState());
  WriteDopSnapshots(d.photo + "|4", {});
  EXPECT_FALSE(ReadJsonFile(d.photo + ".v4.dop").contains("snapshots"));
  WriteDopSnapshots(d.photo + "|5", {});
  EXPECT_FALSE(Exists(d.photo + ".v5.dop"));
}

TEST(DopFile, CreateCopy) {
  TPhotoDir d;
  try {
    // A path without "|N" names the photo itself, so it is rejected before any sidecar is made.
    CreateCopyDop(d.photo, nullptr);
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), "Not the path of a virtual copy");
  }
  CreateCopyDop(d.photo + "|3", nullptr);
  const TJson j = ReadJsonFile(d.photo + ".v3.dop");
  EXPECT_EQ(j["format"], 1);
  EXPECT_EQ(j["copy"]["number"], 3);
  // A time such as 2024-05-01T09:30:00.000Z has 24 characters.
  EXPECT_EQ(j["copy"]["created"].get<std::string>().size(), 24u);
  EXPECT_FALSE(j.contains("edit"));
  try {
    CreateCopyDop(d.photo + "|3", State({TEditChange::Number("g.exposure", 1)}));
    ADD_FAILURE();
  } catch (const EFileError& e) {
    EXPECT_EQ(std::string(e.what()), d.photo + ".v3.dop already exists");
  }
  // The refused second call must leave the first sidecar alone, so the exposure it carried is not
  // there.
  EXPECT_FALSE(ReadJsonFile(d.photo + ".v3.dop").contains("edit"));
}

TEST(DopFile, FormatMemberIsMended) {
  TPhotoDir d;
  // A format that is zero, negative, a string or absent does not block saving; the write sets it
  // to 1 and keeps "x". Only a higher number or a floating-point one is refused, as the tests
  // above show.
  for (const char* content : {R"({"format": 0, "x": 1})", R"({"format": "1", "x": 1})", R"({"x": 1, "format": -5})",
                              R"({"x": 1})", R"({"format": 1, "x": 1})"}) {
    WriteFile(d.dop, content);
    WriteDopEdit(d.photo, State({TEditChange::Number("g.exposure", 1)}));
    const TJson j = ReadJsonFile(d.dop);
    EXPECT_EQ(j["format"], 1) << content;
    EXPECT_EQ(j["x"], 1);
  }
}

TEST(DopFile, FileTimeFollowsTheStoredRule) {
  TTempDir tmp;
  // A missing file gives 0 and no exception.
  EXPECT_EQ(FileTimeMs(tmp.File("missing")), 0);
  const std::string f = tmp.File("x");
  WriteFile(f, "x");
  // utimensat takes the access time first and the modification time second. The second one is what
  // counts here, and its 123456789 nanoseconds come out as 123 milliseconds.
  const timespec times[2] = {{1714555800, 123000000}, {1714555800, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
  {
    // Each zone is set inside its own block, so the two settings never overlap.
    TScopedEnv tz("TZ", "UTC0");
    EXPECT_EQ(FileTimeMs(f), 1714555800123);
  }
  {
    // Five hours west of UTC, no daylight saving: the stamp moves five hours forward.
    TScopedEnv tz("TZ", "EST5");
    // The shift is 18,000,000 ms, which makes 1714573800123. In a POSIX TZ value a positive number
    // means west of Greenwich.
    EXPECT_EQ(FileTimeMs(f), 1714555800123 + 5 * 3600 * 1000);
  }
}

}  // namespace orvid
