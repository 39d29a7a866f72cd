#pragma once
#include <QDialog>
#include <QPushButton>
#include <QWidget>
#include <vector>

namespace orvid {

// Makes a dialog modal and fixed at a client size, with a title and only the system menu and
// the close button in its frame.
void SetUpFixedDialog(QDialog* dialog, const QString& title, int width, int height);

}  // namespace orvid
