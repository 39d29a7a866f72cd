/*
 * Draws presets as a three-column grid of thumbnails under collapsible headers and turns mouse
 * input into callbacks. Layout is the centre: from the items, the open flags, the filter and the
 * width it computes the rectangles that painting and hit tests then share, so a change to any of
 * these needs a new Layout before the next paint. Hover, selection and drag are kept as item
 * indices and become stale when the item list changes. Favourite copies are items of their own,
 * laid out in a separate section on top. The grid never reorders or deletes items itself; it
 * reports the wish and its owner acts.
 */
#include "presets/ui/UPresetGrid.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "controls/UDevelopIcons.h"
#include "controls/UStarRating.h"
#include "controls/foundation/UQtString.h"
#include "controls/foundation/UTextMeasure.h"
#include "controls/foundation/UThemeTokens.h"
#include "core/ULocalizer.h"

namespace orvid {

namespace {

// Titles are measured at this size and painted with the 11-point font in Paint. The two must
// match, or cut words would not fit their tile.
constexpr double kTitleFont = 11;
const QString kEllipsis = QStringLiteral("\u2026");

QColor Argb(std::uint32_t c) { return QColor::fromRgba(c); }

// Titles share most of their words: each word's width, and its cut at a width, is measured once
// per font (UI thread only).
struct TWordCache {
  QFont Font;
  QHash<QString, double> Widths;
  // The cut depends on the width as well as the word, so both are in the key.
  QHash<QString, QString> Cuts;  // keyed by the width's bits and the word
};

// Empties both tables when the font changes, as the widths hold for one font only, or when either
// passes 20000 entries. This is checked once per title, so the tables are not emptied while a
// title is being fitted.
TWordCache& WordCache(const QFont& font) {
  static TWordCache cache;
  if (cache.Font != font || cache.Widths.size() > 20000 || cache.Cuts.size() > 20000) {
    cache.Font = font;
    cache.Widths.clear();
    cache.Cuts.clear();
  }
  return cache;
}

double WordWidth(TWordCache& cache, const QString& word) {
  if (const auto it = cache.Widths.constFind(word); it != cache.Widths.constEnd()) return *it;
  const double w = MeasureTextWidth(word, cache.Font);
  cache.Widths.insert(word, w);
  return w;
}

// Works on code points, not UTF-16 units, so a surrogate pair is never split. A word of one code
// point is returned whole even if it is too wide.
QString CutWord(const QString& word, double maxWidth, const QFont& font) {
  const QList<uint> points = word.toUcs4();
  if (points.size() < 2) return word;
  auto candidate = [&](qsizetype k) {
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), k) + kEllipsis;
  };
  // The longest prefix k in [0, n-2] that fits; with nothing fitting the word ends as "…".
  qsizetype lo = 0, hi = points.size() - 2;
  // Binary search, relying on a longer prefix being wider. For "abcde" k runs from 0 to 3: mid = 2
  // fits, so lo = 2; mid = 3 is too wide, so hi = 2; the result is "ab…". Rounding mid up is what
  // ends the loop: rounded down, lo = 2 and hi = 3 would give mid = 2 forever.
  while (lo < hi) {
    const qsizetype mid = (lo + hi + 1) / 2;
    if (MeasureTextWidth(candidate(mid), font) <= maxWidth)
      lo = mid;
    else
      hi = mid - 1;
  }
  return candidate(lo);
}

QString FitWord(TWordCache& cache, const QString& word, double maxWidth) {
  if (word.size() < 2 || WordWidth(cache, word) <= maxWidth) return word;
  std::uint64_t bits = 0;
  // Takes the exact bits of the width, so nearly equal widths do not share a cut as they could
  // with rounded text. A width of 100.0 gives the key "4059000000000000 word".
  std::memcpy(&bits, &maxWidth, sizeof bits);
  QString key = QString::number(bits, 16);
  key += QLatin1Char(' ');
  key += word;
  if (const auto it = cache.Cuts.constFind(key); it != cache.Cuts.constEnd()) return *it;
  QString cut = CutWord(word, maxWidth, cache.Font);
  cache.Cuts.insert(key, cut);
  return cut;
}

