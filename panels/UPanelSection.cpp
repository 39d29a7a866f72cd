#include "panels/UPanelSection.h"

#include <QEvent>
#include <QPainter>
#include <algorithm>

#include "controls/UDevelopIcons.h"
#include "controls/foundation/UDockLayout.h"
#include "controls/foundation/UTextMeasure.h"
#include "controls/foundation/UThemeTokens.h"

namespace orvid {
namespace {

constexpr double kTopGap = 4;     // above the first item
constexpr double kBottomGap = 4;  // under the column of an open section
constexpr double kItemSpacing = 1;
constexpr std::uint32_t kHeaderHover = 0x0DFFFFFF;

bool SoloModifier(Qt::KeyboardModifiers shift) {
  return shift.testFlag(Qt::AltModifier) || shift.testFlag(Qt::ControlModifier);
}

}  // namespace

TPanelSection::TPanelSection(QWidget* parent) : TOrvidControl(parent) {
  SetHitTest(true);
  content_ = new QWidget(this);
  content_->setObjectName("sectionContent");
  auto* dock = new TDockLayout(content_);
  dock->SetPadding(QMarginsF(0, kTopGap, 0, 0));
  dock->SetFitHeight(true);
  content_->installEventFilter(this);
  SetWidgetBounds(content_, QRectF(0, kHeaderHeight, 100, 0));
  dock->Reflow();
  SetWidgetBounds(this, QRectF(x(), y(), std::max(width(), 100), kHeaderHeight));
  UpdateSize();
}

void TPanelSection::SetTitle(const QString& title) {
  if (title == title_) return;
  title_ = title;
  Repaint();
}

void TPanelSection::SetExpanded(bool expanded) {
  if (expanded == expanded_) return;
  expanded_ = expanded;
  UpdateSize();
}

void TPanelSection::SetModified(bool modified) {
  if (modified == modified_) return;
  modified_ = modified;
  Repaint();
}

void TPanelSection::SetEffectOn(bool on) {
  if (on == effectOn_) return;
  effectOn_ = on;
  Repaint();
}

void TPanelSection::SetFlags(TDevelopSectionFlags flags) {
  flags_ = flags;
  Repaint();
}

void TPanelSection::SetHints(const QString& reset, const QString& effect) {
  resetHint_ = reset;
  effectHint_ = effect;
  if (hover_ == TSectionZone::szReset) SetHint(resetHint_);
  if (hover_ == TSectionZone::szEye) SetHint(effectHint_);
}

double TPanelSection::NextY() const { return content_->height(); }

void TPanelSection::AddItem(QWidget* control, double bottomGap) {
  if (control == nullptr) return;
  // Placed below what is there; the content's dock keeps the order of these positions.
  control->setParent(content_);
  control->move(0, static_cast<int>(NextY()));
  TDockLayout::Of(content_)->Add(control, TAlign::Top, QMarginsF(12, 0, 12, bottomGap + kItemSpacing));
  if (!control->isVisible() && !control->testAttribute(Qt::WA_WState_ExplicitShowHide)) control->show();
  UpdateSize();
}

void TPanelSection::Clear() {
  // Deleted now, not later: the section's height must be right before this returns.
  const QList<QWidget*> items = content_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  for (QWidget* w : items) delete w;
  TDockLayout::Of(content_)->Reflow();
  UpdateSize();
}

void TPanelSection::Relayout() {
  if (relaying_) return;
  relaying_ = true;
  TDockLayout::Of(content_)->Reflow();
  relaying_ = false;
  UpdateSize();
}

void TPanelSection::UpdateSize() {
  content_->setVisible(expanded_);
  SetWidgetBounds(content_, QRectF(0, kHeaderHeight, width(), content_->height()));
  const double h = expanded_ ? NextY() + kHeaderHeight + kBottomGap : kHeaderHeight;
  SetWidgetBounds(this, QRectF(x(), y(), width(), h));
  Repaint();
}

void TPanelSection::Resized() {
  SetWidgetBounds(content_, QRectF(0, kHeaderHeight, width(), content_->height()));
}

bool TPanelSection::eventFilter(QObject* watched, QEvent* event) {
  // The column's height follows its items: the section follows the column.
  if (watched == content_ && event->type() == QEvent::Resize && !relaying_) {
    const double h = expanded_ ? NextY() + kHeaderHeight + kBottomGap : kHeaderHeight;
    if (h != height()) SetWidgetBounds(this, QRectF(x(), y(), width(), h));
  }
  return TOrvidControl::eventFilter(watched, event);
}

QRectF TPanelSection::ZoneRect(TSectionZone zone) const {
  double r = width() - 12;
  QRectF eye, reset;
  if (flags_.Has(TDevelopSectionFlag::sfEye)) {
    eye = QRectF(QPointF(r - 16, 7), QPointF(r, 23));
    r -= 22;
  }
  if (flags_.Has(TDevelopSectionFlag::sfReset)) reset = QRectF(QPointF(r - 16, 7), QPointF(r, 23));
  switch (zone) {
    case TSectionZone::szEye: return eye;
    case TSectionZone::szReset: return reset;
    case TSectionZone::szTitle: return QRectF(0, 0, width(), kHeaderHeight);
    case TSectionZone::szNone: break;
  }
  return QRectF();
}

TSectionZone TPanelSection::HitZone(double x, double y) const {
  if (y < 0 || y > kHeaderHeight) return TSectionZone::szNone;
  auto within = [&](const QRectF& r) {
    return !r.isNull() && x >= r.left() - 3 && x <= r.right() + 3 && y >= r.top() - 4 && y <= r.bottom() + 4;
  };
  if (flags_.Has(TDevelopSectionFlag::sfEye) && within(ZoneRect(TSectionZone::szEye))) return TSectionZone::szEye;
  if (flags_.Has(TDevelopSectionFlag::sfReset) && within(ZoneRect(TSectionZone::szReset)))
    return TSectionZone::szReset;
  return TSectionZone::szTitle;
}

void TPanelSection::SetHover(TSectionZone zone) {
  if (zone == hover_) return;
  hover_ = zone;
  SetHint(zone == TSectionZone::szReset ? resetHint_ : zone == TSectionZone::szEye ? effectHint_ : QString());
  SetCursorShape(zone == TSectionZone::szNone ? crDefault : crHandPoint);
  Repaint();
}

void TPanelSection::MouseMove(Qt::MouseButtons, Qt::KeyboardModifiers, double x, double y) { SetHover(HitZone(x, y)); }

void TPanelSection::DoMouseLeave() { SetHover(TSectionZone::szNone); }

void TPanelSection::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, double x, double y, bool) {
  if (button != Qt::LeftButton) return;
  switch (HitZone(x, y)) {
    case TSectionZone::szTitle:
      expanded_ = !expanded_;
      UpdateSize();
      if (OnToggled) OnToggled(expanded_, SoloModifier(shift));
      break;
    case TSectionZone::szReset:
      if (OnReset) OnReset();
      break;
    case TSectionZone::szEye:
      effectOn_ = !effectOn_;
      Repaint();
      if (OnEffectChanged) OnEffectChanged();
      break;
    case TSectionZone::szNone: break;
  }
}

