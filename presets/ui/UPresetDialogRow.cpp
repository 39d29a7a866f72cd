#include "presets/ui/UPresetDialogRow.h"

#include <algorithm>

#include "controls/foundation/UDockLayout.h"
#include "controls/foundation/UTextMeasure.h"

namespace orvid {

void SetUpFixedDialog(QDialog* dialog, const QString& title, int width, int height) {
  dialog->setWindowTitle(title);
  dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  dialog->setModal(true);
  dialog->setFixedSize(width, height);
}

double LayoutPresetDialogButtons(QWidget* form, double right, double bottomMargin,
                                 const std::vector<QPushButton*>& buttons) {
  QWidget* strip = nullptr;
  if (!buttons.empty() && buttons.front()->parentWidget() != nullptr &&
      buttons.front()->parentWidget()->objectName() == "dialogbuttons")
    strip = buttons.front()->parentWidget();
  const double height = bottomMargin + 38;
  if (strip == nullptr) {
    strip = new QWidget(form);
    strip->setObjectName("dialogbuttons");
  }
  // Ordered below every other bottom-docked child.
  SetWidgetBounds(strip, QRectF(0, 100000, form->width(), height));
  Dock(form, strip, TAlign::Bottom);
  double x = right;
  for (auto it = buttons.rbegin(); it != buttons.rend(); ++it) {
    QPushButton* b = *it;
    if (b->parentWidget() != strip) b->setParent(strip);
    const double w = std::max(88.0, MeasureTextWidth(b->text(), 12) + 32);
    x -= w;
    SetWidgetBounds(b, QRectF(x, 8, w, 30));
    b->show();
    x -= 8;
  }
  return height;
}

}  // namespace orvid
