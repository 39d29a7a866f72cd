#pragma once
#include <QPointF>
#include <QRectF>
#include <cstdint>
#include <functional>

#include "controls/foundation/UOrvidControl.h"
#include "develop/UToneCurve.h"
#include "core/USignal.h"

namespace orvid {

enum class TCurveStepKind : std::uint8_t { csRemove, csNudge };

// The painted tone-curve graph: one curve over a 4 x 4 grid whose points are added (a click on
// empty graph puts one on the curve), dragged, nudged with the arrows and removed (right button,
// double click, Backspace or Delete; never the end points). Every edit goes through the curve
// functions, so what it makes is a curve the develop engine takes unchanged. It knows no edit
// state: the owner sets the points and turns the events into edits.
//
// A drag fires OnBeginDrag, OnChange for an inserted point, OnChange per move, OnEndDrag at the
// release; a nudge or a removal fires only OnStep, after the points changed. Setting the points
// fires nothing.
class TCurveEditor : public TOrvidControl {
  Q_OBJECT
 public:
  static constexpr double kInset = 8;
  static constexpr double kHitRadius = 9;
  static constexpr double kStep = 1.0 / 255.0;
  static constexpr int kSegments = 96;

  explicit TCurveEditor(QWidget* parent = nullptr);

  const TCurve& Points() const { return points_; }
  // Fewer than two points give the identity curve.
  void SetPoints(const TCurve& points);
  std::uint32_t LineColor() const { return lineColor_; }
  void SetLineColor(std::uint32_t color);
  // The tone marked by the probe line, 0..1; negative hides it.
  double Probe() const { return probe_; }
  void SetProbe(double value);
  int Selected() const { return selected_; }
  int Hover() const { return hover_; }
  bool Dragging() const { return dragging_; }

  // The graph area and where a curve point lies in it (local units).
  QRectF InnerRect() const;
  QPointF PointToLocal(const TCurvePoint& p) const;
  TCurvePoint LocalToPoint(QPointF local) const;
  // The nearest point within 9 units (the later one on a tie), or -1.
  int HitPoint(QPointF local) const;
  // "x → y" of the active point on the 0..255 scale, empty when none is active.
  QString LabelText() const;

  TSignal<void()> OnBeginDrag;
  TSignal<void()> OnChange;
  TSignal<void()> OnEndDrag;
  TSignal<void(TCurveStepKind kind)> OnStep;

 protected:
  void Paint(QPainter& canvas) override;
  void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, double x, double y, bool doubleClick) override;
  void MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, double x, double y) override;
  void MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, double x, double y) override;
  void DoMouseLeave() override;
  void KeyDown(TKeyArgs& key) override;

 private:
  int ActiveIndex() const;
  bool IsInner(int index) const { return index > 0 && index < static_cast<int>(points_.size()) - 1; }
  void Fire(const TSignal<void()>& event) const { event(); }

  TCurve points_;
  std::uint32_t lineColor_;
  int selected_ = -1;
  int hover_ = -1;
  bool dragging_ = false;
  int dragIndex_ = -1;
  QPointF offset_;
  double probe_ = -1;
};

}  // namespace orvid
