#pragma once
#include <QPointF>
#include <cstdint>
#include <functional>
#include <string>

#include "controls/foundation/UOrvidControl.h"
#include "core/USignal.h"

namespace orvid {

// A five-pointed star around the centre, its inner points at 4/9 of the radius, first point
// straight up: filled, or outlined (stroke 1.2). Drawn at the opacity given; the canvas is left
// as it was.
void DrawStar(QPainter& canvas, QPointF centre, double radius, bool filled, std::uint32_t fillColour,
              std::uint32_t outlineColour, double opacity);

// Five stars, 110 x 22: a click sets the rating, a click on the current rating clears it. While
// the mouse is over a star the stars up to it preview that rating; its hint reads "3/5".
class TStarRating : public TOrvidControl {
  Q_OBJECT
 public:
  explicit TStarRating(QWidget* parent = nullptr);

  int Value() const { return value_; }
  // Clamps to 0..5; stores and repaints, fires nothing.
  void SetValue(int value);
  std::uint32_t OutlineColor() const { return outline_; }
  void SetOutlineColor(std::uint32_t colour) { outline_ = colour; }

  // The star (1..5) under an x, 0 for none.
  static int StarAt(double x);
  int HoverStar() const { return hover_; }

  // A click that changed the rating.
  TSignal<void()> OnChange;

 protected:
  void Paint(QPainter& canvas) override;
  void MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, double x, double y) override;
  void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, double x, double y, bool doubleClick) override;
  void DoMouseLeave() override;

 private:
  int value_ = 0;
  int hover_ = 0;
  std::uint32_t outline_;
};

// The least rating of a marks filter ("filterRating"), and its caption ("Stars: ★3+" or "Stars: Any").
TStarRating* MakeRatingFilter(QWidget* parent);
std::string RatingFilterCaption(int minRating);

}  // namespace orvid
