/*
 * Counts the pixels of a picture into a histogram and paints histograms as curves.
 * ComputeBitmapHistogram derives the byte order from the image format and passes the raw rows on
 * for counting. SetHistogram turns counts into curves, which Paint scales to the widget's current
 * size. The flag hasData_ links them: it decides whether Paint draws the curves or just the grid
 * and border.
 */
#include "controls/UHistogramView.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "controls/foundation/UThemeTokens.h"

namespace orvid {
namespace {

constexpr double kHeight = 110;
constexpr std::uint32_t kGrid = 0xFF303030;
constexpr std::uint32_t kBorder = 0xFF404040;
// Red, green and blue areas, then the luminance line.
constexpr std::uint32_t kChannelColours[4] = {0xA0E5484D, 0xA046C26A, 0xA04A8DF0, 0xCCE0E0E0};

}  // namespace

bool ComputeBitmapHistogram(const QImage& image, THistogram& histogram) {
  histogram.Clear();
  if (image.isNull() || image.width() <= 0 || image.height() <= 0) return false;
  bool redFirst = false;
  switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
      redFirst = false;  // 0xAARRGGBB words: blue first in memory
      break;
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied:
      redFirst = true;
      break;
    default:
      return false;
  }
  // The stride is the image's own, because rows can be padded beyond width * 4 bytes.
  ComputeHistogram(image.constBits(), image.width(), image.height(), image.bytesPerLine(), redFirst, histogram,
                   kHistogramSamples);
  return histogram.Samples > 0;
}

THistogramView::THistogramView(QWidget* parent) : TOrvidControl(parent) {
  resize(width(), static_cast<int>(kHeight));
  SetHitTest(false);
}

void THistogramView::SetHistogram(const THistogram& histogram) {
  // An empty histogram hides the old curves without erasing them, so Curves() matches what is
  // shown only while HasData() is true.
  hasData_ = histogram.Samples != 0;
  if (hasData_) curves_ = HistogramCurves(histogram);
  Repaint();
}

void THistogramView::Clear() {
  if (!hasData_) return;
  hasData_ = false;
  Repaint();
}

void THistogramView::Paint(QPainter& canvas) {
  const QRectF local(0, 0, width(), height());
  canvas.fillRect(local, QColor::fromRgba(ThemeImageDark));
  const QRectF plot = local.adjusted(1, 4, -1, -1);
  canvas.setPen(QPen(QColor::fromRgba(kGrid), 1));
  for (int i = 1; i <= 3; ++i) {
    // Centred on a pixel column so that the line stays one pixel wide.
    const double x = std::floor(plot.left() + plot.width() * i / 4) + 0.5;
    canvas.drawLine(QPointF(x, 1), QPointF(x, local.bottom() - 1));
  }
  if (hasData_) {
    for (int c = 0; c < 4; ++c) {
      // Starting and ending on the baseline makes the outline an area. Level 0 lands on the left
      // edge and 255 on the right: at a width of 257 the plot is 255 wide, so level 128 is at x =
      // 129.
      QPainterPath path(plot.bottomLeft());
      for (int j = 0; j < 256; ++j)
        path.lineTo(plot.left() + plot.width() * j / 255, plot.bottom() - plot.height() * curves_[c][j]);
      path.lineTo(plot.bottomRight());
      const QColor colour = QColor::fromRgba(kChannelColours[c]);
      if (c < 3) {
        path.closeSubpath();
        canvas.fillPath(path, colour);
      } else {
        canvas.strokePath(path, QPen(colour, 1));
      }
    }
  }
  canvas.setPen(QPen(QColor::fromRgba(kBorder), 1));
  canvas.setBrush(Qt::NoBrush);
  // The half-pixel inset puts the 1-wide pen exactly on the outermost pixels.
  canvas.drawRect(local.adjusted(0.5, 0.5, -0.5, -0.5));
}

}  // namespace orvid
