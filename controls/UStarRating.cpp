/*
 * Paints a row of five stars and turns mouse positions into a rating. StarAt maps an x to a star
 * for moves and presses alike: a move changes only the previewed star, while a left press on a
 * star changes the stored value and fires OnChange. Paint shows the preview while there is one,
 * else the value, and draws the stars through DrawStar.
 */
#include "controls/UStarRating.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "controls/foundation/UThemeTokens.h"
#include "core/ULocalizer.h"

namespace orvid {
namespace {

constexpr int kStars = 5;
constexpr double kStar = 22;
constexpr double kRadius = 9;

}  // namespace

void DrawStar(QPainter& canvas, QPointF centre, double radius, bool filled, std::uint32_t fillColour,
              std::uint32_t outlineColour, double opacity) {
  QPainterPath path;
  for (int i = 0; i < 10; ++i) {
    // Ten points 36 degrees apart, outer and inner in turn; taking off a quarter turn puts point 0
    // straight up, as y grows downwards. With radius 9 the inner points lie at 4.
    const double a = i * std::numbers::pi / 5 - std::numbers::pi / 2;
    const double r = i % 2 == 0 ? radius : radius * 4 / 9;
    const QPointF p(centre.x() + r * std::cos(a), centre.y() + r * std::sin(a));
    if (i == 0)
      path.moveTo(p);
    else
      path.lineTo(p);
  }
  path.closeSubpath();
  canvas.save();
  canvas.setOpacity(opacity);
  if (filled) {
    canvas.fillPath(path, QColor::fromRgba(fillColour));
  } else {
    canvas.setBrush(Qt::NoBrush);
    canvas.setPen(QPen(QColor::fromRgba(outlineColour), 1.2, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    canvas.drawPath(path);
  }
  canvas.restore();
}

TStarRating::TStarRating(QWidget* parent) : TOrvidControl(parent), outline_(ThemeHover) {
  resize(static_cast<int>(kStar * kStars), static_cast<int>(kStar));
  setCursor(crHandPoint);
}

void TStarRating::SetValue(int value) {
  value = std::clamp(value, 0, kStars);
  if (value == value_) return;
  value_ = value;
  Repaint();
}

int TStarRating::StarAt(double x) {
  if (x < 0 || x >= kStar * kStars) return 0;
  // x = 50 gives trunc(2.27) + 1 = 3; x = 110 is already past the last star and gave 0 above.
  return std::clamp(static_cast<int>(std::trunc(x / kStar)) + 1, 1, kStars);
}

void TStarRating::Paint(QPainter& canvas) {
  const int shown = hover_ > 0 ? hover_ : value_;
  // The lighter accent marks a preview that differs from the value. When a click on star 3 clears
  // a rating of 3, the mouse is still over it, so three light stars show until it moves off.
  const std::uint32_t fill = hover_ == 0 || hover_ == value_ ? ThemeAccent : ThemeAccentLight;
  // isEnabled() is false also while a parent is disabled.
  const double opacity = AbsoluteOpacity() * (isEnabled() ? 1.0 : ThemeDisabledOpacity);
  for (int i = 1; i <= kStars; ++i)
    DrawStar(canvas, QPointF(kStar * (i - 1) + kStar / 2, height() / 2.0), kRadius, shown >= i, fill, outline_, opacity);
}

void TStarRating::MouseMove(Qt::MouseButtons, Qt::KeyboardModifiers, double x, double) {
  const int at = StarAt(x);
  // Moves within one star end here, so the hint and the repaint follow only a change of star.
  if (at == hover_) return;
  hover_ = at;
  SetHint(at > 0 ? QString("%1/%2").arg(at).arg(kStars) : QString());
  Repaint();
}

void TStarRating::DoMouseLeave() {
  hover_ = 0;
  Repaint();
}

void TStarRating::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers, double x, double, bool) {
  if (button != Qt::LeftButton) return;
  const int at = StarAt(x);
  if (at == 0) return;
  value_ = at == value_ ? 0 : at;
  Repaint();
  if (OnChange) OnChange();
}

TStarRating* MakeRatingFilter(QWidget* parent) {
  auto* rating = new TStarRating(parent);
  rating->setObjectName("filterRating");
  rating->SetOutlineColor(ThemeTextDim);
  return rating;
}

std::string RatingFilterCaption(int minRating) {
  return LocLabelValue(LocText("export.filter.stars"),
                       minRating > 0 ? "\u2605" + std::to_string(minRating) + "+" : LocText("export.filter.anyStars"));
}

}  // namespace orvid
