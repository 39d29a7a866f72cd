// Screenshots of the viewer to look at: the fitted view with its zoom note, the busy spinner,
// the split view with both captions, the crop frame with the rotation hint, a straighten line
// being drawn, a tool's marks through the hooks, and the message of an empty viewer.
#include <gtest/gtest.h>

#include <QPainter>
#include <cmath>
#include <vector>

#include "core/UEditState.h"
#include "develop/UDisplayTransform.h"
#include "develop/ULookAssembly.h"
#include "develop/UWhiteBalance.h"
#include "render/ui/ViewerKit.h"

namespace orvid {
namespace {

using test::TViewerHost;

// A landscape with a slightly tilted horizon: sky, sun, hills and a field; made once.
ILinearImage MakeScene(int w, int h) {
  auto img = TLinearImage::Create(w, h, w, h);
  const TDisplayMatrix m = SrgbToWorkingMatrix();
  auto mix = [](double a, double b, double t) { return a + (b - a) * std::clamp(t, 0.0, 1.0); };
  // Encoded sRGB to working-space words, through a table of the 256 encoded levels per channel.
  std::vector<double> toLinear(4096);
  for (int i = 0; i < 4096; ++i) toLinear[i] = SrgbToLinear(i / 4095.0);
  auto lin = [&](double v) { return toLinear[static_cast<int>(std::clamp(v, 0.0, 1.0) * 4095 + 0.5)]; };
  auto word = [](double v) { return static_cast<std::uint16_t>(std::clamp(v, 0.0, 1.0) * 65535); };
  std::vector<double> horizon(w);
  for (int x = 0; x < w; ++x) {
    const double u = double(x) / w;
    horizon[x] = 0.58 + 0.035 * (u - 0.5) + 0.04 * std::sin(u * 7.0) + 0.015 * std::sin(u * 23.0 + 1);
  }
  for (int y = 0; y < h; ++y) {
    std::uint16_t* row = img->Row(y);
    const double v = double(y) / h;
    for (int x = 0; x < w; ++x) {
      const double u = double(x) / w;
      double r, g, b;
      if (v < horizon[x]) {
        const double t = v / horizon[x];
        r = mix(0.30, 0.93, t);
        g = mix(0.50, 0.80, t);
        b = mix(0.82, 0.66, t);
        const double d2 = std::pow((u - 0.7) * w / h, 2) + std::pow(v - 0.28, 2);
        if (d2 < 0.06) {
          const double glow = std::exp(-d2 / 0.01);
          r = mix(r, 1.0, glow);
          g = mix(g, 0.93, glow);
          b = mix(b, 0.78, glow);
        }
      } else {
        const double t = (v - horizon[x]) / (1 - horizon[x]);
        const double stripes = 0.06 * std::sin((u - 0.5) * 60 / (0.3 + t) + t * 9);
        r = mix(0.36, 0.20, t) + stripes * 0.5;
        g = mix(0.50, 0.34, t) + stripes;
        b = mix(0.22, 0.12, t);
      }
      const double lr = lin(r), lg = lin(g), lb = lin(b);
      for (int c = 0; c < 3; ++c) row[x * 3 + c] = word(m[c * 3] * lr + m[c * 3 + 1] * lg + m[c * 3 + 2] * lb);
    }
  }
  return img;
}

const ILinearImage& Scene() {
  static const ILinearImage scene = MakeScene(1200, 800);
  return scene;
}

IDevelopLookRef WarmLook(int w, int h) {
  const IEditState state = EmptyEditState()->Apply({
      TEditChange::Number("g.exposure", 0.2),
      TEditChange::Number("g.contrast", 30),
      TEditChange::Number("g.saturation", 35),
      TEditChange::Number("g.vigAmount", -40),
  });
  return BuildDevelopLook(state, {}, w, h, NeutralWhiteBalance(), 0);
}

struct TShotViewer : TViewerHost {
  TShotViewer() : TViewerHost(800, 540) {
    Viewer->SetLinear(Scene(), false);
    Viewer->SetFitCaption("Fit");
    Viewer->SetBeforeCaption("Before");
    Viewer->SetAfterCaption("After");
  }
};

TEST(ViewerShots, FitWithZoomNote) {
  TShotViewer host;
  host.Viewer->ZoomFit();
  test::Shoot(host.Viewer, "viewer-fit-note");
  host.Viewer->Zoom100();
  test::Shoot(host.Viewer, "viewer-100-note");
}

TEST(ViewerShots, BusySpinner) {
  TShotViewer host;
  host.Viewer->SetBusy(true);
  host.Now += 400;
  for (int i = 0; i < 5; ++i) host.Viewer->BusyTimerTick();
  test::Shoot(host.Viewer, "viewer-spinner");
}

TEST(ViewerShots, SplitBeforeAfter) {
  TShotViewer host;
  host.Viewer->SetLook(WarmLook(1200, 800));
  host.Viewer->RefineTimerTick();
  host.Viewer->SetSplitMode(true);
  test::Shoot(host.Viewer, "viewer-split");
}

TEST(ViewerShots, CropFrameAndRotationHint) {
  TShotViewer host;
  host.Viewer->SetCropMode(true);
  host.Viewer->SetCropRect({144, 96, 1056, 704});
  // Hover just outside the frame's right edge: the rotation zone.
  const QPointF corner = host.Viewer->PictureToLocal(1056, 400);
  test::MoveMouse(host.Viewer, corner + QPointF(24, 0));
  test::Shoot(host.Viewer, "viewer-crop");
  // Turning: the fine grid replaces the thirds.
  test::PressMouse(host.Viewer, corner + QPointF(24, 0));
  test::MoveMouse(host.Viewer, corner + QPointF(24, 30));
  test::Shoot(host.Viewer, "viewer-crop-turning");
  test::ReleaseMouse(host.Viewer, corner + QPointF(24, 30));
}

TEST(ViewerShots, StraightenLineBeingDrawn) {
  TShotViewer host;
  host.Viewer->SetCropMode(true);
  host.Viewer->SetCropRect({0, 0, 1200, 800});
  host.Viewer->SetStraightenTool(true);
  const QPointF from = host.Viewer->PictureToLocal(192, 472), to = host.Viewer->PictureToLocal(968, 480);
  test::PressMouse(host.Viewer, from);
  test::MoveMouse(host.Viewer, (from + to) / 2);
  test::MoveMouse(host.Viewer, to);
  test::Shoot(host.Viewer, "viewer-straighten");
  test::ReleaseMouse(host.Viewer, to);
}

// Marks as a spot tool would paint them: a target circle, its source, the line between.
TEST(ViewerShots, HookMarks) {
  TShotViewer host;
  TImageViewer* v = host.Viewer;
  const TConnection vOverlayPaintLink = v->OnOverlayPaint.Connect([v](QPainter& canvas) {
    const QPointF target = v->PictureToLocal(416, 304), source = v->PictureToLocal(608, 240);
    const double radius = 32 * v->Zoom() / v->devicePixelRatioF();
    for (const auto& [width, colour] : {std::pair{3.0, QColor(0, 0, 0, 150)}, std::pair{1.5, QColor(240, 240, 240)}}) {
      canvas.setPen(QPen(colour, width));
      canvas.setBrush(Qt::NoBrush);
      canvas.drawEllipse(target, radius, radius);
      canvas.drawEllipse(source, radius, radius);
      canvas.drawLine(target + (source - target) * (radius / std::hypot(source.x() - target.x(), source.y() - target.y())),
                      source - (source - target) * (radius / std::hypot(source.x() - target.x(), source.y() - target.y())));
    }
  });
  v->SetOverlayMode(true);
  test::Shoot(v, "viewer-hook");
}

TEST(ViewerShots, EmptyWithMessage) {
  TViewerHost host(800, 540);
  host.Viewer->SetMessage("This file has no embedded preview. Open it in Develop to see it.");
  test::Shoot(host.Viewer, "viewer-message");
}

}  // namespace
}  // namespace orvid
