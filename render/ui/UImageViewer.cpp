/*
 * Shows one picture in a control, either a ready bitmap drawn by QPainter or a linear image
 * rendered through geometry, look and detail, and turns mouse input into zoom, pan, split, crop,
 * straighten and overlay gestures. Setters store state and mark the cached frames stale; Paint
 * later renders what is stale and draws the tools on top. Three coordinate spaces meet here:
 * control units from Qt, device pixels in FState, and picture pixels, tied together by SceneScale
 * and Zoom. Most view changes end in ViewChanged, which syncs the size, asks for a repaint and
 * tells the handlers. While edits arrive faster than full frames can be made, half-size drafts
 * stand in until the refine timer fires.
 */
#include "render/ui/UImageViewer.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

#include "controls/foundation/UTextMeasure.h"
#include "render/UViewRender.h"
#include "render/ui/UPictureImage.h"

namespace orvid {
namespace {

// A full render slower than this is replaced by drafts while edits come in.
constexpr double kDraftAfterMs = 45;
// Drafts only pay off on views larger than this, in device pixels.
constexpr int kDraftMinSide = 95;
// Counted from the latest view change that asked for the note, so continued zooming keeps it up.
constexpr double kNoteMs = 1400;
// Busy spells shorter than this show no spinner, so quick work does not flicker. Repaints begin a
// little earlier, at kSpinnerRepaintMs, so that a paint is already under way when the spinner
// falls due.
constexpr double kSpinnerAfterMs = 179;
constexpr double kSpinnerRepaintMs = 140;
// The reaches below are in control units, measured to each side of a line or edge, so they feel
// the same at any zoom.
constexpr double kSplitterReach = 7;
constexpr double kHandleReach = 9;
constexpr double kRotateReach = 48;
constexpr double kMinLine = 4;

// A steady clock does not jump when the system time is set. Its value has no meaning alone; use
// differences.
double SteadyMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Under the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
double RoundEven(double v) { return std::nearbyint(v); }

// fromRgba keeps the alpha byte, which the QColor constructor taking a QRgb would ignore.
QColor Argb(std::uint32_t argb) { return QColor::fromRgba(argb); }

QRectF Ltrb(double l, double t, double r, double b) { return QRectF(l, t, r - l, b - t); }

// Light text on a dark rounded box over the picture (the zoom note, the split captions).
void DrawLabel(QPainter& canvas, const QRectF& box, const QMarginsF& inset, double fontSize, Qt::Alignment align,
               const QString& text) {
  canvas.save();
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(Argb(0xB8000000));
  canvas.drawRoundedRect(box, 4, 4);
  canvas.setFont(UiFont(fontSize));
  canvas.setPen(Argb(0xFFE0E0E0));
  canvas.drawText(box.marginsRemoved(inset), align | Qt::AlignVCenter | Qt::TextSingleLine, text);
  canvas.restore();
}

}  // namespace

// Both timers are children of the control, so Qt deletes them with it. Neither starts here:
// UpdateTimer runs FTimer, and DrawDraft runs FRefineTimer.
TImageViewer::TImageViewer(QWidget* parent)
    : TOrvidControl(parent), FRefineTimer(new QTimer(this)), FTimer(new QTimer(this)), FClock(SteadyMs) {
  // Every paint covers every pixel: Qt need not clear what lies beneath first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  FTimer->setInterval(AnimationMs);
  connect(FTimer, &QTimer::timeout, this, [this] { BusyTimerTick(); });
  FRefineTimer->setInterval(RefineMs);
  // Starting a running single-shot timer restarts its wait, so each painted draft pushes the full
  // frame further back.
  FRefineTimer->setSingleShot(true);
  connect(FRefineTimer, &QTimer::timeout, this, [this] { RefineTimerTick(); });
}

TImageViewer::~TImageViewer() {
  FTimer->stop();
  FRefineTimer->stop();
  ReleasePicture();
}

// ---- The picture ----

void TImageViewer::ReleasePicture() {
  // Drops both kinds of picture and what was derived from them: the display-converted copy and the
  // pyramid. Look, geometry, detail and the view state stay, so a caller that goes on must set the
  // native size itself.
  FBitmap.reset();
  FShownBitmap.reset();
  FShownFrom.reset();
  FLinear.reset();
  FPyramid.reset();
}

void TImageViewer::SetImage(IBgraPicture picture, int rotation, bool keepView) {
  // Setting the same bitmap again keeps its converted copy, which saves a conversion when just the
  // rotation changes.
  if (picture != FBitmap || FLinear) ReleasePicture();
  FBitmap = std::move(picture);
  // In C++ the remainder keeps the sign of the dividend, hence the second step: -90 stays -90,
  // becomes 270 after adding 360, and 450 gives 90.
  FRotation = ((rotation % 360) + 360) % 360;
  FNeedFullAsked = false;
  // A new picture is drawn in full, whatever edits came before it.
  FDraftWanted = false;
  FRefineTimer->stop();
  if (FBitmap) {
    double w = FBitmap->Width(), h = FBitmap->Height();
    // The native size is that of the turned picture: 6000 x 4000 at 90 degrees counts as 4000 x
    // 6000. DrawBitmapPicture relies on this.
    if (FRotation == 90 || FRotation == 270) std::swap(w, h);
    if (!keepView) FState.ZoomFit();
    FState.SetNative(w, h);
  } else {
    FState.SetNative(0, 0);
  }
  ViewChanged(false);
}

void TImageViewer::SetLinear(ILinearImage image, bool keepView) {
  ReleasePicture();
  FLinear = std::move(image);
  // Cleared before ViewChanged, which ends in CheckNeedFull and may ask for the full size of the
  // new image right away.
  FNeedFullAsked = false;
  FDraftWanted = false;
  FRefineTimer->stop();
  if (FLinear) {
    FPyramid = std::make_unique<TLinearPyramid>(FLinear);
    if (!keepView) FState.ZoomFit();
    UpdateNative();
  } else {
    FState.SetNative(0, 0);
  }
  ViewChanged(false);
}

// The text is drawn when there is no picture. It is kept while a picture covers it and goes away
// with Clear or a new message.
void TImageViewer::SetMessage(const QString& text) {
  FMessage = text;
  Repaint();
}

void TImageViewer::Clear() {
  ReleasePicture();
  FState.SetNative(0, 0);
  FMessage.clear();
  FNeedFullAsked = false;
  FDraftWanted = false;
  FRefineTimer->stop();
  ViewChanged(false);
}

// The image must be set before the geometry, because UpdateNative does nothing without FLinear.
// SetGeometry and SetLook ask for drafts, so a copied linear image may first appear as a draft if
// this viewer's last full render was slow. The copy starts zoomed to fit.
void TImageViewer::CopyPictureFrom(const TImageViewer* other) {
  if (other == nullptr || other == this) return;
  SetDisplay(other->FDisplay);
  if (other->FLinear) {
    SetLinear(other->FLinear, false);
    SetGeometry(other->FGeometry);
    SetLook(other->FLook);
    SetDetail(other->FDetail);
  } else if (other->FBitmap) {
    // Pictures never change once made: sharing it is as good as a copy.
    SetImage(other->FBitmap, other->FRotation, false);
    FLook.reset();
    FGeometry.reset();
  } else {
    Clear();
  }
}

// Null means that the image is shown without a geometry. UpdateNative and RenderInto both ask
// here, so the size used for zoom and pan agrees with the pixels drawn.
IGeometry TImageViewer::GeometryForLinear() const {
  // A geometry made for another rendition of the photo would map to the wrong pixels.
  if (FGeometry && FLinear && FGeometry->SourceWidth() == FLinear->NativeWidth() &&
      FGeometry->SourceHeight() == FLinear->NativeHeight())
    return FGeometry;
  return nullptr;
}

// A geometry may change the size of the result, so its output size is what zoom and pan work with.
// Bitmaps get their size in SetImage and leave here at once.
void TImageViewer::UpdateNative() {
  if (!FLinear) return;
  if (const IGeometry g = GeometryForLinear())
    FState.SetNative(g->OutputWidth(), g->OutputHeight());
  else
    FState.SetNative(FLinear->NativeWidth(), FLinear->NativeHeight());
}

// ---- What the linear image is drawn with ----

void TImageViewer::SetLook(IDevelopLookRef look) {
  // The flags are set one by one instead of through MarkDirty(true), which would also mark the
  // before frame stale. That side is drawn without the look and stays valid.
  FLook = std::move(look);
  FViewDirtyFlag = true;
  FDraftStale = true;
  FDraftWanted = true;
  Repaint();
}

void TImageViewer::SetDetail(const TDetailSettings& detail) {
  // Equal settings would cost a render for the same pixels. As in SetLook, the before frame is
  // left valid.
  if (SameDetailSettings(detail, FDetail)) return;
  FDetail = detail;
  FViewDirtyFlag = true;
  FDraftStale = true;
  FDraftWanted = true;
  Repaint();
}

// Unlike a look, a geometry alters both sides of the split view and possibly the native size, so
// this goes through ViewChanged, which marks all frames stale.
void TImageViewer::SetGeometry(IGeometry geometry) {
  FGeometry = std::move(geometry);
  FDraftWanted = true;
  UpdateNative();
  ViewChanged(false);
}

void TImageViewer::SetDisplay(IDisplayTransform display) {
  if (display == FDisplay) return;
  FDisplay = std::move(display);
  // The converted copy was made for the previous display; ShownBitmap makes another when it is
  // next needed.
  FShownBitmap.reset();
  FShownFrom.reset();
  MarkDirty(true);
  Repaint();
}

// The viewer holds the renderer weakly and does not keep it alive. Once it is gone, or null is
// set, frames are drawn by the CPU.
void TImageViewer::SetGpu(const std::shared_ptr<IGpuViewRenderer>& gpu) {
  if (gpu == FGpu.lock()) return;
  FGpu = gpu;
  MarkDirty(true);
  Repaint();
}

void TImageViewer::SetBackColor(std::uint32_t color) {
  if (color == FBackColor) return;
  // The background colour is rendered into the cached frames, so they must be made again.
  FBackColor = color;
  MarkDirty(true);
  Repaint();
}

void TImageViewer::SetBusy(bool busy) {
  // Taken at the change from idle to busy; a repeated SetBusy(true) does not restart the spinner's
  // delay.
  if (busy && !FBusy) FBusySince = Now();
  FBusy = busy;
  UpdateTimer();
  Repaint();
}

// ---- Zoom and pan ----

double TImageViewer::SceneScale() const {
  // Device pixels per control unit: at 1.5 a control 800 wide has a view 1200 wide. Odd values
  // become 1, because callers divide by the result.
  const double s = devicePixelRatioF();
  return s > 0 && std::isfinite(s) ? s : 1.0;
}

void TImageViewer::ZoomFit() {
  FState.ZoomFit();
  ViewChanged(true);
}

void TImageViewer::Zoom100() {
  // Zoom 1 is one picture pixel per device pixel. The anchor, here the middle of the view, is
  // given in device pixels.
  FState.ZoomTo(1, FState.ViewW() / 2, FState.ViewH() / 2);
  ViewChanged(true);
}

void TImageViewer::ZoomIn() {
  FState.ZoomBy(1.25, FState.ViewW() / 2, FState.ViewH() / 2);
  ViewChanged(true);
}

void TImageViewer::ZoomOut() {
  // 0.8 is the inverse of the 1.25 in ZoomIn, so one step in and one step out cancel.
  FState.ZoomBy(0.8, FState.ViewW() / 2, FState.ViewH() / 2);
  ViewChanged(true);
}

// The origin is the picture's top left corner in device pixels. With origin 100, zoom 0.5 and
// scale 2, picture x 400 lands at (100 + 200) / 2 = 150; LocalToPicture takes 150 back to 400.
QPointF TImageViewer::PictureToLocal(double px, double py) const {
  const double s = SceneScale();
  return {(FState.OriginX() + px * Zoom()) / s, (FState.OriginY() + py * Zoom()) / s};
}

void TImageViewer::LocalToPicture(double x, double y, double& px, double& py) const {
  const double zoom = Zoom();
  // Written as a negation so that a NaN zoom is caught along with zero, before the divisions
  // below.
  if (!(zoom > 0)) {
    px = py = 0;
    return;
  }
  const double s = SceneScale();
  px = (x * s - FState.OriginX()) / zoom;
  py = (y * s - FState.OriginY()) / zoom;
}

void TImageViewer::GetViewLink(bool& fit, double& zoom, double& centerX, double& centerY) const {
  FState.GetLink(fit, zoom, centerX, centerY);
}

// FLinking silences OnViewMoved for the length of the call, so two viewers that follow each other
// do not answer back and forth. The guard lowers the flag even if a handler throws. OnZoomChanged
// is still called.
void TImageViewer::SetViewLink(bool fit, double zoom, double centerX, double centerY) {
  struct TLinkingGuard {
    bool& Flag;
    explicit TLinkingGuard(bool& flag) : Flag(flag) { Flag = true; }
    ~TLinkingGuard() { Flag = false; }
  } guard(FLinking);
  FState.SetLink(fit, zoom, centerX, centerY);
  ViewChanged(false);
}

// Zoom 0.3333 reads 33%. In fit mode the caption, if there is one, goes before the number.
QString TImageViewer::ZoomNoteText() const {
  const QString percent = QString::number(static_cast<long long>(RoundEven(Zoom() * 100))) + QLatin1Char('%');
  if (IsFit() && !FFitCaption.isEmpty()) return FFitCaption + QStringLiteral("  ") + percent;
  return percent;
}

// True marks the full, draft and before frames stale. False says that the full frame has just been
// rendered, and leaves the other two flags as they are.
void TImageViewer::MarkDirty(bool all) {
  if (all) {
    FViewDirtyFlag = true;
    FDraftStale = true;
    FBeforeDirty = true;
  } else {
    FViewDirtyFlag = false;
  }
}

// Also called from Paint, because the device pixel ratio can change without a resize, as when the
// window moves to another screen. Sizes are whole pixels: 333 units at 1.5 are 499.5, rounded to
// 500.
void TImageViewer::SyncViewSize() {
  const double s = SceneScale();
  const double w = RoundEven(width() * s), h = RoundEven(height() * s);
  if (w != FState.ViewW() || h != FState.ViewH()) {
    FState.SetView(w, h);
    MarkDirty(true);
  }
}

void TImageViewer::UpdateCursor() {
  if (FStraightenTool)
    SetCursorShape(crCross);
  else
    SetCursorShape(FState.CanPan() ? crHandPoint : crDefault);
}

// Call this after changing FBusy or FNoteActive. A running timer is not started again, which would
// delay its next tick.
void TImageViewer::UpdateTimer() {
  const bool wanted = FBusy || FNoteActive;
  if (wanted && !FTimer->isActive())
    FTimer->start();
  else if (!wanted)
    FTimer->stop();
}

// Asks once per picture for a larger rendition when the zoom passes the scale of the present one.
// The margin absorbs rounding: at scale 0.5 a zoom of 0.5005 does not ask, 0.502 does.
void TImageViewer::CheckNeedFull() {
  if (FLinear && !FNeedFullAsked && OnNeedFullSize && Zoom() > FLinear->Scale() + 0.001) {
    // Set before the call: a handler may answer with SetLinear, which clears the flag for the new
    // image, and setting it afterwards would undo that.
    FNeedFullAsked = true;
    OnNeedFullSize();
  }
}

// Size, flags and cursor are settled before the handlers run, so a handler that reads the view or
// calls back finds it consistent. The request for full size comes last, as it may replace the
// image.
void TImageViewer::ViewChanged(bool showNote) {
  SyncViewSize();
  MarkDirty(true);
  UpdateCursor();
  if (showNote && HasImage()) {
    FNoteActive = true;
    FNoteSince = Now();
    UpdateTimer();
  }
  Repaint();
  if (OnZoomChanged) OnZoomChanged();
  if (!FLinking && OnViewMoved) OnViewMoved();
  CheckNeedFull();
}

// Asks for no repaint, since Qt follows a resize with a paint. OnZoomChanged and OnViewMoved are
// not called.
void TImageViewer::Resized() {
  SyncViewSize();
  MarkDirty(true);
  UpdateCursor();
  CheckNeedFull();
}

// ---- Time ----

void TImageViewer::SetClock(TViewerClock clock) {
  FClock = clock ? std::move(clock) : TViewerClock(SteadyMs);
  // Times from two clocks cannot be compared, so a note or busy spell in progress is counted anew.
  FBusySince = FNoteSince = Now();
}

// Ends the note when its time is up and turns the spinner. The angle wraps: 350 + 14 gives 4.
void TImageViewer::BusyTimerTick() {
  if (FNoteActive && Now() - FNoteSince >= kNoteMs) {
    FNoteActive = false;
    UpdateTimer();
    Repaint();
  }
  if (FBusy) {
    FAngle += 14;
    if (FAngle >= 360) FAngle -= 360;
    if (Now() - FBusySince >= kSpinnerRepaintMs) Repaint();
  }
}

void TImageViewer::RefineTimerTick() {
  FRefineTimer->stop();
  // With the wish for drafts gone, the next paint takes the full path in DrawView. If the frame is
  // no longer stale, nothing is repainted.
  FDraftWanted = false;
  if (FViewDirtyFlag) Repaint();
}

// ---- Rendering ----

const IBgraPicture& TImageViewer::ShownBitmap() {
  // Without a display, or with an sRGB one, the bitmap is drawn as it is. Otherwise a converted
  // copy is cached until the bitmap or the display changes.
  if (!FBitmap || !FDisplay || FDisplay->IsSrgb()) return FBitmap;
  // Held by pointer, not by address: a new picture can never pass for the old one.
  if (!FShownBitmap || FShownFrom != FBitmap) {
    // The conversion works in place, and FBitmap may be shared with other viewers, so it is done
    // on a copy.
    auto copy = TBgraPicture::Copy(FBitmap->Bits(), FBitmap->Pitch(), FBitmap->Width(), FBitmap->Height());
    for (int y = 0; y < copy->Height(); ++y) FDisplay->ConvertSrgb(copy->Row(y), copy->Width());
    FShownBitmap = std::move(copy);
    FShownFrom = FBitmap;
  }
  return FShownBitmap;
}

// Zoom and origin are in pixels of dest, not of the control, which lets DrawDraft pass halved
// values.
void TImageViewer::RenderInto(const ILinearImage& image, double zoom, double originX, double originY, QImage& dest,
                              bool before) {
  const IGeometry geometry = GeometryForLinear();
  // The before side shows the photo through the geometry, without look and detail.
  const bool detail = !before && !DetailIsIdentity(FDetail);
  const IDevelopLookRef look = before ? nullptr : FLook;
  std::uint8_t* bits = dest.bits();
  const std::int64_t pitch = dest.bytesPerLine();
  const int w = dest.width(), h = dest.height();
  // The lock keeps the renderer alive for the length of the call.
  if (const std::shared_ptr<IGpuViewRenderer> gpu = FGpu.lock()) {
    bool drawn = false;
    try {
      drawn = gpu->Render(image, zoom, originX, originY, bits, pitch, w, h, FBackColor, look, geometry,
                          detail ? &FDetail : nullptr);
    } catch (...) {
      // A renderer that fails is a renderer that refused: the CPU draws the frame.
      drawn = false;
    }
    // A GPU frame already includes the detail it was handed. The CPU path below applies it as a
    // separate step on the finished pixels.
    if (drawn) return;
  }
  RenderLinearView(image, zoom, originX, originY, bits, pitch, w, h, FBackColor, look, geometry, FDisplay);
  if (detail) ApplyDetail(bits, pitch, w, h, FDetail, zoom);
}

// True means a new image with undefined content, so the caller must mark it stale. If memory ran
// out the image is null with size 0 x 0, and the next paint tries again.
bool TImageViewer::EnsureSize(QImage& image, int w, int h) {
  if (image.width() == w && image.height() == h) return false;
  image = QImage(w, h, QImage::Format_RGB32);
  return true;
}

// Returns the area covered, in control units, or an empty rectangle when nothing was drawn, so
// that FillBackground knows what is left to fill.
QRectF TImageViewer::DrawView(QPainter& canvas, double s) {
  const int vw = static_cast<int>(RoundEven(FState.ViewW())), vh = static_cast<int>(RoundEven(FState.ViewH()));
  if (vw <= 0 || vh <= 0) return {};
  if (EnsureSize(FViewBitmap, vw, vh)) MarkDirty(true);
  // A draft needs a stale frame, an edit that asked for one, a slow last full render and a large
  // enough view. After a full frame of 80 ms the next edit gets a draft; after one of 30 ms it is
  // rendered in full.
  if (FViewDirtyFlag && FDraftWanted && FLastFullMs > kDraftAfterMs && vw > kDraftMinSide && vh > kDraftMinSide)
    return DrawDraft(canvas, s, vw, vh) ? QRectF(0, 0, vw / s, vh / s) : QRectF();
  if (FViewBitmap.isNull()) return {};  // no memory for it: skipped for this paint
  if (FViewDirtyFlag) {
    const double start = Now();
    const double zoom = Zoom();
    RenderInto(FPyramid->PickLevel(zoom), zoom, FState.OriginX(), FState.OriginY(), FViewBitmap, false);
    // This measurement decides whether the next edit gets a draft.
    FLastFullMs = Now() - start;
    MarkDirty(false);
    // The frame is now complete, so a refinement still waiting would have nothing to do.
    FDraftWanted = false;
    FRefineTimer->stop();
  }
  // One device pixel for one device pixel: no smoothing.
  canvas.drawImage(QRectF(0, 0, vw / s, vh / s), FViewBitmap, QRectF(0, 0, vw, vh));
  return QRectF(0, 0, vw / s, vh / s);
}

// Half the size each way means about a quarter of the pixels. FViewDirtyFlag stays set, which is
// how RefineTimerTick knows that a full frame is still owed.
bool TImageViewer::DrawDraft(QPainter& canvas, double s, int vw, int vh) {
  const int dw = (vw + 1) / 2, dh = (vh + 1) / 2;
  if (EnsureSize(FDraftBitmap, dw, dh)) FDraftStale = true;
  // Repaints without a new edit, such as spinner ticks, reuse the draft.
  if (FDraftStale) {
    if (!FDraftBitmap.isNull()) {
      // Zoom and origin are halved together, so the draft shows the same part of the picture as
      // the full frame and fits when stretched over the view.
      const double zoom = Zoom() * 0.5;
      RenderInto(FPyramid->PickLevel(zoom), zoom, FState.OriginX() * 0.5, FState.OriginY() * 0.5, FDraftBitmap,
                 false);
    }
    FDraftStale = false;
  }
  const bool drawn = !FDraftBitmap.isNull();
  if (drawn) {
    canvas.save();
    canvas.setRenderHint(QPainter::SmoothPixmapTransform, true);
    canvas.drawImage(QRectF(0, 0, vw / s, vh / s), FDraftBitmap);
    canvas.restore();
  }
  // The full frame follows when no edit has come for a while.
  FRefineTimer->start();
  return drawn;
}

// The native size is that of the turned picture, while dest has the bitmap's own size around the
// same centre. A 6000 x 4000 bitmap at 0.1 units per pixel gives a dest of 600 x 400, which a turn
// of 90 degrees about c lays over the native 400 x 600.
void TImageViewer::DrawBitmapPicture(QPainter& canvas, double s) {
  const double zl = Zoom() / s;
  const QPointF c(FState.OriginX() / s + FState.NativeW() * zl / 2, FState.OriginY() / s + FState.NativeH() * zl / 2);
  const double bw = FBitmap->Width() * zl, bh = FBitmap->Height() * zl;
  const QRectF dest(c.x() - bw / 2, c.y() - bh / 2, bw, bh);
  canvas.save();
  if (FRotation != 0) {
    canvas.translate(c);
    canvas.rotate(FRotation);
    canvas.translate(-c);
  }
  // From zoom 4 on smoothing is off, so single pixels show as sharp squares.
  canvas.setRenderHint(QPainter::SmoothPixmapTransform, Zoom() < 4);
  canvas.drawImage(dest, WrapBgraPicture(ShownBitmap()));
  canvas.restore();
}

// Uses the same zoom and origin as the main frame, so both sides meet exactly at the divider. The
// whole view is rendered and then clipped, so dragging the divider needs no new render.
void TImageViewer::DrawBefore(QPainter& canvas, double s) {
  const int vw = static_cast<int>(RoundEven(FState.ViewW())), vh = static_cast<int>(RoundEven(FState.ViewH()));
  if (vw <= 0 || vh <= 0) return;
  if (EnsureSize(FBeforeBitmap, vw, vh)) FBeforeDirty = true;
  if (FBeforeBitmap.isNull()) return;
  if (FBeforeDirty) {
    const double zoom = Zoom();
    RenderInto(FPyramid->PickLevel(zoom), zoom, FState.OriginX(), FState.OriginY(), FBeforeBitmap, true);
    FBeforeDirty = false;
  }
  const double splitX = SplitX();
  if (splitX <= 0) return;
  canvas.save();
  canvas.setClipRect(QRectF(0, 0, splitX, height()));
  canvas.drawImage(QRectF(0, 0, vw / s, vh / s), FBeforeBitmap, QRectF(0, 0, vw, vh));
  canvas.restore();
}

void TImageViewer::FillBackground(QPainter& canvas, const QRectF& covered) {
  // Forced opaque: the control promises Qt opaque painting, and a translucent fill would let old
  // content show through.
  const QColor back = Argb(FBackColor | 0xFF000000u);
  const double w = width(), h = height();
  if (covered.isEmpty()) {
    canvas.fillRect(QRectF(0, 0, w, h), back);
    return;
  }
  // Only what the frame leaves uncovered (a fraction of a pixel at fractional scales): filling
  // under the frame would cost as much as drawing it. Aliased, so that the edge pixel is either
  // the frame's or the background's.
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing, false);
  // At scale 1.25 a control 101 wide has 126 view pixels, which cover 100.8 units; the strip from
  // there on is filled. The extra unit makes sure that the last pixel is reached.
  if (covered.right() < w) canvas.fillRect(QRectF(covered.right(), 0, w + 1 - covered.right(), h + 1), back);
  if (covered.bottom() < h) canvas.fillRect(QRectF(0, covered.bottom(), w + 1, h + 1 - covered.bottom()), back);
  canvas.restore();
}

