/*
 * Takes over the work of a window frame by filtering the events of two objects: the form, for its
 * state and the arrival of its platform window, and that QWindow, for the mouse before the widgets
 * get it. Each move or press is classified by HitTest; the edge bands and the caption are handled
 * here, and the rest passes on to the widgets. Install checks the platform and Attach sets the
 * flag and the filters, while Detach undoes only the filters and the cursor, and Uninstall also
 * restores the frame.
 */
#include "controls/UWindowChrome.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>

#include "controls/foundation/UOrvidControl.h"

namespace orvid {
namespace {

// xcb allocates replies with malloc and leaves them to the caller, hence free as the deleter.
template <typename T>
using TXcbReply = std::unique_ptr<T, decltype(&std::free)>;

// The window a window's _NET_SUPPORTING_WM_CHECK names, if it has one.
std::optional<xcb_window_t> SupportingWmCheck(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t atom) {
  const auto cookie = xcb_get_property(connection, 0, window, atom, XCB_ATOM_WINDOW, 0, 1);
  TXcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr), &std::free);
  // The value may be read as a window id only after these checks. A property that is not set comes
  // back without the WINDOW type, and a request on a destroyed window yields no reply; both end as
  // nullopt.
  if (!reply || reply->type != XCB_ATOM_WINDOW || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
    return std::nullopt;
  return *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
}

// A window manager that follows the common X11 hints names a child window of its own on the
// root window, and that child names itself: a name left behind by a manager that has gone
// points nowhere.
bool X11HasWindowManager() {
  // The interface is null on platforms other than X11, which then counts as having no window
  // manager.
  auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
  if (connection == nullptr) return false;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
  if (it.rem <= 0) return false;
  static constexpr char kName[] = "_NET_SUPPORTING_WM_CHECK";
  // The 1 asks for the atom only if it already exists. If no client has ever named it, the answer
  // is NONE and there can be no such property.
  const auto atomCookie = xcb_intern_atom(connection, 1, sizeof kName - 1, kName);
  TXcbReply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(connection, atomCookie, nullptr), &std::free);
  if (!atom || atom->atom == XCB_ATOM_NONE) return false;
  const std::optional<xcb_window_t> child = SupportingWmCheck(connection, it.data->root, atom->atom);
  if (!child || *child == XCB_WINDOW_NONE) return false;
  const std::optional<xcb_window_t> self = SupportingWmCheck(connection, *child, atom->atom);
  return self && *self == *child;
}

// Client, caption and maximise button give no edges, which is how eventFilter tells the resize
// bands from everything else.
Qt::Edges EdgesOf(int hit) {
  switch (hit) {
    case chLeft: return Qt::LeftEdge;
    case chRight: return Qt::RightEdge;
    case chTop: return Qt::TopEdge;
    case chBottom: return Qt::BottomEdge;
    case chTopLeft: return Qt::TopEdge | Qt::LeftEdge;
    case chTopRight: return Qt::TopEdge | Qt::RightEdge;
    case chBottomLeft: return Qt::BottomEdge | Qt::LeftEdge;
    case chBottomRight: return Qt::BottomEdge | Qt::RightEdge;
    default: return {};
  }
}

// Meant for edge codes only: the default serves the top right and bottom left corners, and would
// give any other code a diagonal cursor too.
Qt::CursorShape CursorOf(int hit) {
  switch (hit) {
    case chLeft:
    case chRight: return crSizeWE;
    case chTop:
    case chBottom: return crSizeNS;
    case chTopLeft:
    case chBottomRight: return crSizeNWSE;
    default: return crSizeNESW;
  }
}

}  // namespace

