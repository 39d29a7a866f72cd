// Screenshots of the mark controls, the picker, menus, the form dialog and a frameless window's
// title bar, each checked for the state it shows (suites "...Shots").
#include <gtest/gtest.h>

#include <QLabel>
#include <QGuiApplication>
#include <QPainter>
#include <QWindow>
#include <xcb/xcb.h>

#include <cstdlib>

#include "controls/UCaptionButton.h"
#include "controls/UContextMenu.h"
#include "controls/UMarkDots.h"
#include "controls/UMarkPicker.h"
#include "controls/UStarRating.h"
#include "controls/UStatusIcons.h"
#include "controls/UStatusStrip.h"
#include "controls/UWindowChrome.h"
#include "controls/foundation/UFormDialog.h"
#include "controls/foundation/UQtString.h"
#include "controls/foundation/UTextMeasure.h"
#include "controls/foundation/UThemeTokens.h"
#include "core/ULocalizer.h"
#include "uikit/ShotCheck.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

// A filmstrip-like band of thumbnails with a label badge and a status badge on each.
class TFakeStrip : public TOrvidControl {
 public:
  using TOrvidControl::TOrvidControl;
  static QRectF Thumb(int i) { return QRectF(12 + i * 150, 14, 138, 104); }
  static QRectF LabelBadge(int i) { return QRectF(Thumb(i).left() + 6, Thumb(i).bottom() - 22, 16, 16); }
  static QRectF StatusBadge(int i) { return QRectF(Thumb(i).left() + 26, Thumb(i).bottom() - 22, 16, 16); }

 protected:
  void Paint(QPainter& canvas) override {
    canvas.fillRect(rect(), QColor::fromRgba(ThemeSurface));
    const std::uint32_t tones[] = {0xFF4A5560, 0xFF6B5A48, 0xFF3E5A46, 0xFF5C4E66, 0xFF705E3A, 0xFF3F4F6A, 0xFF60605A};
    for (int i = 0; Thumb(i).left() < width(); ++i) {
      canvas.fillRect(Thumb(i), QColor::fromRgba(tones[i % 7]));
      DrawMarkDot(canvas, LabelBadge(i).center(), 6, static_cast<TMarkColor>(i % 8), 1);
      DrawStatusIcon(canvas, StatusBadge(i), static_cast<TReviewStatus>(i % 5), 1);
    }
  }
};

TEST(MarkShots, ControlsSingleAndMulti) {
  test::TFormHost host(QSize(540, 250));
  auto* back = new TOrvidControl;
  host.Dock(back, TAlign::Client);
  auto label = [&](const char* text, double y) {
    auto* l = new QLabel(QString::fromUtf8(text), back);
    l->setGeometry(16, static_cast<int>(y), 230, 26);
    l->show();
  };
  auto* dots = new TMarkDots(back);
  dots->SetBounds(260, 16, dots->width(), dots->height());
  dots->SetValue(mcGreen);
  auto* dotsMulti = new TMarkDots(back);
  dotsMulti->SetBounds(260, 56, dotsMulti->width(), dotsMulti->height());
  dotsMulti->SetMultiSelect(true);
  dotsMulti->SetSelectedMask((1 << mcRed) | (1 << mcAzure) | (1 << mcNone));
  auto* status = new TStatusStrip(back);
  status->SetBounds(260, 96, status->width(), status->height());
  status->SetValue(rsInProgress);
  auto* statusMulti = new TStatusStrip(back);
  statusMulti->SetBounds(260, 136, statusMulti->width(), statusMulti->height());
  statusMulti->SetMultiSelect(true);
  statusMulti->SetSelectedMask((1 << rsApproved) | (1 << rsRejected));
  auto* stars = new TStarRating(back);
  stars->SetBounds(260, 178, stars->width(), stars->height());
  stars->SetValue(3);
  auto* starsHover = new TStarRating(back);
  starsHover->SetBounds(260, 212, starsHover->width(), starsHover->height());
  starsHover->SetValue(2);
  for (QWidget* w : std::initializer_list<QWidget*>{dots, dotsMulti, status, statusMulti, stars, starsHover}) w->show();
  label("Label (green chosen)", 16);
  label("Label filter (red, azure, none)", 56);
  label("Status (in progress)", 96);
  label("Status filter (approved, rejected)", 136);
  label("Rating 3", 176);
  label("Rating 2, mouse on the 4th", 210);
  test::PumpEvents();
  const QImage dotsIdle = test::Grab(dots), starsIdle = test::Grab(starsHover);
  test::MoveMouse(dots, {26 * 4 + 13, 13});  // a hover ring on azure
  const QImage dotsHovered = test::Grab(dots);
  test::MoveMouse(starsHover, {22 * 3 + 11, 11});
  const QImage shot = test::Shoot(host.Form(), "mark-controls");
  // The ring is on the fifth slot alone; the stars up to the fourth take the preview's fill (the
  // two set ones too), the fifth does not.
  EXPECT_TRUE(test::Inside(test::ChangedBox(dotsIdle, dotsHovered), QRectF(26 * 4, 0, 26, dots->height())));
  const QRectF lit = test::ChangedBox(starsIdle, test::Grab(starsHover));
  EXPECT_TRUE(test::Inside(lit, QRectF(0, 0, 22 * 4, starsHover->height())));
  EXPECT_LT(lit.left(), 22);
  EXPECT_GT(lit.right(), 22 * 3 + 11);
  // Every caption fits its label.
  for (QLabel* l : back->findChildren<QLabel*>())
    EXPECT_LE(l->fontMetrics().horizontalAdvance(l->text()), l->contentsRect().width()) << l->text().toStdString();
}

