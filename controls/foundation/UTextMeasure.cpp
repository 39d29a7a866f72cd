/*
 * Builds the interface font and measures, shortens and wraps text with it, so that layout and
 * painting agree on sizes. The overloads taking a size make the font with UiFont and pass on to
 * those taking a font. Shortening tries prefixes cut between whole characters and reports each cut
 * through NoteShortened to one shared observer; wrapping leaves line breaking to QTextLayout.
 */
#include "controls/foundation/UTextMeasure.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <vector>

namespace orvid {
namespace {

constexpr double kMaxExtent = 10000;
const QString kEllipsis = QStringLiteral("…");

// Falls back to 96 when there is no application, no screen or no usable value, so UiFont never
// divides by zero.
double LogicalDpi() {
  const QScreen* screen = qGuiApp != nullptr ? QGuiApplication::primaryScreen() : nullptr;
  const double dpi = screen != nullptr ? screen->logicalDotsPerInchY() : 96.0;
  return dpi > 0 ? dpi : 96.0;
}

}  // namespace

// At 96 dpi a size of 12 becomes 12 * 72 / 96 = 9 points, which Qt turns back into 12 pixels. The
// floor of 0.1 keeps the point size positive, as Qt requires.
QFont UiFont(double size, bool bold) {
  QFont font(QString::fromLatin1(kUiFontFamily));
  // Qt takes whole pixel sizes only; a point size gives fractional ones (11.5) exactly.
  font.setPointSizeF(std::max(size, 0.1) * 72.0 / LogicalDpi());
  font.setBold(bold);
  font.setHintingPreference(QFont::PreferNoHinting);
  return font;
}

double MeasureTextWidth(const QString& text, const QFont& font) {
  if (text.isEmpty()) return 0;
  const QFontMetricsF fm(font);
  const QRectF r = fm.boundingRect(QRectF(0, 0, kMaxExtent, kMaxExtent), Qt::AlignLeft | Qt::AlignTop, text);
  return std::ceil(r.width());
}

double MeasureTextWidth(const QString& text, double size) { return MeasureTextWidth(text, UiFont(size)); }

double MeasureTextHeight(const QString& text, double maxWidth, double size) {
  return MeasureTextHeight(text, maxWidth, UiFont(size));
}

double MeasureTextHeight(const QString& text, double maxWidth, const QFont& font) {
  const QFontMetricsF fm(font);
  const double width = std::max(1.0, maxWidth);
  double height = fm.height();
  if (!text.isEmpty()) {
    height = fm.boundingRect(QRectF(0, 0, width, kMaxExtent), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text)
                 .height();
  }
  return std::ceil(std::min(height, kMaxExtent)) + 4;
}

namespace {

// A local static is built on first use, so the observer exists however early it is asked for.
TElideObserver& ElideObserver() {
  static TElideObserver observer;
  return observer;
}

}  // namespace

void SetElideObserver(TElideObserver observer) { ElideObserver() = std::move(observer); }

void NoteShortened(const QString& full, const QString& shown, double width, const QFont& font) {
  if (ElideObserver()) ElideObserver()(full, shown, width, font);
}

QString ElideToWidth(const QString& text, double width, const QFont& font) {
  const QFontMetricsF fm(font);
  if (width <= 0 || fm.horizontalAdvance(text) <= width) return text;
  // Ends of the user-perceived characters after the first one: the candidate prefix lengths.
  std::vector<qsizetype> ends;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary()) ends.push_back(at);
  if (ends.empty()) return text;
  // Widths grow with the prefix, so the longest fitting one is found by halving.
  std::size_t lo = 0, hi = ends.size();  // ends[lo - 1] fits (lo = 0: nothing known to fit)
  // With five candidates of which three fit: mid 2 fits, lo = 3; mid 4 does not, hi = 4; mid 3
  // does not, hi = 3. The loop ends with lo = 3, and ends[2] is the third prefix.
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (fm.horizontalAdvance(text.left(ends[mid]) + kEllipsis) <= width)
      lo = mid + 1;
    else
      hi = mid;
  }
  const qsizetype keep = lo == 0 ? ends[0] : ends[lo - 1];
  const QString shown = text.left(keep) + kEllipsis;
  NoteShortened(text, shown, width, font);
  return shown;
}

QStringList WrapToWidth(const QString& text, double width, const QFont& font) {
  QStringList lines;
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // The width must be set before the line's start and length are read: it decides how much text
    // the line takes and where the next one begins.
    line.setLineWidth(std::max(1.0, width));
    QString part = text.mid(line.textStart(), line.textLength());
    while (!part.isEmpty() && part.back().isSpace()) part.chop(1);
    lines.push_back(part);
  }
  layout.endLayout();
  if (lines.isEmpty()) lines.push_back(QString());
  return lines;
}

QString ElideToWidth(const QString& text, double width, double size) {
  return ElideToWidth(text, width, UiFont(size));
}

}  // namespace orvid
