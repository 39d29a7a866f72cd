#pragma once
// What the viewer tests share: small linear images, a GPU renderer that writes down what it was
// asked, a clock the test moves, timers that only the test ticks, and a viewer in a window.
#include <QEvent>
#include <QImage>
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "develop/ULinearImage.h"
#include "render/UGpuViewRenderer.h"
#include "render/ui/UImageViewer.h"
#include "uikit/UiKit.h"

namespace orvid::test {

// A w x h image of varied words standing for a photo of nw x nh native pixels.
inline ILinearImage NoiseImage(int w, int h, int nw = -1, int nh = -1, std::uint32_t seed = 7) {
  auto img = TLinearImage::Create(w, h, nw > 0 ? nw : w, nh > 0 ? nh : h);
  std::uint32_t state = seed;
  for (std::int64_t i = 0; i < std::int64_t{w} * h * 3; ++i) {
    state = state * 1664525u + 1013904223u;
    img->Pixels()[i] = static_cast<std::uint16_t>(state >> 16);
  }
  return img;
}

// One colour everywhere (words of linear light).
inline ILinearImage FlatImage(int w, int h, std::uint16_t r, std::uint16_t g, std::uint16_t b) {
  auto img = TLinearImage::Create(w, h, w, h);
  for (std::int64_t i = 0; i < std::int64_t{w} * h; ++i) {
    img->Pixels()[i * 3] = r;
    img->Pixels()[i * 3 + 1] = g;
    img->Pixels()[i * 3 + 2] = b;
  }
  return img;
}

// Writes down every frame it is asked for; refuses them unless told to accept, then fills the
// frame with one colour (or, told to, throw). `During` runs inside each call (a test moves its clock there, as if
// the frame took that long).
class TSpyGpu : public IGpuViewRenderer {
 public:
  struct TCall {
    int W = 0, H = 0;
    double Zoom = 0;
    bool Look = false, Geometry = false, Detail = false;
  };
  std::vector<TCall> Calls;
  bool Accept = false;
  bool Throw = false;
  std::uint32_t Fill = 0xFF00C000;
  std::function<void()> During;

  bool Ready() const override { return true; }
  bool Render(const ILinearImage& source, double zoom, double originX, double originY, std::uint8_t* dest,
              std::int64_t pitch, int destW, int destH, std::uint32_t back, const IDevelopLookRef& look,
              const IGeometry& geometry, const TDetailSettings* detail) override {
    Calls.push_back({destW, destH, zoom, look != nullptr, geometry != nullptr, detail != nullptr});
    if (During) During();
    if (Throw) throw std::runtime_error("device lost");
    if (!Accept) return false;
    for (int y = 0; y < destH; ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(dest + pitch * y);
      for (int x = 0; x < destW; ++x) row[x] = Fill;
    }
    return true;
  }
};

// Keeps the timers of an object from firing by themselves: they still start and stop, and the
// test calls their ticks when it wants them.
class TTimerFreeze : public QObject {
 public:
  explicit TTimerFreeze(QObject* owner) {
    for (QTimer* timer : owner->findChildren<QTimer*>()) timer->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override { return event->type() == QEvent::Timer; }
};

// A viewer of w x h local units in a shown window, with the test's clock and frozen timers.
struct TViewerHost {
  TFormHost Host;
  TImageViewer* Viewer;
  double Now = 1000;
  std::unique_ptr<TTimerFreeze> Freeze;

  explicit TViewerHost(double w = 400, double h = 300) {
    Viewer = new TImageViewer(Host.Form());
    Viewer->SetBounds(0, 0, w, h);
    Viewer->show();
    Viewer->SetClock([this] { return Now; });
    Freeze = std::make_unique<TTimerFreeze>(Viewer);
    PumpEvents();
  }
};

}  // namespace orvid::test
