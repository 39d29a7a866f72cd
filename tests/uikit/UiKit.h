#pragma once
// The kit for tests of Qt widgets. Every UI test program runs with it (see UiKit.cmake): a
// QApplication on the offscreen platform (xcb under scripts/shots.sh) at the run's scale, the
// program's style sheet and font, English texts, and XDG_DATA_HOME in a fresh
// temporary folder. Coordinates given to the helpers are local units of the widget named.
//
//   TEST(ChipBarScaled, ClickReportsTheChip) {   // "...Scaled" suites also run at 1.5 and 2
//     test::TFormHost host;
//     auto* bar = new TChipBar(host.Form());
//     host.Dock(bar, TAlign::Top);
//     int clicked = -1;
//     const TConnection link = bar->OnPick.Connect([&](int i) { clicked = i; });
//     test::Click(bar, {40, 13});
//     EXPECT_EQ(clicked, 1);
//   }
//   TEST(ChipBarShots, Hover) { ...; test::Shoot(host.Form(), "chips"); EXPECT_TRUE(...); }
//   // "...Shots": a screenshot saved and checked for what it shows (uikit/ShotCheck.h), at each
//   // scale; "...Look": a picture only for the eye, which scripts/shots.sh takes (no test).
#include <QColor>
#include <QImage>
#include <QMarginsF>
#include <QPointF>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "controls/foundation/UDockLayout.h"

namespace orvid::test {

// The scale of this run (QT_SCALE_FACTOR; 1 without it) and the platform's name.
double ScaleFactor();
QString PlatformName();

// Runs Qt's event loop (posted events, timers, deferred deletes) until done() holds or
// timeoutMs of real time have passed, and returns done(). It waits for events, never for a
// fixed time. Work that a test's TManualMainQueue holds runs only when done() runs it:
//   test::Pump([&] { queue.RunDue(); return result.has_value(); });
bool Pump(const std::function<bool()>& done, int timeoutMs = 5000);
// Runs what is pending now (including deferred deletes).
void PumpEvents();

// Shows a window, waits until it is on screen and makes it the active window; false when it
// did not come up.
bool ShowActive(QWidget* window);

// A window of 1200 × 800 local units, shown and active, whose client area Form() has a dock
// layout. Freed with the host at the end of the test.
class TFormHost {
 public:
  explicit TFormHost(QSize size = QSize(1200, 800));
  ~TFormHost();
  TFormHost(const TFormHost&) = delete;
  TFormHost& operator=(const TFormHost&) = delete;

  QWidget* Form() const { return form_; }
  TDockLayout* Layout() const { return layout_; }
  // Makes the widget a child of the form and docks it.
  void Dock(QWidget* widget, TAlign align, const QMarginsF& margins = {}) { layout_->Add(widget, align, margins); }

 private:
  QWidget* form_;
  TDockLayout* layout_;
};

// Mouse and keyboard as the window system delivers them: through the window, to whatever lies
// at the point (a cover over a widget takes the click), with Qt's mouse grab, enter and leave,
// and double clicks found from the time between presses. Points are local to `widget`.
// Separate clicks are always far apart in time; DoubleClick's two are not.
void MoveMouse(QWidget* widget, QPointF local, Qt::KeyboardModifiers modifiers = {});
void PressMouse(QWidget* widget, QPointF local, Qt::MouseButton button = Qt::LeftButton,
                Qt::KeyboardModifiers modifiers = {});
void ReleaseMouse(QWidget* widget, QPointF local, Qt::MouseButton button = Qt::LeftButton,
                  Qt::KeyboardModifiers modifiers = {});
void Click(QWidget* widget, QPointF local, Qt::MouseButton button = Qt::LeftButton,
           Qt::KeyboardModifiers modifiers = {});
void DoubleClick(QWidget* widget, QPointF local, Qt::MouseButton button = Qt::LeftButton,
                 Qt::KeyboardModifiers modifiers = {});
// Press at `from`, moves in `steps` equal steps, release at `to`.
void DragMouse(QWidget* widget, QPointF from, QPointF to, int steps = 4, Qt::MouseButton button = Qt::LeftButton,
               Qt::KeyboardModifiers modifiers = {});
// One wheel turn of `delta` (120 a notch, positive away from the user) at the point, given to
// the widget there and, while nobody takes it, to its parents. True when someone took it.
bool TurnWheel(QWidget* widget, QPointF local, int delta, Qt::KeyboardModifiers modifiers = {});
// A key press and release in the widget's window, going to its focus widget (after the
// window's shortcuts and key preview). `text` defaults to the key's character.
void PressKey(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers = {}, const QString& text = {});
// Types the text into the window's focus widget, character by character.
void TypeText(QWidget* widget, const QString& text);

// What the widget shows, in device pixels (devicePixelRatio set). A top-level window on a real
// display is taken from the screen, as the user sees it.
QImage Grab(QWidget* widget);
// Grab and save as <build>/shots/<name>@<scale>-<platform>.png; returns the picture.
QImage Shoot(QWidget* widget, const QString& name);
// The pixel of a grab under a local point of the grabbed widget.
QColor PixelAt(const QImage& grab, QPointF local);
// Whether a seen colour is an ARGB colour within a tolerance on each of red, green and blue
// (antialiasing and blending leave a little).
bool ColourNear(const QColor& seen, std::uint32_t argb, int tolerance = 4);

// Answers the modal dialogs that the code under test opens, one step per dialog, in order:
// each step gets the dialog once it is the active modal widget and must close it (the helpers
// below do). A dialog that a step leaves open is rejected after a few seconds and fails the
// test, as do steps left over at the end.
//
//   test::TModalDriver driver;
//   driver.Then([](QWidget* d) { test::SetText(d, "input", "Summer"); test::ClickButton(d, "ok"); });
//   EXPECT_TRUE(Dialogs().AskText(...));
class TModalDriver {
 public:
  TModalDriver();
  ~TModalDriver();
  TModalDriver(const TModalDriver&) = delete;
  TModalDriver& operator=(const TModalDriver&) = delete;

  TModalDriver& Then(std::function<void(QWidget* modal)> step);
  int Answered() const;

 private:
  struct TState;
  std::unique_ptr<TState> state_;
};

// A child of a dialog by its object name (or the text of a button), failing the test when
// there is none.
QWidget* FindChildNamed(QWidget* parent, const QString& name);
// Clicks the button with that object name or text.
void ClickButton(QWidget* parent, const QString& name);
// Replaces the text of the line edit with that object name, as typing would.
void SetText(QWidget* parent, const QString& name, const QString& text);

}  // namespace orvid::test
