/*
 * Edits a tone curve by its control points: a press on a point drags it, a press elsewhere inserts
 * one and drags that, and a right or double click removes an inner point. Curve values run 0..1
 * with y upwards; PointToLocal and LocalToPoint convert between them and the inset graph area for
 * painting and hit-testing alike. Pointer drags report through OnBeginDrag, OnChange and
 * OnEndDrag, while a removal or arrow key nudge is a finished edit reported once by OnStep.
 * Selection, hover and drag are indices into points_, so whatever replaces the points has to keep
 * them in range.
 */
#include "controls/UCurveEditor.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <vector>

#include "controls/foundation/UTextMeasure.h"
#include "controls/foundation/UThemeTokens.h"

namespace orvid {
namespace {

constexpr std::uint32_t kBackground = 0xFF262626;
constexpr std::uint32_t kGrid = 0xFF3A3A3A;
constexpr std::uint32_t kDiagonal = 0xFF555555;
constexpr double kPointRadius = 4.5;

QColor Argb(std::uint32_t c) { return QColor::fromRgba(c); }

}  // namespace

TCurveEditor::TCurveEditor(QWidget* parent)
    : TOrvidControl(parent), points_(IdentityCurve()), lineColor_(ThemeText) {
  SetSize(276, 232);
  SetCanFocus(true);
  setCursor(crCross);
}

void TCurveEditor::SetPoints(const TCurve& points) {
  // A curve needs at least two points; anything shorter is replaced by the identity. No event
  // fires.
  points_ = points.size() >= 2 ? points : IdentityCurve();
  // An index that still fits is kept, even though it may now name a different point.
  if (selected_ >= static_cast<int>(points_.size())) selected_ = -1;
  if (hover_ >= static_cast<int>(points_.size())) hover_ = -1;
  Repaint();
}

void TCurveEditor::SetLineColor(std::uint32_t color) {
  if (color == lineColor_) return;
  lineColor_ = color;
  Repaint();
}

void TCurveEditor::SetProbe(double value) {
  // A NaN never equals anything, so it always repaints.
  if (value == probe_) return;
  probe_ = value;
  Repaint();
}

QRectF TCurveEditor::InnerRect() const {
  return QRectF(0, 0, width(), height()).adjusted(kInset, kInset, -kInset, -kInset);
}

QPointF TCurveEditor::PointToLocal(const TCurvePoint& p) const {
  const QRectF r = InnerRect();
  // Curve y grows upwards and local y downwards, so y is measured from the bottom edge.
  return {r.left() + p.X * r.width(), r.bottom() - p.Y * r.height()};
}

TCurvePoint TCurveEditor::LocalToPoint(QPointF local) const {
  const QRectF r = InnerRect();
  // A graph squeezed to no width or height yields 0 instead of a division by zero.
  const double x = r.width() > 0 ? (local.x() - r.left()) / r.width() : 0;
  const double y = r.height() > 0 ? (r.bottom() - local.y()) / r.height() : 0;
  // Clamping lets a drag go on outside the graph: the point then follows along the nearest edge.
  return {std::clamp(x, 0.0, 1.0), std::clamp(y, 0.0, 1.0)};
}

int TCurveEditor::HitPoint(QPointF local) const {
  double best = kHitRadius;
  int result = -1;
  for (int i = 0; i < static_cast<int>(points_.size()); ++i) {
    const QPointF d = PointToLocal(points_[i]) - local;
    const double dist = std::hypot(d.x(), d.y());
    // best shrinks with each hit, so the nearest point within kHitRadius wins. At equal distance
    // the later point does, as the test includes equality.
    if (dist <= best) {
      best = dist;
      result = i;
    }
  }
  return result;
}

int TCurveEditor::ActiveIndex() const {
  // The dragged point comes first, because hover_ is not updated during a drag; then the hovered
  // one, then the selected one.
  if (dragging_) return dragIndex_;
  return hover_ >= 0 ? hover_ : selected_;
}

QString TCurveEditor::LabelText() const {
  const int i = ActiveIndex();
  if (i < 0 || i >= static_cast<int>(points_.size())) return {};
  // Halves round to even, as the label of every level readout does.
  const auto level = [](double v) { return static_cast<int>(std::nearbyint(v * 255)); };
  // A point at (0.5, 0.25) reads 128 and 64, from 127.5 and 63.75.
  return QStringLiteral("%1 \u2192 %2").arg(level(points_[i].X)).arg(level(points_[i].Y));
}

void TCurveEditor::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers, double x, double y, bool doubleClick) {
  if (!isEnabled()) return;
  // KeyDown needs the focus for deleting and nudging, so a press takes it unless the control is
  // itself the window.
  if (window() != this && !hasFocus()) setFocus(Qt::MouseFocusReason);
  const QPointF at(x, y);
  int i = HitPoint(at);
  // Handled before the drag code, so the second press of a double click never starts a drag, even
  // when there is nothing to remove.
  if (button == Qt::RightButton || doubleClick) {
    if (IsInner(i)) {
      points_ = DeleteCurvePoint(points_, i);
      // Indices after the removed point have shifted, so neither selection nor hover can be kept.
      selected_ = -1;
      hover_ = -1;
      Repaint();
      if (OnStep) OnStep(TCurveStepKind::csRemove);
    }
    return;
  }
  if (button != Qt::LeftButton) return;
  if (i >= 0) {
    Fire(OnBeginDrag);
  } else {
    const TCurvePoint p = LocalToPoint(at);
    // The new point starts on the curve at the pressed x, not at the pointer's height. The result
    // goes into a separate curve, and i receives the new index, or a negative one when no point
    // could be inserted.
    TCurve inserted = InsertCurvePoint(points_, p.X, EvalCurve(points_, p.X), i);
    if (i < 0) return;
    // Fired while points_ still holds the old curve, so a handler can read the state before the
    // edit. OnChange follows once the new point is in place.
    Fire(OnBeginDrag);
    points_ = std::move(inserted);
    Fire(OnChange);
  }
  selected_ = i;
  dragIndex_ = i;
  dragging_ = true;
  // Remembers the distance from pointer to point so that the point does not jump on the first
  // move. A press 3 to the right of a point stores -3 in x, and MouseMove adds it back each time.
  offset_ = PointToLocal(points_[i]) - at;
  Repaint();
}

