// The install rule: "cmake --install" into a fresh prefix gives a program that starts from there,
// with the licence texts of every component the about box lists in "licenses" beside it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "app/UFormAbout.h"
#include "fixtures/RunProgram.h"
#include "fixtures/TempDir.h"
#include "fixtures/VirtualDisplay.h"

namespace orvid {
namespace {

namespace fs = std::filesystem;

TEST(Install, InstalledProgramStartsWithItsLicences) {
  test::TTempDir prefix;
  const test::TProgramRun install = test::RunProgram({"cmake", "--install", ORVID_BUILD_DIR, "--prefix", prefix.Path()});
  ASSERT_EQ(install.ExitCode, 0) << install.Output;

  // The program in a folder of its own, reached through bin; the desktop's entry and icon.
  const fs::path program = prefix.File("lib/orvid/orvid");
  ASSERT_TRUE(fs::is_regular_file(program));
  EXPECT_EQ(::access(program.c_str(), X_OK), 0);
  ASSERT_TRUE(fs::is_symlink(prefix.File("bin/orvid")));
  EXPECT_EQ(fs::canonical(prefix.File("bin/orvid")), fs::canonical(program));
  const std::string entry = test::ReadFile(prefix.File("share/applications/orvid.desktop"));
  for (const char* line : {"[Desktop Entry]\n", "\nType=Application\n", "\nName=Orvid\n", "\nExec=orvid\n", "\nIcon=orvid\n"})
    EXPECT_NE(entry.find(line), std::string::npos) << line;
  EXPECT_TRUE(fs::is_regular_file(prefix.File("share/icons/hicolor/256x256/apps/orvid.png")));

  // One text per component the about box names, and nothing else.
  std::set<std::string> expected, found;
  for (const TAboutComponent& c : kAboutComponents) expected.insert(c.LicenseFile);
  for (const auto& f : fs::directory_iterator(prefix.File("lib/orvid/licenses"))) {
    found.insert(f.path().filename().string());
    EXPECT_GT(fs::file_size(f.path()), 500u) << f.path();
  }
  EXPECT_EQ(found, expected);
  // LibRaw's two licences in full, the one the copyright file only points to included.
  const std::string libraw = test::ReadFile(prefix.File("lib/orvid/licenses/LibRaw.txt"));
  EXPECT_NE(libraw.find("COMMON DEVELOPMENT AND DISTRIBUTION LICENSE"), std::string::npos);
  EXPECT_NE(libraw.find("GNU LESSER GENERAL PUBLIC LICENSE"), std::string::npos);
  EXPECT_NE(libraw.find("Version 2.1"), std::string::npos);
  EXPECT_NE(test::ReadFile(prefix.File("lib/orvid/licenses/Qt.txt")).find("GNU LESSER GENERAL PUBLIC LICENSE"),
            std::string::npos);

  // Started as a user would, through bin, off screen: it comes up and closes cleanly.
  test::TTempDir home;
  const std::string timing = home.File("startup.txt");
  test::TRunningProgram run(prefix.File("bin/orvid"), home.Path(), {"-lang=en", "-startuplog=" + timing});
  ASSERT_TRUE(run.Started());
  bool up = false;
  for (int i = 0; i < 900 && !up && run.Running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    up = test::Exists(timing) && test::ReadFile(timing).find(" ms  main window up\n") != std::string::npos;
  }
  EXPECT_TRUE(up);
  EXPECT_NE(test::ReadFile(home.File("orvid/logs/orvid.log")).find("INFO start: Orvid "), std::string::npos);
  const int status = run.Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace orvid
