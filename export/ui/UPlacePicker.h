#pragma once
#include <QRectF>
#include <functional>

#include "controls/foundation/UOrvidControl.h"
#include "export/UExportTypes.h"
#include "core/USignal.h"

namespace orvid {

// The nine places of a watermark as a 3 x 3 grid of rounded cells, the chosen one lit. The
// cells fill the control with gaps of 4 between them, so the grid stretches with its width.
class TPlacePicker : public TOrvidControl {
  Q_OBJECT
 public:
  explicit TPlacePicker(QWidget* parent = nullptr);

  TWatermarkPlace Place() const { return FPlace; }
  // Stores and repaints a new value; never reports it.
  void SetPlace(TWatermarkPlace place);
  int Hover() const { return FHover; }

  // Cell i, row by row, in the control's current size.
  QRectF CellRect(int index) const;
  // The first cell holding the point, -1 in a gap or outside.
  int CellAt(double x, double y) const;

  // A click on a cell, also on the chosen one.
  TSignal<void()> OnChange;

 protected:
  void Paint(QPainter& canvas) override;
  void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, double x, double y, bool doubleClick) override;
  void MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, double x, double y) override;
  void DoMouseLeave() override;

 private:
  TWatermarkPlace FPlace = wpBottomRight;
  int FHover = -1;
};

}  // namespace orvid
