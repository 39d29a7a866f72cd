/*
 * Passes the viewer's pointer and paint calls on to the spot and red-eye bindings, and holds which
 * of them took the last press so that a drag stays with the one that began it.
 */
#include "panels/URetouchRouting.h"

#include "panels/URetouchBinding.h"
#include "panels/USpotBinding.h"

namespace orvid {

TRetouchRouter::TRetouchRouter(TSpotBinding& spots, TRetouchBinding& redEye) : spots_(spots), redEye_(redEye) {
  // Others may listen too.
  links_ += spots_.OnArmed.Connect([this] { redEye_.Disarm(); });
  // TSpotBinding::Disarm does not raise OnArmed, so this pair of links cannot bounce between the
  // two tools.
  links_ += redEye_.OnArmed.Connect([this] { spots_.Disarm(); });
}

TRetouchRouter::~TRetouchRouter() = default;

void TRetouchRouter::Mouse(TOverlayMouseKind kind, double x, double y, bool& taken, Qt::CursorShape& cursor) {
  if (kind == TOverlayMouseKind::omDown) {
    owner_ = TOwner::roNone;
    spots_.ViewerMouse(kind, x, y, taken, cursor);
    if (taken) {
      owner_ = TOwner::roSpots;
      return;
    }
    redEye_.ViewerMouse(kind, x, y, taken, cursor);
    if (taken) owner_ = TOwner::roRedEye;
    return;
  }
  switch (owner_) {
    case TOwner::roSpots: spots_.ViewerMouse(kind, x, y, taken, cursor); break;
    case TOwner::roRedEye: redEye_.ViewerMouse(kind, x, y, taken, cursor); break;
    case TOwner::roNone:
      spots_.ViewerMouse(kind, x, y, taken, cursor);
      if (!taken) redEye_.ViewerMouse(kind, x, y, taken, cursor);
      break;
  }
  // The release is delivered before the owner is dropped, because the switch needs it to reach the
  // binding that must end its drag.
  if (kind == TOverlayMouseKind::omUp) owner_ = TOwner::roNone;
}

void TRetouchRouter::Paint(QPainter& canvas) {
  redEye_.ViewerPaint(canvas);
  spots_.ViewerPaint(canvas);
}

}  // namespace orvid
