#pragma once
// The painted tile grid of the presets panel: presets (or colour filters) as thumbnails with a
// title, three to a row, grouped under collapsible category and collection headers.
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controls/foundation/UOrvidControl.h"
#include "presets/UPresets.h"
#include "core/USignal.h"

namespace orvid {

class TPresetItem {
 public:
  TPreset Preset;
  QString Title;  // the translated name key, or the name
  QString CollectionTitle;  // the collection's name as its header shows it (a built-in one's translated)
  QString Shown;  // Title fitted to the tile's width
  QImage Thumb;   // the last preview picture; null when none was rendered yet
  std::string Ref;
  bool Favorite = false;
  bool FavCopy = false;
  bool Hidden = false;
  // What Shown was fitted from, so that a layout refits only changed titles.
  QString FittedFrom;
  double FittedWidth = -1;
};

using TPresetPickEvent = TSignal<void(int index)>;
using TPresetMenuEvent = TSignal<void(int index, QPointF point)>;
using TCollectionNameEvent = TSignal<void(const std::string& collection)>;
using TPresetReorderEvent = TSignal<void(int from, int to, bool after)>;

// Cuts each word of a title that is wider than maxWidth at font size 11 to its longest prefix
// (in code points) that fits with "…" appended; one-character words stay. Binary search: a
// title of any length costs a few measurements per word.
QString FitPresetTitle(const QString& title, double maxWidth);

class TPresetGrid : public TOrvidControl {
  Q_OBJECT
 public:
  explicit TPresetGrid(QWidget* parent = nullptr);

  std::vector<std::unique_ptr<TPresetItem>>& Items() { return FItems; }
  const std::vector<std::unique_ptr<TPresetItem>>& Items() const { return FItems; }
  int Count() const { return static_cast<int>(FItems.size()); }

  void SetTexts(const std::array<QString, 3>& titles, const std::array<QString, 3>& notes);
  void SetFavoriteTexts(const QString& favTitle, const QString& noMatch);
  void ItemsChanged();

  int Selected() const { return FSelected; }
  void SetSelected(int index);
  int HoverIndex() const { return FHover; }
  QRectF SelectedRect() const;
  QRectF ItemRect(int index) const;
  int ThumbWidthPx() const;
  std::string ItemGroup(int index) const;

  bool Flat() const { return FFlat; }
  void SetFlat(bool flat);
  bool Filtering() const { return FFiltering; }
  void SetFiltering(bool on) { FFiltering = on; }

  // Geometry from the width.
  double TileW() const;
  int TileH() const;
  double CellH() const { return TileH() + 4 + 30; }
  // The width of a tile's title box (2 in from each side), which the title's words are fitted
  // to: a word that fits there shows whole.
  double TitleW() const { return TileW() - 4; }

  int ItemAt(QPointF p) const;
  int HeaderAt(QPointF p) const;
  int CollectionAt(QPointF p) const;
  QRectF HeaderRect(int category) const { return FHeaderRects[category]; }
  QRectF NoteRect(int category) const { return FNoteRects[category]; }
  QRectF FavRect() const { return FFavRect; }
  QRectF NoMatchRect() const { return FNoMatchRect; }
  const std::vector<std::string>& CollectionNames() const { return FCollectionNames; }
  const std::vector<QString>& CollectionTitles() const { return FCollectionTitles; }
  const std::vector<QRectF>& CollectionRects() const { return FCollectionRects; }
  bool Dragging() const { return FDragging; }
  int DropIndex() const { return FDragging ? FDropIndex : -1; }
  bool DropAfter() const { return FDropAfter; }

  static QRectF StarBox(const QRectF& tile) { return {tile.left() + 5, tile.top() + 5, 22, 22}; }
  static QRectF DeleteBox(const QRectF& tile) { return {tile.right() - 27, tile.top() + 5, 22, 22}; }
  static QRectF CollectionDeleteBox(const QRectF& h) {
    return QRectF(QPointF(h.right() - 26, h.top() + 3), QPointF(h.right() - 4, h.bottom() - 3));
  }

  // The tiles moved under a pointer that stayed where it was (the list scrolled): the tile now
  // under it becomes the hovered one, as a mouse move would make it.
  void ContentScrolled();

  TPresetPickEvent OnPick, OnHover, OnSelect, OnDeleteItem, OnToggleFavorite;
  TCollectionNameEvent OnDeleteCollection;
  TPresetMenuEvent OnItemMenu;
  TSignal<QString(int index)> OnHintFor;
  TPresetReorderEvent OnReorder;

 protected:
  void Paint(QPainter& canvas) override;
  void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, double x, double y, bool doubleClick) override;
  void MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, double x, double y) override;
  void MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, double x, double y) override;
  void DoMouseLeave() override;
  void Resized() override;

 private:
  void Layout();
  bool Visible(int index) const;
  bool CanDrag(int index) const;
  std::string CollectionKey(int category, const std::string& name) const;
  QString TileHint(int index) const;
  void SetHover(int index);
  void ToggledHeader();

  std::vector<std::unique_ptr<TPresetItem>> FItems;
  // Where the pointer was last seen over the grid, in screen coordinates; none once it left.
  std::optional<QPointF> FPointer;
  std::array<bool, 3> FOpen{true, true, true};
  std::array<QString, 3> FCategoryTitles, FEmptyNotes;
  std::array<QRectF, 3> FHeaderRects, FNoteRects;
  std::vector<QRectF> FItemRects;
  int FSelected = -1;
  int FHover = -1;
  std::map<std::string, bool> FCollectionOpen;
  std::vector<std::string> FCollectionNames;
  std::vector<QString> FCollectionTitles;
  std::vector<int> FCollectionCats;
  std::vector<QRectF> FCollectionRects;
  bool FFlat = false;
  int FHoverTrash = -1;
  int FHoverItemTrash = -1;
  bool FFavOpen = true;
  QString FFavTitle, FNoMatchText;
  QRectF FFavRect, FNoMatchRect;
  bool FFiltering = false;
  int FHoverStar = -1;
  int FDownIndex = -1;
  QPointF FDownPos;
  bool FDragging = false;
  int FDropIndex = -1;
  bool FDropAfter = false;
  bool FLayingOut = false;
};

}  // namespace orvid
