/*
 * Checks the mask model and its two text forms: the JSON of a mask list, and the Base64 run-length
 * text of a subject map carried inside it. SampleList feeds both the round-trip and the splice
 * test, while Rounded turns it into what the reader must return once the writer has cut numbers to
 * five decimals. Reader behaviour sits in one table whose rows pair an input text with a check on
 * the parsed list. The expected values there pin defaults, clamps and caps, so changing one of
 * those in the reader or writer means changing it here too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "develop/UMasks.h"
#include "BrushStrokes.h"

namespace orvid {
namespace {

// Dividing the rounded integer by 1e5 gives the double nearest to the five-decimal value, the same
// one that parsing the written digits gives: 0.812345678 becomes 81235 / 1e5, which equals
// 0.81235. That lets the round trip compare without a tolerance.
double Round5(double v) { return std::round(v * 1e5) / 1e5; }

using test::Stroke;

// A list touching every kind, op and optional key, with numbers that need rounding.
TMaskList SampleList() {
  // The splice test addresses these masks by index: list[1] must keep its brush with two strokes
  // first, and list[2] must keep exactly one component, since a brush is appended there as
  // component 1.
  TMaskList list;
  TMask a = MakeMask(3, MakeRadialComponent(0.5, 0.4, 0.2, 0.1, TMaskOp::moAdd));
  a.Name = "Ciel d\xC3\xA9gag\xC3\xA9 \xF0\x9F\x98\x80 \"q\"\\\n";
  a.Density = 0.8;
  a.Components[0].Angle = -33.1234567;
  a.Components.push_back(MakeLinearComponent(0.1, 0.2, 0.9, 0.812345678, TMaskOp::moSubtract));
  a.Components.push_back(MakeLuminosityComponent(0.2, 0.7, 0.4, TMaskOp::moIntersect));
  a.Components.push_back(MakeColorComponent(350, 20, 0.12, 0.5, TMaskOp::moAdd));
  list.push_back(a);

  TMask b = MakeMask(7, MakeBrushComponent(Stroke(TBrushShape::bsTriangle, 0.03, 0.5, false,
                                                  {0.1, 0.1, 0.2, 0.25, 0.3333333}),
                                           TMaskOp::moAdd));
  // The reader drops a trailing number that has no partner, so an odd count would not survive the
  // round trip.
  b.Components[0].Strokes[0].Points.push_back(0.4);  // even count
  b.Components[0].Strokes.push_back(Stroke(TBrushShape::bsSquare, 0.0005, 0, true, {0.5, 0.5}));
  b.Invert = true;
  list.push_back(b);

  // Six values for a 3 x 2 map, stored as the runs (0, 2), (255, 2), (128, 1), (7, 1). The reader
  // rejects a subject whose runs do not add up to width times height.
  const std::vector<std::uint8_t> cov = {0, 0, 255, 255, 128, 7};
  TMask c = MakeMask(12, MakeSubjectComponent(3, 2, cov, TMaskOp::moAdd));
  // Zero has to be written out: a mask without a density key reads back as 1.
  c.Density = 0;
  list.push_back(c);

  TMask empty;
  empty.Id = 40;
  empty.Density = 1;
  list.push_back(empty);
  return list;
}

// Takes the list by value, so the caller's original stays unrounded for further comparison.
TMaskList Rounded(TMaskList list) {
  for (TMask& m : list) {
    m.Density = Round5(m.Density);
    for (TMaskComponent& c : m.Components) {
      // The kinds share these fields (a colour component keeps hue in X1, range in X2 and
      // saturation in Y1), so one loop covers them all. Rounding a field a kind leaves at 0
      // changes nothing.
      for (double* v : {&c.X1, &c.Y1, &c.X2, &c.Y2, &c.RX, &c.RY, &c.Angle, &c.Feather}) *v = Round5(*v);
      for (TBrushStroke& s : c.Strokes) {
        s.Radius = Round5(s.Radius);
        s.Feather = Round5(s.Feather);
        for (double& p : s.Points) p = Round5(p);
      }
    }
  }
  return list;
}

TEST(MaskJson, RoundTripKeepsTheListWithNumbersToFiveDecimals) {
  const TMaskList list = SampleList();
  const std::string text = MasksToJson(list);
  // The search starts at the first component key because the first mask's name, written before it,
  // contains a legitimate space.
  EXPECT_EQ(text.find_first_of(" \n\r\t", text.find("\"c\"")), std::string::npos) << "compact";
  for (unsigned char ch : text) EXPECT_LT(ch, 128u) << "the text stays ASCII";
  const TMaskList back = MasksFromJson(text);
  EXPECT_EQ(back, Rounded(list));
  // Writing the parsed list again must give the same bytes, so repeated saving does not drift.
  EXPECT_EQ(MasksToJson(back), text);
  EXPECT_EQ(back[0].Name, list[0].Name);
}

TEST(MaskJson, WriterTextIsExact) {
  TMask m = MakeMask(3, MakeRadialComponent(0.5, 0.4, 0.2, 0.1, TMaskOp::moAdd));
  m.Name = "Sky";
  m.Density = 0.8;
  EXPECT_EQ(MasksToJson({m}),
            "[{\"id\":3,\"name\":\"Sky\",\"d\":0.8,\"c\":[{\"k\":\"radial\",\"op\":\"add\",\"cx\":0.5,\"cy\":0.4,"
            "\"rx\":0.2,\"ry\":0.1,\"a\":0,\"f\":0.5}]}]");
  // No masks are written as an empty text, not as "[]"; the reader accepts both.
  EXPECT_EQ(MasksToJson({}), "");

  TMask b = MakeMask(1, MakeBrushComponent(Stroke(TBrushShape::bsSquare, 0.05, 0.25, true, {0.1, 0.2}),
                                           TMaskOp::moIntersect));
  b.Invert = true;
  b.Components.push_back(MakeLuminosityComponent(0.1, 0.9, 0.4, TMaskOp::moSubtract));
  b.Components.push_back(MakeColorComponent(12, 30, 0.1, 0.5, TMaskOp::moAdd));
  // Both tiny values round to zero, and the negative one must come out as 0 rather than -0. The
  // last coordinate shows rounding up, 0.1234567 to 0.12346.
  b.Components.push_back(MakeLinearComponent(0, 0.000001, -0.000001, 0.1234567, TMaskOp::moAdd));
  // One value of 255 is the pair (255, 1), bytes FF 01, which is "/wE=" in Base64.
  b.Components.push_back(MakeSubjectComponent(1, 1, std::vector<std::uint8_t>{255}, TMaskOp::moAdd));
  EXPECT_EQ(MasksToJson({b}),
            "[{\"id\":1,\"inv\":1,\"c\":["
            "{\"k\":\"brush\",\"op\":\"int\",\"s\":[{\"sh\":1,\"r\":0.05,\"f\":0.25,\"e\":1,\"p\":[0.1,0.2]}]},"
            "{\"k\":\"lum\",\"op\":\"sub\",\"lo\":0.1,\"hi\":0.9,\"f\":0.4},"
            "{\"k\":\"col\",\"op\":\"add\",\"hue\":12,\"r\":30,\"s\":0.1,\"f\":0.5},"
            "{\"k\":\"linear\",\"op\":\"add\",\"x1\":0,\"y1\":0,\"x2\":0,\"y2\":0.12346},"
            "{\"k\":\"subj\",\"op\":\"add\",\"w\":1,\"h\":1,\"d\":\"/wE=\"}]}]");
}

// Points spliced into the text of one stroke give the text of the whole list written afresh,
// wherever the stroke sits and whatever the numbers (rounding halves, signs, no JSON form).
TEST(MaskJson, SplicedStrokePointsEqualTheWholeWrite) {
  TMaskList list = SampleList();
  // A stroke without points tests the first splice into an empty array, where no comma may precede
  // the new numbers.
  list[2].Components.push_back(MakeBrushComponent(Stroke(TBrushShape::bsCircle, 0.02, 0.5, false, {}), TMaskOp::moAdd));
  // The spots are a stroke followed by another, the last stroke of its component, and the empty
  // stroke added above. Text follows the points in all three, so a splice has to insert rather
  // than append at the end.
  struct TCase {
    int mask, comp, stroke;
  } cases[] = {{1, 0, 0}, {1, 0, 1}, {2, 1, 0}};
  const double added[][2] = {{0.123455, -0.000004},
                             {1e12, -2.5},
                             {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()},
                             {0.000005, 0.999995}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mask << "/" << c.comp << "/" << c.stroke);
    TMaskList grown = list;
    TStrokeSpot spot{c.mask, c.comp, c.stroke};
    std::string text = MasksToJson(grown, spot);
    // Asking for a spot must not alter the text that is written.
    EXPECT_EQ(text, MasksToJson(list));
    ASSERT_NE(spot.End, std::string::npos);
    for (const auto& pair : added) {
      auto& points = grown[c.mask].Components[c.comp].Strokes[c.stroke].Points;
      // Has to be read before the insert below; afterwards the stroke would always count as having
      // points, and the empty one would be spliced as if a number came before.
      const bool had = !points.empty();
      points.insert(points.end(), pair, pair + 2);
      // The same spot serves all four pairs without a new write, so each splice has to leave it at
      // the new end of the points.
      const std::string_view piece = AppendStrokePoints(text, spot, had, pair);
      EXPECT_FALSE(piece.empty());
      EXPECT_EQ(text, MasksToJson(grown));
    }
  }
  // A spot naming no stroke is not filled, and nothing is spliced through it.
  TStrokeSpot none{1, 0, 5};
  // Mask 1 has two strokes in component 0, so index 5 is out of range; End then stays at npos, the
  // mark for a spot that was not found.
  std::string text = MasksToJson(list, none);
  EXPECT_EQ(none.End, std::string::npos);
  EXPECT_TRUE(AppendStrokePoints(text, none, true, added[0]).empty());
  EXPECT_EQ(text, MasksToJson(list));
  TStrokeSpot empty{0, 0, 0};
  EXPECT_EQ(MasksToJson({}, empty), "");
  EXPECT_EQ(empty.End, std::string::npos);
}

TEST(MaskJson, NameEscapesAndDensityThreshold) {
  TMask m = MakeMask(1, MakeLinearComponent(0, 0, 1, 1, TMaskOp::moAdd));
  m.Name = "\xC3\xA9t\xC3\xA9\t\xF0\x9F\x98\x80";
  // This is 5e-7 below 1, inside the threshold, so it reads back as exactly 1; 0.9999 further down
  // is 1e-4 away and must be written.
  m.Density = 0.9999995;
  const std::string text = MasksToJson({m});
  EXPECT_NE(text.find("\"name\":\"\\u00e9t\\u00e9\\t\\ud83d\\ude00\""), std::string::npos) << text;
  EXPECT_EQ(text.find("\"d\""), std::string::npos) << "within 1e-6 of 1 the density is not written";
  const TMaskList back = MasksFromJson(text);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].Name, m.Name);
  EXPECT_EQ(back[0].Density, 1.0);
  m.Density = 0.9999;
  EXPECT_NE(MasksToJson({m}).find("\"d\":0.9999,"), std::string::npos);
  // A value without a JSON form does not break the text.
  m.Density = std::numeric_limits<double>::quiet_NaN();
  m.Components[0].X1 = std::numeric_limits<double>::infinity();
  EXPECT_EQ(MasksFromJson(MasksToJson({m})).size(), 1u);
}

struct TReadCase {
  const char* name;
  std::string text;
  // Runs on the parsed list. The type is std::function because some checks capture a count or
  // another check.
  std::function<void(const TMaskList&)> check;
};

std::string Repeat(const std::string& item, int n, const std::string& sep = ",") {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? sep : "") + item;
  return out;
}

TEST(MaskJson, ReaderCases) {
  // The inner lambda copies n because it runs long after this helper has returned.
  auto size = [](std::size_t n) { return [n](const TMaskList& l) { EXPECT_EQ(l.size(), n); }; };
  auto comp = [](const std::string& body) { return "[{\"id\":1,\"c\":[" + body + "]}]"; };
  // A failed ASSERT returns from this lambda, so f never indexes into a list or component array of
  // the wrong size.
  auto first = [](std::function<void(const TMaskComponent&)> f) {
    return [f](const TMaskList& l) {
      ASSERT_EQ(l.size(), 1u);
      ASSERT_EQ(l[0].Components.size(), 1u);
      f(l[0].Components[0]);
    };
  };
  auto comps = [](std::size_t n) {
    return [n](const TMaskList& l) {
      ASSERT_EQ(l.size(), 1u);
      EXPECT_EQ(l[0].Components.size(), n);
    };
  };
  const std::string lin = "{\"k\":\"linear\"}";
  // The capital letter makes the kind unknown, so the component is dropped. In the nine-component
  // case one of these and a bare number come first: if they used up places under the cap of 8,
  // only 6 good ones would remain.
  const std::string bad = "{\"k\":\"Linear\"}";
  std::string many;
  // Produces 0.5, 1.5 up to 9.5 over and over. Entry 5999 is therefore 9.5, which shows that the
  // first 6000 numbers are the ones kept.
  for (int i = 0; i < 7000; ++i) many.append(i ? "," : "").append(std::to_string(i % 10)).append(".5");

  // Caps count accepted entries: the mask with id 0 and the stroke without points do not use up a
  // place, leaving 32 of 33 masks and 400 of 401 strokes. Text that cannot be parsed as a whole
  // yields an empty list, not the masks read so far.
  const TReadCase cases[] = {
      {"empty", "", size(0)},
      {"empty array", "[]", size(0)},
      {"object", "{}", size(0)},
      {"not json", "[{\"id\":1,", size(0)},
      {"too deep", std::string(40, '[') + std::string(40, ']'), size(0)},
      {"non-objects skipped", "[1,\"x\",null,[],{\"id\":1}]", size(1)},
      {"ids", "[{\"id\":2.5},{\"id\":3.5},{\"id\":0},{\"id\":-4},{},{\"id\":\"5\"},{\"id\":1e12},{\"id\":0.4}]",
       [](const TMaskList& l) {
         // Halves go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. The rest are dropped:
         // zero, negative, missing, text, too large for the id, and 0.4, which rounds to 0.
         ASSERT_EQ(l.size(), 2u);
         EXPECT_EQ(l[0].Id, 2);
         EXPECT_EQ(l[1].Id, 4);
       }},
      {"33 masks", "[{\"id\":0}," + Repeat("{\"id\":1}", 33) + "]", size(32)},
      {"a number too large for a double refuses the text", "[{\"id\":1},{\"id\":1e400}]", size(0)},
      {"byte-order mark, spaces and escaped keys",
       "\xEF\xBB\xBF [ { \"\\u0069d\" : 7 , \"c\" : [ { \"k\" : \"\\u006cum\" } ] } ] ",
       [](const TMaskList& l) {
         ASSERT_EQ(l.size(), 1u);
         EXPECT_EQ(l[0].Id, 7);
         ASSERT_EQ(l[0].Components.size(), 1u);
         EXPECT_EQ(l[0].Components[0].Kind, TMaskKind::mkLuminosity);
       }},
      {"repeated keys: the last one counts",
       "[{\"id\":1,\"id\":2,\"c\":[{\"k\":\"brush\",\"s\":[{\"p\":[1,2],\"r\":0.1,\"p\":[3,4,5,6],\"r\":\"x\"}]}]}]",
       [](const TMaskList& l) {
         ASSERT_EQ(l.size(), 1u);
         EXPECT_EQ(l[0].Id, 2);
         ASSERT_EQ(l[0].Components.size(), 1u);
         ASSERT_EQ(l[0].Components[0].Strokes.size(), 1u);
         // The later array replaces the earlier one instead of extending it.
         EXPECT_EQ(l[0].Components[0].Strokes[0].Points, (std::vector<double>{3, 4, 5, 6}));
         EXPECT_EQ(l[0].Components[0].Strokes[0].Radius, 0.03) << "a text radius reads as the default";
       }},
      {"number forms", comp("{\"k\":\"brush\",\"s\":[{\"p\":[-0,-0.0,1E-2,2.5e+1,1e-400,0.1000000000000000055511151231257827,"
                            "-12345678901234567890123,0.30000000000000004]}]}"),
       first([](const TMaskComponent& c) {
         ASSERT_EQ(c.Strokes.size(), 1u);
         const std::vector<double>& p = c.Strokes[0].Points;
         ASSERT_EQ(p.size(), 8u);
         EXPECT_FALSE(std::signbit(p[0])) << "an integer -0 has no sign";
         EXPECT_TRUE(std::signbit(p[1]));
         EXPECT_EQ(p[2], 0.01);
         EXPECT_EQ(p[3], 25.0);
         // Underflow quietly becomes zero, whereas the overflowing 1e400 above refuses the whole
         // text.
         EXPECT_EQ(p[4], 0.0);
         EXPECT_EQ(p[5], 0.1);
         // Too long for a 64-bit integer, so it has to be read as a double.
         EXPECT_EQ(p[6], -12345678901234567890123.0);
         EXPECT_EQ(p[7], 0.1 + 0.2);
       })},
      {"mask fields", "[{\"id\":1,\"name\":5,\"inv\":true,\"d\":2},{\"id\":2,\"inv\":-1,\"d\":-1,\"c\":{}}]",
       [](const TMaskList& l) {
         ASSERT_EQ(l.size(), 2u);
         EXPECT_EQ(l[0].Name, "");
         EXPECT_FALSE(l[0].Invert) << "a boolean is not a number";
         EXPECT_EQ(l[0].Density, 1.0);
         EXPECT_TRUE(l[1].Invert);
         EXPECT_EQ(l[1].Density, 0.0);
         EXPECT_TRUE(l[1].Components.empty());
       }},
      {"9 components, failures do not count",
       comp(bad + "," + "3," + Repeat(lin, 9) + "," + bad), comps(8)},
      {"kind case and unknown op", comp(bad + ",{\"k\":\"lum\",\"op\":\"SUB\"},{\"k\":\"lum\",\"op\":\"sub\"}"),
       [](const TMaskList& l) {
         // An unknown op falls back to add and keeps the component, while an unknown kind loses
         // it.
         ASSERT_EQ(l[0].Components.size(), 2u);
         EXPECT_EQ(l[0].Components[0].Op, TMaskOp::moAdd);
         EXPECT_EQ(l[0].Components[1].Op, TMaskOp::moSubtract);
       }},
      {"linear defaults", comp("{\"k\":\"linear\",\"x1\":\"a\",\"y2\":7}"), first([](const TMaskComponent& c) {
         EXPECT_EQ(c.X1, 0.5);
         EXPECT_EQ(c.Y1, 0.3);
         EXPECT_EQ(c.X2, 0.5);
         EXPECT_EQ(c.Y2, 7.0) << "not clamped";
       })},
      {"radial clamps", comp("{\"k\":\"radial\",\"rx\":10,\"ry\":0,\"a\":725,\"f\":3}"),
       first([](const TMaskComponent& c) {
         EXPECT_EQ(c.X1, 0.5);
         EXPECT_EQ(c.RX, 4.0);
         EXPECT_EQ(c.RY, 0.001);
         // Angles are neither clamped nor wrapped, unlike the hue of a colour component.
         EXPECT_EQ(c.Angle, 725.0);
         EXPECT_EQ(c.Feather, 1.0);
       })},
      {"lum hi below lo", comp("{\"k\":\"lum\",\"lo\":0.6,\"hi\":0.4}"), first([](const TMaskComponent& c) {
         EXPECT_EQ(c.X1, 0.6);
         // An upper bound below the lower one is raised to it, leaving an empty range rather than
         // a reversed one.
         EXPECT_EQ(c.X2, 0.6);
         EXPECT_EQ(c.Feather, 0.4);
       })},
      {"lum defaults", comp("{\"k\":\"lum\"}"), first([](const TMaskComponent& c) {
         EXPECT_EQ(c.X1, 0.0);
         EXPECT_EQ(c.X2, 0.35);
       })},
      {"col hue -30", comp("{\"k\":\"col\",\"hue\":-30,\"r\":0}"), first([](const TMaskComponent& c) {
         // Hue wraps by whole turns: -30 + 360 = 330, and 725 in the next case gives 725 - 720 =
         // 5. The range is clamped to 1..120 instead.
         EXPECT_EQ(c.X1, 330.0);
         EXPECT_EQ(c.X2, 1.0);
         EXPECT_EQ(c.Y1, 0.12);
         EXPECT_EQ(c.Feather, 0.5);
       })},
      {"col hue 725", comp("{\"k\":\"col\",\"hue\":725,\"r\":500}"), first([](const TMaskComponent& c) {
         EXPECT_EQ(c.X1, 5.0);
         EXPECT_EQ(c.X2, 120.0);
       })},
      {"col hue just below 0", comp("{\"k\":\"col\",\"hue\":-1e-20}"), first([](const TMaskComponent& c) {
         EXPECT_GE(c.X1, 0.0);
         // Adding 360 to -1e-20 rounds to exactly 360 in a double, so plain wrapping would land on
         // the excluded upper end.
         EXPECT_LT(c.X1, 360.0);
       })},
      {"brush without s", comp("{\"k\":\"brush\"},{\"k\":\"brush\",\"s\":5}"), comps(2)},
      {"stroke points", comp("{\"k\":\"brush\",\"s\":[{\"p\":[0.1,0.2,0.3]},{\"p\":[0.1]},7,{\"p\":[0.1,\"x\",true,0.2]},"
                             "{\"sh\":5,\"r\":0,\"f\":-1,\"e\":1,\"p\":[1,2]},{\"sh\":1.4,\"r\":9,\"p\":[1,2]}]}"),
       first([](const TMaskComponent& c) {
         // Six entries give four strokes: the lone number makes no point and 7 is no object. Text
         // and booleans among the points are skipped before pairing, so 0.1 and 0.2 around them
         // form one point.
         ASSERT_EQ(c.Strokes.size(), 4u);
         EXPECT_EQ(c.Strokes[0].Points, (std::vector<double>{0.1, 0.2}));
         EXPECT_EQ(c.Strokes[0].Radius, 0.03);
         EXPECT_EQ(c.Strokes[0].Feather, 0.5);
         EXPECT_EQ(c.Strokes[1].Points, (std::vector<double>{0.1, 0.2}));
         EXPECT_EQ(c.Strokes[2].Shape, TBrushShape::bsCircle);
         EXPECT_EQ(c.Strokes[2].Radius, 0.0005);
         EXPECT_EQ(c.Strokes[2].Feather, 0.0);
         EXPECT_TRUE(c.Strokes[2].Erase);
         EXPECT_EQ(c.Strokes[3].Shape, TBrushShape::bsSquare);
         EXPECT_EQ(c.Strokes[3].Radius, 1.0);
       })},
      {"6000 numbers", comp("{\"k\":\"brush\",\"s\":[{\"p\":[" + many + "]}]}"), first([](const TMaskComponent& c) {
         ASSERT_EQ(c.Strokes.size(), 1u);
         EXPECT_EQ(c.Strokes[0].Points.size(), 6000u);
         EXPECT_EQ(c.Strokes[0].Points[5999], 9.5);
       })},
      {"400 strokes", comp("{\"k\":\"brush\",\"s\":[{}," + Repeat("{\"p\":[0,0]}", 401) + "]}"),
       first([](const TMaskComponent& c) { EXPECT_EQ(c.Strokes.size(), 400u); })},
      {"subject w 2.5 is 2, not 3", comp("{\"k\":\"subj\",\"w\":2.5,\"h\":1,\"d\":\"AAL/AQ==\"}"), comps(0)},
      {"subject exact", comp("{\"k\":\"subj\",\"w\":3,\"h\":1,\"d\":\"AAL/AQ==\"}"), first([](const TMaskComponent& c) {
         // The text decodes to the pairs (0, 2) and (255, 1), three values in all, so it fits 3 x
         // 1 and is refused for widths 2 and 4 in the cases below.
         EXPECT_EQ(c.DataW, 3);
         EXPECT_EQ(c.DataH, 1);
         EXPECT_EQ(c.Data, "AAL/AQ==");
       })},
      {"subject w 2.5 rounds to 2", comp("{\"k\":\"subj\",\"w\":2.5,\"h\":1,\"d\":\"AAI=\"}"), comps(1)},
      {"subject too wide", comp("{\"k\":\"subj\",\"w\":513,\"h\":1,\"d\":\"AP8A/wADAA==\"}"), comps(0)},
      {"subject one byte short", comp("{\"k\":\"subj\",\"w\":4,\"h\":1,\"d\":\"AAL/AQ==\"}"), comps(0)},
      {"subject one byte long", comp("{\"k\":\"subj\",\"w\":2,\"h\":1,\"d\":\"AAL/AQ==\"}"), comps(0)},
      {"subject empty text", comp("{\"k\":\"subj\",\"w\":1,\"h\":1,\"d\":\"\"}"), comps(0)},
      {"subject huge size", comp("{\"k\":\"subj\",\"w\":1e300,\"h\":-1e300,\"d\":\"AAI=\"}"), comps(0)},
  };
  for (const TReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(MasksFromJson(c.text));
  }
}

TEST(SubjectMap, RunLengthText) {
  // A run length occupies one byte, so 300 equal values need two runs, 255 + 45.
  std::vector<std::uint8_t> same(300, 9);
  const std::string text = EncodeSubjectMap(same);
  std::vector<std::uint8_t> bytes;
  // (9, 255), (9, 45) in Base64.
  EXPECT_EQ(text, "Cf8JLQ==");
  ASSERT_TRUE(DecodeSubjectMap(text, 300, bytes));
  EXPECT_EQ(bytes, same);

  // With no two neighbours equal, each value costs a pair, and five values become ten bytes.
  const std::vector<std::uint8_t> alternating = {0, 255, 0, 255, 0};
  const std::string alt = EncodeSubjectMap(alternating);
  EXPECT_EQ(alt, "AAH/AQAB/wEAAQ==");  // five pairs
  ASSERT_TRUE(DecodeSubjectMap(alt, 5, bytes));
  EXPECT_EQ(bytes, alternating);
  EXPECT_EQ(EncodeSubjectMap({}), "");

  struct TCase {
    const char* text;
    std::int64_t expected;
  } failures[] = {
      {"", 1},             // empty
      {"AAE=", 0},         // nothing expected
      {"AAE", 1},          // not Base64
      {"AA E=", 1},        // blank inside
      {"AA==", 1},         // one byte: not a pair
      {"AAD/AQ==", 1},     // run of 0
      {"AAL/AQ==", 2},     // runs go past Expected
      {"AAL/AQ==", 4},     // runs end short of Expected
      {"A=AA", 1},         // padding inside
  };
  for (const TCase& c : failures) {
    // Filled beforehand to prove that a failed decode empties the output instead of leaving old or
    // partial data.
    bytes = {1, 2};
    EXPECT_FALSE(DecodeSubjectMap(c.text, c.expected, bytes)) << c.text;
    EXPECT_TRUE(bytes.empty()) << c.text;
  }
}

TEST(MaskModel, ConstructorsAndListOperations) {
  const TMaskComponent r = MakeRadialComponent(0.1, 0.2, 0.3, 0.4, TMaskOp::moSubtract);
  EXPECT_EQ(r.Kind, TMaskKind::mkRadial);
  EXPECT_EQ(r.Op, TMaskOp::moSubtract);
  EXPECT_EQ(r.X1, 0.1);
  EXPECT_EQ(r.Y1, 0.2);
  EXPECT_EQ(r.Angle, 0.0);
  EXPECT_EQ(r.Feather, 0.5);
  // Not used by a radial component, so it stays at zero.
  EXPECT_EQ(r.X2, 0.0);
  const TMaskComponent c = MakeColorComponent(10, 20, 0.3, 0.4, TMaskOp::moAdd);
  EXPECT_EQ(std::vector<double>({c.X1, c.X2, c.Y1, c.Feather}), std::vector<double>({10, 20, 0.3, 0.4}));
  const TMask m = MakeMask(5, MakeBrushComponent(MakeBrushStroke(TBrushShape::bsSquare, 0.1, 0.2, true, 0.3, 0.4),
                                                 TMaskOp::moAdd));
  EXPECT_EQ(m.Density, 1.0);
  EXPECT_FALSE(m.Invert);
  EXPECT_TRUE(m.Name.empty());
  ASSERT_EQ(m.Components[0].Strokes.size(), 1u);
  EXPECT_EQ(m.Components[0].Strokes[0].Points, (std::vector<double>{0.3, 0.4}));

  TMaskList list;
  EXPECT_EQ(NextMaskId(list), 1);
  EXPECT_EQ(IndexOfMask(list, 1), -1);
  list.push_back(MakeMask(3, r));
  list.push_back(MakeMask(7, r));
  // A repeated id is allowed in a list; the lookup returns the first match.
  list.push_back(MakeMask(3, r));
  // One above the highest id, not the first gap, which would be 1.
  EXPECT_EQ(NextMaskId(list), 8);
  EXPECT_EQ(IndexOfMask(list, 3), 0);
  EXPECT_EQ(IndexOfMask(list, 7), 1);
  // The next id never overflows.
  list.push_back(MakeMask(std::numeric_limits<std::int32_t>::max(), r));
  // With the largest id present, highest plus one is impossible, so a free id is sought from
  // below. Taking 1 as well forces the answer on to 2.
  list.push_back(MakeMask(1, r));
  EXPECT_EQ(NextMaskId(list), 2);
}

}  // namespace
}  // namespace orvid
