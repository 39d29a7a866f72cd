/*
 * Measures grabbed images and answers in the widget's local units. DeviceArea turns a local area
 * into device pixels, a loop compares those pixels by Differ, and TBox gathers the hits and
 * divides by the device pixel ratio on the way back. Images are first converted to Format_RGB32,
 * so that a scan line can be read as an array of QRgb. InkClearOfEnds and Inside judge such boxes
 * and put the reason for a failure into their result.
 */
#include "uikit/ShotCheck.h"

#include <QColor>
#include <algorithm>
#include <cmath>
#include <sstream>

#include "uikit/UiKit.h"

namespace orvid::test {
namespace {

// The channels are compared one by one and the limit itself still counts as equal: at tolerance 12
// a difference of 12 passes and 13 does not. Alpha is ignored.
bool Differ(QRgb a, QRgb b, int tolerance) {
  return std::abs(qRed(a) - qRed(b)) > tolerance || std::abs(qGreen(a) - qGreen(b)) > tolerance ||
         std::abs(qBlue(a) - qBlue(b)) > tolerance;
}

// The device pixels of a local area, clipped to the grab.
QRect DeviceArea(const QImage& grab, const QRectF& area) {
  const double dpr = grab.devicePixelRatio();
  const QRectF r(area.x() * dpr, area.y() * dpr, area.width() * dpr, area.height() * dpr);
  // toAlignedRect rounds outwards, so partly covered pixels count: at ratio 1.5, x 1 and width 3
  // become 1.5 to 6, which is pixels 1 to 5. The clipping keeps the scan loops inside the image.
  return r.toAlignedRect().intersected(grab.rect());
}

// Grows a box of device pixels by one pixel and gives it in local units.
class TBox {
 public:
  void Add(int x, int y) {
    left_ = std::min(left_, x);
    top_ = std::min(top_, y);
    // The right and bottom edges are exclusive: a single pixel at x 4 gives 4 to 5, a width of 1.
    right_ = std::max(right_, x + 1);
    bottom_ = std::max(bottom_, y + 1);
  }
  QRectF Local(double dpr) const {
    // True only while nothing was added, because of the starting values. Otherwise pixels 4 to 7
    // at ratio 2 give x 2 and width 2.
    if (right_ <= left_) return {};
    return QRectF(left_ / dpr, top_ / dpr, (right_ - left_) / dpr, (bottom_ - top_) / dpr);
  }

 private:
  int left_ = 1 << 30, top_ = 1 << 30, right_ = -1, bottom_ = -1;
};

}  // namespace

QRectF Placed(const QWidget* child, const QWidget* ancestor) {
  return QRectF(child->mapTo(ancestor, QPoint(0, 0)), QSizeF(child->size()));
}

QRectF ChangedBox(const QImage& before, const QImage& after, const QRectF& area, int tolerance) {
  // The loop reads both images at the same coordinates, so a smaller second one would be read past
  // its end.
  if (before.size() != after.size()) {
    ADD_FAILURE() << "the grabs differ in size";
    return {};
  }
  const QImage a = before.convertToFormat(QImage::Format_RGB32), b = after.convertToFormat(QImage::Format_RGB32);
  const QRect r = area.isEmpty() ? a.rect() : DeviceArea(before, area);
  TBox box;
  // QRect::bottom() and right() name the last pixel inside, hence <=; for an empty rectangle they
  // lie before the first and the loop does not run.
  for (int y = r.top(); y <= r.bottom(); ++y) {
    const auto* ra = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const auto* rb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = r.left(); x <= r.right(); ++x)
      if (Differ(ra[x], rb[x], tolerance)) box.Add(x, y);
  }
  return box.Local(before.devicePixelRatio());
}

QRectF InkBox(const QImage& grab, const QRectF& area, std::uint32_t background, int tolerance) {
  const QImage g = grab.convertToFormat(QImage::Format_RGB32);
  // An empty area does not stand for the whole grab here, as it does in ChangedBox.
  const QRect r = DeviceArea(grab, area);
  TBox box;
  for (int y = r.top(); y <= r.bottom(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(g.constScanLine(y));
    for (int x = r.left(); x <= r.right(); ++x)
      if (Differ(row[x], background, tolerance)) box.Add(x, y);
  }
  return box.Local(grab.devicePixelRatio());
}

double ShareNear(const QImage& grab, const QRectF& area, std::uint32_t argb, int tolerance) {
  const QImage g = grab.convertToFormat(QImage::Format_RGB32);
  const QRect r = DeviceArea(grab, area);
  // Keeps the division below from dividing by zero.
  if (r.isEmpty()) return 0;
  long near = 0;
  for (int y = r.top(); y <= r.bottom(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(g.constScanLine(y));
    for (int x = r.left(); x <= r.right(); ++x)
      if (!Differ(row[x], argb, tolerance)) ++near;
  }
  return static_cast<double>(near) / (static_cast<double>(r.width()) * r.height());
}

::testing::AssertionResult InkClearOfEnds(const QImage& grab, const QRectF& control, double margin) {
  // The pixel 2 units in from the left end at mid height must show the bare face; were it part of
  // the drawing, the face itself would count as ink.
  const QColor face = PixelAt(grab, {control.left() + 2, control.center().y()});
  // The inset leaves out what is drawn along the control's edges, such as a frame.
  const QRectF ink = InkBox(grab, control.adjusted(2, 3, -2, -3), face.rgba(), 24);
  if (ink.isEmpty()) return ::testing::AssertionFailure() << "nothing drawn on " << Describe(control);
  if (ink.left() < control.left() + margin || ink.right() > control.right() - margin)
    return ::testing::AssertionFailure() << "what is drawn " << Describe(ink) << " comes within " << margin
                                         << " of the ends of " << Describe(control);
  return ::testing::AssertionSuccess();
}

std::string Describe(const QRectF& r) {
  std::ostringstream out;
  out << "(" << r.x() << ", " << r.y() << " " << r.width() << " x " << r.height() << ")";
  return out.str();
}

::testing::AssertionResult Inside(const QRectF& inner, const QRectF& outer) {
  if (inner.isEmpty()) return ::testing::AssertionFailure() << "nothing drawn where " << Describe(outer) << " was looked at";
  // One device pixel in local units: at scale 2 it is 0.5, so an outer box from 0 to 10 accepts an
  // inner one from -0.5 to 10.5.
  const double slack = 1 / ScaleFactor();
  if (outer.adjusted(-slack, -slack, slack, slack).contains(inner)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << Describe(inner) << " is not inside " << Describe(outer);
}

}  // namespace orvid::test
