#pragma once
#include <QRect>
#include <optional>

#include "core/USettings.h"

class QWidget;

namespace orvid {

// The window's normal rectangle (client area, screen pixels) and whether it is maximised, taken
// when it closes. A rectangle narrower or lower than 200 is not valid.
TSavedWindow CaptureWindowState(const QWidget& form, const TSavedWindow& previous);
// Puts the window back where it was, before it is shown: the rectangle only when it would still be
// reachable on the screens there are now, maximised when it was (also when the rectangle is not
// applied). An invalid record changes nothing. Window systems that place windows themselves
// (Wayland) ignore the position.
void RestoreWindowState(QWidget& form, const TSavedWindow& saved);
// The rectangle keeps at least 160 x 80 pixels inside the virtual screen grown by 120 on every
// side. The virtual screen is the union of all screens unless one is given.
bool IsPlacementVisible(const QRect& rect, std::optional<QRect> virtualScreen = std::nullopt);
// The bounding rectangle of every screen.
QRect VirtualScreenRect();

}  // namespace orvid
