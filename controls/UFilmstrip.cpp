/*
 * Shows a folder's photos as a horizontal, scrolling row of thumbnails with name, colour, status
 * and stars, and lets the user select, pick and rate them. The list lives in FItems, with
 * FIndexOfPath as its lookup by path key, and a scroll, resize or list change runs UpdateWanted,
 * which tells the two loaders which visible and nearby items still lack a thumbnail or marks.
 * Results come back by path through ThumbnailArrived and SetMarks, so one for a photo no longer
 * listed is dropped. The current item (FItemIndex) and the picked set (FPicked) are separate, each
 * with its own callback to the owner. Edits of marks are only reported through OnMarkEdit; the
 * strip shows a new value once SetMarks is called. Code that changes the list must rebuild the
 * index, keep FThumbBytes equal to the pictures held and close the picker, whose callback
 * remembers an item by its index.
 */
#include "controls/UFilmstrip.h"

#include <QImage>
#include <QPainter>
#include <QFontMetricsF>
#include <QPainterPath>
#include <QScrollBar>
#include <QTransform>
#include <algorithm>
#include <cassert>
#include <cmath>
#include <filesystem>
#include <utility>

#include "controls/UMarkDots.h"
#include "controls/UStarRating.h"
#include "controls/UStatusIcons.h"
#include "controls/foundation/UQtString.h"
#include "controls/foundation/UTextMeasure.h"
#include "controls/foundation/UThemeTokens.h"
#include "core/UFolderIndex.h"
#include "core/UMarksLoader.h"
#include "core/UVirtualCopy.h"
#include "render/UPhotoIntake.h"

