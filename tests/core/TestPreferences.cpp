/*
 * Checks the preference table and the store built over it: how rows are found, how values are
 * written, and how a JSON object is read in and put out again. For keys in the table the store
 * holds a value only while it differs from the row's default, so the tests judge each step by what
 * Values() or ToJson() contains. A bad number fares differently by its way in: SetInt clamps it,
 * while LoadFrom drops it or raises EReadError.
 */
#include <gtest/gtest.h>

#include "core/UErrors.h"
#include "core/UJson.h"
#include "core/UPreferences.h"

namespace orvid {
namespace {

TEST(Preferences, TableRowsAreNormalisedAndOrdered) {
  const auto& t = PrefTable();
  ASSERT_EQ(t.size(), 10u);
  EXPECT_EQ(t[0].Key, "library.writeXmp");
  EXPECT_EQ(t[9].Key, "updates.checkAtStart");
  TPrefDef bg;
  // A choice is held as its index, so Max is the last index and ChoiceKey(1) names the second
  // choice.
  ASSERT_TRUE(FindPref("image.background", bg));
  EXPECT_EQ(bg.Kind, TPrefKind::pkChoice);
  EXPECT_EQ(bg.Max, 2);  // three choices
  EXPECT_EQ(bg.ChoiceKey(1), "prefs.item.image.background.mid");
  EXPECT_EQ(bg.LabelKey(), "prefs.item.image.background");
  EXPECT_EQ(bg.HintKey(), "prefs.item.image.background.hint");
  TPrefDef disk;
  ASSERT_TRUE(FindPref("performance.thumbDisk", disk));
  EXPECT_EQ(disk.Min, 0);
  EXPECT_EQ(disk.Max, 20480);
  EXPECT_EQ(disk.Step, 256);
  // Sections are listed in an order of their own, not by the alphabet, which would put "image"
  // before "library".
  EXPECT_EQ(PrefSections(), (std::vector<std::string>{"library", "image", "performance", "updates"}));
  const auto perf = PrefsOfSection("performance");
  ASSERT_EQ(perf.size(), 6u);
  EXPECT_EQ(perf[0].Key, "performance.thumbWorkers");
  EXPECT_EQ(perf[5].Key, "performance.gpuPreference");
  EXPECT_TRUE(PrefsOfSection("Performance").empty());  // section names compare exactly
}

TEST(Preferences, DefaultsSetAndReset) {
  TPreferences p;
  EXPECT_EQ(p.Int("performance.thumbWorkers"), 3);
  EXPECT_TRUE(p.Bool("library.writeXmp"));
  EXPECT_FALSE(p.Bool("performance.useGpu"));

  p.SetInt("performance.thumbWorkers", 20);  // clamped to the range
  // Read from Values() rather than Int(), to show that 8 is what was stored and not 20 clamped on
  // reading.
  EXPECT_EQ(p.Values().at("performance.thumbWorkers"), 8);
  p.SetInt("performance.thumbWorkers", -5);
  EXPECT_EQ(p.Int("performance.thumbWorkers"), 1);
  p.SetInt("performance.thumbWorkers", 3);  // the default removes the entry
  EXPECT_TRUE(p.Values().empty());
  EXPECT_EQ(p.ToJson(), TJson::object());

  // Letter case of the key is ignored on look-up; the row's own spelling is stored.
  p.SetInt("Performance.ThumbWorkers", 5);
  EXPECT_EQ(p.Int("PERFORMANCE.THUMBWORKERS"), 5);
  EXPECT_EQ(p.Values().count("performance.thumbWorkers"), 1u);
  p.Reset("Performance.ThumbWorkers");  // Reset takes the exact key
  // A Reset that matches no entry changes nothing and raises nothing, so the 5 is still there.
  EXPECT_EQ(p.Int("performance.thumbWorkers"), 5);
  p.Reset("performance.thumbWorkers");
  EXPECT_EQ(p.Int("performance.thumbWorkers"), 3);

  // SetBool and Int share one integer per key: true is stored as 1, even on a choice row.
  p.SetBool("image.background", true);
  EXPECT_EQ(p.Int("image.background"), 1);

  // The target starts with an entry that p lacks, so equal tables show that Assign replaces and
  // does not merge.
  TPreferences copy;
  copy.SetInt("performance.photoCache", 1000);
  copy.Assign(p);
  EXPECT_EQ(copy.Values(), p.Values());
}

TEST(Preferences, UnknownKeyRaises) {
  TPreferences p;
  // A bare section name is as unknown as an invented key. Writing raises too, so a misspelt key
  // cannot create an entry.
  for (const char* key : {"performance.nothing", "", "performance"}) {
    EXPECT_THROW(p.Int(key), EArgumentException) << key;
    EXPECT_THROW(p.SetInt(key, 1), EArgumentException) << key;
  }
  try {
    p.Bool("x.y");
    FAIL();
  } catch (const EArgumentException& e) {
    EXPECT_STREQ(e.what(), "Unknown preference \"x.y\"");
  }
}

TEST(Preferences, LoadFromTable) {
  struct TCase {
    const char* json;
    // Null marks a row where LoadFrom must raise instead.
    const char* stored;  // ToJson after loading
  };
  // The form of a number counts before its range: 1e1 is 10, above the 8 allowed for thumbWorkers,
  // yet it raises where a plain out-of-range integer is dropped.
  const TCase cases[] = {
      {R"({"performance.photoCache": 100})", "{}"},           // below range: dropped, not clamped
      {R"({"performance.photoCache": 5000})", "{}"},          // above range
      {R"({"performance.photoCache": 600})", "{}"},           // the default stores nothing
      {R"({"performance.photoCache": 800})", R"({"performance.photoCache":800})"},
      {R"({"PERFORMANCE.photoCache": 800})", R"({"performance.photoCache":800})"},
      {R"({"performance.useGpu": true, "image.background": "mid"})", "{}"},  // not numbers: ignored
      {R"({"future.option": 42})", R"({"future.option":42})"},  // unknown keys kept as read
      {R"({"future.option": -7, "library.writeXmp": 0})", R"({"future.option":-7,"library.writeXmp":0})"},
      {R"({"performance.thumbWorkers": 2.0})", nullptr},    // written with a fraction
      {R"({"performance.thumbWorkers": 2.5})", nullptr},
      {R"({"performance.thumbWorkers": 1e1})", nullptr},
      {R"({"future.option": 3000000000})", nullptr},      // outside 32 bits
  };
  for (const TCase& c : cases) {
    TPreferences p;
    p.SetInt("performance.useGpu", 1);  // LoadFrom starts from a clear table
    const TJson json = ParseJson(c.json);
    if (c.stored == nullptr) {
      EXPECT_THROW(p.LoadFrom(&json), EReadError) << c.json;
    } else {
      p.LoadFrom(&json);
      EXPECT_EQ(p.ToJson().dump(), c.stored) << c.json;
    }
  }
}

TEST(Preferences, LoadKeepsEntriesBeforeABadNumberAndUnknownKeysStayUnreadable) {
  TPreferences p;
  // Sorted by key, "image.background" would come first and be loaded, so this also pins that
  // members are read in the order written.
  const TJson json = ParseJson(R"({"performance.photoCache": 900, "performance.thumbWorkers": 2.5, "image.background": 2})");
  EXPECT_THROW(p.LoadFrom(&json), EReadError);
  EXPECT_EQ(p.Int("performance.photoCache"), 900);
  EXPECT_EQ(p.Int("image.background"), 0);  // after the failing member: not read

  const TJson unknown = ParseJson(R"({"future.option": 42})");
  p.LoadFrom(&unknown);
  // An unknown key is carried through to ToJson, but no row gives it a type or a default, so
  // reading it still raises.
  EXPECT_THROW(p.Int("future.option"), EArgumentException);
  p.LoadFrom(nullptr);
  EXPECT_TRUE(p.Values().empty());
}

}  // namespace
}  // namespace orvid