void TPanelSection::Paint(QPainter& canvas) {
  const float opacity = static_cast<float>(AbsoluteOpacity());
  const double w = width();
  if (hover_ == TSectionZone::szTitle) canvas.fillRect(QRectF(0, 0, w, kHeaderHeight), QColor::fromRgba(kHeaderHover));
  DrawChevronIcon(canvas, QRectF(QPointF(10, 7), QPointF(26, 23)), expanded_, ThemeTextDim, opacity);
  double x = w - 12;
  const bool eye = flags_.Has(TDevelopSectionFlag::sfEye);
  const bool reset = flags_.Has(TDevelopSectionFlag::sfReset);
  if (eye) {
    const QRectF r = ZoneRect(TSectionZone::szEye);
    std::uint32_t colour = hover_ == TSectionZone::szEye ? ThemeText : ThemeTextDim;
    if (!effectOn_) colour = ThemeAccent;
    DrawEyeIcon(canvas, r, effectOn_, colour, opacity);
    x = r.left() - 6;
  }
  if (reset) {
    const QRectF r = ZoneRect(TSectionZone::szReset);
    DrawResetIcon(canvas, r, hover_ == TSectionZone::szReset ? ThemeText : ThemeTextDim, opacity);
    x = r.left() - 6;
  }
  if (modified_ && (eye || reset)) {
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(QColor::fromRgba(ThemeAccent));
    canvas.drawEllipse(QRectF(QPointF(x - 6, 12), QPointF(x, 18)));
    x -= 12;
  }
  const QRectF titleRect(QPointF(30, 0), QPointF(x, kHeaderHeight));
  if (titleRect.width() > 8) {
    const QFont font = UiFont(11, true);
    canvas.setFont(font);
    canvas.setPen(QColor::fromRgba(ThemeText));
    canvas.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    ElideToWidth(title_.toUpper(), titleRect.width(), font));
  }
  canvas.setPen(QPen(QColor::fromRgba(ThemeOutline), 1));
  canvas.drawLine(QPointF(0, height() - 0.5), QPointF(w, height() - 0.5));
}

}  // namespace orvid