void TCurveEditor::MouseMove(Qt::MouseButtons, Qt::KeyboardModifiers, double x, double y) {
  if (dragging_) {
    // Points set from outside during a drag may have lost the dragged one.
    if (dragIndex_ >= static_cast<int>(points_.size())) return;
    const TCurvePoint p = LocalToPoint(QPointF(x, y) + offset_);
    points_ = MoveCurvePoint(points_, dragIndex_, p.X, p.Y);
    Repaint();
    Fire(OnChange);
    return;
  }
  const int i = HitPoint(QPointF(x, y));
  // Cursor and repaint follow only when the hovered point changes.
  if (i == hover_) return;
  hover_ = i;
  SetCursorShape(i >= 0 ? crHandPoint : crCross);
  Repaint();
}

void TCurveEditor::MouseUp(Qt::MouseButton, Qt::KeyboardModifiers, double, double) {
  if (!dragging_) return;
  // Cleared before OnEndDrag fires, so the handler already finds the drag over.
  dragging_ = false;
  Repaint();
  Fire(OnEndDrag);
}

void TCurveEditor::DoMouseLeave() {
  if (hover_ == -1) return;
  // Only the hover ends here; a running drag goes on until MouseUp.
  hover_ = -1;
  Repaint();
}

void TCurveEditor::KeyDown(TKeyArgs& key) {
  // Keys are ignored during a drag, since a deletion then would leave dragIndex_ naming another
  // point.
  if (!isEnabled() || dragging_ || selected_ < 0 || selected_ >= static_cast<int>(points_.size())) return;
  if (key.Key == vkBack || key.Key == vkDelete) {
    // Marked as handled even when the selected point is an end point and stays.
    key.Handled = true;
    if (!IsInner(selected_)) return;
    points_ = DeleteCurvePoint(points_, selected_);
    selected_ = -1;
    Repaint();
    if (OnStep) OnStep(TCurveStepKind::csRemove);
    return;
  }
  double dx = 0, dy = 0;
  const double step = key.Shift() ? 10 * kStep : kStep;
  switch (key.Key) {
    case vkLeft: dx = -step; break;
    case vkRight: dx = step; break;
    // Up adds to Y because curve values grow upwards, unlike local coordinates.
    case vkUp: dy = step; break;
    case vkDown: dy = -step; break;
    // Other keys leave Handled untouched.
    default: return;
  }
  const TCurvePoint p = points_[selected_];
  points_ = MoveCurvePoint(points_, selected_, p.X + dx, p.Y + dy);
  key.Handled = true;
  Repaint();
  if (OnStep) OnStep(TCurveStepKind::csNudge);
}

