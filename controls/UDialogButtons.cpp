#include "controls/UDialogButtons.h"

#include <algorithm>

#include "controls/foundation/UDockLayout.h"
#include "controls/foundation/UTextMeasure.h"

namespace orvid {
namespace {

const char* const kRowName = "dialogbuttons";
// Bottom rows are ordered by y: this one sits below every other.
constexpr double kLowest = 100000;

}  // namespace

double LayoutDialogButtons(QWidget* form, double right, double bottom, const std::vector<QPushButton*>& buttons) {
  const double height = bottom + 38;
  QWidget* row = nullptr;
  if (!buttons.empty() && buttons.front() != nullptr && buttons.front()->parentWidget() != nullptr &&
      buttons.front()->parentWidget()->objectName() == kRowName)
    row = buttons.front()->parentWidget();
  if (row == nullptr) {
    if (form == nullptr) return height;
    row = new QWidget(form);
    row->setObjectName(kRowName);
    // A layout row only: the form's own background shows through.
    row->setStyleSheet(QString("QWidget#%1 { background: transparent; }").arg(kRowName));
    SetWidgetBounds(row, QRectF(0, kLowest, form->width(), height));
    Dock(form, row, TAlign::Bottom);
  } else {
    SetWidgetBounds(row, QRectF(row->x(), kLowest, row->width(), height));
  }
  double x = right;
  for (auto it = buttons.rbegin(); it != buttons.rend(); ++it) {
    QPushButton* button = *it;
    if (button == nullptr) continue;
    // Leaving its former parent takes it out of that parent's layout too.
    if (button->parentWidget() != row) {
      button->setParent(row);
      button->show();
    }
    // Measured with the font the button draws with (the style sheet may set it), so that long
    // captions are never cut.
    button->ensurePolished();
    const double w = std::max(88.0, MeasureTextWidth(button->text(), button->font()) + 32);
    x -= w;
    SetWidgetBounds(button, QRectF(x, 8, w, 30));
    x -= 8;
  }
  return height;
}

}  // namespace orvid
