#pragma once
#include <QPointF>
#include <QPointer>
#include <functional>
#include <string>
#include <vector>

#include "controls/UIconButton.h"
#include "core/UEditSession.h"
#include "core/UJsonTape.h"
#include "develop/UMasks.h"
#include "panels/UDevelopPanel.h"
#include "render/ui/UImageViewer.h"
#include "core/USignal.h"
#include "panels/UDevelopBindings.h"

class QLabel;
class QLineEdit;
class QObject;

namespace orvid {

class TChipBar;
class TContextMenu;
class TMaskTree;
class TOrvidSlider;

enum class TMaskDragKind : std::uint8_t { mdNone, mdCreate, mdHandle, mdBrush };
enum class TMaskHandleKind : std::uint8_t { mhA, mhB, mhMid, mhCenter, mhRX, mhRY };

// The viewer drag in progress.
struct TMaskDrag {
  TMaskDragKind Kind = TMaskDragKind::mdNone;
  std::int32_t MaskId = 0;
  int Comp = -1;
  TMaskHandleKind Handle = TMaskHandleKind::mhA;
  double StartX = 0, StartY = 0;  // source pixels
  QPointF StartLocal;
  TMaskComponent Original;
  // Gradients: the list at the press, every move computed afresh from it; brush: the list with
  // the growing stroke.
  TMaskList Masks;
  int Tool = -1;
  bool Moved = false;
  int StrokeIndex = -1;
  QPointF LastLocal;
  // Brush: MasksToJson(Masks), kept in step by splicing in each added point; the values those
  // points read back as since the last refresh; and whether that refresh read this text into a
  // list of Masks' shape, so that the next one only adds the new points to it.
  std::string Text;
  TStrokeSpot Spot;
  std::vector<double> Pending;
  bool ListMatches = false;
  // Brush: what the mask's work bound leaves for the stroke; set once the stroke stopped growing
  // (the bound or the length of a stroke reached), after the user was told.
  std::int64_t WorkLeft = 0;
  bool Stopped = false;
};

// A grip on the photo, in viewer-local units.
struct TMaskHandle {
  int Comp = -1;
  TMaskHandleKind Kind = TMaskHandleKind::mhA;
  QPointF Pos;
};

// The binding passes a localisation key, never a translated text.
using TMaskMessageEvent = TSignal<void(const std::string& key)>;

// Ties the masks tab to the photo's masks (the edit value "masks") and keeps the develop panel's
// target in step with the mask the user picks. It fills the tab's three sections, shows the mask
// tree, turns commands, slider moves and the tools on the viewer into changes of the mask list
// recorded in the photo's edit session (every change of the list is one MasksChange), and paints
// the selected mask's outlines and handles over the photo. The list is never edited in place:
// every command works on a copy and the session's notification reads the new state back.
// Main thread only.
class TMaskBinding : public IDevelopBinding {
 public:
  // Slider tags.
  enum : int { kDensityTag = 0, kFeatherTag = 1, kBrushSizeTag = 2, kBrushFeatherTag = 3, kLumLoTag = 5,
               kLumHiTag = 6, kColorHueTag = 7, kColorRangeTag = 8, kColorSatTag = 9 };
  // Armed tools; the subject chip (5) never stays armed.
  enum : int { kToolLinear = 0, kToolRadial = 1, kToolBrush = 2, kToolLum = 3, kToolColor = 4, kToolSubject = 5 };

  explicit TMaskBinding(TDevelopPanel* panel);
  ~TMaskBinding() override;
  TMaskBinding(const TMaskBinding&) = delete;
  TMaskBinding& operator=(const TMaskBinding&) = delete;

  // The viewer the masks are drawn on. With takeOverlay the binding hooks the viewer's overlay
  // events itself; without it their owner routes them (the main window shares them between tools).
  void SetViewer(TImageViewer* viewer, bool takeOverlay = true);
  TImageViewer* Viewer() const { return FViewer; }
  void SetSession(TEditSession* session) override;
  TEditSession* Session() const override { return FSession; }
  void ApplyLanguage() override;
  // The armed tool goes off.
  void Disarm() override;
  // The selected mask's id while the show-mask chip is on, else 0 (for the look's red tint).
  std::int32_t ShowMaskId() const;
  void UpdateOverlay();
  // Kept on by the main window while another tool needs the overlay hooks.
  bool ForceOverlay = false;

