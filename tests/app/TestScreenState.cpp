// The monitor's display transform and the GPU renderer without a window: real ICC profiles in a
// temporary folder (found through the test override or a profile finder), the real renderer on
// the machine's OpenGL device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/UScreenState.h"
#include "core/UAppLocalization.h"
#include "core/ULocalizer.h"
#include "develop/UMonitorProfile.h"
#include "fixtures/IccBuilder.h"
#include "fixtures/MonitorFinder.h"
#include "fixtures/TempDir.h"
#include "render/gpu/UGpuRenderer.h"

namespace orvid {
namespace {

void English() {
  Localizer().SetTextProvider(&LanguageResourceText);
  Localizer().SetLanguage(TAppLanguage::alEnglish);
}

void WriteProfile(const std::string& path, const char* name, double gamma) {
  const std::vector<std::uint8_t> bytes = test::TIccBuilder::SrgbLike(name, gamma).Build();
  test::WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

TEST(ScreenState, DisplayFollowsTheProfileAndTheSwitch) {
  test::TTempDir dir;
  const std::string profile = dir.File("monitor.icc");
  WriteProfile(profile, "Gamma 2.2 monitor", 2.2);
  test::TScopedEnv env("ORVID_TEST_DISPLAY_PROFILE", profile.c_str());
  TScreenState screen;
  EXPECT_EQ(screen.Display(), SrgbDisplay()) << "sRGB until the monitor was looked at";
  EXPECT_TRUE(screen.DisplayKey().empty());

  // The first look-up finds the profile and is not told.
  TDisplayCheck check = screen.CheckDisplay(0, false, true, false);
  EXPECT_TRUE(check.LookedUp);
  EXPECT_TRUE(check.Changed);
  EXPECT_FALSE(check.Tell);
  EXPECT_EQ(check.Status, msProfile);
  ASSERT_NE(screen.Display(), nullptr);
  EXPECT_EQ(screen.Display()->Name(), "Gamma 2.2 monitor");
  EXPECT_EQ(screen.DisplayKey().rfind("on|" + profile + "|", 0), 0u) << screen.DisplayKey();

  // Later changes of the key are told, also when the transform stays the shared sRGB one.
  struct TStep {
    bool managed;
    const char* profile;  // nullptr: the one written above
    bool changed;
    std::uint8_t status;
    const char* name;
  };
  const TStep steps[] = {
      {false, nullptr, true, msOff, nullptr},
      {true, "/nonexistent/monitor.icc", false, msNoProfile, nullptr},
      {true, nullptr, true, msProfile, "Gamma 2.2 monitor"},
  };
  for (const TStep& s : steps) {
    SCOPED_TRACE(std::string(s.managed ? "on " : "off ") + (s.profile != nullptr ? s.profile : "profile"));
    test::TScopedEnv step("ORVID_TEST_DISPLAY_PROFILE", s.profile != nullptr ? s.profile : profile.c_str());
    check = screen.CheckDisplay(0, false, s.managed, false);
    EXPECT_TRUE(check.LookedUp);
    EXPECT_TRUE(check.Tell);
    EXPECT_EQ(check.Changed, s.changed);
    EXPECT_EQ(check.Status, s.status);
    if (s.name != nullptr)
      EXPECT_EQ(screen.Display()->Name(), s.name);
    else
      EXPECT_EQ(screen.Display(), SrgbDisplay());
  }
  EXPECT_EQ(screen.DisplayKey().rfind("on|", 0), 0u);

  // An unchanged key is no look-up, forced or not.
  const IDisplayTransform before = screen.Display();
  for (const bool force : {false, true}) {
    check = screen.CheckDisplay(0, false, true, force);
    EXPECT_FALSE(check.LookedUp) << force;
    EXPECT_FALSE(check.Tell) << force;
  }
  EXPECT_EQ(screen.Display(), before);

  // A replaced profile file is another key, and found.
  WriteProfile(profile, "Other monitor", 1.8);
  test::SetFileTime(profile, test::k2024Seconds);
  check = screen.CheckDisplay(0, false, true, false);
  EXPECT_TRUE(check.Changed);
  EXPECT_TRUE(check.Tell);
  EXPECT_EQ(screen.Display()->Name(), "Other monitor");
}

// The platform tells the monitor's profile only for a native window: the first look-up with it
// still counts as the first one.
TEST(ScreenState, FirstLookUpWithTheNativeWindowIsNotTold) {
  test::TTempDir dir;
  const std::string profile = dir.File("monitor.icc");
  WriteProfile(profile, "Gamma 2.2 monitor", 2.2);
  test::TScopedEnv noOverride("ORVID_TEST_DISPLAY_PROFILE", nullptr);
  test::TMonitorFinder finder(profile);
  TScreenState screen;

  TDisplayCheck check = screen.CheckDisplay(0, false, true, false);
  EXPECT_TRUE(check.LookedUp);
  EXPECT_FALSE(check.Tell);
  EXPECT_FALSE(screen.DisplayOfWindow());
  EXPECT_EQ(screen.Display(), SrgbDisplay());

  constexpr TWindowHandle kWindow = 0x4a0001;
  check = screen.CheckDisplay(kWindow, true, true, false);
  EXPECT_TRUE(check.LookedUp);
  EXPECT_TRUE(check.Changed);
  EXPECT_FALSE(check.Tell) << "the monitor's profile found with the native window is no change";
  EXPECT_TRUE(screen.DisplayOfWindow());
  EXPECT_EQ(screen.Display()->Name(), "Gamma 2.2 monitor");
  ASSERT_FALSE(finder.Asked.empty());
  EXPECT_EQ(finder.Asked.back(), kWindow);

  // From then on a new profile is a change to tell.
  EXPECT_FALSE(screen.CheckDisplay(kWindow, true, true, false).LookedUp);
  WriteProfile(profile, "Other monitor", 1.8);
  test::SetFileTime(profile, test::k2024Seconds);
  check = screen.CheckDisplay(kWindow, true, true, false);
  EXPECT_TRUE(check.Changed);
  EXPECT_TRUE(check.Tell);
  EXPECT_EQ(check.Status, msProfile);
}

TEST(ScreenState, GpuIsMadeOnceAndKeptWhileSwitchedOff) {
  English();
  test::TScopedEnv asked("ORVID_GPU_SOFTWARE", "1");
  TScreenState screen;
  EXPECT_EQ(screen.Gpu(), nullptr);
  EXPECT_EQ(screen.GpuInfo(nullptr), "Graphics card: not in use.");
  screen.SwitchGpuOff();
  EXPECT_EQ(screen.Gpu(), nullptr) << "switching off makes none";

  int made = 0;
  const auto count = [&made](TGpuRenderer& gpu) {
    ++made;
    EXPECT_FALSE(gpu.Ready()) << "told before its device is built";
  };
  ASSERT_TRUE(screen.SwitchGpuOn(0, count)) << (screen.Gpu() ? screen.Gpu()->LastError() : "");
  TGpuRenderer* const gpu = screen.Gpu();
  ASSERT_NE(gpu, nullptr);
  EXPECT_EQ(made, 1);
  EXPECT_TRUE(screen.GpuWanted());
  EXPECT_EQ(screen.SharedGpu().get(), gpu);
  EXPECT_EQ(screen.GpuInfo(gpu), "Graphics card in use: " + gpu->AdapterName() + ".");
  gpu->NoteCpuFrame(TGpuReason::grMixer);
  EXPECT_EQ(screen.GpuInfo(gpu), "Graphics card in use: " + gpu->AdapterName() +
                                     ". Last picture drawn by the processor because of: colour mixer.");

  // Another adapter choice rebuilds the same renderer.
  ASSERT_TRUE(screen.SwitchGpuOn(1, count));
  EXPECT_EQ(screen.Gpu(), gpu);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(gpu->Preference(), 1);

  // Off: kept, idle, and the dialog says it is not in use.
  screen.SwitchGpuOff();
  EXPECT_EQ(screen.Gpu(), gpu);
  EXPECT_FALSE(screen.GpuWanted());
  EXPECT_EQ(screen.GpuInfo(gpu), "Graphics card: not in use.");

  // On again with a device that cannot be built: the line tells the renderer's error.
  gpu->SetBuildHook([] { return false; });
  EXPECT_FALSE(screen.SwitchGpuOn(1, count));
  EXPECT_EQ(made, 1);
  const std::string error = gpu->LastError();
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(screen.GpuInfo(nullptr), "Graphics card not usable (" + error + "). The processor draws the photo.");

  screen.CloseGpu();
  EXPECT_EQ(screen.Gpu(), nullptr);
  EXPECT_FALSE(screen.GpuWanted());
  EXPECT_EQ(screen.GpuInfo(nullptr), "Graphics card: not in use.");
}

TEST(ScreenState, UnavailableTextNamesASoftwareRasteriserInTheLanguage) {
  English();
  EXPECT_EQ(TScreenState::UnavailableText(TGpuReason::grSoftware, "ignored"),
            "only a software renderer, slower than the processor");
  EXPECT_EQ(TScreenState::UnavailableText(TGpuReason::grNoCard, "no EGL display"), "no EGL display");
  EXPECT_EQ(TScreenState::UnavailableText(TGpuReason::grError, "lost"), "lost");
  Localizer().SetLanguage(TAppLanguage::alItalian);
  EXPECT_EQ(TScreenState::UnavailableText(TGpuReason::grSoftware, "ignored"),
            "solo un renderer software, più lento del processore");
  English();
}

}  // namespace
}  // namespace orvid
