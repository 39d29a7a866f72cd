#pragma once
#include <QImage>
#include <QPointF>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>

#include "controls/foundation/UOrvidControl.h"
#include "develop/UBgraPicture.h"
#include "develop/UDetailFilter.h"
#include "develop/UDevelopLook.h"
#include "develop/UDisplayTransform.h"
#include "develop/UGeometry.h"
#include "develop/ULinearImage.h"
#include "render/UGpuViewRenderer.h"
#include "render/UViewState.h"
#include "core/USignal.h"

class QPainter;

namespace orvid {

enum class TOverlayMouseKind : std::uint8_t { omDown, omMove, omUp };

// Crop tool events, in picture units: the handle a drag starts on; the pointer's offset since the
// drag began (not since the last move); the angle turned since a rotation drag began, -180..180.
using TCropBeginEvent = TSignal<void(TCropHandle handle)>;
using TCropDragEvent = TSignal<void(TCropHandle handle, double dx, double dy)>;
using TCropRotateEvent = TSignal<void(double degrees)>;
// A straighten line of at least 4 local units, both ends in picture coordinates.
using TStraightenEvent = TSignal<void(const TPointD& from, const TPointD& to)>;
// A tool's hooks over the picture, in local units. On a press the hook sets `taken` to own the
// gesture (it then gets every move and the release); on a hover move it sets `taken` and the
// cursor it wants shown.
using TOverlayMouseEvent =
    TSignal<void(TOverlayMouseKind kind, double x, double y, bool& taken, Qt::CursorShape& cursor)>;
using TOverlayPaintEvent = TSignal<void(QPainter& canvas)>;
// Milliseconds since any fixed moment; never goes back.
using TViewerClock = std::function<double()>;

// The painted control that shows the photo: a ready BGRA picture (a preview, with a quarter-turn
// rotation) or a 16-bit linear image that it renders itself with its look, detail settings and
// geometry, on the GPU renderer when one is set and accepts the frame, else on the CPU. It owns
// the zoom and pan (TViewState), turns the wheel, drags and double clicks into zoom and pan,
// draws a half-size draft while edits come in and the full frame 160 ms after the last one, and
// shows a zoom note and a busy spinner. Over the picture it draws the split before/after view,
// the crop frame and the straighten line, and lends the mouse and the canvas to a tool through
// the overlay hooks. It owns no tool logic: its owner turns the reported gestures into edits
// and sets the crop rectangle back.
//
// Units: "local" are the control's logical units (mouse events, painting); "device" pixels are
// local times the scene scale (devicePixelRatioF); "picture" units are native pixels of the
// shown image, of the geometry's output frame when the viewer draws through a geometry, or of
// the rotated picture. The zoom is device pixels per picture unit.
//
// Main thread only. It never takes the keyboard focus; the owner maps keys to the zoom commands.
class TImageViewer : public TOrvidControl {
  Q_OBJECT
 public:
  static constexpr std::uint32_t DefaultBackColor = 0xFF1C1C1C;
  static constexpr int AnimationMs = 33;
  static constexpr int RefineMs = 160;

  explicit TImageViewer(QWidget* parent = nullptr);
  ~TImageViewer() override;

  // ---- The picture ----
  const IBgraPicture& Bitmap() const { return FBitmap; }
  int Rotation() const { return FRotation; }
  const ILinearImage& Linear() const { return FLinear; }
  // Shows a ready picture turned clockwise by `rotation` degrees (quarter turns; any whole
  // number, kept as 0..359). The same picture again keeps its converted copy. Unless `keepView`,
  // the view fits the picture.
  void SetImage(IBgraPicture picture, int rotation, bool keepView);
  // Shows a linear image with the current look, detail and geometry. With `keepView` and a
  // larger rendition of the same photo the same part stays in view.
  void SetLinear(ILinearImage image, bool keepView);
  // The text shown when there is no picture.
  void SetMessage(const QString& text);
  const QString& Message() const { return FMessage; }
  void Clear();
  bool HasImage() const { return FBitmap != nullptr || FLinear != nullptr; }
  // Shows what the other viewer shows, with its display; nothing for nil or itself.
  void CopyPictureFrom(const TImageViewer* other);

