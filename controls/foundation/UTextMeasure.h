#pragma once
#include <QFont>
#include <QString>
#include <QStringList>
#include <functional>

namespace orvid {

// The one font of the user interface (DejaVu Sans). Sizes are pixels in local (logical) units,
// as the painted controls use them: 12 means glyphs 12 units high whatever the screen's DPI or
// scale, alike on the offscreen platform and on X11.
inline constexpr const char* kUiFontFamily = "DejaVu Sans";
QFont UiFont(double size, bool bold = false);

// Width of a single line of text at a font size, rounded up to a whole number; 0 for an empty
// text. Lines broken by '\n' give the widest line.
double MeasureTextWidth(const QString& text, double size);
double MeasureTextWidth(const QString& text, const QFont& font);

// Height of the text word-wrapped into max(1, maxWidth), rounded up, plus 4. Words are never
// split, so a width below any word puts every word on a line of its own. An empty text counts
// as one line. At most 10000 + 4.
double MeasureTextHeight(const QString& text, double maxWidth, double size);
double MeasureTextHeight(const QString& text, double maxWidth, const QFont& font);

// The text shortened to a width: when width <= 0 or the text fits, the text itself; otherwise
// the longest leading part, at least one character, that fits with "…" appended, followed by
// "…" (when even one character with "…" is wider, that character and "…"). A character here is
// what the user sees as one: a surrogate pair or a letter with its combining marks stays whole.
QString ElideToWidth(const QString& text, double width, const QFont& font);
QString ElideToWidth(const QString& text, double width, double size);

// The text broken into lines no wider than the width: at word boundaries, and inside a word only
// where the word alone is wider than the width. Blanks at the ends of lines are dropped. An
// empty text gives one empty line.
QStringList WrapToWidth(const QString& text, double width, const QFont& font);

// Sees every text shortened to fit, by ElideToWidth or by a fitting of its own that calls
// NoteShortened: the full text, what shows of it, and the width and font it had to fit. The
// layout checks tell a cut fixed text from a long name the user gave. Main thread only.
using TElideObserver =
    std::function<void(const QString& full, const QString& shown, double width, const QFont& font)>;
void SetElideObserver(TElideObserver observer);
void NoteShortened(const QString& full, const QString& shown, double width, const QFont& font);

}  // namespace orvid