  // The viewer's overlay hooks.
  void ViewerMouse(TOverlayMouseKind kind, double x, double y, bool& taken, Qt::CursorShape& cursor);
  void ViewerPaint(QPainter& canvas);

  TMaskMessageEvent OnMessage;

  // ---- Operations ----
  bool CanEdit() const;
  std::int32_t SelectedMaskId() const;
  int SelectedMaskIndex() const;
  std::string MaskDisplayName(const TMask& mask) const;
  static TEditChange MasksChange(const TMaskList& masks);
  std::vector<std::string> KeysOfMask(std::int32_t id) const;
  static std::string SliderArg(double value);
  void NotifyChanged(bool edited);
  // The drag's next list, sent to the session without copying its text.
  void UpdateMasksGesture(const TMaskList& masks);
  // The brush drag's text (FDrag.Text) sent to the session.
  void UpdateBrushGesture();
  // A refresh during a brush drag whose text is the drag's own: the list read last time with
  // the pending points added. False when that does not apply and the text must be read whole.
  bool TakeBrushPoints(std::string_view text);
  void SelectMask(int index);
  void Refresh();
  // The tool chips show the armed tool, and the brush's options are on screen only while the
  // brush is armed.
  void ShowArmedTool();

  // ---- Commands ----
  void TreePickMask(int mask, int component);
  void TreePickComponent(int mask, int component);
  void TreeRowMenu(int mask, int component, QPointF point);
  void ActionPicked(int index);
  void OpPicked(int index);
  void RemoveComponent(int index);
  void DuplicateMask(std::int32_t id);
  void DeleteMask(std::int32_t id);
  void CommitName();
  void SliderBeginDrag(TOrvidSlider* slider);
  void SliderChange(TOrvidSlider* slider);
  void SliderEndDrag(TOrvidSlider* slider);
  // A copy of the masks with the slider's field changed; the label key also when nothing changes.
  TMaskList SliderMasks(int tag, double value, std::string& label) const;

  // ---- Tools on the viewer ----
  void ToolPicked(int index);
  // The brush stroke being painted takes no more points; the user is told why.
  void StopBrush(const std::string& messageKey);
  bool ImageSize(double& w, double& h) const;
  bool LocalToSource(double x, double y, double& sx, double& sy) const;
  QPointF SourceToLocal(double sx, double sy) const;
  std::vector<TMaskHandle> Handles(int maskIndex) const;
  bool HandleAt(int maskIndex, double x, double y, TMaskHandle& handle) const;
  double BrushRadiusPx(double x, double y) const;
  // Mean linear R, G, B (0..1) of the 5 x 5 pixels around a source point.
  bool SampleColor(double sx, double sy, double& r, double& g, double& b) const;

  // ---- State, for the main window and tests ----
  const TMaskList& Masks() const { return FMasks; }
  int CompIndex() const { return FCompIndex; }
  int Armed() const { return FArmed; }
  int Mode() const { return FMode; }
  bool ShowMask() const { return FShowMask; }
  const TMaskDrag& Drag() const { return FDrag; }
  std::int32_t BrushMaskId() const { return FBrushMaskId; }
  int BrushComp() const { return FBrushComp; }
  TBrushShape BrushShape() const { return FBrushShape; }
  bool BrushErase() const { return FBrushErase; }
  double BrushSizePct() const { return FBrushSizePct; }
  double BrushFeatherPct() const { return FBrushFeatherPct; }

