#include "app/UX11MonitorProfile.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "core/UAppFolder.h"
#include "core/UFileUtil.h"
#include "develop/UMonitorProfile.h"

namespace orvid {
namespace {

constexpr std::uint32_t kMaxProfileWords = 16u << 20;  // 64 MB, far beyond any monitor profile

std::string ReadRootProperty(xcb_connection_t* connection, const std::string& atomName) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
  if (it.rem <= 0) return "";
  const xcb_window_t root = it.data->root;
  auto atomCookie = xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(atomName.size()), atomName.c_str());
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
      xcb_intern_atom_reply(connection, atomCookie, nullptr), &std::free);
  if (!atom || atom->atom == XCB_ATOM_NONE) return "";
  auto cookie = xcb_get_property(connection, 0, root, atom->atom, XCB_ATOM_CARDINAL, 0, kMaxProfileWords);
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
      xcb_get_property_reply(connection, cookie, nullptr), &std::free);
  if (!reply || reply->format != 8) return "";
  const int length = xcb_get_property_value_length(reply.get());
  if (length <= 0) return "";
  return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())), static_cast<std::size_t>(length));
}

std::string FindProfile(TWindowHandle window) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (x11 == nullptr || x11->connection() == nullptr) return "";
  QWidget* widget = QWidget::find(static_cast<WId>(window));
  QScreen* screen = widget != nullptr ? widget->screen() : QGuiApplication::primaryScreen();
  const int index = screen != nullptr ? static_cast<int>(QGuiApplication::screens().indexOf(screen)) : 0;
  const std::string atom = index <= 0 ? "_ICC_PROFILE" : "_ICC_PROFILE_" + std::to_string(index);
  const std::string bytes = ReadRootProperty(x11->connection(), atom);
  if (bytes.empty()) return "";
  const std::string path = JoinPath(JoinPath(AppDataFolder(), "display"), "x11" + atom + ".icc");
  // Rewritten only when the profile changed, so its time stamp (and the display key) stays put.
  const auto old = TryReadFileBytes(path);
  if (!old || *old != bytes) {
    try {
      SaveTextAtomic(path, bytes, false, false);
    } catch (const std::exception&) {
      return "";
    }
  }
  return path;
}

}  // namespace

void InstallX11MonitorProfileFinder() { SetMonitorProfileFinder(&FindProfile); }

}  // namespace orvid
