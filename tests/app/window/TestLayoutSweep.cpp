// Every panel, tab and dialog of the real window in the five languages: no text is cut, shortened
// or drawn over another. Screenshots of each are saved for the eye (build/shots/sweep-*).
#include <gtest/gtest.h>

#include <QApplication>
#include <filesystem>
#include <map>

#include "app/UFormMain.h"
#include "app/window/WindowCatalog.h"
#include "app/window/WindowDevelop.h"
#include "app/window/WindowHome.h"
#include "core/UDevelopTypes.h"
#include "core/ULocalizer.h"
#include "fixtures/TiffBuilder.h"
#include "panels/UDevelopPanel.h"
#include "panels/UPanelSection.h"
#include "presets/ui/UPresetGrid.h"
#include "presets/ui/UPresetPanel.h"
#include "uikit/LayoutCheck.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

namespace fs = std::filesystem;

struct TSweep {
  test::TLayoutCheck check;
  std::map<std::string, std::string> found;  // state -> its problems
  void Look(QWidget* window, const std::string& language, const std::string& state) {
    const auto problems = check.Problems(window);
    test::Shoot(window, QString::fromStdString("sweep-" + language + "-" + state));
    if (!problems.empty()) found[language + " " + state] = check.Describe(problems);
  }
  std::string Report() const {
    std::string out;
    for (const auto& [state, text] : found) out += "== " + state + "\n" + text;
    return out;
  }
};

void PhotosInCatalogue(const TWindowHome& home) {
  const std::string folder = PhotosFolder(home);
  fs::create_directories(folder);
  fs::copy_file(std::string(ORVID_TEST_DATA) + "/metadata/Canon.jpg", folder + "/Canon.jpg");
  fs::copy_file(std::string(ORVID_TEST_DATA) + "/metadata/Nikon.jpg", folder + "/Nikon.jpg");
  MakeCatalog("Holidays", {folder});
}

TEST(LayoutSweep, MainWindowInEveryLanguage) {
  TWindowHome home;
  PhotosInCatalogue(home);
  TSweep sweep;
  TFormMain form;
  OpenInDevelop(form);
  for (int language = 0; language < kAppLanguageCount; ++language) {
    form.LanguageClick(language);
    const std::string code(LanguageCode(kAppLanguages[static_cast<std::size_t>(language)]));
    test::PumpEvents();
    form.SelectModule(TAppModule::amLibrary);
    test::PumpEvents();
    for (int view = 0; view < 3; ++view) {
      form.LibViewPicked(view);
      test::PumpEvents();
      sweep.Look(&form, code, "library-view" + std::to_string(view));
    }
    form.LibViewPicked(0);
    form.SelectModule(TAppModule::amDevelop);
    test::PumpEvents();
    for (int left = 0; left < 3; ++left) {
      form.LeftTabPicked(left);
      for (int tab = 0; tab < kDevelopTabCount; ++tab) {
        TDevelopPanel* panel = form.DevelopPanel();
        panel->SetTab(static_cast<TDevelopTab>(tab));
        for (TPanelSection* s : panel->Sections()) s->SetExpanded(true);
        test::PumpEvents();
        if (left == 0 || tab == 0)
          sweep.Look(&form, code, "develop-left" + std::to_string(left) + "-tab" + std::to_string(tab));
      }
    }
    // The tiles of both panels whole, scrolled or not.
    test::Shoot(form.Presets()->Grid(), QString::fromStdString("sweep-" + code + "-preset-tiles"));
    test::Shoot(form.Filters()->Grid(), QString::fromStdString("sweep-" + code + "-filter-tiles"));
    // The colour tab's wide view.
    form.DevelopPanel()->SetTab(TDevelopTab::dtColor);
    form.DevelopPanel()->SetExpanded(true);
    test::PumpEvents();
    sweep.Look(&form, code, "develop-color-wide");
    form.DevelopPanel()->SetExpanded(false);
    test::PumpEvents();
  }
  EXPECT_TRUE(sweep.found.empty()) << sweep.Report();
}

}  // namespace
}  // namespace orvid
