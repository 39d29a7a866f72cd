// Every panel, tab and dialog of the real window in the five languages: no text is cut, shortened
// or drawn over another. Screenshots of each are saved for the eye (build/shots/sweep-*).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <functional>
#include <filesystem>
#include <map>

#include "app/UFormGuide.h"
#include "app/UFormMain.h"
#include "app/UFormPreferences.h"
#include "app/window/WindowCatalog.h"
#include "app/window/WindowDevelop.h"
#include "app/window/WindowHome.h"
#include "core/UDevelopTypes.h"
#include "core/ULocalizer.h"
#include "export/ui/UFormExport.h"
#include "fixtures/LocalHttpServer.h"
#include "fixtures/TempDir.h"
#include "fixtures/TiffBuilder.h"
#include "fixtures/WindowPart.h"
#include "panels/UDevelopPanel.h"
#include "panels/UPanelSection.h"
#include "presets/ui/UPresetGrid.h"
#include "presets/ui/UPresetPanel.h"
#include "uikit/LayoutCheck.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

namespace fs = std::filesystem;

// Gathers the problems of a whole test instead of stopping at the first, so one run names each
// language and state that needs work. A test makes one TSweep, passes each state through Look and
// checks `found` once at the end.
struct TSweep {
  test::TLayoutCheck check;
  std::map<std::string, std::string> found;  // state -> its problems
  // Saves the screenshot whether or not there are problems; only a state with problems gets an
  // entry in `found`. The language and state together are the key and the picture's name, so a
  // state must have a name of its own within a language: a second look under the same name would
  // replace the first.
  void Look(QWidget* window, const std::string& language, const std::string& state) {
    const auto problems = check.Problems(window);
    test::Shoot(window, QString::fromStdString("sweep-" + language + "-" + state));
    if (!problems.empty()) found[language + " " + state] = check.Describe(problems);
  }
  // The map is sorted by its key, which starts with the language code, so the states of one
  // language stand together.
  std::string Report() const {
    std::string out;
    for (const auto& [state, text] : found) out += "== " + state + "\n" + text;
    return out;
  }
};

// Call it once for a home and before the window is made: copy_file throws when the target is
// already there, and the window is to find the catalogue when it starts.
void PhotosInCatalogue(const TWindowHome& home) {
  const std::string folder = PhotosFolder(home);
  fs::create_directories(folder);
  fs::copy_file(std::string(ORVID_TEST_DATA) + "/metadata/Canon.jpg", folder + "/Canon.jpg");
  fs::copy_file(std::string(ORVID_TEST_DATA) + "/metadata/Nikon.jpg", folder + "/Nikon.jpg");
  MakeCatalog("Holidays", {folder});
}

// One window goes through all the languages, so each is put on a window already laid out in the
// one before, as when a user switches.
TEST(LayoutSweep, MainWindowInEveryLanguage) {
  TWindowHome home;
  PhotosInCatalogue(home);
  TSweep sweep;
  TFormMain form;
  OpenInDevelop(form);
  for (int language = 0; language < kAppLanguageCount; ++language) {
    form.LanguageClick(language);
    const std::string code(LanguageCode(kAppLanguages[static_cast<std::size_t>(language)]));
    // Pumped after each change, so that waiting layout and paint work is done before the window is
    // measured.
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
        TDevelopPanel* panel = &test::Part<TDevelopPanel>(form, "Develop");
        panel->SetTab(static_cast<TDevelopTab>(tab));
        // Opened after the tab is chosen, so that the texts inside the sections are on screen and
        // take part in the check.
        for (TPanelSection* s : panel->Sections()) s->SetExpanded(true);
        test::PumpEvents();
        // Left tab 0 is looked at with each develop tab, left tabs 1 and 2 with develop tab 0
        // only. That makes kDevelopTabCount + 2 looks a language instead of three times
        // kDevelopTabCount.
        if (left == 0 || tab == 0)
          sweep.Look(&form, code, "develop-left" + std::to_string(left) + "-tab" + std::to_string(tab));
      }
    }
    // The tiles of both panels whole, scrolled or not.
    test::Shoot(form.Presets()->Grid(), QString::fromStdString("sweep-" + code + "-preset-tiles"));
    // The tile grids are only photographed here; they do not go through the layout check.
    test::Shoot(form.Filters()->Grid(), QString::fromStdString("sweep-" + code + "-filter-tiles"));
    // The colour tab's wide view.
    test::Part<TDevelopPanel>(form, "Develop").SetTab(TDevelopTab::dtColor);
    test::Part<TDevelopPanel>(form, "Develop").SetExpanded(true);
    test::PumpEvents();
    sweep.Look(&form, code, "develop-color-wide");
    // Narrow again before the next language, because the same window is used for it.
    test::Part<TDevelopPanel>(form, "Develop").SetExpanded(false);
    test::PumpEvents();
  }
  EXPECT_TRUE(sweep.found.empty()) << sweep.Report();
}

