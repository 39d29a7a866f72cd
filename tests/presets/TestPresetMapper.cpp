/*
 * Checks how a TMapper gathers settings into a snapshot, and how the helpers beside it turn
 * curves, colours and text into values. Put, Add and PutJson feed one mapper, which holds the
 * values, the groups touched and two counts; Snapshot and MakeImportedPreset read that state out.
 * Order matters within a test, since a later call can replace or remove what an earlier one
 * stored. The curve reduction is held against a slower plain version defined here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/UJson.h"
#include "core/UNumText.h"
#include "core/UText.h"
#include "presets/UPresetMapper.h"

namespace orvid {
namespace {

using Strings = std::vector<std::string>;

// Counts follow calls, not the values that remain. Exposure 10 is clamped to 5 and counted, then 0
// removes it but leaves the count, so Converted ends at 3. Both saturation calls count as
// approximated; grainSize, a default from the start, counts as neither.
TEST(PresetMapper, PutClampsDropsDefaultsAndCounts) {
  TMapper m;
  m.Put("g.contrast", 150, false, 0, -100, 100);       // clamped
  m.Put("g.grainSize", 25.0004, true, 25, 0, 100);     // the default: dropped, group kept
  m.Put("g.exposure", 10, false, 0, -5, 5);            // kept, then put back to the default
  m.Put("g.exposure", 0, false, 0, -5, 5);
  m.Put("g.saturation", -20, true, 0, -100, 100);
  m.Put("g.saturation", -30, true, 0, -100, 100);      // replaces, counts again
  m.Put("no.group", 3, false, 0, 0, 10);
  EXPECT_EQ(m.Number("g.contrast"), 100);
  EXPECT_FALSE(m.Number("g.grainSize"));
  EXPECT_FALSE(m.Number("g.exposure"));
  EXPECT_EQ(m.Number("g.saturation"), -30);
  EXPECT_EQ(m.Converted(), 3);  // contrast, exposure, no.group
  EXPECT_EQ(m.Approximated(), 2);
  // Grain is present although its only value was dropped, while "no.group" stores a value without
  // adding a group.
  EXPECT_EQ(m.Groups(), MakeEditGroups({TEditGroup::egTone, TEditGroup::egGrain, TEditGroup::egColor}));

  const TEditSnapshot s = m.Snapshot();
  ASSERT_EQ(s.Values.size(), 3u);
  EXPECT_EQ(s.Values[0].Key, "g.contrast");
  EXPECT_EQ(s.Values[1].Key, "g.saturation");
  EXPECT_EQ(s.Values[2].Key, "no.group");
  EXPECT_TRUE(s.Source.empty());
}

// Contrast is put, removed by its default and put again. Its place dates from the first call, so
// it still comes before shadows.
TEST(PresetMapper, AKeyComingBackKeepsItsFirstPlaceOnce) {
  TMapper m;
  m.Put("g.contrast", 10, false, 0, -100, 100);
  m.Put("g.shadows", 10, false, 0, -100, 100);
  m.Put("g.contrast", 0, false, 0, -100, 100);
  m.Put("g.contrast", 20, false, 0, -100, 100);
  const TEditSnapshot s = m.Snapshot();
  ASSERT_EQ(s.Values.size(), 2u);
  EXPECT_EQ(s.Values[0].Key, "g.contrast");
  EXPECT_EQ(s.Values[0].Value.Num, 20);
  EXPECT_EQ(s.Values[1].Key, "g.shadows");
}

// A missing key starts from 0, so the sums run 30, then 30 - 10 = 20, then 520, which is clamped
// to 100.
TEST(PresetMapper, AddSumsApproximately) {
  TMapper m;
  m.Add("g.contrast", 30, -100, 100);
  m.Add("g.contrast", -10, -100, 100);
  EXPECT_EQ(m.Number("g.contrast"), 20);
  EXPECT_EQ(m.Approximated(), 2);
  EXPECT_EQ(m.Converted(), 0);
  m.Add("g.contrast", 500, -100, 100);
  EXPECT_EQ(m.Number("g.contrast"), 100);
}

// An infinity is dropped, not clamped to the end of the range, and adding NaN leaves the stored 10
// as it was. The one count comes from that 10.
TEST(PresetMapper, ValuesThatAreNoNumbersAreDropped) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  TMapper m;
  m.Put("g.contrast", nan, false, 0, -100, 100);
  m.Put("g.shadows", inf, false, 0, -100, 100);
  m.Add("g.whites", -inf, -100, 100);
  m.Add("g.blacks", 10, -100, 100);
  m.Add("g.blacks", nan, -100, 100);
  EXPECT_FALSE(m.Number("g.contrast"));
  EXPECT_FALSE(m.Number("g.shadows"));
  EXPECT_FALSE(m.Number("g.whites"));
  EXPECT_EQ(m.Number("g.blacks"), 10);
  EXPECT_EQ(m.Approximated() + m.Converted(), 1);
  EXPECT_TRUE(m.Groups().Has(TEditGroup::egTone));
}

TEST(PresetMapper, JsonValuesIgnoredWordsAndTheImportedPreset) {
  TMapper m;
  EXPECT_FALSE(m.HasValues());
  m.Ignore("vignette");
  m.Ignore("Lut");
  m.Ignore("vignette");
  m.Ignore("effects");
  TImportedPreset empty = MakeImportedPreset(m, "X", "Empty");
  EXPECT_TRUE(empty.Skipped);
  // Sorted without regard to case, or "Lut" would come first, and without repeats.
  EXPECT_EQ(empty.Info.Ignored, (Strings{"effects", "Lut", "vignette"}));

  m.PutJson("g.curveLuma", "[[0,0],[1,0.5]]", false);
  m.PutJson("g.curveLuma", "[[0,0],[1,0.6]]", true);
  m.Put("g.curveLuma", 5, false, 0, 0, 10);  // a JSON value wins in the snapshot
  const TImportedPreset p = MakeImportedPreset(m, "Capture One", "Warm");
  EXPECT_FALSE(p.Skipped);
  EXPECT_EQ(p.Name, "Warm");
  EXPECT_EQ(p.Info.Format, "Capture One");
  // The first PutJson and the Put count as converted, the second PutJson as approximated. The
  // number 5 counts although the snapshot leaves it out.
  EXPECT_EQ(p.Info.Converted, 2);
  EXPECT_EQ(p.Info.Approximated, 1);
  ASSERT_EQ(p.Snapshot.Values.size(), 1u);
  EXPECT_EQ(p.Snapshot.Values[0].Value.Kind, TEditValueKind::evJson);
  EXPECT_EQ(p.Snapshot.Values[0].Value.Text, "[[0,0],[1,0.6]]");
  EXPECT_TRUE(p.Snapshot.Groups.Has(TEditGroup::egCurve));
}

// Points arrive as x, y, x, y and are divided by the scale: 128 / 255 gives 0.502, 140 / 255 gives
// 0.549. The near-identity case is off the diagonal by only 0.4 / 255 = 0.0016. When x rises too
// little the earlier point stays: 100.1 / 255 is just 0.0004 past 100 / 255.
TEST(PresetMapper, CurvesToJson) {
  struct TCase {
    std::vector<double> points;
    double scale;
    std::optional<std::string> json;
  };
  const TCase cases[] = {
      {{0, 0, 128, 140, 255, 255}, 255, "[[0,0],[0.502,0.549],[1,1]]"},
      {{0, 0, 255, 255}, 255, std::nullopt},                                  // identity
      {{0, 0, 128, 128.4, 255, 255}, 255, std::nullopt},                      // within 0.002
      {{0, 0, 100, 120, 100, 130, 255, 255}, 255, "[[0,0],[0.3922,0.4706],[1,1]]"},  // x must rise
      {{0, 0, 100, 120, 100.1, 130, 255, 255}, 255, "[[0,0],[0.3922,0.4706],[1,1]]"},  // by more than 0.0005
      {{0, 0.2, 1}, 1, std::nullopt},                                         // fewer than two points
      {{0, 0.2, 1, 0.9, 7}, 1, "[[0,0.2],[1,0.9]]"},                          // an unpaired number is ignored
      {{0, 0.2, 1, 0.9}, 0, std::nullopt},
      {{0, 0.2, 1, 0.9}, -1, std::nullopt},
      {{-5, -1, 0.5, 2, 9, 0.5}, 1, "[[0,0],[0.5,1],[1,0.5]]"},             // clamped to 0..1
      {{5, 5, 4, 3}, 1, std::nullopt},                                        // one point left
  };
  for (const TCase& c : cases) EXPECT_EQ(CurvePointsToJson(c.points, c.scale), c.json) << ::testing::PrintToString(c.points);
}

// The plain removal the reduction must agree with: the interior point deviating least goes,
// the first of equals.
std::vector<std::pair<double, double>> ReduceByScan(std::vector<std::pair<double, double>> p) {
  // Deviations are worked out anew on each pass, because a removal gives the points beside it a
  // new neighbour. The two end points are never candidates.
  while (p.size() > 16) {
    std::size_t best = 1;
    double bestDev = 0;
    for (std::size_t j = 1; j + 1 < p.size(); ++j) {
      // Needs strictly rising x, or this divides by zero. Between (0,0) and (1,1) the point
      // (0.25,0.5) has t = 0.25, the line gives 0.25 and the deviation is 0.25.
      const double t = (p[j].first - p[j - 1].first) / (p[j + 1].first - p[j - 1].first);
      const double dev = std::fabs(p[j].second - (p[j - 1].second + t * (p[j + 1].second - p[j - 1].second)));
      // The strict comparison keeps the first of equals; j == 1 sets the starting value.
      if (j == 1 || dev < bestDev) {
        best = j;
        bestDev = dev;
      }
    }
    p.erase(p.begin() + static_cast<std::ptrdiff_t>(best));
  }
  return p;
}

TEST(PresetMapper, LongCurvesAreReducedToSixteenPoints) {
  std::mt19937 rng(7);
  for (const int n : {17, 20, 64, 300}) {
    for (const bool ties : {false, true}) {
      std::vector<double> flat;
      std::vector<std::pair<double, double>> points;
      for (int i = 0; i < n; ++i) {
        // Even with 300 points the step is 1 / 299 = 0.0033, above the least rise of 0.0005, so no
        // point is lost before the reduction.
        const double x = double(i) / (n - 1);
        // With ties, runs of points on one line deviate equally (zero).
        const double y = ties ? (i % 5 < 3 ? x * 0.5 : 0.9) : std::uniform_real_distribution<double>(0, 1)(rng);
        flat.push_back(x);
        flat.push_back(y);
        points.emplace_back(x, y);
      }
      const std::optional<std::string> json = CurvePointsToJson(flat, 1);
      ASSERT_TRUE(json);
      std::string expected = "[";
      for (const auto& [x, y] : ReduceByScan(points)) {
        if (expected.size() > 1) expected += ',';
        expected.append("[").append(FormatFixedTrim(x, 4)).append(",").append(FormatFixedTrim(y, 4)).append("]");
      }
      expected += "]";
      EXPECT_EQ(*json, expected) << n << (ties ? " with ties" : "");
      EXPECT_EQ(ParseJson(*json).size(), 16u);
    }
  }
}

// The straight curve stores nothing and is not counted, hence Converted is 1 after both calls.
TEST(PresetMapper, PutCurveOwnsTheGroupEvenWithoutACurve) {
  TMapper m;
  PutCurve(m, "g.curveLuma", {0, 0, 255, 255}, 255);
  EXPECT_TRUE(m.Groups().Has(TEditGroup::egCurve));
  EXPECT_FALSE(m.HasValues());
  PutCurve(m, "g.curveR", {0, 0, 128, 140, 255, 255}, 255);
  EXPECT_EQ(m.Converted(), 1);
  const TEditSnapshot s = m.Snapshot();
  ASSERT_EQ(s.Values.size(), 1u);
  EXPECT_EQ(s.Values[0].Key, "g.curveR");
  EXPECT_EQ(s.Values[0].Value.Text, "[[0,0],[0.502,0.549],[1,1]]");
}

// Hue is in degrees. For 1, 0, 0.5 it would be -30 and wraps to 330. For -1, -2, -3 it still comes
// out as 30, but saturation is 0 as the maximum is not positive.
TEST(PresetMapper, RgbToHueSat) {
  struct TCase {
    double r, g, b, hue, sat;
  };
  const TCase cases[] = {
      {1, 0.5, 0, 30, 1},   {0.2, 0.2, 0.2, 0, 0}, {0, 1, 0, 120, 1}, {0, 0, 1, 240, 1},
      {1, 0, 0.5, 330, 1},  {0, 0, 0, 0, 0},       {1, 1, 0.5, 60, 0.5}, {-1, -2, -3, 30, 0},
  };
  for (const TCase& c : cases) {
    double hue = -1, sat = -1;
    RgbToHueSat(c.r, c.g, c.b, hue, sat);
    EXPECT_NEAR(hue, c.hue, 1e-9) << c.r << "," << c.g << "," << c.b;
    EXPECT_NEAR(sat, c.sat, 1e-9) << c.r << "," << c.g << "," << c.b;
  }
}

// Once outer white space is gone, the whole text must be one finite decimal number. 1e999 is
// refused because it overflows a double.
TEST(PresetMapper, NumbersInText) {
  const std::pair<const char*, std::optional<double>> cases[] = {
      {" +12.5 ", 12.5}, {"-3", -3.0},          {"1e-3", 0.001},          {"\t7\n", 7.0},
      {"12,5", std::nullopt}, {"", std::nullopt}, {"  ", std::nullopt},   {"+", std::nullopt},
      {"++1", std::nullopt},  {"nan", std::nullopt}, {"NaN", std::nullopt}, {"inf", std::nullopt},
      {"-infinity", std::nullopt}, {"1e999", std::nullopt}, {"0x10", std::nullopt}, {"1 2", std::nullopt},
      {"1.5.2", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(ParseImportNumber(text), value) << '"' << text << '"';
}

// Text produced by decoding an ampersand is not decoded again, so an escaped entity loses one
// level only. Numeric references and a loose ampersand stay as they are.
TEST(PresetMapper, XmlUnescapeOneLevel) {
  EXPECT_EQ(XmlUnescape("A &amp;lt; B"), "A &lt; B");
  EXPECT_EQ(XmlUnescape("&lt;&gt;&quot;&apos;&amp;"), "<>\"'&");
  EXPECT_EQ(XmlUnescape("&#65; &x"), "&#65; &x");
}

}  // namespace
}  // namespace orvid
