#pragma once
#include <QString>
#include <cstdint>

class QDialog;
class QLabel;
class QPushButton;
class QWidget;

namespace orvid {

// The pieces the application's small modal windows share.

// A fixed-size dialog with only the system menu and the close box, titled, over its owner.
void SetupAppDialog(QDialog* dialog, const QString& title);

// A plain-text label, word-wrapped, aligned to the top, not taking the mouse, at a size in
// points, bold or not, in a colour; as high as its text wrapped at the width, but at least the
// size plus 6.
QLabel* MakeDialogLabel(QWidget* parent, const QString& text, double x, double y, double width, double size,
                        std::uint32_t colour, bool bold = false);
// The height MakeDialogLabel gives a text.
double DialogLabelHeight(const QString& text, double width, double size, bool bold = false);

// A button 28 high, as wide as its text at 12 points (rounded) plus 32 but at least 100, at (x, y).
QPushButton* MakeDialogButton(QWidget* parent, const QString& text, const char* name, double x, double y);
double DialogButtonWidth(QPushButton* button);

}  // namespace orvid
