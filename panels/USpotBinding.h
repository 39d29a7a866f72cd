#pragma once
#include <QPointF>
#include <QPointer>
#include <functional>
#include <string>
#include <vector>

#include "develop/USpots.h"
#include "panels/UDevelopEditPath.h"
#include "panels/UDevelopPanel.h"
#include "render/ui/UImageViewer.h"
#include "core/USignal.h"
#include "panels/UDevelopBindings.h"

class QLabel;

namespace orvid {

class TChipBar;
class TOrvidSlider;

enum class TSpotDragKind : std::uint8_t { sdNone, sdCreate, sdMove, sdResize, sdSource };

// A spot and what part of it the pointer is over; Index -1 for none.
struct TSpotHit {
  int Index = -1;
  TSpotDragKind Kind = TSpotDragKind::sdNone;
  bool OnHandle() const { return Kind == TSpotDragKind::sdResize; }
};

// Runs the retouch tab's spot removal: the Heal and Clone tools on the viewer, the spot list
// stored as the edit value "spots", and its section's sliders and actions. A click places a
// round spot, a brushed stroke a spot along the stroke; both get a source found next to them.
// Spots are picked, moved, resized and given a new source on the photo; heal spots refit their
// gains after every change of shape or source. Every change is one step of the photo's edit
// session; a drag is one gesture. The list is never edited in place. Main thread only.
class TSpotBinding : public IDevelopBinding {
 public:
  enum : int { kSizeTag = 0, kFeatherTag = 1, kOpacityTag = 2 };
  enum : int { kHealChip = 0, kCloneChip = 1 };
  enum : int { kRemoveChip = 0, kNewSourceChip = 1 };

  explicit TSpotBinding(TDevelopPanel* panel);
  ~TSpotBinding() override;
  TSpotBinding(const TSpotBinding&) = delete;
  TSpotBinding& operator=(const TSpotBinding&) = delete;

  void SetSession(TEditSession* session) override;
  TEditSession* Session() const override { return path_.Session(); }
  void SetViewer(TImageViewer* viewer);
  TImageViewer* Viewer() const { return FViewer; }
  void Disarm() override;
  void ApplyLanguage() override;

  // The viewer's overlay hooks (x, y in viewer units).
  void ViewerMouse(TOverlayMouseKind kind, double x, double y, bool& taken, Qt::CursorShape& cursor);
  void ViewerPaint(QPainter& canvas);

  TSignal<void()> OnArmed;

  // ---- Commands (the chips and sliders call these) ----
  void ToolPicked(int index);
  void ActionPicked(int index);
  void SectionReset();
  void SelectSpot(int index);
  void RefreshControls();

  // ---- On the viewer ----
  TSpotHit HitTest(double x, double y) const;
  // The handle of a spot in viewer units, and its radius on screen.
  QPointF HandlePos(const TSpot& spot) const;
  double ScreenRadius(const TSpot& spot) const;

  // ---- State, for the main window and tests ----
  bool CanEdit() const { return path_.Editable(); }
  bool Armed() const { return FArmed; }
  bool Dragging() const { return FDragKind != TSpotDragKind::sdNone; }
  TSpotMode Mode() const { return FMode; }
  const TSpots& Spots() const { return FSpots; }
  int Selected() const { return FSelected; }
  double NewRadius() const { return FNewRadius; }
  double NewFeather() const { return FNewFeather; }
  double NewOpacity() const { return FNewOpacity; }
  TSpotDragKind DragKind() const { return FDragKind; }
  const std::vector<double>& Stroke() const { return FStroke; }
  TChipBar* Tools() const { return FTools; }
  TChipBar* Actions() const { return FActions; }
  QLabel* Count() const { return FCount; }
  TOrvidSlider* Size() const { return FSize; }
  TOrvidSlider* Feather() const { return FFeather; }
  TOrvidSlider* Opacity() const { return FOpacity; }

  static TEditChange SpotsChange(const TSpots& spots);

  template <class TTool>
  friend void RetouchToolMouse(TTool& tool, TOverlayMouseKind kind, double sx, double sy, double x, double y,
                               bool& taken, Qt::CursorShape& cursor);

 private:
  void BuildControls();
  TOrvidSlider* MakeSlider(int tag, double min, double max, double def, double step, int decimals);
  void SliderBeginDrag(TOrvidSlider* slider);
  void SliderChange(TOrvidSlider* slider);
  void SliderEndDrag(TOrvidSlider* slider);
  void Changed(bool edited);
  void Refit(TSpot& spot) const;
  void RepaintOverlay();
  ILinearImage Image() const;

  void StartDrag(const TSpotHit& hit, double sx, double sy, double x, double y);
  bool StartNew(double sx, double sy, double x, double y);
  void DragMove(double sx, double sy, double x, double y);
  void DragEnd();
  void PaintShape(QPainter& canvas, const TSpot& spot, double offsetX, double offsetY, double screenRadius,
                  std::uint32_t colour, bool dashed) const;

  QPointer<TDevelopPanel> FPanel;
  TDevelopEditPath path_;
  QPointer<TImageViewer> FViewer;
  TSpots FSpots;
  TChipBar* FTools = nullptr;
  TChipBar* FActions = nullptr;
  QLabel* FCount = nullptr;
  TOrvidSlider* FSize = nullptr;
  TOrvidSlider* FFeather = nullptr;
  TOrvidSlider* FOpacity = nullptr;
  bool FArmed = false;
  TSpotMode FMode = TSpotMode::smHeal;
  double FNewRadius = 0.015;
  double FNewFeather = 0.5;
  double FNewOpacity = 1;
  int FSelected = -1;
  TSpotDragKind FDragKind = TSpotDragKind::sdNone;
  int FDragIndex = -1;
  TSpot FDragStart;
  double FDragStartX = 0, FDragStartY = 0;
  QPointF FDragStartLocal;
  bool FDragMoved = false;
  TSpots FDragSpots;
  std::vector<double> FStroke;
  // Last: the links end before anything they reach.
  TConnections FLinks;
};

}  // namespace orvid