namespace orvid {

namespace {

// The side limit handed to the thumbnail loader. It lies above 240, the widest ItemWidth that
// SetThumbSize allows (1.5 times 160).
constexpr int kMaxThumbSide = 256;
constexpr double kBarHeight = 12;
constexpr std::uint32_t kBadgeBack = 0xA6141414;
constexpr std::uint32_t kCopyBadgeBack = 0xC0202020;

// Counts four bytes a pixel and nothing for a null picture, widening to 64 bits before the
// multiplication. A picture of 256 by 171 counts as 175104 bytes.
std::int64_t PictureBytes(const IBgraPicture& picture) {
  return picture ? 4 * static_cast<std::int64_t>(picture->Width()) * picture->Height() : 0;
}

// KeyPath reduces the key of a virtual copy to the path of its photo, so a copy gets the same file
// name as the photo.
std::string FileNameOf(const std::string& key) {
  return std::filesystem::path(KeyPath(key)).filename().string();
}

}  // namespace

TFilmstrip::TFilmstrip(QWidget* parent, IMainQueue* queue, TThumbnailJob job)
    : TOrvidControl(parent), queue_(queue), job_(std::move(job)) {
  SetCanFocus(true);
  FPicker = new TMarkPicker(this);
  FScrollBar = new QScrollBar(Qt::Horizontal, this);
  FScrollBar->hide();
  // Qt emits valueChanged for changes made by code as well as by the user; FIgnoreBar lets only
  // the user's moves scroll the strip.
  connect(FScrollBar, &QScrollBar::valueChanged, this, [this](int value) {
    if (!FIgnoreBar) ScrollTo(value);
  });
  MakeLoader();
  FMarksLoader = std::make_unique<TMarksLoader>(queue_);
  // Marks read before a change saved meanwhile are older than those the strip holds.
  FMarksLoader->SetOnResult([this](const std::string& id, const TPhotoMarks& marks) {
    const int index = FindKey(id);
    if (index >= 0 && !FItems[static_cast<std::size_t>(index)].MarksReady) SetMarks(id, marks);
  });
}

TFilmstrip::~TFilmstrip() {
  // The picker's callback points into this strip, so it is closed while the strip is still whole.
  if (FPicker) FPicker->Close();
  // The loaders go first, so that no late result reaches a half-destroyed strip.
  FMarksLoader.reset();
  FLoader.reset();
}

// The old loader is destroyed before the new one is made, so the two do not run side by side. The
// new one starts without a cache setting, callback or wishes, so a caller with items in the list
// must follow with UpdateWanted.
void TFilmstrip::MakeLoader() {
  FLoader.reset();
  FLoader = std::make_unique<TThumbnailLoader>(FWorkers, kMaxThumbSide, queue_, job_);
  FLoader->SetDiskCache(FDiskCache);
  FLoader->SetOnResult([this](const TThumbnailResult& result) { ThumbnailArrived(result); });
}

// ---- the list ----

TFilmstrip::TItem TFilmstrip::NewItem(const std::string& key) const {
  TItem item;
  item.Path = key;
  item.Name = FileNameOf(key);
  // An alias replaces the name and the mark for display only; Path stays the key by which the item
  // is found, loaded and picked.
  const auto alias = FAliases.find(TFolderIndex::PathKey(key));
  if (alias != FAliases.end()) {
    item.Name = alias->second.Name;
    item.Mark = alias->second.Mark;
  }
  return item;
}

// Runs each item through NewItem again, so that an item whose alias is gone gets its file name and
// an empty mark back. Thumbnails and photo marks are left as they are.
void TFilmstrip::SetAliases(const std::vector<std::pair<std::string, TStripAlias>>& aliases) {
  FAliases.clear();
  for (const auto& [key, alias] : aliases) FAliases[TFolderIndex::PathKey(key)] = alias;
  for (TItem& item : FItems) {
    const TItem fresh = NewItem(item.Path);
    item.Name = fresh.Name;
    item.Mark = fresh.Mark;
  }
  Repaint();
}

std::string TFilmstrip::NameAt(int index) const {
  return index >= 0 && index < Count() ? FItems[static_cast<std::size_t>(index)].Name : std::string();
}

std::string TFilmstrip::MarkAt(int index) const {
  return index >= 0 && index < Count() ? FItems[static_cast<std::size_t>(index)].Mark : std::string();
}

// Must run after every change to the order or number of FItems, as FindKey trusts the stored
// positions. If two items share a path key, the later one is found.
void TFilmstrip::RebuildIndex() {
  FIndexOfPath.clear();
  FIndexOfPath.reserve(FItems.size());
  for (int i = 0; i < Count(); ++i) FIndexOfPath[TFolderIndex::PathKey(FItems[static_cast<std::size_t>(i)].Path)] = i;
}

// Returns -1 for a path that is not listed, which callers use to drop late loader results and
// requests for removed photos.
int TFilmstrip::FindKey(const std::string& path) const {
  const auto it = FIndexOfPath.find(TFolderIndex::PathKey(path));
  return it == FIndexOfPath.end() ? -1 : it->second;
}

void TFilmstrip::ClampAnchor() {
  // A Shift click must never reach past the end of a shorter list.
  if (FAnchor >= Count()) FAnchor = -1;
}

// Replaces the list and forgets all thumbnails, marks and picks. The current item goes back to
// none without a call of OnChange, while OnSelectionChange fires if something was picked.
void TFilmstrip::SetFiles(const std::vector<std::string>& paths) {
  if (FPicker) FPicker->Close();
  FLoader->Reset();
  FMarksLoader->Reset();
  FItems.clear();
  // The pictures went with FItems.clear(), so the total is set to zero directly instead of through
  // SetThumb.
  FThumbBytes = 0;
  FHoverStar = 0;
  FItems.reserve(paths.size());
  for (const std::string& key : paths) FItems.push_back(NewItem(key));
  RebuildIndex();
  FItemIndex = -1;
  FHover = -1;
  FScrollX = 0;
  ClampAnchor();
  CheckBytes();
  // Announced only after the new list and its index are in place, as the owner may query the strip
  // from the callback.
  if (!FPicked.empty()) {
    FPicked.clear();
    DoSelectionChange();
  }
  UpdateScrollBar();
  Repaint();
  UpdateWanted();
}

// Takes a new order or a changed set of files, but carries over the thumbnails and marks of photos
// that stay, so they need no reload. Picks are held by path key and remain; the current item and
// the scroll position are reset.
void TFilmstrip::ReorderFiles(const std::vector<std::string>& paths) {
  if (FPicker) FPicker->Close();
  FLoader->Reset();
  FMarksLoader->Reset();
  std::vector<TItem> old = std::move(FItems);
  std::unordered_map<std::string, int> oldIndex;
  oldIndex.reserve(old.size());
  for (int i = 0; i < static_cast<int>(old.size()); ++i)
    oldIndex[TFolderIndex::PathKey(old[static_cast<std::size_t>(i)].Path)] = i;
  // Each old item can be handed over once. A path listed twice would otherwise take its picture
  // from an item already emptied by the first move.
  std::vector<bool> taken(old.size(), false);
  FItems.clear();
  FItems.reserve(paths.size());
  for (const std::string& key : paths) {
    TItem item = NewItem(key);
    const auto it = oldIndex.find(TFolderIndex::PathKey(key));
    if (it != oldIndex.end() && !taken[static_cast<std::size_t>(it->second)]) {
      TItem& from = old[static_cast<std::size_t>(it->second)];
      taken[static_cast<std::size_t>(it->second)] = true;
      item.State = from.State;
      item.Thumb = std::move(from.Thumb);
      item.Rotation = from.Rotation;
      item.Marks = std::move(from.Marks);
      item.MarksReady = from.MarksReady;
    }
    FItems.push_back(std::move(item));
  }
  // The moves above emptied the items that were carried over, so this subtracts just the pictures
  // of photos that left the list.
  for (TItem& item : old) FThumbBytes -= PictureBytes(item.Thumb);
  RebuildIndex();
  FItemIndex = -1;
  FHover = -1;
  FHoverStar = 0;
  FScrollX = 0;
  ClampAnchor();
  CheckBytes();
  UpdateScrollBar();
  Repaint();
  UpdateWanted();
}

void TFilmstrip::RemoveFile(const std::string& path) {
  const int index = FindKey(path);
  if (index < 0) return;
  if (FPicker) FPicker->Close();
  TItem& item = FItems[static_cast<std::size_t>(index)];
  // Releasing the picture through SetThumb, before the item is erased, takes its bytes off the
  // total.
  SetThumb(item, nullptr);
  // The key is read through the item reference, which the erase on the next line makes invalid.
  const bool wasPicked = FPicked.erase(TFolderIndex::PathKey(item.Path)) > 0;
  FItems.erase(FItems.begin() + index);
  RebuildIndex();
  // Keeps the same photo current when one before it goes: with item 5 current, removing item 3
  // makes it 4. Removing the current photo leaves none current, and OnChange is not called in
  // either case.
  if (FItemIndex == index)
    FItemIndex = -1;
  else if (FItemIndex > index)
    --FItemIndex;
  FHover = -1;
  FHoverStar = 0;
  ClampAnchor();
  // A shorter list can end left of the old scroll position.
  FScrollX = std::clamp(FScrollX, 0.0, MaxScroll());
  CheckBytes();
  if (wasPicked) DoSelectionChange();
  UpdateScrollBar();
  Repaint();
  UpdateWanted();
}

std::string TFilmstrip::PathAt(int index) const {
  if (index < 0 || index >= Count()) return {};
  return FItems[static_cast<std::size_t>(index)].Path;
}

std::vector<std::string> TFilmstrip::Paths() const {
  std::vector<std::string> paths;
  paths.reserve(FItems.size());
  for (const auto& item : FItems) paths.push_back(item.Path);
  return paths;
}

// ---- size, display, loading ----

void TFilmstrip::SetThumbSize(int size) {
  // ItemWidth follows from this size: 64 gives 96 and 160 gives 240.
  size = std::clamp(size, 64, 160);
  if (size == FThumbSize) return;
  // The middle of the view is measured in items under the old size, then turned back into pixels
  // under the new one, so the same photo stays in the middle. With a width of 800 and a scroll of
  // 1000, a pitch of 100 puts item position 14 there; at a pitch of 150 the scroll becomes 14 *
  // 150 - 400 = 1700.
  const double centre = (FScrollX + width() / 2.0) / Pitch();
  FThumbSize = size;
  FScrollX = std::clamp(centre * Pitch() - width() / 2.0, 0.0, MaxScroll());
  UpdateScrollBar();
  Repaint();
  UpdateWanted();
}

// Thumbnails are stored already converted to the display's colours, so another display makes all
// of them stale. Setting every state to tsNone also gives failed ones a new try.
void TFilmstrip::SetDisplay(IDisplayTransform display) {
  if (display == FDisplay) return;
  FDisplay = std::move(display);
  FLoader->Reset();
  for (TItem& item : FItems) {
    SetThumb(item, nullptr);
    item.State = tsNone;
  }
  CheckBytes();
  Repaint();
  UpdateWanted();
}

void TFilmstrip::SetLoading(int workers, std::int64_t memoryBytes, bool diskCache) {
  FMemoryBudget = memoryBytes;
  FDiskCache = diskCache;
  FLoader->SetDiskCache(diskCache);
  // A change of the cache setting reaches the running loader directly; only another number of
  // workers needs a new one.
  if (workers != FWorkers) {
    FWorkers = workers;
    MakeLoader();
  }
  UpdateWanted();
  // UpdateWanted trims only when the strip has a width, so this call applies a smaller budget to a
  // strip without one too.
  TrimThumbnails();
  Repaint();
}

void TFilmstrip::RefreshThumbnail(const std::string& path) {
  const int index = FindKey(path);
  if (index < 0) return;
  TItem& item = FItems[static_cast<std::size_t>(index)];
  // A job of the photo already running started before the change: it is made again after it.
  FLoader->Refresh(path);
  // The old picture stays in place and is painted until the new one arrives; tsNone merely makes
  // UpdateWanted ask for the photo again.
  if (item.State == tsReady || item.State == tsFailed) item.State = tsNone;
  UpdateWanted();
}

// Copies the thumbnail as shown, with its rotation worked into the pixels and every alpha set to
// 255. Without a thumbnail the result is empty and both sizes are 0.
std::vector<std::uint8_t> TFilmstrip::ThumbnailBgra(const std::string& path, int& width, int& height) const {
  width = 0;
  height = 0;
  const int index = FindKey(path);
  if (index < 0) return {};
  const TItem& item = FItems[static_cast<std::size_t>(index)];
  if (!item.Thumb) return {};
  const TBgraPicture& src = *item.Thumb;
  const int w0 = src.Width(), h0 = src.Height();
  const bool turned = item.Rotation == 90 || item.Rotation == 270;
  const int w = turned ? h0 : w0, h = turned ? w0 : h0;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  std::uint8_t* dst = out.data();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x, dst += 4) {
      int sx = x, sy = y;
      // Finds the source pixel for each target pixel. For a picture 3 wide and 2 high turned by
      // 90, the result is 2 wide and 3 high, and its top left pixel (0, 0) comes from sx 0, sy 1,
      // the bottom left one: a clockwise turn.
      switch (item.Rotation) {
        case 90: sx = y; sy = h0 - 1 - x; break;
        case 180: sx = w0 - 1 - x; sy = h0 - 1 - y; break;
        case 270: sx = w0 - 1 - y; sy = x; break;
        default: break;
      }
      const std::uint8_t* p = src.Row(sy) + 4 * static_cast<std::ptrdiff_t>(sx);
      dst[0] = p[0];
      dst[1] = p[1];
      dst[2] = p[2];
      dst[3] = 255;
    }
  }
  width = w;
  height = h;
  return out;
}

