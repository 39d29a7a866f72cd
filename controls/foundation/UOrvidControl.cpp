#include "controls/foundation/UOrvidControl.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>

#include "controls/foundation/UDockLayout.h"
#include "controls/foundation/UTextMeasure.h"

namespace orvid {

TOrvidControl::TOrvidControl(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::NoFocus);
  setMouseTracking(true);
}

void TOrvidControl::SetBounds(double x, double y, double width, double height) {
  SetWidgetBounds(this, QRectF(x, y, width, height));
}

void TOrvidControl::SetBounds(const QRectF& bounds) { SetWidgetBounds(this, bounds); }

void TOrvidControl::SetSize(double width, double height) { SetWidgetBounds(this, QRectF(x(), y(), width, height)); }

void TOrvidControl::SetOpacity(double opacity) {
  opacity = std::clamp(opacity, 0.0, 1.0);
  if (opacity == opacity_) return;
  opacity_ = opacity;
  update();  // children repaint with their parent
}

double TOrvidControl::AbsoluteOpacity() const {
  double o = opacity_;
  for (const QWidget* p = parentWidget(); p != nullptr; p = p->parentWidget())
    if (const auto* c = qobject_cast<const TOrvidControl*>(p)) o *= c->opacity_;
  return o;
}

void TOrvidControl::SetHitTest(bool on) { setAttribute(Qt::WA_TransparentForMouseEvents, !on); }

void TOrvidControl::SetCanFocus(bool on) { setFocusPolicy(on ? Qt::StrongFocus : Qt::NoFocus); }

void TOrvidControl::SetHint(const QString& hint) {
  if (hint == hint_) return;
  hint_ = hint;
  setToolTip(hint);
  // Qt leaves a shown tooltip as it was; the hint of a hovered item must follow the item.
  if (QToolTip::isVisible() && underMouse()) {
    if (hint.isEmpty())
      QToolTip::hideText();
    else
      QToolTip::showText(QCursor::pos(), hint, this);
  }
}

void TOrvidControl::SetCursorShape(Qt::CursorShape shape) {
  if (!testAttribute(Qt::WA_SetCursor) || cursor().shape() != shape) setCursor(shape);
}

QPointF TOrvidControl::LocalToAbsolute(const QPointF& local) const { return mapTo(window(), local); }

QRectF TOrvidControl::LocalToAbsolute(const QRectF& local) const {
  return QRectF(LocalToAbsolute(local.topLeft()), local.size());
}

QPointF TOrvidControl::AbsoluteToLocal(const QPointF& absolute) const { return mapFrom(window(), absolute); }

void TOrvidControl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setOpacity(AbsoluteOpacity());
  painter.setFont(UiFont(12));
  Paint(painter);
}

void TOrvidControl::mousePressEvent(QMouseEvent* event) {
  event->accept();
  const QPointF p = event->position();
  MouseDown(event->button(), event->modifiers(), p.x(), p.y(), false);
}

void TOrvidControl::mouseDoubleClickEvent(QMouseEvent* event) {
  // Qt's second press of a double click: a press that knows it is one, then the double click.
  event->accept();
  const QPointF p = event->position();
  MouseDown(event->button(), event->modifiers(), p.x(), p.y(), true);
  if (event->button() == Qt::LeftButton) DblClick();
}

void TOrvidControl::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  const QPointF p = event->position();
  MouseMove(event->buttons(), event->modifiers(), p.x(), p.y());
}

void TOrvidControl::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  const QPointF p = event->position();
  MouseUp(event->button(), event->modifiers(), p.x(), p.y());
}

void TOrvidControl::wheelEvent(QWheelEvent* event) {
  const int delta = event->angleDelta().y();
  const QPointF p = event->position();
  if (delta != 0 && MouseWheel(event->modifiers(), delta, p.x(), p.y()))
    event->accept();
  else
    event->ignore();
}

void TOrvidControl::enterEvent(QEnterEvent*) { DoMouseEnter(); }

void TOrvidControl::leaveEvent(QEvent*) { DoMouseLeave(); }

void TOrvidControl::keyPressEvent(QKeyEvent* event) {
  TKeyArgs args = KeyArgsOf(*event);
  KeyDown(args);
  if (args.Handled)
    event->accept();
  else
    event->ignore();
}

void TOrvidControl::resizeEvent(QResizeEvent*) {
  // A size already told (SetBounds tells it at once) is not told again when Qt delivers its own
  // event as the control is shown.
  if (size() == lastResized_) return;
  lastResized_ = size();
  Resized();
  if (OnResized) OnResized();
}

void TOrvidControl::contextMenuEvent(QContextMenuEvent* event) {
  // The right button belongs to the control that was hit, as every other button does; the menu
  // of a parent must not open over it.
  event->accept();
}

}  // namespace orvid
