/*
 * Builds edit states from plain numbers and JSON texts, assembles looks from them and checks the
 * result in three ways: by its nesting of framed, masked and plain looks, by the pixel values it
 * produces, and by the records it writes for the GPU. Pixel checks compare a look either with
 * worked numbers, with a composition made by hand from separately read parts, or with its own
 * pixel-by-pixel result when a whole row is processed at once. Values go through the look first
 * and, where there is a frame, through the output stage afterwards, since the vignette acts only
 * there. The references are compared exactly in many places, so they must use the same settings
 * and arithmetic as the look.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/UCpuLevels.h"
#include "core/UEditState.h"
#include "develop/ULookAssembly.h"
#include "develop/UMasks.h"
#include "develop/UPerceptual.h"
#include "develop/URedEye.h"

namespace orvid {
namespace {

// An edit with the given numbers and JSON texts.
IEditState State(const std::vector<std::pair<std::string, double>>& nums,
                 const std::vector<std::pair<std::string, std::string>>& texts = {}) {
  // All the changes go into one list, numbers before texts, and reach the empty state in a single
  // Apply.
  std::vector<TEditChange> changes;
  for (const auto& [k, v] : nums) changes.push_back(TEditChange::Number(k, v));
  for (const auto& [k, t] : texts) changes.push_back(TEditChange::Json(k, t));
  return EmptyEditState()->Apply(changes);
}

// Looks built by Build and the reference looks read directly in the tests must share these values,
// or their exact comparison would fail.
TWhiteBalanceInfo Shot() { return {true, false, 5000.0, 0.0}; }

// Expected pixel positions below follow from this size: a spot at 0.5, 0.5 lies at pixel 200, 150,
// and a radius of 0.01 is 4 pixels, being a fraction of the width.
constexpr int kW = 400, kH = 300;

// A show of 0 matches none of the mask ids used here, which start at 1, so by default no overlay
// is drawn.
IDevelopLookRef Build(const IEditState& st, std::int32_t show = 0, std::vector<std::string> disabled = {},
                      int w = kW, int h = kH) {
  return BuildDevelopLook(st, disabled, w, h, Shot(), show);
}

// A mask covering the left half of the photo fully, fading out by 60 % of the width.
TMask LeftMask(std::int32_t id, double density = 1) {
  // On a photo 400 pixels wide the coverage is 1 up to x = 200 and reaches 0 at x = 240. Both
  // points have the same y, so the height of a pixel makes no difference.
  TMask m = MakeMask(id, MakeLinearComponent(0.5, 0.5, 0.6, 0.5, TMaskOp::moAdd));
  m.Density = density;
  return m;
}

std::string Masks(const TMaskList& list) { return MasksToJson(list); }

// The shape of a look as a short text.
std::string Shape(const IDevelopLookRef& look) {
  // The name is found by dynamic casts and recursion into the wrapped look, so a wrapper around
  // nothing reads "framed(nil)" or "masked(nil,...)". Each part reports its look and its overlay
  // separately, which tells a mask that is merely shown from one that edits.
  if (!look) return "nil";
  if (dynamic_cast<const TDevelopLook*>(look.get())) return "develop";
  if (const auto* f = dynamic_cast<const TFramedLook*>(look.get())) return "framed(" + Shape(f->Inner()) + ")";
  if (const auto* m = dynamic_cast<const TMaskedLook*>(look.get())) {
    std::string s = "masked(" + Shape(m->Global());
    for (const auto& p : m->Parts()) s += std::string(",part") + (p.Look ? "+look" : "") + (p.Show ? "+show" : "");
    if (m->RedEye()) s += ",redeye";
    return s + ")";
  }
  return "other";
}

TEST(LookAssembly, ShapesOfTheLook) {
  const std::string spots = R"([{"x":0.5,"y":0.5,"r":0.02}])";
  const std::string m1 = Masks({LeftMask(1)});
  const std::string m12 = Masks({LeftMask(1), LeftMask(2)});
  TMask empty = LeftMask(3);
  // This mask has a local exposure and is also the shown one in its case below, two reasons to
  // keep it. The expected "nil" therefore comes from the missing components alone.
  empty.Components.clear();
  const std::string noComponents = Masks({empty});
  // Each row states the edit, the shown mask id, the switched-off sections and the native width.
  // Neighbouring rows mostly differ in one of these, so a failure points to the rule that broke.
  struct TCase {
    const char* name;
    IEditState state;
    std::int32_t show;
    std::vector<std::string> disabled;
    int w;
    const char* shape;
  } cases[] = {
      {"no state", nullptr, 0, {}, kW, "nil"},
      {"empty state", EmptyEditState(), 0, {}, kW, "nil"},
      {"exposure only", State({{"g.exposure", 1}}), 0, {}, kW, "develop"},
      {"red eye", State({}, {{"redeye", spots}}), 0, {}, kW, "masked(nil,redeye)"},
      {"red eye and exposure", State({{"g.exposure", 1}}, {{"redeye", spots}}), 0, {}, kW, "masked(develop,redeye)"},
      {"red eye switched off", State({{"g.exposure", 1}}, {{"redeye", spots}}), 0, {"redeye"}, kW, "develop"},
      {"unreadable red eye", State({}, {{"redeye", "[{"}}), 0, {}, kW, "nil"},
      {"mask with an empty scope", State({}, {{"masks", m1}}), 0, {}, kW, "nil"},
      {"the same mask shown", State({}, {{"masks", m1}}), 1, {}, kW, "masked(nil,part+show)"},
      {"another id shown", State({}, {{"masks", m1}}), 2, {}, kW, "nil"},
      {"mask with a local look", State({{"m1.exposure", 1}}, {{"masks", m1}}), 0, {}, kW, "masked(nil,part+look)"},
      {"local look shown", State({{"m1.exposure", 1}}, {{"masks", m1}}), 1, {}, kW, "masked(nil,part+look+show)"},
      {"local look of a section switched off", State({{"m1.exposure", 1}}, {{"masks", m1}}), 0, {"tone"}, kW, "nil"},
      {"masks in order, empty scopes left out",
       State({{"g.contrast", 20}, {"m2.saturation", -50}}, {{"masks", m12}, {"redeye", spots}}), 1, {}, kW,
       "masked(develop,part+show,part+look,redeye)"},
      {"mask without components", State({{"m3.exposure", 1}}, {{"masks", noComponents}}), 3, {}, kW, "nil"},
      {"unreadable masks", State({{"m1.exposure", 1}}, {{"masks", "{]"}}), 0, {}, kW, "nil"},
      {"no native size", State({{"g.exposure", 1}, {"m1.exposure", 1}}, {{"masks", m1}, {"redeye", spots}}), 1, {}, 0,
       "develop"},
      {"vignette only", State({{"g.vigAmount", -40}}), 0, {}, kW, "framed(nil)"},
      {"vignette below its threshold", State({{"g.vigAmount", 0.005}}), 0, {}, kW, "nil"},
      {"vignette switched off", State({{"g.vigAmount", -40}}), 0, {"vignette"}, kW, "nil"},
      {"vignette of a mask scope is not read", State({{"m1.vigAmount", -40}}, {{"masks", m1}}), 0, {}, kW, "nil"},
      {"everything", State({{"g.exposure", 1}, {"m1.exposure", -1}, {"g.vigAmount", 30}}, {{"masks", m1}, {"redeye", spots}}),
       0, {}, kW, "framed(masked(develop,part+look,redeye))"},
  };
  // Only the width varies, so the row without a native size has width 0 with height 300. Masks and
  // red eye need the size to place themselves and drop out, while the global look stays.
  for (const TCase& c : cases) EXPECT_EQ(Shape(Build(c.state, c.show, c.disabled, c.w, kH)), c.shape) << c.name;
}

TEST(LookAssembly, OverlayOfAShownMask) {
  const IDevelopLookRef look = Build(State({}, {{"masks", Masks({LeftMask(1)})}}), 1);
  ASSERT_NE(look, nullptr);
  // The overlay moves red 40 % of the way to 1 and scales green and blue by 0.6. For 0.5, 0.2,
  // -0.1 that gives 0.7, 0.12, -0.06: a negative channel is scaled too, not clamped.
  struct TCase {
    float x;
    float in[3];
    float out[3];
  } cases[] = {
      {10, {0, 0, 0}, {0.4f, 0, 0}},
      {10, {1, 1, 1}, {1, 0.6f, 0.6f}},
      {10, {0.5f, 0.2f, -0.1f}, {0.5f + 0.5f * 0.4f, 0.2f * 0.6f, -0.1f * 0.6f}},
      {390, {0.5f, 0.2f, 0.1f}, {0.5f, 0.2f, 0.1f}},  // outside the mask
  };
  for (const TCase& c : cases) {
    float r = c.in[0], g = c.in[1], b = c.in[2];
    look->ProcessAt(c.x, 100, r, g, b, 1.0f);
    EXPECT_FLOAT_EQ(r, c.out[0]) << c.x;
    EXPECT_FLOAT_EQ(g, c.out[1]) << c.x;
    EXPECT_FLOAT_EQ(b, c.out[2]) << c.x;
    // Without a position only the global look applies.
    r = c.in[0], g = c.in[1], b = c.in[2];
    look->Process(r, g, b);
    EXPECT_EQ(r, c.in[0]);
  }
}

TEST(LookAssembly, CoverageAtTheThresholdIsSkipped) {
  // At x = 10 the gradient is 1, so the coverage equals the density. A coverage of exactly 0.001
  // still counts as nothing; the next case lies just above it.
  for (const auto& [density, blends] : std::vector<std::pair<double, bool>>{{0.001, false}, {0.0011, true}}) {
    const IDevelopLookRef look = Build(State({{"m1.exposure", 1}}, {{"masks", Masks({LeftMask(1, density)})}}));
    float r = 0.25f, g = 0.25f, b = 0.25f;
    look->ProcessAt(10, 10, r, g, b, 1.0f);
    if (blends) {
      const float w = static_cast<float>(density);
      // One stop of exposure doubles 0.25 to 0.5, and the blend takes 0.0011 of that difference:
      // 0.25 + 0.25 * 0.0011 = 0.250275.
      EXPECT_FLOAT_EQ(r, 0.25f + (0.5f - 0.25f) * w);
    } else {
      EXPECT_EQ(r, 0.25f);
    }
  }
}

// The masked look against a composition written out by hand: masks judged on the pixel before
// any look, local looks on top of the global result in mask order, red eye last.
TEST(LookAssembly, MasksAreJudgedOnTheUneditedPixelAndRedEyeIsLast) {
  // Mask 1: the dark tones. Mask 2: the left part, shown. Red eye in the middle.
  TMask dark = MakeMask(1, MakeLuminosityComponent(0, 0.35, 0.2, TMaskOp::moAdd));
  // The density of 0.8 keeps the second mask's weight below 1 even where its gradient is full, so
  // both its look and its overlay are really blended.
  const TMaskList masks = {dark, LeftMask(2, 0.8)};
  const std::string spots = R"([{"x":0.5,"y":0.5,"r":0.05}])";
  const IEditState st = State({{"g.exposure", 2}, {"m1.saturation", 60}, {"m1.exposure", -0.5}, {"m2.contrast", 40}},
                              {{"masks", Masks(masks)}, {"redeye", spots}});
  const IDevelopLookRef look = Build(st, 2);
  ASSERT_EQ(Shape(look), "masked(develop,part+look,part+look+show,redeye)");

  // The same state is read again scope by scope, giving the loose pieces from which the expected
  // pixel is put together below.
  const IDevelopLookRef global = CreateDevelopLook(ReadLookSettings(st, "g", {}, Shot()));
  const IDevelopLookRef l1 = ReadLocalLook(st, "m1", {});
  const IDevelopLookRef l2 = ReadLocalLook(st, "m2", {});
  const TMaskEvaluator e1(dark, kW, kH, "");
  const TMaskEvaluator e2(masks[1], kW, kH, "");
  const IRedEyeStage red = CreateRedEyeStage(RedEyeFromJson(spots), kW, kH);

  int judgedBefore = 0;
  // The positions lie in the full part of the left mask, at the centre of the red-eye spot, in the
  // mask's fade between 200 and 240, and beyond the mask. The colours run from dark to light so
  // that the dark mask takes some and leaves others.
  for (float x : {20.0f, 200.0f, 230.0f, 380.0f})
    for (const auto& px : std::vector<std::array<float, 3>>{{0.05f, 0.04f, 0.03f}, {0.1f, 0.02f, 0.02f}, {0.6f, 0.5f, 0.4f}}) {
      const float y = 150.0f;
      float r = px[0], g = px[1], b = px[2];
      // Both masks get this value, taken before the global look changes the pixel. Luminance is
      // held at 0 or above before the conversion.
      const float lum = ToPerceptual(std::max(Luminance(r, g, b), 0.0f));
      global->ProcessAt(x, y, r, g, b, 1.0f);
      const float afterGlobalLum = ToPerceptual(std::max(Luminance(r, g, b), 0.0f));
      // This only counts pixels whose weight would differ had the mask been judged after the
      // global look. Mask 2 is a plain gradient and does not depend on luminance, so mask 1 alone
      // is asked.
      if (e1.ValueLum(x, y, lum) != e1.ValueLum(x, y, afterGlobalLum)) ++judgedBefore;
      // Mask order matters: the second local look works on the colour the first one has left,
      // although both weights come from the original pixel.
      for (int k = 0; k < 2; ++k) {
        const TMaskEvaluator& e = k == 0 ? e1 : e2;
        const IDevelopLookRef& l = k == 0 ? l1 : l2;
        const float w = e.ValueLum(x, y, lum);
        // The look skips such small weights as well. Blending them here would change low bits and
        // break the exact comparison.
        if (w <= 0.001f) continue;
        float lr = r, lg = g, lb = b;
        l->ProcessAt(x, y, lr, lg, lb, 1.0f);
        // The local look ran on a copy, and only the weighted difference is added. The results are
        // compared for equality, so rewriting this formula in another form could fail through
        // rounding alone.
        r = r + (lr - r) * w;
        g = g + (lg - g) * w;
        b = b + (lb - b) * w;
        // Only mask 2 is shown. Its overlay comes on top of its own local look and uses the same
        // weight: where w is 0.8, red moves 0.32 of the way to 1.
        if (k == 1) {
          r = r + (1 - r) * (0.4f * w);
          g = g * (1 - 0.4f * w);
          b = b * (1 - 0.4f * w);
        }
      }
      // The correction is applied to the finished blend at full strength, not scaled by a mask's
      // weight.
      red->ProcessAt(x, y, r, g, b);

      float mr = px[0], mg = px[1], mb = px[2];
      look->ProcessAt(x, y, mr, mg, mb, 1.0f);
      EXPECT_EQ(mr, r) << x << " " << px[0];
      EXPECT_EQ(mg, g) << x << " " << px[0];
      EXPECT_EQ(mb, b) << x << " " << px[0];
    }
  // The exposure of the global look moves some pixels out of the dark mask: the test tells the
  // two orders apart.
  EXPECT_GT(judgedBefore, 0);
}

// A mask's look over chunks it covers whole, over chunks it covers in part and over chunks it
// leaves alone (the left half of the picture, fading out by 0.6 of its width): rows give each
// pixel's values, grain at its place included.
TEST(LookAssembly, RowsUnderAMaskCoveringWholeChunksGiveThePixelValues) {
  const IEditState st = State({{"g.contrast", 20}, {"m1.exposure", -1.2}, {"m1.grainAmount", 30}},
                              {{"masks", Masks({LeftMask(1)})}});
  const IDevelopLookRef look = Build(st);
  ASSERT_EQ(Shape(look), "masked(develop,part+look)");
  // With a step of 0.25 pixels, the first 800 pixels lie before x = 200 and are fully covered,
  // pixels 800 to 959 lie in the fade, and the remaining 140 lie beyond x = 240.
  const int n = 1100;
  std::vector<float> xs(n), ys(n), rgb(3 * n);
  for (int i = 0; i < n; ++i) {
    xs[i] = 0.25f * i + 0.125f;
    ys[i] = 40.0f + 0.3f * (i % 7);
    rgb[3 * i] = 0.03f + 0.0013f * ((i * 7) % 500);
    rgb[3 * i + 1] = 0.02f + 0.0011f * ((i * 3) % 400);
    rgb[3 * i + 2] = 0.01f + 0.0009f * ((i * 11) % 300);
  }
  std::vector<float> ref = rgb;
  // The reference is made once, pixel by pixel, with the same last argument as the row call.
  for (int i = 0; i < n; ++i) look->ProcessAt(xs[i], ys[i], ref[3 * i], ref[3 * i + 1], ref[3 * i + 2], 0.5f);
  // At every vector target the processor runs.
  ForEachCpuTarget([&](const char* level) {
    // Rows are processed in place, so every level needs a fresh copy of the input.
    std::vector<float> row = rgb;
    look->ProcessRowAt(xs.data(), ys.data(), row.data(), n, 0.5f);
    EXPECT_EQ(row, ref) << "level " << level;
  });
}

TEST(LookAssembly, RowsGiveThePixelValues) {
  // One mask depends on luminance, one on colour and one on position alone. The third has no local
  // settings and is kept only because it is shown.
  TMask dark = MakeMask(1, MakeLuminosityComponent(0, 0.4, 0.3, TMaskOp::moAdd));
  TMask reds = MakeMask(2, MakeColorComponent(10, 30, 0.1, 0.5, TMaskOp::moAdd));
  TMask left = LeftMask(3, 0.7);
  const IEditState st =
      State({{"g.exposure", 0.5}, {"g.grainAmount", 40}, {"m1.exposure", 1}, {"m2.saturation", -80}, {"g.vigAmount", -60},
             {"g.vigHighlights", 50}},
            {{"masks", Masks({dark, reds, left})}, {"redeye", R"([{"x":0.3,"y":0.5,"r":0.1}])"}});
  const IDevelopLookRef look = Build(st, 3);
  ASSERT_EQ(Shape(look), "framed(masked(develop,part+look,part+look,part+show,redeye))");
  // A framed look is also an output stage. Its vignette is not part of ProcessAt and has to be run
  // separately, after the look.
  const auto* out = dynamic_cast<const IOutputStage*>(look.get());
  ASSERT_NE(out, nullptr);

  // 600 pixels across a row (more than one chunk), with varied colours and positions.
  const int n = 600;
  std::vector<float> xs(n), ys(n), rgb(3 * n);
  for (int i = 0; i < n; ++i) {
    xs[i] = 0.66f * i + 0.25f;
    ys[i] = 150.0f + 0.1f * (i % 13);
    rgb[3 * i] = 0.02f + 0.0017f * ((i * 7) % 500);
    rgb[3 * i + 1] = 0.01f + 0.0011f * ((i * 3) % 400);
    // Every 50th pixel has 0.05 taken from blue. At i = 0 and i = 300 this leaves 0.01 - 0.05 =
    // -0.04, so the rows also meet negative input.
    rgb[3 * i + 2] = 0.01f + 0.0009f * ((i * 11) % 300) - (i % 50 == 0 ? 0.05f : 0.0f);
  }
  std::vector<float> ref = rgb;
  for (int i = 0; i < n; ++i) look->ProcessAt(xs[i], ys[i], ref[3 * i], ref[3 * i + 1], ref[3 * i + 2], 0.5f);
  std::vector<float> row = rgb;
  look->ProcessRowAt(xs.data(), ys.data(), row.data(), n, 0.5f);
  EXPECT_EQ(row, ref);

  std::vector<float> us(n), vs(n);
  for (int i = 0; i < n; ++i) {
    // Dividing by n - 1 makes u run from 0 to exactly 1, both edges included.
    us[i] = static_cast<float>(i) / (n - 1);
    vs[i] = 0.1f + 0.001f * i;
  }
  // The copy must be taken before the row call below, which overwrites ref itself. Both paths thus
  // start from the same developed pixels.
  std::vector<float> outRef = ref;
  for (int i = 0; i < n; ++i) out->ProcessOutput(us[i], vs[i], 1.5f, outRef[3 * i], outRef[3 * i + 1], outRef[3 * i + 2]);
  out->ProcessOutputRow(us.data(), vs.data(), 1.5f, ref.data(), n);
  EXPECT_EQ(ref, outRef);

  // Without positions: the global look alone.
  const IDevelopLookRef global = CreateDevelopLook(ReadLookSettings(st, "g", {}, Shot()));
  std::vector<float> plain = rgb, plainRef = rgb;
  // Masks, spots and the vignette must leave no trace in this call, as the comparison is with the
  // global look by itself.
  look->ProcessRow(plain.data(), n);
  global->ProcessRow(plainRef.data(), n);
  EXPECT_EQ(plain, plainRef);
}

TEST(LookAssembly, FramedLookOverNothingDarkensTheEdges) {
  const IDevelopLookRef look = Build(State({{"g.vigAmount", -100}}));
  ASSERT_EQ(Shape(look), "framed(nil)");
  const auto* out = dynamic_cast<const IOutputStage*>(look.get());
  ASSERT_NE(out, nullptr);
  float r = 0.3f, g = 0.2f, b = 0.1f;
  // With nothing inside the frame both calls must return the colour untouched; the darkening waits
  // for the output stage.
  look->ProcessAt(5, 5, r, g, b, 1.0f);
  look->Process(r, g, b);
  EXPECT_EQ(r, 0.3f);
  EXPECT_EQ(g, 0.2f);
  EXPECT_EQ(b, 0.1f);
  // The centre keeps its value even at full strength, while the corner below drops to a quarter:
  // 0.3 becomes 0.075 and 0.1 becomes 0.025.
  out->ProcessOutput(0.5f, 0.5f, 1.5f, r, g, b);
  EXPECT_EQ(r, 0.3f);
  out->ProcessOutput(0.0f, 1.0f, 1.0f, r, g, b);
  EXPECT_FLOAT_EQ(r, 0.3f / 4);
  EXPECT_FLOAT_EQ(b, 0.1f / 4);
}

}  // namespace
}  // namespace orvid

namespace orvid {
namespace {

// A look the GPU knows nothing about.
class TOpaqueLook final : public IDevelopLook {
 public:
  // The bodies do nothing because only the type matters: it does not implement IGpuLook, so a
  // wrapper cannot describe it to the GPU.
  void Process(float&, float&, float&) const override {}
  void ProcessAt(float, float, float&, float&, float&, float) const override {}
  void ProcessRow(float*, std::int64_t) const override {}
  void ProcessRowAt(const float*, const float*, float*, std::int64_t, float) const override {}
};

// A null look gives false as well, because dynamic_cast of a null pointer yields null. False
// therefore covers no look, no GPU interface and a refused description.
bool Describe(const IDevelopLookRef& look, TGpuLookDesc& d) {
  const auto* gpu = dynamic_cast<const IGpuLook*>(look.get());
  return gpu && gpu->GpuDescribe(d);
}

TEST(LookAssemblyGpu, DescriptionsOfTheLookShapes) {
  const std::string three = R"([{"x":0.1,"y":0.2,"r":0.01},{"x":0.5,"y":0.5,"r":0.02,"a":0.5},{"x":0.9,"y":0.9,"r":0.2}])";
  TMask lum = MakeMask(2, MakeLuminosityComponent(0.2, 0.6, 0.3, TMaskOp::moAdd));
  // The second mask has two components and the first has one, so both together make the 3
  // components expected below.
  lum.Components.push_back(MakeColorComponent(30, 20, 0.1, 0.5, TMaskOp::moIntersect));
  const std::string masks = Masks({LeftMask(1), lum});
  // A tone table takes 4097 values and each spot takes 4, so three spots after one table give 4097
  // + 12 = 4109 values with the spots at offset 4097. A global index of -1 means there is no
  // global look. In the last row mask 2 has neither settings nor overlay, so its two components
  // and its need for luminance and colour disappear with it.
  struct TCase {
    const char* name;
    IEditState state;
    std::int32_t show;
    std::size_t looks, masks, comps, luts;
    std::int32_t global, redOffset, redCount;
    bool needsLum, needsColor, vignette;
  } cases[] = {
      {"exposure only", State({{"g.exposure", 1}}), 0, 1, 0, 0, 0, 0, 0, 0, false, false, false},
      {"three spots after a tone table", State({{"g.contrast", 30}}, {{"redeye", three}}), 0, 1, 0, 0, 4097 + 12, 0,
       4097, 3, false, false, false},
      {"masks without a global look", State({{"m2.exposure", 1}}, {{"masks", masks}}), 1, 1, 2, 3, 0, -1, 0, 0, true,
       true, false},
      {"framed over nothing", State({{"g.vigAmount", -50}, {"g.vigFeather", 20}}), 0, 0, 0, 0, 0, -1, 0, 0, false, false,
       true},
      {"framed over masks and spots",
       State({{"g.saturation", 10}, {"m1.contrast", 20}, {"g.vigAmount", 30}}, {{"masks", masks}, {"redeye", three}}), 0,
       2, 1, 1, 4097 + 12, 0, 4097, 3, false, false, true},
  };
  for (const TCase& c : cases) {
    TGpuLookDesc d;
    // Filled on purpose: the description has to clear old entries and the old reason itself, or
    // the counts and the final grNone would not match.
    d.Looks.resize(5);  // left over from another frame
    d.Why = TGpuReason::grError;
    const IDevelopLookRef look = Build(c.state, c.show);
    ASSERT_TRUE(Describe(look, d)) << c.name;
    EXPECT_EQ(d.Looks.size(), c.looks) << c.name;
    EXPECT_EQ(d.Masks.size(), c.masks) << c.name;
    EXPECT_EQ(d.Comps.size(), c.comps) << c.name;
    EXPECT_EQ(d.Luts.size(), c.luts) << c.name;
    EXPECT_EQ(d.GlobalLook, c.global) << c.name;
    EXPECT_EQ(d.RedEyeOffset, c.redOffset) << c.name;
    EXPECT_EQ(d.RedEyeCount, c.redCount) << c.name;
    EXPECT_EQ(d.NeedsLum, c.needsLum) << c.name;
    EXPECT_EQ(d.NeedsColor, c.needsColor) << c.name;
    EXPECT_EQ(d.VignetteOn, c.vignette) << c.name;
    EXPECT_EQ(d.Why, TGpuReason::grNone) << c.name;
  }
}

TEST(LookAssemblyGpu, PartsGetTheirLooksAndSpotsComeLast) {
  const std::string spots = R"([{"x":0.25,"y":0.5,"r":0.01,"a":0.5}])";
  // Mask 1 has no settings and stays only because it is shown. Mask 2 has exposure and contrast,
  // so its look needs gains and a tone table.
  const IEditState st = State({{"g.exposure", 1}, {"m2.exposure", -1}, {"m2.contrast", 10}, {"g.vigAmount", -20},
                               {"g.vigMidpoint", 30}},
                              {{"masks", Masks({LeftMask(1), LeftMask(2, 0.5)})}, {"redeye", spots}});
  TGpuLookDesc d;
  ASSERT_TRUE(Describe(Build(st, 1), d));
  ASSERT_EQ(d.Looks.size(), 2u);
  EXPECT_EQ(d.GlobalLook, 0);
  EXPECT_EQ(d.Looks[0].Flags, GpuLookGains);
  EXPECT_EQ(d.Looks[1].Flags, GpuLookGains | GpuLookTone);
  // The global look has exposure alone and needs no table, so the table of mask 2's look is the
  // first in Luts.
  EXPECT_EQ(d.Looks[1].ToneOffset, 0);
  ASSERT_EQ(d.Masks.size(), 2u);
  EXPECT_EQ(d.Masks[0].LookIndex, -1);  // shown only
  EXPECT_EQ(d.Masks[0].Flags, GpuMaskShown);
  EXPECT_EQ(d.Masks[1].LookIndex, 1);
  EXPECT_EQ(d.Masks[1].Flags, 0);
  EXPECT_FLOAT_EQ(d.Masks[1].Density, 0.5f);
  EXPECT_EQ(d.RedEyeOffset, 4097);
  EXPECT_EQ(d.RedEyeCount, 1);
  ASSERT_EQ(d.Luts.size(), 4097u + 4);
  // The spot is stored in pixels with its radius inverted: 0.25 * 400 = 100, 0.5 * 300 = 150, 1 /
  // (0.01 * 400) = 1/4, then its amount of 0.5.
  EXPECT_EQ(std::vector<float>(d.Luts.begin() + 4097, d.Luts.end()),
            (std::vector<float>{100, 150, 1.0f / 4, 0.5f}));
  EXPECT_TRUE(d.VignetteOn);
  // Slider values arrive divided by 100, so -20 becomes -0.2 and 30 becomes 0.3. The feather is
  // not set in the state, so 0.5 is its default.
  EXPECT_FLOAT_EQ(d.Vignette.Amount, -0.2f);
  EXPECT_FLOAT_EQ(d.Vignette.Midpoint, 0.3f);
  EXPECT_FLOAT_EQ(d.Vignette.Feather, 0.5f);
}

TEST(LookAssemblyGpu, WhatCannotBeDescribed) {
  // Any value other than -1 will do: it proves that a refusing GpuAddLook writes -1. It is set
  // again before the second refusal.
  std::int32_t index = 7;
  TGpuLookDesc d;
  const IDevelopLookRef exposure = Build(State({{"g.exposure", 1}}));
  const TVignetteSettings vig{-0.5f, 0.5f, 0.0f, 0.5f, 0.0f};

  // Neither a masked nor a framed look can be nested.
  const TMaskedLook masked(exposure, {}, CreateRedEyeStage(std::vector<TRedEyeSpot>{{0.5, 0.5, 0.01, 1}}, 10, 10));
  EXPECT_FALSE(masked.GpuAddLook(d, index));
  EXPECT_EQ(index, -1);
  index = 7;
  const TFramedLook framed(exposure, vig);
  EXPECT_FALSE(framed.GpuAddLook(d, index));
  EXPECT_EQ(index, -1);

  // A look the GPU does not know, as the global look, a mask's look or a framed look's inner look.
  const auto opaque = std::make_shared<const TOpaqueLook>();
  EXPECT_FALSE(TMaskedLook(opaque, {}, nullptr).GpuDescribe(d));
  std::vector<TMaskedLook::TMaskPart> parts(1);
  parts[0].Evaluator = std::make_unique<const TMaskEvaluator>(LeftMask(1), kW, kH, "");
  parts[0].Look = opaque;
  // The parts own their evaluators through unique_ptr, so the vector is moved in and cannot be
  // used for another look.
  EXPECT_FALSE(TMaskedLook(exposure, std::move(parts), nullptr).GpuDescribe(d));
  EXPECT_FALSE(TFramedLook(opaque, vig).GpuDescribe(d));
  // The same frame is accepted around a look the GPU knows, so the refusal just above comes from
  // the inner look and not from the vignette.
  EXPECT_TRUE(TFramedLook(exposure, vig).GpuDescribe(d));

  // More masks than the card takes.
  std::vector<TMaskedLook::TMaskPart> many(kMaxGpuMasks + 1);
  // The loop includes kMaxGpuMasks itself, filling one part more than the limit. The parts have no
  // look, so the number of masks is what exceeds the bound.
  for (int i = 0; i <= kMaxGpuMasks; ++i) {
    many[static_cast<std::size_t>(i)].Evaluator = std::make_unique<const TMaskEvaluator>(LeftMask(i + 1), kW, kH, "");
    many[static_cast<std::size_t>(i)].Show = true;
  }
  ClearGpuLookDesc(d);
  const auto tooMany = std::make_shared<const TMaskedLook>(exposure, std::move(many), nullptr);
  EXPECT_FALSE(tooMany->GpuDescribe(d));
  EXPECT_EQ(d.Why, TGpuReason::grTooMuch);
  // The frame must pass on the inner look's reason, so the caller still learns that there was too
  // much to describe.
  EXPECT_FALSE(TFramedLook(tooMany, vig).GpuDescribe(d));
  EXPECT_EQ(d.Why, TGpuReason::grTooMuch);
}

}  // namespace
}  // namespace orvid
