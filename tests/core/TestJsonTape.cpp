#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/UJson.h"
#include "core/UJsonTape.h"
#include "fixtures/JsonTapeMatch.h"

namespace orvid {
namespace {

using namespace std::string_literals;

// Each text read by the tape and by the document model: both refuse it or both read the same values.
void ExpectSameAsModel(const std::string& text, bool accepted, int depth = 64) {
  TJsonTape tape;
  const bool read = tape.Parse(text, depth);
  const auto doc = TryParseJson(text, depth);
  EXPECT_EQ(doc.has_value(), accepted) << "model: " << text;
  EXPECT_EQ(read, doc.has_value()) << text;
  if (read && doc) {
    EXPECT_TRUE(SameJson(tape.Root(), *doc)) << text;
  }
  if (!read) {
    EXPECT_FALSE(tape.Root());
  }
}

TEST(JsonTape, NumbersReadAsTheDocumentModelReadsThem) {
  const struct {
    const char* text;
    bool accepted;
  } cases[] = {
      {"0", true}, {"-0", true}, {"-0.0", true}, {"-0e0", true}, {"0.1", true}, {"0.30000000000000004", true},
      {"12345.678901234567890123", true}, {"0.0000000000000000000000001", true}, {"1E+2", true}, {"1e-2", true},
      {"9007199254740993", true}, {"18446744073709551615", true}, {"18446744073709551616", true},
      {"-9223372036854775808", true}, {"-9223372036854775809", true}, {"123456789012345678901234567890", true},
      {"1.7976931348623158e308", true}, {"4.9e-324", true}, {"2.4703282292062328e-324", true},
      {"2.4703282292062327e-324", true}, {"1e-400", true}, {"-1e-400", true},
      // Too large for a double: the model refuses the whole text.
      {"1.7976931348623159e308", false}, {"1e400", false}, {"-1e400", false},
      {"01", false}, {"1.", false}, {".5", false}, {"+1", false}, {"1e", false}, {"1e+", false}, {"-", false},
      {"--1", false}, {"0x10", false}, {"1.5.3", false}, {"NaN", false}, {"Infinity", false}};
  for (const auto& c : cases) {
    ExpectSameAsModel(c.text, c.accepted);
    ExpectSameAsModel("["s + c.text + "]", c.accepted);
  }
  TJsonTape tape;
  ASSERT_TRUE(tape.Parse("[-0,-0.0,1e-400,-1e-400]"));
  std::vector<double> v;
  for (const TJsonNode n : tape.Root().Elements()) v.push_back(*n.Number());
  // An integer "-0" has no sign; a decimal one keeps it, and so does an underflow to zero.
  EXPECT_FALSE(std::signbit(v[0]));
  EXPECT_TRUE(std::signbit(v[1]));
  EXPECT_EQ(v[2], 0.0);
  EXPECT_TRUE(std::signbit(v[3]));
}

TEST(JsonTape, StringsAreCheckedAndDecodedLikeTheModel) {
  const struct {
    std::string text;
    bool accepted;
  } cases[] = {
      {R"("plain")", true},
      {R"("\"\\\/\b\f\n\r\t")", true},
      {R"("\u00e9\u20AC\ud83d\ude00")", true},
      {R"("a\u0000b")", true},
      {"\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\"", true},
      {R"("\ud83d")", false},         // high surrogate alone
      {R"("\ud83dx")", false},        // not followed by its low half
      {R"("\ud83d\u0041")", false},   // followed by something else
      {R"("\ude00")", false},         // low surrogate alone
      {R"("\u12")", false},
      {R"("\u12G4")", false},
      {R"("\x")", false},
      {"\"a\tb\"", false},            // control characters must be escaped
      {"\"\x7F\"", true},
      {"\"\xC0\x80\"", false},        // overlong
      {"\"\xE0\x80\x80\"", false},
      {"\"\xED\xA0\x80\"", false},    // an encoded surrogate
      {"\"\xF0\x80\x80\x80\"", false},
      {"\"\xF4\x90\x80\x80\"", false},  // past U+10FFFF
      {"\"\xF5\x80\x80\x80\"", false},
      {"\"\x80\"", false},
      {"\"\xC3\"", false},            // cut short
      {"\"\xE2\x82\"", false},
      {"\"abc", false},
      {R"("abc\")", false},
  };
  for (const auto& c : cases) {
    ExpectSameAsModel(c.text, c.accepted);
    ExpectSameAsModel("{" + c.text + ":" + c.text + "}", c.accepted);
  }
}

TEST(JsonTape, StructureDepthAndEndsAsTheModel) {
  const struct {
    std::string text;
    bool accepted;
  } cases[] = {
      {"[]", true},
      {"{}", true},
      {" \t\r\n[ 1 , { \"a\" : [ true , false , null ] } ]\n ", true},
      {"\xEF\xBB\xBF[1]", true},
      {"\xEF\xBB\xBF\xEF\xBB\xBF[1]", true},  // the model's own reader skips a second mark
      {"\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF[1]", false},
      {"\xEF\xBB[1]", false},
      {" \xEF\xBB\xBF[1]", false},
      {"[1]\0junk"s, true},  // a zero byte ends the text
      {"[1,\0]"s, false},
      {"true", true},
      {"null", true},
      {"\"x\"", true},
      {"", false},
      {"   ", false},
      {"tru", false},
      {"nulls", false},
      {"[1,]", false},
      {"[,1]", false},
      {"[1 2]", false},
      {"{\"a\":1,}", false},
      {"{\"a\" 1}", false},
      {"{a:1}", false},
      {"{\"a\":}", false},
      {"[1]]", false},
      {"[[1]", false},
      {"[1] [2]", false},
      {"{\"a\":1}x", false},
      {"[1]/* note */", false},
  };
  for (const auto& c : cases) ExpectSameAsModel(c.text, c.accepted);
  // Sixteen levels are read with a depth of 16, a seventeenth is refused before it is built.
  for (const int levels : {15, 16, 17}) {
    const std::string nested = std::string(levels, '[') + std::string(levels, ']');
    ExpectSameAsModel(nested, levels <= 16, 16);
    ExpectSameAsModel("{\"a\":" + nested + "}", levels <= 15, 16);
  }
  ExpectSameAsModel(std::string(100000, '[') + std::string(100000, ']'), false);
}

TEST(JsonTape, MembersCountsAndAbsentValues) {
  TJsonTape tape;
  ASSERT_TRUE(tape.Parse(R"({"p":[1,"x",[2,3],{"q":4},5],"k":"v","k":"w","e\u0301":7,"n":{}})"));
  const TJsonNode root = tape.Root();
  EXPECT_EQ(root.Count(), 5u);
  // A repeated key reads as its last value; keys match after their escapes are decoded.
  EXPECT_EQ(root.Member("k").Text(), "w");
  EXPECT_EQ(root.Member("e\xCC\x81").Number().value_or(-1), 7.0);
  EXPECT_TRUE(root.Member("n").IsObject());
  EXPECT_EQ(root.Member("n").Count(), 0u);
  const TJsonNode p = root.Member("p");
  ASSERT_TRUE(p.IsArray());
  EXPECT_EQ(p.Count(), 5u);
  std::vector<double> numbers;
  int elements = 0;
  for (const TJsonNode e : p.Elements()) {
    ++elements;
    if (const auto d = e.Number()) numbers.push_back(*d);
  }
  // Nested values are stepped over whole.
  EXPECT_EQ(elements, 5);
  EXPECT_EQ(numbers, (std::vector<double>{1, 5}));
  // Absent values and the wrong kinds read as nothing.
  const TJsonNode none = root.Member("missing");
  EXPECT_FALSE(none);
  EXPECT_FALSE(none.Number());
  EXPECT_EQ(none.Text(), "");
  EXPECT_EQ(none.Count(), 0u);
  EXPECT_FALSE(none.Member("p"));
  EXPECT_FALSE(root.Member("k").Number());
  EXPECT_FALSE(p.Member("p"));
  int inside = 0;
  for (const TJsonNode e : root.Elements()) inside += e ? 1 : 0;
  EXPECT_EQ(inside, 0);
  // A tape read again forgets the earlier text; a failed read leaves nothing.
  ASSERT_TRUE(tape.Parse("[7]"));
  EXPECT_EQ(tape.Root().Count(), 1u);
  EXPECT_FALSE(tape.Parse("[7"));
  EXPECT_FALSE(tape.Root());
}

}  // namespace
}  // namespace orvid
