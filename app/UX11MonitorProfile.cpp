/*
 * Finds the ICC profile of the monitor a window is on by asking the X server, and returns the path
 * of a file copy of it. FindProfile goes from the window to its root, has MonitorIndexOf pick a
 * number from the root's monitor list, and reads the root property named after that number. A
 * request that fails on the way gives an empty path, except for the monitor list, whose absence
 * counts as monitor 0.
 */
#include "app/UX11MonitorProfile.h"

#include <QGuiApplication>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

#include "core/UAppFolder.h"
#include "core/UFileUtil.h"
#include "develop/UMonitorProfile.h"

namespace orvid {
namespace {

constexpr std::uint32_t kMaxProfileWords = 16u << 20;  // 64 MB, far beyond any monitor profile

template <typename T>
using TReply = std::unique_ptr<T, decltype(&std::free)>;

// xcb replies come from malloc and belong to the caller, hence std::free; a null reply stays null
// and frees nothing.
template <typename T>
TReply<T> Reply(T* reply) {
  return TReply<T>(reply, &std::free);
}

std::string ReadRootProperty(xcb_connection_t* connection, xcb_window_t root, const std::string& atomName) {
  // The 1 means only if it exists: an unknown name comes back as XCB_ATOM_NONE instead of being
  // created on the server.
  auto atomCookie = xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(atomName.size()), atomName.c_str());
  const auto atom = Reply(xcb_intern_atom_reply(connection, atomCookie, nullptr));
  if (!atom || atom->atom == XCB_ATOM_NONE) return "";
  // The length limit counts 32-bit words. A property of a type other than CARDINAL comes back
  // without value bytes, so it ends as no profile at the length check.
  auto cookie = xcb_get_property(connection, 0, root, atom->atom, XCB_ATOM_CARDINAL, 0, kMaxProfileWords);
  const auto reply = Reply(xcb_get_property_reply(connection, cookie, nullptr));
  if (!reply || reply->format != 8) return "";
  const int length = xcb_get_property_value_length(reply.get());
  if (length <= 0) return "";
  // The length is passed because a profile is binary and may hold zero bytes.
  return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())), static_cast<std::size_t>(length));
}

// The monitors of an X screen in X's order (RandR 1.5); empty when the server cannot tell.
std::vector<QRect> XMonitors(xcb_connection_t* connection, xcb_window_t root) {
  // This reply belongs to the connection's own cache and must not be freed, so it is not wrapped
  // in Reply.
  const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection, &xcb_randr_id);
  if (randr == nullptr || !randr->present) return {};
  const auto version =
      Reply(xcb_randr_query_version_reply(connection, xcb_randr_query_version(connection, 1, 5), nullptr));
  if (!version || version->major_version < 1 || (version->major_version == 1 && version->minor_version < 5)) return {};
  const auto reply =
      Reply(xcb_randr_get_monitors_reply(connection, xcb_randr_get_monitors(connection, root, 1), nullptr));
  if (!reply) return {};
  std::vector<QRect> monitors;
  // Each record is followed by its list of outputs and so varies in size; only the xcb iterator
  // steps over it correctly.
  for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0; xcb_randr_monitor_info_next(&it))
    monitors.emplace_back(it.data->x, it.data->y, it.data->width, it.data->height);
  return monitors;
}

std::string FindProfile(TWindowHandle handle) {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
  if (connection == nullptr || handle == 0) return "";
  const auto window = static_cast<xcb_window_t>(handle);
  // The window's own X screen: each screen keeps its profiles on its root window.
  const auto tree = Reply(xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
  // Only the size is used from here: its x and y are relative to the parent, which may be a window
  // manager's frame. The position comes from the translation to root coordinates below.
  const auto geometry = Reply(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
  if (!tree || !geometry) return "";
  const xcb_window_t root = tree->root;
  int screenNumber = 0;
  for (auto it = xcb_setup_roots_iterator(xcb_get_setup(connection)); it.rem > 0; xcb_screen_next(&it), ++screenNumber)
    if (it.data->root == root) break;
  const auto origin = Reply(
      xcb_translate_coordinates_reply(connection, xcb_translate_coordinates(connection, window, root, 0, 0), nullptr));
  if (!origin) return "";
  const QRect place(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
  const int index = MonitorIndexOf(XMonitors(connection, root), place);
  const std::string atom = index <= 0 ? "_ICC_PROFILE" : "_ICC_PROFILE_" + std::to_string(index);
  const std::string bytes = ReadRootProperty(connection, root, atom);
  if (bytes.empty()) return "";
  const std::string screen = screenNumber == 0 ? std::string() : std::string(".").append(std::to_string(screenNumber));
  // Screen and monitor both go into the name, so their copies don't overwrite each other: screen
  // 0, monitor 0 gives "x11_ICC_PROFILE.icc"; screen 1, monitor 2 gives "x11.1_ICC_PROFILE_2.icc".
  const std::string path = JoinPath(JoinPath(AppDataFolder(), "display"), "x11" + screen + atom + ".icc");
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

// With monitors at x 0-1919 and 1920-3839, a window 400 wide at x 1800 has 120 columns on the
// first and 280 on the second, giving 1. Equal shares go to the lower number, as only a larger
// area replaces the best.
int MonitorIndexOf(const std::vector<QRect>& monitors, const QRect& window) {
  int best = 0;
  long long bestArea = 0;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const QRect common = monitors[i].intersected(window);
    const long long area = common.isEmpty() ? 0 : static_cast<long long>(common.width()) * common.height();
    if (area > bestArea) {
      bestArea = area;
      best = static_cast<int>(i);
    }
  }
  if (bestArea > 0 || monitors.empty()) return best;
  // Off every monitor: the nearest to the window's centre.
  const QPoint centre = window.center();
  long long bestDistance = std::numeric_limits<long long>::max();
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const QRect& m = monitors[i];
    // Zero while the centre lies within the monitor's span, else the distance to the nearer edge.
    // QRect's right() is the last column inside: for 0-1919, a centre at 2000 gives 81.
    const long long dx = centre.x() < m.left()    ? m.left() - centre.x()
                         : centre.x() > m.right() ? centre.x() - m.right()
                                                  : 0;
    const long long dy = centre.y() < m.top()      ? m.top() - centre.y()
                         : centre.y() > m.bottom() ? centre.y() - m.bottom()
                                                   : 0;
    if (dx * dx + dy * dy < bestDistance) {
      bestDistance = dx * dx + dy * dy;
      best = static_cast<int>(i);
    }
  }
  return best;
}

// Needs no platform check: FindProfile looks for the X11 connection at each call.
void InstallX11MonitorProfileFinder() { SetMonitorProfileFinder(&FindProfile); }

}  // namespace orvid