TEST(MarkShots, PickersOverAStrip) {
  for (const TPickerKind kind : {pkColor, pkStatus}) {
    test::TFormHost host(QSize(760, 420));
    auto* strip = new TFakeStrip;
    strip->resize(760, 132);
    host.Dock(strip, TAlign::Bottom);
    auto* above = new TOrvidControl;
    host.Dock(above, TAlign::Client);
    auto* picker = new TMarkPicker(strip);
    const QRectF badge = kind == pkColor ? TFakeStrip::LabelBadge(2) : TFakeStrip::StatusBadge(2);
    picker->Open(host.Form(), kind, strip->LocalToAbsolute(badge), kind == pkColor ? static_cast<int>(mcOrange) : static_cast<int>(rsInProgress),
                 [](int) {});
    test::PumpEvents();
    const QImage idle = test::Grab(picker);
    test::MoveMouse(picker, {40, 28.0 * 1 + 18});
    test::Shoot(host.Form(), kind == pkColor ? "mark-picker-colour" : "mark-picker-status");
    // The second row lights up under the pointer; the picker opens beside its badge.
    EXPECT_EQ(picker->HoverRow(), 1);
    EXPECT_TRUE(test::Inside(test::ChangedBox(idle, test::Grab(picker)), QRectF(0, 4 + 28, picker->width(), 28)));
    const QRectF placed(picker->mapTo(host.Form(), QPoint(0, 0)), QSizeF(picker->size()));
    const QRectF anchor = strip->LocalToAbsolute(badge);
    EXPECT_LT(std::abs(placed.center().x() - anchor.center().x()), placed.width() / 2 + anchor.width() + 16);
    EXPECT_TRUE(test::Inside(placed, QRectF(0, 0, 760, 420)));
  }
}

TEST(MenuShots, ContextMenuWithSeparatorAndDisabledRow) {
  test::TFormHost host(QSize(560, 300));
  auto* strip = new TFakeStrip;
  host.Dock(strip, TAlign::Client);
  auto* menu = new TContextMenu(strip);
  menu->Open(host.Form(),
             {TContextMenuItem::Command("copy", "Copy settings"),
              TContextMenuItem::Command("paste", "Paste settings", false), TContextMenuItem::Line(),
              TContextMenuItem::Command("virtual", "Make a virtual copy"),
              TContextMenuItem::Command("reveal", "Show in the file manager")},
             {180, 60}, [](const std::string&) {});
  test::PumpEvents();
  const QImage idle = test::Grab(menu);
  test::MoveMouse(menu, {60, 4 + 28 * 2 + 9 + 14});  // on "Make a virtual copy"
  test::Shoot(host.Form(), "context-menu");
  // Only the row under the pointer lights up (past two commands and the separator line).
  EXPECT_TRUE(test::Inside(test::ChangedBox(idle, test::Grab(menu)), QRectF(0, 4 + 28 * 2 + 9, menu->width(), 28)));
  // The disabled row is dimmer than the one before it.
  auto brightest = [&](double top) {
    int most = 0;
    for (double x = 8; x < menu->width() - 8; x += 0.5) most = std::max(most, test::PixelAt(idle, {x, top + 14}).lightness());
    return most;
  };
  EXPECT_GT(brightest(4), brightest(4 + 28) + 30);
}

TEST(DialogShots, AskTextWithAnError) {
  test::TFormHost host(QSize(800, 500));
  test::TModalDriver driver;
  driver.Then([](QWidget* d) {
    test::SetText(d, "input", "Portrait");
    // On a real display the dialog is on screen a little after it became the modal one.
    test::Pump([d] { return d->windowHandle() != nullptr && d->windowHandle()->isExposed(); });
    test::PumpEvents();
    const QImage shot = test::Shoot(d, "form-dialog-error");
    // The error shows under the input, fits its line, and the OK button is off.
    auto* error = qobject_cast<QLabel*>(test::FindChildNamed(d, "error"));
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->isVisible());
    EXPECT_FALSE(error->text().isEmpty());
    EXPECT_LE(error->fontMetrics().horizontalAdvance(error->text()), error->contentsRect().width());
    EXPECT_FALSE(test::InkBox(shot, QRectF(error->mapTo(d, QPoint(0, 0)), QSizeF(error->size())),
                              test::PixelAt(shot, QPointF(error->mapTo(d, QPoint(0, 0))) + QPointF(0.5, 0.5)).rgba())
                     .isEmpty());
    EXPECT_FALSE(qobject_cast<QWidget*>(test::FindChildNamed(d, "ok"))->isEnabled());
    test::ClickButton(d, "cancel");
  });
  std::string value;
  TFormDialog::AskText("New preset", "Name of the new preset, as it is shown in the presets panel:", "Create",
                       "Portrait", [](const std::string& t) { return t == "Portrait" ? "A preset of this name exists already." : ""; },
                       value);
}