// Paints from bottom to top: picture, before side, crop frame, overlay, divider, note, spinner.
// Sizes are synced first, because everything below uses them.
void TImageViewer::Paint(QPainter& canvas) {
  const double s = SceneScale();
  SyncViewSize();
  if (FLinear && FPyramid) {
    // DrawView runs first, as the argument, and its result limits the fill.
    FillBackground(canvas, DrawView(canvas, s));
    if (FSplitMode) DrawBefore(canvas, s);
  } else {
    FillBackground(canvas, QRectF());
    if (FBitmap)
      DrawBitmapPicture(canvas, s);
    else if (!FMessage.isEmpty())
      DrawMessage(canvas);
  }
  if (FCropMode && FLinear) {
    DrawCropOverlay(canvas);
    if (FLineDragging)
      DrawStraightenLine(canvas);
    else if (FHoverRotate && !FCropDragging)
      DrawRotationHint(canvas);
  }
  if (FOverlayMode && FLinear && OnOverlayPaint) {
    // Keeps the handler's pen, brush or transform from leaking into what is drawn next.
    canvas.save();
    OnOverlayPaint(canvas);
    canvas.restore();
  }
  if (FSplitMode && FLinear && FPyramid) DrawDivider(canvas);
  if (FNoteActive && HasImage()) DrawZoomNote(canvas);
  if (FBusy && Now() - FBusySince > kSpinnerAfterMs) DrawSpinner(canvas);
}

