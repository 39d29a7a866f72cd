/*
 * Builds small modal windows out of absolutely placed labels and buttons, with no layout object.
 * Sizes come from measuring the text, and positions are rounded to whole pixels. MakeDialogLabel
 * and MakeDialogButton take their size from DialogLabelHeight and DialogButtonWidth, so a caller
 * can use the same functions to place neighbouring items. Each new widget is a child of the parent
 * passed in, which deletes it.
 */
#include "app/UAppDialogKit.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <cmath>

#include "controls/foundation/UTextMeasure.h"

namespace orvid {

void SetupAppDialog(QDialog* dialog, const QString& title) {
  // This replaces the whole flag set, and Qt hides a visible window when its flags change, so call
  // it before showing the dialog.
  dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  dialog->setModal(true);
  dialog->setWindowTitle(title);
}

namespace {

QFont LabelFont(const QFont& base, double size, bool bold) {
  QFont font = base;
  font.setPixelSize(static_cast<int>(std::lround(size)));
  font.setBold(bold);
  return font;
}

}  // namespace

double DialogLabelHeight(const QString& text, double width, double size, bool bold) {
  const double measured = bold ? MeasureTextHeight(text, width, LabelFont(QFont(), size, true))
                               : MeasureTextHeight(text, width, size);
  // At size 12 a text measured at 15.4 rounds to 15 and is raised to 18; one measured at 31 stays
  // 31.
  return std::max(size + 6, std::round(measured));
}

QLabel* MakeDialogLabel(QWidget* parent, const QString& text, double x, double y, double width, double size,
                        std::uint32_t colour, bool bold) {
  auto* label = new QLabel(text, parent);
  // Without this Qt guesses the format, and a text containing tags could be rendered as rich text.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  label->setFont(LabelFont(label->font(), size, bold));
  // The mask drops alpha and the padding keeps six digits: 0xFF0A0B0C gives #0a0b0c.
  label->setStyleSheet(QString("color: #%1; font-size: %2px; font-weight: %3;")
                           .arg(colour & 0xFFFFFF, 6, 16, QChar('0'))
                           .arg(size)
                           .arg(bold ? "bold" : "normal"));
  label->setGeometry(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)),
                     static_cast<int>(std::lround(width)),
                     static_cast<int>(DialogLabelHeight(text, width, size, bold)));
  return label;
}

double DialogButtonWidth(QPushButton* button) {
  // Measured with the font the button draws with (the style sheet sets it), so no caption is cut.
  button->ensurePolished();
  return std::max(100.0, std::round(MeasureTextWidth(button->text(), button->font())) + 32);
}

QPushButton* MakeDialogButton(QWidget* parent, const QString& text, const char* name, double x, double y) {
  auto* button = new QPushButton(text, parent);
  // Set before the width is measured, because polishing applies the style sheet and its rules may
  // select by object name.
  button->setObjectName(name);
  // Push buttons in a QDialog are auto-default otherwise, and Enter could press this one.
  button->setAutoDefault(false);
  button->setGeometry(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)),
                      static_cast<int>(DialogButtonWidth(button)), 28);
  return button;
}

}  // namespace orvid
