// The masks tab's tools on the image viewer: gradients and their handles, brush strokes, the
// luminosity and colour picks, the subject mask, and what is painted over the photo.
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "controls/UChipBar.h"
#include "controls/UOrvidSlider.h"
#include "core/UEditParams.h"
#include "core/UJson.h"
#include "develop/UColorGrade.h"
#include "develop/UPerceptual.h"
#include "develop/USubject.h"
#include "panels/UMaskBinding.h"
#include "panels/UPanelSection.h"
#include "develop/UMaskBrush.h"
#include "panels/UViewerSource.h"

namespace orvid {
namespace {

// Turns mouse events on the viewer into mask edits and paints the selected mask's shapes and
// handles over the photo. ViewerMouse maps the pointer to source pixels and, by FArmed, starts a
// gradient, a stroke, a handle drag or a pick. A drag lives in FDrag from the press through
// DragMove to DragEnd and runs inside one session gesture, while picks and the subject mask are
// recorded at once by CommitPicked. Components store positions as fractions of the image's width
// and height, and radii as fractions of the width alone. FMode decides whether a new component
// joins the selected mask or starts a mask of its own.
constexpr const char* kToolsListFocus = "masks/list";
// Component angles are stored in degrees; dividing by this gives the radians that sin and cos
// take.
constexpr double kDegPerRad = 57.29577951308232;
constexpr double kPi = 3.14159265358979323846;
// A fraction of the image width, like the radii it limits: on an image 6000 pixels wide it is 30
// pixels.
constexpr double kMinRadius = 0.005;
// The shorter radius of a new radial gradient to its longer one, at least.
constexpr double kMinAspect = 1.0 / 3;
constexpr std::uint32_t kShadow = 0xA0000000;
constexpr std::uint32_t kLine = 0xFFFFFFFF;

// Modes 1, 2 and 3 become operations 0, 1 and 2. Mode 0 means a new mask; it would clamp to
// operation 0, but the callers test FMode > 0 first.
TMaskOp ModeOp(int mode) { return static_cast<TMaskOp>(std::clamp(mode - 1, 0, 2)); }

// A line twice: a dark wide one under a thin white one, so it shows on any photo.
void StrokeTwice(QPainter& canvas, const QPainterPath& path) {
  // Without this a brush left on the painter would fill the shape. It stays off after the call,
  // and ViewerPaint relies on that for the feather outline.
  canvas.setBrush(Qt::NoBrush);
  canvas.setPen(QPen(QColor::fromRgba(kShadow), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  canvas.drawPath(path);
  canvas.setPen(QPen(QColor::fromRgba(kLine), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  canvas.drawPath(path);
}

TMaskDrag NewDrag(TMaskDragKind kind, std::int32_t id, int comp, double sx, double sy, double x, double y,
                  TMaskList masks) {
  TMaskDrag d;
  d.Kind = kind;
  d.MaskId = id;
  d.Comp = comp;
  d.StartX = sx;
  d.StartY = sy;
  // The start is kept both in source pixels, for the shape, and in viewer coordinates, for
  // distances on the screen. LastLocal begins at the press, so a stroke's first spacing is
  // measured from there.
  d.StartLocal = d.LastLocal = QPointF(x, y);
  d.Masks = std::move(masks);
  return d;
}

}  // namespace

// ---- Coordinates ----

bool TMaskBinding::ImageSize(double& w, double& h) const { return ViewerImageSize(FViewer, w, h); }

bool TMaskBinding::LocalToSource(double x, double y, double& sx, double& sy) const {
  return ViewerLocalToSource(FViewer, x, y, sx, sy);
}

QPointF TMaskBinding::SourceToLocal(double sx, double sy) const { return ViewerSourceToLocal(FViewer, sx, sy); }

double TMaskBinding::BrushRadiusPx(double x, double y) const {
  double w = 0, h = 0;
  // Without an image size the radius is a plain 10 pixels, the same number that is handed on as
  // the last argument below.
  if (!ImageSize(w, h)) return 10;
  // The size is a diameter in percent of the image width, hence 200: size 10 on 6000 pixels gives
  // a radius of 300 source pixels. StartBrush stores the same fraction, so the outline matches the
  // stroke.
  return ViewerSourceLengthPx(FViewer, x, y, FBrushSizePct / 200 * w, 10);
}

// ---- Handles ----

std::vector<TMaskHandle> TMaskBinding::Handles(int maskIndex) const {
  std::vector<TMaskHandle> out;
  double w = 0, h = 0;
  // A bad index or an unknown image size gives an empty list, so HandleAt finds nothing and
  // ViewerPaint draws no handles.
  if (maskIndex < 0 || maskIndex >= static_cast<int>(FMasks.size()) || !ImageSize(w, h)) return out;
  const TMask& mask = FMasks[static_cast<std::size_t>(maskIndex)];
  for (int c = 0; c < static_cast<int>(mask.Components.size()); ++c) {
    const TMaskComponent& k = mask.Components[static_cast<std::size_t>(c)];
    auto add = [&](TMaskHandleKind kind, double sx, double sy) { out.push_back({c, kind, SourceToLocal(sx, sy)}); };
    if (k.Kind == TMaskKind::mkLinear) {
      add(TMaskHandleKind::mhA, k.X1 * w, k.Y1 * h);
      add(TMaskHandleKind::mhB, k.X2 * w, k.Y2 * h);
      add(TMaskHandleKind::mhMid, (k.X1 + k.X2) / 2 * w, (k.Y1 + k.Y2) / 2 * h);
    } else if (k.Kind == TMaskKind::mkRadial) {
      const double t = k.Angle / kDegPerRad;
      const double cx = k.X1 * w, cy = k.Y1 * h;
      add(TMaskHandleKind::mhCenter, cx, cy);
      // Both radii are scaled by the width, so the angle turns the ellipse in real pixels without
      // skewing it. The RY handle lies on the perpendicular: at 90 degrees RX sits at (cx, cy + RX
      // * w) and RY at (cx - RY * w, cy).
      add(TMaskHandleKind::mhRX, cx + std::cos(t) * k.RX * w, cy + std::sin(t) * k.RX * w);
      add(TMaskHandleKind::mhRY, cx - std::sin(t) * k.RY * w, cy + std::cos(t) * k.RY * w);
    }
  }
  return out;
}

bool TMaskBinding::HandleAt(int maskIndex, double x, double y, TMaskHandle& handle) const {
  // The reach in viewer pixels. A handle must be nearer than this, or exactly this far if it
  // belongs to the current component.
  float best = 10;
  bool found = false;
  for (const TMaskHandle& h : Handles(maskIndex)) {
    const float d = std::hypot(static_cast<float>(h.Pos.x() - x), static_cast<float>(h.Pos.y() - y));
    // On equal distance the current component wins, so where handles of two components coincide
    // the one being worked on is grabbed.
    if (d < best || (d == best && h.Comp == FCompIndex)) {
      best = d;
      handle = h;
      found = true;
    }
  }
  return found;
}

// ---- Tool chips and the mouse ----

void TMaskBinding::ToolPicked(int index) {
  if (!CanEdit()) return;
  // A tool pick ends the run of strokes into one component; the next stroke looks for its place
  // afresh.
  FBrushMaskId = 0;
  FBrushComp = -1;
  if (index == kToolSubject) {
    // The subject tool acts at once and is not left armed. The chips are updated before the
    // detection starts.
    FArmed = -1;
    ShowArmedTool();
    DetectSubjectMask();
  } else if (index >= 0 && index < kToolSubject) {
    // Picking the armed tool again puts it down.
    FArmed = FArmed == index ? -1 : index;
  }
  ShowArmedTool();
  RepaintOverlay();
}

void TMaskBinding::ShowArmedTool() {
  FTools->SelectOnly(FArmed);
  const bool brush = FArmed == kToolBrush;
  bool changed = false;
  for (QWidget* w : std::initializer_list<QWidget*>{FCapBrush, FShapes, FBrushOpts, FBrushSize, FBrushFeather})
    if (w->isHidden() == brush) {
      w->setVisible(brush);
      changed = true;
    }
  if (changed) FPanel->Section(TDevelopTab::dtMasks, "tools")->Relayout();
}

void TMaskBinding::Disarm() {
  if (FArmed < 0) return;
  FArmed = -1;
  FBrushMaskId = 0;
  FBrushComp = -1;
  ShowArmedTool();
  RepaintOverlay();
}

void TMaskBinding::ViewerMouse(TOverlayMouseKind kind, double x, double y, bool& taken, Qt::CursorShape& cursor) {
  double sx = 0, sy = 0;
  // With no session, or a point that does not map to the source, the event is left untouched:
  // taken and cursor keep the caller's values.
  if (FSession == nullptr || !LocalToSource(x, y, sx, sy)) return;
  if (FArmed == kToolBrush) {
    FHover = QPointF(x, y);
    FHoverValid = true;
    RepaintOverlay();
  }
  const int sel = SelectedMaskIndex();
  TMaskHandle handle;
  switch (kind) {
    case TOverlayMouseKind::omMove:
      if (FDrag.Kind != TMaskDragKind::mdNone) {
        DragMove(x, y);
        taken = true;
      } else if (FArmed < 0) {
        // With no tool armed, a move is taken only over a handle of the selected mask.
        if (sel >= 0 && CanEdit() && HandleAt(sel, x, y, handle)) {
          taken = true;
          cursor = Qt::SizeAllCursor;
        }
      } else {
        taken = true;
        cursor = Qt::CrossCursor;
      }
      break;
    case TOverlayMouseKind::omUp:
      // Read before DragEnd, which resets FDrag and with it the answer.
      taken = FDrag.Kind != TMaskDragKind::mdNone;
      DragEnd();
      break;
    case TOverlayMouseKind::omDown:
      if (!CanEdit()) return;
      if (FArmed == kToolBrush) {
        StartBrush(sx, sy, x, y);
      } else if (FArmed == kToolLum) {
        PickLuminosity(sx, sy);
        // A pick tool takes the press even if nothing was recorded.
        taken = true;
        return;
      } else if (FArmed == kToolColor) {
        PickColor(sx, sy);
        taken = true;
        return;
      } else if (FArmed < 0) {
        if (sel < 0 || !HandleAt(sel, x, y, handle)) return;
        StartHandleDrag(handle, sx, sy, x, y);
      } else {
        StartCreate(sx, sy, x, y);
      }
      // A start can be refused, for example at a limit, and then FDrag has no kind and the press
      // is not taken.
      taken = FDrag.Kind != TMaskDragKind::mdNone;
      break;
  }
}

// ---- Gradients ----

void TMaskBinding::StartCreate(double sx, double sy, double x, double y) {
  // Cleared first, so that each early return below leaves no drag behind.
  FDrag = TMaskDrag{};
  double w = 0, h = 0;
  if (!ImageSize(w, h)) return;
  // The shape starts at the press with next to no size; DragMove gives it its extent, or DragEnd a
  // default one after a click.
  TMaskComponent comp = FArmed == kToolRadial
                            ? MakeRadialComponent(sx / w, sy / h, kMinRadius, kMinRadius, TMaskOp::moAdd)
                            : MakeLinearComponent(sx / w, sy / h, sx / w, sy / h, TMaskOp::moAdd);
  TMaskList masks = FMasks;
  const int sel = SelectedMaskIndex();
  std::string label;
  std::int32_t id = 0;
  int compIndex = 0;
  // A selected mask that is already full of components does not stop the tool: the gradient then
  // starts a new mask.
  if (FMode > 0 && sel >= 0 && static_cast<int>(masks[static_cast<std::size_t>(sel)].Components.size()) < kMaxMaskComponents) {
    comp.Op = ModeOp(FMode);
    TMask& m = masks[static_cast<std::size_t>(sel)];
    m.Components.push_back(comp);
    id = m.Id;
    compIndex = static_cast<int>(m.Components.size()) - 1;
    label = "develop.edit.maskAdd";
  } else {
    if (static_cast<int>(masks.size()) >= kMaxMasks) return;
    id = NextMaskId(masks);
    masks.push_back(MakeMask(id, comp));
    label = "develop.edit.maskNew";
  }
  FDrag = NewDrag(TMaskDragKind::mdCreate, id, compIndex, sx, sy, x, y, masks);
  // DragMove rebuilds the shape from this on each move instead of changing the last result, so
  // offsets from the press do not add up.
  FDrag.Original = comp;
  // The tool is kept with the drag, so the moves and the end do not depend on FArmed.
  FDrag.Tool = FArmed;
  FSession->BeginGesture(label, {}, kToolsListFocus);
  UpdateMasksGesture(masks);
  SetTarget(MaskScope(id));
  // Set after SetTarget, which resets the component to 0.
  FCompIndex = compIndex;
  Refresh();
}

void TMaskBinding::StartHandleDrag(const TMaskHandle& handle, double sx, double sy, double x, double y) {
  const int sel = SelectedMaskIndex();
  if (sel < 0) return;
  const TMask& mask = FMasks[static_cast<std::size_t>(sel)];
  if (handle.Comp < 0 || handle.Comp >= static_cast<int>(mask.Components.size())) return;
  FDrag = NewDrag(TMaskDragKind::mdHandle, mask.Id, handle.Comp, sx, sy, x, y, FMasks);
  FDrag.Handle = handle.Kind;
  FDrag.Original = mask.Components[static_cast<std::size_t>(handle.Comp)];
  // Grabbing a handle also selects its component, so the list and the handle colours follow.
  FCompIndex = handle.Comp;
  FSession->BeginGesture("develop.edit.maskShape", {}, kToolsListFocus);
  Refresh();
}

void TMaskBinding::DragMove(double x, double y) {
  double w = 0, h = 0;
  if (FDrag.Kind == TMaskDragKind::mdNone || !ImageSize(w, h) || FSession == nullptr) return;
  double sx = 0, sy = 0;
  if (!LocalToSource(x, y, sx, sy)) return;
  const int mi = IndexOfMask(FDrag.Masks, FDrag.MaskId);
  if (mi < 0) return;
  auto& comps = FDrag.Masks[static_cast<std::size_t>(mi)].Components;
  if (FDrag.Comp < 0 || FDrag.Comp >= static_cast<int>(comps.size())) return;

  if (FDrag.Kind == TMaskDragKind::mdBrush) {
    const double d = std::hypot(x - FDrag.LastLocal.x(), y - FDrag.LastLocal.y());
    // Points are set 15 percent of the radius apart, at least 2 pixels: a radius of 40 gives 6, a
    // radius of 10 gives 2 instead of 1.5.
    const double spacing = std::max(2.0, 0.15 * BrushRadiusPx(x, y));
    auto& strokes = comps[static_cast<std::size_t>(FDrag.Comp)].Strokes;
    if (FDrag.StrokeIndex < 0 || FDrag.StrokeIndex >= static_cast<int>(strokes.size())) return;
    TBrushStroke& stroke = strokes[static_cast<std::size_t>(FDrag.StrokeIndex)];
    std::vector<double>& points = stroke.Points;
    // Stopped is tested before both calls of StopBrush, so the user is told once per stroke.
    if (d < spacing || FDrag.Stopped) return;
    // A stroke that would pass what one stroke or the mask can hold stops growing, and the user
    // is told why the brush no longer paints.
    if (static_cast<int>(points.size()) >= kMaxStrokeNumbers) {
      StopBrush("develop.mask.brush.long");
      return;
    }
    const bool hadPoints = !points.empty();
    const double added[2] = {sx / w, sy / h};
    points.insert(points.end(), added, added + 2);
    // The points are a flat list of x, y pairs, so size / 2 - 1 is the index of the new point: 10
    // numbers give 4. The call draws on WorkLeft, what the mask's work bound still allows.
    if (hadPoints && !TakeBrushWork(stroke, points.size() / 2 - 1, w, h, FDrag.WorkLeft)) {
      // The refused pair is taken out again, so the stroke in memory stays equal to the text
      // already written.
      points.resize(points.size() - 2);
      StopBrush("develop.mask.brush.full");
      return;
    }
    // Moved on only when a point is accepted; shorter moves are measured from the same point until
    // they add up to the spacing.
    FDrag.LastLocal = QPointF(x, y);
    FDrag.Moved = true;
    // Only the new point is written, spliced into the drag's text; the refresh that follows
    // reads only it too, through the same reader as the whole list.
    const std::string_view piece = AppendStrokePoints(FDrag.Text, FDrag.Spot, hadPoints, added);
    // An empty piece means the splice was not done. The whole list is written anew, which also
    // renews Spot, and ListMatches is dropped because Pending no longer covers the change.
    if (piece.empty()) {
      FDrag.Text = MasksToJson(FDrag.Masks, FDrag.Spot);
      FDrag.ListMatches = false;
    } else if (FDrag.ListMatches) {
      // After the first point the piece begins with a separator, which is cut off: ",0.5,0.25"
      // becomes "[0.5,0.25]". Anything but exactly two numbers clears ListMatches.
      const std::string list = "[" + std::string(piece.substr(hadPoints ? 1 : 0)) + "]";
      TJsonTape tape;
      FDrag.ListMatches = tape.Parse(list) && tape.Root().Count() == 2;
      for (const TJsonNode n : tape.Root().Elements()) {
        if (const auto v = n.Number()) FDrag.Pending.push_back(*v);
        else FDrag.ListMatches = false;
      }
    }
    UpdateBrushGesture();
    return;
  }

  // Up to 3 viewer pixels still count as a click. The flag is not taken back, so a drag that
  // returns to its start remains a drag.
  if (std::hypot(x - FDrag.StartLocal.x(), y - FDrag.StartLocal.y()) > 3) FDrag.Moved = true;
  TMaskComponent k = FDrag.Original;
  const double dx = (sx - FDrag.StartX) / w, dy = (sy - FDrag.StartY) / h;
  if (FDrag.Kind == TMaskDragKind::mdCreate) {
    if (FDrag.Tool == kToolRadial) {
      // An ellipse aligned with the axes, centred at the press. A drag along one axis would give
      // the other a radius of nothing, a shape no one can see or grab: each radius is at least a
      // third of the other.
      const double rx = std::abs(sx - FDrag.StartX) / w, ry = std::abs(sy - FDrag.StartY) / w;
      k.RX = std::max({rx, ry * kMinAspect, kMinRadius});
      k.RY = std::max({ry, rx * kMinAspect, kMinRadius});
    } else {
      k.X2 = sx / w;
      k.Y2 = sy / h;
    }
  } else {
    // The pointer's offset from the component's centre in source pixels, used by the two radius
    // handles.
    const double cx = sx - k.X1 * w, cy = sy - k.Y1 * h;
    switch (FDrag.Handle) {
      case TMaskHandleKind::mhA: k.X1 = sx / w, k.Y1 = sy / h; break;
      case TMaskHandleKind::mhB: k.X2 = sx / w, k.Y2 = sy / h; break;
      case TMaskHandleKind::mhMid:
        // Both ends move by the same offset, so the gradient keeps its length and direction.
        k.X1 += dx, k.Y1 += dy;
        k.X2 += dx, k.Y2 += dy;
        break;
      case TMaskHandleKind::mhCenter: k.X1 += dx, k.Y1 += dy; break;
      case TMaskHandleKind::mhRX:
        // This handle sets radius and angle together. With a width of 3000, an offset of (300,
        // 300) gives RX of about 0.141 and 45 degrees. At the centre itself there is no direction,
        // so the old angle stays.
        k.RX = std::max(std::hypot(cx, cy) / w, kMinRadius);
        if (std::abs(cx) > 1e-6 || std::abs(cy) > 1e-6) k.Angle = std::atan2(cy, cx) * kDegPerRad;
        break;
      case TMaskHandleKind::mhRY: {
        const double t = k.Angle / kDegPerRad;
        // Only the part of the offset along the RY axis counts, and the angle stays. At angle 0
        // and a width of 3000, an offset of (120, 300) gives RY = 300 / 3000 = 0.1. The absolute
        // value lets the handle be pulled through the centre.
        k.RY = std::max(std::abs(-cx * std::sin(t) + cy * std::cos(t)) / w, kMinRadius);
        break;
      }
    }
  }
  // The list from the press stays unchanged in FDrag.Masks; each move puts its shape into a fresh
  // copy.
  TMaskList masks = FDrag.Masks;
  masks[static_cast<std::size_t>(mi)].Components[static_cast<std::size_t>(FDrag.Comp)] = k;
  UpdateMasksGesture(masks);
}

void TMaskBinding::DragEnd() {
  if (FDrag.Kind == TMaskDragKind::mdNone) return;
  if (FDrag.Kind == TMaskDragKind::mdCreate) {
    if (!FDrag.Moved && FSession != nullptr) {
      // A click: a gradient of a default size.
      TMaskComponent k = FDrag.Original;
      if (FDrag.Tool == kToolRadial) {
        // Equal fractions of the width make a circle, since RY is not scaled by the height.
        k.RX = k.RY = 0.15;
      } else {
        k.X2 = k.X1;
        k.Y2 = k.Y1 + 0.25;
      }
      TMaskList masks = FDrag.Masks;
      const int mi = IndexOfMask(masks, FDrag.MaskId);
      if (mi >= 0 && FDrag.Comp >= 0 && FDrag.Comp < static_cast<int>(masks[static_cast<std::size_t>(mi)].Components.size())) {
        masks[static_cast<std::size_t>(mi)].Components[static_cast<std::size_t>(FDrag.Comp)] = k;
        UpdateMasksGesture(masks);
      }
    }
    // One gradient per arming.
    FArmed = -1;
    FMode = 0;
  }
  // Cleared before the gesture ends and the panel refreshes, so whatever these run finds no drag
  // in progress.
  FDrag = TMaskDrag{};
  if (FSession != nullptr && FSession->InGesture()) FSession->EndGesture();
  Refresh();
  NotifyChanged(true);
}

// ---- Brush ----

void TMaskBinding::StartBrush(double sx, double sy, double x, double y) {
  FDrag = TMaskDrag{};
  double w = 0, h = 0;
  if (!ImageSize(w, h)) return;
  const TBrushStroke stroke =
      MakeBrushStroke(FBrushShape, FBrushSizePct / 200, FBrushFeatherPct / 100, FBrushErase, sx / w, sy / h);
  TMaskList masks = FMasks;
  int mi = -1, ci = -1;
  // Reads the local copy of the list, so it must be asked before a mask or component is added to
  // it. Negative indexes count as no brush.
  auto isBrush = [&](int m, int c) {
    if (m < 0 || c < 0) return false;
    const auto& comps = masks[static_cast<std::size_t>(m)].Components;
    return c < static_cast<int>(comps.size()) && comps[static_cast<std::size_t>(c)].Kind == TMaskKind::mkBrush;
  };
  const int cont = FBrushMaskId != 0 ? IndexOfMask(masks, FBrushMaskId) : -1;
  const int sel = SelectedMaskIndex();
  // The component painted since the brush was armed comes first. Otherwise the selected component
  // is continued, but only if it is a brush with the operation the mode asks for; failing that, ci
  // stays -1 and a new one is made.
  if (isBrush(cont, FBrushComp)) {
    mi = cont, ci = FBrushComp;
  } else if (FMode > 0 && isBrush(sel, FCompIndex) &&
             masks[static_cast<std::size_t>(sel)].Components[static_cast<std::size_t>(FCompIndex)].Op == ModeOp(FMode)) {
    mi = sel, ci = FCompIndex;
  }
  std::string label;
  int strokeIndex = 0;
  if (ci < 0) {
    // Nothing to erase from.
    if (FBrushErase) return;
    if (FMode > 0 && sel >= 0 &&
        static_cast<int>(masks[static_cast<std::size_t>(sel)].Components.size()) < kMaxMaskComponents) {
      auto& comps = masks[static_cast<std::size_t>(sel)].Components;
      comps.push_back(MakeBrushComponent(stroke, ModeOp(FMode)));
      mi = sel;
      ci = static_cast<int>(comps.size()) - 1;
      label = "develop.edit.maskAdd";
    } else {
      if (static_cast<int>(masks.size()) >= kMaxMasks) return;
      masks.push_back(MakeMask(NextMaskId(masks), MakeBrushComponent(stroke, TMaskOp::moAdd)));
      mi = static_cast<int>(masks.size()) - 1;
      ci = 0;
      label = "develop.edit.maskNew";
    }
  } else {
    auto& strokes = masks[static_cast<std::size_t>(mi)].Components[static_cast<std::size_t>(ci)].Strokes;
    // A full component refuses the stroke before a gesture is opened, so there is nothing to undo.
    if (static_cast<int>(strokes.size()) >= kMaxBrushStrokes) {
      if (OnMessage) OnMessage("develop.mask.brush.full");
      return;
    }
    strokes.push_back(stroke);
    strokeIndex = static_cast<int>(strokes.size()) - 1;
    label = FBrushErase ? "develop.edit.maskErase" : "develop.edit.maskBrush";
  }
  // The mask's painting so far and the new stroke's first dab must fit in its work bound.
  const std::int64_t workLeft = BrushWorkLeft(masks[static_cast<std::size_t>(mi)], w, h);
  if (workLeft < 0) {
    if (OnMessage) OnMessage("develop.mask.brush.full");
    return;
  }
  // Read before the list is moved into the drag.
  const std::int32_t id = masks[static_cast<std::size_t>(mi)].Id;
  FDrag = NewDrag(TMaskDragKind::mdBrush, id, ci, sx, sy, x, y, std::move(masks));
  FDrag.StrokeIndex = strokeIndex;
  FDrag.WorkLeft = workLeft;
  // Spot tells which stroke grows: mask, component and stroke index. MasksToJson gets it along
  // with the list, and DragMove uses the same Spot to splice points into Text.
  FDrag.Spot = {mi, ci, strokeIndex};
  FDrag.Text = MasksToJson(FDrag.Masks, FDrag.Spot);
  FSession->BeginGesture(label, {}, kToolsListFocus);
  UpdateBrushGesture();
  SetTarget(MaskScope(id));
  // Remembered so that the next press adds a stroke to this component, until a tool pick or Disarm
  // clears it.
  FBrushMaskId = id;
  FBrushComp = ci;
  FCompIndex = ci;
  Refresh();
}

void TMaskBinding::StopBrush(const std::string& messageKey) {
  // The drag and its gesture stay open: DragMove ignores further points, and DragEnd closes the
  // gesture with what was painted so far.
  FDrag.Stopped = true;
  if (OnMessage) OnMessage(messageKey);
}

// ---- Picks ----

bool TMaskBinding::SampleColor(double sx, double sy, double& r, double& g, double& b) const {
  r = g = b = 0;
  if (!FViewer || !FViewer->Linear()) return false;
  const TLinearImage& image = *FViewer->Linear();
  const int iw = image.Width(), ih = image.Height();
  if (iw <= 0 || ih <= 0) return false;
  const double scale = image.Scale();
  // Source pixels are scaled to the linear image's own size and held inside it, so a press on the
  // far edge still reads a pixel.
  const int px = static_cast<int>(std::clamp(std::nearbyint(sx * scale), 0.0, iw - 1.0));
  const int py = static_cast<int>(std::clamp(std::nearbyint(sy * scale), 0.0, ih - 1.0));
  const std::uint16_t* pixels = image.Pixels();
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) {
      // The 5 by 5 square is clamped at the borders, where edge pixels count more than once: at px
      // 0 the columns are 0, 0, 0, 1, 2. There are thus 25 samples wherever the pick lands, as the
      // division below expects. The 64-bit type keeps the pixel offset from overflowing on large
      // images.
      const std::int64_t x = std::clamp(px + dx, 0, iw - 1), y = std::clamp(py + dy, 0, ih - 1);
      const std::uint16_t* p = pixels + (y * iw + x) * 3;
      r += p[0];
      g += p[1];
      b += p[2];
    }
  // 25 samples of at most 65535 each: the mean comes out between 0 and 1.
  r /= 25 * 65535.0;
  g /= 25 * 65535.0;
  b /= 25 * 65535.0;
  return true;
}

void TMaskBinding::PickLuminosity(double sx, double sy) {
  double w = 0, h = 0, r = 0, g = 0, b = 0;
  if (!CanEdit() || !ImageSize(w, h) || !SampleColor(sx, sy, r, g, b)) return;
  // The weights add up to 1, so a grey keeps its value before it is turned into perceptual
  // lightness.
  const double t = ToPerceptual(static_cast<float>(0.288 * r + 0.7119 * g + 0.0001 * b));
  double lo = t - 0.12, hi = t + 0.12;
  // An end close to black or white is snapped to it, so the range does not stop just short. A
  // lightness of 0.14 gives 0.02 to 0.26 and becomes 0 to 0.26; 0.9 gives 0.78 to 1.02 and becomes
  // 0.78 to 1.
  if (lo < 0.03) lo = 0;
  if (hi > 0.97) hi = 1;
  CommitPicked(MakeLuminosityComponent(std::max(lo, 0.0), std::min(hi, 1.0), 0.4, TMaskOp::moAdd));
}

void TMaskBinding::PickColor(double sx, double sy) {
  double r = 0, g = 0, b = 0;
  if (!CanEdit() || !SampleColor(sx, sy, r, g, b)) return;
  const THueSat hs = PixelHueSat(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b));
  // Rounding can reach the full circle: 359.6 becomes 360, which fmod turns into 0.
  const double hue = std::fmod(std::nearbyint(hs.Hue), 360.0);
  CommitPicked(MakeColorComponent(hue, 20, 0.12, 0.5, TMaskOp::moAdd));
}

void TMaskBinding::DetectSubjectMask() {
  if (!CanEdit() || FViewer == nullptr || !FViewer->Linear()) return;
  TSubjectResult result;
  if (!DetectSubject(FViewer->Linear(), result)) {
    if (OnMessage) OnMessage("develop.mask.noSubject");
    return;
  }
  // Refused by the mask limit: silent, like the other limits.
  if (CommitPicked(MakeSubjectComponent(result.W, result.H, result.Coverage, TMaskOp::moAdd)) && OnMessage)
    OnMessage("develop.mask.subjectFound");
}

bool TMaskBinding::CommitPicked(TMaskComponent component) {
  TMaskList masks = FMasks;
  const int sel = SelectedMaskIndex();
  std::string label;
  std::int32_t id = 0;
  int index = 0;
  // The same choice as in StartCreate: join the selected mask if the mode asks for it and there is
  // room, otherwise start a new mask.
  if (FMode > 0 && sel >= 0 &&
      static_cast<int>(masks[static_cast<std::size_t>(sel)].Components.size()) < kMaxMaskComponents) {
    component.Op = ModeOp(FMode);
    TMask& m = masks[static_cast<std::size_t>(sel)];
    m.Components.push_back(std::move(component));
    id = m.Id;
    index = static_cast<int>(m.Components.size()) - 1;
    label = "develop.edit.maskAdd";
  } else {
    // The refusal comes before FArmed and FMode are reset, so a pick tool stays armed at the mask
    // limit.
    if (static_cast<int>(masks.size()) >= kMaxMasks) return false;
    id = NextMaskId(masks);
    masks.push_back(MakeMask(id, component));
    label = "develop.edit.maskNew";
  }
  FArmed = -1;
  FMode = 0;
  FCompIndex = index;
  FSession->Apply(label, {}, {MasksChange(masks)}, kToolsListFocus);
  SetTarget(MaskScope(id));
  // Set again because SetTarget resets the component to 0; without it a component added to a mask
  // would not stay selected.
  FCompIndex = index;
  Refresh();
  return true;
}

// ---- Painting ----

void TMaskBinding::ViewerPaint(QPainter& canvas) {
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing, true);
  canvas.setOpacity(1);
  // The outline is drawn in viewer coordinates around the last hover point, with the same radius
  // that DragMove uses for its spacing.
  if (FArmed == kToolBrush && FHoverValid) {
    const double r = BrushRadiusPx(FHover.x(), FHover.y());
    auto outline = [&](double radius) {
      QPainterPath path;
      const QPointF c = FHover;
      switch (FBrushShape) {
        case TBrushShape::bsCircle:
          for (int i = 0; i <= 48; ++i) {
            const double a = i / 48.0 * 2 * kPi;
            const QPointF p(c.x() + std::cos(a) * radius, c.y() + std::sin(a) * radius);
            i == 0 ? path.moveTo(p) : path.lineTo(p);
          }
          break;
        case TBrushShape::bsSquare:
          path.addRect(QRectF(c.x() - radius, c.y() - radius, 2 * radius, 2 * radius));
          break;
        case TBrushShape::bsTriangle:
          path.moveTo(c.x(), c.y() - radius);
          // An equilateral triangle whose corners lie at the radius from the pointer: 0.8660254 is
          // the sine of 60 degrees, 0.5 its cosine.
          path.lineTo(c.x() + 0.8660254 * radius, c.y() + 0.5 * radius);
          path.lineTo(c.x() - 0.8660254 * radius, c.y() + 0.5 * radius);
          break;
      }
      path.closeSubpath();
      return path;
    };
    StrokeTwice(canvas, outline(r));
    if (FBrushFeatherPct > 2) {
      canvas.setPen(QPen(QColor::fromRgba(0x90FFFFFF), 1));
      // The inner outline marks where the feather begins: a radius of 50 with feather 40 gives 30.
      // At 2 percent or less it would all but cover the outer one and is left out.
      canvas.drawPath(outline(r * (1 - FBrushFeatherPct / 100)));
    }
  }
  const int sel = SelectedMaskIndex();
  double w = 0, h = 0;
  if (sel >= 0 && ImageSize(w, h)) {
    const double diag = std::hypot(w, h);
    for (const TMaskComponent& k : FMasks[static_cast<std::size_t>(sel)].Components) {
      QPainterPath path;
      if (k.Kind == TMaskKind::mkLinear) {
        const QPointF a(k.X1 * w, k.Y1 * h), b(k.X2 * w, k.Y2 * h);
        auto segment = [&](QPointF p, QPointF q) {
          path.moveTo(SourceToLocal(p.x(), p.y()));
          path.lineTo(SourceToLocal(q.x(), q.y()));
        };
        segment(a, b);
        const QPointF d = b - a;
        const double len = std::hypot(d.x(), d.y());
        // The ends coincide right after a press; there is no direction then, and dividing by the
        // length would fail.
        if (len > 1e-6) {
          // A vector across the gradient, as long as the image diagonal, so the lines through both
          // ends reach past the borders from any point in the image. For a direction of (300, 400)
          // it is (-0.8, 0.6) times the diagonal.
          const QPointF n(-d.y() / len * diag, d.x() / len * diag);
          segment(a - n, a + n);
          segment(b - n, b + n);
        }
      } else if (k.Kind == TMaskKind::mkRadial) {
        const double t = k.Angle / kDegPerRad;
        const double cx = k.X1 * w, cy = k.Y1 * h;
        for (int i = 0; i <= 72; ++i) {
          const double e = i / 72.0 * 2 * kPi;
          const double ex = std::cos(e) * k.RX * w, ey = std::sin(e) * k.RY * w;
          // Each point is turned in source pixels and only then mapped to the viewer, so the
          // outline follows the view's own mapping. The 72 steps are 5 degrees each.
          const QPointF p = SourceToLocal(cx + ex * std::cos(t) - ey * std::sin(t), cy + ex * std::sin(t) + ey * std::cos(t));
          i == 0 ? path.moveTo(p) : path.lineTo(p);
        }
      }
      // Components of other kinds add nothing to the path and are passed over.
      if (!path.isEmpty()) StrokeTwice(canvas, path);
    }
    // Painted after all the shapes, so no line covers a handle. The dots have a radius of 5, while
    // HandleAt reaches about 10 pixels, so a near miss still grabs one.
    for (const TMaskHandle& hd : Handles(sel)) {
      canvas.setPen(QPen(QColor::fromRgba(0xFF202020), 1));
      canvas.setBrush(QColor::fromRgba(hd.Comp == FCompIndex ? 0xFFF28C28 : 0xFFFFFFFF));
      canvas.drawEllipse(hd.Pos, 5, 5);
    }
  }
  canvas.restore();
}

}  // namespace orvid
