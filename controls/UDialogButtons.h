#pragma once
#include <QPushButton>
#include <QWidget>
#include <vector>

namespace orvid {

// Lays out the bottom row of a dialog's buttons: a row named "dialogbuttons" docked at the
// bottom of the form below every other bottom row (made on the first call, found again through
// the first button's parent later, for example after a language switch), ABottom + 38 high.
// The buttons sit 8 below its top, 30 high and 8 apart, each as wide as its caption at size 12
// plus 32 but at least 88, the last one's right edge at ARight. Returns the row's height.
double LayoutDialogButtons(QWidget* form, double right, double bottom, const std::vector<QPushButton*>& buttons);

}  // namespace orvid
