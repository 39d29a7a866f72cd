/*
 * Draws one picture with one develop look on the graphics card and on the CPU, and bounds how far
 * the two frames may differ. Edits given as key and value pairs become an edit state, the state
 * becomes a look, and the look goes to both renderers with the same picture and view. The CPU
 * frame is the reference, so an error common to both sides would pass that comparison. The red-eye
 * tests therefore also measure pixels directly and against a frame drawn without the spots.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "GpuTestKit.h"
#include "core/UEditState.h"
#include "develop/ULookAssembly.h"
#include "develop/UMasks.h"
#include "develop/UPerceptual.h"
#include "develop/URedEye.h"
#include "fixtures/ScreenColour.h"

namespace orvid {
namespace {

using namespace gputest;

using TNums = std::vector<std::pair<std::string, double>>;
using TTexts = std::vector<std::pair<std::string, std::string>>;

// Numbers become number edits, while curves, masks and red-eye spots go in as JSON text. They are
// gathered into one list, numbers first, and applied together to an empty state, so no case
// inherits edits from another.
IEditState State(const TNums& nums, const TTexts& texts = {}) {
  std::vector<TEditChange> changes;
  for (const auto& [k, v] : nums) changes.push_back(TEditChange::Number(k, v));
  for (const auto& [k, t] : texts) changes.push_back(TEditChange::Json(k, t));
  return EmptyEditState()->Apply(changes);
}

// Pictures and looks here share this size, and the red-eye tests rely on it: a spot at x 0.3 and y
// 0.5 lies at 0.3 * 160 = 48 and 0.5 * 120 = 60, right on the painted pupil. Another size would
// move the spot off it.
constexpr int kW = 160, kH = 120;

IDevelopLookRef Look(const IEditState& st, std::int32_t show = 0) {
  return BuildDevelopLook(st, {}, kW, kH, TWhiteBalanceInfo{true, false, 5000.0, 0.0}, show);
}

// Show comes before Limit, so a case that needs a wider limit has to write out the 0 for Show as
// well, as in "0, 3".
struct TCase {
  const char* Name;
  IEditState State;
  std::int32_t Show = 0;
  int Limit = 2;
};

// One renderer serves the whole list, so whatever an earlier look left behind in it would show up
// as a difference in a later case.
void ExpectSameAsCpu(const std::vector<TCase>& cases) {
  TGpuRenderer gpu;
  InitOrFail(gpu);
  const ILinearImage img = Gradients(kW, kH);
  // At zoom 1.3 the picture measures 208 by 156, which is less than the 221 by 167 view, so its
  // borders and some background are compared too. The fractional origin keeps source pixels from
  // lining up with view pixels.
  const TView view{1.3, 5.2, 3.9, 221, 167};
  for (const TCase& c : cases) {
    const IDevelopLookRef look = Look(c.State, c.Show);
    // Without a look both renderers draw the bare picture and would agree, so a null look has to
    // stop the test here instead of passing unnoticed.
    ASSERT_TRUE(look) << c.Name;
    const TFrame g = GpuFrame(gpu, img, view, look);
    const TFrame cpu = CpuFrame(img, view, look);
    EXPECT_LE(LargestDifference(g, cpu, std::string("look-") + c.Name, c.Limit), c.Limit) << c.Name;
  }
}

std::string MaskJson(std::vector<TMask> masks) { return MasksToJson(masks); }

// Each stage of a look on its own, then all together.
TEST(GpuLook, EachStageMatchesTheCpu) {
  // The mixer and grading cases, and the last one that mixes both with other stages, may differ by
  // 3. The others keep the default limit of 2.
  ExpectSameAsCpu({
      {"gains", State({{"g.exposure", 0.7}, {"g.temperature", 15}, {"g.tint", -10}})},
      {"tone", State({{"g.contrast", 40}, {"g.highlights", -50}, {"g.shadows", 60}, {"g.whites", 20}, {"g.blacks", -30}})},
      {"colour", State({{"g.saturation", 35}, {"g.vibrance", -40}})},
      {"luma-curve", State({}, {{"g.curveLuma", "[[0,0.05],[0.4,0.55],[1,0.95]]"}})},
      {"channel-curves",
       State({}, {{"g.curveR", "[[0,0],[0.5,0.7],[1,1]]"}, {"g.curveB", "[[0,0.1],[0.6,0.4],[1,1]]"}})},
      {"mixer", State({{"g.mixRedHue", 40}, {"g.mixOrangeHue", -30}, {"g.mixBlueSat", -60}, {"g.mixGreenLum", 50}}), 0, 3},
      {"grading", State({{"g.gradeShadowsHue", 220}, {"g.gradeShadowsSat", 40}, {"g.gradeHighlightsHue", 40},
                         {"g.gradeHighlightsSat", 30}, {"g.gradeMidtonesLum", 20}, {"g.gradeGlobalLum", -10},
                         {"g.gradeBalance", 20}}),
       0, 3},
      {"grain", State({{"g.grainAmount", 60}, {"g.grainSize", 40}})},
      {"vignette", State({{"g.vigAmount", -60}, {"g.vigMidpoint", 30}, {"g.vigRoundness", 40}, {"g.vigFeather", 60},
                          {"g.vigHighlights", 50}})},
      {"vignette-square", State({{"g.vigAmount", 50}, {"g.vigRoundness", -60}})},
      {"everything", State({{"g.exposure", 0.4}, {"g.contrast", 25}, {"g.saturation", 20}, {"g.mixRedHue", 20},
                            {"g.gradeShadowsSat", 30}, {"g.grainAmount", 30}, {"g.vigAmount", -30}},
                           {{"g.curveLuma", "[[0,0],[0.5,0.6],[1,1]]"}}),
       0, 3},
  });
}

// Every kind of mask component, with invert, density, the red overlay and the ways they combine.
TEST(GpuLook, MasksMatchTheCpu) {
  TMask linear = MakeMask(1, MakeLinearComponent(0.3, 0.5, 0.7, 0.6, TMaskOp::moAdd));
  TMask radial = MakeMask(1, MakeRadialComponent(0.45, 0.5, 0.3, 0.2, TMaskOp::moAdd));
  // The two radii differ, 0.3 against 0.2, because turning a circle would change nothing and the
  // angle would go untested.
  radial.Components[0].Angle = 25;
  radial.Components[0].Feather = 0.4;
  TMask luminosity = MakeMask(1, MakeLuminosityComponent(0.3, 0.7, 0.15, TMaskOp::moAdd));
  TMask colour = MakeMask(1, MakeColorComponent(20, 25, 0.15, 0.2, TMaskOp::moAdd));
  TBrushStroke stroke;
  stroke.Radius = 0.08;
  stroke.Feather = 0.5;
  stroke.Points = {0.2, 0.3, 0.5, 0.5, 0.7, 0.4};
  TMask brush = MakeMask(1, MakeBrushComponent(stroke, TMaskOp::moAdd));
  // Steps of 37 modulo 256 give neighbouring cells very different values (0, 37, 74 and so on,
  // then 222 followed by 3), and none of the 192 cells repeats another. A swapped row or a shifted
  // cell therefore can't go unnoticed as it might in a smooth map.
  std::vector<std::uint8_t> cover(16 * 12);
  for (std::size_t i = 0; i < cover.size(); ++i) cover[i] = static_cast<std::uint8_t>((i * 37) % 256);
  TMask subject = MakeMask(1, MakeSubjectComponent(16, 12, cover, TMaskOp::moAdd));
  // Three components with three different operations, pushed in the order add, subtract,
  // intersect.
  TMask combined = MakeMask(1, MakeRadialComponent(0.5, 0.5, 0.4, 0.4, TMaskOp::moAdd));
  combined.Components.push_back(MakeLinearComponent(0.2, 0.2, 0.8, 0.8, TMaskOp::moSubtract));
  combined.Components.push_back(MakeLuminosityComponent(0.1, 0.9, 0.1, TMaskOp::moIntersect));
  // Works on its own copy of the mask, so linear and radial can be reused below with other invert
  // and density values.
  auto with = [](TMask m, bool invert, double density) {
    m.Invert = invert;
    m.Density = density;
    return m;
  };
  // A mask without local edits would leave the picture alone, so these strong ones make its shape
  // visible. The "shown" case leaves them out and relies on the overlay.
  const TNums local = {{"m1.exposure", 1.2}, {"m1.saturation", -50}};
  ExpectSameAsCpu({
      {"linear", State(local, {{"masks", MaskJson({with(linear, false, 1)})}})},
      {"linear-inverted", State(local, {{"masks", MaskJson({with(linear, true, 0.6)})}})},
      {"radial", State(local, {{"masks", MaskJson({with(radial, false, 0.8)})}})},
      {"luminosity", State(local, {{"masks", MaskJson({with(luminosity, false, 1)})}})},
      {"colour", State(local, {{"masks", MaskJson({with(colour, true, 1)})}})},
      {"brush", State(local, {{"masks", MaskJson({with(brush, false, 1)})}})},
      {"subject", State(local, {{"masks", MaskJson({with(subject, false, 0.9)})}})},
      {"combined", State(local, {{"masks", MaskJson({with(combined, false, 1)})}})},
      {"shown", State({}, {{"masks", MaskJson({with(radial, false, 1)})}}), 1},
      {"shown-with-look", State(local, {{"masks", MaskJson({with(linear, true, 0.5)})}}), 1},
  });
}

// Red-eye spots darken red pupils only, after everything else.
TEST(GpuLook, RedEyeMatchesTheCpu) {
  auto img = TLinearImage::Create(kW, kH, kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // A disc of radius just under 10 around pixel 48, 60, where the first spot of the look is
      // centred. The second spot falls at 128, 24, on plain background that has no pupil.
      const bool pupil = (x - 48) * (x - 48) + (y - 60) * (y - 60) < 100;
      std::uint16_t* p = img->Row(y) + 3 * x;
      p[0] = pupil ? 40000 : 20000 + 100 * (x % 50);
      p[1] = pupil ? 6000 : 18000;
      p[2] = pupil ? 5000 : 15000;
    }
  const ILinearImage source = img;
  TGpuRenderer gpu;
  InitOrFail(gpu);
  const IDevelopLookRef look =
      Look(State({{"g.exposure", 0.2}}, {{"redeye", R"([{"x":0.3,"y":0.5,"r":0.08},{"x":0.8,"y":0.2,"r":0.05}])"}}));
  ASSERT_TRUE(look);
  // Zoom 1 with no offset makes view pixels and picture pixels coincide, so the frame can be read
  // at 48, 60 directly.
  const TView view{1.0, 0, 0, kW, kH};
  const TFrame g = GpuFrame(gpu, source, view, look);
  const TFrame cpu = CpuFrame(source, view, look);
  EXPECT_LE(LargestDifference(g, cpu, "redeye", 2), 2);
  // The pupil really changed: the test is not looking at an idle stage.
  const TFrame plain = CpuFrame(source, view, Look(State({{"g.exposure", 0.2}})));
  // Both frames carry the same exposure edit, so a change this large has to come from the red-eye
  // stage.
  EXPECT_GT(std::abs(int(plain.At(48, 60)[2]) - int(g.At(48, 60)[2])), 20);
}

// Pupils of a pure, an orange and a pink red, each under a spot found by the detection: on the
// graphics card as on the CPU they end as one dark grey on screen, and the skin around them keeps
// its colour.
TEST(GpuLook, RedEyePupilsEndDarkAndNeutralOnBoth) {
  using test::WorkingWords;
  struct TPupil {
    int X, Y;
    std::array<std::uint16_t, 3> Colour;
  } pupils[] = {{30, 40, WorkingWords(255, 16, 16)},    // pure red
                {80, 40, WorkingWords(255, 80, 40)},    // orange-red
                {130, 40, WorkingWords(230, 40, 90)}};  // pink-red
  constexpr int kPupil = 6;
  const std::array<std::uint16_t, 3> skin = WorkingWords(214, 170, 150);
  auto img = TLinearImage::Create(kW, kH, kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // The discs are 50 pixels apart with a radius of 6, so they never overlap and the order of
      // the pupils doesn't matter.
      std::array<std::uint16_t, 3> c = skin;
      for (const TPupil& p : pupils)
        if ((x - p.X) * (x - p.X) + (y - p.Y) * (y - p.Y) <= kPupil * kPupil) c = p.Colour;
      std::copy(c.begin(), c.end(), img->Row(y) + 3 * x);
    }
  const ILinearImage source = img;
  std::vector<TRedEyeSpot> spots;
  for (const TPupil& p : pupils) {
    TRedEyeSpot spot;
    // The half pixel aims at the centre of the pupil's middle pixel: for 30, 40 that is 30.5 / 160
    // and 40.5 / 120.
    ASSERT_TRUE(DetectRedEye(source, (p.X + 0.5) / kW, (p.Y + 0.5) / kH, spot)) << p.X;
    spots.push_back(spot);
  }
  const IDevelopLookRef look = Look(State({}, {{"redeye", RedEyeToJson(spots)}}));
  ASSERT_TRUE(look);
  TGpuRenderer gpu;
  InitOrFail(gpu);
  const TView view{1.0, 0, 0, kW, kH};
  const TFrame g = GpuFrame(gpu, source, view, look);
  const TFrame cpu = CpuFrame(source, view, look);
  EXPECT_LE(LargestDifference(g, cpu, "redeye-pupils", 2), 2);
  const TFrame plain = CpuFrame(source, view, Look(State({})));
  for (const TFrame* frame : {&g, &cpu})
    for (const TPupil& p : pupils) {
      for (int y = p.Y - kPupil + 1; y < p.Y + kPupil; ++y)
        for (int x = p.X - kPupil + 1; x < p.X + kPupil; ++x) {
          // Looks at pixels less than 5 from the centre, one short of the painted radius, to keep
          // clear of the pupil's rim. An offset of 4, 2 gives 20 and is checked, while 3, 4 gives
          // 25 and is skipped.
          if ((x - p.X) * (x - p.X) + (y - p.Y) * (y - p.Y) >= (kPupil - 1) * (kPupil - 1)) continue;
          const std::uint8_t* px = frame->At(x, y);
          // A small spread between the largest and smallest colour byte means grey, and a low
          // maximum means dark. Bytes 60, 58, 59 would pass with a spread of 2 and a maximum of
          // 60.
          const int hi = std::max({px[0], px[1], px[2]}), lo = std::min({px[0], px[1], px[2]});
          EXPECT_LE(hi - lo, 3) << (frame == &g ? "gpu" : "cpu") << " at " << x << "," << y;
          EXPECT_LE(hi, 64) << (frame == &g ? "gpu" : "cpu") << " at " << x << "," << y;
        }
      // Well outside the spot the skin is as it was.
      const std::uint8_t* away = frame->At(p.X, p.Y + 20);
      // This point is 14 pixels beyond the painted edge. The reference is a CPU frame even for the
      // graphics card's turn, and the bytes must be equal, which is stricter than the limit of 2
      // above.
      const std::uint8_t* before = plain.At(p.X, p.Y + 20);
      for (int c = 0; c < 3; ++c) EXPECT_EQ(away[c], before[c]) << p.X;
    }
}

}  // namespace
}  // namespace orvid
