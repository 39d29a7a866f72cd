#include "controls/UOrvidSlider.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QLinearGradient>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "controls/foundation/UQtString.h"
#include "controls/foundation/UTextMeasure.h"
#include "controls/foundation/UThemeTokens.h"

namespace orvid {
namespace {

constexpr double kWidth = 200;
constexpr double kSliderHeight = 44;
constexpr int kEditWidth = 64;
constexpr int kEditHeight = 22;
constexpr double kSliderCaptionGap = 8;  // between caption and edit box
constexpr double kCaptionRow = 22;  // presses above this line do not touch the track
constexpr double kTrackInset = 6;
constexpr double kTrackTop = 26;
constexpr double kThumbRadius = 6;
constexpr std::uint32_t kThumbIdle = 0xFFC4C4C4;
constexpr double kSameValue = 1e-12;

// Equal within a relative 1e-12 (and an absolute 1e-12 near zero).
bool SameValue(double a, double b) {
  const double epsilon = std::max(std::min(std::abs(a), std::abs(b)) * 1e-12, 1e-12);
  return std::abs(a - b) <= epsilon;
}

// The user's locale; numbers never grouped, so what is shown can be typed back.
QLocale NumberLocale() {
  QLocale locale;
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  return locale;
}

}  // namespace

TOrvidSlider::TOrvidSlider(QWidget* parent) : TOrvidControl(parent) {
  resize(static_cast<int>(kWidth), static_cast<int>(kSliderHeight));
  edit_ = new QLineEdit(this);
  edit_->setObjectName("sliderValue");
  edit_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  edit_->installEventFilter(this);
  PlaceEdit();
  edit_->setText(FormatValue(value_));
}

TOrvidSlider::~TOrvidSlider() {
  // A box that loses the focus while the slider goes commits nothing.
  edit_->removeEventFilter(this);
}

void TOrvidSlider::SetCaption(const std::string& caption) {
  const QString text = QStr(caption);
  if (text == caption_) return;
  caption_ = text;
  Repaint();
}

double TOrvidSlider::SnapValue(double v) const {
  if (step_ > 0) v = min_ + std::nearbyint((v - min_) / step_) * step_;  // ties to even, no integer overflow
  if (v < min_) v = min_;
  if (v > max_) v = max_;
  const int k = std::max(decimals_, 0) + 2;
  const double scale = std::pow(10.0, k);
  const double product = v * scale;
  if (std::abs(product) < 4503599627370496.0)  // 2^52: beyond it a double has no fraction left
    v = std::nearbyint(product) / scale;
  return v;
}

void TOrvidSlider::SetValue(double value) {
  if (!std::isfinite(value)) return;
  value = SnapValue(value);
  if (std::abs(value - value_) <= kSameValue) return;
  value_ = value;
  SyncEdit();
  Repaint();
  if (OnChange) OnChange();
}

void TOrvidSlider::SetRange(double min, double max, double defaultValue, double step, int decimals) {
  min_ = min;
  max_ = max;
  step_ = step;
  decimals_ = decimals;
  default_ = defaultValue;
  if (default_ < min_) default_ = min_;
  if (default_ > max_) default_ = max_;
  value_ = SnapValue(default_);
  SyncEdit();
  Repaint();
}

void TOrvidSlider::SetTrackGradient(std::uint32_t from, std::uint32_t to) {
  trackFrom_ = from;
  trackTo_ = to;
  Repaint();
}

void TOrvidSlider::SetTrackStops(std::vector<std::uint32_t> colours) {
  stops_ = std::move(colours);
  Repaint();
}

void TOrvidSlider::Reset() { SetValue(default_); }

QString TOrvidSlider::FormatValue(double value) const {
  const int decimals = std::max(decimals_, 0);
  const QLocale locale = NumberLocale();
  // Fifteen significant digits: past them fixed notation would show digits a double does not hold.
  if (std::abs(value) >= 1e15) return locale.toString(value, 'g', 15);
  // No "-0" for a small negative value that rounds to zero.
  if (std::abs(value) < 0.5 * std::pow(10.0, -decimals)) value = 0;
  return locale.toString(value, 'f', decimals);
}

bool TOrvidSlider::ParseTyped(const QString& text, double& value) {
  qsizetype first = 0, last = text.size();
  while (first < last && text[first].unicode() <= ' ') ++first;
  while (last > first && text[last - 1].unicode() <= ' ') --last;
  QString t = text.mid(first, last - first);
  const QLocale locale = NumberLocale();
  const QString point = locale.decimalPoint();
  t.replace(QChar('.'), point);
  t.replace(QChar(','), point);
  bool ok = false;
  const double v = locale.toDouble(t, &ok);
  // "nan" and "inf" read as numbers; they must never reach the value (nor the edits saved from it).
  if (!ok || !std::isfinite(v)) return false;
  value = v;
  return true;
}

QRectF TOrvidSlider::TrackRect() const {
  return QRectF(QPointF(kTrackInset, kTrackTop), QPointF(width() - kTrackInset, height()));
}

double TOrvidSlider::ValueToX(double value) const {
  const QRectF r = TrackRect();
  if (min_ >= max_) return r.left();
  if (LogActive())
    return r.left() + (std::log(std::max(value, min_)) - std::log(min_)) / (std::log(max_) - std::log(min_)) * r.width();
  return r.left() + (value - min_) / (max_ - min_) * r.width();
}

double TOrvidSlider::XToValue(double x) const {
  const QRectF r = TrackRect();
  if (r.width() <= 0) return min_;
  if (LogActive()) return std::exp(std::log(min_) + (x - r.left()) / r.width() * (std::log(max_) - std::log(min_)));
  return min_ + (x - r.left()) / r.width() * (max_ - min_);
}

void TOrvidSlider::SyncEdit() {
  // The text being typed is left alone; a box with the focus but nothing typed since its value
  // was committed follows the value (an undo from the window, say).
  if (edit_ != nullptr && (!edit_->hasFocus() || !edit_->isModified())) edit_->setText(FormatValue(value_));
}

void TOrvidSlider::CommitEdit() {
  // Only typing is read: the shown text of a value with more digits than it shows would round it.
  double typed = 0;
  if (edit_->isModified() && ParseTyped(edit_->text(), typed)) SetValue(typed);
  edit_->setText(FormatValue(value_));
}

void TOrvidSlider::PlaceEdit() { edit_->setGeometry(width() - kEditWidth, 0, kEditWidth, kEditHeight); }

bool TOrvidSlider::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edit_) {
    if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        CommitEdit();
        return true;
      }
      if (key == Qt::Key_Escape) {
        // The typing is dropped and the box left, so that the window's keys work again.
        edit_->setText(FormatValue(value_));
        edit_->clearFocus();
        return true;
      }
    } else if (event->type() == QEvent::FocusOut) {
      CommitEdit();
    }
  }
  return TOrvidControl::eventFilter(watched, event);
}