// Looks at an open dialog (each state `states` gives it, by its name), then closes it.
void LookAtDialog(TSweep& sweep, QWidget* dialog, const std::string& code, const std::string& name,
                  const std::vector<std::pair<std::string, std::function<void(QWidget*)>>>& states = {}) {
  // The dialog may have just opened, so its layout is finished before the first look, which takes
  // it as it opens.
  test::PumpEvents();
  sweep.Look(dialog, code, name);
  // The states are applied in order to the same dialog and nothing is put back between them, so
  // each starts from what the one before left.
  for (const auto& [state, make] : states) {
    make(dialog);
    test::PumpEvents();
    sweep.Look(dialog, code, name + "-" + state);
  }
  // A QDialog is rejected, which ends its modal loop without accepting anything, so the call that
  // opened it can return; another window is simply closed.
  if (auto* d = qobject_cast<QDialog*>(dialog))
    d->reject();
  else
    dialog->close();
}

// Each step first queues the look with the driver and then makes the call that opens the dialog.
// The order matters, as the dialog is answered while that call is still running.
TEST(LayoutSweep, DialogsInEveryLanguage) {
  TWindowHome home;
  PhotosInCatalogue(home);
  // The update check fails at once: nothing listens there.
  const std::string closed = "http://127.0.0.1:" + std::to_string(test::ClosedLocalPort()) + "/latest.json";
  // Set before the window is made and kept until the test ends, so the check in each language goes
  // to the closed port.
  test::TScopedEnv update("ORVID_UPDATE_URL", closed.c_str());
  TSweep sweep;
  TFormMain form;
  OpenInDevelop(form);
  form.SelectModule(TAppModule::amLibrary);
  for (int language = 0; language < kAppLanguageCount; ++language) {
    form.LanguageClick(language);
    const std::string code(LanguageCode(kAppLanguages[static_cast<std::size_t>(language)]));
    // A new driver for each language, so its count of answers starts at zero.
    test::TModalDriver driver;
    // The inner function runs after `look` has returned, so it holds its own copies of the code,
    // name and states. The sweep is held by reference: it outlives the driver and must collect
    // everything.
    auto look = [&](const std::string& name, std::vector<std::pair<std::string, std::function<void(QWidget*)>>> states = {}) {
      driver.Then([&sweep, code, name, states](QWidget* d) { LookAtDialog(sweep, d, code, name, states); });
    };
    // Preferences, one page after another.
    std::vector<std::pair<std::string, std::function<void(QWidget*)>>> pages;
    // Starts at 1 because the look before the states already takes the page the dialog opens with.
    for (int page = 1; page < 4; ++page)
      pages.push_back({"page" + std::to_string(page), [page](QWidget* d) {
                         // The cast is unchecked, so these pages may be queued only for the call
                         // that opens the preferences.
                         static_cast<TFormPreferences*>(d)->ListSections()->setCurrentRow(page);
                       }});
    look("prefs", pages);
    form.MenuPreferencesClick();
    look("about");
    form.MenuAboutClick();
    look("report");
    form.MenuReportClick();
    std::vector<std::pair<std::string, std::function<void(QWidget*)>>> guidePages;
    for (int page = 1; page < 4; ++page)
      guidePages.push_back({"page" + std::to_string(page), [page](QWidget* d) {
                              static_cast<TFormGuide*>(d)->ShowPage(page);
                            }});
    look("guide", guidePages);
    form.MenuGuideClick();
    look("welcome");
    form.ShowWelcome();
    // The update dialog while it asks and with the failed check's answer.
    look("update", {{"answer", [](QWidget* d) {
                       // The first look has caught the dialog while it asks. The wait compares
                       // with the text found here, not with a fixed wording, so it works in each
                       // language; it lasts 15 seconds at most.
                       auto* text = d->findChild<QLabel*>("text");
                       const QString asking = text->text();
                       test::Pump([&] { return text->text() != asking; }, 15000);
                     }}});
    form.MenuUpdatesClick();
    look("rename");
    form.MenuRenameClick();
    look("copy");
    form.MenuCopyEditsClick();
    // The export dialog with every section open, in each format.
    std::vector<std::pair<std::string, std::function<void(QWidget*)>>> formats;
    formats.push_back({"open", [](QWidget* d) {
                         auto* e = static_cast<TFormExport*>(d);
                         // Toggling would close a section that is already open, so only closed
                         // ones are toggled. This state goes first so that the formats after it
                         // start from opened sections.
                         for (int s = 0; s < 7; ++s)
                           if (!e->SectionOpen(s)) e->ToggleSection(s);
                       }});
    for (int f = 1; f < 8; ++f)
      formats.push_back({"format" + std::to_string(f), [f](QWidget* d) { static_cast<TFormExport*>(d)->FormatPick(f); }});
    look("export", formats);
    form.MenuExportClick();
    look("catalog-new");
    form.NewCatalogClick();
    look("lens");
    // The dialog is rejected by the driver, so no choice is needed and the callback does nothing.
    form.ChooseLens(form.PhotoPath(), "", [](const std::string&) {});
    // One answer for each of the eleven `look` calls above, however many states it has: the export
    // dialog with its eight states counts once. A dialog that did not open would make the number
    // smaller.
    EXPECT_EQ(driver.Answered(), 11) << code;
  }
  EXPECT_TRUE(sweep.found.empty()) << sweep.Report();
}

}  // namespace
}  // namespace orvid
