#include "app/UWindowState.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace orvid {

QRect VirtualScreenRect() {
  QRect all;
  for (const QScreen* screen : QGuiApplication::screens()) all = all.united(screen->geometry());
  return all;
}

bool IsPlacementVisible(const QRect& rect, std::optional<QRect> virtualScreen) {
  const QRect screen = virtualScreen ? *virtualScreen : VirtualScreenRect();
  // QRect's right() and bottom() are one short of the edge; compare exclusive edges.
  const long long sl = screen.x() - 120LL, st = screen.y() - 120LL;
  const long long sr = screen.x() + static_cast<long long>(screen.width()) + 120;
  const long long sb = screen.y() + static_cast<long long>(screen.height()) + 120;
  const long long l = std::max<long long>(rect.x(), sl);
  const long long t = std::max<long long>(rect.y(), st);
  const long long r = std::min<long long>(rect.x() + static_cast<long long>(rect.width()), sr);
  const long long b = std::min<long long>(rect.y() + static_cast<long long>(rect.height()), sb);
  return r - l >= 160 && b - t >= 80;
}

TSavedWindow CaptureWindowState(const QWidget& form, const TSavedWindow& previous) {
  TSavedWindow out;
  const Qt::WindowStates states = form.windowState();
  const bool maximised = (states & (Qt::WindowMaximized | Qt::WindowFullScreen)) != 0;
  // Qt keeps the normal rectangle of a maximised or minimised window; a window that was never
  // shown normal has none, and then the previous record stands.
  const QRect normal = maximised || (states & Qt::WindowMinimized) ? form.normalGeometry() : form.geometry();
  if (normal.isEmpty()) {
    out = previous;
    out.Maximized = maximised && previous.Valid;
    return out;
  }
  out.Left = normal.x();
  out.Top = normal.y();
  out.Width = normal.width();
  out.Height = normal.height();
  out.Maximized = maximised;
  out.Valid = out.Width >= 200 && out.Height >= 200;
  return out;
}

void RestoreWindowState(QWidget& form, const TSavedWindow& saved) {
  if (!saved.Valid) return;
  const QRect rect(saved.Left, saved.Top, saved.Width, saved.Height);
  // Tested also for a window about to be maximised: its restore size must come back on screen.
  if (saved.Width >= 200 && saved.Height >= 200 && IsPlacementVisible(rect)) form.setGeometry(rect);
  if (saved.Maximized) form.setWindowState(form.windowState() | Qt::WindowMaximized);
}

}  // namespace orvid
