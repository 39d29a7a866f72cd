/*
 * Gives the slot row its statuses in order and draws each slot's symbol with DrawStatusIcon;
 * MakeStatusFilter returns the same strip set up as a filter.
 */
#include "controls/UStatusStrip.h"

#include "controls/UStatusIcons.h"

namespace orvid {

TStatusStrip::TStatusStrip(QWidget* parent)
    : TMarkSlotRow(parent, {rsApproved, rsInProgress, rsApproval, rsRejected, rsUnset}) {}

void TStatusStrip::DrawSymbol(QPainter& canvas, QPointF centre, int value, double opacity) {
  // DrawStatusIcon keeps 1 free at the edge, so this square of 18 gives a circle of radius 8.
  DrawStatusIcon(canvas, QRectF(centre.x() - 9, centre.y() - 9, 18, 18), static_cast<TReviewStatus>(value), opacity);
}

TStatusStrip* MakeStatusFilter(QWidget* parent) {
  auto* strip = new TStatusStrip(parent);
  strip->SetUpAsFilter("filterStatus", "marks.status.", ReviewStatusKeywords);
  return strip;
}

}  // namespace orvid
