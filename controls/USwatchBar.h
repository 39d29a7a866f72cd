#pragma once
#include <QRectF>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "controls/foundation/UOrvidControl.h"
#include "core/USignal.h"

namespace orvid {

// One round swatch: its fill, the caption under it (may be empty), the hint shown while it is
// hovered, and whether it carries the small marker dot of an item holding an adjustment.
struct TSwatchItem {
  std::string Caption;
  std::string Hint;
  std::uint32_t Color = 0xFF808080;  // ARGB
  bool Marked = false;
};

// A row of round colour swatches in equal cells (the grading zones with captions, the mixer
// bands without). A click reports the swatch; the owner shows the selection with SetSelected.
class TSwatchBar : public TOrvidControl {
  Q_OBJECT
 public:
  explicit TSwatchBar(QWidget* parent = nullptr);

  // Takes the items and the selected index; repaints.
  void SetItems(std::vector<TSwatchItem> items, int selected);
  void SetSelected(int selected);
  // Height 54 with captions, 34 without.
  void SetShowCaptions(bool show);

  const std::vector<TSwatchItem>& Items() const { return items_; }
  int Selected() const { return selected_; }
  int HoverIndex() const { return hover_; }
  bool ShowCaptions() const { return showCaptions_; }

  // Cell i of n equal cells across the width; the swatch in the cell that holds the point, or -1.
  QRectF CellRect(int index) const;
  int SwatchAt(QPointF point) const;
  // The disc of a swatch (local units).
  QRectF DiscRect(int index) const;

  // A left click on a swatch.
  TSignal<void(int index)> OnPick;

 protected:
  void Paint(QPainter& canvas) override;
  void MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, double x, double y) override;
  void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, double x, double y, bool doubleClick) override;
  void DoMouseLeave() override;

 private:
  double Radius() const { return showCaptions_ ? 13 : 11; }

  std::vector<TSwatchItem> items_;
  int selected_ = -1;
  int hover_ = -1;
  bool showCaptions_ = true;
};

}  // namespace orvid