int TWindowChrome::HitTest(QPointF point, QSizeF clientSize, double scale, bool maximised, double barHeight,
                           const TChromeHitTest& ownerTest) {
  const double x = point.x(), y = point.y();
  // A maximised window has no bands, so its outermost pixels reach the title bar test below.
  if (!maximised) {
    // At scale 1.5 the bands are 9 pixels at the sides and bottom and 6 at the top; in a client
    // width of 1200 the right band starts at 1191.
    const double e = std::max(2.0, std::nearbyint(6 * scale));
    const double t = std::max(2.0, std::nearbyint(4 * scale));
    const bool left = x < e, right = x >= clientSize.width() - e;
    const bool top = y < t, bottom = y >= clientSize.height() - e;
    // Corners come before sides, since a corner point also satisfies both side tests and would
    // otherwise resize in one direction only.
    if (top && left) return chTopLeft;
    if (top && right) return chTopRight;
    if (bottom && left) return chBottomLeft;
    if (bottom && right) return chBottomRight;
    if (left) return chLeft;
    if (right) return chRight;
    if (top) return chTop;
    if (bottom) return chBottom;
  }
  if (!ownerTest || y < 0) return chClient;
  // The bar is compared in device pixels but the owner is asked in local units: a bar of 40 at
  // scale 1.5 ends at 60, and y = 30 reaches the owner as 20.
  if (y >= std::nearbyint(barHeight * scale)) return chClient;
  switch (ownerTest(QPointF(x / scale, y / scale))) {
    case 1: return chCaption;
    case 2: return chMaxButton;
    default: return chClient;
  }
}

bool TWindowChrome::FramelessSupported() {
  const QString platform = QGuiApplication::platformName();
  if (platform == "offscreen" || platform == "minimal") return false;
  if (platform == "xcb") return X11HasWindowManager();
  return true;
}

TWindowChrome::TWindowChrome(QWidget* form) : form_(form) {}

TWindowChrome::~TWindowChrome() { Detach(); }

bool TWindowChrome::Install() {
  if (installed_) return true;
  if (form_ == nullptr || !form_->isWindow() || !FramelessSupported()) return false;
  Attach();
  return true;
}

void TWindowChrome::Attach() {
  if (installed_ || form_ == nullptr) return;
  // Both are read before the flag changes, because that hides the window. A form not yet shown
  // stays hidden.
  const bool shown = form_->isVisible();
  const Qt::WindowStates states = form_->windowState();
  form_->setWindowFlag(Qt::FramelessWindowHint, true);  // hides a shown window
  if (shown) {
    form_->setWindowState(states);
    form_->show();
  }
  // The filter goes in after the show above, so that Show event is not seen here; WatchWindow is
  // therefore called directly below.
  form_->installEventFilter(this);
  installed_ = true;
  WatchWindow();
}

void TWindowChrome::Uninstall() {
  if (!installed_) return;
  // Detaching first keeps the hide and show that follow from reaching this filter.
  Detach();
  if (form_ == nullptr) return;
  const bool shown = form_->isVisible();
  const Qt::WindowStates states = form_->windowState();
  form_->setWindowFlag(Qt::FramelessWindowHint, false);
  if (shown) {
    form_->setWindowState(states);
    form_->show();
  }
}

void TWindowChrome::Detach() {
  // Also runs from the destructor. Both pointers are QPointers and turn null when their object
  // dies first, so each is tested.
  if (window_ != nullptr) {
    window_->removeEventFilter(this);
    if (edgeCursor_) window_->unsetCursor();
  }
  if (form_ != nullptr) form_->removeEventFilter(this);
  window_ = nullptr;
  edgeCursor_ = false;
  installed_ = false;
}

void TWindowChrome::WatchWindow() {
  // The platform window comes with the first show and again when Qt makes it anew.
  QWindow* now = form_ != nullptr ? form_->windowHandle() : nullptr;
  // Show events also arrive for a window already watched; returning here keeps its filter and the
  // edge cursor flag as they are.
  if (now == window_) return;
  if (window_ != nullptr) window_->removeEventFilter(this);
  window_ = now;
  edgeCursor_ = false;
  if (window_ != nullptr) window_->installEventFilter(this);
}

void TWindowChrome::Minimize() {
  if (form_ != nullptr) form_->showMinimized();
}

void TWindowChrome::ToggleMaximize() {
  if (form_ == nullptr) return;
  if (form_->isMaximized())
    form_->showNormal();
  else
    form_->showMaximized();
}

