#include <gtest/gtest.h>

#include <cmath>

#include "core/UFormat.h"
#include "core/UNumText.h"

namespace orvid {

TEST(Format, PlaceholderTable) {
  struct Case {
    const char* pattern;
    std::vector<TFormatArg> args;
    const char* expect;
  } cases[] = {
      {"%s has %d photos", {std::string("Trip"), std::int64_t{12}}, "Trip has 12 photos"},
      {"%1:s %0:s", {std::string("a"), std::string("b")}, "b a"},
      {"%.2d", {std::int64_t{7}}, "07"},
      {"%.3d", {std::int64_t{-7}}, "-007"},
      {"%.1f", {2.25}, "2.2"},  // to_chars rounds to nearest even on the binary value
      {"%.2f", {1.005}, "1.00"},
      {"%f", {3.0}, "3.00"},
      {"100%%", {}, "100%"},
      {"[%5s]", {std::string("ab")}, "[   ab]"},
      {"[%-5s]", {std::string("ab")}, "[ab   ]"},
      {"%.2s", {std::string("abc")}, "ab"},
      {"%x", {std::int64_t{255}}, "FF"},
      {"%n", {1234567.5}, "1,234,567.50"},
      {"%d%%", {std::int64_t{INT64_MIN}}, "-9223372036854775808%"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatText(c.pattern, c.args), c.expect) << c.pattern;
}

TEST(Format, MismatchAndMissingArgumentsRaise) {
  EXPECT_THROW(Fmt("%d", "text"), EFormatError);
  EXPECT_THROW(Fmt("%s", 3), EFormatError);
  EXPECT_THROW(Fmt("%f", 3), EFormatError);
  EXPECT_THROW(Fmt("%s %s", "one"), EFormatError);
  EXPECT_THROW(Fmt("%", 1), EFormatError);
  EXPECT_THROW(Fmt("%q", 1), EFormatError);
  // A percent sign inside an argument is never interpreted.
  EXPECT_EQ(Fmt("%s", "%d%s%n"), "%d%s%n");
}

TEST(NumText, GeneralFormatTable) {
  struct Case {
    double v;
    const char* expect;
  } cases[] = {
      {5500, "5500"},        {0.1 + 0.2, "0.3"},     {0.00005, "5E-5"},   {0.0001, "0.0001"},
      {1.5e20, "1.5E20"},    {-1, "-1"},             {0, "0"},            {0.5, "0.5"},
      {123456789012345.0, "123456789012345"},        {1234567890123456.0, "1.23456789012346E15"},
      {-2.5e-7, "-2.5E-7"},  {1e100, "1E100"},       {33.333333333333336, "33.3333333333333"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatGeneral(c.v, 15), c.expect) << c.v;
}

TEST(NumText, ShortestPlainReadsBackExactly) {
  struct Case {
    double v;
    const char* expect;
  } cases[] = {
      {0.1, "0.1"},     {2.0, "2"},         {0.00001, "0.00001"}, {-0.0, "0"},          {-2.5, "-2.5"},
      {0.12346, "0.12346"}, {1e21, "1000000000000000000000"}, {0.1 + 0.2, "0.30000000000000004"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatShortestPlain(c.v), c.expect) << c.v;
  for (double v : {1.7976931348623157e308, 4.9e-324, -1.0 / 3.0, 123456.789})
    EXPECT_EQ(ParseDouble(FormatShortestPlain(v)), v) << v;
}

TEST(NumText, FixedFormats) {
  EXPECT_EQ(FormatFixed(0.5, 4), "0.5000");
  EXPECT_EQ(FormatFixed(-0.00001, 4), "-0.0000");
  EXPECT_EQ(FormatFixedTrim(0.123456, 5), "0.12346");
  EXPECT_EQ(FormatFixedTrim(2.0, 5), "2");
  EXPECT_EQ(FormatFixedTrim(-0.000001, 5), "0");
  EXPECT_EQ(FormatFixedTrim(10.5, 5), "10.5");
}

TEST(NumText, StrictParsing) {
  EXPECT_EQ(ParseDouble("2.5"), 2.5);
  EXPECT_EQ(ParseDouble("-1e3"), -1000.0);
  EXPECT_FALSE(ParseDouble(" 2"));
  EXPECT_FALSE(ParseDouble("2,5"));
  EXPECT_FALSE(ParseDouble("+2"));
  EXPECT_FALSE(ParseDouble("0x10"));
  EXPECT_FALSE(ParseDouble(""));
  EXPECT_EQ(ParseDecimalInt("42"), 42);
  EXPECT_EQ(ParseDecimalInt("-7"), -7);
  for (const char* bad : {"", "-", "4 2", "0x1", "+1", "1.0", "99999999999999999999"})
    EXPECT_FALSE(ParseDecimalInt(bad)) << bad;
}

}  // namespace orvid
