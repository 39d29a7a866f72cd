#pragma once
#include <QPointF>
#include <QPointer>
#include <functional>
#include <string>
#include <vector>

#include "develop/URedEye.h"
#include "panels/UDevelopEditPath.h"
#include "panels/UDevelopPanel.h"
#include "render/ui/UImageViewer.h"
#include "core/USignal.h"
#include "panels/UDevelopBindings.h"

namespace orvid {

class TChipBar;
class TOrvidSlider;
class TRowList;

enum class TRetouchDragKind : std::uint8_t { rdNone, rdCreate, rdMove, rdResize };

// A red-eye spot under the pointer; Index -1 for none.
struct TRedEyeHit {
  int Index = -1;
  bool Handle = false;
  bool OnHandle() const { return Handle; }
};

// Runs the retouch tab's red-eye section and the red-eye tool on the viewer. With the tool armed
// a click on a red pupil places a correction spot where the pupil is found (or a default spot at
// the click), and dragging right after the press sizes the spot from the press point. Spots are
// listed, picked on the photo or in the list, moved, resized and removed; they are stored as the
// edit value "redeye", every change one step of the photo's edit session. Main thread only.
class TRetouchBinding : public IDevelopBinding {
 public:
  enum : int { kSizeTag = 0, kAmountTag = 1 };
  static constexpr double kDefaultRadius = 0.012;

  explicit TRetouchBinding(TDevelopPanel* panel);
  ~TRetouchBinding() override;
  TRetouchBinding(const TRetouchBinding&) = delete;
  TRetouchBinding& operator=(const TRetouchBinding&) = delete;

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

  // ---- Commands (the chips, list and sliders call these) ----
  void ToolPicked();
  void RowPicked(int index);
  void RemovePicked();
  void SectionReset();
  void RefreshControls();

  // ---- On the viewer ----
  TRedEyeHit HitTest(double x, double y) const;
  QPointF ScreenCentre(const TRedEyeSpot& spot) const;
  double ScreenRadius(const TRedEyeSpot& spot) const;

  // ---- State, for the main window and tests ----
  bool CanEdit() const { return path_.Editable(); }
  bool Armed() const { return FArmed; }
  bool Dragging() const { return FDragKind != TRetouchDragKind::rdNone; }
  const std::vector<TRedEyeSpot>& Spots() const { return FSpots; }
  int Selected() const { return FSelected; }
  TRetouchDragKind DragKind() const { return FDragKind; }
  TChipBar* Tool() const { return FTool; }
  TChipBar* Remove() const { return FRemove; }
  TRowList* List() const { return FList; }
  TOrvidSlider* Size() const { return FSize; }
  TOrvidSlider* Amount() const { return FAmount; }

  static TEditChange RedEyeChange(const std::vector<TRedEyeSpot>& spots);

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
  void RepaintOverlay();

  void StartDrag(const TRedEyeHit& hit, double sx, double sy, double x, double y);
  bool StartNew(double sx, double sy, double x, double y);
  void DragMove(double sx, double sy, double x, double y);
  void DragEnd();

  QPointer<TDevelopPanel> FPanel;
  TDevelopEditPath path_;
  QPointer<TImageViewer> FViewer;
  std::vector<TRedEyeSpot> FSpots;
  TChipBar* FTool = nullptr;
  TChipBar* FRemove = nullptr;
  TRowList* FList = nullptr;
  TOrvidSlider* FSize = nullptr;
  TOrvidSlider* FAmount = nullptr;
  bool FArmed = false;
  int FSelected = -1;
  TRetouchDragKind FDragKind = TRetouchDragKind::rdNone;
  int FDragIndex = -1;
  TRedEyeSpot FDragStart;
  double FDragStartX = 0, FDragStartY = 0;
  QPointF FDragStartLocal;
  bool FDragMoved = false;
  std::vector<TRedEyeSpot> FDragSpots;
  // Last: the links end before anything they reach.
  TConnections FLinks;
};

}  // namespace orvid