// Frameless whatever the window system says (without a window manager it would refuse).
class TShotChrome : public TWindowChrome {
 public:
  using TWindowChrome::TWindowChrome;
  using TWindowChrome::Attach;
};

// A frameless window's own title bar with its caption buttons in their states: minimise idle,
// maximise hot, restore pressed, close idle, hot and pressed.
TEST(ChromeShots, FramelessTitleBar) {
  test::TFormHost host(QSize(700, 220));
  auto* bar = new TOrvidControl;
  bar->resize(700, 40);
  host.Dock(bar, TAlign::Top);
  auto* title = new QLabel("Orvid", bar);
  title->setGeometry(14, 0, 200, 40);
  auto* body = new TFakeStrip;
  host.Dock(body, TAlign::Client);
  TShotChrome chrome(host.Form());
  chrome.Attach();
  auto add = [&](TCaptionGlyph glyph, double x) {
    auto* b = new TCaptionButton(bar);
    b->SetGlyph(glyph);
    b->SetBounds(x, 0, b->width(), b->height());
    b->show();
    return b;
  };
  add(cgMinimize, 700 - 46 * 7);
  add(cgMaximize, 700 - 46 * 6)->SetForcedHot(true);
  add(cgRestore, 700 - 46 * 5)->SetForcedPressed(true);
  add(cgClose, 700 - 46 * 4);
  add(cgClose, 700 - 46 * 3)->SetForcedHot(true);
  auto* pressedClose = add(cgClose, 700 - 46 * 2);
  pressedClose->SetForcedHot(true);
  pressedClose->SetForcedPressed(true);
  title->show();
  ASSERT_TRUE(test::ShowActive(host.Form()));
  const QImage shot = test::Shoot(host.Form(), "frameless-caption-buttons");
  // Each button's face in its state, looked at near its corner (away from the glyph).
  const struct {
    double Left;
    std::uint32_t Face;
  } faces[] = {{700 - 46 * 6, ThemeControl}, {700 - 46 * 5, ThemeHover}, {700 - 46 * 3, ThemeCloseHover},
               {700 - 46 * 2, ThemeClosePressed}};
  for (const auto& f : faces)
    EXPECT_TRUE(test::ColourNear(test::PixelAt(shot, {f.Left + 4, 4}), f.Face, 6)) << f.Left;
  // An idle button shows the bar behind it.
  for (const double left : {700.0 - 46 * 7, 700.0 - 46 * 4})
    EXPECT_TRUE(test::ColourNear(test::PixelAt(shot, {left + 4, 4}), test::PixelAt(shot, {700 - 46 * 8, 4}).rgba(), 6))
        << left;
}

// The window-manager check needs a real X display, which only these suites get. A manager
// names a window of its own on the root window, and that window names itself.
TEST(ChromeShots, WindowManagerCheckOnX11) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "not on X11";
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  ASSERT_NE(x11, nullptr);
  xcb_connection_t* c = x11->connection();
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const char name[] = "_NET_SUPPORTING_WM_CHECK";
  xcb_intern_atom_reply_t* atomReply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
  ASSERT_NE(atomReply, nullptr);
  const xcb_atom_t atom = atomReply->atom;
  std::free(atomReply);
  auto point = [&](xcb_window_t on, xcb_window_t to) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, on, atom, XCB_ATOM_WINDOW, 32, 1, &to);
    xcb_flush(c);
  };
  EXPECT_FALSE(TWindowChrome::FramelessSupported());  // the test display runs no manager
  const xcb_window_t check = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, check, root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  point(root, check);
  EXPECT_FALSE(TWindowChrome::FramelessSupported());  // its window does not name itself
  point(check, check);
  EXPECT_TRUE(TWindowChrome::FramelessSupported());
  xcb_destroy_window(c, check);  // a manager that went away leaves a name pointing nowhere
  xcb_flush(c);
  EXPECT_FALSE(TWindowChrome::FramelessSupported());
  xcb_delete_property(c, root, atom);
  xcb_flush(c);
  EXPECT_FALSE(TWindowChrome::FramelessSupported());
}

}  // namespace
}  // namespace orvid
