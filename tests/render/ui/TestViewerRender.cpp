// What the viewer draws and when: its frames against the CPU renderer, drafts and their refine,
// the GPU renderer first and the CPU when it refuses or is gone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/UEditState.h"
#include "develop/UGeometry.h"
#include "develop/ULookAssembly.h"
#include "develop/UWhiteBalance.h"
#include "render/UViewRender.h"
#include "render/ui/ViewerKit.h"

namespace orvid {
namespace {

using test::TSpyGpu;
using test::TViewerHost;

constexpr std::uint32_t kBack = 0xFF1C1C1C;

IDevelopLookRef LookFor(int nw, int nh, double exposure = 0.35) {
  const IEditState state = EmptyEditState()->Apply({
      TEditChange::Number("g.exposure", exposure),
      TEditChange::Number("g.contrast", 18),
      TEditChange::Number("g.saturation", 12),
      TEditChange::Number("g.vigAmount", -30),
  });
  return BuildDevelopLook(state, {}, nw, nh, NeutralWhiteBalance(), 0);
}

TDetailSettings SomeDetail() {
  TDetailSettings d = DefaultDetailSettings();
  d.SharpAmount = 60;
  d.Clarity = 25;
  return d;
}

IGeometry StraightenedCrop(int sw, int sh) {
  TGeometrySettings g;
  g.Angle = 4;
  g.HasCrop = true;
  g.Crop = {0.1, 0.08, 0.92, 0.9};
  return CreateGeometry(sw, sh, g, false);
}

// The frame the viewer should show: the CPU renderer (and the detail filters) over the level the
// viewer picks, at its zoom and origin, in device pixels.
std::vector<std::uint32_t> Expected(const TImageViewer& v, const ILinearImage& img, const IDevelopLookRef& look,
                                    const IGeometry& geo, const TDetailSettings* detail, int w, int h) {
  std::vector<std::uint32_t> out(std::size_t(w) * h);
  TLinearPyramid pyramid(img);
  const double zoom = v.Zoom();
  auto* bytes = reinterpret_cast<std::uint8_t*>(out.data());
  RenderLinearView(pyramid.PickLevel(zoom), zoom, v.State().OriginX(), v.State().OriginY(), bytes,
                   std::int64_t{w} * 4, w, h, kBack, look, geo);
  if (detail) ApplyDetail(bytes, std::int64_t{w} * 4, w, h, *detail, zoom);
  return out;
}

int CountDifferences(const QImage& grab, const std::vector<std::uint32_t>& expected, int w, int h) {
  int wrong = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if ((grab.pixel(x, y) & 0xFFFFFFu) != (expected[std::size_t(y) * w + x] & 0xFFFFFFu)) ++wrong;
  return wrong;
}

struct TFrameCase {
  const char* Name;
  bool Look, Detail, Geometry, Zoomed;
};

// At scale 1 and (as its own CTest entry) at scale 2: the grab is the renderer's frame pixel for
// pixel, fitted and zoomed to 100 % and panned.
TEST(ViewerFrameScaled, GrabEqualsTheRendererAtDeviceSize) {
  const TFrameCase cases[] = {
      {"plain fit", false, false, false, false},
      {"look and detail, fit", true, true, false, false},
      {"geometry, look, detail, 100 % panned", true, true, true, true},
      {"look, 100 % panned", true, false, false, true},
  };
  const ILinearImage img = test::NoiseImage(700, 500);
  for (const TFrameCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TViewerHost host(300, 200);
    TImageViewer* v = host.Viewer;
    v->SetLinear(img, false);
    const IDevelopLookRef look = c.Look ? LookFor(700, 500) : nullptr;
    const IGeometry geo = c.Geometry ? StraightenedCrop(700, 500) : nullptr;
    const TDetailSettings detail = SomeDetail();
    v->SetGeometry(geo);
    v->SetLook(look);
    if (c.Detail) v->SetDetail(detail);
    if (c.Zoomed) {
      v->Zoom100();
      test::DragMouse(v, {200, 150}, {120, 110});
      EXPECT_FALSE(v->IsFit());
      host.Now += 2000;  // the zoom note goes
      v->BusyTimerTick();
    }
    const QImage grab = test::Grab(v);
    const double s = test::ScaleFactor();
    const int w = static_cast<int>(std::nearbyint(300 * s)), h = static_cast<int>(std::nearbyint(200 * s));
    ASSERT_EQ(grab.width(), w);
    ASSERT_EQ(grab.height(), h);
    EXPECT_EQ(v->State().ViewW(), w);
    const auto expected = Expected(*v, img, look, geo, c.Detail ? &detail : nullptr, w, h);
    EXPECT_EQ(CountDifferences(grab, expected, w, h), 0);
  }
}

// A size that is not a whole number of device pixels: the frame covers what it can, and what is
// left at the right and bottom edges is background, never stale pixels.
TEST(ViewerFrameScaled, OddSizesLeaveNoUnpaintedEdge) {
  TViewerHost host(303, 203);
  const ILinearImage img = test::NoiseImage(200, 200);
  host.Viewer->SetLinear(img, false);
  host.Viewer->Zoom100();
  test::DragMouse(host.Viewer, {150, 100}, {100, 60});
  host.Now += 2000;
  host.Viewer->BusyTimerTick();
  const QImage grab = test::Grab(host.Viewer);
  const int vw = static_cast<int>(host.Viewer->State().ViewW()), vh = static_cast<int>(host.Viewer->State().ViewH());
  ASSERT_GE(grab.width(), vw);
  ASSERT_GE(grab.height(), vh);
  const auto expected = Expected(*host.Viewer, img, nullptr, nullptr, nullptr, vw, vh);
  EXPECT_EQ(CountDifferences(grab, expected, vw, vh), 0);
  int stale = 0;
  for (int y = 0; y < grab.height(); ++y)
    for (int x = 0; x < grab.width(); ++x)
      if ((x >= vw || y >= vh) && grab.pixel(x, y) != kBack) ++stale;
  EXPECT_EQ(stale, 0);
}

// Which paints after which change draw a half-size draft. The spy refuses every frame (so the
// CPU draws it) and moves the clock by the frame's cost while it is asked.
struct TDraftCase {
  const char* Name;
  double FullMs;
  double ViewW, ViewH;
  std::function<void(TViewerHost&)> Change;
  bool Draft;
};

TEST(ViewerDrafts, OnlyEditsOfSlowFramesDraft) {
  const ILinearImage img = test::NoiseImage(400, 300, 1600, 1200);
  const IDevelopLookRef look = LookFor(1600, 1200);
  auto setLook = [&](TViewerHost& h) { h.Viewer->SetLook(LookFor(1600, 1200, 0.5)); };
  const TDraftCase cases[] = {
      {"look, slow frames", 60, 800, 600, setLook, true},
      {"look, quick frames", 40, 800, 600, setLook, false},
      {"look, narrow view", 60, 95, 600, setLook, false},
      {"look, low view", 60, 800, 95, setLook, false},
      {"look, view of 96", 60, 96, 96, setLook, true},
      {"detail", 60, 800, 600, [](TViewerHost& h) { h.Viewer->SetDetail(SomeDetail()); }, true},
      {"geometry", 60, 800, 600, [](TViewerHost& h) { h.Viewer->SetGeometry(StraightenedCrop(1600, 1200)); }, true},
      {"zoom", 60, 800, 600, [](TViewerHost& h) { h.Viewer->ZoomIn(); }, false},
      {"pan", 60, 800, 600,
       [](TViewerHost& h) {
         h.Viewer->Zoom100();
         test::Grab(h.Viewer);
         test::DragMouse(h.Viewer, {400, 300}, {300, 250});
       },
       false},
      {"resize", 60, 800, 600, [](TViewerHost& h) { h.Viewer->SetBounds(0, 0, 700, 500); }, false},
      {"new picture after an edit", 60, 800, 600,
       [&](TViewerHost& h) {
         h.Viewer->SetLook(LookFor(1600, 1200, 0.5));
         h.Viewer->SetLinear(test::NoiseImage(800, 600, 1600, 1200), true);
       },
       false},
  };
  for (const TDraftCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TViewerHost host(c.ViewW, c.ViewH);
    auto gpu = std::make_shared<TSpyGpu>();
    gpu->During = [&] { host.Now += c.FullMs; };
    host.Viewer->SetGpu(gpu);
    host.Viewer->SetLinear(img, false);
    host.Viewer->SetLook(look);
    host.Viewer->RefineTimerTick();
    test::Grab(host.Viewer);
    ASSERT_DOUBLE_EQ(host.Viewer->LastFullMs(), c.FullMs);
    gpu->Calls.clear();
    c.Change(host);
    test::Grab(host.Viewer);
    ASSERT_FALSE(gpu->Calls.empty());
    const TSpyGpu::TCall last = gpu->Calls.back();
    const double vw = host.Viewer->State().ViewW(), vh = host.Viewer->State().ViewH();
    if (c.Draft) {
      EXPECT_EQ(last.W, (static_cast<int>(vw) + 1) / 2);
      EXPECT_EQ(last.H, (static_cast<int>(vh) + 1) / 2);
      EXPECT_DOUBLE_EQ(last.Zoom, host.Viewer->Zoom() * 0.5);
      EXPECT_TRUE(host.Viewer->RefineTimerActive());
    } else {
      EXPECT_EQ(last.W, vw);
      EXPECT_EQ(last.H, vh);
      EXPECT_FALSE(host.Viewer->RefineTimerActive());
    }
  }
}

// 800 x 600 and a 60 ms frame: edits draft at 400 x 300 and push the refine back; the full frame
// comes when the refine ticks, once, and a paint after it renders nothing.
TEST(ViewerDrafts, RefineDrawsTheFullFrameAfterTheLastEdit) {
  TViewerHost host(800, 600);
  auto gpu = std::make_shared<TSpyGpu>();
  gpu->During = [&] { host.Now += 60; };
  host.Viewer->SetGpu(gpu);
  host.Viewer->SetLinear(test::NoiseImage(400, 300, 1600, 1200), false);
  test::Grab(host.Viewer);
  gpu->Calls.clear();
  for (double exposure : {0.1, 0.2, 0.3}) {
    host.Viewer->SetLook(LookFor(1600, 1200, exposure));
    test::Grab(host.Viewer);
    test::Grab(host.Viewer);  // a second paint reuses the draft
  }
  ASSERT_EQ(gpu->Calls.size(), 3u);
  for (const auto& call : gpu->Calls) {
    EXPECT_EQ(call.W, 400);
    EXPECT_EQ(call.H, 300);
  }
  EXPECT_TRUE(host.Viewer->RefineTimerActive());
  EXPECT_EQ(host.Viewer->findChildren<QTimer*>().size(), 2);
  gpu->Calls.clear();
  host.Viewer->RefineTimerTick();
  EXPECT_FALSE(host.Viewer->RefineTimerActive());
  test::Grab(host.Viewer);
  ASSERT_EQ(gpu->Calls.size(), 1u);
  EXPECT_EQ(gpu->Calls[0].W, 800);
  EXPECT_EQ(gpu->Calls[0].H, 600);
  test::Grab(host.Viewer);
  EXPECT_EQ(gpu->Calls.size(), 1u);
}

TEST(ViewerDrafts, EqualDetailRendersNothing) {
  TViewerHost host(200, 150);
  auto gpu = std::make_shared<TSpyGpu>();
  gpu->During = [&] { host.Now += 60; };
  host.Viewer->SetGpu(gpu);
  host.Viewer->SetLinear(test::NoiseImage(100, 80), false);
  host.Viewer->SetDetail(SomeDetail());
  host.Viewer->RefineTimerTick();
  test::Grab(host.Viewer);
  gpu->Calls.clear();
  host.Viewer->SetDetail(SomeDetail());
  test::Grab(host.Viewer);
  EXPECT_TRUE(gpu->Calls.empty());
  EXPECT_FALSE(host.Viewer->RefineTimerActive());
}

// The GPU gets the look, the geometry and the detail, and the before side only the geometry.
TEST(ViewerGpu, AcceptedFramesAreTheGpus) {
  TViewerHost host(200, 150);
  auto gpu = std::make_shared<TSpyGpu>();
  gpu->Accept = true;
  host.Viewer->SetGpu(gpu);
  EXPECT_EQ(host.Viewer->Gpu(), gpu);
  host.Viewer->SetLinear(test::NoiseImage(300, 200), false);
  host.Viewer->SetGeometry(StraightenedCrop(300, 200));
  host.Viewer->SetLook(LookFor(300, 200));
  host.Viewer->SetDetail(SomeDetail());
  host.Viewer->SetSplitMode(true);
  host.Viewer->RefineTimerTick();
  gpu->Calls.clear();
  const QImage grab = test::Grab(host.Viewer);
  ASSERT_EQ(gpu->Calls.size(), 2u);
  EXPECT_TRUE(gpu->Calls[0].Look && gpu->Calls[0].Geometry && gpu->Calls[0].Detail);
  EXPECT_TRUE(!gpu->Calls[1].Look && gpu->Calls[1].Geometry && !gpu->Calls[1].Detail);
  EXPECT_EQ(test::PixelAt(grab, {150, 120}).rgba(), gpu->Fill);
}

// A renderer that refuses, one that throws, and one destroyed before the viewer: the CPU frame,
// and nothing touches the renderer once it is gone.
TEST(ViewerGpu, RefusedFailedOrGoneMeansTheCpuFrame) {
  const ILinearImage img = test::NoiseImage(160, 120);
  enum TKind { kRefusing, kThrowing, kGone };
  for (const TKind kind : {kRefusing, kThrowing, kGone}) {
    SCOPED_TRACE(kind);
    TViewerHost host(160, 120);
    auto gpu = std::make_shared<TSpyGpu>();
    gpu->Accept = kind == kGone;  // the one that goes would have drawn green
    gpu->Throw = kind == kThrowing;
    host.Viewer->SetGpu(gpu);
    host.Viewer->SetLinear(img, false);
    if (kind == kGone) {
      test::Grab(host.Viewer);
      EXPECT_EQ(gpu->Calls.size(), 1u);
      gpu.reset();
      EXPECT_EQ(host.Viewer->Gpu(), nullptr);
      host.Viewer->SetLook(nullptr);  // a new frame is due
    }
    const QImage grab = test::Grab(host.Viewer);
    if (gpu) {
      EXPECT_EQ(gpu->Calls.size(), 1u);
    }
    const int w = grab.width(), h = grab.height();
    const auto expected = Expected(*host.Viewer, img, nullptr, nullptr, nullptr, w, h);
    EXPECT_EQ(CountDifferences(grab, expected, w, h), 0);
  }
}

// A geometry made for another size of the photo is ignored: the native size and the frame are
// the image's own.
TEST(Viewer, GeometryOfAnotherSourceSizeIsIgnored) {
  TViewerHost host(200, 150);
  const ILinearImage img = test::NoiseImage(200, 150);
  host.Viewer->SetLinear(img, false);
  host.Viewer->SetGeometry(StraightenedCrop(400, 300));
  EXPECT_EQ(host.Viewer->State().NativeW(), 200);
  EXPECT_EQ(host.Viewer->State().NativeH(), 150);
  host.Viewer->RefineTimerTick();
  const QImage grab = test::Grab(host.Viewer);
  const auto expected = Expected(*host.Viewer, img, nullptr, nullptr, nullptr, grab.width(), grab.height());
  EXPECT_EQ(CountDifferences(grab, expected, grab.width(), grab.height()), 0);
  const IGeometry own = StraightenedCrop(200, 150);
  host.Viewer->SetGeometry(own);
  EXPECT_EQ(host.Viewer->State().NativeW(), own->OutputWidth());
  EXPECT_EQ(host.Viewer->State().NativeH(), own->OutputHeight());
}

}  // namespace
}  // namespace orvid