void FillRound(QPainter& canvas, const QRectF& r, std::uint32_t colour, double radius) {
  QPainterPath path;
  path.addRoundedRect(r, radius, radius);
  canvas.fillPath(path, Argb(colour));
}

}  // namespace

// Cuts single words only: a title of many short words stays whole and is wrapped, then clipped,
// when painted. Splitting keeps empty parts, so double spaces survive the join and an uncut title
// compares equal to the original.
QString FitPresetTitle(const QString& title, double maxWidth) {
  TWordCache& cache = WordCache(UiFont(kTitleFont));
  QStringList words = title.split(QLatin1Char(' '));
  for (QString& w : words) w = FitWord(cache, w, maxWidth);
  const QString shown = words.join(QLatin1Char(' '));
  if (shown != title) NoteShortened(title, shown, maxWidth, cache.Font);
  return shown;
}

TPresetGrid::TPresetGrid(QWidget* parent) : TOrvidControl(parent) {
  SetHitTest(true);
  // Without tracking, Qt sends move events only while a button is held, and hovering would not
  // work.
  setMouseTracking(true);
  resize(width(), 100);
}

// A repaint is enough, since the rectangles do not depend on these texts; a note has a fixed
// height of 44 whatever it says.
void TPresetGrid::SetTexts(const std::array<QString, 3>& titles, const std::array<QString, 3>& notes) {
  FCategoryTitles = titles;
  FEmptyNotes = notes;
  Repaint();
}

void TPresetGrid::SetFavoriteTexts(const QString& favTitle, const QString& noMatch) {
  FFavTitle = favTitle;
  FNoMatchText = noMatch;
  Repaint();
}

// To be called after the item list has changed, since the stored indices refer to the old list.
// The selection is checked for range only, so it stays at its position even if another item is
// there now. Clearing the pressed index makes a pending mouse release do nothing.
void TPresetGrid::ItemsChanged() {
  if (FSelected >= Count()) FSelected = -1;
  FHover = -1;
  FHoverStar = FHoverItemTrash = FHoverTrash = -1;
  FDownIndex = -1;
  FDragging = false;
  Layout();
  Repaint();
}

// An index out of range clears the selection. OnSelect is not called from here; the mouse handlers
// call it themselves, so selecting from code does not echo back.
void TPresetGrid::SetSelected(int index) {
  FSelected = index >= 0 && index < Count() ? index : -1;
  Repaint();
}

// Gives an empty rectangle for a bad index and for an item that is not laid out, being filtered
// away or in a closed section.
QRectF TPresetGrid::ItemRect(int index) const {
  return index >= 0 && index < static_cast<int>(FItemRects.size()) ? FItemRects[index] : QRectF();
}

QRectF TPresetGrid::SelectedRect() const { return ItemRect(FSelected); }

// The 32 px are two outer margins of 8 and two gaps of 8 between three columns. A width of 344
// gives tiles of (344 - 32) / 3 = 104 by 78. Below 40 the tiles stop shrinking.
double TPresetGrid::TileW() const { return std::max(40.0, (width() - 16.0 - 16.0) / 3.0); }
int TPresetGrid::TileH() const { return static_cast<int>(std::lround(TileW() * 0.75)); }

// The thumbnail width in device pixels: a tile of 104 at a scale of 1.5 asks for 156. It is at
// least 64, however narrow the grid is.
int TPresetGrid::ThumbWidthPx() const {
  const double scale = std::max(1.0, devicePixelRatioF());
  return std::max(64, static_cast<int>(std::lround(TileW() * scale)));
}

