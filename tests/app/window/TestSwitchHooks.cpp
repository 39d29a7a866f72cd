// What the start-up switches for screens and tests do in the real window.
#include <gtest/gtest.h>

#include <QLabel>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/UFormMain.h"
#include "app/UStartSwitches.h"
#include "app/window/WindowCatalog.h"
#include "app/window/WindowHome.h"
#include "core/ULocalizer.h"
#include "fixtures/TiffBuilder.h"
#include "fixtures/WindowPart.h"
#include "panels/UDevelopPanel.h"
#include "panels/UPanelSection.h"
#include "presets/UPresets.h"
#include "render/gpu/UGpuRenderer.h"
#include "uikit/ShotCheck.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

struct THookWindow {
  TWindowHome home;
  std::unique_ptr<TFormMain> form;
  THookWindow() {
    home.Home().Photo("a.jpg", test::MakeJpeg(48, 32, 90, 120, 150));
    MakeCatalog("Hooks", {PhotosFolder(home)});
    form = std::make_unique<TFormMain>();
    form->resize(1280, 800);
    EXPECT_TRUE(test::ShowActive(form.get()));
    EXPECT_TRUE(test::Pump([&] { return form->Shown().State() == phReady; }));
  }
};

TEST(SwitchHooks, FocusAndGeometryOpenTheirSectionInDevelop) {
  THookWindow w;
  TFormMain& form = *w.form;
  struct TCase {
    const char* path;  // empty: the geometry switch
    TDevelopTab tab;
    const char* section;
  };
  const TCase cases[] = {{"color/grading", TDevelopTab::dtColor, "grading"},
                         {"", TDevelopTab::dtGeometry, "lens"},
                         {"detail/sharpen", TDevelopTab::dtDetail, "sharpen"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.section);
    form.SelectModule(TAppModule::amLibrary);
    if (*c.path != '\0')
      form.TestOpenFocus(c.path);
    else
      form.TestOpenGeometry();
    EXPECT_EQ(form.Module(), TAppModule::amDevelop);
    EXPECT_EQ(test::Part<TDevelopPanel>(form, "Develop").Tab(), c.tab);
    TPanelSection* section = test::Part<TDevelopPanel>(form, "Develop").Section(c.tab, c.section);
    ASSERT_NE(section, nullptr);
    EXPECT_TRUE(section->Expanded());
    EXPECT_TRUE(section->isVisible());
  }
  EXPECT_NE(w.home.Log().find("INFO switch: focus color/grading\r\n"), std::string::npos);
  EXPECT_NE(w.home.Log().find("INFO switch: geometry\r\n"), std::string::npos);
}

TEST(SwitchHooks, PresetPreviewStatusLine) {
  // Without a renderer the line ends after the preference.
  EXPECT_EQ(PresetPreviewStatusLine(0, false, nullptr), "gpu tiles=0 pref=False");
  EXPECT_EQ(PresetPreviewStatusLine(12, true, nullptr), "gpu tiles=12 pref=True");
  // A renderer made earlier is reported, whatever the preference says now.
  TGpuRenderer gpu;
  const std::string line = PresetPreviewStatusLine(3, false, &gpu);
  EXPECT_EQ(line.rfind("gpu tiles=3 pref=False ready=False reason=", 0), 0u) << line;

  THookWindow w;
  TFormMain& form = *w.form;
  form.SelectModule(TAppModule::amDevelop);
  ASSERT_TRUE(test::Pump([&] { return form.Shown().State() == phReady && form.Edit().EditPath() != ""; }, 20000));
  // An index outside the built-in list previews nothing; one inside previews that preset.
  for (std::int32_t index : {9999, -1, 3, 0}) {
    SCOPED_TRACE(index);
    form.SetStatus([] { return std::string("idle"); });
    form.TestPresetPreview(index);
    EXPECT_EQ(form.PresetCommands().Previewing(), index >= 0 && index < 9999);
    EXPECT_EQ(Status(form), "gpu tiles=0 pref=False");
  }
  // The line is computed again on a language switch.
  form.LanguageClick(static_cast<int>(TAppLanguage::alGerman));
  EXPECT_EQ(Status(form), "gpu tiles=0 pref=False");
}

TEST(SwitchHooksShots, PresetPreview) {
  THookWindow w;
  TFormMain& form = *w.form;
  form.SelectModule(TAppModule::amDevelop);
  ASSERT_TRUE(test::Pump(
      [&] { return form.Shown().State() == phReady && test::Part<TImageViewer>(form, "Viewer").Linear() != nullptr; },
      20000));
  test::PumpEvents();
  const QImage plain = test::Grab(&form);
  // A black-and-white preset: a look that shows plainly on the bluish photo (a gentle one, such
  // as the cool grade, moves it by less than a grab's tolerance).
  const std::vector<TPreset> builtIn = LoadPresets(TPresetCategory::pcBuiltIn);
  const auto bw = std::find_if(builtIn.begin(), builtIn.end(), [](const TPreset& p) { return p.Id == "bwClassic"; });
  ASSERT_NE(bw, builtIn.end());
  form.TestPresetPreview(static_cast<std::int32_t>(bw - builtIn.begin()));
  EXPECT_TRUE(form.PresetCommands().Previewing());
  const QImage preview = test::Shoot(&form, "presetpreview-bw");
  // The preset's look is on the photo in the viewer: its colour is gone.
  const QRectF viewer = test::Placed(&test::Part<TImageViewer>(form, "Viewer"), &form);
  EXPECT_GT(test::ChangedBox(plain, preview, viewer).width(), viewer.width() * 0.2);
  const QColor middle = test::PixelAt(preview, viewer.center());
  EXPECT_LT(std::abs(middle.red() - middle.blue()), 6) << middle.name().toStdString();
}

}  // namespace
}  // namespace orvid
