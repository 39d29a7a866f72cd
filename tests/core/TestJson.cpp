/*
 * Pins how JSON values are written as text and which texts are read back or refused. ParseJson
 * reports a refusal by throwing EJsonError and TryParseJson by an empty result, so the tests use
 * whichever suits the check. The integer and double readers are then applied to values already
 * parsed.
 */
#include <gtest/gtest.h>

#include "core/UJson.h"
#include "core/UNumText.h"

namespace orvid {

TEST(Json, WriterKeepsOrderIndentsAndUsesTheFilesNumberPolicy) {
  TJson doc = TJson::object();
  doc["z"] = 1;
  doc["a"] = TJson::array({0.5, 2.0});
  doc["e"] = TJson::object();
  doc["s"] = "x\"y\n";
  TJsonWriteOptions o;
  o.FormatFloat = [](double v) { return FormatFixedTrim(v, 4); };
  EXPECT_EQ(WriteJson(doc, o),
            "{\n  \"z\": 1,\n  \"a\": [\n    0.5,\n    2\n  ],\n  \"e\": {},\n  \"s\": \"x\\\"y\\n\"\n}");
  o.Indent = -1;
  EXPECT_EQ(WriteJson(doc, o), "{\"z\":1,\"a\":[0.5,2],\"e\":{},\"s\":\"x\\\"y\\n\"}");
}

TEST(Json, EscapedFormWritesNonAsciiAsUtf16Escapes) {
  std::string out;
  // U+1F600 does not fit one 16-bit unit, so it becomes the pair d83d and de00; the slash stays as
  // it is.
  AppendJsonString(out, "\xC3\xA9\xF0\x9F\x98\x80/\x01", true);
  EXPECT_EQ(out, "\"\\u00e9\\ud83d\\ude00/\\u0001\"");
  out.clear();
  AppendJsonString(out, "\xC3\xA9", false);
  EXPECT_EQ(out, "\"\xC3\xA9\"");
}

TEST(Json, ParserSkipsBomAndRefusesDamageAndDeepNesting) {
  EXPECT_EQ(ParseJson("\xEF\xBB\xBF{\"a\":1}")["a"], 1);
  EXPECT_THROW(ParseJson("{\"a\":"), EJsonError);
  EXPECT_THROW(ParseJson(""), EJsonError);
  // Brackets are balanced here, so only the depth can be the reason for refusal.
  EXPECT_THROW(ParseJson(std::string(100000, '[') + std::string(100000, ']')), EJsonError);
  EXPECT_NO_THROW(ParseJson(std::string(10, '[') + std::string(10, ']')));
  EXPECT_FALSE(TryParseJson("nope"));
}

// Blanks around the value are no part of it; a mark after them is still refused.
TEST(Json, BlanksAroundTheValue) {
  const std::string pad(1 << 20, ' ');
  EXPECT_EQ(ParseJson(pad + "\r\n\t{\"a\":1}\n" + pad)["a"], 1);
  EXPECT_EQ(ParseJson("\xEF\xBB\xBF \n[2] ")[0], 2);
  // The byte order mark counts only as the very first bytes, so one after a blank is refused.
  // Messages are cut to eight characters because the padding is 1 MiB.
  for (const std::string& bad : {pad, pad + "x" + pad, std::string(" \xEF\xBB\xBF[1]"), std::string("[1] x ")})
    EXPECT_FALSE(TryParseJson(bad)) << bad.substr(0, 8);
}

TEST(Json, StrictIntegerReading) {
  struct Case {
    const char* text;
    bool ok;
    std::int64_t value;
  } cases[] = {{"2", true, 2},        {"2.0", true, 2},   {"2.5", false, 0}, {"1e300", false, 0},
               {"-3", true, -3},      {"11", false, 0},   {"\"2\"", false, 0}, {"null", false, 0},
               {"18446744073709551615", false, 0}};
  for (const auto& c : cases) {
    // 18446744073709551615 wrapped to a signed 64-bit integer would be -1, inside this range, so
    // it has to be refused before any such conversion.
    const auto v = JsonToInt(ParseJson(c.text), -5, 10);
    EXPECT_EQ(v.has_value(), c.ok) << c.text;
    if (v) {
      EXPECT_EQ(*v, c.value) << c.text;
    }
  }
  EXPECT_EQ(JsonToDouble(ParseJson("1.5")), 1.5);
  EXPECT_FALSE(JsonToDouble(ParseJson("\"1.5\"")));
}

}  // namespace orvid
