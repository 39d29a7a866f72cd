/*
 * Checks edit states, which map keys to a number, a text or a piece of JSON, from change lists
 * through comparing and reading to the JSON form and back. Apply leaves its base alone and returns
 * that same object when nothing changes, so many checks compare pointers to tell it from an equal
 * copy. Numbers match within 1e-9 and are written with at most 15 significant digits, and the
 * round trip tests hold the file form to those limits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/UEditState.h"
#include "core/UJson.h"
#include "core/UNumText.h"

namespace orvid {
namespace {

using C = TEditChange;

IEditState StateOf(const std::vector<TEditChange>& changes) { return EmptyEditState()->Apply(changes); }

// With -1 the text comes out compact on one line, while the default options indent it by two
// spaces.
std::string Dump(const IEditState& s) { return WriteJson(s->ToJson(), EditJsonWriteOptions(-1)); }

}  // namespace

TEST(EditState, ApplyTable) {
  // One value of each kind. In the dumps below, the text appears in quotes and the JSON value as a
  // real array.
  const IEditState base = StateOf({C::Number("g.exposure", 0.5), C::Text("g.name", "x"), C::Json("masks", "[1]"),
                                   C::Number("g.zero", 0)});
  ASSERT_EQ(base->Count(), 4);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::vector<TEditChange> changes;
    // True where Apply has to return the base pointer itself.
    bool sameObject;
    // Null skips the comparison of the content.
    const char* json;  // expected content
  } cases[] = {
      {"empty list", {}, true, R"({"g.exposure":0.5,"g.name":"x","g.zero":0.0,"masks":[1]})"},
      {"delete of an absent key", {C::Delete("g.contrast")}, true, nullptr},
      {"number within tolerance keeps the held value", {C::Number("g.exposure", 0.5000000001)}, true, nullptr},
      {"number at exactly the tolerance", {C::Number("g.zero", 1e-9)}, true, nullptr},
      {"number at minus the tolerance", {C::Number("g.zero", -1e-9)}, true, nullptr},
      {"same text", {C::Text("g.name", "x")}, true, nullptr},
      {"same JSON text", {C::Json("masks", "[1]")}, true, nullptr},
      {"NaN never enters", {C::Number("g.exposure", nan), C::Number("g.new", nan)}, true, nullptr},
      {"infinity never enters", {C::Number("g.new", inf), C::Number("g.exposure", -inf)}, true, nullptr},
      {"number past the tolerance", {C::Number("g.exposure", 0.500001)}, false,
       R"({"g.exposure":0.500001,"g.name":"x","g.zero":0.0,"masks":[1]})"},
      {"keys are case-sensitive", {C::Number("g.Exposure", 0.5)}, false,
       R"({"g.Exposure":0.5,"g.exposure":0.5,"g.name":"x","g.zero":0.0,"masks":[1]})"},
      {"text to JSON of the same text changes the kind", {C::Json("g.name", "x")}, false, nullptr},
      {"number over text", {C::Number("g.name", 1)}, false, R"({"g.exposure":0.5,"g.name":1.0,"g.zero":0.0,"masks":[1]})"},
      {"delete", {C::Delete("masks")}, false, R"({"g.exposure":0.5,"g.name":"x","g.zero":0.0})"},
      {"later changes see earlier ones", {C::Number("g.a", 1), C::Number("g.a", 1 + 1e-12), C::Delete("g.name")},
       false, R"({"g.a":1.0,"g.exposure":0.5,"g.zero":0.0,"masks":[1]})"},
      {"set then delete of an absent key: new object, same content", {C::Number("a", 1), C::Delete("a")}, false,
       R"({"g.exposure":0.5,"g.name":"x","g.zero":0.0,"masks":[1]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const IEditState next = base->Apply(c.changes);
    ASSERT_TRUE(next);
    // Works both ways: a needless new object fails here just as a wrongly shared one does.
    EXPECT_EQ(next.get() == base.get(), c.sameObject);
    if (c.json) {
      EXPECT_EQ(Dump(next), c.json);
    }
    if (c.sameObject) {
      // A change to 0.5000000001 is only 1e-10 away, so the held 0.5 must survive and not be
      // replaced by the near value.
      EXPECT_EQ(base->Num("g.exposure", -1), 0.5);
    }
  }
  // The base never changes.
  EXPECT_EQ(Dump(base), R"({"g.exposure":0.5,"g.name":"x","g.zero":0.0,"masks":[1]})");
}

TEST(EditState, DeletingEverythingGivesANewEmptyState) {
  const IEditState one = StateOf({C::Number("g.a", 1)});
  const IEditState none = one->Apply({C::Delete("g.a")});
  EXPECT_TRUE(none->IsEmpty());
  // Apply does not swap in the shared empty object when the last key goes, so emptiness has to be
  // tested with IsEmpty or SameAs and not by pointer.
  EXPECT_NE(none.get(), EmptyEditState().get());
  EXPECT_TRUE(none->SameAs(EmptyEditState()));
  // Nothing changes here, so the base comes back, and the base is the shared empty state.
  EXPECT_EQ(EmptyEditState()->Apply({C::Delete("x")}).get(), EmptyEditState().get());
}

TEST(EditState, SameAsRules) {
  const IEditState num1 = StateOf({C::Number("k", 1)});
  const IEditState text1 = StateOf({C::Text("k", "1")});
  const IEditState textX = StateOf({C::Text("k", "x")});
  const IEditState jsonX = textX->Apply({C::Json("k", "x")});
  ASSERT_NE(jsonX.get(), textX.get());  // kinds differ, so Apply made a new state
  EXPECT_TRUE(jsonX->SameAs(textX));    // yet a text and a JSON value with one text match
  EXPECT_TRUE(textX->SameAs(jsonX));
  EXPECT_FALSE(num1->SameAs(text1));
  EXPECT_FALSE(text1->SameAs(num1));
  // A null state can be passed and does not match.
  EXPECT_FALSE(num1->SameAs(IEditState{}));
  EXPECT_TRUE(num1->SameAs(num1));
  EXPECT_FALSE(num1->SameAs(num1->Apply({C::Number("j", 1)})));
  EXPECT_FALSE(num1->SameAs(StateOf({C::Number("K", 1)})));
  // Tolerance is inclusive, in both directions, and NaN-free states compare by value.
  const IEditState zero = StateOf({C::Number("k", 0)});
  // Make builds the state straight from key and value pairs. A distance of 1e-9 from 0 still
  // matches, while 2e-9 does not.
  EXPECT_TRUE(zero->SameAs(TEditState::Make({{"k", TEditValue{TEditValueKind::evNumber, 1e-9, {}}}})));
  EXPECT_TRUE(zero->SameAs(TEditState::Make({{"k", TEditValue{TEditValueKind::evNumber, -1e-9, {}}}})));
  EXPECT_FALSE(zero->SameAs(TEditState::Make({{"k", TEditValue{TEditValueKind::evNumber, 2e-9, {}}}})));
  EXPECT_FALSE(StateOf({C::Text("k", "a")})->SameAs(StateOf({C::Text("k", "A")})));
}

TEST(EditState, ReadersByKind) {
  // Num answers for numbers only and gives the default for the other kinds. Text also answers for
  // JSON values, because these are held as text, but it does not convert a number.
  const IEditState s = StateOf({C::Number("n", 2.5), C::Text("t", "hello"), C::Json("j", "{\"a\":1}")});
  EXPECT_EQ(s->Num("n", 9), 2.5);
  EXPECT_EQ(s->Num("t", 9), 9);
  EXPECT_EQ(s->Num("j", 9), 9);
  EXPECT_EQ(s->Num("absent", 9), 9);
  EXPECT_EQ(s->Text("n", "d"), "d");
  EXPECT_EQ(s->Text("t", "d"), "hello");
  EXPECT_EQ(s->Text("j", "d"), "{\"a\":1}");
  EXPECT_EQ(s->Text("absent", "d"), "d");
  EXPECT_TRUE(s->Has("j"));
  EXPECT_FALSE(s->Has("J"));
  // Junk in each field shows that a failed lookup resets the whole output to the number 0 with an
  // empty text.
  TEditValue v{TEditValueKind::evText, 7, "junk"};
  EXPECT_FALSE(s->ValueOf("absent", v));
  EXPECT_EQ(v.Kind, TEditValueKind::evNumber);
  EXPECT_EQ(v.Num, 0);
  EXPECT_EQ(v.Text, "");
  ASSERT_TRUE(s->ValueOf("t", v));
  EXPECT_EQ(v.Kind, TEditValueKind::evText);
  EXPECT_EQ(v.Text, "hello");
}

TEST(EditState, KeysAreSortedByUtf16CodeUnits) {
  const IEditState s = StateOf({C::Number("masks", 0), C::Number("m2.x", 0), C::Number("m10.x", 0),
                                C::Number("g.a", 0), C::Number("B", 0), C::Number("a", 0),
                                C::Number("\xEF\xBC\xA1", 0),         // U+FF21
                                C::Number("\xF0\x9F\x98\x80", 0)});  // U+1F600, a surrogate pair
  // U+1F600 is stored in UTF-16 as a pair starting with D83D, which is less than FF21, so it sorts
  // before U+FF21. Ordering by code point or by UTF-8 bytes would swap the two. Digits compare as
  // characters too, which puts m10.x before m2.x.
  const std::vector<std::string> expect = {"B", "a", "g.a", "m10.x", "m2.x", "masks", "\xF0\x9F\x98\x80",
                                           "\xEF\xBC\xA1"};
  EXPECT_EQ(s->Keys(), expect);
}

// Values are rounded to 15 significant digits. From 0.0001 up to below 1E15 they are written
// plainly with at least one decimal, outside that range with an exponent; zero is plain and loses
// its sign. So 0.1 + 0.2, stored as 0.30000000000000004, gives "0.3", and 0.00005 gives "5E-5".
TEST(EditState, NumberTextTable) {
  struct Case {
    double v;
    const char* expect;
  } cases[] = {
      {5500, "5500.0"},
      {0.1 + 0.2, "0.3"},
      {25, "25.0"},
      {-1, "-1.0"},
      {0, "0.0"},
      {-0.0, "0.0"},
      {0.5, "0.5"},
      {-0.25, "-0.25"},
      {0.00005, "5E-5"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {-0.00005, "-5E-5"},
      {1.5e20, "1.5E20"},
      {1e15, "1E15"},
      {-1e15, "-1E15"},
      {123456789012345.0, "123456789012345.0"},
      {999999999999999.9, "1E15"},  // rounding to 15 digits decides the notation
      {1234567890123456.0, "1.23456789012346E15"},
      {1e100, "1E100"},
      {1e-300, "1E-300"},
      {-2.5e-300, "-2.5E-300"},
      {1.7976931348623157e308, "1.79769313486232E308"},
      {33.333333333333336, "33.3333333333333"},
      {0.123456789012345678, "0.123456789012346"},
      {-273.15, "-273.15"},
      {1e14, "100000000000000.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatEditNumber(c.v), c.expect) << c.v;
}

TEST(EditState, NumberTextIsStableThroughAFile) {
  // Written, read back and written again, a number gives the same text, and the text it was read
  // from holds the value to 15 significant digits.
  std::uint64_t seed = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 20000; ++i) {
    // A xorshift generator with a fixed seed, so each run tests the same 20000 values. The seed
    // must not be zero, since shifts and xors would keep it at zero.
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    // The shift leaves 53 bits, which a double holds exactly, and the divisor is 2 to the power of
    // 53.
    const double mantissa = static_cast<double>(seed >> 11) / 9007199254740992.0;  // [0, 1)
    // Ranges from -30 to 30, so that both the plain and the exponent notation are exercised.
    const int exponent = static_cast<int>(seed % 61) - 30;
    const double v = ((seed & 1) ? -1 : 1) * mantissa * std::pow(10.0, exponent);
    const std::string text = FormatEditNumber(v);
    const std::optional<double> back = ParseDouble(text);
    ASSERT_TRUE(back) << text;
    // Rounding to 15 digits moves a value by half a unit of the last digit at most. That weighs
    // most just above a power of ten: near 1 the unit is 1e-14 and half of it 5e-15.
    EXPECT_LE(std::fabs(*back - v), std::fabs(v) * 5e-15) << text;
    // If the second text differed, loading and saving a file without an edit would alter it.
    ASSERT_EQ(FormatEditNumber(*back), text) << v;
  }
}

TEST(EditState, ToJsonWritesMembersInKeyOrder) {
  const IEditState s = StateOf({
      C::Number("g.temperature", 5500),
      C::Number("g.exposure", 0.1 + 0.2),
      C::Number("g.tiny", 0.00005),
      C::Text("g.curveLuma", "[[0.0000,0.0000],[1.0000,1.0000]]"),
      C::Json("masks", "[{\"id\":2,\"name\":\"caf\\u00e9\",\"d\":0.8}]"),
      C::Json("spots", "not json"),
      C::Json("redeye", "[1,2"),
  });
  EXPECT_EQ(Dump(s),
            "{\"g.curveLuma\":\"[[0.0000,0.0000],[1.0000,1.0000]]\",\"g.exposure\":0.3,"
            "\"g.temperature\":5500.0,\"g.tiny\":5E-5,"
            "\"masks\":[{\"id\":2,\"name\":\"caf\xC3\xA9\",\"d\":0.8}],"
            "\"redeye\":\"[1,2\",\"spots\":\"not json\"}");
  // The indented form of a file uses the same numbers.
  EXPECT_EQ(WriteJson(StateOf({C::Number("g.a", -1)})->ToJson(), EditJsonWriteOptions()), "{\n  \"g.a\": -1.0\n}");
}

TEST(EditState, FromJsonKeepsNumbersTextsAndCompactJson) {
  const TJson doc = ParseJson(
      "{\"g.exposure\": 1, \"g.t\": 5500.0, \"g.s\": \"caf\xC3\xA9\", \"flag\": true, \"none\": null,"
      " \"masks\": [ { \"id\": 3, \"name\": \"caf\xC3\xA9\\n\\u0001\xF0\x9F\x98\x80\", \"f\": 1.0E-5, \"a\": 0.50000,"
      " \"c\": [] } ], \"g.exposure\": 2.5, \"g.big\": 12345678901234567890 }");
  const IEditState s = EditStateFromJson(doc);
  ASSERT_NE(s.get(), EmptyEditState().get());
  // The two g.exposure members share one key, and true and null are not taken over, which leaves
  // g.exposure, g.t, g.s, masks and g.big.
  EXPECT_EQ(s->Count(), 5);
  EXPECT_EQ(s->Num("g.exposure", 0), 2.5);  // a later duplicate wins
  EXPECT_EQ(s->Num("g.t", 0), 5500);
  // Too big for a signed 64-bit integer, so it must be read as a double.
  EXPECT_EQ(s->Num("g.big", 0), 12345678901234567890.0);
  EXPECT_EQ(s->Text("g.s", ""), "caf\xC3\xA9");
  EXPECT_FALSE(s->Has("flag"));
  EXPECT_FALSE(s->Has("none"));
  TEditValue v;
  ASSERT_TRUE(s->ValueOf("masks", v));
  EXPECT_EQ(v.Kind, TEditValueKind::evJson);
  EXPECT_EQ(v.Text,
            "[{\"id\":3,\"name\":\"caf\\u00e9\\n\\u0001\\ud83d\\ude00\",\"f\":0.00001,\"a\":0.5,\"c\":[]}]");
}

TEST(EditState, FromJsonAnswersNothingWithTheSharedEmptyState) {
  const TJson onlyLiterals = ParseJson("{\"a\": true, \"b\": null, \"c\": false}");
  const TJson notObject = ParseJson("[1, 2]");
  const TJson empty = ParseJson("{}");
  // Unlike a state emptied through Apply, a document with nothing to keep gives the shared object
  // itself, be it null, not an object, empty or holding only literals.
  EXPECT_EQ(EditStateFromJson(nullptr).get(), EmptyEditState().get());
  EXPECT_EQ(EditStateFromJson(onlyLiterals).get(), EmptyEditState().get());
  EXPECT_EQ(EditStateFromJson(notObject).get(), EmptyEditState().get());
  EXPECT_EQ(EditStateFromJson(empty).get(), EmptyEditState().get());
  EXPECT_TRUE(EmptyEditState()->IsEmpty());
}

TEST(EditState, FileRoundTripIsStable) {
  const IEditState s = StateOf({
      C::Number("g.temperature", 5500),
      C::Number("g.exposure", 1.0 / 3.0),
      C::Number("g.tiny", -0.00005),
      C::Number("g.huge", 1.5e20),
      C::Text("g.note", "tab\there \"quoted\" \xE2\x82\xAC"),
      C::Json("masks", "[{\"id\":2,\"name\":\"\\u00e9\",\"d\":0.8,\"c\":[{\"k\":\"radial\",\"cx\":0.5}]}]"),
  });
  const std::string first = WriteJson(s->ToJson(), EditJsonWriteOptions());
  const IEditState back = EditStateFromJson(ParseJson(first));
  // Holds although 1/3 comes back as 0.333333333333333, since the difference of about 3e-16 is far
  // below the tolerance.
  EXPECT_TRUE(back->SameAs(s));
  // The text survives exactly because it is already in the compact, escaped form that reading
  // produces. Spaces or a raw accented letter in it would come back changed.
  EXPECT_EQ(back->Text("masks", ""), s->Text("masks", ""));  // the mask text is kept exactly
  // Writing the loaded state again gives the same bytes, so a file does not drift from one save to
  // the next.
  EXPECT_EQ(WriteJson(back->ToJson(), EditJsonWriteOptions()), first);
  // Digits beyond the fifteenth are lost on the way through a file, within tolerance.
  EXPECT_NEAR(back->Num("g.exposure", 0), 1.0 / 3.0, 1e-15);
}

}  // namespace orvid
