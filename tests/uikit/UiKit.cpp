/*
 * Operates real widgets the way a user would and reads back what they show. Mouse helpers go
 * through SendMouse and key helpers through QTest, both aimed at the native window, so the window
 * must be shown first, by TFormHost or ShowActive. The mouse helpers share QtTest's global button
 * state and timestamp, so a press needs its release before the next gesture. Waiting for a
 * condition is done by Pump, and TModalDriver handles dialogs from a timer while the test is
 * blocked inside them.
 */
#include "uikit/UiKit.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>
#include <QtTest/QSpontaneKeyEvent>
#include <QtTest/QTest>
#include <algorithm>
#include <deque>

namespace orvid::test {
namespace {

// windowHandle() is null until the window has a native one. The failure does not stop the test, so
// callers check for null themselves.
QWindow* WindowOf(QWidget* widget) {
  QWidget* top = widget->window();
  QWindow* window = top->windowHandle();
  EXPECT_NE(window, nullptr) << "the widget's window is not shown";
  return window;
}

// The point in the coordinates of the widget's native window.
QPointF InWindow(QWidget* widget, QPointF local) { return widget->mapTo(widget->window(), local); }

// The event enters at the window and Qt picks the receiver, so a widget covering the point, or one
// holding the mouse, gets it instead of `widget`.
void SendMouse(QWidget* widget, QPointF local, QEvent::Type type, Qt::MouseButton button,
               Qt::KeyboardModifiers modifiers) {
  QWindow* window = WindowOf(widget);
  if (window == nullptr) return;
  using QTestPrivate::qtestMouseButtons;
  // The state is changed before sending because an event carries the buttons held after it: a left
  // press includes the left button, its release no longer does.
  if (type == QEvent::MouseButtonPress) qtestMouseButtons.setFlag(button, true);
  if (type == QEvent::MouseButtonRelease) qtestMouseButtons.setFlag(button, false);
  // Qt tells double clicks by the time between presses. One millisecond per event keeps a gesture
  // together, and NewGesture separates it from the last.
  QTest::lastMouseTimestamp += 1;
  const QPointF at = InWindow(widget, local);
  qt_handleMouseEvent(window, at, window->mapToGlobal(at), qtestMouseButtons,
                      type == QEvent::MouseMove ? Qt::NoButton : button, type, modifiers, QTest::lastMouseTimestamp);
  // Handlers may delete `widget`, so it is not touched after this.
  QApplication::processEvents();
}

// Far enough from the last press that the next one is not half of a double click.
void NewGesture() { QTest::lastMouseTimestamp += QTest::mouseDoubleClickInterval + 100; }

QString ShotsDir() { return QStringLiteral(ORVID_SHOTS_DIR); }

}  // namespace

// An unset, unreadable, zero or negative QT_SCALE_FACTOR gives 1, so callers can divide by the
// result.
double ScaleFactor() {
  bool ok = false;
  const double s = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&ok);
  return ok && s > 0 ? s : 1.0;
}

QString PlatformName() { return QGuiApplication::platformName(); }