// ---- thumbnails ----

void TFilmstrip::SetThumb(TItem& item, IBgraPicture thumb) {
  // Swaps the picture and keeps FThumbBytes in step. Assigning item.Thumb directly on a listed
  // item would break the total that TrimThumbnails relies on.
  FThumbBytes -= PictureBytes(item.Thumb);
  item.Thumb = std::move(thumb);
  FThumbBytes += PictureBytes(item.Thumb);
}

// Recounts the held bytes in debug builds and stops at a mismatch; with NDEBUG defined it does
// nothing.
void TFilmstrip::CheckBytes() const {
#ifndef NDEBUG
  std::int64_t held = 0;
  for (const TItem& item : FItems) held += PictureBytes(item.Thumb);
  assert(held == FThumbBytes);
#endif
}

// Stores a finished thumbnail or marks the item as failed. The memory budget is not applied here
// but on the next UpdateWanted or SetLoading.
void TFilmstrip::ThumbnailArrived(const TThumbnailResult& result) {
  const int index = FindKey(result.Path);
  if (index < 0) return;
  TItem& item = FItems[static_cast<std::size_t>(index)];
  // A failure also drops an older picture, and as tsFailed is not tsNone, UpdateWanted does not
  // ask again until a refresh or a reset of the state.
  if (result.Failed || !result.Surface) {
    SetThumb(item, nullptr);
    item.State = tsFailed;
    CheckBytes();
    Repaint();
    return;
  }
  IBgraPicture thumb = result.Surface;
  if (FDisplay && !FDisplay->IsSrgb()) {
    // Converted once, here, to the display's colours; the loader's picture stays sRGB.
    try {
      const TBgraPicture& src = *result.Surface;
      auto copy = TBgraPicture::Copy(src.Bits(), src.Pitch(), src.Width(), src.Height());
      for (int y = 0; y < copy->Height(); ++y) FDisplay->ConvertSrgb(copy->Row(y), copy->Width());
      thumb = std::move(copy);
    } catch (...) {
      // An exception while copying or converting ends as a failed thumbnail, so no picture in the
      // wrong colours is shown and nothing escapes into the loader's callback.
      SetThumb(item, nullptr);
      item.State = tsFailed;
      CheckBytes();
      Repaint();
      return;
    }
  }
  SetThumb(item, std::move(thumb));
  item.Rotation = result.Rotation;
  item.State = tsReady;
  CheckBytes();
  Repaint();
}

