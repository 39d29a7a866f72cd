#pragma once
#include <QRectF>
#include <functional>
#include <string>
#include <vector>

#include "controls/UDevelopIcons.h"
#include "controls/UIconButton.h"
#include "controls/foundation/UOrvidControl.h"
#include "core/USignal.h"

namespace orvid {

// One chip: a caption when Text is set (and nothing else), else the icon painter, else the
// geometry glyph. The hint shows while the mouse is over the chip.
struct TChipItem {
  std::string Text;
  TGeometryGlyph Glyph = TGeometryGlyph::ggRotateLeft;
  TIconPainter Painter{};
  std::string Hint{};
};

// A row of small rounded buttons ("chips") that wraps into more rows at 276, whatever the
// control's width; the height follows the rows. The bar reports clicks and never selects a chip
// itself: the owner decides what a click means and shows it with SetSelected or SelectOnly, so
// radio, toggle and command rows are all built from it.
class TChipBar : public TOrvidControl {
  Q_OBJECT
 public:
  explicit TChipBar(QWidget* parent = nullptr);

  // Takes the chips; a chip whose index existed before keeps its selection flag, new ones start
  // unselected. Lays them out and sets the height.
  void SetItems(std::vector<TChipItem> items);
  int Count() const { return static_cast<int>(items_.size()); }
  const std::vector<TChipItem>& Items() const { return items_; }
  // An index out of range is ignored.
  void SetSelected(int index, bool selected);
  // False for an index out of range.
  bool Selected(int index) const {
    return index >= 0 && index < static_cast<int>(selected_.size()) && selected_[static_cast<std::size_t>(index)];
  }
  // Selects this chip and no other; an index out of range clears every chip.
  void SelectOnly(int index);

  // A left click on a chip, with its index.
  TSignal<void(int index)> OnPick;

  // The chips' rectangles in the control, and the chip at a point (its left and top edges
  // belong to it, its right and bottom edges do not); -1 for none.
  const std::vector<QRectF>& ChipRects() const { return rects_; }
  int ChipAt(QPointF point) const;
  int HoverIndex() const { return hover_; }

  // The width of a chip: its caption at font size 11 plus 24, or 36 without caption.
  static double ChipWidth(const TChipItem& item);
  // Chips of these widths laid out in rows 26 high and 4 apart, wrapping where a chip would end
  // past 276 (a chip wider than that stays alone on its row); height = the bottom of the last row.
  static std::vector<QRectF> LayoutChips(const std::vector<double>& widths, double& height);

 protected:
  void Paint(QPainter& canvas) override;
  void MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, double x, double y) override;
  void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, double x, double y, bool doubleClick) override;
  void DoMouseLeave() override;

 private:
  std::vector<TChipItem> items_;
  std::vector<bool> selected_;
  std::vector<QRectF> rects_;
  int hover_ = -1;
};

}  // namespace orvid