// The category number keeps collections of the same name in two categories apart, so each has its
// own open state.
std::string TPresetGrid::CollectionKey(int category, const std::string& name) const {
  return std::to_string(category) + ":" + name;
}

// Names the group inside which a tile may be dropped. Favourite copies share one group whatever
// collection they come from; "fav" cannot clash with a collection key, as those start with a
// number.
std::string TPresetGrid::ItemGroup(int index) const {
  if (index < 0 || index >= Count()) return {};
  const TPresetItem& item = *FItems[index];
  if (item.FavCopy) return "fav";
  return CollectionKey(static_cast<int>(item.Preset.Category), item.Preset.Collection);
}

void TPresetGrid::SetFlat(bool flat) {
  FFlat = flat;
  Layout();
  Repaint();
}

// The Hidden mark counts only while a filter is on, so ending the filter shows the items again
// without clearing their marks.
bool TPresetGrid::Visible(int index) const { return !(FFiltering && FItems[index]->Hidden); }

// Favourite copies can be reordered in either view; other tiles only in the full view, and
// built-in ones not at all.
bool TPresetGrid::CanDrag(int index) const {
  const TPresetItem& item = *FItems[index];
  if (item.FavCopy) return true;
  return !FFlat && item.Preset.Category != TPresetCategory::pcBuiltIn;
}

void TPresetGrid::Resized() {
  Layout();
  Repaint();
}