// Builds both wish lists afresh and hands them over even when empty, which replaces earlier wishes
// for items now scrolled away.
void TFilmstrip::UpdateWanted() {
  FWantedThumbs.clear();
  FWantedMarks.clear();
  int first = 0, last = -1;
  if (Count() > 0 && width() > 0) {
    VisibleRange(first, last);
    // At least 8 items are fetched ahead on each side. With items 10 to 14 visible the span is 8,
    // and the order is 10 to 14, then 15 to 22, then 9 down to 2.
    const int span = std::max(last - first + 1, 8);
    auto wish = [&](int i) {
      const TItem& item = FItems[static_cast<std::size_t>(i)];
      if (item.State == tsNone) FWantedThumbs.push_back(item.Path);
      if (!item.MarksReady) FWantedMarks.push_back(item.Path);
    };
    for (int i = first; i <= last; ++i) wish(i);
    for (int i = last + 1; i <= std::min(Count() - 1, last + span); ++i) wish(i);
    for (int i = first - 1; i >= std::max(0, first - span); --i) wish(i);
  }
  FLoader->SetWanted(FWantedThumbs);
  FMarksLoader->SetWanted(FWantedMarks);
  if (Count() > 0 && width() > 0) TrimThumbnails();
}

// Drops thumbnails far from the view until the total fits the budget. Those near the view are kept
// whatever the budget, so the total can stay above it.
void TFilmstrip::TrimThumbnails() {
  if (FThumbBytes <= FMemoryBudget || Count() == 0) return;
  int first = 0, last = -1;
  VisibleRange(first, last);
  const int span = std::max(last - first + 1, 8);
  // The farthest first; on a tie the lowest index.
  std::vector<std::pair<int, int>> candidates;  // (-distance, index)
  for (int i = 0; i < Count(); ++i) {
    if (!FItems[static_cast<std::size_t>(i)].Thumb) continue;
    // Keeps twice the distance that UpdateWanted fetches, so a dropped thumbnail is not asked for
    // again at once. With items 50 to 59 visible, 30 to 79 are kept while 40 to 69 are fetched.
    if (i >= first - 2 * span && i <= last + 2 * span) continue;
    // One of the two differences is negative, so the larger is the distance to the view. Negated,
    // it sorts first when farthest: with 50 to 59 visible, item 0 gives -50 and goes before item
    // 99 with -40.
    candidates.emplace_back(-std::max(i - last, first - i), i);
  }
  std::sort(candidates.begin(), candidates.end());
  for (const auto& [negDistance, i] : candidates) {
    if (FThumbBytes <= FMemoryBudget) break;
    TItem& item = FItems[static_cast<std::size_t>(i)];
    SetThumb(item, nullptr);
    // Back to tsNone, so that scrolling near the item loads it again.
    item.State = tsNone;
  }
  CheckBytes();
}

void DrawThumbFailedMark(QPainter& canvas, const QRectF& holder) {
  canvas.setPen(QColor::fromRgba(ThemeTextDim));
  canvas.drawText(holder, Qt::AlignCenter, QStringLiteral("\u26A0"));
}

// True in the two cases where PaintItem draws the warning sign: a failed thumbnail, or a picture
// whose photo TPhotoIntake::Known reports as false. An item still waiting for its thumbnail gives
// false.
bool TFilmstrip::MarkedUndevelopable(int index) const {
  if (index < 0 || index >= Count()) return false;
  const TItem& item = FItems[static_cast<std::size_t>(index)];
  return item.State == tsFailed || (item.Thumb && TPhotoIntake::Known(item.Path) == false);
}

TThumbState TFilmstrip::ThumbState(int index) const {
  return index >= 0 && index < Count() ? FItems[static_cast<std::size_t>(index)].State : tsNone;
}

IBgraPicture TFilmstrip::Thumbnail(int index) const {
  return index >= 0 && index < Count() ? FItems[static_cast<std::size_t>(index)].Thumb : nullptr;
}

int TFilmstrip::ThumbRotation(int index) const {
  return index >= 0 && index < Count() ? FItems[static_cast<std::size_t>(index)].Rotation : 0;
}

// ---- geometry and scrolling ----

double TFilmstrip::ItemWidth() const { return std::nearbyint(1.5 * FThumbSize); }

// Zero when all items fit, which also makes UpdateScrollBar hide the bar.
double TFilmstrip::MaxScroll() const { return std::max(0.0, ContentWidth() - width()); }

int TFilmstrip::IndexAt(double x) const {
  // Rounding down instead of towards zero keeps a point just left of the first item at -1;
  // truncation would turn -0.3 into item 0. The gap after an item counts as part of it.
  const double i = std::floor((x + FScrollX) / Pitch());
  return i >= 0 && i < Count() ? static_cast<int>(i) : -1;
}

// Both ends are inclusive and cover items only partly in view. An empty list gives -1 for both, so
// callers test Count() before they loop.
void TFilmstrip::VisibleRange(int& first, int& last) const {
  if (Count() == 0) {
    first = last = -1;
    return;
  }
  first = std::max(0, static_cast<int>(std::floor(FScrollX / Pitch())));
  last = std::min(Count() - 1, static_cast<int>(std::floor((FScrollX + width()) / Pitch())));
}

// In the strip's own coordinates, with the scroll already taken off, so it can be compared with
// mouse positions directly. The 4 pixels left of the pitch are the gap to the next item.
QRectF TFilmstrip::ItemRect(int index) const {
  const double left = index * Pitch() - FScrollX;
  return QRectF(left, 0, Pitch() - 4, ItemHeight());
}

QRectF TFilmstrip::ThumbRect(int index) const {
  const QRectF box = ItemRect(index);
  return QRectF(box.left() + 6, box.top() + 6, box.width() - 12, FThumbSize);
}

QRectF TFilmstrip::ColorBadgeRect(int index) const {
  const QRectF t = ThumbRect(index);
  return QRectF(t.left() + 4, t.top() + 4, 20, 20);
}

QRectF TFilmstrip::StatusBadgeRect(int index) const {
  const QRectF t = ThumbRect(index);
  return QRectF(t.right() - 4 - 20, t.top() + 4, 20, 20);
}