// The condition is tested before any waiting, so one that already holds returns at once without
// processing events. It may be called many times, so it should have no side effects.
bool Pump(const std::function<bool()>& done, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  QTimer wake;  // the wait for events ends at the latest when this fires
  wake.setSingleShot(true);
  while (!done()) {
    if (deadline.hasExpired()) return done();
    // processEvents() does not carry out a deleteLater() made at the same loop level, so those
    // deletions are sent by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The wait is cut to 50 ms because the condition may come true without an event to end it: 200
    // ms left waits up to 50, 20 ms left up to 20.
    wake.start(static_cast<int>(std::clamp<qint64>(deadline.remainingTime(), 1, 50)));
    QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

void PumpEvents() {
  QApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The second round handles what the deletions themselves posted.
  QApplication::processEvents();
}

TFormHost::TFormHost(QSize size) {
  form_ = new QWidget;
  form_->setObjectName("formHost");
  form_->setWindowTitle("Orvid test");
  form_->resize(size);
  layout_ = new TDockLayout(form_);
  EXPECT_TRUE(ShowActive(form_)) << "the test window was not shown";
}

bool ShowActive(QWidget* window) {
  window->show();
  const bool exposed = Pump([window] { return window->windowHandle() != nullptr && window->windowHandle()->isExposed(); });
  window->activateWindow();
  QApplication::setActiveWindow(window);
  // The result is dropped: a window that does not become active within a second is tolerated, and
  // only exposure decides the return value.
  Pump([window] { return window->isActiveWindow(); }, 1000);
  return exposed;
}

TFormHost::~TFormHost() {
  delete form_;
  // Lets deferred deletions left by the form finish before the next test begins.
  PumpEvents();
}

void MoveMouse(QWidget* widget, QPointF local, Qt::KeyboardModifiers modifiers) {
  SendMouse(widget, local, QEvent::MouseMove, Qt::NoButton, modifiers);
}

void PressMouse(QWidget* widget, QPointF local, Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
  NewGesture();
  SendMouse(widget, local, QEvent::MouseButtonPress, button, modifiers);
}

void ReleaseMouse(QWidget* widget, QPointF local, Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
  SendMouse(widget, local, QEvent::MouseButtonRelease, button, modifiers);
}

void Click(QWidget* widget, QPointF local, Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
  QPointer<QWidget> guard(widget);
  // Worked out before the press, since a freed widget can no longer map its points.
  const QPointF at = InWindow(widget, local);
  QWidget* top = widget->window();
  PressMouse(widget, local, button, modifiers);
  // The press may close or free the widget; the release still lands where the press did.
  if (guard != nullptr)
    ReleaseMouse(widget, local, button, modifiers);
  else
    ReleaseMouse(top, at, button, modifiers);
}

void DoubleClick(QWidget* widget, QPointF local, Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
  // Only one NewGesture, and SendMouse rather than PressMouse below: PressMouse would move the
  // clock past the double click interval before the second press.
  NewGesture();
  SendMouse(widget, local, QEvent::MouseButtonPress, button, modifiers);
  SendMouse(widget, local, QEvent::MouseButtonRelease, button, modifiers);
  SendMouse(widget, local, QEvent::MouseButtonPress, button, modifiers);
  SendMouse(widget, local, QEvent::MouseButtonRelease, button, modifiers);
}

void DragMouse(QWidget* widget, QPointF from, QPointF to, int steps, Qt::MouseButton button,
               Qt::KeyboardModifiers modifiers) {
  PressMouse(widget, from, button, modifiers);
  // At least one move is sent, and the division below never has a zero divisor.
  steps = std::max(1, steps);
  for (int i = 1; i <= steps; ++i) {
    const double t = static_cast<double>(i) / steps;
    // From 0 to 10 in 4 steps the moves land on 2.5, 5, 7.5 and 10. Each point is mapped anew, so
    // if the widget moves during the drag, the points move with it.
    SendMouse(widget, from + (to - from) * t, QEvent::MouseMove, Qt::NoButton, modifiers);
  }
  SendMouse(widget, to, QEvent::MouseButtonRelease, button, modifiers);
}

bool TurnWheel(QWidget* widget, QPointF local, int delta, Qt::KeyboardModifiers modifiers) {
  QWidget* top = widget->window();
  const QPointF at = InWindow(widget, local);
  // The widget under the point, as the window would pick it (covers included).
  QWidget* receiver = top->childAt(at.toPoint());
  // childAt() finds nothing over a bare part of the window, which then takes the event itself.
  if (receiver == nullptr) receiver = top;
  const QPointF there = receiver->mapFrom(top, at);
  // The turn is given as an angle delta only, in Qt's eighths of a degree: 120 is one notch of a
  // usual wheel.
  QWheelEvent event(there, top->mapToGlobal(at), QPoint(), QPoint(0, delta), QTestPrivate::qtestMouseButtons,
                    modifiers, Qt::NoScrollPhase, false);
  // Only a wheel event from the window system travels on to the parents.
  QSpontaneKeyEvent::setSpontaneous(&event);
  qApp->notify(receiver, &event);
  QApplication::processEvents();
  // notify() delivers at once, so the flag already tells whether the turn was taken.
  return event.isAccepted();
}

// `widget` only selects the window; the key goes to whatever has the focus there. Without a text,
// QTest derives one from the key.
void PressKey(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers, const QString& text) {
  QWindow* window = WindowOf(widget);
  if (window == nullptr) return;
  if (text.isEmpty())
    QTest::keyClick(window, key, modifiers);
  else
    QTest::sendKeyEvent(QTest::Click, window, key, text, modifiers);
  QApplication::processEvents();
}

void TypeText(QWidget* widget, const QString& text) {
  QWindow* window = WindowOf(widget);
  if (window == nullptr) return;
  for (const QChar ch : text) {
    // QTest finds the key code for an ASCII character; the others are sent as bare text with an
    // unknown key.
    if (ch.unicode() < 128)
      QTest::keyClick(window, ch.toLatin1());
    else
      QTest::sendKeyEvent(QTest::Click, window, Qt::Key_unknown, QString(ch), Qt::NoModifier);
  }
  QApplication::processEvents();
}

QImage Grab(QWidget* widget) {
  QApplication::processEvents();
  // Under xcb a top-level window is read from the screen. Child widgets, other platforms and an
  // empty screen grab fall through to widget->grab(), which renders the widget instead.
  if (widget->isWindow() && PlatformName() == "xcb" && widget->screen() != nullptr) {
    // A window shown just now (a modal dialog under a driver) may not be mapped yet, and children
    // shown just now may not be on the screen: wait for the window, paint and flush it, then read
    // it back.
    Pump([widget] { return widget->windowHandle() != nullptr && widget->windowHandle()->isExposed(); });
    widget->repaint();
    QPixmap shot = widget->screen()->grabWindow(widget->winId());
    if (!shot.isNull()) {
      QImage image = shot.toImage();
      // PixelAt and the box checks turn local units into pixels by this ratio, so it has to match
      // the widget's.
      image.setDevicePixelRatio(widget->devicePixelRatioF());
      return image;
    }
  }
  return widget->grab().toImage();
}

QImage Shoot(QWidget* widget, const QString& name) {
  const QImage image = Grab(widget);
  QDir().mkpath(ShotsDir());
  const QString file = QStringLiteral("%1/%2@%3-%4.png").arg(ShotsDir(), name, QString::number(ScaleFactor()), PlatformName());
  EXPECT_TRUE(image.save(file)) << file.toStdString();
  return image;
}

QColor PixelAt(const QImage& grab, QPointF local) {
  const double dpr = grab.devicePixelRatio();
  // Rounds down to the pixel holding the point: 10.7 at ratio 1.5 is 16.05, so pixel 16.
  const QPoint p(static_cast<int>(local.x() * dpr), static_cast<int>(local.y() * dpr));
  if (!grab.rect().contains(p)) {
    ADD_FAILURE() << "point outside the grab";
    return {};
  }
  return grab.pixelColor(p);
}

bool ColourNear(const QColor& seen, std::uint32_t argb, int tolerance) {
  const QColor c = QColor::fromRgba(argb);
  return std::abs(seen.red() - c.red()) <= tolerance && std::abs(seen.green() - c.green()) <= tolerance &&
         std::abs(seen.blue() - c.blue()) <= tolerance;
}

// The timer is a member, so it goes together with the state its callback points to and cannot fire
// on a dead one.
struct TModalDriver::TState {
  QTimer Timer;
  std::deque<std::function<void(QWidget*)>> Steps;
  // A QPointer turns null when the dialog is destroyed, so a later dialog at the same address is
  // not taken for this one.
  QPointer<QWidget> Current;  // the dialog the last step was given
  QElapsedTimer Since;
  int Answered = 0;
};

TModalDriver::TModalDriver() : state_(std::make_unique<TState>()) {
  TState* s = state_.get();
  s->Timer.setInterval(1);
  // The timer fires in whichever event loop is running, including the one inside QDialog::exec(),
  // which is how a step reaches a dialog while the test waits for it.
  QObject::connect(&s->Timer, &QTimer::timeout, [s] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) return;
    if (modal == s->Current) {
      // A step that left its dialog open would hang the test in the dialog's loop.
      if (s->Since.elapsed() > 3000) {
        ADD_FAILURE() << "a modal dialog stayed open after its step";
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject(); else modal->close();
      }
      return;
    }
    if (s->Steps.empty()) {
      ADD_FAILURE() << "an unexpected modal dialog: " << modal->objectName().toStdString();
      if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject(); else modal->close();
      return;
    }
    // Taken out of the queue and counted before it runs, so Answered() called from inside a step
    // includes that step. Nothing uses `modal` afterwards, because the step may have destroyed it.
    auto step = std::move(s->Steps.front());
    s->Steps.pop_front();
    s->Current = modal;
    s->Since.start();
    ++s->Answered;
    step(modal);
  });
  s->Timer.start();
}

