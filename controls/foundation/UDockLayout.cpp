#include "controls/foundation/UDockLayout.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollBar>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace orvid {
namespace {

// A child hidden on purpose; one that is hidden only because it was never shown yet still
// counts, as it appears with its parent.
bool TakesRoom(const QWidget* w) {
  return !w->isWindow() && !(w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide));
}

struct TPlaced {
  QWidget* Widget;
  QMarginsF Margins;
  QPoint Order;
  int Index;
};

// The scroll box a widget lies in, or null.
TVertScrollBox* ScrollBoxOf(QWidget* widget) {
  for (QWidget* w = widget->parentWidget(); w != nullptr && !w->isWindow(); w = w->parentWidget())
    if (auto* box = qobject_cast<TVertScrollBox*>(w)) return box;
  return nullptr;
}

// A list box of a scroll box: a drop-down list or a spin box, whose choice the wheel changes.
QWidget* ScrolledListBox(QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget == nullptr || (qobject_cast<QComboBox*>(widget) == nullptr && qobject_cast<QAbstractSpinBox*>(widget) == nullptr))
    return nullptr;
  return ScrollBoxOf(widget) != nullptr ? widget : nullptr;
}

// A list box inside a scroll box takes the wheel only once it has the focus (a click, Tab): a wheel
// turned over it on the way down the box scrolls the box and leaves its choice alone. One filter
// on the application serves every scroll box and every list box that comes into one, made in
// whatever order; sliders and the other painted controls keep the wheel they take.
class TScrolledListWheel : public QObject {
 public:
  using QObject::QObject;

  static void Install() {
    static QPointer<TScrolledListWheel> installed;
    if (installed != nullptr || qApp == nullptr) return;
    installed = new TScrolledListWheel(qApp);
    qApp->installEventFilter(installed);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type != QEvent::Wheel && type != QEvent::Polish && type != QEvent::ParentChange) return false;
    QWidget* box = ScrolledListBox(watched);
    if (box == nullptr) return false;
    if (type != QEvent::Wheel) {
      // The wheel passing over it must not hand it the focus on the way, as Qt's default does.
      if (box->focusPolicy() == Qt::WheelFocus) box->setFocusPolicy(Qt::StrongFocus);
      return false;
    }
    if (box->hasFocus()) return false;
    // Left to the parents, up to the scroll box's view, which scrolls.
    event->ignore();
    return true;
  }
};

}  // namespace

void SetWidgetBounds(QWidget* widget, const QRectF& bounds) {
  if (widget == nullptr) return;
  const int left = qRound(bounds.left());
  const int top = qRound(bounds.top());
  const int right = qRound(bounds.left() + std::max(0.0, bounds.width()));
  const int bottom = qRound(bounds.top() + std::max(0.0, bounds.height()));
  const QRect target(left, top, std::max(0, right - left), std::max(0, bottom - top));
  const QRect old = widget->geometry();
  if (old == target) return;
  widget->setGeometry(target);
  const QSize now = widget->size();  // after Qt applied the widget's own limits
  if (now != old.size() && !widget->isVisible()) {
    // Qt keeps the resize event of a hidden widget until it is shown; deliver it now so that
    // its handler and its layout see the new size before anyone reads it.
    QResizeEvent event(now, old.size());
    QCoreApplication::sendEvent(widget, &event);
    widget->setAttribute(Qt::WA_PendingResizeEvent, false);
  }
  // The position given orders the child, not where the layout put it meanwhile: a shown child
  // is placed again already while Qt moves it.
  if (TDockLayout* parentDock = TDockLayout::Of(widget->parentWidget()))
    parentDock->ChildBoundsSet(widget, target.topLeft());
}

TDockLayout::TDockLayout(QWidget* parent) : QLayout(parent) {
  setContentsMargins(0, 0, 0, 0);
  setSpacing(0);
  setSizeConstraint(QLayout::SetNoConstraint);
}

TDockLayout::~TDockLayout() {
  placing_ = true;  // what is taken out while the layout goes places nothing
  for (TEntry& e : entries_) {
    if (QWidget* w = e.Item->widget()) w->removeEventFilter(this);
    delete e.Item;
  }
  entries_.clear();
}

TDockLayout* TDockLayout::Of(const QWidget* widget) {
  return widget != nullptr ? qobject_cast<TDockLayout*>(widget->layout()) : nullptr;
}

TDockLayout::TEntry* TDockLayout::Find(const QWidget* widget) {
  for (TEntry& e : entries_)
    if (e.Item->widget() == widget) return &e;
  return nullptr;
}

const TDockLayout::TEntry* TDockLayout::Find(const QWidget* widget) const {
  return const_cast<TDockLayout*>(this)->Find(widget);
}