QRectF TFilmstrip::NameRect(int index) const {
  const QRectF box = ItemRect(index);
  // The row starts 4 below the thumbnail and is 16 high, so it ends where StarsRect starts, 20
  // below.
  return QRectF(box.left() + 3, ThumbRect(index).bottom() + 4, box.width() - 6, 16);
}

QRectF TFilmstrip::StarsRect(int index) const {
  const QRectF box = ItemRect(index);
  // Five stars of 14 pixels make 70, centred on the item by going back 35. StarAt and the star
  // loop in PaintItem use the same 14.
  return QRectF(box.center().x() - 35, ThumbRect(index).bottom() + 20, 70, 16);
}

int TFilmstrip::StarAt(int index, double x) const {
  // A point 30 pixels into the row gives 30 / 14 = 2.14, cut to 2, so star 3. The right edge at 70
  // would give 6, which the clamp turns into 5.
  const double k = std::trunc((x - StarsRect(index).left()) / 14) + 1;
  return static_cast<int>(std::clamp(k, 1.0, 5.0));
}

void TFilmstrip::ScrollTo(double x) {
  x = std::clamp(x, 0.0, MaxScroll());
  if (std::abs(x - FScrollX) <= 0.01) return;
  // The picker was opened at a badge that is about to move away from under it.
  if (FPicker) FPicker->Close();
  FScrollX = x;
  UpdateScrollBar();
  Repaint();
  UpdateWanted();
}

void TFilmstrip::UpdateScrollBar() {
  // Setting the range or the value can emit valueChanged, and ScrollTo would then take over the
  // bar's whole number: a scroll of 120.4 would jump to 120.
  FIgnoreBar = true;
  const double maxScroll = MaxScroll();
  // The range is rounded up so that the end stays reachable: a limit of 120.4 gives 121, which
  // ScrollTo clamps back to 120.4.
  if (maxScroll > 0) {
    // Qt's range ends where the view's left edge can go; the page is the view.
    FScrollBar->setRange(0, static_cast<int>(std::ceil(maxScroll)));
    FScrollBar->setPageStep(std::max(1, width()));
    FScrollBar->setSingleStep(static_cast<int>(Pitch()));
    FScrollBar->setValue(static_cast<int>(std::lround(FScrollX)));
    FScrollBar->show();
  } else {
    FScrollBar->hide();
  }
  FIgnoreBar = false;
}

void TFilmstrip::Resized() {
  FScrollBar->setGeometry(0, static_cast<int>(height() - kBarHeight), width(), static_cast<int>(kBarHeight));
  if (FPicker) FPicker->Close();
  // A wider view lowers MaxScroll, so the old position may now lie past the end.
  FScrollX = std::clamp(FScrollX, 0.0, MaxScroll());
  UpdateScrollBar();
  UpdateWanted();
}

bool TFilmstrip::MouseWheel(Qt::KeyboardModifiers, int wheelDelta, double, double) {
  // Only the direction of the wheel counts: each event moves two items, to the left for a positive
  // delta.
  const double sign = wheelDelta > 0 ? 1 : (wheelDelta < 0 ? -1 : 0);
  ScrollTo(FScrollX - sign * 2 * Pitch());
  return true;
}

// ---- selection and marks ----

void TFilmstrip::SelectIndex(int index, bool scrollIntoView) {
  // -1 means no current item. On an empty list both limits are -1, so any index, such as the 0 of
  // the Home key, ends as none.
  index = std::clamp(index, -1, Count() - 1);
  if (scrollIntoView && index >= 0) {
    const double left = index * Pitch();
    if (left < FScrollX)
      ScrollTo(left);
    else if (left + Pitch() > FScrollX + width())
      ScrollTo(left + Pitch() - width());
  }
  const int previous = FItemIndex;
  FItemIndex = index;
  Repaint();
  // Called last, when the strip is consistent again, and only if the index changed. The owner may
  // change the list in the callback, so callers must check an index again before using it
  // afterwards.
  if (index != previous && OnChange) OnChange();
}

bool TFilmstrip::IsPicked(int index) const {
  return index >= 0 && index < Count() &&
         FPicked.count(TFolderIndex::PathKey(FItems[static_cast<std::size_t>(index)].Path)) > 0;
}

// Gives the picked photos in strip order, not in the order of picking. With nothing picked, the
// current photo alone stands for the selection.
std::vector<std::string> TFilmstrip::SelectedPaths() const {
  std::vector<std::string> paths;
  if (!FPicked.empty()) {
    for (int i = 0; i < Count(); ++i)
      if (IsPicked(i)) paths.push_back(FItems[static_cast<std::size_t>(i)].Path);
  } else if (FItemIndex >= 0) {
    paths.push_back(FItems[static_cast<std::size_t>(FItemIndex)].Path);
  }
  return paths;
}

void TFilmstrip::DoSelectionChange() {
  Repaint();
  if (OnSelectionChange) OnSelectionChange();
}

void TFilmstrip::Unpick(const std::string& path) {
  const std::string key = TFolderIndex::PathKey(path);
  if (FPicked.erase(key) == 0) return;
  DoSelectionChange();
  // If the photo taken out was the current one, the first photo still picked becomes current. With
  // none left, the current item stays.
  if (FItemIndex >= 0 && TFolderIndex::PathKey(PathAt(FItemIndex)) == key) {
    for (int i = 0; i < Count(); ++i) {
      if (IsPicked(i)) {
        SelectIndex(i, true);
        break;
      }
    }
  }
}

void TFilmstrip::ClearPicked() {
  if (FPicked.empty()) return;
  FPicked.clear();
  DoSelectionChange();
}

// Leaves the current item alone and calls OnSelectionChange even if everything was picked already.
void TFilmstrip::PickAll() {
  for (const TItem& item : FItems) FPicked.insert(TFolderIndex::PathKey(item.Path));
  DoSelectionChange();
}

