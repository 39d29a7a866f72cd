#pragma once
// The browser of presets (or of colour filters) in the develop module: a title bar with the
// command menu, a search field, the amount box and the tile grid with live previews. It reports
// every command through its events and changes nothing itself but favourites and orders.
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controls/UContextMenu.h"
#include "controls/foundation/UQtMainQueue.h"
#include "core/UEditState.h"
#include "develop/UDisplayTransform.h"
#include "develop/ULinearImage.h"
#include "develop/UWhiteBalance.h"
#include "presets/UPresets.h"
#include "presets/ui/UPresetGrid.h"
#include "presets/ui/UPresetPreviewWorker.h"
#include "core/USignal.h"

class QLabel;
class QLineEdit;

namespace orvid {

class IGpuViewRenderer;
class TMenuButton;
class TContextMenu;
class TOrvidSlider;
class TChipBar;
class TVertScrollBox;

enum class TPresetPanelMode : std::uint8_t { ppmPresets, ppmFilters };

using TPresetEvent = TSignal<void(const TPreset& preset)>;
using TCollectionEvent = TSignal<void(const std::string& collection)>;
using TPresetHoverEvent = TSignal<void(const TPreset& preset, bool active)>;
using TNotifyEvent = TSignal<void()>;

class TPresetPanel : public QWidget {
  Q_OBJECT
 public:
  explicit TPresetPanel(QWidget* owner = nullptr);
  ~TPresetPanel() override;

  void ApplyLanguage();
  TPresetPanelMode Mode() const { return FMode; }
  void SetMode(TPresetPanelMode mode);
  void Reload();
  bool SelectedPreset(TPreset& preset) const;
  void SelectByFile(const std::string& fileName);

  // Live previews.
  void SetSource(const ILinearImage& image, const IEditState& state, const TWhiteBalanceInfo& whiteBalance);
  void SetDisplay(const IDisplayTransform& display);
  void Refresh();
  // The tiles lose their pictures and show without one: they were of a photo no longer shown.
  void DropPictures();
  // The main window's GPU renderer, held weakly: while it is set and ready, tiles are drawn
  // through it on this (its own) thread; otherwise the preview thread draws them on the CPU.
  std::shared_ptr<IGpuViewRenderer> Gpu() const { return FGpu.lock(); }
  void SetGpu(const std::shared_ptr<IGpuViewRenderer>& gpu) { FGpu = gpu; }
  const std::string& LensPath() const { return FLensPath; }
  void SetLensPath(const std::string& path) { FLensPath = path; }
  int GpuTiles() const { return FGpuTiles; }

  void SetAmountTarget(const std::string& title, double percent);
  void ClearAmountTarget();
  bool AmountActive() const { return FAmountActive; }
  double Amount() const;
  bool Additive() const { return FAdditive; }
  void SetAdditive(bool additive);

  TPresetEvent OnApply, OnApplyAdd, OnDuplicate, OnUpdate, OnRename, OnDelete;
  TNotifyEvent OnNew, OnImport, OnExport, OnAmountChange, OnModeChange;
  TCollectionEvent OnDeleteCollection;
  TPresetHoverEvent OnPreview;

  // Parts, for the window's layout and for tests.
  TPresetGrid* Grid() const { return FGrid; }
  QLineEdit* SearchEdit() const { return FSearch; }
  TOrvidSlider* AmountSlider() const { return FSlider; }
  TChipBar* ModeChips() const { return FChips; }
  TMenuButton* MenuButton() const { return FMenu; }
  TContextMenu* TileMenu() const { return FTileMenu; }
  QWidget* TitleBar() const { return FBar; }
  QWidget* AmountBox() const { return FAmountBox; }
  TVertScrollBox* ScrollBox() const { return FScroll; }
  QLabel* AmountTitle() const { return FAmountTitle; }
  std::vector<TContextMenuItem> PanelMenuItems() const;
  std::vector<TContextMenuItem> TileMenuItems() const;
  void MenuPick(const std::string& key);

  // The preview machinery, open to tests: the queue, the small image and the timers' work.
  const std::vector<int>& Queue() const { return FQueue; }
  const ILinearImage& Small() const { return FSmall; }
  QTimer& RenderTimer() { return FRenderTimer; }
  QTimer& SourceTimer() { return FSourceTimer; }
  QTimer& HoverTimer() { return FHoverTimer; }
  QTimer& ScrollTimer() { return FScrollTimer; }
  void RenderTick();
  void SourceTimerFired();
  void HoverTimerFired();
  void ScrollTimerFired();
  void SetClock(std::function<std::int64_t()> nowMs) { FNowMs = std::move(nowMs); }
  void SetTileRenderer(TTileRenderer renderer);
  // Waits until the worker has nothing left and its results have been delivered.
  void SettlePreviews();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void PlaceControls();
  void RunSearch();
  void QueueAll();
  void RenderTile(int index);
  void TileDone(std::uint64_t generation, int index, bool ok, const IBgraPicture& picture);
  void SmallDone(std::uint64_t generation, const ILinearImage& small);
  void GridHover(int index);
  QString TileHint(int index) const;
  void ToggleFavorite(int index);
  void Reorder(int from, int to, bool after);
  void AmountChanged();
  void ChipPicked(int index);
  void UpdateAmountBox();
  void FitAmountTitle();
  const TPreset* SelectedPresetPtr() const;

  TPresetPanelMode FMode = TPresetPanelMode::ppmPresets;
  QWidget* FBar = nullptr;
  QLabel* FTitle = nullptr;
  TMenuButton* FMenu = nullptr;
  TContextMenu* FTileMenu = nullptr;
  QWidget* FSearchRow = nullptr;
  QLineEdit* FSearch = nullptr;
  QWidget* FAmountBox = nullptr;
  QLabel* FAmountTitle = nullptr;
  TOrvidSlider* FSlider = nullptr;
  TChipBar* FChips = nullptr;
  TVertScrollBox* FScroll = nullptr;
  TPresetGrid* FGrid = nullptr;
  QTimer FRenderTimer, FSourceTimer, FHoverTimer, FScrollTimer;

  std::vector<int> FQueue;
  ILinearImage FSourceBase, FSmall;
  IEditState FState;
  TWhiteBalanceInfo FWhiteBalance;
  std::weak_ptr<IGpuViewRenderer> FGpu;
  std::string FLensPath;
  IDisplayTransform FDisplay;
  int FGpuTiles = 0;
  bool FAdditive = false;
  std::uint64_t FGeneration = 0;       // tiles: a new queuing or a dropped source
  std::uint64_t FSourceGeneration = 0; // the halving of a new source image
  bool FWantQueue = false;             // the source timer fired before the small image came
  std::function<std::int64_t()> FNowMs;
  TQtMainQueue FMainQueue;
  std::unique_ptr<TPresetPreviewWorker> FWorker;

  int FPreviewIndex = -1;
  int FHoverIndex = -1;
  bool FAmountActive = false;
  bool FSettingAmount = false;
  std::string FAmountFor;
  QString FAmountText;  // the amount box's title before it is fitted to its line
  // Last: the links end before anything they reach.
  TConnections FLinks;
};

}  // namespace orvid
