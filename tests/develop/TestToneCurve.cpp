/*
 * Checks a tone curve held as a list of points: reading it from JSON text or an edit state,
 * normalising, writing, evaluating, filling lookup tables and editing single points. Point lists
 * are compared through ExpectPoints to within 1e-12, while written texts and returned indices must
 * match exactly. Several tests chain the functions, so that a text read and written again must
 * settle and a table entry must equal direct evaluation. Input that gives no usable curve reads as
 * the identity, which is why that curve is the expected value in so many cases.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/UEditParams.h"
#include "core/UEditState.h"
#include "core/UJson.h"
#include "develop/UPerceptual.h"
#include "develop/UToneCurve.h"

namespace orvid {
namespace {

// std::to_string prints six decimals, so points that differ by less look alike in a failure
// message even where ExpectPoints tells them apart.
std::string Text(const TCurve& c) {
  std::string s;
  for (const TCurvePoint& p : c) s.append("(").append(std::to_string(p.X)).append(",").append(std::to_string(p.Y)).append(")");
  return s;
}

void ExpectPoints(const TCurve& actual, const TCurve& expected, const std::string& what) {
  // A size mismatch returns from this helper before the loop can index past the shorter list. It
  // does not end the calling test, which goes on to its next case.
  ASSERT_EQ(actual.size(), expected.size()) << what << ": " << Text(actual);
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_NEAR(actual[i].X, expected[i].X, 1e-12) << what << " point " << i;
    EXPECT_NEAR(actual[i].Y, expected[i].Y, 1e-12) << what << " point " << i;
  }
}

TEST(ToneCurve, ReadsCurveTexts) {
  std::string twenty = "[";
  for (int i = 0; i < 20; ++i) twenty.append(i ? ",[" : "[").append(std::to_string(i / 19.0)).append(",0.5]");
  twenty += "]";
  TCurve firstSixteen;
  // The expected X takes the same trip through six-decimal text as the input. 1/19 is written as
  // 0.052632, about 4e-7 off, which the 1e-12 tolerance would reject if the exact quotient were
  // used.
  for (int i = 0; i < 16; ++i) firstSixteen.push_back({std::stod(std::to_string(i / 19.0)), 0.5});
  // Well-formed JSON nested 200 deep, so the brackets balance and only the shape is wrong for a
  // curve.
  std::string deep(200, '[');
  deep += std::string(200, ']');

  struct TCase {
    std::string text;
    TCurve expected;
  };
  // Reading sorts by X, clamps both coordinates to 0..1, keeps neighbours 0.01 apart and cuts the
  // list after sixteen points. A second point at 0.3 therefore moves to 0.31, while three points
  // at 1 have no room above and spread downwards to 0.98, 0.99 and 1.
  const TCase cases[] = {
      {"", IdentityCurve()},
      {"[[0,0],[1,1]]", IdentityCurve()},
      {"[[0.5,0.2],[0.2,0.9]]", {{0.2, 0.9}, {0.5, 0.2}}},
      {"[[0.3,0.1],[0.3,0.8]]", {{0.3, 0.1}, {0.31, 0.8}}},
      {"[[1,0.2],[1,0.5],[1,0.9]]", {{0.98, 0.2}, {0.99, 0.5}, {1.0, 0.9}}},
      {"[[-1,2],[0.5,-0.5],[7,0.25]]", {{0.0, 1.0}, {0.5, 0.0}, {1.0, 0.25}}},
      {" [ [0, 0.1] , [1, 0.9] ] ", {{0.0, 0.1}, {1.0, 0.9}}},
      {twenty, firstSixteen},
      // Damaged or foreign texts read as the identity.
      {"[[0,0],[1,\"x\"]]", IdentityCurve()},
      {"[[0,0,0],[1,1]]", IdentityCurve()},
      {"[[0,0],[1]]", IdentityCurve()},
      {"[[0,0],5]", IdentityCurve()},
      {"[[0,0],[null,1]]", IdentityCurve()},
      {"[[0,0],[true,1]]", IdentityCurve()},
      {"[]", IdentityCurve()},
      {"[[0.4,0.6]]", IdentityCurve()},
      {"{\"a\":1}", IdentityCurve()},
      {"0.5", IdentityCurve()},
      {"[[0,0],[1,1]", IdentityCurve()},
      {"not json", IdentityCurve()},
      {"[[0,1e400],[1,1]]", IdentityCurve()},
      {"[[0,0.5],[100000000000000000000000000000,0.2]]", {{0.0, 0.5}, {1.0, 0.2}}},
      {deep, IdentityCurve()},
  };
  for (const TCase& t : cases) ExpectPoints(CurveFromJson(t.text), t.expected, t.text.substr(0, 60));
}

TEST(ToneCurve, NormalisedCurvesKeepTheirInvariants) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ExpectPoints(NormalizeCurve({{0.2, 0.3}}), IdentityCurve(), "one point");
  // One NaN discards the whole curve; the good point beside it is not kept.
  ExpectPoints(NormalizeCurve({{0.2, nan}, {0.5, 0.5}}), IdentityCurve(), "NaN");
  // A NaN beyond the sixteenth point is dropped with it.
  TCurve seventeen;
  for (int i = 0; i < 16; ++i) seventeen.push_back({i / 15.0, 0.5});
  seventeen.push_back({nan, nan});
  // The cut to sixteen has to come before the check for NaN. In the other order the result would
  // be the two-point identity.
  EXPECT_EQ(NormalizeCurve(seventeen).size(), 16u);
  // Sixteen points crowded at the top are pushed back below 1 without losing one.
  TCurve crowded(16, {1.0, 0.7});
  const TCurve c = NormalizeCurve(crowded);
  ASSERT_EQ(c.size(), 16u);
  EXPECT_EQ(c.back().X, 1.0);
  // Fifteen gaps of 0.01 below 1 put the first point near 0.85, so the gap and the lower bound can
  // both hold. The 1e-12 allows for rounding in the subtraction.
  for (std::size_t i = 1; i < c.size(); ++i) EXPECT_GE(c[i].X - c[i - 1].X, 0.01 - 1e-12);
  EXPECT_GE(c.front().X, 0.0);
  // Equal X keep their order.
  ExpectPoints(NormalizeCurve({{0.5, 0.9}, {0.5, 0.1}, {0.2, 0.4}}), {{0.2, 0.4}, {0.5, 0.9}, {0.51, 0.1}}, "stable");
}

TEST(ToneCurve, WritesCurveTexts) {
  EXPECT_EQ(CurveToJson({{0, 0}, {0.5, 0.62}, {1, 1}}), "[[0.0000,0.0000],[0.5000,0.6200],[1.0000,1.0000]]");
  EXPECT_EQ(CurveToJson({{0, 0.05}, {1.0 / 3.0, 2.0 / 3.0}, {1, 0.97}}),
            "[[0.0000,0.0500],[0.3333,0.6667],[1.0000,0.9700]]");
  EXPECT_EQ(CurveToJson(IdentityCurve()), "");
  EXPECT_EQ(CurveToJson({{1e-7, -1e-7}, {1 - 1e-7, 1}}), "");
  // Off the line by less than the written precision: it would read back as no curve, so it is none.
  EXPECT_EQ(CurveToJson({{0, 0.00002615}, {1, 1}}), "");
  // 0.0001 is the smallest offset four decimals can show, so this case and the one above lie on
  // either side of the cutoff.
  EXPECT_EQ(CurveToJson({{0, 0.0001}, {1, 1}}), "[[0.0000,0.0001],[1.0000,1.0000]]");
  EXPECT_EQ(CurveToJson({{0.5, 0.5}}), "");
  EXPECT_EQ(CurveToJson({}), "");
  // Written as they are, not normalised.
  EXPECT_EQ(CurveToJson({{0.7, 0.1}, {0.2, 0.9}}), "[[0.7000,0.1000],[0.2000,0.9000]]");
  // A read curve writes back to the same text, and a clamped -0 never shows as "-0.0000".
  const std::string text = "[[0.0000,0.0200],[0.3000,0.2700],[0.7000,0.7300],[1.0000,0.9800]]";
  EXPECT_EQ(CurveToJson(CurveFromJson(text)), text);
  EXPECT_EQ(CurveToJson(CurveFromJson("[[-0.0,0.5],[1,-0.0]]")), "[[0.0000,0.5000],[1.0000,0.0000]]");
  // Points pushed a gap apart that round towards each other are written a gap apart, so that the
  // text read and written again stays the same.
  const std::string pushed = CurveToJson(CurveFromJson("[[0.00005,0.2],[0.75,0.8],[0.01,1.0]]"));
  // After sorting, 0.01 lies only 0.00995 past 0.00005 and is pushed to 0.01005. Rounded on their
  // own, the two could be written as 0.0001 and 0.0100, less than a gap apart, and the next read
  // would move the second again.
  EXPECT_EQ(pushed, "[[0.0001,0.2000],[0.0101,1.0000],[0.7500,0.8000]]");
  EXPECT_EQ(CurveToJson(CurveFromJson(pushed)), pushed);
  EXPECT_TRUE(IsIdentityCurve(CurveFromJson("[[0,0],[1,1]]")));
  // Identity is judged by the points, not the shape: an extra point on the diagonal makes it a
  // curve of its own.
  EXPECT_FALSE(IsIdentityCurve({{0, 0}, {0.5, 0.5}, {1, 1}}));
  // The keys form the parameter names in an edit, such as g.curveR, so changing one would leave
  // curves stored under the old name unread.
  EXPECT_EQ(std::string(CurveKey(ccLuma)) + CurveKey(ccRgb) + CurveKey(ccRed) + CurveKey(ccGreen) + CurveKey(ccBlue),
            "curveLumacurveRgbcurveRcurveGcurveB");
}

TEST(ToneCurve, InterpolationIsMonotoneAndBounded) {
  const TCurve threePoint = {{0, 0}, {0.5, 0.8}, {1, 1}};
  EXPECT_DOUBLE_EQ(EvalCurve(threePoint, 0.5), 0.8);
  // The shapes include near-vertical steps, flat stretches and a curve that starts and ends away
  // from 0 and 1, where a smooth interpolation would most easily overshoot or dip.
  const std::vector<TCurve> rising = {
      threePoint,
      {{0, 0}, {0.2, 0.14}, {0.5, 0.5}, {0.8, 0.88}, {1, 1}},
      {{0, 0.02}, {0.3, 0.27}, {0.7, 0.73}, {1, 0.98}},
      {{0, 0}, {0.1, 0.9}, {0.11, 0.91}, {0.9, 0.95}, {1, 1}},
      {{0, 0}, {0.49, 0}, {0.5, 1}, {1, 1}},
      {{0.2, 0.1}, {0.3, 0.9}},
  };
  for (const TCurve& c : rising) {
    double last = -1.0;
    for (int i = 0; i <= 2000; ++i) {
      const double y = EvalCurve(c, i / 2000.0);
      // Starting from -1 lets the first sample pass, and the 1e-15 slack absorbs rounding on flat
      // stretches.
      ASSERT_GE(y, last - 1e-15) << Text(c) << " at " << i;
      ASSERT_LE(y, 1.0);
      ASSERT_GE(y, 0.0);
      last = y;
    }
    for (const TCurvePoint& p : c) EXPECT_NEAR(EvalCurve(c, p.X), p.Y, 1e-12) << Text(c);
  }
  // Outside the points the ends hold; a falling curve stays within 0..1.
  EXPECT_EQ(EvalCurve({{0.2, 0.1}, {0.3, 0.9}}, 0.0), 0.1);
  EXPECT_EQ(EvalCurve({{0.2, 0.1}, {0.3, 0.9}}, 1.0), 0.9);
  // The points alternate between the two limits, so an overshoot at a peak or a valley would leave
  // 0..1 at once.
  const TCurve wave = {{0, 1}, {0.1, 0}, {0.2, 1}, {0.3, 0}, {1, 1}};
  for (int i = 0; i <= 1000; ++i) {
    const double y = EvalCurve(wave, i / 1000.0);
    ASSERT_GE(y, 0.0);
    ASSERT_LE(y, 1.0);
  }
  // Fewer than two points: x itself, clamped.
  EXPECT_EQ(EvalCurve({}, 0.3), 0.3);
  EXPECT_EQ(EvalCurve({{0.5, 0.5}}, 1.7), 1.0);
}

TEST(ToneCurve, DamagedPointsNeverBreakTheValue) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Points that were never normalised: equal X must not divide by zero.
  const std::vector<TCurve> raw = {
      {{0, 0}, {0.3, 0.1}, {0.3, 0.8}, {1, 1}},
      {{0.3, 0.1}, {0.3, 0.8}},
      {{0.3, 0.1}, {0.3, 0.8}, {0.3, 0.5}},
      {{0, 0}, {0.5, 0.5}, {0.5, 0.5}, {0.5, 0.9}, {1, 1}},
      {{0.8, 0.2}, {0.1, 0.9}, {0.5, 0.5}},
  };
  for (const TCurve& c : raw) {
    for (int i = 0; i <= 100; ++i) {
      const double y = EvalCurve(c, i / 100.0);
      // Both comparisons are false for NaN, so this also catches a division of zero by zero.
      ASSERT_TRUE(y >= 0.0 && y <= 1.0) << Text(c) << " at " << i << " gives " << y;
    }
    // A table of size 64 has 65 entries, because both ends of 0..1 are stored.
    std::vector<float> lut(65);
    CurveToLut(c, lut, 64);
    for (float v : lut) ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << Text(c);
  }
  // A NaN position gives the value at the start of the curve, here 0.25, and 0 when there are no
  // points.
  EXPECT_EQ(EvalCurve({{0, 0.25}, {1, 1}}, nan), 0.25);
  EXPECT_EQ(EvalCurve({}, nan), 0.0);
  EXPECT_EQ(CurveChannelValue(ccRed, std::numeric_limits<float>::quiet_NaN(), 0, 0), 0.0);
}

TEST(ToneCurve, Tables) {
  const TCurve c = {{0, 0.1}, {0.4, 0.7}, {1, 0.9}};
  // The -1 fill lies outside the range of a curve, so an entry left unwritten shows up.
  std::vector<float> lut(4097, -1.0f);
  CurveToLut(c, lut, 4096);
  for (int i = 0; i <= 4096; i += 97) EXPECT_EQ(lut[i], static_cast<float>(EvalCurve(c, i / 4096.0))) << i;
  // Steps of 97 stop at 4074, so the last entry needs its own check.
  EXPECT_EQ(lut[4096], 0.9f);
  std::vector<float> ramp(5, -1.0f);
  CurveToLut({{0.5, 0.5}}, ramp, 4);
  EXPECT_EQ(ramp, (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f, 1.0f}));
  CurveToLut(IdentityCurve(), ramp, 4);
  EXPECT_EQ(ramp, (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f, 1.0f}));
  std::vector<float> untouched(3, -1.0f);
  // A size of zero or less is a silent no-op, whereas size 3 needs four entries and throws on this
  // table of three.
  CurveToLut(c, untouched, 0);
  CurveToLut(c, untouched, -5);
  EXPECT_EQ(untouched, (std::vector<float>(3, -1.0f)));
  EXPECT_THROW(CurveToLut(c, untouched, 3), std::invalid_argument);
}

TEST(ToneCurve, PointEdits) {
  const TCurve base = {{0, 0}, {0.5, 0.6}, {1, 1}};
  TCurve full;
  for (int i = 0; i < 16; ++i) full.push_back({i / 15.0, i / 15.0});
  const double nan = std::numeric_limits<double>::quiet_NaN();

  struct TInsert {
    const char* name;
    TCurve points;
    double x, y;
    int index;
  };
  // An index of -1 means the point was refused and the curve returned unchanged. X is clamped
  // before the distance check, so 1.5 becomes 1 and collides with the last point; 0.505 is too
  // close to 0.5, but 0.49 is exactly one gap away and goes in.
  const TInsert inserts[] = {
      {"between", base, 0.25, 0.2, 1},
      {"after the middle", base, 0.75, 0.9, 2},
      {"clamped y", base, 0.25, 3.0, 1},
      {"next to a point", base, 0.505, 0.1, -1},
      {"just far enough", base, 0.49, 0.1, 1},
      {"beyond the end clamps onto the last point", base, 1.5, 0.5, -1},
      {"sixteen points", full, 0.03, 0.5, -1},
      {"one point", {{0.5, 0.5}}, 0.2, 0.2, -1},
      {"not a number", base, nan, 0.5, -1},
  };
  for (const TInsert& t : inserts) {
    // 99 is no valid result, so a call that forgets to set the index fails the comparison.
    int index = 99;
    const TCurve r = InsertCurvePoint(t.points, t.x, t.y, index);
    EXPECT_EQ(index, t.index) << t.name;
    if (t.index < 0) {
      ExpectPoints(r, t.points, t.name);
    } else {
      ASSERT_EQ(r.size(), t.points.size() + 1) << t.name;
      EXPECT_EQ(r[t.index].X, t.x) << t.name;
      EXPECT_EQ(r[t.index].Y, std::min(t.y, 1.0)) << t.name;
    }
  }

  // Moves stay 0.01 clear of the neighbours; the end points move in X too.
  ExpectPoints(MoveCurvePoint(base, 1, 0.999, 1.4), {{0, 0}, {0.99, 1}, {1, 1}}, "move right");
  ExpectPoints(MoveCurvePoint(base, 1, -3, -1), {{0, 0}, {0.01, 0}, {1, 1}}, "move left");
  ExpectPoints(MoveCurvePoint(base, 0, 0.3, 0.2), {{0.3, 0.2}, {0.5, 0.6}, {1, 1}}, "move first");
  // An end point has a neighbour on one side only: the last point, sent to 0.2, stops at 0.51, one
  // gap past 0.5.
  ExpectPoints(MoveCurvePoint(base, 2, 0.2, 0.5), {{0, 0}, {0.5, 0.6}, {0.51, 0.5}}, "move last");
  ExpectPoints(MoveCurvePoint(base, 3, 0.2, 0.5), base, "move outside");
  ExpectPoints(MoveCurvePoint(base, -1, 0.2, 0.5), base, "move negative index");
  ExpectPoints(MoveCurvePoint(base, 1, nan, nan), base, "move to nowhere");
  // Neighbours closer than 0.02 apart: the point sits at the lower limit.
  ExpectPoints(MoveCurvePoint({{0, 0}, {0.495, 0.4}, {0.5, 0.5}, {0.505, 0.6}, {1, 1}}, 2, 0.1, 0.5),
               {{0, 0}, {0.495, 0.4}, {0.505, 0.5}, {0.505, 0.6}, {1, 1}}, "squeezed");

  // Picking: the nearest inner point within the tolerance, the later one on a tie.
  const TCurve four = {{0, 0}, {0.4, 0.3}, {0.5, 0.6}, {1, 1}};
  int index = -2;
  ExpectPoints(PickCurvePoint(four, 0.48, 0.03, index), four, "pick near");
  EXPECT_EQ(index, 2);
  PickCurvePoint(four, 0.45, 0.05, index);
  // 0.45 is equally far from 0.4 and 0.5, which makes this the tie.
  EXPECT_EQ(index, 2);
  PickCurvePoint(four, 0.41, 0.05, index);
  EXPECT_EQ(index, 1);
  // Never an end point: a new point goes onto the curve instead.
  TCurve picked = PickCurvePoint(four, 0.75, 0.03, index);
  EXPECT_EQ(index, 3);
  ASSERT_EQ(picked.size(), 5u);
  EXPECT_DOUBLE_EQ(picked[3].Y, EvalCurve(four, 0.75));
  // The end at 1 is 0.005 away, outside the tolerance, so a new point is tried; it is refused for
  // lying within 0.01 of that end.
  picked = PickCurvePoint(four, 0.995, 0.003, index);
  EXPECT_EQ(index, -1);
  ExpectPoints(picked, four, "pick at the end");
  // 0.5 falls between 7/15 and 8/15, too far from either to pick, and a full curve takes no
  // seventeenth point.
  PickCurvePoint(full, 0.5, 0.001, index);
  EXPECT_EQ(index, -1);

  ExpectPoints(DeleteCurvePoint(base, 0), base, "delete first");
  ExpectPoints(DeleteCurvePoint(base, 2), base, "delete last");
  ExpectPoints(DeleteCurvePoint(base, 7), base, "delete outside");
  ExpectPoints(DeleteCurvePoint(base, 1), IdentityCurve(), "delete inner");
}

TEST(ToneCurve, ChannelValue) {
  EXPECT_EQ(CurveChannelValue(ccRed, 0.18f, 0.5f, 0.9f), static_cast<double>(ToPerceptual(0.18f)));
  EXPECT_EQ(CurveChannelValue(ccGreen, 0.18f, 0.5f, 0.9f), static_cast<double>(ToPerceptual(0.5f)));
  EXPECT_EQ(CurveChannelValue(ccBlue, 0.18f, 0.5f, 0.9f), static_cast<double>(ToPerceptual(0.9f)));
  // Luma and RGB curves share one input, the perceptual value of the luminance, so both must give
  // this number.
  const double luma = ToPerceptual(Luminance(0.18f, 0.5f, 0.9f));
  EXPECT_EQ(CurveChannelValue(ccLuma, 0.18f, 0.5f, 0.9f), luma);
  EXPECT_EQ(CurveChannelValue(ccRgb, 0.18f, 0.5f, 0.9f), luma);
  EXPECT_EQ(CurveChannelValue(ccRed, -0.5f, 0, 0), 0.0);
  EXPECT_EQ(CurveChannelValue(ccLuma, 3.0f, 3.0f, 3.0f), 1.0);
  EXPECT_EQ(CurveChannelValue(ccLuma, -1.0f, -1.0f, -1.0f), 0.0);
}

}  // namespace
}  // namespace orvid

namespace orvid {
namespace {

TEST(ToneCurve, ReadFromTheEdit) {
  // A curve may be stored as a JSON array or as a string holding the same text; both forms are
  // read.
  const TJson edit = TJson::parse(R"({
    "g.curveLuma": [[0, 0.05], [0.5, 0.5], [1, 0.97]],
    "g.curveR": "[[0.5,0.2],[0.2,0.9]]",
    "g.curveG": 0.5,
    "g.curveB": "[[0,0],[1,\"x\"]]",
    "m3.curveRgb": [[0, 0.1], [1, 0.9]],
    "m3.curveLuma": [[0, 0], [1, 1]]
  })");
  const IEditState state = EditStateFromJson(edit);
  struct TCase {
    const char* scope;
    TCurveChannel channel;
    TCurve expected;
  };
  const TCase cases[] = {
      {"g", ccLuma, {{0, 0.05}, {0.5, 0.5}, {1, 0.97}}},
      {"g", ccRed, {{0.2, 0.9}, {0.5, 0.2}}},
      {"g", ccGreen, IdentityCurve()},  // a number, not a curve
      {"g", ccBlue, IdentityCurve()},   // damaged text
      {"g", ccRgb, IdentityCurve()},    // absent
      {"m3", ccRgb, {{0, 0.1}, {1, 0.9}}},
      {"m3", ccLuma, IdentityCurve()},
      {"m4", ccRgb, IdentityCurve()},
  };
  for (const TCase& t : cases)
    ExpectPoints(ReadCurve(state, t.scope, t.channel), t.expected, std::string(t.scope) + "." + CurveKey(t.channel));
  ExpectPoints(ReadCurve(nullptr, "g", ccLuma), IdentityCurve(), "no state");
  ExpectPoints(ReadCurve(EmptyEditState(), "g", ccLuma), IdentityCurve(), "empty state");
  // The text a curve writes is what the edit reads back.
  const TCurve curve = {{0, 0}, {0.25, 0.21}, {0.75, 0.79}, {1, 1}};
  // The curve is stored as text through Apply, so this covers key, writer and reader together.
  const IEditState written =
      EmptyEditState()->Apply({TEditChange::Json(ParamKey("g", CurveKey(ccLuma)), CurveToJson(curve))});
  ExpectPoints(ReadCurve(written, "g", ccLuma), curve, "written");
}

}  // namespace
}  // namespace orvid
