#pragma once
#include <QRectF>
#include <QString>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "controls/foundation/UOrvidControl.h"
#include "develop/UBgraPicture.h"
#include "core/USignal.h"

namespace orvid {

// The library's survey: the picked photos side by side, as large as the area allows. The active
// one is outlined; a click on another activates it, the cross on the hovered one leaves it out.
// It shows only what it is given: the keys, and per key a picture with its rotation.
class TSurveyGrid : public TOrvidControl {
  Q_OBJECT
 public:
  using TSurveyEvent = TSignal<void(const std::string& path)>;

  explicit TSurveyGrid(QWidget* parent = nullptr);

  const std::vector<std::string>& Paths() const { return FPaths; }
  // Keeps the pictures of keys still listed only; lays out and repaints.
  void SetPaths(const std::vector<std::string>& paths);
  bool HasPicture(const std::string& path) const;
  // The stored picture; nil without one.
  IBgraPicture Picture(const std::string& path) const;
  // The longer side of the stored picture, 0 without one.
  int PictureSide(const std::string& path) const;
  // Stored only for a listed key and only when at least as large as the stored one, so a late
  // small thumbnail never replaces a large picture; an outdated picture gives way to any new one.
  // Rotation in degrees: 0, 90, 180 or 270.
  void SetPicture(const std::string& path, IBgraPicture picture, int rotation);
  // The photo's edits changed: its stored picture no longer shows it. It stays on screen until
  // the next picture of the key comes, which replaces it whatever its size.
  void Outdate(const std::string& path);
  bool Outdated(const std::string& path) const { return FOutdated.contains(path); }
  // The photo's picture could not be made: its placeholder shows the strip's failure mark until a
  // picture comes. Only for a listed key without a picture, or whose picture is outdated.
  void SetFailed(const std::string& path);
  bool Failed(const std::string& path) const { return FFailed.contains(path); }
  // The larger of the first cell's width and its picture height in device pixels; 0 without cells.
  int CellSidePx() const;

  const std::string& Active() const { return FActive; }
  void SetActive(const std::string& path);
  const QString& EmptyText() const { return FEmptyText; }
  void SetEmptyText(const QString& text);

  TSurveyEvent OnActivate;  // left click on a cell outside its cross
  TSurveyEvent OnRemove;    // left click on a cell's cross

  const std::vector<QRectF>& Cells() const { return FRects; }
  int HoverCell() const { return FHover; }
  int HoverCross() const { return FHoverCross; }
  // The cell under a point, -1 for none; `onCross` tells whether the point is on its cross.
  int CellAt(QPointF point, bool* onCross = nullptr) const;

  // The cells for n pictures in an area: a 10-unit gutter around and between cells, the column
  // count that gives a 3:2 picture the most room; no cells when none has room.
  static std::vector<QRectF> LayoutCells(int count, double width, double height);
  static QRectF PictureArea(const QRectF& cell);
  static QRectF LabelArea(const QRectF& cell);
  static QRectF CrossRect(const QRectF& cell);

 protected:
  void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, double x, double y, bool doubleClick) override;
  void MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, double x, double y) override;
  void DoMouseLeave() override;
  void Paint(QPainter& canvas) override;
  void Resized() override;

 private:
  void Layout();

  std::vector<std::string> FPaths;
  std::map<std::string, IBgraPicture> FPictures;
  std::map<std::string, int> FRotations;
  std::set<std::string> FFailed;
  std::set<std::string> FOutdated;  // keys whose stored picture shows edits they no longer have
  std::vector<QRectF> FRects;
  std::string FActive;
  int FHover = -1;
  int FHoverCross = -1;
  QString FEmptyText;
};

}  // namespace orvid
