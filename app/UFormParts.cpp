#include "app/UFormParts.h"

#include <QLabel>
#include <QPushButton>

namespace orvid {

QWidget* MakePanel(QWidget* parent, const char* name, double width, double height, std::uint32_t fill) {
  auto* w = new QWidget(parent);
  w->setObjectName(name);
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

QPushButton* MakeButton(QWidget* parent, const char* name, const char* text, double w, double h) {
  auto* b = new QPushButton(QString::fromUtf8(text), parent);
  b->setObjectName(name);
  b->setFocusPolicy(Qt::NoFocus);
  b->resize(static_cast<int>(w), static_cast<int>(h));
  if (w < 40) b->setProperty("compact", true);
  return b;
}

}  // namespace orvid