void TOrvidSlider::Paint(QPainter& canvas) {
  const double w = width();
  canvas.setFont(UiFont(12));
  canvas.setPen(Colour(ThemeTextDim));
  // A caption too long for its room (some languages) ends in "…" rather than in half a letter.
  const double captionWidth = w - kEditWidth - kSliderCaptionGap;
  canvas.drawText(QRectF(0, 0, captionWidth, kCaptionRow), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                  ElideToWidth(caption_, captionWidth, canvas.font()));

  const QRectF r = TrackRect();
  const double cy = r.top() + r.height() / 2 - 2;
  const QRectF bar(QPointF(r.left(), cy - 2), QPointF(r.right(), cy + 2));
  canvas.setPen(Qt::NoPen);
  auto gradient = [&](double left, double right, std::uint32_t from, std::uint32_t to) {
    QLinearGradient g(QPointF(left, cy), QPointF(right, cy));
    g.setColorAt(0, Colour(from));
    g.setColorAt(1, Colour(to));
    return QBrush(g);
  };
  if (stops_.size() >= 2) {
    // n - 1 segments, each a gradient from its stop to the next: one gradient with the stops at
    // equal distances draws them without seams between the segments.
    QLinearGradient g(QPointF(bar.left(), cy), QPointF(bar.right(), cy));
    const double n = static_cast<double>(stops_.size() - 1);
    for (std::size_t i = 0; i < stops_.size(); ++i) g.setColorAt(static_cast<double>(i) / n, Colour(stops_[i]));
    canvas.fillRect(bar, QBrush(g));
  } else if (trackFrom_ != 0 || trackTo_ != 0) {
    canvas.setBrush(gradient(bar.left(), bar.right(), trackFrom_, trackTo_));
    canvas.drawRoundedRect(bar, 2, 2);
  } else {
    canvas.setBrush(Colour(ThemeSurface));
    canvas.drawRoundedRect(bar, 2, 2);
    // The value fill grows from the default either way.
    const double a = ValueToX(default_), b = ValueToX(value_);
    if (std::abs(b - a) > 0.5) {
      canvas.setBrush(Colour(ThemeAccent));
      canvas.drawRoundedRect(QRectF(QPointF(std::min(a, b), bar.top()), QPointF(std::max(a, b), bar.bottom())), 2, 2);
    }
  }

  if (!SameValue(default_, min_) && !SameValue(default_, max_)) {
    const double xd = ValueToX(default_);
    canvas.fillRect(QRectF(QPointF(xd - 0.5, bar.bottom() + 3), QPointF(xd + 0.5, bar.bottom() + 7)),
                    Colour(ThemeHover));
  }

  const std::uint32_t face = dragging_ ? ThemeAccentLight : hover_ ? ThemeText : kThumbIdle;
  canvas.setBrush(Colour(face));
  canvas.setPen(QPen(Colour(ThemeOutline), 1));
  canvas.drawEllipse(QPointF(ValueToX(value_), cy), kThumbRadius, kThumbRadius);
}

