// Screenshots of the viewer, each checked for what it shows: the fitted view with its zoom note, the busy spinner,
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
#include "controls/foundation/UTextMeasure.h"
#include "controls/foundation/UThemeTokens.h"
#include "uikit/ShotCheck.h"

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

// The zoom note: a label at the lower left, gone once its time is up.
void ExpectNoteAtLowerLeft(TShotViewer& host, const QImage& withNote) {
  TImageViewer* v = host.Viewer;
  ASSERT_TRUE(v->NoteActive());
  host.Now += 60000;
  v->BusyTimerTick();
  ASSERT_FALSE(v->NoteActive());
  const double noteWidth = 20 + MeasureTextWidth(v->ZoomNoteText(), 12);
  EXPECT_TRUE(test::Inside(test::ChangedBox(withNote, test::Grab(v)), QRectF(12, v->height() - 34, noteWidth, 22)));
}

TEST(ViewerShots, FitWithZoomNote) {
  TShotViewer host;
  host.Viewer->ZoomFit();
  ExpectNoteAtLowerLeft(host, test::Shoot(host.Viewer, "viewer-fit-note"));
  host.Viewer->Zoom100();
  ExpectNoteAtLowerLeft(host, test::Shoot(host.Viewer, "viewer-100-note"));
}

TEST(ViewerShots, BusySpinner) {
  TShotViewer host;
  const QImage idle = test::Grab(host.Viewer);
  host.Viewer->SetBusy(true);
  host.Now += 400;
  for (int i = 0; i < 5; ++i) host.Viewer->BusyTimerTick();
  const QImage busy = test::Shoot(host.Viewer, "viewer-spinner");
  // A dark disc of radius 29 in the middle, with the accent's arc on its ring.
  const QPointF c(host.Viewer->width() / 2.0, host.Viewer->height() / 2.0);
  const QRectF disc(c.x() - 29, c.y() - 29, 58, 58);
  EXPECT_TRUE(test::Inside(test::ChangedBox(idle, busy), disc));
  EXPECT_GT(test::ChangedBox(idle, busy).width(), 50);
  EXPECT_GT(test::ShareNear(busy, disc, ThemeAccent, 40), 0.01);
}

TEST(ViewerShots, SplitBeforeAfter) {
  TShotViewer host;
  TImageViewer* v = host.Viewer;
  v->SetLook(WarmLook(1200, 800));
  v->RefineTimerTick();
  const QImage after = test::Grab(v);
  v->SetSplitMode(true);
  const QImage split = test::Shoot(v, "viewer-split");
  const double x = v->SplitPos() * v->width(), w = v->width(), h = v->height();
  // Left of the divider the picture without the look; right of it, below the caption, the look.
  EXPECT_GT(test::ChangedBox(after, split, QRectF(0, 40, x - 16, h - 80)).width(), (x - 16) * 0.9);
  EXPECT_TRUE(test::ChangedBox(after, split, QRectF(x + 16, 40, w - x - 16, h - 40)).isEmpty());
  // The after caption right of the divider, at the top.
  const double caption = MeasureTextWidth(v->AfterCaption(), 11);
  EXPECT_TRUE(test::Inside(test::ChangedBox(after, split, QRectF(x + 16, 0, w - x - 16, 40)),
                           QRectF(x + 12, 12, caption + 16, 20)));
}

TEST(ViewerShots, CropFrameAndRotationHint) {
  TShotViewer host;
  TImageViewer* v = host.Viewer;
  const QImage plain = test::Grab(v);
  v->SetCropMode(true);
  v->SetCropRect({144, 96, 1056, 704});
  const QRectF frame(v->PictureToLocal(144, 96), v->PictureToLocal(1056, 704));
  const QImage framed = test::Grab(v);
  // Hover just outside the frame's right edge: the rotation zone.
  const QPointF corner = v->PictureToLocal(1056, 400);
  test::MoveMouse(v, corner + QPointF(24, 0));
  const QImage hint = test::Shoot(v, "viewer-crop");
  // Outside the frame is shaded; inside it the picture is as it was.
  for (const QPointF outside : {QPointF(frame.left() / 2, frame.top() / 2), QPointF(frame.left() / 2, frame.center().y())})
    EXPECT_LT(test::PixelAt(framed, outside).lightness(), test::PixelAt(plain, outside).lightness() * 0.6);
  const QPointF inside = frame.topLeft() + QPointF(10, 10);
  EXPECT_NEAR(test::PixelAt(framed, inside).lightness(), test::PixelAt(plain, inside).lightness(), 4);
  EXPECT_GT(test::PixelAt(framed, QPointF(frame.left() + 0.5, frame.center().y())).lightness(), 200);
  // The rotation hint, a small arc under the pointer.
  const QPointF hintAt = corner + QPointF(24, 0) + QPointF(16, 22);
  EXPECT_TRUE(test::Inside(test::ChangedBox(framed, hint), QRectF(hintAt - QPointF(12, 12), QSizeF(24, 24))));
  // Turning: a fine grid over the whole frame.
  test::PressMouse(v, corner + QPointF(24, 0));
  test::MoveMouse(v, corner + QPointF(24, 30));
  const QImage turning = test::Shoot(v, "viewer-crop-turning");
  const QRectF interior = frame.adjusted(4, 4, -4, -4);
  EXPECT_GT(test::ChangedBox(hint, turning, interior).width(), interior.width() - 40);
  EXPECT_GT(test::ChangedBox(hint, turning, interior).height(), interior.height() - 40);
  test::ReleaseMouse(v, corner + QPointF(24, 30));
}