TModalDriver::~TModalDriver() {
  EXPECT_TRUE(state_->Steps.empty()) << state_->Steps.size() << " dialog steps were not used";
}

// Steps are used in the order added, one for each new modal widget.
TModalDriver& TModalDriver::Then(std::function<void(QWidget*)> step) {
  state_->Steps.push_back(std::move(step));
  return *this;
}

// Counts the steps started; dialogs that came without a step are not included.
int TModalDriver::Answered() const { return state_->Answered; }

// Object names win over button captions. A caption must match exactly, including the & of its
// shortcut.
QWidget* FindChildNamed(QWidget* parent, const QString& name) {
  if (auto* w = parent->findChild<QWidget*>(name)) return w;
  for (auto* button : parent->findChildren<QAbstractButton*>())
    if (button->text() == name) return button;
  ADD_FAILURE() << "no child named " << name.toStdString();
  return nullptr;
}

void ClickButton(QWidget* parent, const QString& name) {
  auto* button = qobject_cast<QAbstractButton*>(FindChildNamed(parent, name));
  if (button == nullptr) return;
  // click() does nothing on a disabled button, so without this check the test would go on as if it
  // had been pressed.
  EXPECT_TRUE(button->isEnabled()) << name.toStdString() << " is disabled";
  button->click();
}

void SetText(QWidget* parent, const QString& name, const QString& text) {
  auto* edit = qobject_cast<QLineEdit*>(FindChildNamed(parent, name));
  // ASSERT returns from the function, so the lines below never see a null edit.
  ASSERT_NE(edit, nullptr) << name.toStdString() << " is not a line edit";
  // With everything selected, insert() replaces the old text, and an empty `text` clears the box.
  edit->selectAll();
  edit->insert(text);  // as typed: the change signals run
}

}  // namespace orvid::test
