/*
 * Pins the exact texts that placeholder formatting and number conversion must give, and the input
 * they must refuse. Most tests loop over a local table and put the failing input in the message,
 * so a new rule is usually one more row. Trimmed fixed numbers are also held against a reference
 * built on std::to_chars, first for chosen values and then over a pseudorandom sweep with a fixed
 * seed, so a failure there comes back on the next run.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <string>

#include "core/UFormat.h"
#include "core/UNumText.h"

namespace orvid {

// For %d the precision is a minimum count of digits without the sign, so -7 at three gives -007;
// for %s it cuts the text. An index such as %1:s counts from zero. The double nearest 1.005 lies
// just below it, hence 1.00. INT64_MIN is here because its magnitude does not fit a signed 64-bit
// integer.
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

// Arguments are not converted to suit the placeholder: even the integer 3 is refused by %f.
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

// With 15 significant digits, 0.1 + 0.2 loses its trailing 4 and reads 0.3. Fifteen integer digits
// still print plainly, while sixteen switch to an exponent; on the small side 0.0001 stays plain
// and 0.00005 does not.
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
  // Without an exponent, the ends of the double range need more than 300 characters, so a buffer
  // sized for everyday numbers would fail here.
  for (double v : {1.7976931348623157e308, 4.9e-324, -1.0 / 3.0, 123456.789})
    EXPECT_EQ(ParseDouble(FormatShortestPlain(v)), v) << v;
}

// The plain fixed form keeps its zeros and the sign of a value rounded to nothing; the trimmed
// form drops both.
TEST(NumText, FixedFormats) {
  EXPECT_EQ(FormatFixed(0.5, 4), "0.5000");
  EXPECT_EQ(FormatFixed(-0.00001, 4), "-0.0000");
  EXPECT_EQ(FormatFixedTrim(0.123456, 5), "0.12346");
  EXPECT_EQ(FormatFixedTrim(2.0, 5), "2");
  EXPECT_EQ(FormatFixedTrim(-0.000001, 5), "0");
  EXPECT_EQ(FormatFixedTrim(10.5, 5), "10.5");
}

// "%.*f" by the standard library, trimmed: what the fixed texts must equal digit for digit.
std::string FixedTrimByPrintf(double v, int decimals) {
  // The longest finite text asked for here has a sign, 309 integer digits, a point and 9 decimals:
  // 320 characters.
  char buf[512];
  const auto r = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::fixed, decimals);
  std::string s(buf, r.ptr);
  // Without a point the zeros are part of the number: trimming "10" would leave "1".
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  // This has to follow the trimming, since "-0.00000" only then has become "-0".
  return s == "-0" ? "0" : s;
}

TEST(NumText, FixedTrimRoundsTheBinaryValueLikePrintf) {
  // Exact halves round to even; values just beside a half, tiny, negative, huge and not finite.
  const struct {
    double v;
    int decimals;
    const char* expect;
  } cases[] = {
      {0.015625, 5, "0.01562"},   {0.046875, 5, "0.04688"},   {0.5, 0, "0"},          {1.5, 0, "2"},
      {2.5, 0, "2"},              {-2.5, 0, "-2"},            {0.125, 2, "0.12"},     {0.375, 2, "0.38"},
      {0.000005, 5, "0.00001"},   {-0.000005, 5, "-0.00001"}, {-0.000004, 5, "0"},    {1e-300, 5, "0"},
      {4.9e-324, 9, "0"},         {0.99999999, 5, "1"},       {-0.999996, 5, "-1"},   {999999999.999995, 5, "999999999.99999"},
      {1e9, 5, "1000000000"},     {123456789012.5, 0, "123456789012"}, {1e20, 3, "100000000000000000000"},
      {0.1, 9, "0.1"},            {0.3, 9, "0.3"},            {1.0 / 3, 9, "0.333333333"}, {2.0 / 3, 1, "0.7"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatFixedTrim(c.v, c.decimals), c.expect) << c.v << " " << c.decimals;
    EXPECT_EQ(FixedTrimByPrintf(c.v, c.decimals), c.expect) << c.v << " " << c.decimals;
    // Text already in the string must survive both the appending and the trimming.
    std::string appended = "x";
    AppendFixedTrim(appended, c.v, c.decimals);
    EXPECT_EQ(appended, std::string("x").append(FormatFixedTrim(c.v, c.decimals)));
  }
  for (const double v : {std::nan(""), HUGE_VAL, -HUGE_VAL})
    EXPECT_EQ(FormatFixedTrim(v, 5), FixedTrimByPrintf(v, 5)) << v;
  // Many values in every range the files hold, each one also one step either side.
  std::uint64_t seed = 88172645463325252ull;
  auto next = [&] {
    // A xorshift step: the state must not be zero, or it would stay zero.
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    return seed;
  };
  int mismatches = 0;
  // The limit is tested once per draw and a draw tries three values, so up to 12 failures may be
  // printed.
  for (int i = 0; i < 200000 && mismatches < 10; ++i) {
    const int decimals = static_cast<int>(next() % 10);
    const double scale = std::ldexp(1.0, static_cast<int>(next() % 70) - 40);
    // The top 53 bits give a fraction from 0 up to but not including 1; taking off 0.3 makes
    // roughly three draws in ten negative.
    double v = (static_cast<double>(next() >> 11) / 9007199254740992.0 - 0.3) * scale;
    // Halves of the last kept digit, where the rounding decides.
    if (i % 4 == 0) v = (std::floor(v * std::pow(10.0, decimals)) + 0.5) / std::pow(10.0, decimals);
    // For example, 0.377 at two decimals has become the exact tie 0.375, which gives 0.38, while
    // the next double below it must give 0.37.
    for (const double w : {v, std::nextafter(v, -INFINITY), std::nextafter(v, INFINITY)})
      if (FormatFixedTrim(w, decimals) != FixedTrimByPrintf(w, decimals)) {
        ++mismatches;
        ADD_FAILURE() << w << " at " << decimals << ": " << FormatFixedTrim(w, decimals) << " vs "
                      << FixedTrimByPrintf(w, decimals);
      }
  }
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