  // ---- What the linear image is drawn with ----
  const IDevelopLookRef& Look() const { return FLook; }
  void SetLook(IDevelopLookRef look);
  const TDetailSettings& Detail() const { return FDetail; }
  void SetDetail(const TDetailSettings& detail);
  // A geometry made for another source size than the image's native size is ignored.
  const IGeometry& Geometry() const { return FGeometry; }
  // The geometry when it was made for the shown linear image's native size, else nil.
  IGeometry GeometryForLinear() const;
  void SetGeometry(IGeometry geometry);
  // The monitor's transform; nil means sRGB.
  const IDisplayTransform& Display() const { return FDisplay; }
  void SetDisplay(IDisplayTransform display);
  // Tried first for every frame. Held weakly: once the renderer is gone the CPU draws.
  std::shared_ptr<IGpuViewRenderer> Gpu() const { return FGpu.lock(); }
  void SetGpu(const std::shared_ptr<IGpuViewRenderer>& gpu);
  std::uint32_t BackColor() const { return FBackColor; }
  void SetBackColor(std::uint32_t color);
  // The spinner shows once busy has lasted 180 ms.
  bool Busy() const { return FBusy; }
  void SetBusy(bool busy);

  // ---- Zoom and pan ----
  double Zoom() const { return FState.Zoom(); }
  bool IsFit() const { return FState.IsFit(); }
  const TViewState& State() const { return FState; }
  void ZoomFit();
  void Zoom100();
  void ZoomIn();
  void ZoomOut();
  QPointF PictureToLocal(double px, double py) const;
  void LocalToPicture(double x, double y, double& px, double& py) const;
  void GetViewLink(bool& fit, double& zoom, double& centerX, double& centerY) const;
  // Applies another viewer's view; fires no OnViewMoved back.
  void SetViewLink(bool fit, double zoom, double centerX, double centerY);
  // The word shown before the percentage in fit mode.
  const QString& FitCaption() const { return FFitCaption; }
  void SetFitCaption(const QString& caption) { FFitCaption = caption; }
  // The zoom note's text: "100%", or in fit mode with a caption "Fit  25%".
  QString ZoomNoteText() const;
  bool NoteActive() const { return FNoteActive; }

  // After every zoom or picture change.
  TSignal<void()> OnZoomChanged;
  // After every change of the view and every pan step, unless a linked view is being applied.
  TSignal<void()> OnViewMoved;
  // Once per picture, when the zoom goes past what the loaded linear image can show.
  TSignal<void()> OnNeedFullSize;

  // ---- Crop and straighten tools ----
  bool CropMode() const { return FCropMode; }
  void SetCropMode(bool on);
  // The crop frame in picture coordinates; the viewer never changes it itself.
  const TRectD& CropRect() const { return FCropRect; }
  void SetCropRect(const TRectD& rect);
  TCropBeginEvent OnCropBegin;
  TCropDragEvent OnCropDrag;
  TSignal<void()> OnCropEnd;
  TCropRotateEvent OnCropRotate;
  bool StraightenTool() const { return FStraightenTool; }
  void SetStraightenTool(bool on);
  TStraightenEvent OnStraighten;
  // The part of the crop frame under a local point: its corners and edges within 9 units, inside,
  // or the rotation zone up to 48 units around it; chNone without a frame of positive size.
  TCropHandle CropHandleAt(double x, double y) const;

  // ---- Overlay hooks (called only while the mode is on and a linear image is shown) ----
  bool OverlayMode() const { return FOverlayMode; }
  void SetOverlayMode(bool on) { FOverlayMode = on; }
  TOverlayMouseEvent OnOverlayMouse;
  TOverlayPaintEvent OnOverlayPaint;
  // Repaints the control; hooks are painted afresh on every paint.
  void InvalidateOverlay() { Repaint(); }

  // ---- Split before/after view: the picture without look and detail left of the divider ----
  bool SplitMode() const { return FSplitMode; }
  void SetSplitMode(bool on);
  // The divider as a fraction of the width, 0..1.
  double SplitPos() const { return FSplitPos; }
  void CenterSplit();
  const QString& BeforeCaption() const { return FBeforeCaption; }
  void SetBeforeCaption(const QString& caption) { FBeforeCaption = caption; }
  const QString& AfterCaption() const { return FAfterCaption; }
  void SetAfterCaption(const QString& caption) { FAfterCaption = caption; }

  // ---- Time ----
  // The clock of the busy and note stopwatches and of the render timing (steady time by default).
  void SetClock(TViewerClock clock);
  // The 33 ms animation tick (spinner, zoom note) and the 160 ms refine tick; their timers call
  // them, tests may too.
  void BusyTimerTick();
  void RefineTimerTick();
  bool AnimationTimerActive() const { return FTimer->isActive(); }
  bool RefineTimerActive() const { return FRefineTimer->isActive(); }
  // How long the last full render took, milliseconds.
  double LastFullMs() const { return FLastFullMs; }

