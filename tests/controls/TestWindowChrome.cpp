/*
 * Tests a window frame drawn by the program itself, from the geometry up to real mouse events. The
 * hit test is a static function, checked by table without a window. The tests with a window then
 * check that a refused Install leaves the system frame in place, and that an attached chrome takes
 * the presses in its bands and caption and lets the rest through to the content. The caption
 * button is tested apart from the chrome, first with forced states and then with the mouse.
 */
#include <gtest/gtest.h>

#include <QPainter>
#include <QWindow>
#include <cmath>
#include <vector>

#include "CountingSurface.h"
#include "controls/UCaptionButton.h"
#include "controls/UWindowChrome.h"
#include "controls/foundation/UThemeTokens.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

// The owner's title bar: caption left of 600, the maximise button from 700 to 746.
std::uint8_t Bar(QPointF p) { return p.x() < 600 ? 1 : p.x() >= 700 && p.x() < 746 ? 2 : 0; }

// The bands scale with the window: 6 at the sides and bottom and 4 at the top become 9 and 6 at
// scale 1.5. At 0.25 they would be 1.5 and 1, but the table expects 2 device pixels for both. Bar
// ignores y, so the rows at 39 and 40 show that HitTest itself limits the owner's answer to the
// bar's height.
TEST(WindowChrome, HitTestTable) {
  struct TCase {
    const char* what;
    double scale;
    bool maximised;
    bool owner;
    QPointF point;  // device pixels
    int hit;
  };
  // Client areas of 800 x 600 local units.
  const TCase cases[] = {
      {"top left corner", 1, false, true, {3, 2}, chTopLeft},
      {"top right corner", 1, false, true, {797, 2}, chTopRight},
      {"bottom left corner", 1, false, true, {3, 597}, chBottomLeft},
      {"bottom right corner", 1, false, true, {797, 597}, chBottomRight},
      {"left band", 1, false, true, {5.9, 300}, chLeft},
      {"past the left band", 1, false, true, {6, 300}, chClient},
      {"right band", 1, false, true, {794, 300}, chRight},
      {"top band", 1, false, true, {300, 3.9}, chTop},
      {"caption under the top band", 1, false, true, {300, 4}, chCaption},
      {"bottom band", 1, false, true, {300, 594}, chBottom},
      {"last caption row", 1, false, true, {300, 39}, chCaption},
      {"below the bar", 1, false, true, {300, 40}, chClient},
      {"maximise button", 1, false, true, {720, 20}, chMaxButton},
      {"a control in the bar", 1, false, true, {650, 20}, chClient},
      {"1.5: side band 9", 1.5, false, true, {8.9, 450}, chLeft},
      {"1.5: past it", 1.5, false, true, {9, 450}, chClient},
      {"1.5: right band 9", 1.5, false, true, {1191, 450}, chRight},
      {"1.5: left of it", 1.5, false, true, {1190.9, 450}, chClient},
      {"1.5: top band 6", 1.5, false, true, {600, 5.9}, chTop},
      {"1.5: caption from 6", 1.5, false, true, {600, 6}, chCaption},
      {"1.5: bar to 60", 1.5, false, true, {600, 59.9}, chCaption},
      {"1.5: client from 60", 1.5, false, true, {600, 60}, chClient},
      {"1.5: bottom band 9", 1.5, false, true, {600, 891}, chBottom},
      {"1.5: maximise button in local units", 1.5, false, true, {1080, 30}, chMaxButton},
      {"0.25: bands of 2", 0.25, false, true, {1.9, 75}, chLeft},
      {"0.25: past them", 0.25, false, true, {2, 75}, chClient},
      {"0.25: top band 2", 0.25, false, true, {100, 1.9}, chTop},
      {"0.25: bar to 10", 0.25, false, true, {100, 9.9}, chCaption},
      {"0.25: client from 10", 0.25, false, true, {100, 10}, chClient},
      {"maximised: no corner", 1, true, true, {0, 0}, chCaption},
      {"maximised: no side", 1, true, true, {3, 300}, chClient},
      {"maximised: no bottom", 1, true, true, {300, 599}, chClient},
      {"maximised: above the window", 1, true, true, {300, -1}, chClient},
      {"no owner: client in the bar", 1, false, false, {300, 20}, chClient},
      {"no owner: still resizable", 1, false, false, {3, 300}, chLeft},
  };
  for (const TCase& c : cases) {
    // The client area grows with the scale, 1200 x 900 at 1.5, so the device point (1080, 30) is
    // (720, 20) for the owner, inside the maximise button. A case without an owner passes an empty
    // function.
    const QSizeF client(800 * c.scale, 600 * c.scale);
    EXPECT_EQ(TWindowChrome::HitTest(c.point, client, c.scale, c.maximised, 40, c.owner ? TChromeHitTest(Bar) : nullptr),
              c.hit)
        << c.what;
  }
  // The owner is asked in local units.
  QPointF asked;
  // The point lies under the 6 pixel top band and inside the 60 pixel bar, so the owner is asked,
  // with 600 / 1.5 = 400 and 30 / 1.5 = 20.
  TWindowChrome::HitTest({600, 30}, {1200, 900}, 1.5, false, 40, [&](QPointF p) {
    asked = p;
    return std::uint8_t(1);
  });
  EXPECT_EQ(asked, QPointF(400, 20));
}

