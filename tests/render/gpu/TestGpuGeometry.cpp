#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "GpuTestKit.h"
#include "core/UEditState.h"
#include "develop/UIccProfile.h"
#include "develop/ULensCorrection.h"
#include "develop/ULookAssembly.h"
#include "develop/USpots.h"
#include "fixtures/IccBuilder.h"
#include "fixtures/Names.h"

namespace orvid {
namespace {

using namespace gputest;

constexpr int kW = 96, kH = 64;

void ExpectSame(TGpuRenderer& gpu, const ILinearImage& img, const IGeometry& geo, const std::string& name, int limit,
                const IDevelopLookRef& look = nullptr) {
  ASSERT_TRUE(geo) << name;
  const double zoom = 1.45;
  const TView view{zoom, 4.3, 2.6, static_cast<int>(geo->OutputWidth() * zoom) + 9,
                   static_cast<int>(geo->OutputHeight() * zoom) + 7};
  const TFrame g = GpuFrame(gpu, img, view, look, geo);
  const TFrame cpu = CpuFrame(img, view, look, geo);
  EXPECT_LE(LargestDifference(g, cpu, "geometry-" + name, limit), limit) << name;
}

// Quarter turns and mirrors of an asymmetric picture, alone and with straightening, perspective
// and a crop on top.
TEST(GpuGeometry, TurnsFlipsStraightenPerspectiveCrop) {
  TGpuRenderer gpu;
  InitOrFail(gpu);
  const ILinearImage img = Asymmetric(kW, kH);
  for (int rot = 0; rot < 4; ++rot)
    for (int flips = 0; flips < 4; ++flips)
      for (bool more : {false, true}) {
        TGeometrySettings s;
        s.Rot90 = rot;
        s.FlipH = (flips & 1) != 0;
        s.FlipV = (flips & 2) != 0;
        if (!more && rot == 0 && flips == 0) continue;  // the identity makes no geometry
        if (more) {
          s.Angle = 7.5;
          s.PerspV = 30;
          s.PerspH = -20;
          s.HasCrop = true;
          s.Crop = TRectD{0.1, 0.15, 0.85, 0.9};
        }
        const IGeometry geo = CreateGeometry(kW, kH, s, false);
        ExpectSame(gpu, img, geo,
                   test::Numbered("r", rot, "f").append(std::to_string(flips)).append(more ? "-straighten-crop" : ""), 2);
      }
}

TLensModel Lens(bool distortion, bool colour, bool vignetting) {
  TLensModel m;
  if (distortion) m.Dist = SampleLensTable([](double r) { return 1.0 + 0.06 * r * r; });
  if (colour) {
    m.TcaR = SampleLensTable([](double r) { return 1.0 + 0.004 * r; });
    m.TcaB = SampleLensTable([](double r) { return 1.0 - 0.003 * r; });
  }
  if (vignetting) m.Vig = SampleLensTable([](double r) { return 1.0 + 0.5 * r * r; });
  m.CenterX = 0.03;
  m.CenterY = -0.02;
  return m;
}

// Lens distortion (tested for the source edge after it, as the CPU does), colour fringes and
// vignetting, with and without a turn.
TEST(GpuGeometry, LensCorrection) {
  TGpuRenderer gpu;
  InitOrFail(gpu);
  const ILinearImage img = Gradients(kW, kH);
  struct TCase {
    const char* Name;
    TLensModel Model;
    int Rot;
  };
  const TCase cases[] = {
      {"distortion", Lens(true, false, false), 0},
      {"colour", Lens(false, true, false), 0},
      {"vignetting", Lens(false, false, true), 0},
      {"all-turned", Lens(true, true, true), 1},
  };
  for (const TCase& c : cases) {
    TGeometrySettings s;
    s.Rot90 = c.Rot;
    s.Lens = CreateLensCorrection(c.Model, kW, kH);
    ExpectSame(gpu, img, CreateGeometry(kW, kH, s, false), std::string("lens-") + c.Name, 2);
  }
}

// Round and brushed spots, heal with colour gains and clone, overlapping so the last one wins.
TEST(GpuGeometry, Spots) {
  TGpuRenderer gpu;
  InitOrFail(gpu);
  const ILinearImage img = Gradients(kW, kH);
  TSpot round = MakeSpot(0.3, 0.4, 0.6, 0.5, 0.06, 0.5, TSpotMode::smClone);
  TSpot heal = MakeSpot(0.5, 0.5, 0.2, 0.7, 0.08, 0.3, TSpotMode::smHeal);
  heal.Gain = {1.1f, 0.002f, -0.001f, 0.95f, 0.0f, 0.001f, 1.05f, -0.002f, 0.0f};
  heal.Opacity = 0.8;
  TSpot brushed = MakeSpot(0.7, 0.3, 0.7, 0.75, 0.03, 0.4, TSpotMode::smClone);
  brushed.Points = {0.62, 0.25, 0.7, 0.3, 0.78, 0.36};
  TGeometrySettings s;
  s.Spots = {round, heal, brushed};
  ExpectSame(gpu, img, CreateGeometry(kW, kH, s, false), "spots", 3);
  s.Rot90 = 3;
  s.Angle = -4;
  ExpectSame(gpu, img, CreateGeometry(kW, kH, s, false), "spots-turned", 3);
}

test::TIccBuilder WideGamma() {
  test::TIccBuilder b;
  b.Colourants({{{0.7977, 0.2880, 0.0}, {0.1352, 0.7119, 0.0}, {0.0313, 0.0001, 0.8249}}}).AllCurvesGamma(2.2);
  return b;
}

// A monitor profile with its own matrix and curves (the monitor table), with and without the mixer,
// whose hues are those of the photo in sRGB whatever the monitor. Every band changes something:
// where the mixer acts, colours outside sRGB come back to its edge, and where a band is idle they
// stay, so an idle band would make the test hang on float ties of the hue.
TEST(GpuGeometry, MonitorProfileWithAndWithoutMixer) {
  TIccDisplayProfile profile;
  const auto bytes = WideGamma().Build();
  ASSERT_TRUE(ParseDisplayProfile(bytes, profile));
  const IDisplayTransform display = DisplayFromProfile(profile, "wide|1|1");
  ASSERT_FALSE(display->GpuLut().empty());
  TGpuRenderer gpu;
  InitOrFail(gpu);
  gpu.SetDisplay(display);
  const ILinearImage img = Gradients(kW, kH);
  const IEditState mixer = EmptyEditState()->Apply({TEditChange::Number("g.mixRedHue", 40),
                                                    TEditChange::Number("g.mixBlueSat", -50),
                                                    TEditChange::Number("g.mixGreenLum", 30),
                                                    TEditChange::Number("g.mixAquaSat", 10)});
  const IDevelopLookRef looks[] = {nullptr, BuildDevelopLook(mixer, {}, kW, kH, TWhiteBalanceInfo{}, 0)};
  int n = 0;
  for (const IDevelopLookRef& look : looks) {
    const TView view{1.2, 3.0, 2.0, 125, 85};
    const TFrame g = GpuFrame(gpu, img, view, look);
    const TFrame cpu = CpuFrame(img, view, look, nullptr, display);
    const int limit = look ? 3 : 2;
    EXPECT_LE(LargestDifference(g, cpu, "monitor-" + std::to_string(n), limit), limit) << n;
    ++n;
  }
}

}  // namespace
}  // namespace orvid
