#pragma once
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "controls/UMarkPicker.h"
#include "controls/foundation/UOrvidControl.h"
#include "core/UMainQueue.h"
#include "core/UPhotoMarks.h"
#include "develop/UBgraPicture.h"
#include "develop/UDisplayTransform.h"
#include "render/UThumbnailLoader.h"
#include "core/USignal.h"

class QPainter;
class QScrollBar;

namespace orvid {

class TMarksLoader;

enum TThumbState { tsNone, tsReady, tsFailed };

// The mark of a photo whose thumbnail could not be made, centred on its placeholder; the strip
// and the survey show the same one.
void DrawThumbFailedMark(QPainter& canvas, const QRectF& holder);

// How the strip lists a photo that it does not list by its file's name: the name the user knows
// (a photo another computer is renaming, by its old name), and the words of the mark it bears
// over its thumbnail (empty for none).
struct TStripAlias {
  std::string Name;
  std::string Mark;
};

// The mark an edit on an item asks for.
enum TMarkField { mfRating, mfColor, mfStatus };

// The horizontal strip of a folder's photos: each item shows the thumbnail, the file name, the
// colour label, the review status and the star rating. Thumbnails and marks are loaded for the
// items in view and a margin around them; thumbnails far from view are dropped when they use
// more memory than allowed. The strip changes no marks and opens no photos itself: it reports
// to its owner through its events, and the owner answers with SelectIndex, SetMarks and the
// pick operations. Main thread only.
class TFilmstrip : public TOrvidControl {
  Q_OBJECT
 public:
  // Thumbnails come from `job` (the real maker when empty); both loaders post to `queue`.
  explicit TFilmstrip(QWidget* parent = nullptr, IMainQueue* queue = MainQueue(), TThumbnailJob job = {});
  ~TFilmstrip() override;

  // ---- the list ----
  // Replaces the list: nothing loaded is kept, the picks are cleared, no item is current.
  void SetFiles(const std::vector<std::string>& paths);
  // A new order or subset that keeps the loaded thumbnails and marks (a key listed twice gets
  // them at its first place only) and the picks; no item is current afterwards.
  void ReorderFiles(const std::vector<std::string>& paths);
  void RemoveFile(const std::string& path);
  int Count() const { return static_cast<int>(FItems.size()); }
  // Empty outside 0..Count - 1.
  std::string PathAt(int index) const;
  // Every item's key, in strip order.
  std::vector<std::string> Paths() const;
  // Replaces the aliases (keyed by photo key, compared as paths); items listed now and later
  // take theirs. The owner sets them again when the language changes.
  void SetAliases(const std::vector<std::pair<std::string, TStripAlias>>& aliases);
  // The name and mark as painted; empty outside 0..Count - 1.
  std::string NameAt(int index) const;
  std::string MarkAt(int index) const;

  // ---- size, display, loading ----
  double PreferredHeight() const { return ItemHeight() + 12 + 2; }
  int ThumbSize() const { return FThumbSize; }
  // Clamped to 64..160; keeps the item at the view's centre in place.
  void SetThumbSize(int size);
  const IDisplayTransform& Display() const { return FDisplay; }
  // A new display makes every thumbnail again (they are converted once, when they arrive).
  void SetDisplay(IDisplayTransform display);
  // Worker count (a new count makes a new loader), memory budget in bytes, disk-cache flag.
  void SetLoading(int workers, std::int64_t memoryBytes, bool diskCache);
  int Workers() const { return FWorkers; }
  std::int64_t MemoryBudget() const { return FMemoryBudget; }
  bool DiskCache() const { return FDiskCache; }
  // Asks for the photo's thumbnail again; the old one shows until the new one comes.
  void RefreshThumbnail(const std::string& path);
  // The loaded thumbnail turned upright, as blue, green, red, 255 rows top-down; empty with
  // 0 x 0 when none is loaded.
  std::vector<std::uint8_t> ThumbnailBgra(const std::string& path, int& width, int& height) const;

  // ---- selection and marks ----
  int ItemIndex() const { return FItemIndex; }
  // Clamped to -1..Count - 1; fires OnChange when the current item changed.
  void SelectIndex(int index, bool scrollIntoView);
  // The picked keys in strip order; with no picks the current item's key alone.
  std::vector<std::string> SelectedPaths() const;
  // Picks in the set, those of keys no longer listed included.
  int PickedCount() const { return static_cast<int>(FPicked.size()); }
  bool IsPicked(int index) const;
  void Unpick(const std::string& path);
  void ClearPicked();
  void PickAll();
  // False with empty marks when the index is invalid or its marks are not loaded yet.
  bool MarksAt(int index, TPhotoMarks& marks) const;
  // Stores the marks as loaded for the photo's item and the items beside it that show the same
  // file (its virtual copies listed next to it).
  void SetMarks(const std::string& path, const TPhotoMarks& marks);

