/*
 * Shows a list of photo keys as a grid of equal cells, each with its picture, its label and, under
 * the mouse, a remove cross. FRects runs parallel to FPaths, so a change of the list must be
 * followed by Layout before painting or hit testing reads both with one index. Pictures,
 * rotations, failures and outdated marks are kept by key instead, so they survive a new order of
 * the list. A click changes no state here: it fires OnActivate or OnRemove, and the active key and
 * the list change through SetActive and SetPaths.
 */
#include "panels/USurveyGrid.h"

#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include <algorithm>
#include <cmath>

#include "controls/UFilmstrip.h"
#include "controls/foundation/UQtString.h"
#include "controls/foundation/UThemeTokens.h"
#include "core/ULocalizer.h"
#include "core/UVirtualCopy.h"
#include "render/ui/UPictureImage.h"

namespace orvid {

namespace {

constexpr double kGutter = 10;
constexpr double kLabel = 22;

void FillRound(QPainter& canvas, const QRectF& r, double radius, std::uint32_t argb) {
  QPainterPath path;
  path.addRoundedRect(r, radius, radius);
  canvas.fillPath(path, QColor::fromRgba(argb));
}

int LongerSide(const IBgraPicture& picture) {
  return picture ? std::max(picture->Width(), picture->Height()) : 0;
}

}  // namespace

TSurveyGrid::TSurveyGrid(QWidget* parent) : TOrvidControl(parent) {}

std::vector<QRectF> TSurveyGrid::LayoutCells(int count, double width, double height) {
  // A negative count would become a huge size in the cast, so it is raised to 0 first. An area too
  // small still returns one empty rect per key, which keeps the indices in step with FPaths.
  std::vector<QRectF> rects(static_cast<std::size_t>(std::max(count, 0)));
  if (count <= 0 || width <= 20 || height <= 20) return rects;
  int best = 0;
  double bestScore = 0;
  for (int c = 1; c <= count; ++c) {
    // Rounds up: 7 pictures in 3 columns give (7 + 2) / 3 = 3 rows, the last holding one picture.
    const int r = (count + c - 1) / c;
    const double cw = (width - kGutter * (c + 1)) / c;
    const double ch = (height - kGutter * (r + 1)) / r;
    // The width of the largest 3:2 picture that fits above the label. Four photos in 800 x 600
    // with 2 columns give cw = 385, ch = 285 and p = min(385, 394.5) = 385; 1 column gives only
    // 173.25 and 3 columns about 253, so 2 columns win.
    const double p = std::min(cw, (ch - kLabel) * 1.5);
    // A picture without room scores nothing: squaring a negative width would reward it.
    if (p <= 0) continue;
    const double score = p * p / 1.5;
    // Strictly greater, so on a tie the smaller column count stays.
    if (score > bestScore) {
      bestScore = score;
      best = c;
    }
  }
  // No column count leaves room above the label. The empty rects are skipped by Paint and CellAt.
  if (best == 0) return std::vector<QRectF>(static_cast<std::size_t>(count));
  const int c = best;
  const int r = (count + c - 1) / c;
  const double cw = (width - kGutter * (c + 1)) / c;
  const double ch = (height - kGutter * (r + 1)) / r;
  // Fills row by row: with 3 columns, index 4 lands in column 1 of row 1, both counted from 0.
  for (int i = 0; i < count; ++i)
    rects[static_cast<std::size_t>(i)] =
        QRectF(kGutter + (i % c) * (cw + kGutter), kGutter + (i / c) * (ch + kGutter), cw, ch);
  return rects;
}

QRectF TSurveyGrid::PictureArea(const QRectF& cell) {
  return QRectF(QPointF(cell.left() + 4, cell.top() + 4), QPointF(cell.right() - 4, cell.bottom() - kLabel));
}
QRectF TSurveyGrid::LabelArea(const QRectF& cell) {
  return QRectF(QPointF(cell.left() + 4, cell.bottom() - kLabel), QPointF(cell.right() - 4, cell.bottom() - 2));
}
QRectF TSurveyGrid::CrossRect(const QRectF& cell) {
  // A 24-unit square set 8 units in from the top right corner. It lies inside the cell, so CellAt
  // has to report it apart from the cell itself.
  return QRectF(QPointF(cell.right() - 32, cell.top() + 8), QPointF(cell.right() - 8, cell.top() + 32));
}

void TSurveyGrid::Layout() { FRects = LayoutCells(static_cast<int>(FPaths.size()), width(), height()); }

void TSurveyGrid::Resized() {
  Layout();
  Repaint();
}

void TSurveyGrid::SetPaths(const std::vector<std::string>& paths) {
  FPaths = paths;
  // Searches the new list, so FPaths must be assigned before the four clean-ups below.
  const auto listed = [&](const std::string& key) { return std::find(FPaths.begin(), FPaths.end(), key) != FPaths.end(); };
  std::erase_if(FPictures, [&](const auto& entry) { return !listed(entry.first); });
  std::erase_if(FRotations, [&](const auto& entry) { return !listed(entry.first); });
  std::erase_if(FFailed, [&](const std::string& key) { return !listed(key); });
  std::erase_if(FOutdated, [&](const std::string& key) { return !listed(key); });
  // The hover indices belong to the old cells and could now point at another photo or past the
  // end.
  FHover = -1;
  FHoverCross = -1;
  Layout();
  Repaint();
}

bool TSurveyGrid::HasPicture(const std::string& path) const { return FPictures.contains(path); }

IBgraPicture TSurveyGrid::Picture(const std::string& path) const {
  const auto it = FPictures.find(path);
  return it == FPictures.end() ? nullptr : it->second;
}

int TSurveyGrid::PictureSide(const std::string& path) const {
  const auto it = FPictures.find(path);
  return it == FPictures.end() ? 0 : LongerSide(it->second);
}

void TSurveyGrid::SetPicture(const std::string& path, IBgraPicture picture, int rotation) {
  if (!picture) return;
  if (std::find(FPaths.begin(), FPaths.end(), path) == FPaths.end()) return;
  // The size test protects only a picture that is still current. With a side of 2048 stored, one
  // of 256 is dropped; after Outdate the same one is taken. An equal size replaces the stored
  // picture.
  if (!FOutdated.contains(path) && LongerSide(picture) < PictureSide(path)) return;
  FPictures[path] = std::move(picture);
  FRotations[path] = rotation;
  FFailed.erase(path);
  FOutdated.erase(path);
  Repaint();
}

void TSurveyGrid::Outdate(const std::string& path) {
  // Without a stored picture there is nothing to mark: PictureSide is then 0, so SetPicture
  // accepts any size anyway.
  if (HasPicture(path)) FOutdated.insert(path);
}

void TSurveyGrid::SetFailed(const std::string& path) {
  // A current picture outranks a failure, and a repeated failure returns before the repaint.
  if ((HasPicture(path) && !Outdated(path)) || FFailed.contains(path)) return;
  if (std::find(FPaths.begin(), FPaths.end(), path) == FPaths.end()) return;
  // An outdated picture would show edits the photo no longer has.
  FPictures.erase(path);
  FRotations.erase(path);
  FOutdated.erase(path);
  FFailed.insert(path);
  Repaint();
}

int TSurveyGrid::CellSidePx() const {
  if (FRects.empty()) return 0;
  const QRectF& first = FRects.front();
  // All cells share one size, so the first stands for the rest. An empty rect gives max(0, -22) =
  // 0.
  return static_cast<int>(std::lround(std::max(first.width(), first.height() - kLabel) * devicePixelRatioF()));
}

void TSurveyGrid::SetActive(const std::string& path) {
  if (FActive == path) return;
  FActive = path;
  Repaint();
}

void TSurveyGrid::SetEmptyText(const QString& text) {
  FEmptyText = text;
  Repaint();
}

int TSurveyGrid::CellAt(QPointF point, bool* onCross) const {
  if (onCross) *onCross = false;
  for (std::size_t i = 0; i < FRects.size(); ++i) {
    // The gutter keeps cells apart, so the first hit is the only one.
    if (FRects[i].isEmpty() || !FRects[i].contains(point)) continue;
    if (onCross) *onCross = CrossRect(FRects[i]).contains(point);
    return static_cast<int>(i);
  }
  return -1;
}

void TSurveyGrid::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers, double x, double y, bool) {
  if (button != Qt::LeftButton) return;
  bool cross = false;
  const int cell = CellAt(QPointF(x, y), &cross);
  if (cell < 0) return;
  // A copy, because a handler may call SetPaths, which replaces the strings in FPaths while the
  // key is still in use.
  const std::string key = FPaths[static_cast<std::size_t>(cell)];
  // The cross lies within the cell, so it is tested first: a click on it never activates the photo
  // as well.
  if (cross) {
    if (OnRemove) OnRemove(key);
  } else if (OnActivate) {
    OnActivate(key);
  }
}

