// The viewer with the real OpenGL renderer attached shows what it shows without one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>

#include "core/UEditState.h"
#include "develop/ULookAssembly.h"
#include "develop/UWhiteBalance.h"
#include "render/gpu/UGpuRenderer.h"
#include "render/ui/ViewerKit.h"

namespace orvid {
namespace {

using test::TViewerHost;

// A smooth picture: on pixel noise, the card's single-precision geometry may pick a blend weight
// one 256th away from the CPU's, which a jump of the full range turns into several levels.
ILinearImage Smooth(int w, int h) {
  auto img = TLinearImage::Create(w, h, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint16_t* p = img->Row(y) + 3 * x;
      p[0] = static_cast<std::uint16_t>(60000.0 * x / w);
      p[1] = static_cast<std::uint16_t>(50000.0 * y / h + 5000);
      p[2] = static_cast<std::uint16_t>(30000.0 * (x + y) / (w + h) + 2000);
    }
  return img;
}

// The viewer grabbed with the renderer attached and without it, after `setup`; the largest channel
// difference between the two.
int GrabDifference(const std::shared_ptr<TGpuRenderer>& gpu, const std::function<void(TImageViewer&)>& setup) {
  QImage grabs[2];
  for (int i = 0; i < 2; ++i) {
    TViewerHost host(220, 160);
    if (i == 0) host.Viewer->SetGpu(gpu);
    setup(*host.Viewer);
    host.Viewer->RefineTimerTick();
    grabs[i] = test::Grab(host.Viewer).convertToFormat(QImage::Format_RGB32);
  }
  EXPECT_EQ(grabs[0].size(), grabs[1].size());
  if (grabs[0].size() != grabs[1].size()) return 256;
  int worst = 0;
  for (int y = 0; y < grabs[0].height(); ++y)
    for (int x = 0; x < grabs[0].width(); ++x) {
      const QRgb a = grabs[0].pixel(x, y), b = grabs[1].pixel(x, y);
      worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                        std::abs(qBlue(a) - qBlue(b))});
    }
  return worst;
}

TEST(ViewerOpenGl, GrabsAsWithoutTheRenderer) {
  const ILinearImage img = Smooth(300, 200);
  const IEditState state = EmptyEditState()->Apply({TEditChange::Number("g.exposure", 0.3),
                                                    TEditChange::Number("g.contrast", 20),
                                                    TEditChange::Number("g.vigAmount", -25)});
  const IDevelopLookRef look = BuildDevelopLook(state, {}, 300, 200, NeutralWhiteBalance(), 0);
  TGeometrySettings g;
  g.Angle = 3;
  g.HasCrop = true;
  g.Crop = {0.05, 0.1, 0.9, 0.95};
  const IGeometry geo = CreateGeometry(300, 200, g, false);

  auto gpu = std::make_shared<TGpuRenderer>();
  ASSERT_TRUE(gpu->Init()) << gpu->LastError();
  const int worst = GrabDifference(gpu, [&](TImageViewer& v) {
    v.SetLinear(img, false);
    v.SetGeometry(geo);
    v.SetLook(look);
  });
  EXPECT_EQ(gpu->LastReason(), TGpuReason::grNone) << "the card drew the frame";
  EXPECT_LE(worst, 2);
}

// With detail settings the card draws the frame, filters included, and it looks as the CPU's.
TEST(ViewerOpenGl, DetailFramesStayOnTheCard) {
  const ILinearImage img = Smooth(300, 200);
  TDetailSettings detail = DefaultDetailSettings();
  detail.SharpAmount = 60;
  detail.NoiseColor = 30;
  detail.Clarity = 25;
  detail.Dehaze = 20;
  auto gpu = std::make_shared<TGpuRenderer>();
  ASSERT_TRUE(gpu->Init()) << gpu->LastError();
  const int worst = GrabDifference(gpu, [&](TImageViewer& v) {
    v.SetLinear(img, false);
    v.SetDetail(detail);
  });
  EXPECT_EQ(gpu->LastReason(), TGpuReason::grNone) << "the card drew the frame";
  EXPECT_LE(worst, 3);
}

}  // namespace
}  // namespace orvid