  // The user asks for the current item to change (SelectIndex changed it).
  TSignal<void()> OnChange;
  // After every change of the picks.
  TSignal<void()> OnSelectionChange;
  // A new mark value for an item: the rating 0..5 or the ordinal of the colour or status.
  TSignal<void(int index, TMarkField field, int value)> OnMarkEdit;
  // A right click on an item; the point is in window coordinates.
  TSignal<void(int index, QPointF at)> OnContextMenu;

  // ---- geometry (local units) ----
  double ItemWidth() const;
  double Pitch() const { return ItemWidth() + 16; }
  double ItemHeight() const { return FThumbSize + 48; }
  double ContentWidth() const { return Count() * Pitch(); }
  double MaxScroll() const;
  double ScrollX() const { return FScrollX; }
  void ScrollTo(double x);
  int IndexAt(double x) const;
  // Both -1 for an empty strip.
  void VisibleRange(int& first, int& last) const;
  QRectF ItemRect(int index) const;
  QRectF ThumbRect(int index) const;
  QRectF ColorBadgeRect(int index) const;
  QRectF StatusBadgeRect(int index) const;
  QRectF NameRect(int index) const;
  QRectF StarsRect(int index) const;
  // The band of the item's mark over its thumbnail; empty without a mark.
  QRectF MarkRect(int index) const;
  // The star (1..5) under an x on the item's stars row.
  int StarAt(int index, double x) const;

  // ---- state as painted (for the owner's checks and tests) ----
  TThumbState ThumbState(int index) const;
  // The state of the item that shows the photo key; tsNone when none does.
  TThumbState ThumbStateOf(const std::string& path) const { return ThumbState(FindKey(path)); }
  // The item bears the mark of a photo that cannot be developed: its thumbnail failed, or it shows
  // the preview of a photo whose file cannot be developed (TPhotoIntake).
  bool MarkedUndevelopable(int index) const;
  IBgraPicture Thumbnail(int index) const;
  int ThumbRotation(int index) const;
  std::int64_t ThumbBytes() const { return FThumbBytes; }
  int HoverIndex() const { return FHover; }
  int HoverStar() const { return FHoverStar; }
  int Anchor() const { return FAnchor; }
  TMarkPicker* Picker() const { return FPicker; }
  QScrollBar* ScrollBar() const { return FScrollBar; }
  // What the loaders were last asked for, most wanted first.
  const std::vector<std::string>& WantedThumbnails() const { return FWantedThumbs; }
  const std::vector<std::string>& WantedMarks() const { return FWantedMarks; }

 protected:
  void Paint(QPainter& canvas) override;
  void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, double x, double y, bool doubleClick) override;
  void MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, double x, double y) override;
  bool MouseWheel(Qt::KeyboardModifiers shift, int wheelDelta, double x, double y) override;
  void KeyDown(TKeyArgs& key) override;
  void DoMouseLeave() override;
  void Resized() override;

 private:
  struct TItem {
    std::string Path;  // the photo key
    std::string Name;  // the file name of the key's path, or the alias's
    std::string Mark;  // the alias's mark
    TThumbState State = tsNone;
    IBgraPicture Thumb;
    int Rotation = 0;
    TPhotoMarks Marks;
    bool MarksReady = false;
  };

  TItem NewItem(const std::string& key) const;
  void RebuildIndex();
  int FindKey(const std::string& path) const;
  void MakeLoader();
  void ThumbnailArrived(const TThumbnailResult& result);
  // Replaces an item's thumbnail, keeping FThumbBytes the sum of the held pictures.
  void SetThumb(TItem& item, IBgraPicture thumb);
  void CheckBytes() const;
  void ClampAnchor();
  void UpdateScrollBar();
  void UpdateWanted();
  void TrimThumbnails();
  void ClickSelect(int item, Qt::KeyboardModifiers shift);
  void OpenPicker(int item, TPickerKind kind);
  void DoSelectionChange();
  void FireMarkEdit(int item, TMarkField field, int value);
  void PaintItem(QPainter& canvas, int index);
  void PaintCopyBadge(QPainter& canvas, const TItem& item, const QRectF& bounds);
  void PaintMark(QPainter& canvas, int index);
  QStringList MarkLines(int index) const;

  IMainQueue* queue_;
  TThumbnailJob job_;
  std::vector<TItem> FItems;
  std::unordered_map<std::string, int> FIndexOfPath;
  std::unordered_map<std::string, TStripAlias> FAliases;  // by PathKey
  std::unique_ptr<TThumbnailLoader> FLoader;
  std::unique_ptr<TMarksLoader> FMarksLoader;
  int FWorkers = 3;
  bool FDiskCache = false;
  std::int64_t FMemoryBudget = 268435456;
  QScrollBar* FScrollBar = nullptr;
  bool FIgnoreBar = false;
  int FItemIndex = -1;
  std::unordered_set<std::string> FPicked;
  int FAnchor = -1;
  int FHover = -1;
  int FThumbSize = 96;
  double FScrollX = 0;
  std::int64_t FThumbBytes = 0;
  IDisplayTransform FDisplay;
  QPointer<TMarkPicker> FPicker;
  int FHoverStar = 0;
  std::vector<std::string> FWantedThumbs;
  std::vector<std::string> FWantedMarks;
};

}  // namespace orvid
