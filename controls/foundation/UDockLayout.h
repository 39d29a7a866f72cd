#pragma once
#include <QLayout>
#include <QMarginsF>
#include <QRectF>
#include <QScrollArea>
#include <vector>

namespace orvid {

// Where a docked child goes in its parent.
enum class TAlign {
  None,    // keeps the bounds it was given
  Top,     // spans the width at the top, keeps its height
  Bottom,  // spans the width at the bottom, keeps its height
  Left,    // spans the height left after Top and Bottom, keeps its width
  Right,   // the same at the right
  Client,  // fills what is left
};

// Sets a widget's bounds in its parent's local units and lets everyone who depends on its size
// know at once, also while it or its window is hidden (Qt alone would tell them only when the
// widget is shown): its own resize handler and dock layout run now, and the dock layout of its
// parent places its siblings again. Edges are rounded to whole units, so children placed side
// by side stay side by side. Sizes below 0 count as 0.
void SetWidgetBounds(QWidget* widget, const QRectF& bounds);

// The layout of a component table built in code: each child widget has an alignment and
// margins (room kept around it), the parent has padding (room kept inside its edges).
//
// Placing, on the parent's rectangle less the padding:
//  1. Top and Bottom children span the width; a Top child's top is where the previous one
//     ended, a Bottom child's bottom where the previous one began. Top children go in the order
//     of their y (top first); Bottom children in the order of their y too, so the one with the
//     largest y sits nearest the bottom edge (give a row y 100000 to keep it lowest).
//  2. Left and Right children span the height that is left, ordered by x (the largest x nearest
//     the right edge).
//  3. Client children fill the rectangle that is left, less their margins.
//  4. None children keep their bounds.
// The position that orders a child is the one its owner gave it when it was added, or later
// through SetWidgetBounds or a move, not where the layout put it: y (or x) only orders, the
// alignment places. (Resizing a placed child gives it its place on screen as position, so the
// order stays.) Of children with equal positions the one added first is nearest the edge.
// Hidden children take no room.
//
// The layout places its children again at once whenever the parent is resized, a child is
// added, shown, hidden or resized, or an alignment or margin changes; Reflow() does it by hand.
// A child that itself has a dock layout is laid out in the same pass (see SetWidgetBounds).
// With FitHeight the parent's height follows its content: the bottom of the lowest visible
// child plus its bottom margin plus the bottom padding (scroll content uses it).
//
//   auto* dock = new TDockLayout(form);
//   dock->Add(toolbar, TAlign::Top);
//   dock->Add(panel, TAlign::Left, QMarginsF(0, 4, 4, 0));
//   dock->Add(viewer, TAlign::Client);
class TDockLayout : public QLayout {
  Q_OBJECT
 public:
  explicit TDockLayout(QWidget* parent = nullptr);
  ~TDockLayout() override;

  // Makes the widget a child of the parent (when it is not yet) and docks it. Adding a widget
  // that is already here changes its alignment and margins.
  void Add(QWidget* widget, TAlign align, const QMarginsF& margins = {});
  void SetAlign(QWidget* widget, TAlign align);
  void SetMargins(QWidget* widget, const QMarginsF& margins);
  TAlign AlignOf(const QWidget* widget) const;
  QMarginsF MarginsOf(const QWidget* widget) const;
  bool Contains(const QWidget* widget) const;

  void SetPadding(const QMarginsF& padding);
  QMarginsF Padding() const { return padding_; }

  void SetFitHeight(bool fit);
  bool FitHeight() const { return fitHeight_; }

  // Places every child now, in the parent's current rectangle.
  void Reflow();
  // The owner set a child's bounds at a position (SetWidgetBounds tells the layout): that
  // position orders it from now on, and the children are placed again.
  void ChildBoundsSet(QWidget* child, QPoint given);
  // The lowest bottom and rightmost right edge of the visible children with their margins,
  // plus the padding: the size the content needs.
  QSizeF ContentExtent() const;

  // The dock layout of a widget, or null.
  static TDockLayout* Of(const QWidget* widget);

  // QLayout
  void addItem(QLayoutItem* item) override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  int count() const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;
  Qt::Orientations expandingDirections() const override { return {}; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct TEntry {
    QLayoutItem* Item = nullptr;
    TAlign Align = TAlign::None;
    QMarginsF Margins;
    QPoint Order;   // the position the owner gave
    QPoint Placed;  // where the layout put it last
  };
  TEntry* Find(const QWidget* widget);
  const TEntry* Find(const QWidget* widget) const;
  void Place(const QRectF& area);

  std::vector<TEntry> entries_;
  QMarginsF padding_;
  bool fitHeight_ = false;
  bool placing_ = false;
};

// Docks a widget in a parent, giving the parent a dock layout when it has none (a parent with
// another kind of layout is a programming error: the widget is then left where it is).
TDockLayout* Dock(QWidget* parent, QWidget* widget, TAlign align, const QMarginsF& margins = {});

// A vertical scroll box: content as wide as the view, as high as its docked children, scrolled
// by the wheel and the scroll bar. Children go into Content(), normally aligned to the top. A list
// box in it (drop-down list, spin box) takes the wheel only once it has the focus; until then the
// wheel scrolls the box.
class TVertScrollBox : public QScrollArea {
  Q_OBJECT
 public:
  explicit TVertScrollBox(QWidget* parent = nullptr);
  QWidget* Content() const { return content_; }
  TDockLayout* ContentLayout() const { return layout_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  void FitContentWidth();
  QWidget* content_;
  TDockLayout* layout_;
};

}  // namespace orvid