void TImageViewer::DrawMessage(QPainter& canvas) {
  canvas.save();
  canvas.setPen(Argb(0xFF9A9A9A));
  canvas.setFont(UiFont(13));
  canvas.drawText(QRectF(24, 0, std::max(0, width() - 48), height()), Qt::AlignCenter | Qt::TextWordWrap, FMessage);
  canvas.restore();
}

void TImageViewer::DrawZoomNote(QPainter& canvas) {
  const QString text = ZoomNoteText();
  const double w = MeasureTextWidth(text, 12);
  // The box is 20 wider than the text, which the insets of 10 on each side use up.
  DrawLabel(canvas, Ltrb(12, height() - 34, 32 + w, height() - 12), QMarginsF(10, 3, 10, 3), 12, Qt::AlignLeft,
            text);
}

void TImageViewer::DrawSpinner(QPainter& canvas) {
  const QPointF c(width() / 2.0, height() / 2.0);
  canvas.save();
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(Argb(0xB8000000));
  canvas.drawEllipse(c, 29, 29);
  canvas.setBrush(Qt::NoBrush);
  QPen pen(Argb(0x40FFFFFF), 3);
  pen.setCapStyle(Qt::RoundCap);
  canvas.setPen(pen);
  canvas.drawEllipse(c, 15, 15);
  pen.setColor(Argb(0xFFF28C28));
  canvas.setPen(pen);
  // Qt counts angles anticlockwise in sixteenths of a degree; the spinner turns clockwise.
  const QRectF ring(c.x() - 15, c.y() - 15, 30, 30);
  canvas.drawArc(ring, static_cast<int>(-FAngle * 16), -100 * 16);
  canvas.restore();
}

