#include "controls/UStatusStrip.h"

#include "controls/UStatusIcons.h"
#include "core/ULocalizer.h"

namespace orvid {

TStatusStrip::TStatusStrip(QWidget* parent)
    : TMarkSlotRow(parent, {rsApproved, rsInProgress, rsApproval, rsRejected, rsUnset}) {}

void TStatusStrip::DrawSymbol(QPainter& canvas, QPointF centre, int value, double opacity) {
  DrawStatusIcon(canvas, QRectF(centre.x() - 9, centre.y() - 9, 18, 18), static_cast<TReviewStatus>(value), opacity);
}

TStatusStrip* MakeStatusFilter(QWidget* parent) {
  auto* strip = new TStatusStrip(parent);
  strip->setObjectName("filterStatus");
  strip->SetMultiSelect(true);
  for (std::size_t s = 0; s < ReviewStatusKeywords.size(); ++s) {
    const std::string key = "marks.status." + std::string(ReviewStatusKeywords[s]);
    strip->SetStatusName(static_cast<TReviewStatus>(s), LocText(key));
  }
  return strip;
}

}  // namespace orvid
