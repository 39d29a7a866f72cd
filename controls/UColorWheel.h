#pragma once
#include <QImage>
#include <QPointF>
#include <functional>

#include "controls/foundation/UOrvidControl.h"
#include "core/USignal.h"

namespace orvid {

// The hue and saturation disc of N x N pixels (at least 1): the angle around the centre is the
// hue (0 to the right, counter-clockwise), the distance the saturation, drawn at value 0.9 with
// a one-pixel anti-aliased rim. Unpremultiplied ARGB, so the rim blends without a halo.
QImage BuildColorDisc(int pixels);

// A hue and saturation wheel: the user drags a marker over the disc (Shift keeps the hue of the
// drag's start, Ctrl its saturation); a double click asks for a reset. Values are whole numbers
// when they come from the pointer; the setters only store and repaint, firing nothing.
class TColorWheel : public TOrvidControl {
  Q_OBJECT
 public:
  explicit TColorWheel(QWidget* parent = nullptr);

  double Hue() const { return hue_; }
  // Wrapped into 0 <= h < 360; no event.
  void SetHue(double hue);
  double Sat() const { return sat_; }
  // Clamped to 0..100; no event.
  void SetSat(double sat);
  bool Dragging() const { return dragging_; }

  QPointF Center() const;
  // max(4, min(width, height) / 2 - 8).
  double Radius() const;
  // Where the marker of a hue and saturation sits.
  QPointF MarkerPos(double hue, double sat) const;
  // The pixel size of the cached disc (0 before the first paint).
  int DiscPixels() const { return discPixels_; }

  // Moves the marker to a local point as a drag does: OnChange when the rounded values changed.
  void PickAt(QPointF point, Qt::KeyboardModifiers shift);

  TSignal<void()> OnBeginDrag;
  TSignal<void()> OnChange;
  TSignal<void()> OnEndDrag;
  TSignal<void()> OnReset;

 protected:
  void Paint(QPainter& canvas) override;
  void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, double x, double y, bool doubleClick) override;
  void MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, double x, double y) override;
  void MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, double x, double y) override;
  void DblClick() override;

 private:
  double hue_ = 0;
  double sat_ = 0;
  QImage disc_;
  int discPixels_ = 0;
  bool dragging_ = false;
  double dragHue_ = 0;
  double dragSat_ = 0;
};

}  // namespace orvid