void TPresetGrid::Layout() {
  // The resize at the end can come back here through Resized; the flag stops that inner call.
  if (FLayingOut) return;
  FLayingOut = true;
  const double W = width();
  const double tileW = TileW();
  const double titleW = TitleW();
  const double cellH = CellH();
  FItemRects.assign(FItems.size(), QRectF());
  // Fitting text is costly, so a title is fitted again only when it or the available width has
  // changed.
  for (auto& item : FItems)
    if (item->FittedWidth != titleW || item->FittedFrom != item->Title) {
      item->Shown = FitPresetTitle(item->Title, titleW);
      item->FittedFrom = item->Title;
      item->FittedWidth = titleW;
    }
  FCollectionNames.clear();
  FCollectionTitles.clear();
  FCollectionCats.clear();
  FCollectionRects.clear();
  FFavRect = FNoMatchRect = QRectF();
  double y = 4;
  int n = 0;
  // Places a tile in the current group without moving y. With tiles 104 wide, n = 4 gives column
  // 1, row 1, so x = 8 + 112 = 120, one row below y.
  auto place = [&](int i) {
    const int c = n % 3, r = n / 3;
    FItemRects[i] = QRectF(8 + c * (tileW + 8), y + r * (cellH + 8), tileW, cellH);
    ++n;
  };
  // Moves y below the group's rows, counting a partly filled one: 4 tiles make (4 + 2) / 3 = 2
  // rows. An empty group adds nothing, so the call before the first collection header has no
  // effect.
  auto closeGroup = [&] {
    const int rows = (n + 2) / 3;
    y += rows * (cellH + 8);
    n = 0;
  };

  bool anyFav = false;
  for (int i = 0; i < Count(); ++i)
    if (FItems[i]->FavCopy && Visible(i)) anyFav = true;
  if (anyFav) {
    FFavRect = FFlat ? QRectF(QPointF(18, y), QPointF(W - 8, y + 26)) : QRectF(QPointF(8, y), QPointF(W - 8, y + 30));
    y = FFavRect.bottom();
    // A filter opens the sections whatever their stored state, so hits are not hidden in a closed
    // one.
    if (FFavOpen || FFiltering)
      for (int i = 0; i < Count(); ++i)
        if (FItems[i]->FavCopy && Visible(i)) place(i);
    closeGroup();
    y += 6;
  }

  for (int cat = 0; cat < 3; ++cat) {
    FHeaderRects[cat] = FNoteRects[cat] = QRectF();
    int visibleTiles = 0;
    for (int i = 0; i < Count(); ++i)
      if (!FItems[i]->FavCopy && static_cast<int>(FItems[i]->Preset.Category) == cat && Visible(i)) ++visibleTiles;
    // The flat view shows category 0 alone, without its header. While filtering, a category
    // without a hit is left out entirely, its spacing included.
    if (!((!FFlat || cat == 0) && (!FFiltering || visibleTiles > 0))) continue;
    if (!FFlat) {
      FHeaderRects[cat] = QRectF(QPointF(8, y), QPointF(W - 8, y + 30));
      y = FHeaderRects[cat].bottom();
    }
    if (FOpen[cat] || FFlat || FFiltering) {
      if (visibleTiles > 0) {
        // Custom presets are laid out as one run without collection headers.
        const bool headed = cat != static_cast<int>(TPresetCategory::pcCustom);
        std::string previous;
        bool collectionOpen = true;
        for (int i = 0; i < Count(); ++i) {
          const TPresetItem& item = *FItems[i];
          if (item.FavCopy || static_cast<int>(item.Preset.Category) != cat || !Visible(i)) continue;
          // A header starts wherever the name differs from the previous one, so items of one
          // collection must be adjacent in the list; a name coming back later would get a second
          // header. Leading items with an empty collection name get none.
          if (headed && item.Preset.Collection != previous) {
            closeGroup();
            previous = item.Preset.Collection;
            FCollectionNames.push_back(previous);
            FCollectionTitles.push_back(item.CollectionTitle.isEmpty() ? QStr(previous) : item.CollectionTitle);
            FCollectionCats.push_back(cat);
            FCollectionRects.push_back(QRectF(QPointF(18, y), QPointF(W - 8, y + 26)));
            y += 26;
            // A collection without an entry counts as open. Paint and MouseDown apply the same
            // rule and must change along with it.
            const auto it = FCollectionOpen.find(CollectionKey(cat, previous));
            collectionOpen = FFiltering || it == FCollectionOpen.end() || it->second;
          }
          if (collectionOpen) place(i);
        }
        closeGroup();
      } else {
        FNoteRects[cat] = QRectF(QPointF(12, y), QPointF(W - 12, y + 44));
        y = FNoteRects[cat].bottom();
      }
    }
    y += 6;
  }

  // Without any hit y is still 4, because skipped categories add nothing. Even a closed flat
  // favourites header would bring it to 4 + 26 + 6 = 36, so 23 separates the two cases.
  if (FFiltering && y <= 23) {
    FNoMatchRect = QRectF(QPointF(12, 8), QPointF(W - 12, 52));
    y = 52;
  }
  const int h = static_cast<int>(std::ceil(y + 8));
  // Resizing only on a real change avoids needless resize events; the guard flag is still set at
  // this point.
  if (height() != h) resize(width(), h);
  FLayingOut = false;
}

// Items that are not laid out have empty rectangles and cannot be hit. The gaps between tiles give
// -1.
int TPresetGrid::ItemAt(QPointF p) const {
  for (int i = 0; i < static_cast<int>(FItemRects.size()); ++i)
    if (!FItemRects[i].isEmpty() && FItemRects[i].contains(p)) return i;
  return -1;
}

int TPresetGrid::HeaderAt(QPointF p) const {
  for (int c = 0; c < 3; ++c)
    if (!FHeaderRects[c].isEmpty() && FHeaderRects[c].contains(p)) return c;
  return -1;
}

// The result indexes the parallel collection vectors, which Layout rebuilds, so it must not be
// kept across a Layout.
int TPresetGrid::CollectionAt(QPointF p) const {
  for (int i = 0; i < static_cast<int>(FCollectionRects.size()); ++i)
    if (FCollectionRects[i].contains(p)) return i;
  return -1;
}

