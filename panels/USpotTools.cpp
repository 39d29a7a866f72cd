// The spot tool on the image viewer: hit testing, placing, brushing and dragging spots, and
// what is painted over the photo.
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "develop/USpotHeal.h"
#include "panels/URetouchOverlay.h"
#include "panels/USpotBinding.h"
#include "panels/UViewerSource.h"

namespace orvid {
namespace {

constexpr const char* kSpotToolsFocus = "retouch/spots";
// A stroke is a flat list x0, y0, x1, y1 and so on, so the limit in numbers is twice the limit in
// points.
constexpr int kStrokeNumbers = 2 * kMaxSpotPathPoints;

}  // namespace

// Spot radii are fractions of the image width, also for strokes, hence Radius * w. With no image
// the grip distance stands in.
double TSpotBinding::ScreenRadius(const TSpot& spot) const {
  double w = 0, h = 0;
  if (!ViewerImageSize(FViewer, w, h)) return kRetouchGrip;
  return RetouchScreenRadius(FViewer, spot.X * w, spot.Y * h, spot.Radius * w);
}

QPointF TSpotBinding::HandlePos(const TSpot& spot) const {
  double w = 0, h = 0;
  ViewerImageSize(FViewer, w, h);
  double x = spot.X, y = spot.Y;
  // For a stroke the handle sits beside its last point: with points 0.2, 0.3, 0.6, 0.5 it is one
  // screen radius to the right of (0.6, 0.5). A round spot uses its centre.
  if (spot.Points.size() >= 2) {
    x = spot.Points[spot.Points.size() - 2];
    y = spot.Points.back();
  }
  return ViewerSourceToLocal(FViewer, x * w, y * h) + QPointF(ScreenRadius(spot), 0);
}

TSpotHit TSpotBinding::HitTest(double x, double y) const {
  double w = 0, h = 0, sx = 0, sy = 0;
  if (!ViewerImageSize(FViewer, w, h) || !ViewerLocalToSource(FViewer, x, y, sx, sy)) return {};
  const int n = static_cast<int>(FSpots.size());
  // Handles come before anything else, or the body of a neighbouring spot could cover them. The
  // walk runs backwards because later spots are painted on top.
  for (int i = n - 1; i >= 0; --i) {
    const QPointF hp = HandlePos(FSpots[static_cast<std::size_t>(i)]);
    if (std::hypot(hp.x() - x, hp.y() - y) <= kRetouchGrip) return {i, TSpotDragKind::sdResize};
  }
  // A distance in source pixels as the screen shows it.
  auto screenDistance = [&](const TSpot& spot, const TSpot& shape, double& reach) {
    const double r = ScreenRadius(spot);
    // Tiny spots still get a reach of kRetouchGrip, so they can be picked when zoomed far out.
    reach = std::max(r, kRetouchGrip);
    // r / srcRadius is the scale from source pixels to viewer units: a radius of 30 pixels shown
    // as 12 units turns a distance of 20 pixels into 8, which is within reach. The lower bound
    // avoids a division by zero.
    const double srcRadius = std::max(spot.Radius * w, 1e-9);
    return SpotDistance(shape, sx, sy, w, h) * r / srcRadius;
  };
  double reach = 0;
  // Only the selected spot has its source painted, so only that source can be grabbed. It is
  // tested before the bodies, so it wins where they overlap.
  if (FSelected >= 0 && FSelected < n) {
    const TSpot& spot = FSpots[static_cast<std::size_t>(FSelected)];
    TSpot source = spot;
    OffsetSpot(source, spot.SX - spot.X, spot.SY - spot.Y);
    if (screenDistance(spot, source, reach) <= reach) return {FSelected, TSpotDragKind::sdSource};
  }
  TSpotHit best;
  double bestDistance = 0;
  for (int i = 0; i < n; ++i) {
    const TSpot& spot = FSpots[static_cast<std::size_t>(i)];
    const double d = screenDistance(spot, spot, reach);
    // The nearest spot wins rather than the topmost; on equal distances the lower index stays.
    if (d <= reach && (best.Index < 0 || d < bestDistance)) {
      best = {i, TSpotDragKind::sdMove};
      bestDistance = d;
    }
  }
  return best;
}

void TSpotBinding::ViewerMouse(TOverlayMouseKind kind, double x, double y, bool& taken, Qt::CursorShape& cursor) {
  RetouchViewerMouse(*this, kind, x, y, taken, cursor);
}

void TSpotBinding::StartDrag(const TSpotHit& hit, double sx, double sy, double x, double y) {
  FSelected = hit.Index;
  // The drag works on its own copy of the list and on FDragStart, so refreshes of FSpots during
  // the gesture do not shift its starting point.
  FDragSpots = FSpots;
  FDragIndex = hit.Index;
  FDragStart = FSpots[static_cast<std::size_t>(hit.Index)];
  FDragStartX = sx;
  FDragStartY = sy;
  FDragStartLocal = QPointF(x, y);
  FDragMoved = false;
  FDragKind = hit.Kind;
  if (hit.Kind == TSpotDragKind::sdResize)
    Session()->BeginGesture("develop.edit.spotSize", {std::string()}, kSpotToolsFocus);
  else
    Session()->BeginGesture(hit.Kind == TSpotDragKind::sdSource ? "develop.edit.spotSource" : "develop.edit.spotMove",
                            {}, kSpotToolsFocus);
  RefreshControls();
}

bool TSpotBinding::StartNew(double sx, double sy, double x, double y) {
  double w = 0, h = 0;
  // A full list returns false with no drag started, so RetouchToolMouse leaves the press untaken.
  if (static_cast<int>(FSpots.size()) >= kMaxSpots || !ViewerImageSize(FViewer, w, h)) return false;
  // The first source lies 2.5 radii to the right: a press at 0.4 with radius 0.015 puts it at
  // 0.4375. Near the right edge it is clamped to 1. DragEnd looks for a better one.
  TSpot spot = MakeSpot(sx / w, sy / h, std::clamp((sx + 2.5 * FNewRadius * w) / w, 0.0, 1.0), sy / h, FNewRadius,
                        FNewFeather, FMode);
  spot.Opacity = FNewOpacity;
  FDragSpots = FSpots;
  FDragSpots.push_back(spot);
  // The new index is one past the end of FSpots until the release stores the spot, so
  // RefreshControls must not run here: it would clear the selection.
  FDragIndex = FSelected = static_cast<int>(FDragSpots.size()) - 1;
  FDragStart = spot;
  FDragStartX = sx;
  FDragStartY = sy;
  FDragStartLocal = QPointF(x, y);
  FDragMoved = false;
  FDragKind = TSpotDragKind::sdCreate;
  // The press is the first stroke point, which lets DragMove read the last two numbers without a
  // size check.
  FStroke = {std::clamp(sx / w, 0.0, 1.0), std::clamp(sy / h, 0.0, 1.0)};
  Session()->BeginGesture("develop.edit.spotNew", {}, kSpotToolsFocus);
  return true;
}

void TSpotBinding::DragMove(double sx, double sy, double x, double y) {
  double w = 0, h = 0;
  if (!ViewerImageSize(FViewer, w, h) || Session() == nullptr) return;
  if (!FDragMoved) {
    // A click never moves a spot.
    if (std::hypot(x - FDragStartLocal.x(), y - FDragStartLocal.y()) <= kRetouchDragSlop) return;
    // Once set, the flag holds for the rest of the drag, so moving back close to the press still
    // counts.
    FDragMoved = true;
  }
  // Each move starts again from the spot as it was at the press and adds the whole offset, so
  // clamping and rounding do not build up.
  TSpot spot = FDragStart;
  const double dx = (sx - FDragStartX) / w, dy = (sy - FDragStartY) / h;
  switch (FDragKind) {
    case TSpotDragKind::sdCreate: {
      const double px = std::clamp(sx / w, 0.0, 1.0), py = std::clamp(sy / h, 0.0, 1.0);
      const std::size_t n = FStroke.size();
      // Both parts are measured in image widths: on a 6000 by 4000 photo a step of 0.03 in y
      // counts as 0.02. A point is added only a quarter radius or more from the last one, and none
      // past the limit.
      const double ddx = px - FStroke[n - 2], ddy = (py - FStroke[n - 1]) * h / w;
      if (static_cast<int>(n) < kStrokeNumbers && std::hypot(ddx, ddy) >= FDragStart.Radius / 4) {
        FStroke.push_back(px);
        FStroke.push_back(py);
      }
      // A stroke in progress is only painted; the session first receives the new spot on release.
      RepaintOverlay();
      return;
    }
    case TSpotDragKind::sdMove: OffsetSpot(spot, dx, dy); break;
    case TSpotDragKind::sdResize:
      // The new radius is the pointer's distance from the shape as it was at the press, in image
      // widths: 120 pixels on a photo 6000 wide gives 0.02.
      spot.Radius = std::clamp(SpotDistance(FDragStart, sx, sy, w, h) / w, kMinSpotRadius, kMaxSpotRadius);
      break;
    case TSpotDragKind::sdSource:
      spot.SX = std::clamp(FDragStart.SX + dx, 0.0, 1.0);
      spot.SY = std::clamp(FDragStart.SY + dy, 0.0, 1.0);
      break;
    case TSpotDragKind::sdNone: return;
  }
  Refit(spot);
  if (FDragIndex < 0 || FDragIndex >= static_cast<int>(FDragSpots.size())) return;
  FDragSpots[static_cast<std::size_t>(FDragIndex)] = spot;
  Session()->UpdateGesture({SpotsChange(FDragSpots)});
}

void TSpotBinding::DragEnd() {
  // RetouchToolMouse calls this on each release it handles, also when no drag was started.
  if (FDragKind == TSpotDragKind::sdNone) return;
  TEditSession* session = Session();
  if (FDragKind == TSpotDragKind::sdCreate && session != nullptr && FDragIndex >= 0 &&
      FDragIndex < static_cast<int>(FDragSpots.size())) {
    TSpot spot = FDragStart;
    // Four numbers are two points, the least that makes a stroke. Anything shorter stays the round
    // spot placed at the press.
    if (FDragMoved && FStroke.size() >= 4) {
      // The source starts on the stroke itself; the search below moves it off.
      spot = MakeStrokeSpot(FStroke, 0, 0, FDragStart.Radius, FDragStart.Feather, FDragStart.Mode);
      spot.Opacity = FDragStart.Opacity;
    }
    double sx = 0, sy = 0;
    // If there is no image or the search fails, the spot keeps the source it was built with.
    if (const ILinearImage image = Image(); image && FindSpotSource(image, spot, sx, sy)) {
      spot.SX = sx;
      spot.SY = sy;
    }
    Refit(spot);
    FDragSpots[static_cast<std::size_t>(FDragIndex)] = spot;
    session->UpdateGesture({SpotsChange(FDragSpots)});
    FStroke.clear();
    // Set again after the update, because a refresh while the spot was not yet in the list may
    // have dropped the selection.
    FSelected = FDragIndex;
  }
  // The drag state is cleared before the gesture ends, so whatever the session calls back finds no
  // drag running.
  FDragKind = TSpotDragKind::sdNone;
  FDragSpots.clear();
  if (session != nullptr && session->InGesture()) session->EndGesture();
  RefreshControls();
  Changed(true);
}

// ---- Painting ----

void TSpotBinding::PaintShape(QPainter& canvas, const TSpot& spot, double offsetX, double offsetY,
                              double screenRadius, std::uint32_t colour, bool dashed) const {
  double w = 0, h = 0;
  if (!ViewerImageSize(FViewer, w, h)) return;
  // A spot without path points is a plain circle. The offset shifts the whole shape, which is how
  // the same code paints both the spot and its source.
  if (spot.Points.size() < 2) {
    QPainterPath path;
    path.addEllipse(ViewerSourceToLocal(FViewer, (spot.X + offsetX) * w, (spot.Y + offsetY) * h), screenRadius,
                    screenRadius);
    StrokeRetouchPath(canvas, path, colour, 1.3, dashed);
    return;
  }
  QPainterPath path;
  for (std::size_t i = 0; i + 1 < spot.Points.size(); i += 2) {
    const QPointF p = ViewerSourceToLocal(FViewer, (spot.Points[i] + offsetX) * w, (spot.Points[i + 1] + offsetY) * h);
    i == 0 ? path.moveTo(p) : path.lineTo(p);
  }
  // A line of no length may paint nothing; a stretch of 0.1 gives the round caps something to draw
  // a dot from.
  if (spot.Points.size() == 2) path.lineTo(path.currentPosition() + QPointF(0.1, 0));
  canvas.setBrush(Qt::NoBrush);
  // A pen two radii wide fills the band the stroke covers. The mask swaps the colour's alpha for
  // 0x38, so 0xFFF28C28 becomes 0x38F28C28 and the photo shows through.
  canvas.setPen(QPen(QColor::fromRgba((colour & 0x00FFFFFFu) | 0x38000000u), 2 * screenRadius, Qt::SolidLine,
                     Qt::RoundCap, Qt::RoundJoin));
  canvas.drawPath(path);
  canvas.setPen(QPen(QColor::fromRgba(colour), 1.3, dashed ? Qt::DashLine : Qt::SolidLine, Qt::RoundCap,
                     Qt::RoundJoin));
  canvas.drawPath(path);
}

void TSpotBinding::ViewerPaint(QPainter& canvas) {
  double w = 0, h = 0;
  if (!ViewerImageSize(FViewer, w, h)) return;
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing, true);
  canvas.setOpacity(1);
  for (int i = 0; i < static_cast<int>(FSpots.size()); ++i) {
    const TSpot& spot = FSpots[static_cast<std::size_t>(i)];
    const double r = ScreenRadius(spot);
    const bool selected = i == FSelected;
    if (selected) {
      QPainterPath link;
      link.moveTo(ViewerSourceToLocal(FViewer, spot.SX * w, spot.SY * h));
      link.lineTo(ViewerSourceToLocal(FViewer, spot.X * w, spot.Y * h));
      StrokeRetouchPath(canvas, link, kRetouchWhite, 1.2, false);
      // The source is painted before the spot, so the accent outline stays on top where the two
      // overlap.
      PaintShape(canvas, spot, spot.SX - spot.X, spot.SY - spot.Y, r, kRetouchWhite, true);
      PaintShape(canvas, spot, 0, 0, r, kRetouchAccent, false);
    } else {
      PaintShape(canvas, spot, 0, 0, r, kRetouchWhite, false);
    }
    PaintRetouchHandle(canvas, HandlePos(spot), selected);
  }
  // The stroke being drawn is not in FSpots yet, so it is painted from FStroke on a copy of
  // FDragStart, which supplies the radius.
  if (FDragKind == TSpotDragKind::sdCreate && FDragMoved && FStroke.size() >= 4) {
    TSpot stroke = FDragStart;
    stroke.Points = FStroke;
    PaintShape(canvas, stroke, 0, 0, RetouchScreenRadius(FViewer, FStroke[0] * w, FStroke[1] * h, stroke.Radius * w),
               kRetouchAccent, false);
  }
  canvas.restore();
}

}  // namespace orvid