// Returns false with empty marks while the photo's marks are not loaded, so a caller can tell
// unknown marks from a photo that has none.
bool TFilmstrip::MarksAt(int index, TPhotoMarks& marks) const {
  if (index < 0 || index >= Count() || !FItems[static_cast<std::size_t>(index)].MarksReady) {
    marks = TPhotoMarks::None();
    return false;
  }
  marks = FItems[static_cast<std::size_t>(index)].Marks;
  return true;
}

void TFilmstrip::SetMarks(const std::string& path, const TPhotoMarks& marks) {
  int index = FindKey(path);
  if (index < 0) return;
  // A photo and its virtual copies listed beside it share their marks, as on disk. File names
  // are case-sensitive: "p.dng" is another file than "P.dng".
  const std::string file = KeyPath(path);
  // Relies on a photo and its copies standing next to each other. With the photo at 4 and copies
  // at 5 and 6, a call for the copy at 6 first walks back to 4, then sets 4 to 6.
  auto sameFile = [&](int i) { return KeyPath(FItems[static_cast<std::size_t>(i)].Path) == file; };
  while (index > 0 && sameFile(index - 1)) --index;
  for (int i = index; i < Count() && sameFile(i); ++i) {
    FItems[static_cast<std::size_t>(i)].Marks = marks;
    // From now on the marks loader can no longer overwrite these marks, and UpdateWanted stops
    // asking for them.
    FItems[static_cast<std::size_t>(i)].MarksReady = true;
  }
  Repaint();
}

// Checks the index because the picker calls this later than the click that opened it.
void TFilmstrip::FireMarkEdit(int item, TMarkField field, int value) {
  if (item >= 0 && item < Count() && OnMarkEdit) OnMarkEdit(item, field, value);
}

void TFilmstrip::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, double x, double y, bool) {
  setFocus(Qt::MouseFocusReason);
  // Below the items lies the scroll bar's band, where a click selects nothing.
  if (y > ItemHeight()) return;
  const int item = IndexAt(x);
  if (item < 0) return;
  if (button == Qt::RightButton) {
    // A right click moves the current item but leaves the picked set as it is, so a context menu
    // can act on several photos.
    SelectIndex(item, true);
    // The owner's answer to OnChange may have changed the list.
    if (OnContextMenu && item < Count()) OnContextMenu(item, LocalToAbsolute(QPointF(x, y)));
    return;
  }
  if (button != Qt::LeftButton) return;
  const TItem& it = FItems[static_cast<std::size_t>(item)];
  // Until the marks are loaded, the badges and stars take no edits and a click on them selects the
  // item like any other.
  if (it.MarksReady) {
    const QPointF p(x, y);
    if (ColorBadgeRect(item).contains(p)) {
      OpenPicker(item, pkColor);
      return;
    }
    if (StatusBadgeRect(item).contains(p)) {
      OpenPicker(item, pkStatus);
      return;
    }
    if (StarsRect(item).contains(p)) {
      const int k = StarAt(item, x);
      // Clicking the star that equals the present rating clears it: at rating 3, the third star
      // gives 0 and the fourth gives 4.
      FireMarkEdit(item, mfRating, k == it.Marks.Rating ? 0 : k);
      return;
    }
  }
  ClickSelect(item, shift);
}

void TFilmstrip::ClickSelect(int item, Qt::KeyboardModifiers shift) {
  if (shift.testFlag(Qt::ShiftModifier)) {
    // Without an anchor the range starts at the current item, or at the first if there is none.
    // The anchor then stays, so with it at 2 a Shift click on 6 picks 2 to 6, and one on 0 after
    // that picks 0 to 2.
    if (FAnchor < 0) FAnchor = std::max(FItemIndex, 0);
    FPicked.clear();
    const int from = std::min(FAnchor, item), to = std::max(FAnchor, item);
    for (int i = from; i <= to && i < Count(); ++i) FPicked.insert(TFolderIndex::PathKey(FItems[static_cast<std::size_t>(i)].Path));
    DoSelectionChange();
    SelectIndex(item, true);
    return;
  }
  if (shift.testFlag(Qt::ControlModifier) || shift.testFlag(Qt::MetaModifier)) {
    // The first Ctrl click adds to what already looks selected: with item 3 current and nothing
    // picked, a click on 7 picks both.
    if (FPicked.empty() && FItemIndex >= 0) FPicked.insert(TFolderIndex::PathKey(PathAt(FItemIndex)));
    const std::string key = TFolderIndex::PathKey(PathAt(item));
    FAnchor = item;
    if (FPicked.count(key) > 0) {
      FPicked.erase(key);
      DoSelectionChange();
      // Taking the current photo out of the picked set hands its role to the first one still
      // picked; if none is, it remains current.
      if (item == FItemIndex) {
        for (int i = 0; i < Count(); ++i) {
          if (IsPicked(i)) {
            SelectIndex(i, true);
            break;
          }
        }
      }
      Repaint();
    } else {
      FPicked.insert(key);
      DoSelectionChange();
      SelectIndex(item, true);
    }
    return;
  }
  // A plain click sets the anchor for a later Shift click and drops all picks, leaving the clicked
  // item as the whole selection.
  FAnchor = item;
  ClearPicked();
  SelectIndex(item, true);
}

void TFilmstrip::OpenPicker(int item, TPickerKind kind) {
  // The picker is opened in the surrounding window, so a strip that is itself the top window
  // cannot show it.
  if (!FPicker || window() == this || item < 0 || item >= Count()) return;
  const TItem& it = FItems[static_cast<std::size_t>(item)];
  if (!it.MarksReady) return;
  const QRectF badge = kind == pkColor ? ColorBadgeRect(item) : StatusBadgeRect(item);
  const int current = kind == pkColor ? static_cast<int>(it.Marks.Color) : static_cast<int>(it.Marks.Status);
  const TMarkField field = kind == pkColor ? mfColor : mfStatus;
  // The callback keeps the index, not the path. This holds because SetFiles, ReorderFiles and
  // RemoveFile close the picker before they move items.
  FPicker->Open(window(), kind, LocalToAbsolute(badge), current,
                [this, item, field](int value) { FireMarkEdit(item, field, value); });
}