// Drives the window without asking the window system, which the offscreen platform would refuse.
class TTestChrome : public TWindowChrome {
 public:
  using TWindowChrome::TWindowChrome;
  using TWindowChrome::Attach;
};

// When Install returns false the window must be left as it was, without the frameless flag, and
// ToggleMaximize must still work in both directions.
TEST(WindowChrome, OffscreenKeepsTheSystemFrame) {
  test::TFormHost host(QSize(800, 600));
  TWindowChrome chrome(host.Form());
  EXPECT_EQ(chrome.BarHeight(), 40);
  EXPECT_FALSE(TWindowChrome::FramelessSupported());
  EXPECT_FALSE(chrome.Install());
  EXPECT_FALSE(chrome.Installed());
  EXPECT_FALSE(host.Form()->windowFlags().testFlag(Qt::FramelessWindowHint));
  // The buttons still work through the window's state.
  chrome.ToggleMaximize();
  // The new state may arrive with later events, so it is waited for instead of read at once.
  EXPECT_TRUE(test::Pump([&] { return chrome.Maximized(); }, 2000));
  chrome.ToggleMaximize();
  EXPECT_TRUE(test::Pump([&] { return !chrome.Maximized(); }, 2000));
}

TEST(WindowChromeScaled, DrivesAFramelessWindow) {
  test::TFormHost host(QSize(800, 600));
  auto* surface = new test::TCountingSurface;
  host.Dock(surface, TAlign::Client);
  // A cursor that no band uses, so a later check can tell the surface's own cursor from one set
  // for an edge.
  surface->setCursor(crCross);
  TTestChrome chrome(host.Form());
  int changes = 0;
  const TConnection chromeHitTestLink = chrome.OnHitTest.Connect(Bar);
  const TConnection chromeStateChangedLink = chrome.OnStateChanged.Connect([&] { ++changes; });
  // Attach stands in for Install, which returns false on this platform. OnHitTest is connected
  // before it, so the bar has its caption from the start.
  chrome.Attach();
  ASSERT_TRUE(chrome.Installed());
  EXPECT_TRUE(host.Form()->windowFlags().testFlag(Qt::FramelessWindowHint));
  ASSERT_TRUE(test::ShowActive(host.Form()));
  // A widget has no window handle until its native window exists, so this has to come after the
  // window is shown.
  QWindow* window = host.Form()->windowHandle();
  ASSERT_NE(window, nullptr);

  // Edge cursors over the bands, the surface's own cursor inside.
  struct TCase {
    QPointF at;
    Qt::CursorShape shape;
  };
  // Opposite corners share a diagonal: top left and bottom right give one shape, the other two
  // corners the other. The last point is inside and must show the surface's cross.
  for (const TCase c : {TCase{{2, 300}, crSizeWE}, {{798, 300}, crSizeWE}, {{400, 1}, crSizeNS}, {{400, 598}, crSizeNS},
                        {{1, 1}, crSizeNWSE}, {{798, 598}, crSizeNWSE}, {{798, 1}, crSizeNESW}, {{1, 598}, crSizeNESW},
                        {{400, 300}, crCross}}) {
    test::MoveMouse(host.Form(), c.at);
    EXPECT_EQ(window->cursor().shape(), c.shape) << c.at.x() << "," << c.at.y();
  }
  // Presses in a band or on the caption are the window's; elsewhere the surface's.
  test::Click(host.Form(), {2, 300});
  test::Click(host.Form(), {300, 20});
  EXPECT_EQ(surface->presses, 0);
  // This point is in the bar, but Bar answers 0 for it, so the press goes to the surface as it
  // does below the bar.
  test::Click(host.Form(), {650, 20});
  test::Click(host.Form(), {300, 300});
  EXPECT_EQ(surface->presses, 2);
  // A double click on the caption maximises and restores; no resize bands while maximised.
  changes = 0;
  test::DoubleClick(host.Form(), {300, 20});
  EXPECT_TRUE(test::Pump([&] { return chrome.Maximized(); }, 2000));
  // Only that something was reported matters; one maximise may bring more than one state change.
  EXPECT_GT(changes, 0);
  test::MoveMouse(host.Form(), {2, 300});
  // The same point showed the sizing cursor before the window was maximised.
  EXPECT_EQ(window->cursor().shape(), crCross);
  test::DoubleClick(host.Form(), {300, 20});
  EXPECT_TRUE(test::Pump([&] { return !chrome.Maximized(); }, 2000));

  chrome.Uninstall();
  EXPECT_FALSE(chrome.Installed());
  EXPECT_FALSE(host.Form()->windowFlags().testFlag(Qt::FramelessWindowHint));
  // Counted afresh, so that only the click in the former left band is measured; after Uninstall it
  // must reach the surface.
  const int before = surface->presses;
  test::Click(host.Form(), {2, 300});
  EXPECT_EQ(surface->presses, before + 1);
}

