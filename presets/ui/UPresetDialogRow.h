#pragma once
#include <QDialog>
#include <QPushButton>
#include <QWidget>
#include <vector>

namespace orvid {

// The bottom row of buttons of the two preset dialogs: a strip named "dialogbuttons" docked at
// the bottom of the form (reused when the first button already sits in it), bottomMargin + 38
// high; the buttons go from the last to the first leftwards from `right`, 8 apart, at y 8,
// 30 high, each as wide as the larger of 88 and its caption at 12 units plus 32. Returns the
// strip's height.
// Makes a dialog modal and fixed at a client size, with a title and only the system menu and
// the close button in its frame.
void SetUpFixedDialog(QDialog* dialog, const QString& title, int width, int height);

double LayoutPresetDialogButtons(QWidget* form, double right, double bottomMargin,
                                 const std::vector<QPushButton*>& buttons);

}  // namespace orvid
