/*
 * Checks how texts are measured, shortened and wrapped, and which colours the theme gives to
 * statuses and marks. The text tests compare the program's functions with plain Qt font metrics,
 * read through one small helper, so most limits are computed from the font at run time and only a
 * few are fixed pixel counts. Those counts hold for one font family, which the first test
 * confirms. Shortening and wrapping are each tried on a table of edge cases and then over a range
 * of widths, where general rules must hold. The tests share no changing state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetricsF>
#include <cmath>

#include "controls/foundation/UTextMeasure.h"
#include "controls/foundation/UThemeTokens.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

const QString kEllipsis = QStringLiteral("…");

// The unrounded width, kept apart from MeasureTextWidth, which rounds up, so that it can serve as
// the yardstick for it.
double Advance(const QString& text, double size) { return QFontMetricsF(UiFont(size)).horizontalAdvance(text); }

// Sizes are pixels in local units whatever the scale: the same widths at 1, 1.5 and 2, and on
// the offscreen platform as under X11 (the screenshot run checks the latter).
TEST(TextMeasureScaled, SizesArePixelsAtEveryScale) {
  // QFontInfo tells which font is really used, not the one asked for, so a substituted family
  // fails here and explains wrong widths below.
  EXPECT_EQ(QFontInfo(UiFont(12)).family(), "DejaVu Sans");
  EXPECT_EQ(QFontInfo(UiFont(12)).pixelSize(), 12);
  EXPECT_EQ(MeasureTextWidth("Orvid", 12), 33);
  EXPECT_EQ(MeasureTextWidth("Pending approval", 12), 105);
  // One line is its height rounded up plus 4, as the Heights test spells out, so 18 means a line
  // that rounds up to 14.
  EXPECT_EQ(MeasureTextHeight("Orvid", 460, 12), 18);
  // Without hinting, twice the size is twice the width.
  EXPECT_NEAR(Advance("Mark picker", 24), 2 * Advance("Mark picker", 12), 0.5);
}

TEST(TextMeasure, Widths) {
  EXPECT_EQ(MeasureTextWidth("", 12), 0);
  for (const char* text : {"a", "Yellow", "In progress", "⚠ Missing folder", "·"}) {
    const double w = MeasureTextWidth(QString::fromUtf8(text), 12);
    EXPECT_GT(w, 0) << text;
    EXPECT_EQ(w, std::ceil(w)) << text;  // a whole number
    // With the next check this pins the rounding: the result is the plain width taken up to the
    // next whole number, so 32.4 would have to give 33, not 32 or 34.
    EXPECT_GE(w, Advance(QString::fromUtf8(text), 12)) << text;
    EXPECT_LT(w, Advance(QString::fromUtf8(text), 12) + 1) << text;
  }
  // The widest line of a broken text.
  EXPECT_EQ(MeasureTextWidth("ab\nabcdef", 12), MeasureTextWidth("abcdef", 12));
  EXPECT_GT(MeasureTextWidth("Wide", 13), MeasureTextWidth("Wide", 11));
}

TEST(TextMeasure, Heights) {
  const double line = QFontMetricsF(UiFont(12)).height();
  EXPECT_EQ(MeasureTextHeight("One line", 460, 12), std::ceil(line) + 4);
  EXPECT_EQ(MeasureTextHeight("", 460, 12), std::ceil(line) + 4);
  // A width below 1 is 1: every word on a line of its own, never split.
  const double threeLines = MeasureTextHeight("alpha beta gamma", 0, 12);
  // Line breaks in a very wide space give the same three lines without any wrapping, which makes
  // the expected height independent of how words are broken.
  EXPECT_EQ(threeLines, MeasureTextHeight("alpha\nbeta\ngamma", 1000, 12));
  EXPECT_EQ(MeasureTextHeight("alpha beta gamma", -50, 12), threeLines);
  EXPECT_EQ(MeasureTextHeight("alpha beta gamma", 0.5, 12), threeLines);
  EXPECT_GT(threeLines, 2 * line + 4);
  // Wrapping at a width that holds two words of three.
  const double two = MeasureTextWidth("alpha beta", 12);
  EXPECT_EQ(MeasureTextHeight("alpha beta gamma", two, 12), MeasureTextHeight("alpha beta\ngamma", 1000, 12));
  // The height is bounded.
  EXPECT_LE(MeasureTextHeight(QString("word ").repeated(20000), 1, 12), 10004);
}

TEST(TextMeasure, ElideTable) {
  const QString name = "Photograph";
  struct TCase {
    const char* Why;
    QString Text;
    double Width;
    QString Expect;
  };
  // The exact limit for five letters and the ellipsis; the table tries it as it is and 0.01 below,
  // where one letter fewer must remain.
  const double fits = Advance("Photo" + kEllipsis, 12);
  const TCase cases[] = {
      {"fits whole", name, Advance(name, 12), name},
      {"wider than the text", name, 1000, name},
      {"no width keeps the text", name, 0, name},
      {"negative width keeps the text", name, -5, name},
      {"exactly the prefix with the ellipsis", name, fits, "Photo" + kEllipsis},
      {"a hair less drops a letter", name, fits - 0.01, "Phot" + kEllipsis},
      {"too narrow for anything keeps one character", name, 1, "P" + kEllipsis},
      {"a pair of surrogates stays whole", QString::fromUtf8("😀😀😀😀"), 1, QString::fromUtf8("😀…")},
      {"a letter keeps its combining mark", QString::fromUtf8("e\u0301tude"), 1, QString::fromUtf8("e\u0301…")},
      {"one character too wide is left alone", "W", 1, "W" + kEllipsis},
  };
  for (const TCase& c : cases) EXPECT_EQ(ElideToWidth(c.Text, c.Width, 12), c.Expect) << c.Why;
  // Never wider than asked when anything shorter fits.
  for (double w = Advance("P" + kEllipsis, 12); w < Advance(name, 12); w += 3.7) {
    const QString shown = ElideToWidth(name, w, 12);
    EXPECT_LE(Advance(shown, 12), w) << w;
    // The ellipsis counts as one character, so shown.size() is one more than the letters kept. For
    // "Pho…" it is 4, and "Phot…" must be too wide.
    EXPECT_GT(Advance(name.left(shown.size()) + kEllipsis, 12), w) << w;  // and the longest such
  }
}

TEST(TextMeasure, WrapTable) {
  const QFont font = UiFont(12);
  const double alphaBeta = Advance("alpha beta", 12);
  struct TCase {
    const char* Why;
    QString Text;
    double Width;
    QStringList Expect;
  };
  const TCase cases[] = {
      {"an empty text is one empty line", "", 100, {""}},
      {"a text that fits stays one line", "alpha beta", alphaBeta, {"alpha beta"}},
      {"words go on the next line, without the blank", "alpha beta gamma", alphaBeta, {"alpha beta", "gamma"}},
      {"a word alone too wide is broken", "abababab", Advance("abab", 12), {"abab", "abab"}},
      {"a width below a letter gives a letter a line", "abc", 1, {"a", "b", "c"}},
  };
  for (const TCase& c : cases) EXPECT_EQ(WrapToWidth(c.Text, c.Width, font), c.Expect) << c.Why;
  // No line is wider than asked, and every letter is there.
  const QString long_ = "EF-M15-45mm f/3.5-6.3 IS STM, a lens name of some length";
  for (double w = 30; w < 400; w += 17) {
    const QStringList lines = WrapToWidth(long_, w, font);
    for (const QString& line : lines) EXPECT_LE(Advance(line, 12), w + 0.5) << w << " " << line.toStdString();
    // Blanks are dropped where a line breaks, so both sides are compared without them; a lost,
    // doubled or reordered letter would still show.
    EXPECT_EQ(lines.join("").remove(' '), QString(long_).remove(' ')) << w;
  }
}

TEST(Theme, StatusAndMarkColours) {
  EXPECT_EQ(StatusColor(rsUnset), 0xFF9A9A9Au);
  EXPECT_EQ(StatusColor(rsApproved), ThemeStatusApproved);
  EXPECT_EQ(StatusColor(rsInProgress), ThemeStatusInProgress);
  EXPECT_EQ(StatusColor(rsApproval), ThemeStatusApproval);
  EXPECT_EQ(StatusColor(rsRejected), ThemeStatusRejected);
  // A value outside the enum falls back to the dim text colour.
  EXPECT_EQ(StatusColor(static_cast<TReviewStatus>(99)), ThemeTextDim);
  EXPECT_EQ(ThemeMarkColors[mcNone], 0u);
  EXPECT_EQ(ThemeMarkColors[mcPurple], 0xFFA06BF0u);
  EXPECT_EQ(ThemeMarkColors[mcWhite], ThemeTextStrong);
  // Compiles only if StatusColor can be evaluated at compile time, and a mismatch stops the build
  // instead of failing a test.
  static_assert(StatusColor(rsUnset) == ThemeTextDim);
}

}  // namespace
}  // namespace orvid