// A caption button at (100, 20) on a surface that fills the form. The order of the members
// matters: back is the button's parent and must be made first, and links, declared last, is
// destroyed first.
struct TButtonRig {
  test::TFormHost host{QSize(300, 120)};
  test::TCountingSurface* back = new test::TCountingSurface;
  TCaptionButton* button = new TCaptionButton(back);
  int clicks = 0;
  TButtonRig() {
    host.Dock(back, TAlign::Client);
    button->SetBounds(100, 20, button->width(), button->height());
    button->show();
    links += button->OnClick.Connect([this] { ++clicks; });
    // Showing the button where the window system last saw the mouse tells it the mouse came in;
    // the mouse really passing over it and away sets that right.
    test::MoveMouse(button, {20, 20});
    test::MoveMouse(host.Form(), {10, 100});
  }
  // The glyph's centre, on the middle of a device pixel.
  QPointF Centre() const {
    // 23 and 20 are half of the 46 x 40 button. At a ratio of 1.5, x is floor(34.5) + 0.5 = 34.5
    // device pixels, or 23 local; y is 30.5, or about 20.33.
    const double k = button->devicePixelRatioF();
    return {(std::floor(23 * k) + 0.5) / k, (std::floor(20 * k) + 0.5) / k};
  }
  // Grabs the surface behind, not the button alone, so p is moved by the button's position.
  QColor At(QPointF p) const { return test::PixelAt(test::Grab(back), button->pos() + p); }
  TConnections links;
};