// Draws from the rectangles of the last Layout and computes no positions of sections or tiles
// itself. An empty rectangle means the part is not shown.
void TPresetGrid::Paint(QPainter& canvas) {
  canvas.setRenderHint(QPainter::Antialiasing);
  const QFont bold12 = UiFont(12, true), bold11 = UiFont(11, true), plain11 = UiFont(11);
  // Counts by filter, not by rectangle, so a closed section still shows how many presets it holds.
  auto visibleCount = [&](auto pred) {
    int count = 0;
    for (int i = 0; i < Count(); ++i)
      if (Visible(i) && pred(*FItems[i])) ++count;
    return count;
  };
  auto headerText = [&](const QRectF& box, const QString& text, const QFont& font) {
    canvas.setFont(font);
    canvas.setPen(Argb(ThemeText));
    canvas.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
  };
  for (int c = 0; c < 3; ++c) {
    const QRectF& h = FHeaderRects[c];
    if (!h.isEmpty()) {
      DrawChevronIcon(canvas, QRectF(QPointF(h.left(), h.top() + 8), QPointF(h.left() + 14, h.top() + 22)),
                      FOpen[c] || FFiltering, ThemeTextDim, 1);
      const int count = visibleCount([&](const TPresetItem& it) {
        return !it.FavCopy && static_cast<int>(it.Preset.Category) == c;
      });
      headerText(QRectF(QPointF(h.left() + 20, h.top()), h.bottomRight()),
                 FCategoryTitles[c] + QStringLiteral("  (%1)").arg(count), bold12);
    }
    if (!FNoteRects[c].isEmpty()) {
      canvas.setFont(plain11);
      canvas.setPen(Argb(ThemeTextDim));
      canvas.drawText(FNoteRects[c], Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, FEmptyNotes[c]);
    }
  }
  if (!FFavRect.isEmpty()) {
    const QRectF& h = FFavRect;
    const QRectF chevron = FFlat ? QRectF(QPointF(h.left() + 4, h.top() + 6), QPointF(h.left() + 16, h.top() + 20))
                                 : QRectF(QPointF(h.left(), h.top() + 8), QPointF(h.left() + 14, h.top() + 22));
    DrawChevronIcon(canvas, chevron, FFavOpen || FFiltering, ThemeTextDim, 1);
    const int count = visibleCount([](const TPresetItem& it) { return it.FavCopy; });
    headerText(QRectF(QPointF(chevron.right() + 6, h.top()), h.bottomRight()),
               FFavTitle + QStringLiteral("  (%1)").arg(count), FFlat ? bold11 : bold12);
  }
  if (!FNoMatchRect.isEmpty()) {
    canvas.setFont(plain11);
    canvas.setPen(Argb(ThemeTextDim));
    canvas.drawText(FNoMatchRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, FNoMatchText);
  }
  for (int k = 0; k < static_cast<int>(FCollectionRects.size()); ++k) {
    const QRectF& h = FCollectionRects[k];
    const int cat = FCollectionCats[k];
    const std::string& name = FCollectionNames[k];
    const auto it = FCollectionOpen.find(CollectionKey(cat, name));
    const bool open = FFiltering || it == FCollectionOpen.end() || it->second;
    const QRectF chevron(QPointF(h.left() + 4, h.top() + 6), QPointF(h.left() + 16, h.top() + 20));
    DrawChevronIcon(canvas, chevron, open, ThemeTextDim, 1);
    const bool imported = cat == static_cast<int>(TPresetCategory::pcImported);
    const int count = visibleCount([&](const TPresetItem& t) {
      return !t.FavCopy && static_cast<int>(t.Preset.Category) == cat && t.Preset.Collection == name;
    });
    // An imported collection gives up 30 px on the right for its delete box; the clip keeps a long
    // title from running into it.
    const QRectF textBox(QPointF(chevron.right() + 4, h.top()), QPointF(h.right() - (imported ? 30 : 2), h.bottom()));
    canvas.save();
    canvas.setClipRect(textBox);
    headerText(textBox, FCollectionTitles[k] + QStringLiteral("  (%1)").arg(count), bold11);
    canvas.restore();
    if (imported) {
      const QRectF box = CollectionDeleteBox(h);
      const bool hot = FHoverTrash == k;
      if (hot) FillRound(canvas, box, ThemeControl, 3);
      DrawDeleteIcon(canvas, box.adjusted(3, 3, -3, -3), hot ? ThemeText : ThemeTextDim, 1);
    }
  }
  for (int i = 0; i < Count(); ++i) {
    const QRectF& r = FItemRects[i];
    if (r.isEmpty()) continue;
    const TPresetItem& item = *FItems[i];
    const bool selected = i == FSelected, hovered = i == FHover;
    if (selected) {
      canvas.fillRect(r, Argb(ThemeControl));
      canvas.setPen(QPen(Argb(ThemeAccent), 2));
      canvas.setBrush(Qt::NoBrush);
      canvas.drawRoundedRect(r.adjusted(1, 1, -1, -1), 3, 3);
    } else if (hovered) {
      canvas.fillRect(r, Argb(ThemeRaised));
    }
    const QRectF thumbBox(QPointF(r.left() + 3, r.top() + 3), QPointF(r.right() - 3, r.top() + TileH() - 1));
    if (!item.Thumb.isNull()) {
      const double iw = item.Thumb.width(), ih = item.Thumb.height();
      // The smaller ratio keeps the whole picture visible and undistorted. In a tile of 104 by 78
      // the box is 98 by 74; an image of 300 by 200 gets s = min(0.327, 0.37) and is drawn about
      // 98 by 65, centred.
      const double s = std::min(thumbBox.width() / iw, thumbBox.height() / ih);
      const QRectF dest(thumbBox.center().x() - iw * s / 2, thumbBox.center().y() - ih * s / 2, iw * s, ih * s);
      canvas.save();
      canvas.setRenderHint(QPainter::SmoothPixmapTransform);
      canvas.drawImage(dest, item.Thumb);
      canvas.restore();
    } else {
      FillRound(canvas, thumbBox, ThemeControl, 2);
    }
    if (hovered && item.Preset.IsCustom() && !item.Preset.FilterId.size()) {
      const QRectF box = DeleteBox(r);
      FillRound(canvas, box, 0xD0202020, 3);
      DrawDeleteIcon(canvas, box.adjusted(4, 4, -4, -4), FHoverItemTrash == i ? ThemeText : ThemeTextDim, 1);
    }
    // A favourite shows its star all the time, another tile only under the pointer, where it
    // offers to become one.
    if (item.Favorite || hovered) {
      const QRectF box = StarBox(r);
      FillRound(canvas, box, 0xD0202020, 3);
      const std::uint32_t outline = FHoverStar == i ? ThemeText : ThemeTextDim;
      DrawStar(canvas, box.center(), 7.5, item.Favorite, ThemeAccent, item.Favorite ? ThemeAccent : outline, 1);
    }
    if (FDragging && i == FDownIndex) canvas.fillRect(r, QColor(0, 0, 0, 128));
    if (FDragging && i == FDropIndex && FDropIndex != FDownIndex) {
      // Puts the insertion bar in the middle of the 8 px gap: 4 px beyond the tile's edge, and 1.5
      // px to either side of that.
      const double x = FDropAfter ? r.right() + 4 : r.left() - 4;
      FillRound(canvas, QRectF(x - 1.5, r.top(), 3, r.height()), ThemeAccent, 1);
    }
    const QRectF titleBox(QPointF(r.left() + 2, r.top() + TileH() + 3), QPointF(r.right() - 2, r.bottom() - 1));
    canvas.save();
    // Wrapped titles can need more lines than the tile has room for; the clip keeps them out of
    // the row below.
    canvas.setClipRect(titleBox);
    canvas.setFont(plain11);
    canvas.setPen(Argb(selected || hovered ? ThemeText : ThemeTextDim));
    canvas.drawText(titleBox, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, item.Shown);
    canvas.restore();
  }
}

