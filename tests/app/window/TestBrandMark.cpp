/*
 * Checks the painted brand logo and emblem without a window: widths are compared with measured
 * text, and drawings go onto transparent images whose pixels are then read back. The widget tests
 * cover the defaults, the width asked for and when a repaint is requested. The last test ties the
 * installed icon file to the painting code, so a change to the emblem's look needs a new icon too.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cmath>

#include "app/UBrandMark.h"
#include "controls/foundation/UThemeTokens.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

// The fill matters: a new QImage starts with undefined pixels, and the tests compare whole
// canvases and read alpha to tell painted from bare.
QImage Canvas(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

TEST(BrandMark, Widths) {
  const double bold = BoldTextWidth("Orvid", 19);
  EXPECT_GT(bold, 0);
  // The 2 is added with or without the mark; the mark itself takes 1.82 times the font size, 34.58
  // at 19.
  EXPECT_DOUBLE_EQ(BrandLogoWidth(19, true), bold + 2 + 19 * 1.82);
  EXPECT_DOUBLE_EQ(BrandLogoWidth(40, false), BoldTextWidth("Orvid", 40) + 2);
  TBrandLogo logo;
  EXPECT_EQ(logo.FontSize(), 19);
  EXPECT_TRUE(logo.ShowMark());
  EXPECT_EQ(logo.NeededWidth(), std::ceil(bold + 2 + 34.58));
  logo.SetShowMark(false);
  EXPECT_EQ(logo.NeededWidth(), std::ceil(bold + 2));
}

TEST(BrandMark, BlendColorByChannel) {
  struct TCase {
    std::uint32_t a, b;
    double f;
    std::uint32_t out;
  };
  // Last row, red: 192 + (255 - 192) * 0.25 = 207.75, rounded to 208 (0xD0).
  const TCase cases[] = {
      {0xFF000000, 0xFFFFFFFF, 0.5, 0xFF808080},  // 127.5 rounds up
      {0xFF2A1406, 0xFFC06412, 0, 0xFF2A1406},
      {0xFF2A1406, 0xFFC06412, 1, 0xFFC06412},
      {0x00000000, 0xFF000000, 0.5, 0x80000000},  // alpha blends too
      {0xFFC06412, 0xFFFFD592, 0.25, 0xFFD08032},
  };
  for (const TCase& c : cases) EXPECT_EQ(BlendColor(c.a, c.b, c.f), c.out) << std::hex << c.a << " " << c.f;
}

TEST(BrandMark, RepaintsOnlyOnChange) {
  TBrandLogo logo;
  logo.SetFontSize(19);
  logo.SetShowMark(true);
  // Both setters were given the values a new logo already has.
  EXPECT_EQ(logo.RepaintRequests(), 0);
  logo.SetFontSize(40);
  logo.SetShowMark(false);
  EXPECT_EQ(logo.RepaintRequests(), 2);
}

TEST(BrandMark, EmblemNeedsRoom) {
  for (const QRectF& r : {QRectF(10, 10, 0, 40), QRectF(10, 10, 40, 0), QRectF(10, 10, -5, 40)}) {
    QImage image = Canvas(64, 64);
    {
      // The inner block ends the painter before the image is read.
      QPainter p(&image);
      DrawBrandEmblem(p, r);
    }
    EXPECT_EQ(image, Canvas(64, 64));
  }
  QImage image = Canvas(100, 100);
  {
    QPainter p(&image);
    DrawBrandEmblem(p, QRectF(0, 0, 100, 100));
  }
  // The plate's corner stays clear, its edge is dark, the iris around the centre is orange.
  EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
  const QColor plate = image.pixelColor(50, 3);
  EXPECT_LT(plate.red(), 0x50);
  const QColor iris = image.pixelColor(55, 55);
  EXPECT_GT(iris.red(), iris.blue() + 60) << iris.name().toStdString();
}

TEST(BrandMark, NarrowRectangleStillShowsTheWholeWord) {
  QImage image = Canvas(300, 40);
  {
    QPainter p(&image);
    DrawBrandLogo(p, QRectF(0, 0, 40, 40), 19, false);  // needs far more than 40
  }
  // Start values that fail both checks below if no pixel of a colour is found.
  int accentRight = -1, strongLeft = 1000;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 300; ++x) {
      const QRgb c = image.pixel(x, y);
      // Soft glyph edges are skipped, so that only nearly opaque pixels are matched by colour.
      if (qAlpha(c) < 250) continue;
      if (test::ColourNear(QColor::fromRgba(c), ThemeAccent, 10)) accentRight = std::max(accentRight, x);
      if (test::ColourNear(QColor::fromRgba(c), ThemeTextStrong, 10)) strongLeft = std::min(strongLeft, x);
    }
  EXPECT_LT(strongLeft, 5);        // "Or" from the left edge
  EXPECT_GT(accentRight, 40 + 10);  // "vid" runs on past the rectangle
}

// The icon the desktop shows (resources/desktop/orvid.png, installed with the program) is the
// emblem as the program paints it at 256 px.
TEST(BrandMark, DesktopIconIsTheEmblem) {
  const QImage icon = QImage(QStringLiteral(ORVID_SOURCE_DIR "/resources/desktop/orvid.png"))
                          .convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // Stops here if the icon did not load, since a null image has no pixels to read.
  ASSERT_EQ(icon.size(), QSize(256, 256));
  QImage painted = Canvas(256, 256);
  {
    QPainter p(&painted);
    DrawBrandEmblem(p, QRectF(0, 0, 256, 256));
  }
  // The largest difference in any one channel of any pixel, so a single stray pixel is enough to
  // fail.
  int worst = 0;
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      const QRgb a = icon.pixel(x, y), b = painted.pixel(x, y);
      for (int d : {qRed(a) - qRed(b), qGreen(a) - qGreen(b), qBlue(a) - qBlue(b), qAlpha(a) - qAlpha(b)})
        worst = std::max(worst, std::abs(d));
    }
  EXPECT_LE(worst, 3) << "the icon differs from the painted emblem";
}

}  // namespace
}  // namespace orvid