// ---- Tools ----

void TImageViewer::SetCropMode(bool on) {
  if (on == FCropMode) return;
  FCropMode = on;
  // A drag in progress is dropped without calling OnCropEnd.
  FCropDragging = false;
  FLineDragging = false;
  FHoverRotate = false;
  Repaint();
}

void TImageViewer::SetCropRect(const TRectD& rect) {
  FCropRect = rect;
  if (FCropMode) Repaint();
}

void TImageViewer::SetStraightenTool(bool on) {
  if (on == FStraightenTool) return;
  FStraightenTool = on;
  FLineDragging = false;
  UpdateCursor();
  Repaint();
}

void TImageViewer::SetSplitMode(bool on) {
  if (on == FSplitMode) return;
  FSplitMode = on;
  FSplitDragging = false;
  FBeforeDirty = true;
  // The before frame is as large as the view, so its memory is given back while the split is off.
  if (!on) FBeforeBitmap = QImage();
  UpdateCursor();
  Repaint();
}

void TImageViewer::CenterSplit() {
  FSplitPos = 0.5;
  if (FSplitMode) Repaint();
}

// FSplitPos is a fraction of the width, so the divider keeps its relative place when the control
// is resized.
double TImageViewer::SplitX() const { return RoundEven(FSplitPos * width()); }

