#pragma once
#include <QPointF>
#include <QRectF>
#include <QColor>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

#include "controls/foundation/UKeyPreview.h"
#include "core/USignal.h"

class QPainter;

namespace orvid {

// A palette value (ARGB, as the theme tokens hold them) as Qt takes it.
inline QColor Colour(std::uint32_t argb) { return QColor::fromRgba(argb); }

// The mouse cursors of the painted controls, by the names the controls use.
inline constexpr Qt::CursorShape crDefault = Qt::ArrowCursor;
inline constexpr Qt::CursorShape crHandPoint = Qt::PointingHandCursor;
inline constexpr Qt::CursorShape crSizeAll = Qt::SizeAllCursor;
inline constexpr Qt::CursorShape crSizeWE = Qt::SizeHorCursor;
inline constexpr Qt::CursorShape crSizeNS = Qt::SizeVerCursor;
inline constexpr Qt::CursorShape crSizeNWSE = Qt::SizeFDiagCursor;
inline constexpr Qt::CursorShape crSizeNESW = Qt::SizeBDiagCursor;
inline constexpr Qt::CursorShape crCross = Qt::CrossCursor;
inline constexpr Qt::CursorShape crIBeam = Qt::IBeamCursor;
inline constexpr Qt::CursorShape crHourGlass = Qt::WaitCursor;

// The base of every control the program paints itself. A control paints from its state in
// Paint and changes its state through methods; it takes the mouse (hit testing on), never the
// keyboard focus unless told to, and tracks the mouse while no button is down.
//
// As with every Qt widget, a control created in (or moved to) a parent that is already shown
// stays hidden until show() is called; docking it (TDockLayout::Add, Dock) shows it.
//
// Coordinates are local units (logical pixels of the control). Overridables:
//  - Paint: antialiased, the painter's opacity already at AbsoluteOpacity() and its font at
//    UiFont(12). A disabled control is not dimmed: controls that dim draw it themselves.
//  - MouseDown for every button (controls act on the left one only); a double click arrives as
//    MouseDown(..., doubleClick = true) followed by DblClick (left button only); MouseUp after
//    each press. While a button is down the control gets every move, also outside itself.
//  - MouseWheel returns whether it used the turn; otherwise the parent gets it (a scroll box
//    scrolls). wheelDelta is 120 a notch, positive away from the user.
//  - DoMouseEnter / DoMouseLeave: the pointer came in or left.
//  - KeyDown: only for a control that takes the focus (SetCanFocus); unhandled keys go to the
//    parent.
//  - Resized: the size changed; runs at once also while the control is hidden, when the change
//    came through SetBounds (or a dock layout). OnResized is called after it.
class TOrvidControl : public QWidget {
  Q_OBJECT
 public:
  explicit TOrvidControl(QWidget* parent = nullptr);

  void SetBounds(double x, double y, double width, double height);
  void SetBounds(const QRectF& bounds);
  void SetSize(double width, double height);
  TSignal<void()> OnResized;

  // Opacity of the control itself, 0..1; what it paints is also faded by every painted
  // ancestor's opacity.
  double Opacity() const { return opacity_; }
  void SetOpacity(double opacity);
  double AbsoluteOpacity() const;

  // Off: the mouse goes through the control (and its children) to what lies beneath.
  bool HitTest() const { return !testAttribute(Qt::WA_TransparentForMouseEvents); }
  void SetHitTest(bool on);
  void SetCanFocus(bool on);

  // The hint shown as a tooltip; a change while the tooltip is up shows the new text at once.
  const QString& Hint() const { return hint_; }
  void SetHint(const QString& hint);
  // Sets the cursor when it differs from the current one.
  void SetCursorShape(Qt::CursorShape shape);

  // Window coordinates of a local point or rectangle (where popups are placed), and back.
  QPointF LocalToAbsolute(const QPointF& local) const;
  QRectF LocalToAbsolute(const QRectF& local) const;
  QPointF AbsoluteToLocal(const QPointF& absolute) const;

  void Repaint() { update(); }

  // Free values for the owner, as the owner likes.
  int Tag = 0;
  std::string TagString;

 protected:
  virtual void Paint(QPainter& canvas) {}
  virtual void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, double x, double y, bool doubleClick) {}
  virtual void MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, double x, double y) {}
  virtual void MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, double x, double y) {}
  virtual bool MouseWheel(Qt::KeyboardModifiers shift, int wheelDelta, double x, double y) { return false; }
  virtual void DblClick() {}
  virtual void DoMouseEnter() {}
  virtual void DoMouseLeave() {}
  virtual void KeyDown(TKeyArgs& key) {}
  virtual void Resized() {}

  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  double opacity_ = 1;
  QString hint_;
  QSize lastResized_{-1, -1};
};

}  // namespace orvid
