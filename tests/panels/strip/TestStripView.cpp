/*
 * Checks how a photo strip is searched, filtered, sorted and remembered per folder. The first
 * tests build facts in memory and pass them with a view to the matching and ordering functions,
 * which answer with indexes into the given paths. The next ones write small DNG files, read their
 * facts directly, then again through the background loader, whose results wait in a manually run
 * queue until the test releases them. The last group saves and loads views as JSON. Tests that
 * touch files point XDG_DATA_HOME at a temporary folder first, and the helper structs depend on
 * their members' order for that.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/UJson.h"
#include "core/UMainQueue.h"
#include "core/UPhotoMarksStore.h"
#include "core/USettings.h"
#include "fixtures/QueueWait.h"
#include "fixtures/TempDir.h"
#include "fixtures/TiffBuilder.h"
#include "panels/UStripView.h"

namespace orvid {
namespace {

// Every argument has a default, so a case names just what it tests; Facts() stands for an unrated,
// untagged photo without date, camera or lens.
TPhotoFacts Facts(int rating = 0, std::string date = {}, std::vector<std::string> tags = {}, std::string camera = {},
                  std::string lens = {}) {
  TPhotoFacts f;
  f.Marks.Rating = rating;
  f.Marks.Tags = std::move(tags);
  f.DateTaken = std::move(date);
  f.Camera = std::move(camera);
  f.Lens = std::move(lens);
  return f;
}

TStripView View(TStripSort sort, bool descending, std::string search = {}) {
  TStripView v;
  v.Sort = sort;
  v.Descending = descending;
  v.Search = std::move(search);
  return v;
}

// Filtering and needing facts are separate questions: sorting by date needs the photos' facts
// although it hides none of them.
TEST(StripView, Rules) {
  TStripView v;
  EXPECT_TRUE(v.IsDefault());
  EXPECT_FALSE(v.NeedsFacts());
  v.Search = " \t ";
  EXPECT_FALSE(v.HasFilter());  // blanks only are no search
  v.Descending = true;
  EXPECT_FALSE(v.NeedsFacts());  // name order backwards needs no facts
  EXPECT_FALSE(v.IsDefault());
  v = {};
  v.Sort = ssDate;
  EXPECT_TRUE(v.NeedsFacts());
  EXPECT_FALSE(v.HasFilter());
  v = {};
  v.Tags = {"x"};
  EXPECT_TRUE(v.HasFilter());
  v = {};
  v.Filter.MinRating = 1;
  EXPECT_TRUE(v.HasFilter());
}

// Folding lowers the case and strips the accents of letters, also of those such as Ł that have no
// accent to split off. Digits and punctuation stay as they are.
TEST(StripView, FoldForSearch) {
  EXPECT_EQ(FoldForSearch("ÉTÉ"), "ete");
  EXPECT_EQ(FoldForSearch("Łódź Straße"), "lodz straße");  // ß is not one of the folded letters
  EXPECT_EQ(FoldForSearch("IMG_001.CR2"), "img_001.cr2");
  EXPECT_EQ(FoldForSearch("ŞŢŘ ĽÝ"), "str ly");
  EXPECT_EQ(FoldForSearch("Ñandú"), "nandu");
}

// Search, tags and filter of single photos.
TEST(StripView, PhotoMatchesView) {
  struct TCase {
    std::string search;
    std::vector<std::string> tags;
    std::string file;
    TPhotoFacts facts;
    bool passes;
  };
  // The search is split at blanks and each word must be found, though not in the same field: in
  // "canon 50mm" the first word matches the camera and the second the lens, and with a 35mm lens
  // the second is found nowhere, so the photo fails. Tags work the other way round: one shared tag
  // is enough, whatever its letter case.
  const TCase cases[] = {
      {"ÉTÉ", {}, "ete.jpg", Facts(), true},
      {"ÉTÉ", {}, "winter.jpg", Facts(0, {}, {"Été"}), true},
      {"ÉTÉ", {}, "winter.jpg", Facts(0, {}, {"Hiver"}), false},
      {"canon 50mm", {}, "a.cr2", Facts(0, {}, {}, "Canon EOS R5", "RF 50mm F1.8"), true},
      {"canon 50mm", {}, "a.cr2", Facts(0, {}, {}, "Canon EOS R5", "RF 35mm F1.8"), false},
      {"  canon\t\tr5 ", {}, "a.cr2", Facts(0, {}, {}, "Canon EOS R5"), true},
      {"2021", {}, "a.cr2", Facts(0, "2021:06:15 09:30:45"), false},  // the date is not searched
      {"", {"beach", "Sea"}, "a.jpg", Facts(0, {}, {"sea"}), true},
      {"", {"beach"}, "a.jpg", Facts(0, {}, {"sea"}), false},
      {"", {"beach"}, "a.jpg", Facts(), false},
  };
  for (const auto& c : cases) {
    TStripView v;
    v.Search = c.search;
    v.Tags = c.tags;
    EXPECT_EQ(PhotoMatchesView(v, c.file, c.facts), c.passes) << c.search << " in " << c.file;
  }
  // The minimum rating is inclusive: with 3 asked for, 2 fails and 3 passes.
  TStripView rated;
  rated.Filter.MinRating = 3;
  EXPECT_FALSE(PhotoMatchesView(rated, "ete.jpg", Facts(2)));
  EXPECT_TRUE(PhotoMatchesView(rated, "ete.jpg", Facts(3)));
}

// The shown order: paths (with copies "P|n" after their master) and facts in, indexes out.
TEST(StripView, ApplyStripViewTable) {
  // Expected orders are positions in this list, so 1, 2 and 3 are b.jpg and its two copies.
  const std::vector<std::string> paths{"/p/a.jpg", "/p/b.jpg", "/p/b.jpg|2", "/p/b.jpg|3", "/p/c.jpg", "/p/d.jpg"};
  // One entry per path, in the same order. The copies have rating 0 and no date of their own,
  // unlike their master with rating 5, so a sort or filter that used a copy's own facts would give
  // a different order.
  const std::vector<TPhotoFacts> facts{
      Facts(3, "2021:01:02 00:00:00"), Facts(5, ""), Facts(0), Facts(0), Facts(3, "2020:05:05 00:00:00"),
      Facts(1, "2021:01:02 00:00:00")};
  struct TCase {
    const char* name;
    TStripView view;
    bool withFacts;
    std::vector<int> order;
  };
  TStripView tagged;
  tagged.Tags = {"none"};
  TStripView rated3;
  rated3.Filter.MinRating = 3;
  // Worked example for dates: c is from 2020 and comes first (4), a and d share a date and keep
  // path order (0, 5), and undated b follows with its copies (1, 2, 3). Descending puts 0, 5
  // before 4, but neither swaps the tied pair nor moves b from the end. With a minimum rating of
  // 3, d drops out, while the copies rated 0 stay because b has 5.
  const TCase cases[] = {
      {"name", View(ssName, false), true, {0, 1, 2, 3, 4, 5}},
      {"name without facts", View(ssName, false), false, {0, 1, 2, 3, 4, 5}},
      {"name descending reverses masters only", View(ssName, true), false, {5, 4, 1, 2, 3, 0}},
      {"date, undated last, ties in path order", View(ssDate, false), true, {4, 0, 5, 1, 2, 3}},
      {"date descending, undated still last", View(ssDate, true), true, {0, 5, 4, 1, 2, 3}},
      {"rating ascending", View(ssRating, false), true, {5, 0, 4, 1, 2, 3}},
      {"rating descending, ties in path order", View(ssRating, true), true, {1, 2, 3, 0, 4, 5}},
      {"date without facts keeps the list", View(ssDate, true), false, {0, 1, 2, 3, 4, 5}},
      {"search keeps copies with their master", View(ssName, false, "B.JPG"), true, {1, 2, 3}},
      {"filter drops copies with their master", rated3, true, {0, 1, 2, 3, 4}},
      {"no match", tagged, true, {}},
  };
  // Cases without facts pass an empty list, whose length differs from that of the paths, so a date
  // sort has nothing to work on and the list stays as given.
  for (const auto& c : cases)
    EXPECT_EQ(ApplyStripView(c.view, paths, c.withFacts ? facts : std::vector<TPhotoFacts>{}), c.order) << c.name;
}

TEST(StripView, ApplyStripViewEdges) {
  EXPECT_TRUE(ApplyStripView(View(ssDate, true), {}, {}).empty());
  // Copies alone, and copies apart from their master, are never shown.
  EXPECT_TRUE(ApplyStripView({}, {"/p/a.jpg|2", "/p/a.jpg|3"}, {}).empty());
  // The copy of a.jpg comes after b.jpg instead of directly after its master, so index 2 is left
  // out.
  EXPECT_EQ(ApplyStripView({}, {"/p/a.jpg", "/p/b.jpg", "/p/a.jpg|2"}, {}), (std::vector<int>{0, 1}));
  // A copy of a name differing in case is another file's copy.
  EXPECT_EQ(ApplyStripView({}, {"/p/A.dng", "/p/a.dng|2"}, {}), (std::vector<int>{0}));
  // Facts of another length are not used: the filter would drop everything.
  TStripView v;
  // Two paths but one entry of facts: if the filter were applied, rating 0 would fail the minimum
  // of 5.
  v.Filter.MinRating = 5;
  EXPECT_EQ(ApplyStripView(v, {"/p/a.jpg", "/p/b.jpg"}, {Facts(0)}), (std::vector<int>{0, 1}));
}

// Tags that differ only in case count as one, and the first spelling met is kept: "sea" wins over
// the later "SEA". The order ignores case too, or "Beach" would come before "alps".
TEST(StripView, TagsOfFacts) {
  const std::vector<TPhotoFacts> facts{Facts(0, {}, {"sea", "Beach"}), Facts(0, {}, {"SEA", "alps"}), Facts()};
  EXPECT_EQ(TagsOfFacts(facts), (std::vector<std::string>{"alps", "Beach", "sea"}));
  EXPECT_TRUE(TagsOfFacts({}).empty());
}

// ---- facts of real files --------------------------------------------------------------------

struct TPhotoFolder {
  // Must stay above profile, whose initialiser reads its path; members are initialised in the
  // order they are declared.
  test::TTempDir tmp;
  test::TScopedEnv profile{"XDG_DATA_HOME", tmp.Path().c_str()};
  // The constructor's body runs after profile has been set up and the destructor's body before it
  // is torn down, so both calls happen while the variable names the temporary folder.
  TPhotoFolder() { FreeAppSettings(); }
  ~TPhotoFolder() { FreeAppSettings(); }
  std::string Dng(const std::string& name, const std::string& make, const std::string& model,
                  const std::string& date, const std::string& lens) {
    test::TDngOptions o;
    o.make = make;
    o.model = model;
    o.dateTimeOriginal = date;
    o.lensModel = lens;
    const std::string path = tmp.File(name);
    test::WriteFile(path, test::BuildDng(o));
    return path;
  }
};

// The two files cover both ways of naming a camera: a model that already begins with the make is
// used alone, otherwise make and model are joined with a space. The blanks around the second lens
// name are trimmed.
TEST(StripView, ReadPhotoFactsOfRealFiles) {
  TPhotoFolder f;
  const std::string a = f.Dng("a.dng", "Canon", "Canon EOS R5", "2021:06:15 09:30:45", "RF 50mm F1.8");
  const std::string b = f.Dng("b.dng", "Orvid Test", "Bench Camera", "2020:01:01 10:00:00", "  Wide 24mm ");
  TPhotoMarks marks;
  marks.Rating = 4;
  marks.Tags = {"Été"};
  bool written = false;
  SavePhotoMarks(a, marks, written);

  const TPhotoFacts fa = ReadPhotoFacts(a);
  EXPECT_EQ(fa.Marks.Rating, 4);
  EXPECT_EQ(fa.Camera, "Canon EOS R5");
  EXPECT_EQ(fa.Lens, "RF 50mm F1.8");
  EXPECT_EQ(fa.DateTaken, "2021-06-15 09:30:45");  // the metadata's own text of the date
  const TPhotoFacts fb = ReadPhotoFacts(b);
  EXPECT_EQ(fb.Camera, "Orvid Test Bench Camera");
  EXPECT_EQ(fb.Lens, "Wide 24mm");
  // A copy reads its master's file and shares its marks; a missing file gives empty facts.
  EXPECT_EQ(ReadPhotoFacts(a + "|2").Camera, "Canon EOS R5");
  const TPhotoFacts missing = ReadPhotoFacts(f.tmp.File("gone.dng"));
  EXPECT_TRUE(missing.Camera.empty() && missing.DateTaken.empty() && missing.Marks.IsEmpty());
}

struct TQueueScope {
  TManualMainQueue queue;
  // Initialised before the constructor's body installs the manual queue, so it holds the queue
  // that was there before and the destructor can put it back.
  IMainQueue* old = MainQueue();
  TQueueScope() { SetMainQueue(&queue); }
  ~TQueueScope() { SetMainQueue(old); }
};

TEST(StripView, FactsLoaderDeliversOnceOrNever) {
  TPhotoFolder f;
  TQueueScope q;
  const std::vector<std::string> paths{f.Dng("a.dng", "Canon", "EOS R5", "2021:06:15 09:30:45", "L"),
                                       f.Dng("b.dng", "Canon", "EOS R6", "", "L")};
  // Declared after the folder and the queue, so it is destroyed before both.
  TStripFactsLoader loader;
  std::optional<std::vector<TPhotoFacts>> got;
  int calls = 0;
  loader.Start(paths, [&](std::vector<TPhotoFacts> facts) {
    ++calls;
    got = std::move(facts);
  });
  // The result is only queued at this point; the callback runs inside RunDue, on the test's own
  // thread, which is why plain locals are enough for got and calls.
  ASSERT_TRUE(test::WaitPending(q.queue, 1));
  EXPECT_EQ(q.queue.RunDue(), 1);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].Camera, "Canon EOS R5");
  // A photo without a date still has its entry, so positions in the result match those in paths.
  EXPECT_EQ((*got)[1].DateTaken, "");
  EXPECT_FALSE(loader.Busy());

  // A result already queued is dropped by Cancel, and by a new Start.
  got.reset();
  loader.Start(paths, [&](std::vector<TPhotoFacts>) { ++calls; });
  ASSERT_TRUE(test::WaitPending(q.queue, 1));
  // The call stays in the queue after Cancel; RunDue still runs it, but the callback is not
  // reached and calls remains 1.
  loader.Cancel();
  EXPECT_FALSE(loader.Busy());
  q.queue.RunDue();
  EXPECT_EQ(calls, 1);

  loader.Start(paths, [&](std::vector<TPhotoFacts>) { calls += 10; });
  ASSERT_TRUE(test::WaitPending(q.queue, 1));
  // The increments tell the outcomes apart: 1 so far plus 100 plus 0 facts makes 101, while a
  // delivery of the replaced result would add 10 more. An empty list still gets its one delivery.
  loader.Start({}, [&](std::vector<TPhotoFacts> facts) { calls += 100 + static_cast<int>(facts.size()); });
  // Two are pending because the replaced result still sits in the queue beside the new one.
  ASSERT_TRUE(test::WaitPending(q.queue, 2));
  q.queue.RunDue();
  EXPECT_EQ(calls, 101);
}

TEST(StripView, DestroyedLoaderNeverDelivers) {
  TPhotoFolder f;
  TQueueScope q;
  bool ran = false;
  {
    // The inner block ends the loader's life while its result is queued, so the RunDue below runs
    // a call whose loader is gone.
    TStripFactsLoader loader;
    loader.Start({f.Dng("a.dng", "Canon", "EOS", "", "")}, [&](std::vector<TPhotoFacts>) { ran = true; });
    ASSERT_TRUE(test::WaitPending(q.queue, 1));
  }
  q.queue.RunDue();
  EXPECT_FALSE(ran);
}

// ---- "strip-views.json" ---------------------------------------------------------------------

struct TViewsFile {
  test::TTempDir tmp;
  test::TScopedEnv profile{"XDG_DATA_HOME", tmp.Path().c_str()};
  // Must come after profile: the path is derived from XDG_DATA_HOME and would otherwise lie
  // outside the temporary folder.
  std::string file = StripViewsFile();
  void Write(const std::string& text) {
    // No view may have been saved yet, so the "orvid" folder may not exist.
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    test::WriteFile(file, text);
  }
};

TEST(StripViewsFile, RoundTripAndDefaultRemoves) {
  TViewsFile f;
  EXPECT_EQ(f.file, f.tmp.Path() + "/orvid/strip-views.json");
  TStripView v;
  v.Filter = {5, 6, 2};
  v.Tags = {"Sea", "été"};
  v.Search = "  canon 50 ";
  v.Sort = ssRating;
  v.Descending = true;
  // Saved with a trailing slash and loaded without one: both spellings lead to the same key.
  SaveStripView("/photos/2021/", v);
  TStripView other = View(ssDate, false);
  SaveStripView("/photos/Other", other);
  EXPECT_EQ(LoadStripView("/photos/2021"), v);
  EXPECT_EQ(LoadStripView("/photos/other"), DefaultStripView());  // keys keep their letter case
  EXPECT_EQ(LoadStripView("/photos/Other/"), other);
  // The whole text is compared, so member order, indentation and the missing final newline are all
  // fixed. The untouched filter of the second view is written as 31 and 255, the masks with all
  // five status bits and all eight colour bits set.
  EXPECT_EQ(test::ReadFile(f.file),
            "{\n  \"/photos/2021\": {\n    \"statuses\": 5,\n    \"colors\": 6,\n    \"minRating\": 2,\n"
            "    \"tags\": [\n      \"Sea\",\n      \"été\"\n    ],\n    \"search\": \"  canon 50 \",\n"
            "    \"sort\": \"rating\",\n    \"descending\": true\n  },\n  \"/photos/Other\": {\n"
            "    \"statuses\": 31,\n    \"colors\": 255,\n    \"minRating\": 0,\n    \"tags\": [],\n"
            "    \"search\": \"\",\n    \"sort\": \"date\",\n    \"descending\": false\n  }\n}");

  // A re-saved folder moves to the end; the default view removes its member.
  SaveStripView("/photos/2021", v);
  // Had the first folder been rewritten in place, it would still be the first key.
  EXPECT_EQ(LoadStripViewsObject().begin().key(), "/photos/Other");
  SaveStripView("/photos/Other", DefaultStripView());
  const TJson all = LoadStripViewsObject();
  EXPECT_EQ(all.size(), 1u);
  EXPECT_FALSE(all.contains("/photos/Other"));
}

TEST(StripViewsFile, ReadsOddValuesSoundly) {
  struct TCase {
    const char* json;
    TStripView expected;
  };
  // Starts from a default view and applies one change, so each case also checks that the fields it
  // does not mention stay at their defaults.
  const auto with = [](auto change) {
    TStripView v;
    change(v);
    return v;
  };
  // Ratings are clamped to 0 to 5, and masks lose their unknown bits: 260 & 255 leaves 4. A number
  // that is no usable whole number (1e300, -2.5) or a value of the wrong type gives the default,
  // while 2.0 counts as 2. Tags are trimmed, and blank or non-text ones are dropped, but
  // duplicates stay.
  const TCase cases[] = {
      {R"({"minRating": 9})", with([](TStripView& v) { v.Filter.MinRating = 5; })},
      {R"({"minRating": -3})", with([](TStripView&) {})},
      {R"({"sort": "Rating"})", with([](TStripView& v) { v.Sort = ssRating; })},
      {R"({"sort": "size", "descending": "yes"})", with([](TStripView&) {})},
      {R"({"statuses": 63, "colors": 511})", with([](TStripView& v) { v.Filter = {31, 255, 0}; })},
      {R"({"statuses": 2, "colors": 260})", with([](TStripView& v) { v.Filter = {2, 4, 0}; })},
      {R"({"statuses": 1e300, "colors": -2.5, "minRating": 2.0})", with([](TStripView& v) { v.Filter.MinRating = 2; })},
      {R"({"tags": ["  ", "x ", 7, "x"]})", with([](TStripView& v) { v.Tags = {"x", "x"}; })},
      {R"({"tags": "x", "search": 5})", with([](TStripView&) {})},
      {R"({"statuses": null, "search": " a "})", with([](TStripView& v) { v.Search = " a "; })},
  };
  for (const auto& c : cases) EXPECT_EQ(StripViewFromJson(ParseJson(c.json)), c.expected) << c.json;
  EXPECT_EQ(StripViewFromJson(ParseJson("[1]")), DefaultStripView());
}

TEST(StripViewsFile, DamagedFileKeepsACopy) {
  TViewsFile f;
  EXPECT_EQ(LoadStripView("/a"), DefaultStripView());  // no file
  f.Write("{\"/a\": {\"sort\": \"date\"}, broken");
  // The member for "/a" is complete, yet nothing is taken from a text that does not parse as a
  // whole.
  EXPECT_EQ(LoadStripView("/a"), DefaultStripView());
  SaveStripView("/b", View(ssRating, false));
  EXPECT_EQ(test::ReadFile(f.file + ".bad"), "{\"/a\": {\"sort\": \"date\"}, broken");
  EXPECT_EQ(LoadStripView("/b").Sort, ssRating);

  f.Write("[\"not an object\"]");
  SaveStripView("/c", View(ssDate, false));
  // Valid JSON that is not an object counts as damaged too. Its copy gets a numbered name because
  // ".bad" is already taken by the first one.
  EXPECT_EQ(test::ReadFile(f.file + ".bad-2"), "[\"not an object\"]");
  EXPECT_EQ(LoadStripView("/c").Sort, ssDate);
}

TEST(StripViewsFile, UnwritablePlacesChangeNothing) {
  TViewsFile f;
  // A folder where the file is expected can be neither read nor replaced: nothing happens.
  std::filesystem::create_directories(f.file);
  SaveStripView("/a", View(ssDate, false));
  EXPECT_TRUE(std::filesystem::is_directory(f.file));
  EXPECT_EQ(LoadStripView("/a"), DefaultStripView());
  // A member that is not an object reads as the default view.
  std::filesystem::remove(f.file);
  // One unusable member does not spoil the file: the folder beside it still loads its own sort.
  f.Write(R"({"/a": 5, "/b": {"sort": "date"}})");
  EXPECT_EQ(LoadStripView("/a"), DefaultStripView());
  EXPECT_EQ(LoadStripView("/b").Sort, ssDate);
}

}  // namespace
}  // namespace orvid