bool TWindowChrome::Maximized() const { return form_ != nullptr && form_->isMaximized(); }

int TWindowChrome::HitAt(QPointF local) const {
  // Callers must have checked form_. Qt reports positions in local units while HitTest takes
  // device pixels, so the point and the size are both scaled.
  const double s = form_->devicePixelRatioF();
  // Without a listener a null test is passed, and HitTest then answers client for the whole bar.
  const TChromeHitTest owner = OnHitTest ? TChromeHitTest([this](QPointF p) { return OnHitTest(p); }) : nullptr;
  return HitTest(local * s, QSizeF(form_->size()) * s, s, form_->isMaximized(), barHeight_, owner);
}

// The flag is cleared before a cursor is set: the change comes back to eventFilter as
// CursorChange, which would put the resize shape back while the flag holds.
void TWindowChrome::RestoreCursor(QPointF local) {
  // The cursor of the widget under the mouse, as Qt would have set it.
  edgeCursor_ = false;
  // Climbs from the innermost child to the first widget with a cursor of its own, as children
  // without one inherit it.
  for (QWidget* w = form_->childAt(local.toPoint()); w != nullptr; w = w->parentWidget()) {
    if (w->testAttribute(Qt::WA_SetCursor)) {
      window_->setCursor(w->cursor());
      return;
    }
    if (w == form_) break;
  }
  if (form_->testAttribute(Qt::WA_SetCursor))
    window_->setCursor(form_->cursor());
  else
    window_->unsetCursor();
}

bool TWindowChrome::eventFilter(QObject* watched, QEvent* event) {
  if (form_ == nullptr) return false;
  if (watched == form_) {
    switch (event->type()) {
      case QEvent::WinIdChange:
      case QEvent::Show: WatchWindow(); break;
      case QEvent::Resize:
      case QEvent::WindowStateChange:
        if (OnStateChanged) OnStateChanged();
        break;
      default: break;
    }
    // The form's events are only observed, so the form still handles them itself.
    return false;
  }
  if (watched != window_ || window_ == nullptr) return false;
  switch (event->type()) {
    case QEvent::MouseMove: {
      // The bands are the window's own, as a frame would be: the widgets beneath do not see the
      // mouse move there.
      auto* mouse = static_cast<QMouseEvent*>(event);
      // While a button is held the move belongs to a drag in some widget, which must go on across
      // the bands.
      if (mouse->buttons() != Qt::NoButton) return false;
      const QPointF at = mouse->position();
      const int hit = HitAt(at);
      if (EdgesOf(hit) != Qt::Edges()) {
        // A frameless window gets no edge cursors from the system.
        edgeShape_ = CursorOf(hit);
        edgeCursor_ = true;
        window_->setCursor(edgeShape_);
        return true;
      }
      // Runs once on the way out of a band; later moves leave the cursor to the widgets.
      if (edgeCursor_) RestoreCursor(at);
      return false;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) return false;
      const int hit = HitAt(mouse->position());
      if (const Qt::Edges edges = EdgesOf(hit); edges != Qt::Edges()) {
        // The second press of a double click is swallowed without starting another resize.
        if (event->type() == QEvent::MouseButtonPress) window_->startSystemResize(edges);
        return true;
      }
      // The maximise button is passed on like client, so the owner's own button there gets the
      // press.
      if (hit != chCaption) return false;
      if (event->type() == QEvent::MouseButtonDblClick)
        ToggleMaximize();
      else
        window_->startSystemMove();
      return true;
    }
    case QEvent::CursorChange:
      // A widget beneath that sets its cursor meanwhile does not take the band's.
      if (edgeCursor_ && window_->cursor().shape() != edgeShape_) window_->setCursor(edgeShape_);
      return false;
    case QEvent::Leave:
      if (edgeCursor_) {
        window_->unsetCursor();
        edgeCursor_ = false;
      }
      return false;
    default: return false;
  }
}

}  // namespace orvid