  TChipBar* Tools() const { return FTools; }
  TChipBar* Modes() const { return FModes; }
  TChipBar* View() const { return FView; }
  TChipBar* Actions() const { return FActions; }
  TChipBar* Ops() const { return FOps; }
  TChipBar* CompActions() const { return FCompActions; }
  TChipBar* Shapes() const { return FShapes; }
  TChipBar* BrushOpts() const { return FBrushOpts; }
  TMaskTree* Tree() const { return FTree; }
  TContextMenu* RowMenu() const { return FRowMenu; }
  QLineEdit* NameBox() const { return FName; }
  TOrvidSlider* Density() const { return FDensity; }
  TOrvidSlider* Feather() const { return FFeather; }
  TOrvidSlider* BrushSize() const { return FBrushSize; }
  TOrvidSlider* BrushFeather() const { return FBrushFeather; }
  TOrvidSlider* LumLo() const { return FLumLo; }
  TOrvidSlider* LumHi() const { return FLumHi; }
  TOrvidSlider* ColorHue() const { return FColorHue; }
  TOrvidSlider* ColorRange() const { return FColorRange; }
  TOrvidSlider* ColorSat() const { return FColorSat; }
  const std::vector<QLabel*> Captions() const { return {FCapTool, FCapBrush, FCapCombine, FCapView}; }

  // The icons of the component kinds, in kind order (also the tool chips' icons).
  static TIconPainter KindPainter(TMaskKind kind);

 private:
  void BuildControls();
  TOrvidSlider* MakeSlider(int tag, double min, double max, double def, double step, int decimals);
  void SessionChanged();
  void TargetChanged();
  void SetTarget(const std::string& target);
  TDevelopPanel* Panel() const { return FPanel; }
  std::string LabelArgName(const TMaskList& masks, std::int32_t id) const;

  void ShapePicked(int index);
  void EraseToggled();
  void ModePicked(int index);
  void ShowToggled();

  // Tools.
  void StartCreate(double sx, double sy, double x, double y);
  void StartHandleDrag(const TMaskHandle& handle, double sx, double sy, double x, double y);
  void StartBrush(double sx, double sy, double x, double y);
  void DragMove(double x, double y);
  void DragEnd();
  void PickLuminosity(double sx, double sy);
  void PickColor(double sx, double sy);
  void DetectSubjectMask();
  // False when the 32-mask limit refused the component.
  bool CommitPicked(TMaskComponent component);
  void RepaintOverlay();

  QPointer<TDevelopPanel> FPanel;
  TEditSession* FSession = nullptr;
  QPointer<TImageViewer> FViewer;
  TMaskList FMasks;
  TJsonTape FMaskReader;  // kept: Refresh reads the whole list on every brush move
  TChipBar* FTools = nullptr;
  TChipBar* FModes = nullptr;
  TChipBar* FView = nullptr;
  TChipBar* FActions = nullptr;
  TChipBar* FOps = nullptr;
  TChipBar* FCompActions = nullptr;
  TChipBar* FShapes = nullptr;
  TChipBar* FBrushOpts = nullptr;
  QLabel* FCapTool = nullptr;
  QLabel* FCapBrush = nullptr;
  QLabel* FCapCombine = nullptr;
  QLabel* FCapView = nullptr;
  TMaskTree* FTree = nullptr;
  TContextMenu* FRowMenu = nullptr;
  QLineEdit* FName = nullptr;
  TOrvidSlider* FDensity = nullptr;
  TOrvidSlider* FFeather = nullptr;
  TOrvidSlider* FBrushSize = nullptr;
  TOrvidSlider* FBrushFeather = nullptr;
  TOrvidSlider* FLumLo = nullptr;
  TOrvidSlider* FLumHi = nullptr;
  TOrvidSlider* FColorHue = nullptr;
  TOrvidSlider* FColorRange = nullptr;
  TOrvidSlider* FColorSat = nullptr;
  TBrushShape FBrushShape = TBrushShape::bsCircle;
  bool FBrushErase = false;
  double FBrushSizePct = 6.0;
  double FBrushFeatherPct = 50.0;
  std::int32_t FBrushMaskId = 0;
  int FBrushComp = -1;
  QPointF FHover;
  bool FHoverValid = false;
  int FArmed = -1;
  int FMode = 0;
  bool FShowMask = false;
  int FCompIndex = 0;
  bool FUpdating = false;
  bool FRefreshing = false;
  bool FSliderDragging = false;
  TMaskDrag FDrag;
  QObject* FNameFilter = nullptr;
  // Last: the links end before anything they reach.
  TConnection FSessionLink;
  TConnections FOverlayLinks;
  TConnections FLinks;
};

}  // namespace orvid
