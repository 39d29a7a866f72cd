#pragma once
#include <QImage>

#include "controls/foundation/UOrvidControl.h"
#include "render/UHistogram.h"

namespace orvid {

// Clears the histogram and counts a picture with at most kHistogramSamples samples, reading its
// pixels in place: Format_RGB32 and the ARGB32 formats are blue first, the RGBA8888 formats red
// first. True when something was counted; a null picture or any other format gives false and an
// empty histogram.
bool ComputeBitmapHistogram(const QImage& image, THistogram& histogram);

// The tonal distribution of a picture: red, green and blue as translucent filled areas over
// each other and luminance as a line, over three vertical grid lines. 110 high; takes no input.
// The curves are built once per histogram; painting only replays them.
class THistogramView : public TOrvidControl {
  Q_OBJECT
 public:
  explicit THistogramView(QWidget* parent = nullptr);

  // Shows the histogram (nothing for one without samples); repaints in every case.
  void SetHistogram(const THistogram& histogram);
  // Drops what is shown; does nothing when nothing is.
  void Clear();
  bool HasData() const { return hasData_; }
  const THistogramCurves& Curves() const { return curves_; }

 protected:
  void Paint(QPainter& canvas) override;

 private:
  bool hasData_ = false;
  THistogramCurves curves_{};
};

}  // namespace orvid