TEST(CaptionButtonScaled, FacesAndGlyphs) {
  TButtonRig rig;
  EXPECT_EQ(rig.button->size(), QSize(46, 40));
  struct TCase {
    TCaptionGlyph glyph;
    bool hot, pressed;
    std::uint32_t face, glyphColour;
  };
  // Pressed wins over hot, and counts without it. Only the close glyph turns white and gets faces
  // of its own.
  const TCase cases[] = {
      {cgMinimize, false, false, ThemeSurface, ThemeText},
      {cgMinimize, true, false, ThemeControl, ThemeText},
      {cgMinimize, false, true, ThemeHover, ThemeText},
      {cgClose, false, false, ThemeSurface, ThemeText},
      {cgClose, true, false, ThemeCloseHover, 0xFFFFFFFF},
      {cgClose, true, true, ThemeClosePressed, 0xFFFFFFFF},
      {cgClose, false, true, ThemeClosePressed, 0xFFFFFFFF},
  };
  // Each round sets the glyph and both forced states, so no case depends on the one before. The
  // face is read at (3, 3), well away from the glyph in the middle.
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.glyph << " hot " << c.hot << " pressed " << c.pressed);
    rig.button->SetGlyph(c.glyph);
    rig.button->SetForcedHot(c.hot);
    rig.button->SetForcedPressed(c.pressed);
    EXPECT_TRUE(test::ColourNear(rig.At({3, 3}), c.face));
    // Minimise: its line through the centre; close: its cross meets there.
    EXPECT_TRUE(test::ColourNear(rig.At(rig.Centre()), c.glyphColour, 40)) << rig.At(rig.Centre()).name().toStdString();
  }
  rig.button->SetForcedHot(false);
  rig.button->SetForcedPressed(false);
  // Maximise: a 10 x 10 square, empty inside; restore: a smaller square with a corner behind.
  // (Only the centre lies on the middle of a device pixel: at 1.5 the strokes 5 away from it lie
  // across two.)
  auto lit = [](const QColor& seen) { return seen.red() > 0x80 && seen.green() > 0x80; };
  rig.button->SetGlyph(cgMaximize);
  const QPointF c = rig.Centre();
  // Strokes 5 to the left and right of the centre make the square 10 wide, and the unpainted
  // centre shows it is not filled.
  EXPECT_TRUE(lit(rig.At(c + QPointF(-5, 0))));
  EXPECT_TRUE(lit(rig.At(c + QPointF(5, 0))));
  EXPECT_TRUE(test::ColourNear(rig.At(c), ThemeSurface));
  rig.button->SetGlyph(cgRestore);
  // The front square has its right edge at 3, while the corner behind reaches out to 5. That
  // corner stops above the lower part, so 4 below the centre the face shows again.
  EXPECT_TRUE(lit(rig.At(c + QPointF(3, 1))));
  EXPECT_TRUE(lit(rig.At(c + QPointF(5, -1))));
  EXPECT_TRUE(test::ColourNear(rig.At(c + QPointF(5, 4)), ThemeSurface, 8));
}

// Follows real mouse events through hot, pressed and clicked. It relies on the rig having moved
// the mouse away, or the button could already be hot at the first check.
TEST(CaptionButtonScaled, MouseStates) {
  TButtonRig rig;
  rig.button->SetGlyph(cgClose);
  EXPECT_FALSE(rig.button->Hot());
  test::MoveMouse(rig.button, {20, 20});
  EXPECT_TRUE(rig.button->Hot());
  EXPECT_TRUE(test::ColourNear(rig.At({3, 3}), ThemeCloseHover));
  test::PressMouse(rig.button, {20, 20});
  EXPECT_TRUE(rig.button->Pressed());
  EXPECT_TRUE(test::ColourNear(rig.At({3, 3}), ThemeClosePressed));
  test::ReleaseMouse(rig.button, {20, 20});
  EXPECT_EQ(rig.clicks, 1);
  // Pressed, dragged off and let go elsewhere: no click.
  test::PressMouse(rig.button, {20, 20});
  // 80 is beyond the button's width of 46. Pressed drops while the mouse button is still down, and
  // the release out there leaves the count at 1.
  test::MoveMouse(rig.button, {80, 20});
  EXPECT_FALSE(rig.button->Pressed());
  test::ReleaseMouse(rig.button, {80, 20});
  EXPECT_EQ(rig.clicks, 1);
  test::Click(rig.button, {20, 20}, Qt::RightButton);
  EXPECT_EQ(rig.clicks, 1);
  test::MoveMouse(rig.host.Form(), {10, 100});
  EXPECT_FALSE(rig.button->Hot());
  EXPECT_TRUE(test::ColourNear(rig.At({3, 3}), ThemeSurface));
}

}  // namespace
}  // namespace orvid