bool TImageViewer::OverSplitter(double x, double y) const {
  if (std::abs(x - SplitX()) > kSplitterReach) return false;
  if (!FCropMode || !FLinear) return true;
  // The crop frame's edges and corners win over the divider.
  const TCropHandle h = CropHandleAt(x, y);
  // The move and rotate zones are wide areas rather than thin edges; if they won too, the divider
  // could not be grabbed inside the crop frame.
  return h == TCropHandle::chNone || h == TCropHandle::chMove || h == TCropHandle::chRotate;
}

QRectF TImageViewer::CropRectLocal() const {
  const QPointF tl = PictureToLocal(FCropRect.L, FCropRect.T);
  const QPointF br = PictureToLocal(FCropRect.R, FCropRect.B);
  return Ltrb(tl.x(), tl.y(), br.x(), br.y());
}

// The order decides where zones overlap: corners, edges, inside, then the ring for rotating. For a
// frame from 100 to 300 both ways, (105, 103) is the top left corner, (105, 200) the left edge,
// and (70, 200), 30 units outside, rotates. An empty frame has no handles.
TCropHandle TImageViewer::CropHandleAt(double x, double y) const {
  if (!(FCropRect.Width() > 0) || !(FCropRect.Height() > 0)) return TCropHandle::chNone;
  const QRectF r = CropRectLocal();
  const double l = r.left(), t = r.top(), rr = r.right(), b = r.bottom();
  const double e = kHandleReach;
  const bool nearL = std::abs(x - l) <= e, nearR = std::abs(x - rr) <= e;
  const bool nearT = std::abs(y - t) <= e, nearB = std::abs(y - b) <= e;
  const bool inX = l - e <= x && x <= rr + e, inY = t - e <= y && y <= b + e;
  if (nearL && nearT) return TCropHandle::chTopLeft;
  if (nearR && nearT) return TCropHandle::chTopRight;
  if (nearL && nearB) return TCropHandle::chBottomLeft;
  if (nearR && nearB) return TCropHandle::chBottomRight;
  if (inY && nearL) return TCropHandle::chLeft;
  if (inY && nearR) return TCropHandle::chRight;
  if (inX && nearT) return TCropHandle::chTop;
  if (inX && nearB) return TCropHandle::chBottom;
  if (l <= x && x < rr && t <= y && y < b) return TCropHandle::chMove;
  const double g = kRotateReach;
  if (l - g <= x && x < rr + g && t - g <= y && y < b + g) return TCropHandle::chRotate;
  return TCropHandle::chNone;
}