 protected:
  void Paint(QPainter& canvas) override;
  void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, double x, double y, bool doubleClick) override;
  void MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, double x, double y) override;
  void MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, double x, double y) override;
  bool MouseWheel(Qt::KeyboardModifiers shift, int wheelDelta, double x, double y) override;
  void DoMouseLeave() override;
  void Resized() override;

 private:
  double SceneScale() const;
  double Now() const { return FClock(); }
  void ReleasePicture();
  void UpdateNative();
  void MarkDirty(bool all);
  void SyncViewSize();
  void UpdateCursor();
  void UpdateTimer();
  void CheckNeedFull();
  void ViewChanged(bool showNote);
  const IBgraPicture& ShownBitmap();
  void RenderInto(const ILinearImage& image, double zoom, double originX, double originY, QImage& dest,
                  bool before);
  // Makes `image` w x h device pixels; true when it had to be made or resized.
  static bool EnsureSize(QImage& image, int w, int h);
  // Both give what they covered (local units; empty when nothing was drawn).
  QRectF DrawView(QPainter& canvas, double s);
  bool DrawDraft(QPainter& canvas, double s, int vw, int vh);
  void FillBackground(QPainter& canvas, const QRectF& covered);
  void DrawBitmapPicture(QPainter& canvas, double s);
  void DrawBefore(QPainter& canvas, double s);
  void DrawMessage(QPainter& canvas);
  void DrawZoomNote(QPainter& canvas);
  void DrawSpinner(QPainter& canvas);
  void DrawCropOverlay(QPainter& canvas);
  void DrawStraightenLine(QPainter& canvas);
  void DrawRotationHint(QPainter& canvas);
  void DrawDivider(QPainter& canvas);
  void DrawCaption(QPainter& canvas, const QString& text, bool left);

  double SplitX() const;
  bool OverSplitter(double x, double y) const;
  QRectF CropRectLocal() const;
  double AngleAt(double x, double y) const;
  void SetCursorByCropHandle(TCropHandle handle, double x, double y);

  // The picture.
  IBgraPicture FBitmap;
  int FRotation = 0;
  ILinearImage FLinear;
  IDevelopLookRef FLook;
  TDetailSettings FDetail;
  IGeometry FGeometry;
  // Crop tool.
  bool FCropMode = false;
  TRectD FCropRect;
  bool FCropDragging = false;
  TCropHandle FCropHandle = TCropHandle::chNone;
  QPointF FCropStart;
  double FRotateStart = 0;
  bool FHoverRotate = false;
  QPointF FHoverPos;
  // Straighten tool.
  bool FStraightenTool = false;
  bool FLineDragging = false;
  QPointF FLineFrom;
  QPointF FLineTo;
  // Overlay hooks.
  bool FOverlayMode = false;
  bool FOverlayDragging = false;
  // Rendering.
  std::unique_ptr<TLinearPyramid> FPyramid;
  TViewState FState;
  QImage FViewBitmap;
  bool FViewDirtyFlag = true;
  QImage FDraftBitmap;
  bool FDraftStale = true;
  bool FDraftWanted = false;
  double FLastFullMs = 0;
  QTimer* FRefineTimer;  // children of the viewer, as are all its timers
  std::weak_ptr<IGpuViewRenderer> FGpu;
  // Pan drag.
  bool FDragging = false;
  QPointF FDragLast;
  bool FNeedFullAsked = false;
  QString FMessage;
  // Busy spinner and zoom note.
  bool FBusy = false;
  double FBusySince = 0;
  double FAngle = 0;
  QTimer* FTimer;
  std::uint32_t FBackColor = DefaultBackColor;
  QString FFitCaption;
  double FNoteSince = 0;
  bool FNoteActive = false;
  bool FLinking = false;
  // Split view.
  bool FSplitMode = false;
  double FSplitPos = 0.5;
  bool FSplitDragging = false;
  QImage FBeforeBitmap;
  bool FBeforeDirty = true;
  QString FBeforeCaption;
  QString FAfterCaption;
  // The bitmap in the monitor's colours, and the picture it was made from (held, so that its
  // identity cannot pass to another picture).
  IDisplayTransform FDisplay;
  IBgraPicture FShownBitmap;
  IBgraPicture FShownFrom;
  TViewerClock FClock;
};

}  // namespace orvid
