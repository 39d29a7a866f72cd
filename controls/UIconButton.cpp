/*
 * Builds push buttons whose face is painted by a child widget laid over them. The create functions
 * make a button without text and give it a TIconHolder, which follows the button's size through an
 * event filter and paints the icon, then the caption. Qt's parent ownership ties the lifetimes
 * together: the button owns the holder and the holder owns the filter, so nothing here is deleted
 * by hand.
 */
#include "controls/UIconButton.h"

#include <QEvent>
#include <QPainter>
#include <cmath>

#include "controls/foundation/UQtString.h"
#include "controls/foundation/UTextMeasure.h"
#include "controls/foundation/UThemeTokens.h"

namespace orvid {
namespace {

constexpr double kIconSize = 16;
constexpr double kIconLeft = 10;   // icon-and-text buttons: room left of the icon
constexpr double kCaptionGap = 6;  // between icon and caption
constexpr double kCaptionRight = 10;
constexpr double kCaptionSize = 12;

// Keeps the holder over the whole button.
class TFillParent : public QObject {
 public:
  // The child must already have a parent, which is used without a check. The geometry is set at
  // once because a resize event comes only with a later change of size.
  TFillParent(QWidget* child) : QObject(child), child_(child) {
    child_->parentWidget()->installEventFilter(this);
    child_->setGeometry(child_->parentWidget()->rect());
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize && watched == child_->parentWidget())
      child_->setGeometry(child_->parentWidget()->rect());
    // False lets the button handle its own events as well.
    return false;
  }

 private:
  QWidget* child_;
};

// Sizes are rounded to the nearest pixel rather than cut, so a measured width of 79.6 becomes 80.
QPushButton* NewButton(QWidget* parent, double width, double height) {
  auto* button = new QPushButton(parent);
  button->setText(QString());
  button->setGeometry(0, 0, static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height)));
  return button;
}

}  // namespace

TIconHolder::TIconHolder(QWidget* parent, TIconPainter painter, QString caption)
    : QWidget(parent), painter_(std::move(painter)), caption_(std::move(caption)) {
  setObjectName("iconHolder");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  new TFillParent(this);
}

void TIconHolder::SetPainter(TIconPainter painter) {
  painter_ = std::move(painter);
  update();
}

QRectF TIconHolder::IconRect() const {
  const double h = height();
  // Without a caption the icon is centred: in a 28 x 28 button it starts at (28 - 16) / 2 = 6 both
  // ways.
  if (caption_.isEmpty()) return QRectF((width() - kIconSize) / 2, (h - kIconSize) / 2, kIconSize, kIconSize);
  return QRectF(kIconLeft, (h - kIconSize) / 2, kIconSize, kIconSize);
}

void TIconHolder::paintEvent(QPaintEvent*) {
  QPainter canvas(this);
  canvas.setRenderHint(QPainter::Antialiasing);
  canvas.setRenderHint(QPainter::TextAntialiasing);
  if (painter_) {
    // isEnabled() is false also while a parent is disabled.
    if (isEnabled())
      painter_(canvas, IconRect(), ThemeText, 1);
    else
      painter_(canvas, IconRect(), ThemeTextDim, static_cast<float>(ThemeDisabledOpacity));
  }
  if (!caption_.isEmpty()) {
    // The caption keeps its colour when the button is disabled.
    const QRectF icon = IconRect();
    const double left = icon.right() + kCaptionGap;
    // Icon painters set the canvas opacity themselves, so a dimmed value could otherwise carry
    // over to the caption.
    canvas.setOpacity(1);
    canvas.setFont(UiFont(kCaptionSize));
    canvas.setPen(QColor::fromRgba(ThemeText));
    canvas.drawText(QRectF(left, 0, width() - left - kCaptionRight, height()),
                    Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, caption_);
  }
}

QPushButton* CreateIconButton(QWidget* parent, TIconPainter painter, const std::string& hint, double width,
                              double height) {
  QPushButton* button = NewButton(parent, width, height);
  button->setToolTip(QStr(hint));
  new TIconHolder(button, std::move(painter));
  return button;
}

QPushButton* CreateIconTextButton(QWidget* parent, const std::string& caption, TIconPainter painter, double height) {
  const QString text = QStr(caption);
  // Mirrors the layout in paintEvent: a caption 50 wide gives 50 + 10 + 16 + 6 + 10 = 92, and
  // painting then has 92 - 32 - 10 = 50 left for the text. Change both together.
  const double width = MeasureTextWidth(text, kCaptionSize) + kIconLeft + kIconSize + kCaptionGap + kCaptionRight;
  QPushButton* button = NewButton(parent, width, height);
  new TIconHolder(button, std::move(painter), text);
  return button;
}

TIconHolder* IconHolderOf(const QPushButton* button) {
  // The null name matches a holder of any name; the search stays among direct children.
  return button != nullptr ? button->findChild<TIconHolder*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

}  // namespace orvid
