#pragma once
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <cstdint>
#include <functional>
#include "core/USignal.h"

class QWidget;
class QWindow;

namespace orvid {

// The owner's reading of a point of the title bar, in local units of the window: 1 = caption
// (drags the window), 2 = maximise button, anything else = client (a control there takes the
// mouse itself).
using TChromeHitTest = std::function<std::uint8_t(QPointF point)>;

// What a point of a frameless window is, by the window system's codes.
enum TChromeHit : int {
  chClient = 1,
  chCaption = 2,
  chMaxButton = 9,
  chLeft = 10,
  chRight = 11,
  chTop = 12,
  chTopLeft = 13,
  chTopRight = 14,
  chBottom = 15,
  chBottomLeft = 16,
  chBottomRight = 17,
};

// Makes a top-level window frameless while keeping what a framed window does: resizing from
// every edge and corner (with the edge cursors), dragging by the title bar and a double click
// there to maximise or restore. The owner draws the title bar and its caption buttons and
// wires them to Minimize, ToggleMaximize and close. The window is not owned.
class TWindowChrome : public QObject {
  Q_OBJECT
 public:
  explicit TWindowChrome(QWidget* form);
  // Stops driving the window and leaves its frame as it is.
  ~TWindowChrome() override;

  // Makes the window frameless and starts driving it; false, with nothing changed, where the
  // window system would leave a frameless window without any way to move or resize it: the
  // offscreen platform, and X11 without a window manager.
  bool Install();
  // Gives the window its system frame back.
  void Uninstall();
  bool Installed() const { return installed_; }

  void Minimize();
  void ToggleMaximize();
  bool Maximized() const;

  // The title bar's height in local units (40 at the start).
  double BarHeight() const { return barHeight_; }
  void SetBarHeight(double height) { barHeight_ = height; }

  // The owner's verdict on a point of the title bar (0 client, 1 caption, 2 maximise button).
  TSignal<std::uint8_t(QPointF point)> OnHitTest;
  // After every change of the window's size or state (maximise, restore, minimise, resize).
  TSignal<void()> OnStateChanged;

  // What a point is, in device pixels of a client area of that size at a scale (device pixels
  // per local unit): outside a maximised window, resize bands of max(2, Round(6 s)) at the
  // sides and the bottom and max(2, Round(4 s)) at the top, corners first; then above
  // Round(barHeight s) the owner's verdict on the point in local units; client elsewhere and
  // without an owner test.
  static int HitTest(QPointF point, QSizeF clientSize, double scale, bool maximised, double barHeight,
                     const TChromeHitTest& ownerTest);
  // Whether the window system lets a frameless window be moved and resized.
  static bool FramelessSupported();

 protected:
  // Makes the window frameless and drives it, without asking the window system first.
  void Attach();
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Detach();
  void WatchWindow();
  int HitAt(QPointF local) const;
  void RestoreCursor(QPointF local);

  QPointer<QWidget> form_;
  QPointer<QWindow> window_;
  bool installed_ = false;
  double barHeight_ = 40;
  bool edgeCursor_ = false;  // the window shows a resize cursor of ours
  Qt::CursorShape edgeShape_ = Qt::ArrowCursor;
};

}  // namespace orvid
