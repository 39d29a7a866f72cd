#include "app/UFormStyleGallery.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include "core/ULocalizer.h"

namespace orvid {

TFormStyleGallery::TFormStyleGallery(QWidget* parent) : QMainWindow(parent) {
  setObjectName("formStyleGallery");
  setWindowTitle("Orvid - Style gallery");
  auto* central = new QWidget(this);
  auto* row = new QHBoxLayout(central);
  auto* left = new QGroupBox(QString::fromStdString(LocText("module.library")), central);
  auto* leftLayout = new QVBoxLayout(left);
  leftLayout->addWidget(new QLineEdit(left));
  auto* combo = new QComboBox(left);
  for (const char* key : {"prefs.item.image.background.dark", "prefs.item.image.background.mid",
                          "prefs.item.image.background.black"})
    combo->addItem(QString::fromStdString(LocText(key)));
  leftLayout->addWidget(combo);
  leftLayout->addWidget(new QCheckBox(QString::fromStdString(LocText("prefs.item.image.colorManaged")), left));
  leftLayout->addStretch();
  auto* right = new QGroupBox(QString::fromStdString(LocText("module.develop")), central);
  auto* rightLayout = new QVBoxLayout(right);
  for (int i = 0; i < 4; ++i) {
    auto* s = new QSlider(Qt::Horizontal, right);
    s->setRange(-100, 100);
    rightLayout->addWidget(s);
  }
  rightLayout->addWidget(new QPushButton(QString::fromStdString(LocText("prefs.restore")), right));
  rightLayout->addStretch();
  row->addWidget(left, 1);
  row->addWidget(right, 1);
  setCentralWidget(central);
  resize(1280, 800);
}

}  // namespace orvid