void TCurveEditor::Paint(QPainter& canvas) {
  // The incoming opacity is kept and scaled rather than overwritten, so fading applied by the
  // caller still counts.
  const double full = canvas.opacity();
  const double o = isEnabled() ? full : full * 0.5;
  canvas.setOpacity(o);
  const QRectF all(0, 0, width(), height());
  const QRectF r = InnerRect();

  canvas.setPen(QPen(Argb(ThemeOutline), 1));
  canvas.setBrush(Argb(kBackground));
  canvas.drawRoundedRect(all.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
  canvas.setBrush(Qt::NoBrush);

  canvas.setPen(QPen(Argb(kGrid), 1));
  // Five lines each way, borders included, divide the graph into quarters.
  for (int i = 0; i <= 4; ++i) {
    const double x = r.left() + i * r.width() / 4;
    const double y = r.top() + i * r.height() / 4;
    canvas.drawLine(QPointF(x, r.top()), QPointF(x, r.bottom()));
    canvas.drawLine(QPointF(r.left(), y), QPointF(r.right(), y));
  }

  QPen dashed(Argb(kDiagonal), 1);
  dashed.setStyle(Qt::DashLine);
  canvas.setPen(dashed);
  canvas.drawLine(r.bottomLeft(), r.topRight());

  // A negative probe draws no line, and neither does NaN, since its comparison is false.
  if (probe_ >= 0) {
    canvas.setOpacity(o * 0.8);
    canvas.setPen(QPen(Argb(ThemeTextStrong), 1));
    const double x = r.left() + probe_ * r.width();
    canvas.drawLine(QPointF(x, r.top()), QPointF(x, r.bottom()));
    canvas.setOpacity(o);
  }

  // kSegments pieces need kSegments + 1 samples, one at each end; sample i is drawn at i /
  // kSegments of the width.
  std::vector<float> lut(kSegments + 1);
  CurveToLut(points_, lut, kSegments);
  QPainterPath path;
  for (int i = 0; i <= kSegments; ++i) {
    const QPointF p(r.left() + i * r.width() / kSegments, r.bottom() - lut[static_cast<std::size_t>(i)] * r.height());
    if (i == 0)
      path.moveTo(p);
    else
      path.lineTo(p);
  }
  canvas.setPen(QPen(Argb(lineColor_), 1.6));
  canvas.drawPath(path);

  for (int i = 0; i < static_cast<int>(points_.size()); ++i) {
    const bool selected = i == selected_;
    const bool hovered = i == hover_;
    // Selection wins over hover for the fill, while both share the strong outline.
    canvas.setBrush(Argb(selected ? ThemeAccent : hovered ? ThemeAccentLight : kBackground));
    canvas.setPen(QPen(Argb(selected || hovered ? ThemeTextStrong : lineColor_), 1.4));
    canvas.drawEllipse(PointToLocal(points_[i]), kPointRadius, kPointRadius);
  }
  canvas.setBrush(Qt::NoBrush);

  const QString label = LabelText();
  if (!label.isEmpty()) {
    // The label stays readable on a disabled graph.
    canvas.setOpacity(full);
    canvas.setFont(UiFont(11));
    canvas.setPen(Argb(ThemeTextDim));
    canvas.drawText(QRectF(r.left() + 6, r.top() + 4, width(), 20), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                    label);
  }
}

}  // namespace orvid