void TDockLayout::Add(QWidget* widget, TAlign align, const QMarginsF& margins) {
  if (widget == nullptr) return;
  QWidget* parent = parentWidget();
  if (TEntry* e = Find(widget)) {
    e->Align = align;
    e->Margins = margins;
    Reflow();
    return;
  }
  if (parent != nullptr && widget->parentWidget() != parent) widget->setParent(parent);
  entries_.push_back({new QWidgetItem(widget), align, margins, widget->pos(), QPoint(-1, -1)});
  widget->installEventFilter(this);
  // Qt would show a child added to a visible parent only later, from the event loop.
  if (parent != nullptr && parent->isVisible() && TakesRoom(widget)) widget->show();
  invalidate();
  Reflow();
}

void TDockLayout::SetAlign(QWidget* widget, TAlign align) {
  if (TEntry* e = Find(widget); e != nullptr && e->Align != align) {
    e->Align = align;
    Reflow();
  }
}

void TDockLayout::SetMargins(QWidget* widget, const QMarginsF& margins) {
  if (TEntry* e = Find(widget); e != nullptr && e->Margins != margins) {
    e->Margins = margins;
    Reflow();
  }
}

TAlign TDockLayout::AlignOf(const QWidget* widget) const {
  const TEntry* e = Find(widget);
  return e != nullptr ? e->Align : TAlign::None;
}

QMarginsF TDockLayout::MarginsOf(const QWidget* widget) const {
  const TEntry* e = Find(widget);
  return e != nullptr ? e->Margins : QMarginsF();
}

bool TDockLayout::Contains(const QWidget* widget) const { return Find(widget) != nullptr; }

void TDockLayout::SetPadding(const QMarginsF& padding) {
  if (padding_ == padding) return;
  padding_ = padding;
  Reflow();
}

void TDockLayout::SetFitHeight(bool fit) {
  if (fitHeight_ == fit) return;
  fitHeight_ = fit;
  Reflow();
}

void TDockLayout::addItem(QLayoutItem* item) {
  if (item == nullptr) return;
  entries_.push_back({item, TAlign::None, {}, item->widget() != nullptr ? item->widget()->pos() : QPoint(), QPoint(-1, -1)});
  if (QWidget* w = item->widget()) w->installEventFilter(this);
  Reflow();
}

QLayoutItem* TDockLayout::itemAt(int index) const {
  return index >= 0 && index < count() ? entries_[static_cast<std::size_t>(index)].Item : nullptr;
}

QLayoutItem* TDockLayout::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  QLayoutItem* item = entries_[static_cast<std::size_t>(index)].Item;
  entries_.erase(entries_.begin() + index);
  if (QWidget* w = item->widget()) w->removeEventFilter(this);
  Reflow();  // the others take the room it had
  return item;
}

int TDockLayout::count() const { return static_cast<int>(entries_.size()); }

QSize TDockLayout::sizeHint() const {
  const QSizeF s = ContentExtent();
  return QSize(static_cast<int>(std::ceil(s.width())), static_cast<int>(std::ceil(s.height())));
}

QSize TDockLayout::minimumSize() const { return QSize(0, 0); }

void TDockLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  if (placing_) return;
  Place(QRectF(rect));
}

void TDockLayout::ChildBoundsSet(QWidget* child, QPoint given) {
  if (placing_) return;
  // A child that only changed its size where the layout put it (a control fitting its
  // content) keeps its order: its siblings' orders need not match where they stand now.
  if (TEntry* e = Find(child); e != nullptr && given != e->Placed) e->Order = given;
  Reflow();
}

void TDockLayout::Reflow() {
  QWidget* parent = parentWidget();
  if (parent == nullptr || placing_) return;
  Place(QRectF(parent->contentsRect()));
}

QSizeF TDockLayout::ContentExtent() const {
  double right = padding_.left();
  double bottom = padding_.top();
  for (const TEntry& e : entries_) {
    const QWidget* w = e.Item->widget();
    if (w == nullptr || !TakesRoom(w)) continue;
    const QRect g = w->geometry();
    right = std::max(right, g.x() + g.width() + e.Margins.right());
    bottom = std::max(bottom, g.y() + g.height() + e.Margins.bottom());
  }
  return QSizeF(right + padding_.right(), bottom + padding_.bottom());
}