void TFilmstrip::KeyDown(TKeyArgs& key) {
  switch (key.Key) {
    case vkEscape:
      if (FPicker) FPicker->Close();
      break;
    case vkHome:
      SelectIndex(0, true);
      break;
    case vkEnd:
      SelectIndex(Count() - 1, true);
      break;
    case vkLeft:
      if (FItemIndex < 0)
        SelectIndex(0, true);
      else if (FItemIndex > 0)
        SelectIndex(FItemIndex - 1, true);
      break;
    case vkRight:
      // Stepping past the last item is held back by the clamp in SelectIndex.
      SelectIndex(FItemIndex < 0 ? 0 : FItemIndex + 1, true);
      break;
    default:
      // Leaves Handled untouched for keys the strip does not use.
      return;
  }
  key.Handled = true;
}

void TFilmstrip::MouseMove(Qt::MouseButtons, Qt::KeyboardModifiers, double x, double y) {
  const int hover = y > ItemHeight() ? -1 : IndexAt(x);
  int star = 0;
  Qt::CursorShape cursor = crDefault;
  // Uses the same condition and areas as MouseDown, so the hand cursor appears just where a click
  // edits a mark.
  if (hover >= 0 && FItems[static_cast<std::size_t>(hover)].MarksReady) {
    const QPointF p(x, y);
    if (StarsRect(hover).contains(p)) {
      star = StarAt(hover, x);
      cursor = crHandPoint;
    } else if (ColorBadgeRect(hover).contains(p) || StatusBadgeRect(hover).contains(p)) {
      cursor = crHandPoint;
    }
  }
  SetCursorShape(cursor);
  // Repaints only when the hovered item or star changes, not on every mouse movement.
  if (hover != FHover || star != FHoverStar) {
    FHover = hover;
    FHoverStar = star;
    Repaint();
  }
}

void TFilmstrip::DoMouseLeave() {
  SetCursorShape(crDefault);
  if (FHover != -1 || FHoverStar != 0) {
    FHover = -1;
    FHoverStar = 0;
    Repaint();
  }
}

// ---- painting ----

void TFilmstrip::Paint(QPainter& canvas) {
  canvas.fillRect(rect(), Colour(ThemeSurface));
  if (Count() == 0) return;
  // PaintItem measures and draws the names with this font, so the helpers it calls put the font
  // back after using their own.
  canvas.setFont(UiFont(11));
  int first = 0, last = -1;
  VisibleRange(first, last);
  for (int i = first; i <= last; ++i) PaintItem(canvas, i);
}

void TFilmstrip::PaintItem(QPainter& canvas, int index) {
  const TItem& item = FItems[static_cast<std::size_t>(index)];
  // Kept to restore after the dimmed frame of a picked item, and passed to the drawing helpers for
  // dots, icons and stars.
  const double opacity = canvas.opacity();
  const QRectF box = ItemRect(index);
  const bool current = index == FItemIndex;
  canvas.setPen(Qt::NoPen);
  // One background applies, in this order: current, picked, hovered. A current item that is also
  // picked looks merely current.
  if (current) {
    canvas.setBrush(Colour(ThemeControl));
    canvas.drawRoundedRect(box, 3, 3);
    canvas.setBrush(Qt::NoBrush);
    canvas.setPen(QPen(Colour(ThemeAccent), 2));
    canvas.drawRoundedRect(box.adjusted(1, 1, -1, -1), 3, 3);
  } else if (IsPicked(index)) {
    canvas.setOpacity(opacity * 0.7);
    canvas.setBrush(Colour(ThemeControl));
    canvas.drawRoundedRect(box, 3, 3);
    canvas.setBrush(Qt::NoBrush);
    canvas.setPen(QPen(Colour(ThemeAccent), 1));
    canvas.drawRoundedRect(box.adjusted(1.5, 1.5, -1.5, -1.5), 3, 3);
    canvas.setOpacity(opacity);
  } else if (index == FHover) {
    canvas.setBrush(Colour(ThemeRaised));
    canvas.drawRoundedRect(box, 3, 3);
  }

  const QRectF area = ThumbRect(index);
  const double s = FThumbSize;
  if (item.Thumb) {
    const TBgraPicture& pic = *item.Thumb;
    // Wrapped, not copied: the picture is immutable and outlives the paint.
    const QImage image(pic.Bits(), pic.Width(), pic.Height(), static_cast<qsizetype>(pic.Pitch()), QImage::Format_RGB32);
    const bool turned = item.Rotation == 90 || item.Rotation == 270;
    // Width and height as seen after the rotation, so a turned picture is fitted by its turned
    // shape.
    const double tw = turned ? pic.Height() : pic.Width(), th = turned ? pic.Width() : pic.Height();
    // The smaller ratio fits the whole picture: 256 by 171 in an area of 144 by 96 gives 0.5625
    // and 0.561, so 0.561 is used.
    const double scale = std::min(area.width() / tw, area.height() / th);
    // The steps act on the picture in reverse order: scaled, turned, then moved to the middle of
    // the area. This needs it drawn around the origin, hence the offset of minus half its size.
    QTransform t;
    t.translate(area.center().x(), area.center().y());
    t.rotate(item.Rotation);
    t.scale(scale, scale);
    canvas.save();
    canvas.setRenderHint(QPainter::SmoothPixmapTransform, true);
    canvas.setTransform(t, true);
    canvas.drawImage(QPointF(-pic.Width() / 2.0, -pic.Height() / 2.0), image);
    canvas.restore();
    // The rectangle the picture covers after scaling and turning, in the strip's coordinates, so
    // the badges sit on the picture and not on the empty margin.
    const QRectF bounds(area.center().x() - tw * scale / 2, area.center().y() - th * scale / 2, tw * scale, th * scale);
    PaintCopyBadge(canvas, item, bounds);
    // A preview of a photo that cannot be developed: the failed thumbnail's mark, in the corner
    // the badges leave free.
    if (TPhotoIntake::Known(item.Path) == false) {
      const QRectF badge(bounds.right() - 27, bounds.bottom() - 24, 24, 21);
      canvas.setPen(Qt::NoPen);
      canvas.setBrush(Colour(kBadgeBack));
      canvas.drawRoundedRect(badge, 3, 3);
      const QFont regular = canvas.font();
      canvas.setFont(UiFont(15, false));
      canvas.setPen(Colour(ThemeStatusApproval));
      canvas.drawText(badge, Qt::AlignCenter, QStringLiteral("\u26A0"));
      canvas.setFont(regular);
    }
  } else {
    // A placeholder in the shape of a landscape photo: at size 100 it is 120 wide and 80 high and
    // starts 10 below the top.
    const QRectF holder(area.center().x() - 0.6 * s, area.top() + 0.1 * s, 1.2 * s, area.height() - 0.2 * s);
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(Colour(ThemeRaised));
    canvas.drawRoundedRect(holder, 2, 2);
    PaintCopyBadge(canvas, item, holder);
    if (item.State == tsFailed) DrawThumbFailedMark(canvas, holder);
  }

  PaintMark(canvas, index);

  const QRectF nameRow = NameRect(index);
  canvas.setPen(Colour(!item.Mark.empty() ? ThemeStatusInProgress : current ? ThemeText : ThemeTextDim));
  canvas.drawText(nameRow, Qt::AlignCenter, ElideToWidth(QStr(item.Name), nameRow.width(), canvas.font()));

  // Marks not loaded yet show as none.
  const TPhotoMarks none;
  const TPhotoMarks& shown = item.MarksReady ? item.Marks : none;
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(Colour(kBadgeBack));
  const QRectF colourBadge = ColorBadgeRect(index);
  canvas.drawEllipse(colourBadge);
  DrawMarkDot(canvas, colourBadge.center(), 6.5, shown.Color, opacity);
  const QRectF statusBadge = StatusBadgeRect(index);
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(Colour(kBadgeBack));
  canvas.drawEllipse(statusBadge);
  DrawStatusIcon(canvas, statusBadge.adjusted(2, 2, -2, -2), shown.Status, opacity);

  // While the mouse is over the stars, they preview the rating under it instead of the stored one.
  const int rating = index == FHover && FHoverStar > 0 ? FHoverStar : shown.Rating;
  const QRectF stars = StarsRect(index);
  const std::uint32_t outline = current ? ThemeTextDim : ThemeHover;
  for (int k = 1; k <= 5; ++k) {
    // Centres lie at 7, 21, 35, 49 and 63 from the left, in the middle of the 14 pixel columns
    // that StarAt tells apart.
    const QPointF centre(stars.left() + 14 * (k - 1) + 7, stars.center().y());
    DrawStar(canvas, centre, 5.5, k <= rating, ThemeAccent, outline, opacity);
  }
}