QString TPresetGrid::TileHint(int index) const { return OnHintFor && index >= 0 ? OnHintFor(index) : QString(); }

// Reports a change of tile once, however many moves happen inside it; -1 stands for no tile.
void TPresetGrid::SetHover(int index) {
  if (FHover == index) return;
  FHover = index;
  SetHint(TileHint(index));
  Repaint();
  if (OnHover) OnHover(index);
}

void TPresetGrid::MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers, double x, double y) {
  const QPointF p(x, y);
  // Kept in screen coordinates because the grid itself moves under the pointer when it is
  // scrolled.
  FPointer = mapToGlobal(p);
  if ((buttons & Qt::LeftButton) && FDownIndex >= 0) {
    // A press becomes a drag beyond 6 px, so a shaky click stays a click: a move by (4, 4) is 5.7
    // px and does not count, (5, 5) is 7.1 px and does.
    if (!FDragging && CanDrag(FDownIndex) && std::hypot(x - FDownPos.x(), y - FDownPos.y()) > 6) {
      FDragging = true;
      FDropIndex = -1;
      // Ends the hover before the drag begins, so the owner is told that no tile is hovered any
      // more.
      if (FHover >= 0) {
        FHover = -1;
        if (OnHover) OnHover(-1);
      }
    }
    if (FDragging) {
      SetCursorShape(Qt::DragMoveCursor);
      const int at = ItemAt(p);
      // Over a gap or a tile of another group the last valid target stays, and a release there
      // still drops at that target.
      if (at >= 0 && ItemGroup(at) == ItemGroup(FDownIndex)) {
        FDropIndex = at;
        // The half of the tile under the pointer decides whether the drop goes before or after it.
        FDropAfter = x > FItemRects[at].center().x();
      }
      Repaint();
      return;
    }
  }
  const int item = ItemAt(p);
  const bool handy = item >= 0 || HeaderAt(p) >= 0 || CollectionAt(p) >= 0 ||
                     (!FFavRect.isEmpty() && FFavRect.contains(p));
  SetCursorShape(handy ? crHandPoint : crDefault);

  const int star = item >= 0 && StarBox(FItemRects[item]).contains(p) ? item : -1;
  const int col = CollectionAt(p);
  const int trash = col >= 0 && FCollectionCats[col] == static_cast<int>(TPresetCategory::pcImported) &&
                            CollectionDeleteBox(FCollectionRects[col]).contains(p)
                        ? col
                        : -1;
  const int itemTrash =
      item >= 0 && FItems[item]->Preset.IsCustom() && DeleteBox(FItemRects[item]).contains(p) ? item : -1;
  if (star != FHoverStar) {
    FHoverStar = star;
    SetHint(star >= 0 ? QStr(LocText("preset.favorite.hint")) : TileHint(item));
    Repaint();
  }
  if (trash != FHoverTrash) {
    FHoverTrash = trash;
    SetHint(trash >= 0 ? QStr(LocText("preset.collection.delete.title")) : QString());
    Repaint();
  }
  SetHover(item);
  if (itemTrash != FHoverItemTrash) {
    FHoverItemTrash = itemTrash;
    SetHint(itemTrash >= 0 ? QStr(LocText("preset.delete.hint")) : TileHint(item));
    Repaint();
  }
}

