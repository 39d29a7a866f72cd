/*
 * Sets up a dialog's frame, modality and fixed size; meant to run before it is shown, because
 * setWindowFlags hides a visible widget.
 */
#include "presets/ui/UPresetDialogRow.h"

namespace orvid {

void SetUpFixedDialog(QDialog* dialog, const QString& title, int width, int height) {
  dialog->setWindowTitle(title);
  dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  dialog->setModal(true);
  dialog->setFixedSize(width, height);
}

}  // namespace orvid