QStringList TFilmstrip::MarkLines(int index) const {
  const TItem& item = FItems[static_cast<std::size_t>(index)];
  if (item.Mark.empty()) return {};
  // Two lines at most, so that a long host name still shows.
  const QFont font = UiFont(10, true);
  const double room = ThumbRect(index).width() - 8 - 8;
  QStringList lines = WrapToWidth(QStr(item.Mark), room, font);
  // Everything after the first line is joined again and cut to fit: lines "studio", "north" and
  // "archive" become "studio" and "north archive", shortened if too wide.
  if (lines.size() > 2) {
    lines[1] = ElideToWidth(QStringList(lines.mid(1)).join(QChar(' ')), room, font);
    lines = lines.mid(0, 2);
  }
  return lines;
}

// Empty for a bad index or an item without a mark, which PaintMark takes as nothing to draw.
QRectF TFilmstrip::MarkRect(int index) const {
  if (index < 0 || index >= Count()) return {};
  const QStringList lines = MarkLines(index);
  if (lines.isEmpty()) return {};
  // Across the thumbnail, under the badges of the colour and the status.
  const QRectF t = ThumbRect(index);
  const double top = std::max(ColorBadgeRect(index).bottom(), StatusBadgeRect(index).bottom()) + 4;
  // The extra 6 in height are the 3 above and 3 below the text that PaintMark leaves free.
  return QRectF(t.left() + 4, top, t.width() - 8, QFontMetricsF(UiFont(10, true)).lineSpacing() * lines.size() + 6);
}

void TFilmstrip::PaintMark(QPainter& canvas, int index) {
  const QRectF band = MarkRect(index);
  if (band.isEmpty()) return;
  const QFont regular = canvas.font();
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(Colour(kCopyBadgeBack));
  canvas.drawRoundedRect(band, 2, 2);
  canvas.setBrush(Colour(ThemeStatusInProgress));
  canvas.drawRect(QRectF(band.left(), band.top(), 3, band.height()));
  canvas.setFont(UiFont(10, true));
  canvas.setPen(Colour(ThemeStatusInProgress));
  canvas.drawText(band.adjusted(8, 3, -2, -3), Qt::AlignLeft | Qt::AlignTop, MarkLines(index).join(QChar('\n')));
  canvas.setFont(regular);
}

void TFilmstrip::PaintCopyBadge(QPainter& canvas, const TItem& item, const QRectF& bounds) {
  if (!IsVirtualKey(item.Path)) return;
  const QString text = QStr(RomanNumeral(KeyCopy(item.Path)));
  const QFont regular = canvas.font();
  const QFont bold = UiFont(11, true);
  const double textWidth = MeasureTextWidth(text, bold);
  const QRectF badge(QPointF(bounds.left() + 3, bounds.bottom() - 20),
                     QPointF(std::min(bounds.left() + 3 + textWidth + 8, bounds.right() - 2), bounds.bottom() - 3));
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(Colour(kCopyBadgeBack));
  canvas.drawRoundedRect(badge, 2, 2);
  canvas.setFont(bold);
  canvas.setPen(Colour(ThemeText));
  canvas.drawText(badge, Qt::AlignCenter, text);
  canvas.setFont(regular);
}

}  // namespace orvid