TEST(ViewerShots, StraightenLineBeingDrawn) {
  TShotViewer host;
  TImageViewer* v = host.Viewer;
  v->SetCropMode(true);
  v->SetCropRect({0, 0, 1200, 800});
  v->SetStraightenTool(true);
  const QPointF from = v->PictureToLocal(192, 472), to = v->PictureToLocal(968, 480);
  const QImage before = test::Grab(v);
  test::PressMouse(v, from);
  test::MoveMouse(v, (from + to) / 2);
  test::MoveMouse(v, to);
  const QImage drawing = test::Shoot(v, "viewer-straighten");
  // The fine grid covers the whole frame while the line is drawn.
  EXPECT_GT(test::ChangedBox(before, drawing).width(), v->width() * 0.9);
  // The line runs from the press to the pointer: moving the pointer changes only what lies
  // between the press and the two places of the pointer.
  const QPointF lower = to + QPointF(0, 60);
  test::MoveMouse(v, lower);
  const QRectF moved = test::ChangedBox(drawing, test::Grab(v));
  EXPECT_TRUE(test::Inside(moved, QRectF(from, to).united(QRectF(from, lower)).normalized().adjusted(-6, -6, 6, 6)));
  EXPECT_GT(moved.width(), (to.x() - from.x()) * 0.8);
  test::MoveMouse(v, to);
  test::ReleaseMouse(v, to);
}

// Marks as a spot tool would paint them: a target circle, its source, the line between.
TEST(ViewerShots, HookMarks) {
  TShotViewer host;
  TImageViewer* v = host.Viewer;
  const QPointF target = v->PictureToLocal(416, 304), source = v->PictureToLocal(608, 240);
  const double radius = 32 * v->Zoom() / v->devicePixelRatioF();
  const TConnection vOverlayPaintLink = v->OnOverlayPaint.Connect([&](QPainter& canvas) {
    for (const auto& [width, colour] : {std::pair{3.0, QColor(0, 0, 0, 150)}, std::pair{1.5, QColor(240, 240, 240)}}) {
      canvas.setPen(QPen(colour, width));
      canvas.setBrush(Qt::NoBrush);
      canvas.drawEllipse(target, radius, radius);
      canvas.drawEllipse(source, radius, radius);
      canvas.drawLine(target + (source - target) * (radius / std::hypot(source.x() - target.x(), source.y() - target.y())),
                      source - (source - target) * (radius / std::hypot(source.x() - target.x(), source.y() - target.y())));
    }
  });
  const QImage before = test::Grab(v);
  v->SetOverlayMode(true);
  v->InvalidateOverlay();
  const QImage marked = test::Shoot(v, "viewer-hook");
  // The two circles and the line between them, and nothing else.
  const QRectF circles = QRectF(target - QPointF(radius, radius), QSizeF(2 * radius, 2 * radius))
                             .united(QRectF(source - QPointF(radius, radius), QSizeF(2 * radius, 2 * radius)))
                             .adjusted(-3, -3, 3, 3);
  const QRectF changed = test::ChangedBox(before, marked);
  EXPECT_TRUE(test::Inside(changed, circles));
  EXPECT_GT(changed.width(), circles.width() - 8);
}

TEST(ViewerShots, EmptyWithMessage) {
  TViewerHost host(800, 540);
  TImageViewer* v = host.Viewer;
  v->SetMessage("This file has no embedded preview. Open it in Develop to see it.");
  const QImage shot = test::Shoot(v, "viewer-message");
  // The text in the middle, inside the margins it is given.
  const QRectF text = test::InkBox(shot, QRectF(0, 0, v->width(), v->height()), v->BackColor());
  EXPECT_TRUE(test::Inside(text, QRectF(24, 0, v->width() - 48, v->height())));
  EXPECT_NEAR(text.center().x(), v->width() / 2.0, 3);
  EXPECT_NEAR(text.center().y(), v->height() / 2.0, 3);
}

}  // namespace
}  // namespace orvid
