/*
 * Checks how an image is counted into a histogram and how the view shows the result. The first
 * test calls ComputeBitmapHistogram alone, over several pixel formats, an empty image and a
 * sub-picture. The second feeds such a histogram to a docked THistogramView and looks at its
 * curves, its pixels and the number of its repaints. Solid colours are used throughout, so each
 * channel falls into a single bin that is known beforehand.
 */
#include <gtest/gtest.h>

#include <QEvent>
#include <QImage>

#include "controls/UHistogramView.h"
#include "controls/foundation/UThemeTokens.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

TEST(HistogramView, BitmapFormats) {
  struct TCase {
    QImage::Format format;
    bool counted;
  };
  const TCase cases[] = {
      {QImage::Format_RGB32, true},         {QImage::Format_ARGB32, true},
      {QImage::Format_ARGB32_Premultiplied, true}, {QImage::Format_RGBA8888, true},
      {QImage::Format_RGBA8888_Premultiplied, true}, {QImage::Format_RGBX8888, false},
      {QImage::Format_RGB888, false},       {QImage::Format_Grayscale8, false},
      {QImage::Format_BGR30, false},
  };
  for (const TCase& c : cases) {
    QImage image(5, 3, c.format);
    image.fill(QColor(255, 0, 0));  // pure red, whatever the byte order
    THistogram h;
    // A leftover count, to show that the call clears the histogram even when it refuses the
    // format.
    h.B[3] = 7;
    EXPECT_EQ(ComputeBitmapHistogram(image, h), c.counted) << c.format;
    // All 5 * 3 = 15 pixels fall into the top red bin; a refused format leaves it at 0.
    EXPECT_EQ(h.R[255], c.counted ? 15u : 0u) << c.format;
    EXPECT_EQ(h.L[54], c.counted ? 15u : 0u) << c.format;
    EXPECT_EQ(h.B[3], 0u);
  }
  THistogram h;
  EXPECT_FALSE(ComputeBitmapHistogram(QImage(), h));
  EXPECT_EQ(h.Samples, 0u);
  // Rows of a sub-picture lie a longer stride apart.
  QImage big(40, 10, QImage::Format_RGB32);
  big.fill(QColor(0, 0, 255));
  // Starts 4 pixels (16 bytes) into the first row and borrows the memory of big, which must
  // outlive it. The count is 6 * 10 = 60 pixels, although a row of big holds 40.
  const QImage part(big.constBits() + 4 * 4, 6, 10, big.bytesPerLine(), QImage::Format_RGB32);
  EXPECT_TRUE(ComputeBitmapHistogram(part, h));
  EXPECT_EQ(h.B[255], 60u);
  EXPECT_EQ(h.L[19], 60u);
}

// Counts the paints of a widget.
class TPaintCounter : public QObject {
 public:
  explicit TPaintCounter(QWidget* w) { w->installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    // The event goes on to the widget, so counting does not stop it from painting.
    return false;
  }
};

TEST(HistogramViewScaled, DataAndLook) {
  test::TFormHost host(QSize(400, 200));
  auto* view = new THistogramView;
  host.Dock(view, TAlign::Top);
  EXPECT_EQ(view->height(), 110);
  EXPECT_FALSE(view->HitTest());
  EXPECT_FALSE(view->HasData());
  TPaintCounter counter(view);
  test::PumpEvents();
  // The paints caused by docking have been handled by now, so only those after this line count.
  counter.paints = 0;
  view->Clear();  // nothing held: no repaint
  test::PumpEvents();
  EXPECT_EQ(counter.paints, 0);
  view->SetHistogram(THistogram());  // no samples: repaints, shows nothing
  test::PumpEvents();
  EXPECT_EQ(counter.paints, 1);
  EXPECT_FALSE(view->HasData());

  // Renders the view afresh on each call, so it shows the current state.
  auto pixel = [&](double x, double y) { return test::PixelAt(test::Grab(view), {x, y}); };
  const double w = view->width();
  EXPECT_EQ(pixel(w / 8, 60).rgb(), QColor::fromRgba(ThemeImageDark).rgb());
  EXPECT_EQ(pixel(0, 60).rgb(), QColor::fromRgba(0xFF404040).rgb());  // border

  // Pure red: its area fills the plot at bin 255, the luminance line stands at bin 54.
  QImage red(8, 8, QImage::Format_RGB32);
  red.fill(QColor(255, 0, 0));
  THistogram h;
  ASSERT_TRUE(ComputeBitmapHistogram(red, h));
  view->SetHistogram(h);
  EXPECT_TRUE(view->HasData());
  // Curves are scaled to their peak: all 64 pixels share one bin, which therefore stands at 1.
  // Curve 0 is red and curve 3 luminance.
  EXPECT_FLOAT_EQ(view->Curves()[0][255], 1);
  EXPECT_FLOAT_EQ(view->Curves()[3][54], 1);
  const QColor area = pixel(w - 2, 60);
  EXPECT_GT(area.red(), 150);
  EXPECT_LT(area.green(), 100);
  // Zeroed again because the grabs above paint the view too.
  counter.paints = 0;
  view->Clear();
  test::PumpEvents();
  EXPECT_EQ(counter.paints, 1);
  EXPECT_FALSE(view->HasData());
  EXPECT_EQ(pixel(w - 2, 60).rgb(), QColor::fromRgba(ThemeImageDark).rgb());
}

}  // namespace
}  // namespace orvid
