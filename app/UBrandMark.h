#pragma once
#include <QPointF>
#include <QRectF>
#include <cstdint>

#include "controls/foundation/UOrvidControl.h"

class QPainter;

namespace orvid {

// The product name the word-mark spells.
inline constexpr const char* kBrandName = "Orvid";

// The program's word-mark, drawn in code: the name in bold, its first two letters near-white and
// the rest in the accent, optionally after the emblem (a dark rounded plate holding an eye with an
// orange iris). Everything scales from the font size. The mouse goes through it.
class TBrandLogo : public TOrvidControl {
  Q_OBJECT
 public:
  explicit TBrandLogo(QWidget* parent = nullptr);

  double FontSize() const { return fontSize_; }
  void SetFontSize(double size);
  bool ShowMark() const { return showMark_; }
  void SetShowMark(bool show);
  // The width the mark needs at the font size, rounded up.
  double NeededWidth() const;
  // How often the mark asked to be repainted because a property changed.
  int RepaintRequests() const { return repaints_; }

 protected:
  void Paint(QPainter& canvas) override;

 private:
  double fontSize_ = 19;
  bool showMark_ = true;
  int repaints_ = 0;
};

// The word-mark in a rectangle, centred vertically; the second part may run up to 4 x size past
// the right edge so that a narrow rectangle still shows the whole word.
void DrawBrandLogo(QPainter& canvas, const QRectF& rect, double fontSize, bool showMark);
// The emblem in the largest square centred in the rectangle; nothing for an empty one.
void DrawBrandEmblem(QPainter& canvas, const QRectF& rect);
// The width of a text in the UI font, bold, at a size.
double BoldTextWidth(const QString& text, double fontSize);
// Bold width of the name + 2, plus 1.82 x size with the emblem.
double BrandLogoWidth(double fontSize, bool showMark);
// Channel by channel (alpha, red, green, blue): a + (b - a) x f, rounded.
std::uint32_t BlendColor(std::uint32_t a, std::uint32_t b, double f);
void FillDot(QPainter& canvas, QPointF centre, double radius, std::uint32_t colour);

}  // namespace orvid