void TSurveyGrid::MouseMove(Qt::MouseButtons, Qt::KeyboardModifiers, double x, double y) {
  bool cross = false;
  const int cell = CellAt(QPointF(x, y), &cross);
  const int crossCell = cross ? cell : -1;
  SetCursorShape(cell >= 0 ? crHandPoint : crDefault);
  // Moves within the same cell and cross state end here, without a new hint or a repaint.
  if (cell == FHover && crossCell == FHoverCross) return;
  FHover = cell;
  FHoverCross = crossCell;
  SetHint(crossCell >= 0 ? QStr(LocText("survey.remove.hint")) : QString());
  Repaint();
}

void TSurveyGrid::DoMouseLeave() {
  FHover = -1;
  FHoverCross = -1;
  Repaint();
}

void TSurveyGrid::Paint(QPainter& canvas) {
  if (FPaths.empty()) {
    if (FEmptyText.isEmpty()) return;
    canvas.setPen(QColor::fromRgba(ThemeTextDim));
    canvas.drawText(QRectF(rect()), Qt::AlignCenter | Qt::TextWordWrap, FEmptyText);
    return;
  }
  for (std::size_t i = 0; i < FRects.size(); ++i) {
    const QRectF& cell = FRects[i];
    if (cell.isEmpty()) continue;
    const std::string& key = FPaths[i];
    const bool active = key == FActive;
    const bool hovered = static_cast<int>(i) == FHover;
    // The active look wins over the hover fill, but a hovered active cell still gets its cross
    // below.
    if (active) {
      FillRound(canvas, cell, 4, ThemeControl);
      canvas.setPen(QPen(QColor::fromRgba(ThemeAccent), 2));
      canvas.setBrush(Qt::NoBrush);
      // Moved in by half of the 2-unit pen, so the outline stays inside the cell.
      canvas.drawRoundedRect(cell.adjusted(1, 1, -1, -1), 4, 4);
    } else if (hovered) {
      FillRound(canvas, cell, 4, ThemeRaised);
    }

    const QRectF area = PictureArea(cell);
    const auto picture = FPictures.find(key);
    if (picture != FPictures.end() && area.width() > 0 && area.height() > 0) {
      const auto rotation = FRotations.find(key);
      const int rho = rotation == FRotations.end() ? 0 : rotation->second;
      const double w = picture->second->Width();
      const double h = picture->second->Height();
      // A quarter turn swaps the sides for fitting only. A 6000 x 4000 picture at 90 degrees in a
      // 300 x 300 area gets s = min(300 / 4000, 300 / 6000) = 0.05; it is drawn as 300 x 200 and
      // the transform turns it to 200 x 300.
      const bool swap = rho == 90 || rho == 270;
      const double fitW = swap ? h : w;
      const double fitH = swap ? w : h;
      const double s = std::min(area.width() / fitW, area.height() / fitH);
      const QPointF centre = area.center();
      // Keeps the turn and the smoothing hint away from the label and the cross.
      canvas.save();
      if (rho != 0) {
        QTransform turn;
        // The steps apply to points in reverse: move the centre to the origin, turn, move back.
        // The picture thus turns in place.
        turn.translate(centre.x(), centre.y());
        turn.rotate(rho);
        turn.translate(-centre.x(), -centre.y());
        // True combines the turn with the painter's current transform instead of replacing it.
        canvas.setTransform(turn, true);
      }
      canvas.setRenderHint(QPainter::SmoothPixmapTransform);
      canvas.drawImage(QRectF(centre.x() - w * s / 2, centre.y() - h * s / 2, w * s, h * s),
                       WrapBgraPicture(picture->second));
      canvas.restore();
    } else if (area.width() > 0 && area.height() > 0) {
      const QRectF holder =
          area.adjusted(area.width() * 0.1, area.height() * 0.15, -area.width() * 0.1, -area.height() * 0.15);
      FillRound(canvas, holder, 3, ThemeRaised);
      if (FFailed.contains(key)) DrawThumbFailedMark(canvas, holder);
    }

    canvas.setPen(QColor::fromRgba(active ? ThemeText : ThemeTextDim));
    canvas.save();
    // Cuts a long name at the label's edges, so it cannot run into the next cell.
    canvas.setClipRect(LabelArea(cell));
    canvas.drawText(LabelArea(cell), Qt::AlignCenter | Qt::TextSingleLine, QStr(CopyDisplayName(key)));
    canvas.restore();

    // Drawn last, so the cross lies on top of the picture.
    if (hovered) {
      const QRectF cross = CrossRect(cell);
      FillRound(canvas, cross, 4, 0xD0202020);
      canvas.setPen(QPen(QColor::fromRgba(static_cast<int>(i) == FHoverCross ? ThemeText : ThemeTextDim), 2));
      const QRectF x = cross.adjusted(7, 7, -7, -7);
      canvas.drawLine(x.topLeft(), x.bottomRight());
      canvas.drawLine(x.topRight(), x.bottomLeft());
    }
  }
}

}  // namespace orvid
