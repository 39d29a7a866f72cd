#pragma once
#include <string>

#include "controls/UMarkDots.h"
#include "core/UMarkTypes.h"

namespace orvid {

// The 5 review statuses: approved, in progress, pending approval, rejected, then not set.
// 130 x 26. Works as TMarkDots does.
class TStatusStrip : public TMarkSlotRow {
  Q_OBJECT
 public:
  explicit TStatusStrip(QWidget* parent = nullptr);

  // The hint of a status's icon (the localised status name).
  void SetStatusName(TReviewStatus status, const std::string& name) { SetName(status, name); }
  TReviewStatus Value() const { return static_cast<TReviewStatus>(ValueOrdinal()); }
  void SetValue(TReviewStatus status) { SetValueOrdinal(status); }

 protected:
  void DrawSymbol(QPainter& canvas, QPointF centre, int value, double opacity) override;
};

// The statuses of a marks filter ("filterStatus"): any number lit, hints in the current language.
TStatusStrip* MakeStatusFilter(QWidget* parent);

}  // namespace orvid