// Scrolling moves the tiles under a resting pointer without a mouse event, so the last position is
// replayed as a move. It is left out during a press or drag, because the replayed move carries no
// buttons.
void TPresetGrid::ContentScrolled() {
  if (!FPointer || FDragging || FDownIndex >= 0) return;
  const QPointF p = mapFromGlobal(*FPointer);
  MouseMove(Qt::NoButton, Qt::NoModifier, p.x(), p.y());
}

void TPresetGrid::DoMouseLeave() {
  // Without a position, scrolling after the pointer has left does not bring a hover back.
  FPointer.reset();
  SetCursorShape(crDefault);
  FHoverTrash = FHoverItemTrash = FHoverStar = -1;
  if (FHover >= 0) {
    FHover = -1;
    Repaint();
    if (OnHover) OnHover(-1);
  }
}

// Opening or closing a section shifts the tiles, so the hovered index no longer tells what is
// under the pointer. It is dropped until the next move.
void TPresetGrid::ToggledHeader() {
  FHover = -1;
  Layout();
  Repaint();
  if (OnHover) OnHover(-1);
}

void TPresetGrid::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers, double x, double y, bool) {
  const QPointF p(x, y);
  if (button == Qt::RightButton) {
    const int i = ItemAt(p);
    if (i < 0) return;
    // The tile is selected before its menu opens, so the menu and the selection concern the same
    // preset.
    SetSelected(i);
    if (OnSelect) OnSelect(i);
    if (OnItemMenu) OnItemMenu(i, p);
    return;
  }
  if (button != Qt::LeftButton) return;
  if (!FFavRect.isEmpty() && FFavRect.contains(p)) {
    FFavOpen = !FFavOpen;
    ToggledHeader();
    return;
  }
  if (const int c = HeaderAt(p); c >= 0) {
    // While a filter is on the sections are drawn open anyway, so a toggle made then shows only
    // once the filter ends.
    FOpen[c] = !FOpen[c];
    ToggledHeader();
    return;
  }
  if (const int k = CollectionAt(p); k >= 0) {
    if (FCollectionCats[k] == static_cast<int>(TPresetCategory::pcImported) &&
        CollectionDeleteBox(FCollectionRects[k]).contains(p)) {
      if (OnDeleteCollection) OnDeleteCollection(FCollectionNames[k]);
      return;
    }
    const std::string key = CollectionKey(FCollectionCats[k], FCollectionNames[k]);
    const auto it = FCollectionOpen.find(key);
    // A missing entry counts as open, so the first click stores false and closes the collection;
    // the second stores true.
    FCollectionOpen[key] = !(it == FCollectionOpen.end() || it->second);
    ToggledHeader();
    return;
  }
  const int i = ItemAt(p);
  if (i < 0) return;
  if (FItems[i]->Preset.IsCustom() && DeleteBox(FItemRects[i]).contains(p)) {
    if (OnDeleteItem) OnDeleteItem(i);
    return;
  }
  if (StarBox(FItemRects[i]).contains(p)) {
    if (OnToggleFavorite) OnToggleFavorite(i);
    return;
  }
  // A press only arms the tile. Whether it was a click or a drag is settled in MouseMove and
  // MouseUp.
  FDownIndex = i;
  FDownPos = p;
  FDragging = false;
  FDropIndex = -1;
}

void TPresetGrid::MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers, double x, double y) {
  if (button != Qt::LeftButton || FDownIndex < 0) return;
  // The state is copied and reset before the callbacks run, because they may change the items, and
  // no drag should be pending by then.
  const int down = FDownIndex, drop = FDropIndex;
  const bool dragged = FDragging, after = FDropAfter;
  FDownIndex = -1;
  FDragging = false;
  FDropIndex = -1;
  SetCursorShape(crDefault);
  Repaint();
  if (dragged) {
    // A drag that found no target or ended on its own tile changes nothing, and it does not count
    // as a click either.
    if (drop >= 0 && drop != down && OnReorder) OnReorder(down, drop, after);
    return;
  }
  // A click counts only if the button is released over the tile it was pressed on. The selection
  // is reported before the pick.
  if (ItemAt(QPointF(x, y)) == down) {
    SetSelected(down);
    if (OnSelect) OnSelect(down);
    if (OnPick) OnPick(down);
  }
}

}  // namespace orvid