// In degrees about the centre of the picture, not of the crop frame. As y grows downwards, larger
// angles run clockwise.
double TImageViewer::AngleAt(double x, double y) const {
  const QPointF c = PictureToLocal(FState.NativeW() / 2, FState.NativeH() / 2);
  return std::atan2(y - c.y(), x - c.x()) * 180 / std::numbers::pi;
}

void TImageViewer::SetCursorByCropHandle(TCropHandle handle, double x, double y) {
  switch (handle) {
    case TCropHandle::chMove: SetCursorShape(crSizeAll); break;
    case TCropHandle::chLeft:
    case TCropHandle::chRight: SetCursorShape(crSizeWE); break;
    case TCropHandle::chTop:
    case TCropHandle::chBottom: SetCursorShape(crSizeNS); break;
    case TCropHandle::chTopLeft:
    case TCropHandle::chBottomRight: SetCursorShape(crSizeNWSE); break;
    case TCropHandle::chTopRight:
    case TCropHandle::chBottomLeft: SetCursorShape(crSizeNESW); break;
    case TCropHandle::chRotate:
      // FHoverRotate makes Paint draw the hint at this position. The caller clears the flag
      // beforehand, since the other cases do not.
      SetCursorShape(crDefault);
      FHoverRotate = true;
      FHoverPos = QPointF(x, y);
      break;
    case TCropHandle::chNone: UpdateCursor(); break;
  }
}

void TImageViewer::DrawCropOverlay(QPainter& canvas) {
  if (!(FCropRect.Width() > 0) || !(FCropRect.Height() > 0)) return;
  const QRectF r = CropRectLocal();
  const double w = width(), h = height();
  canvas.save();
  // The shade as one shape with a hole, so that its parts leave no seams between them.
  QPainterPath shade;
  // With this rule the inner rectangle counts as outside and stays clear. It is cut to just beyond
  // the control, as the frame may reach far past it.
  shade.setFillRule(Qt::OddEvenFill);
  shade.addRect(QRectF(0, 0, w, h));
  shade.addRect(r.intersected(QRectF(-1, -1, w + 2, h + 2)));
  canvas.fillPath(shade, Argb(0xA0000000));
  canvas.setBrush(Qt::NoBrush);
  canvas.setPen(QPen(Argb(0xFFFFFFFF), 1));
  canvas.drawRect(r);
  // A denser grid while the angle is being set, to judge level lines by; thirds otherwise.
  const bool grid = FLineDragging || (FCropDragging && FCropHandle == TCropHandle::chRotate);
  if (grid) {
    canvas.setPen(QPen(Argb(0x50FFFFFF), 1));
    // Only the lines that can be seen: a frame zoomed far past the control has thousands.
    const double lastX = std::min(r.right() - 1, w + 1), lastY = std::min(r.bottom() - 1, h + 1);
    // Starts at the first line in sight. With the left edge at -1000, k is ceil(999 / 32) = 32,
    // which puts the line at 24. It is at least 1, so the frame's own edge is not drawn again.
    for (double k = std::max(1.0, std::ceil((-1 - r.left()) / 32)); r.left() + 32 * k < lastX; ++k) {
      const double x = RoundEven(r.left() + 32 * k) + 0.5;
      canvas.drawLine(QPointF(x, r.top()), QPointF(x, r.bottom()));
    }
    for (double k = std::max(1.0, std::ceil((-1 - r.top()) / 32)); r.top() + 32 * k < lastY; ++k) {
      const double y = RoundEven(r.top() + 32 * k) + 0.5;
      canvas.drawLine(QPointF(r.left(), y), QPointF(r.right(), y));
    }
  } else {
    canvas.setPen(QPen(Argb(0x66FFFFFF), 1));
    for (int i = 1; i <= 2; ++i) {
      const double x = r.left() + r.width() * i / 3, y = r.top() + r.height() * i / 3;
      canvas.drawLine(QPointF(x, r.top()), QPointF(x, r.bottom()));
      canvas.drawLine(QPointF(r.left(), y), QPointF(r.right(), y));
    }
  }
  const double mx = (r.left() + r.right()) / 2, my = (r.top() + r.bottom()) / 2;
  const QPointF handles[] = {r.topLeft(),         r.topRight(),         r.bottomRight(),      r.bottomLeft(),
                             QPointF(mx, r.top()), QPointF(r.right(), my), QPointF(mx, r.bottom()), QPointF(r.left(), my)};
  canvas.setBrush(Argb(0xFFFFFFFF));
  canvas.setPen(QPen(Argb(0xFF202020), 1));
  for (const QPointF& p : handles) canvas.drawRect(QRectF(p.x() - 4, p.y() - 4, 8, 8));
  canvas.restore();
}

