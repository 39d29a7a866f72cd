/*
 * Makes the small widgets that windows built in code are put together from. Each maker creates its
 * widget under the given parent, which then owns it, and sets the object name. The one-line label
 * keeps its full text and works out the shortened form again at each paint and tip request, so it
 * follows a resize by itself.
 */
#include "app/UFormParts.h"

#include <QEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QToolTip>

namespace orvid {

namespace {

class TLineLabel : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  void paintEvent(QPaintEvent* event) override {
    const QString shown = Shown();
    if (shown == text()) {
      QLabel::paintEvent(event);
      return;
    }
    QPainter painter(this);
    const int m = margin();
    // Shown() takes the margin off the width twice, so the drawing area is inset by the same
    // amount: a width of 100 with a margin of 4 leaves 92 for both.
    style()->drawItemText(&painter, contentsRect().adjusted(m, m, -m, -m), QStyle::visualAlignment(layoutDirection(), alignment()),
                          palette(), isEnabled(), shown, foregroundRole());
  }

  bool event(QEvent* event) override {
    // A tip set on the label itself goes before the automatic one.
    if (event->type() != QEvent::ToolTip || !toolTip().isEmpty()) return QLabel::event(event);
    if (Shown() == text())
      QToolTip::hideText();
    else
      QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
    return true;
  }

 private:
  QString Shown() const {
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width() - 2 * margin());
  }
};

}  // namespace

QWidget* MakePanel(QWidget* parent, const char* name, double width, double height, std::uint32_t fill) {
  auto* w = new QWidget(parent);
  w->setObjectName(name);
  // Zero means no fill, and the widget keeps its default background handling.
  if (fill != 0) {
    w->setAutoFillBackground(true);
    QPalette p = w->palette();
    p.setColor(QPalette::Window, QColor::fromRgba(fill));
    w->setPalette(p);
  }
  w->resize(static_cast<int>(width), static_cast<int>(height));
  return w;
}

QLabel* MakeLabel(QWidget* parent, const char* name) {
  auto* l = new QLabel(parent);
  l->setObjectName(name);
  l->setTextFormat(Qt::PlainText);
  return l;
}

QLabel* MakeLineLabel(QWidget* parent, const char* name) {
  QLabel* l = new TLineLabel(parent);
  l->setObjectName(name);
  l->setTextFormat(Qt::PlainText);
  return l;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* text, double w, double h) {
  auto* b = new QPushButton(QString::fromUtf8(text), parent);
  b->setObjectName(name);
  b->setFocusPolicy(Qt::NoFocus);
  b->resize(static_cast<int>(w), static_cast<int>(h));
  if (w < 40) b->setProperty("compact", true);
  return b;
}

}  // namespace orvid
