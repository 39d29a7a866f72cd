// Which monitor's profile the program takes on X11: the one X numbers for the window's place, on
// the window's own X screen.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "app/UX11MonitorProfile.h"
#include "fixtures/IccBuilder.h"
#include "fixtures/TempDir.h"
#include "fixtures/VirtualDisplay.h"

namespace orvid {
namespace {

TEST(X11Monitor, MonitorIndexFollowsXsOrderNotTheScreensList) {
  // X's list as RandR gives it; the primary monitor need not come first in it.
  const std::vector<QRect> monitors = {QRect(1920, 0, 1280, 1024), QRect(0, 0, 1920, 1080), QRect(3200, 0, 800, 600)};
  struct TCase {
    QRect window;
    int index;
    const char* why;
  };
  const TCase cases[] = {
      {QRect(100, 100, 800, 600), 1, "wholly on the second monitor of X's list"},
      {QRect(2000, 50, 600, 400), 0, "wholly on the first"},
      {QRect(1700, 100, 800, 600), 0, "more of it on the first than on the second"},
      {QRect(1500, 100, 800, 600), 1, "more of it on the second"},
      {QRect(3100, 0, 300, 300), 2, "more on the third than on the first"},
      {QRect(5000, 100, 100, 100), 2, "on none: the nearest"},
      {QRect(-900, 2000, 100, 100), 1, "on none, below and left: the nearest"},
  };
  for (const TCase& c : cases) EXPECT_EQ(MonitorIndexOf(monitors, c.window), c.index) << c.why;
  EXPECT_EQ(MonitorIndexOf({}, QRect(0, 0, 10, 10)), 0);
}

struct TXDisconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

using TXConnection = std::unique_ptr<xcb_connection_t, TXDisconnect>;

// Puts the bytes as "_ICC_PROFILE" on the root window of each X screen of the display, in order,
// through the connection given (open for as long as the properties are needed: a server whose
// last client goes starts afresh, without them).
bool SetRootProfiles(const TXConnection& c, const std::vector<std::string>& profiles) {
  if (!c || xcb_connection_has_error(c.get())) return false;
  auto cookie = xcb_intern_atom(c.get(), 0, 12, "_ICC_PROFILE");
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(xcb_intern_atom_reply(c.get(), cookie, nullptr),
                                                                       &std::free);
  if (!atom) return false;
  std::size_t i = 0;
  for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c.get())); it.rem > 0 && i < profiles.size(); xcb_screen_next(&it), ++i)
    xcb_change_property(c.get(), XCB_PROP_MODE_REPLACE, it.data->root, atom->atom, XCB_ATOM_CARDINAL, 8,
                        static_cast<std::uint32_t>(profiles[i].size()), profiles[i].data());
  return xcb_flush(c.get()) > 0 && i == profiles.size();
}

std::string ProfileBytes(const char* name, double gamma) {
  const std::vector<std::uint8_t> bytes = test::TIccBuilder::SrgbLike(name, gamma).Build();
  return std::string(bytes.begin(), bytes.end());
}

// Two X screens, each with a profile on its root window; the program opens on the second one.
TEST(X11Monitor, ProfileOfTheWindowsOwnXScreen) {
  test::TVirtualDisplay display(std::vector<std::string>{"800x600x24", "800x600x24"});
  ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start";
  const std::string first = ProfileBytes("Screen zero", 2.2), second = ProfileBytes("Screen one", 1.8);
  const TXConnection x(xcb_connect(display.Name().c_str(), nullptr));
  ASSERT_TRUE(SetRootProfiles(x, {first, second}));
  test::TTempDir profile;
  test::TRunningProgram program(ORVID_EXE, profile.Path(), {"-lang=en"}, display.Name() + ".1");
  ASSERT_TRUE(program.Started());
  // The finder keeps the bytes it read in the application folder, named after where they came
  // from; the program looks as soon as its window is shown.
  const std::filesystem::path folder = profile.File("orvid/display");
  std::vector<std::pair<std::string, std::string>> found;
  for (int i = 0; i < 900 && found.empty() && program.Running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().extension() == ".icc")
        found.emplace_back(it->path().filename().string(), test::ReadFile(it->path().string()));
  }
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].first, "x11.1_ICC_PROFILE.icc");
  EXPECT_TRUE(found[0].second == second) << "the profile of another X screen was taken";
}

}  // namespace
}  // namespace orvid