void TImageViewer::DrawStraightenLine(QPainter& canvas) {
  canvas.save();
  // A wide dark stroke under a thin light one keeps the line visible on bright and dark pictures
  // alike.
  QPen pen(Argb(0x90000000), 3);
  pen.setCapStyle(Qt::RoundCap);
  canvas.setPen(pen);
  canvas.drawLine(FLineFrom, FLineTo);
  pen.setColor(Argb(0xFFF0F0F0));
  pen.setWidthF(1.2);
  canvas.setPen(pen);
  canvas.drawLine(FLineFrom, FLineTo);
  canvas.setBrush(Argb(0xFFF0F0F0));
  canvas.setPen(QPen(Argb(0xC0000000), 1));
  canvas.drawEllipse(FLineFrom, 3.5, 3.5);
  canvas.drawEllipse(FLineTo, 3.5, 3.5);
  canvas.restore();
}

void TImageViewer::DrawRotationHint(QPainter& canvas) {
  const QPointF c = FHoverPos + QPointF(16, 22);
  constexpr double kRadius = 8;
  auto at = [&](double degrees, double radius) {
    const double a = degrees * std::numbers::pi / 180;
    return c + QPointF(std::cos(a), std::sin(a)) * radius;
  };
  QPainterPath path;
  // With y downwards, 200 to 340 degrees passes through 270, the top, so the arc bows upwards.
  for (int i = 0; i <= 12; ++i) {
    const QPointF p = at(200 + 140.0 * i / 12, kRadius);
    if (i == 0)
      path.moveTo(p);
    else
      path.lineTo(p);
  }
  // An arrowhead at each end of the arc. The sign of d turns the tangent u back along the arc, so
  // the barbs trail behind the tip.
  for (const auto& [degrees, d] : {std::pair{200.0, 1.0}, std::pair{340.0, -1.0}}) {
    const double a = degrees * std::numbers::pi / 180;
    const QPointF radial(std::cos(a), std::sin(a));
    const QPointF tip = c + radial * kRadius;
    const QPointF u(-std::sin(a) * d, std::cos(a) * d);
    path.moveTo(tip + u * 4.5 + radial * 3);
    path.lineTo(tip);
    path.lineTo(tip + u * 4.5 - radial * 3);
  }
  canvas.save();
  canvas.setBrush(Qt::NoBrush);
  QPen pen(Argb(0xA0000000), 3.5);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  canvas.setPen(pen);
  canvas.drawPath(path);
  pen.setColor(Argb(0xFFF0F0F0));
  pen.setWidthF(1.5);
  canvas.setPen(pen);
  canvas.drawPath(path);
  canvas.restore();
}

void TImageViewer::DrawDivider(QPainter& canvas) {
  const double x = SplitX(), h = height(), mid = h / 2;
  canvas.save();
  canvas.setPen(QPen(Argb(0x70000000), 3));
  canvas.drawLine(QPointF(x, 0), QPointF(x, h));
  canvas.setPen(QPen(Argb(0xFFF0F0F0), 1));
  canvas.drawLine(QPointF(x + 0.5, 0), QPointF(x + 0.5, h));
  canvas.setBrush(Argb(0xD0202020));
  canvas.drawEllipse(QPointF(x, mid), 13, 13);
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(Argb(0xFFF0F0F0));
  const QPointF leftArrow[] = {{x - 3, mid - 5}, {x - 8, mid}, {x - 3, mid + 5}};
  const QPointF rightArrow[] = {{x + 3, mid - 5}, {x + 8, mid}, {x + 3, mid + 5}};
  canvas.drawPolygon(leftArrow, 3);
  canvas.drawPolygon(rightArrow, 3);
  canvas.restore();
  DrawCaption(canvas, FBeforeCaption, true);
  DrawCaption(canvas, FAfterCaption, false);
}

void TImageViewer::DrawCaption(QPainter& canvas, const QString& text, bool left) {
  if (text.isEmpty()) return;
  const double w = MeasureTextWidth(text, 11);
  const double x = SplitX();
  // The width is the text plus 16 for the insets, set 12 away from the divider. With x 60 and a
  // text 40 wide, the left box would start at -8, so the check below leaves it out.
  const QRectF box = left ? Ltrb(x - 28 - w, 12, x - 12, 32) : Ltrb(x + 12, 12, x + 28 + w, 32);
  // Half a caption would read as another word.
  if (box.left() < 0 || box.right() > width()) return;
  DrawLabel(canvas, box, QMarginsF(8, 2, 8, 2), 11, Qt::AlignHCenter, text);
}

// ---- Mouse ----

void TImageViewer::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, double x, double y,
                             bool doubleClick) {
  // A press on the photo leaves an edit box (what was typed there is read as it goes), so that
  // the window's keys work again.
  if (QWidget* focus = window()->focusWidget(); IsTextBox(focus)) focus->clearFocus();
  // From here on the first taker wins: divider, overlay, double click, straighten line, crop
  // handle, then pan.
  if (button != Qt::LeftButton || !HasImage()) return;
  // Every gesture below holds Qt's implicit grab until the button is released.
  if (FSplitMode && FLinear && !doubleClick && OverSplitter(x, y)) {
    FSplitDragging = true;
    return;
  }
  if (FOverlayMode && FLinear && OnOverlayMouse) {
    bool taken = false;
    Qt::CursorShape shape = cursor().shape();
    OnOverlayMouse(TOverlayMouseKind::omDown, x, y, taken, shape);
    // Once the handler takes the press, moves and the release go to it until the button is up,
    // whatever it answers then.
    if (taken) {
      FOverlayDragging = true;
      return;
    }
  }
  const double s = SceneScale();
  if (doubleClick) {
    FDragging = false;
    FState.Toggle100(x * s, y * s);
    ViewChanged(true);
    return;
  }
  if (FCropMode && FLinear) {
    // Holding Ctrl draws a straighten line in crop mode without switching to the tool.
    if (FStraightenTool || shift.testFlag(Qt::ControlModifier)) {
      FLineDragging = true;
      FLineFrom = FLineTo = QPointF(x, y);
      FHoverRotate = false;
      Repaint();
      return;
    }
    const TCropHandle handle = CropHandleAt(x, y);
    if (handle != TCropHandle::chNone) {
      FCropDragging = true;
      FCropHandle = handle;
      FCropStart = QPointF(x, y);
      // The reference for MouseMove, which reports the turn since the press.
      if (handle == TCropHandle::chRotate) FRotateStart = AngleAt(x, y);
      FHoverRotate = false;
      if (OnCropBegin) OnCropBegin(handle);
      Repaint();
      return;
    }
  }
  if (FState.CanPan()) {
    FDragging = true;
    FDragLast = QPointF(x, y);
  }
}