void TDockLayout::Place(const QRectF& area) {
  QWidget* parent = parentWidget();
  if (parent == nullptr) return;
  placing_ = true;
  std::vector<TPlaced> tops, bottoms, lefts, rights, clients;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const TEntry& e = entries_[i];
    QWidget* w = e.Item->widget();
    if (w == nullptr || !TakesRoom(w)) continue;
    const TPlaced p{w, e.Margins, e.Order, static_cast<int>(i)};
    switch (e.Align) {
      case TAlign::Top: tops.push_back(p); break;
      case TAlign::Bottom: bottoms.push_back(p); break;
      case TAlign::Left: lefts.push_back(p); break;
      case TAlign::Right: rights.push_back(p); break;
      case TAlign::Client: clients.push_back(p); break;
      case TAlign::None: break;
    }
  }
  // Nearest the edge first; equal positions in the order the children were added.
  auto nearStart = [](auto pos) {
    return [pos](const TPlaced& a, const TPlaced& b) {
      return pos(a) != pos(b) ? pos(a) < pos(b) : a.Index < b.Index;
    };
  };
  auto nearEnd = [](auto pos) {
    return [pos](const TPlaced& a, const TPlaced& b) {
      return pos(a) != pos(b) ? pos(a) > pos(b) : a.Index < b.Index;
    };
  };
  auto y = [](const TPlaced& p) { return p.Order.y(); };
  auto x = [](const TPlaced& p) { return p.Order.x(); };
  std::sort(tops.begin(), tops.end(), nearStart(y));
  std::sort(bottoms.begin(), bottoms.end(), nearEnd(y));
  std::sort(lefts.begin(), lefts.end(), nearStart(x));
  std::sort(rights.begin(), rights.end(), nearEnd(x));

  QRectF r = area.marginsRemoved(padding_);
  double top = r.top(), bottom = r.bottom(), left = r.left(), right = r.right();
  for (const TPlaced& p : tops) {
    const double h = p.Widget->height();
    const double y0 = top + p.Margins.top();
    SetWidgetBounds(p.Widget, QRectF(left + p.Margins.left(), y0, right - left - p.Margins.left() - p.Margins.right(), h));
    top = y0 + h + p.Margins.bottom();
  }
  for (const TPlaced& p : bottoms) {
    const double h = p.Widget->height();
    const double y0 = bottom - p.Margins.bottom() - h;
    SetWidgetBounds(p.Widget, QRectF(left + p.Margins.left(), y0, right - left - p.Margins.left() - p.Margins.right(), h));
    bottom = y0 - p.Margins.top();
  }
  for (const TPlaced& p : lefts) {
    const double w = p.Widget->width();
    const double x0 = left + p.Margins.left();
    SetWidgetBounds(p.Widget, QRectF(x0, top + p.Margins.top(), w, bottom - top - p.Margins.top() - p.Margins.bottom()));
    left = x0 + w + p.Margins.right();
  }
  for (const TPlaced& p : rights) {
    const double w = p.Widget->width();
    const double x0 = right - p.Margins.right() - w;
    SetWidgetBounds(p.Widget, QRectF(x0, top + p.Margins.top(), w, bottom - top - p.Margins.top() - p.Margins.bottom()));
    right = x0 - p.Margins.left();
  }
  for (const TPlaced& p : clients) {
    SetWidgetBounds(p.Widget, QRectF(left + p.Margins.left(), top + p.Margins.top(),
                                     right - left - p.Margins.left() - p.Margins.right(),
                                     bottom - top - p.Margins.top() - p.Margins.bottom()));
  }
  for (TEntry& e : entries_)
    if (QWidget* w = e.Item->widget()) e.Placed = w->pos();
  placing_ = false;

  if (fitHeight_) {
    const int height = static_cast<int>(std::ceil(ContentExtent().height()));
    if (height != parent->height()) SetWidgetBounds(parent, QRectF(parent->x(), parent->y(), parent->width(), height));
  }
}

bool TDockLayout::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (placing_ || !watched->isWidgetType()) return false;
  if (type != QEvent::Resize && type != QEvent::Move && type != QEvent::ShowToParent && type != QEvent::HideToParent)
    return false;
  auto* w = static_cast<QWidget*>(watched);
  TEntry* e = Find(w);
  if (e == nullptr) return false;
  // Moved by someone else than the layout (Qt also reports the layout's own moves late, when a
  // hidden child is shown): that position orders it now.
  if (type == QEvent::Move && w->pos() != e->Placed) e->Order = w->pos();
  Reflow();
  return false;
}

TDockLayout* Dock(QWidget* parent, QWidget* widget, TAlign align, const QMarginsF& margins) {
  if (parent == nullptr || widget == nullptr) return nullptr;
  TDockLayout* dock = TDockLayout::Of(parent);
  if (dock == nullptr) {
    if (parent->layout() != nullptr) return nullptr;
    dock = new TDockLayout(parent);
  }
  dock->Add(widget, align, margins);
  return dock;
}

TVertScrollBox::TVertScrollBox(QWidget* parent) : QScrollArea(parent) {
  TScrolledListWheel::Install();
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  content_ = new QWidget;
  content_->setObjectName("scrollContent");
  layout_ = new TDockLayout(content_);
  layout_->SetFitHeight(true);
  setWidget(content_);
  FitContentWidth();
}

void TVertScrollBox::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  FitContentWidth();
}

bool TVertScrollBox::viewportEvent(QEvent* event) {
  // The view narrows when the scroll bar comes up.
  if (event->type() == QEvent::Resize) FitContentWidth();
  return QScrollArea::viewportEvent(event);
}

void TVertScrollBox::FitContentWidth() {
  // The content is as wide as what the view shows (less the scroll bar when it is up).
  const int width = viewport()->width();
  if (content_->width() != width)
    SetWidgetBounds(content_, QRectF(content_->x(), content_->y(), width, content_->height()));
}

}  // namespace orvid
