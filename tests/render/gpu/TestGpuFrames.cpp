#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "GpuTestKit.h"
#include "render/UViewRender.h"

namespace orvid {
namespace {

using namespace gputest;

// Pixels off the picture carry the background bytes exactly, and the picture's edges fall on the
// same columns and rows as on the CPU.
TEST(GpuFrames, BackgroundAndPaintedRangeEqualTheCpu) {
  TGpuRenderer gpu;
  InitOrFail(gpu);
  const ILinearImage img = Gradients(61, 37);
  const TView views[] = {
      {1.0, 20.3, 11.7, 120, 70},   // picture inside the view
      {2.5, -30.0, -8.2, 97, 53},   // larger than the view, cut on two sides
      {0.5, 90.0, 40.0, 64, 48},    // entirely off the view
  };
  int n = 0;
  for (const TView& v : views) {
    const TFrame g = GpuFrame(gpu, img, v);
    const TFrame c = CpuFrame(img, v);
    for (int y = 0; y < v.H; ++y)
      for (int x = 0; x < v.W; ++x) {
        const bool backCpu = c.At(x, y)[0] == 0x56 && c.At(x, y)[1] == 0x34 && c.At(x, y)[2] == 0x12;
        if (!backCpu) continue;
        ASSERT_EQ(0, std::memcmp(g.At(x, y), c.At(x, y), 4)) << "view " << n << " at " << x << "," << y;
      }
    EXPECT_LE(LargestDifference(g, c, "background-" + std::to_string(n), 2), 2) << "view " << n;
    ++n;
  }
}

// Identity frames at odd sizes, bilinear and nearest, from a full image and from a smaller level.
TEST(GpuFrames, IdentityMatchesTheCpu) {
  TGpuRenderer gpu;
  InitOrFail(gpu);
  struct TCase {
    const char* Name;
    ILinearImage Img;
    TView View;
  };
  const TCase cases[] = {
      {"bilinear-up", Gradients(63, 41), {1.7, 3.3, 2.1, 111, 77}},
      {"bilinear-down", Gradients(201, 151), {0.43, 1.2, 0.7, 91, 67}},
      {"nearest", Gradients(33, 25), {5.0, -1.5, 2.25, 157, 123}},
      {"level", Gradients(50, 38, 200, 152), {0.9, 0.0, 0.0, 181, 139}},
      {"level-nearest", Gradients(50, 38, 200, 152), {1.1, -7.0, 3.0, 211, 167}},
  };
  for (const TCase& c : cases) {
    const TFrame g = GpuFrame(gpu, c.Img, c.View);
    const TFrame cpu = CpuFrame(c.Img, c.View);
    EXPECT_LE(LargestDifference(g, cpu, std::string("identity-") + c.Name, 2), 2) << c.Name;
  }
}

}  // namespace
}  // namespace orvid