void TOrvidSlider::MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, double x, double y, bool) {
  if (button != Qt::LeftButton || y < kCaptionRow) return;
  if (OnBeginDrag) OnBeginDrag();
  dragging_ = true;
  dragStartX_ = x;
  if (shift.testFlag(Qt::ShiftModifier)) {
    dragStartValue_ = value_;  // fine drag: the thumb stays where it is
  } else {
    dragStartValue_ = XToValue(x);
    SetValue(dragStartValue_);
  }
  // Leaving the box commits what was typed there.
  if (edit_->hasFocus()) edit_->clearFocus();
  Repaint();
}

void TOrvidSlider::MouseMove(Qt::MouseButtons, Qt::KeyboardModifiers shift, double x, double) {
  if (!dragging_) return;
  if (!shift.testFlag(Qt::ShiftModifier)) {
    SetValue(XToValue(x));
  } else if (LogActive()) {
    SetValue(XToValue(ValueToX(dragStartValue_) + (x - dragStartX_) / 10));
  } else {
    SetValue(dragStartValue_ + (x - dragStartX_) * (max_ - min_) / std::max(TrackRect().width(), 1.0) / 10);
  }
}

void TOrvidSlider::MouseUp(Qt::MouseButton, Qt::KeyboardModifiers, double, double) {
  if (!dragging_) return;
  dragging_ = false;
  Repaint();
  if (OnEndDrag) OnEndDrag();
}

bool TOrvidSlider::MouseWheel(Qt::KeyboardModifiers shift, int wheelDelta, double, double) {
  const double s = wheelDelta > 0 ? 1 : wheelDelta < 0 ? -1 : 0;
  const bool fine = shift.testFlag(Qt::ShiftModifier);
  if (LogActive()) {
    SetValue(value_ * (1 + s * 0.01 * (fine ? 5 : 1)));
  } else {
    const double d = step_ > 0 ? step_ : (max_ - min_) / 100;
    SetValue(value_ + s * (fine ? 10 * d : d));
  }
  return true;
}

void TOrvidSlider::DblClick() { Reset(); }

void TOrvidSlider::DoMouseEnter() {
  hover_ = true;
  Repaint();
}

void TOrvidSlider::DoMouseLeave() {
  hover_ = false;
  Repaint();
}

void TOrvidSlider::Resized() { PlaceEdit(); }

}  // namespace orvid