void TImageViewer::MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, double x, double y) {
  const double s = SceneScale();
  if (FSplitDragging) {
    // Under the grab the pointer may leave the control: x of -20 gives 0, which puts the divider
    // on the left edge.
    if (width() > 0) FSplitPos = std::clamp(x / width(), 0.0, 1.0);
    Repaint();
    return;
  }
  if (FOverlayDragging) {
    if (OnOverlayMouse) {
      bool taken = true;
      Qt::CursorShape shape = cursor().shape();
      OnOverlayMouse(TOverlayMouseKind::omMove, x, y, taken, shape);
    }
    return;
  }
  // Hover checks are skipped during a pan or crop drag; otherwise crossing the divider would
  // interrupt it.
  const bool panOrCrop = FDragging || FCropDragging;
  // A line being drawn owns the moves too, also over the divider.
  if (FSplitMode && FLinear && !panOrCrop && !FLineDragging && OverSplitter(x, y)) {
    SetCursorShape(crSizeWE);
    return;
  }
  // There is no return here, so hovering goes on to the crop handles, whose cursor then replaces
  // the one set for the overlay.
  if (FOverlayMode && !panOrCrop && FLinear && OnOverlayMouse) {
    bool taken = false;
    Qt::CursorShape shape = cursor().shape();
    OnOverlayMouse(TOverlayMouseKind::omMove, x, y, taken, shape);
    if (taken)
      SetCursorShape(shape);
    else
      UpdateCursor();
  }
  if (FLineDragging) {
    FLineTo = QPointF(x, y);
    Repaint();
    return;
  }
  if (FCropDragging && FCropHandle == TCropHandle::chRotate) {
    double d = AngleAt(x, y) - FRotateStart;
    // Brings the difference into -180 to 180, because AngleAt jumps on the left side. From 170 to
    // -170 is -340, which becomes a turn of 20 rather than almost a full circle back.
    d -= 360 * RoundEven(d / 360);
    if (OnCropRotate) OnCropRotate(d);
    return;
  }
  if (FCropDragging) {
    const double zoom = Zoom();
    // The whole distance since the press, not since the last move, in picture pixels: 30 units at
    // scale 2 and zoom 0.5 are 120. The handler must add it to the frame as it was at OnCropBegin.
    if (OnCropDrag && zoom > 0)
      OnCropDrag(FCropHandle, (x - FCropStart.x()) * s / zoom, (y - FCropStart.y()) * s / zoom);
    return;
  }
  // Undoes the resize cursor left behind when the pointer moves off the divider.
  if (FSplitMode && !FOverlayMode && !FCropMode && !FDragging) UpdateCursor();
  if (FCropMode && !FDragging && FLinear) {
    const bool wasHover = FHoverRotate;
    FHoverRotate = false;
    if (FStraightenTool || shift.testFlag(Qt::ControlModifier))
      SetCursorShape(crCross);
    else
      SetCursorByCropHandle(CropHandleAt(x, y), x, y);
    // The hint follows the pointer, so it is redrawn on each move while shown and once more to
    // remove it.
    if (wasHover || FHoverRotate) Repaint();
  }
  if (FDragging) {
    // Panning adds up small steps, so FDragLast must move along each time. ViewChanged is not
    // used, as the zoom stays the same and no note is due.
    FState.PanBy((x - FDragLast.x()) * s, (y - FDragLast.y()) * s);
    FDragLast = QPointF(x, y);
    MarkDirty(true);
    Repaint();
    if (!FLinking && OnViewMoved) OnViewMoved();
  }
}

void TImageViewer::MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, double x, double y) {
  // Another button let go during a drag leaves the drag alone.
  if (button != Qt::LeftButton) return;
  if (FSplitDragging) {
    FSplitDragging = false;
    return;
  }
  if (FOverlayDragging) {
    FOverlayDragging = false;
    if (OnOverlayMouse) {
      bool taken = true;
      Qt::CursorShape shape = cursor().shape();
      OnOverlayMouse(TOverlayMouseKind::omUp, x, y, taken, shape);
    }
    return;
  }
  if (FLineDragging) {
    FLineDragging = false;
    FLineTo = QPointF(x, y);
    Repaint();
    TPointD from, to;
    LocalToPicture(FLineFrom.x(), FLineFrom.y(), from.X, from.Y);
    LocalToPicture(FLineTo.x(), FLineTo.y(), to.X, to.Y);
    const QPointF d = FLineTo - FLineFrom;
    // The length is tested in control units, so a mere click is ignored at any zoom: a move of (3,
    // 2) is about 3.6 and too short. The handler gets both ends in picture pixels.
    if (std::hypot(d.x(), d.y()) >= kMinLine && OnStraighten) OnStraighten(from, to);
    return;
  }
  if (FCropDragging) {
    FCropDragging = false;
    Repaint();
    if (OnCropEnd) OnCropEnd();
  }
  FDragging = false;
}

bool TImageViewer::MouseWheel(Qt::KeyboardModifiers shift, int wheelDelta, double x, double y) {
  // Over an empty viewer the wheel belongs to the parent.
  if (!HasImage() || wheelDelta == 0) return false;
  const double s = SceneScale();
  // Qt reports 120 for one notch of a common wheel. Two notches give 1.5625, and small deltas from
  // finer devices multiply up to the same result. The point under the pointer is the anchor.
  FState.ZoomBy(std::pow(1.25, wheelDelta / 120.0), x * s, y * s);
  ViewChanged(true);
  return true;
}

// No further moves arrive once the pointer has left, so the rotation hint would otherwise stay on
// the screen.
void TImageViewer::DoMouseLeave() {
  if (!FHoverRotate) return;
  FHoverRotate = false;
  Repaint();
}

}  // namespace orvid
