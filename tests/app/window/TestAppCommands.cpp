// The window's commands that open the application's dialogs: export, problem report, about box,
// quick guide and the first-run welcome.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <cctype>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "app/UFormAbout.h"
#include "app/UFormGuide.h"
#include "app/UFormMain.h"
#include "app/UFormReport.h"
#include "app/window/WindowCatalog.h"
#include "controls/UFilmstrip.h"
#include "controls/UOrvidSlider.h"
#include "controls/USwitch.h"
#include "controls/UTextTabs.h"
#include "controls/foundation/UDockLayout.h"
#include "controls/foundation/UShell.h"
#include "core/UAppInfo.h"
#include "core/UAppLocalization.h"
#include "core/UCatalogManager.h"
#include "core/UDopFile.h"
#include "core/UEditParams.h"
#include "core/UFolderIndex.h"
#include "core/UJson.h"
#include "core/ULog.h"
#include "core/USettings.h"
#include "develop/UPixelBufferPool.h"
#include "export/ui/UFormExport.h"
#include "export/ui/UFormExportRun.h"
#include "fixtures/IccBuilder.h"
#include "fixtures/LocalHttpServer.h"
#include "fixtures/TiffBuilder.h"
#include "fixtures/WindowPart.h"
#include "panels/UDevelopBinding.h"
#include "render/UPhotoCache.h"
#include "render/gpu/UGpuRenderer.h"
#include "render/ui/UImageViewer.h"
#include "uikit/FakeBrowser.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

namespace fs = std::filesystem;

// A small DNG, alone in the one folder of a catalogue made before the window opens.
std::string CataloguedDng(const TWindowHome& home) {
  test::TDngOptions options;
  options.width = 96;
  options.height = 64;
  const std::string dng = home.Home().Photo("a.dng", test::BuildDng(options));
  MakeCatalog("Commands", {PhotosFolder(home)});
  return dng;
}

// The language tables as shipped, changed per language for one test; the shipped ones come back
// at its end.
class TChangedTables {
 public:
  using TChange = std::function<void(TAppLanguage, nlohmann::json&)>;
  explicit TChangedTables(TChange change) {
    FreeLocalizer();
    Localizer().SetTextProvider([change](TAppLanguage language) {
      nlohmann::json table = nlohmann::json::parse(LanguageResourceText(language));
      change(language, table);
      return table.dump();
    });
  }
  ~TChangedTables() {
    FreeLocalizer();
    Localizer().SetTextProvider(&LanguageResourceText);
  }
};

// ---------------------------------------------------------------------------------------------
// Export

TEST(AppCommands, ExportWithAnEmptyStripShowsAStatusOnly) {
  TWindowHome home;
  TFormMain form;
  ASSERT_TRUE(test::ShowActive(&form));
  test::TModalDriver none;  // any dialog would fail the test
  form.MenuExportClick();
  EXPECT_EQ(Status(form), "There are no photos to export");
  EXPECT_EQ(none.Answered(), 0);
}

TEST(AppCommands, ExportWritesPendingEditsBeforeTheDialogAndACancelSavesNothing) {
  TWindowHome home;
  const std::string dng = CataloguedDng(home);
  TFormMain form;
  form.resize(1280, 800);
  ASSERT_TRUE(test::ShowActive(&form));
  form.SelectModule(TAppModule::amDevelop);
  ASSERT_TRUE(test::Pump(
      [&] { return form.Shown().State() == phReady && test::Part<TImageViewer>(form, "Viewer").Linear() != nullptr; },
      20000));
  ASSERT_TRUE(test::Pump([&] { return test::Part<TFilmstrip>(form, "Filmstrip").Count() == 1; }));

  // An edit still waiting for the save timer.
  TOrvidSlider* exposure = nullptr;
  for (std::size_t i = 0; i < kBaseParams.size(); ++i)
    if (kBaseParams[i].Name == std::string_view("exposure")) exposure = form.Edit().DevelopBinding()->Sliders()[i];
  ASSERT_NE(exposure, nullptr);
  exposure->SetValue(0.7);
  ASSERT_FALSE(test::Exists(DopPath(dng)));

  // The request the dialog gets: the strip, the shown photo and its previews.
  const TExportRequest request = form.BuildExportRequest();
  EXPECT_EQ(request.CurrentPath, dng);
  EXPECT_EQ(request.FolderPaths, std::vector<std::string>{dng});
  EXPECT_FALSE(request.FolderFiltered);
  ASSERT_NE(request.PreviewLinear, nullptr);
  EXPECT_LE(std::max(request.PreviewLinear->Width(), request.PreviewLinear->Height()), 1200);
  ASSERT_NE(request.PreviewState, nullptr);
  EXPECT_DOUBLE_EQ(request.PreviewState->Num("g.exposure", 0), 0.7);

  const std::string settingsFile = home.Home().dir.File("orvid/export.json");
  const bool hadSettings = test::Exists(settingsFile);
  test::TModalDriver driver;
  driver.Then([&](QWidget* dialog) {
    EXPECT_EQ(dialog->objectName(), "exportDialog");
    // The sidecar was written before the dialog opened.
    IEditState saved;
    EXPECT_EQ(ReadDopEdit(dng, saved), DopRead);
    if (saved) {
      EXPECT_DOUBLE_EQ(saved->Num("g.exposure", 0), 0.7);
    }
    qobject_cast<QDialog*>(dialog)->reject();
  });
  form.MenuExportClick();
  EXPECT_EQ(driver.Answered(), 1);
  EXPECT_EQ(test::Exists(settingsFile), hadSettings) << "a cancelled export saves no settings";
}

// The export dialog and its previews (the thumbnail and the gamut picture) leave the photo behind
// it as it was shown, in either module: for a small DNG and for a RAW file without an embedded
// picture, which the library shows from a develop of its own.
TEST(AppCommands, ExportDialogLeavesTheShownViewAlone) {
  struct TCase {
    const char* photo;
    TAppModule module;
    bool developed;  // developed first, so the request holds a developed picture for the gamut preview
  };
  const TCase cases[] = {{"a.dng", TAppModule::amLibrary, true},
                         {"a.dng", TAppModule::amDevelop, true},
                         {"KODAK_C330.raw", TAppModule::amLibrary, false},
                         {"KODAK_C330.raw", TAppModule::amLibrary, true},
                         {"KODAK_C330.raw", TAppModule::amDevelop, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.photo) + (c.module == TAppModule::amDevelop ? " in develop" : " in the library") +
                 (c.developed ? ", developed first" : ""));
    TWindowHome home;
    if (std::string(c.photo) == "a.dng")
      CataloguedDng(home);
    else {
      home.Home().Photo(c.photo, test::ReadFile(std::string(ORVID_SOURCE_DIR "/tests/data/") + c.photo));
      MakeCatalog("Commands", {PhotosFolder(home)});
    }
    TFormMain form;
    form.resize(1280, 800);
    ASSERT_TRUE(test::ShowActive(&form));
    if (c.developed) {
      form.SelectModule(TAppModule::amDevelop);
      ASSERT_TRUE(test::Pump(
          [&] { return form.Shown().State() == phReady && test::Part<TImageViewer>(form, "Viewer").Linear() != nullptr; },
          20000));
    }
    form.SelectModule(c.module);
    TImageViewer* viewer = &test::Part<TImageViewer>(form, "Viewer");
    // Settled: no look still queued, and no draft waiting for its full frame. The library shows an
    // unedited photo from its preview picture: the develop's image it keeps meanwhile is no end.
    ASSERT_TRUE(test::Pump(
        [&] {
          test::PumpEvents();
          return form.Shown().State() == phReady && !form.Edit().LookQueued() && !viewer->RefineTimerActive() &&
                 (c.module == TAppModule::amDevelop || viewer->Linear() == nullptr);
        },
        20000));
    struct TView {
      bool Fit = false;
      double Zoom = 0, X = 0, Y = 0;
      bool operator==(const TView&) const = default;
    };
    auto view = [&] {
      TView v;
      viewer->GetViewLink(v.Fit, v.Zoom, v.X, v.Y);
      return v;
    };
    const TView before = view();
    ASSERT_TRUE(before.Fit);
    const QImage shown = test::Grab(viewer);
    int checks = 0;
    test::TModalDriver driver;
    driver.Then([&](QWidget* dialog) {
      auto* exportForm = qobject_cast<TFormExport*>(dialog);
      ASSERT_NE(exportForm, nullptr);
      EXPECT_EQ(view(), before);
      exportForm->FGamutWarn->SetChecked(true);
      exportForm->UpdateUI();
      EXPECT_EQ(exportForm->GamutRenders(), c.developed ? 1 : 0);
      // Whatever the dialog leaves queued runs while it is open.
      test::Pump([] { return false; }, 300);
      EXPECT_EQ(view(), before);
      EXPECT_EQ(test::Grab(viewer), shown);
      ++checks;
      exportForm->reject();
    });
    form.MenuExportClick();
    EXPECT_EQ(checks, 1);
    test::PumpEvents();
    EXPECT_EQ(view(), before);
    EXPECT_EQ(test::Grab(viewer), shown);
  }
}

// The export command with its dialog confirmed as it opens and the run waited for (`during` runs
// meanwhile) and closed; returns how many files named "a" the run wrote.
int ExportConfirmed(TFormMain& form, const std::function<void()>& during = {}) {
  std::string output;
  test::TModalDriver driver;
  driver
      .Then([](QWidget* dialog) {
        EXPECT_EQ(dialog->objectName(), "exportDialog");
        test::ClickButton(dialog, "go");
      })
      .Then([&](QWidget* dialog) {
        auto* run = qobject_cast<TFormExportRun*>(dialog);
        ASSERT_NE(run, nullptr);
        ASSERT_TRUE(test::Pump([&] { return run->Finished(); }, 60000));
        if (during) during();
        output = run->OutputFolder();
        test::ClickButton(dialog, "button");
      });
  form.MenuExportClick();
  EXPECT_EQ(driver.Answered(), 2);
  if (output.empty()) return 0;
  int files = 0;
  for (const auto& entry : fs::directory_iterator(output)) files += entry.path().stem() == "a" ? 1 : 0;
  return files;
}

TEST(AppCommands, ConfirmedExportSavesTheSettingsAndRunsTheExport) {
  TWindowHome home;
  const std::string dng = CataloguedDng(home);
  TFormMain form;
  ASSERT_TRUE(test::ShowActive(&form));
  ASSERT_TRUE(test::Pump([&] { return test::Part<TFilmstrip>(form, "Filmstrip").Count() == 1; }, 20000));

  // What the run leaves in the pixel-buffer pool goes back within the photo cache's budget.
  constexpr std::size_t MiB = std::size_t(1) << 20;
  TPixelBufferPool& pool = PixelBufferPool();
  form.PhotoCache()->SetBudget(form.PhotoCache()->Bytes() + static_cast<std::int64_t>(2 * MiB));
  EXPECT_EQ(ExportConfirmed(form,
                            [&] {
                              std::vector<void*> blocks;
                              for (int i = 0; i < 4; ++i) blocks.push_back(pool.Take(3 * MiB));
                              for (void* b : blocks) pool.Give(b, 3 * MiB);
                              EXPECT_GE(pool.KeptBytes(), 12 * MiB);
                            }),
            1);
  EXPECT_TRUE(test::Exists(home.Home().dir.File("orvid/export.json")));
  EXPECT_LE(pool.KeptBytes(), 2 * MiB);
}

TEST(AppCommands, ASettingsFileThatCannotBeWrittenIsReportedAndTheExportStillRuns) {
  TWindowHome home;
  CataloguedDng(home);
  TFormMain form;
  ASSERT_TRUE(test::ShowActive(&form));
  ASSERT_TRUE(test::Pump([&] { return test::Part<TFilmstrip>(form, "Filmstrip").Count() == 1; }, 20000));
  // A folder where the settings file belongs.
  fs::create_directories(home.Home().dir.File("orvid/export.json"));

  EXPECT_EQ(ExportConfirmed(form), 1);
  EXPECT_EQ(Status(form), "Could not save the settings: “export.json”: A folder stands where a file is expected.");
  EXPECT_NE(home.Log().find("ERROR status: status.settingsSaveFailed"), std::string::npos) << home.Log();
  EXPECT_TRUE(fs::is_directory(home.Home().dir.File("orvid/export.json")));
}

// ---------------------------------------------------------------------------------------------
// Problem report

TEST(AppCommands, ReportFactsNameTheWindowsState) {
  TWindowHome home;
  AppSettings().Prefs().SetBool("image.colorManaged", false);
  AppSettings().Prefs().SetBool("performance.useGpu", false);
  TFormMain form;
  form.ApplySettings();
  const std::vector<std::string> facts = form.ReportFacts();
  ASSERT_EQ(facts.size(), 6u);
  EXPECT_EQ(facts[0], "Language: en");
  EXPECT_EQ(facts[1], "Module: Library");
  EXPECT_EQ(facts[2], "Graphics card in Orvid: off");
  EXPECT_EQ(facts[3], "Monitor profile: none (sRGB assumed), colour management off");
  EXPECT_EQ(facts[4].rfind("RAW decoding: LibRaw 0.20", 0), 0u) << facts[4];
  EXPECT_EQ(facts[5], "Photo on screen: (none)");

  // The renderer the viewer draws with.
  AppSettings().Prefs().SetBool("performance.useGpu", true);
  form.ApplyGpuPreference();
  ASSERT_NE(form.Screen().Gpu(), nullptr);
  EXPECT_EQ(form.ReportFacts()[2], "Graphics card in Orvid: on, " + form.Screen().Gpu()->AdapterName());
  form.SelectModule(TAppModule::amDevelop);
  EXPECT_EQ(form.ReportFacts()[1], "Module: Develop");
}

// The monitor's profile by its own name, as the status line names it (the file may be one of
// ours, as X11's is), and why it is not used when it is not.
TEST(AppCommands, ReportNamesTheMonitorProfileByItsDescription) {
  TWindowHome home;
  const std::string file = home.Home().dir.File("orvid/x11_ICC_PROFILE.icc");
  test::WriteFile(file, test::TIccBuilder::SrgbLike("Studio monitor D65", 2.2).BuildString());
  const test::TScopedEnv env("ORVID_TEST_DISPLAY_PROFILE", file.c_str());
  TFormMain form;
  ASSERT_TRUE(test::ShowActive(&form));
  EXPECT_EQ(form.ReportFacts()[3], "Monitor profile: Studio monitor D65");
  test::WriteFile(file, test::TIccBuilder().Class("nmcl").Desc("Spot colours").Tag("ncl2", std::vector<std::uint8_t>(84, 0)).BuildString());
  EXPECT_EQ(form.ReportFacts()[3], "Monitor profile: Spot colours (not an RGB display profile: shown as sRGB)");
  test::WriteFile(file, std::string(600, '\x5a'));
  EXPECT_EQ(form.ReportFacts()[3], "Monitor profile: cannot be read: shown as sRGB");
}

TEST(AppCommands, ReportDialogCopiesTheEditedTextWritesTheMailAndOpensTheLogFolder) {
  TWindowHome home;
  LogInfo("photo", "cannot read " + home.Home().dir.File("photos/x/IMG_3.NEF"));
  LogClose();
  TFormMain form;
  ASSERT_TRUE(test::ShowActive(&form));
  test::TBrowser browser;
  QDesktopServices::setUrlHandler("mailto", &browser, "Open");
  std::vector<std::string> opened;
  SetShellOpener([&](const std::string& folder) {
    opened.push_back(folder);
    return true;
  });
  test::TModalDriver driver;
  driver.Then([&](QWidget* dialog) {
    auto* report = qobject_cast<TFormReport*>(dialog);
    ASSERT_NE(report, nullptr);
    const QString text = report->Memo()->toPlainText();
    EXPECT_TRUE(text.startsWith("Orvid problem report\n"));
    EXPECT_TRUE(text.contains("\nLanguage: en\nModule: Library\n"));
    EXPECT_TRUE(text.contains("cannot read …/IMG_3.NEF")) << text.toStdString();
    EXPECT_FALSE(text.contains(QString::fromStdString(home.Home().dir.Path())));
    EXPECT_FALSE(report->Copied()->isVisible());

    // The user's change is what goes to the clipboard.
    report->Memo()->setPlainText("edited by the user");
    test::ClickButton(dialog, "copy");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "edited by the user");
    EXPECT_TRUE(report->Copied()->isVisible());
    EXPECT_EQ(report->Copied()->text(), "Copied: paste it into your message.");

    QGuiApplication::clipboard()->clear();
    test::ClickButton(dialog, "mail");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "edited by the user");
    EXPECT_EQ(report->Copied()->text(), "Text copied: paste it into the e-mail (Ctrl+V).");

    fs::remove_all(LogFolder());
    test::ClickButton(dialog, "folder");
    test::ClickButton(dialog, "close");
  });
  form.MenuReportClick();
  QDesktopServices::unsetUrlHandler("mailto");
  SetShellOpener(nullptr);
  EXPECT_EQ(driver.Answered(), 1);

  ASSERT_EQ(browser.opened.size(), 1u);
  const QUrl mail(browser.opened[0]);
  EXPECT_EQ(mail.scheme(), "mailto");
  EXPECT_EQ(mail.path(), kSupportMail);
  const QString query = mail.query(QUrl::FullyDecoded);
  EXPECT_TRUE(query.startsWith("subject=Orvid problem report&body=Paste here the text copied by Orvid")) << query.toStdString();
  EXPECT_FALSE(query.contains("edited by the user")) << "the report never goes into the link";
  // The log folder was made again and opened.
  EXPECT_EQ(opened, std::vector<std::string>{LogFolder()});
  EXPECT_TRUE(fs::is_directory(LogFolder()));
}

// ---------------------------------------------------------------------------------------------
// About box

TEST(AppCommands, AboutShowsTheVersionTheComponentsAndGrowsWithItsTexts) {
  EXPECT_EQ(TFormAbout::VersionText("1.1", 0), "Version 1.1");
  EXPECT_EQ(TFormAbout::VersionText("1.1", 12), "Version 1.1 (build 12)");
  EXPECT_EQ(TFormAbout::VersionText("", 12), "");

  int shortHeight = 0, shortClose = 0;
  {
    TFormAbout about;
    EXPECT_EQ(about.windowTitle(), "About Orvid");
    EXPECT_EQ(about.Version()->text().toStdString(), TFormAbout::VersionText(AppVersionText(), AppBuildNumber()));
    const std::string licenses = about.Licenses()->toPlainText().toStdString();
    EXPECT_EQ(licenses.rfind("LibRaw 0.20", 0), 0u) << licenses;
    for (const char* name : {"libwebp", "avifenc", "cjxl", "lensfun", "SQLite 3.", "libjpeg-turbo 2.", "libpng 1.",
                             "libtiff 4.", "libheif 1.", "libcurl 7.", "Qt 6.", "JSON for Modern C++ 3.", "oneTBB 20",
                             "zlib 1.", "libdeflate", "PCRE2 10.", "pugixml", "giflib", "libglvnd", "xcb-randr"})
      EXPECT_NE(licenses.find(name), std::string::npos) << name;
    EXPECT_TRUE(about.Licenses()->isReadOnly());
    EXPECT_FALSE(about.Copyright()->text().isEmpty());
    EXPECT_EQ(about.CloseButton()->geometry().right() + 1, about.width() - 24);
    EXPECT_EQ(about.height(), std::max(about.CloseButton()->geometry().bottom() + 1,
                                       about.Copyright()->geometry().bottom() + 1) + 24);
    shortHeight = about.height();
    shortClose = about.CloseButton()->y();

    test::TBrowser browser;
    test::ClickButton(&about, "donate");
    test::ClickButton(&about, "website");
    EXPECT_EQ(browser.opened, (QStringList{kDonatePage, kWebsitePage}));
  }
  // A long translation of the paragraph moves the buttons and everything below it down.
  TChangedTables tables([](TAppLanguage, nlohmann::json& table) {
    std::string longer;
    for (int i = 0; i < 150; ++i) longer += "translated ";
    table["about.free"] = longer;
  });
  TFormAbout about;
  EXPECT_GT(about.height(), shortHeight);
  EXPECT_GT(about.CloseButton()->y(), shortClose);
  EXPECT_GT(about.Donate()->y(), about.Free()->geometry().bottom());
}

// ---------------------------------------------------------------------------------------------
// Guide and welcome

TEST(AppCommands, GuidePagesEndAtTheFirstMissingHeadingAndFallBackToEnglish) {
  EXPECT_EQ(GuideSections("guide.start").size(), 5u);
  EXPECT_EQ(GuideSections("guide.develop").size(), 6u);
  EXPECT_EQ(GuideSections("guide.export").size(), 3u);
  EXPECT_EQ(ShortcutRows().size(), 38u);

  TChangedTables tables([](TAppLanguage language, nlohmann::json& table) {
    if (language == TAppLanguage::alItalian) table.erase("guide.develop.6.h");
    table.erase("guide.export.2.h");  // in no table: the page ends before it
    if (language == TAppLanguage::alEnglish) table.erase("guide.start.2.p");
  });
  Localizer().SetLanguage(TAppLanguage::alItalian);
  const std::vector<TGuideSection> develop = GuideSections("guide.develop");
  ASSERT_EQ(develop.size(), 6u);
  EXPECT_EQ(develop[0].Heading, "I pannelli");
  EXPECT_EQ(develop[5].Heading, "Presets, history and snapshots");
  EXPECT_EQ(GuideSections("guide.export").size(), 1u);
  // Italian has the paragraph that English lost; English shows the heading alone.
  EXPECT_FALSE(GuideSections("guide.start")[1].Paragraph.empty());
  Localizer().SetLanguage(TAppLanguage::alEnglish);
  const std::vector<TGuideSection> start = GuideSections("guide.start");
  EXPECT_EQ(start[1].Heading, "Library and Develop");
  EXPECT_TRUE(start[1].Paragraph.empty());
}

TEST(AppCommands, ShortcutKeysFollowTheLanguageAndTheColumnHasALimit) {
  EXPECT_EQ(ExpandShortcutKeys("{ctrl}+{shift}+D"), "Ctrl+Shift+D");
  EXPECT_EQ(ExpandShortcutKeys("{dblclick} {or} {rclick}, {del}"), "Double click or Right click, Delete");
  EXPECT_EQ(ExpandShortcutKeys("{Ctrl}+{nothing}"), "{Ctrl}+{nothing}");
  Localizer().SetLanguage(TAppLanguage::alGerman);
  EXPECT_EQ(ExpandShortcutKeys("{ctrl}+Y {or} {ctrl}+{shift}+Z"), "Strg+Y oder Strg+Umschalt+Z");
  Localizer().SetLanguage(TAppLanguage::alEnglish);

  double normal = 0;
  {
    TFormGuide guide;
    normal = guide.KeysColumnWidth();
    EXPECT_GT(normal, 60);
    EXPECT_LT(normal, 260);
    // Opening on the shortcuts shows that page alone, scrolled to its top, with its tab.
    guide.ShowPage(static_cast<int>(TGuidePage::gpKeys));
    EXPECT_EQ(guide.Tabs()->Index(), 3);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(guide.Page(i)->isVisibleTo(&guide), i == 3) << i;
    EXPECT_EQ(guide.Page(3)->verticalScrollBar()->value(), 0);
    // A pick on the tab strip switches the page.
    guide.Tabs()->OnPick(1);
    EXPECT_EQ(guide.Tabs()->Index(), 1);
    EXPECT_TRUE(guide.Page(1)->isVisibleTo(&guide));
  }
  TChangedTables tables([](TAppLanguage, nlohmann::json& table) { table["key.ctrl"] = "Control key held down firmly"; });
  TFormGuide guide;
  EXPECT_EQ(guide.KeysColumnWidth(), 260);
}

// F2 and Ctrl+Shift+S open dialogs that offer the current photo or every photo shown, and the
// other photos of the folder: their lines in the shortcuts list say so, not "the picked photos".
TEST(AppCommands, RenameAndSyncShortcutTextsNameWhatTheirDialogsOffer) {
  auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  const std::string rename = lower(LocText("guide.key.rename"));
  EXPECT_NE(rename.find(lower(LocText("rename.scope.current"))), std::string::npos) << rename;
  std::string all = lower(LocText("rename.scope.all"));
  all = all.substr(0, all.find(" ("));
  EXPECT_NE(rename.find(all), std::string::npos) << rename;
  const std::string other = "the other photos of the folder";
  EXPECT_NE(lower(LocText("guide.key.sync")).find(other), std::string::npos);
  EXPECT_NE(lower(LocText("editgroups.sync.note")).find(other), std::string::npos);
}

TEST(AppCommands, WelcomeHandsBackItsBoxHoweverItCloses) {
  struct TCase {
    const char* Name;
    bool Tick;
    std::function<void(QWidget*)> Close;
    bool ExpectGuide;
  };
  const TCase cases[] = {
      {"escape", true, [](QWidget* d) { test::PressKey(d, Qt::Key_Escape); }, false},
      {"close box", true, [](QWidget* d) { d->close(); }, false},
      {"start", false, [](QWidget* d) { test::ClickButton(d, "start"); }, false},
      {"guide", true, [](QWidget* d) { test::ClickButton(d, "guide"); }, true},
  };
  for (const TCase& c : cases) {
    test::TModalDriver driver;
    driver.Then([&](QWidget* dialog) {
      auto* welcome = qobject_cast<TFormWelcome*>(dialog);
      ASSERT_NE(welcome, nullptr);
      EXPECT_FALSE(welcome->CheckUpdates()->isChecked());
      welcome->CheckUpdates()->setChecked(c.Tick);
      c.Close(dialog);
    });
    bool checkUpdates = !c.Tick;
    EXPECT_EQ(TFormWelcome::Execute(checkUpdates), c.ExpectGuide) << c.Name;
    EXPECT_EQ(checkUpdates, c.Tick) << c.Name;
    EXPECT_EQ(driver.Answered(), 1) << c.Name;
  }
}

TEST(AppCommands, FirstRunWelcomeStoresTheChoiceChecksAtOnceAndOpensTheGuide) {
  test::TLocalHttpServer server({{"/newer", test::HttpAnswer(200, "OK", R"({"version":"999.1.0.0"})")}});
  test::TScopedEnv env("ORVID_UPDATE_URL", server.Url("/newer").c_str());
  TWindowHome home(true);
  ASSERT_TRUE(AppSettings().FirstRun());
  test::TModalDriver driver;
  driver
      .Then([](QWidget* dialog) {
        EXPECT_EQ(dialog->objectName(), "formWelcome");
        qobject_cast<TFormWelcome*>(dialog)->CheckUpdates()->setChecked(true);
        test::ClickButton(dialog, "guide");
      })
      .Then([](QWidget* dialog) {
        auto* guide = qobject_cast<TFormGuide*>(dialog);
        ASSERT_NE(guide, nullptr);
        EXPECT_EQ(guide->Tabs()->Index(), 0);
        test::ClickButton(dialog, "close");
      });
  {
    TFormMain form;
    ASSERT_TRUE(test::ShowActive(&form));
    ASSERT_TRUE(test::Pump([&] { return driver.Answered() == 2; }, 10000));
    EXPECT_TRUE(AppSettings().Prefs().Bool("updates.checkAtStart"));
    // The check started at once tells of the newer version.
    ASSERT_TRUE(test::Pump([&] { return Status(form).find("999.1") != std::string::npos; }, 15000)) << Status(form);
  }
  StopUpdateChecks();
  // The choice is in the settings file.
  FreeAppSettings();
  EXPECT_FALSE(AppSettings().FirstRun());
  EXPECT_TRUE(AppSettings().Prefs().Bool("updates.checkAtStart"));
}

// The start-up switches wait for the first-run welcome, from the window's start until it is
// answered (the window may take longer to build than a switch's delay); later runs do not wait.
TEST(AppCommands, SwitchesWaitForTheFirstRunWelcome) {
  {
    TWindowHome home(true);
    bool waitedWhileOpen = false;
    test::TModalDriver driver;
    TFormMain* window = nullptr;
    driver.Then([&](QWidget* dialog) {
      EXPECT_EQ(dialog->objectName(), "formWelcome");
      waitedWhileOpen = window->StartupActionsWait();
      dialog->close();
    });
    TFormMain form;
    window = &form;
    EXPECT_TRUE(form.StartupActionsWait());
    ASSERT_TRUE(test::ShowActive(&form));
    ASSERT_TRUE(test::Pump([&] { return driver.Answered() == 1; }, 10000));
    EXPECT_TRUE(waitedWhileOpen);
    EXPECT_FALSE(form.StartupActionsWait());
  }
  TWindowHome home;
  TFormMain form;
  EXPECT_FALSE(form.StartupActionsWait());
}

// The program's first start with the about switch, on the program's own queue: the welcome comes
// first, the about box after it is answered, once, whether the welcome is answered at once (before
// the switch falls due) or only after the switch has waited for it.
TEST(AppCommands, ASwitchRunsOnceTheFirstRunWelcomeIsAnswered) {
  for (const bool late : {false, true}) {
    SCOPED_TRACE(late ? "answered after the switch fell due" : "answered at once");
    TWindowHome home(true);
    std::vector<std::string> opened;
    bool welcomeOpen = false;
    test::TModalDriver driver;
    driver
        .Then([&](QWidget* dialog) {
          opened.push_back(dialog->objectName().toStdString());
          welcomeOpen = true;
          // Past the switch's delay: it waits and nothing opens over the welcome.
          if (late) test::Pump([] { return false; }, 2200);
          welcomeOpen = false;
          test::PressKey(dialog, Qt::Key_Escape);
        })
        .Then([&](QWidget* dialog) {
          opened.push_back(dialog->objectName().toStdString());
          EXPECT_FALSE(welcomeOpen) << "over the welcome";
          test::ClickButton(dialog, "close");
        });
    auto actions = std::make_shared<TStartupActions>();
    actions->Queue(*MainQueue(), {"-lang=en", "-about"}, {});
    {
      TFormMain form;
      actions->SetWindow(&form);
      form.show();
      EXPECT_TRUE(test::Pump([&] { return driver.Answered() == 2; }, 20000));
      // Nothing more comes.
      test::Pump([] { return false; }, 2 * TStartupActions::kWaitRetryMs);
      actions->SetWindow(nullptr);
    }
    EXPECT_EQ(opened, (std::vector<std::string>{"formWelcome", "formAbout"}));
    EXPECT_EQ(driver.Answered(), 2);
  }
}

TEST(AppCommands, ClosingTheWindowEndsTheWelcomeOverIt) {
  TWindowHome home(true);
  TFormMain* window = nullptr;
  test::TModalDriver driver;
  driver.Then([&](QWidget* dialog) {
    EXPECT_EQ(dialog->objectName(), "formWelcome");
    // As a log-out does: the window is asked to close while the welcome is open.
    window->close();
    EXPECT_FALSE(dialog->isVisible());
  });
  TFormMain form;
  window = &form;
  // Only shown, not waited on: under load the welcome may open, and close the window, before the
  // window was ever exposed.
  form.show();
  ASSERT_TRUE(test::Pump([&] { return driver.Answered() == 1 && !form.isVisible(); }, 10000));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(AppCommands, AWindowClosedBeforeTheWelcomeOpensNeverShowsIt) {
  TWindowHome home(true);
  // A welcome that opened anyway is counted and closed, so that the test ends either way.
  int opened = 0;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      ++opened;
      modal->close();
    }
  });
  watch.start(20);
  TFormMain form;
  // A close request within the welcome's short delay, as a log-out right after start does.
  form.show();
  form.close();
  test::Pump([] { return false; }, 800);
  EXPECT_EQ(opened, 0);
}

// ---------------------------------------------------------------------------------------------
// Screenshots

TEST(AppCommandsLook, ReportAboutGuideAndWelcome) {
  TWindowHome home;
  const std::string photos = home.Home().dir.File("photos");
  LogInfo("photo", "cannot decode " + photos + "/2024/Holiday/IMG_0042.CR2: damaged");
  LogInfo("export", "wrote /media/anna/usb/export/IMG_0042.jpg");
  LogClose();
  {
    TFormReport report(nullptr, {"Language: en", "Module: Develop", "Photo on screen: " + photos + "/IMG_0042.CR2"});
    ASSERT_TRUE(test::ShowActive(&report));
    test::Shoot(&report, "app-report");
  }
  {
    TFormAbout about;
    ASSERT_TRUE(test::ShowActive(&about));
    test::Shoot(&about, "app-about");
  }
  {
    TFormGuide guide;
    guide.ShowPage(0);
    ASSERT_TRUE(test::ShowActive(&guide));
    test::Shoot(&guide, "app-guide-start");
    guide.ShowPage(3);
    test::PumpEvents();
    test::Shoot(&guide, "app-guide-keys");
  }
  {
    TFormWelcome welcome;
    ASSERT_TRUE(test::ShowActive(&welcome));
    test::Shoot(&welcome, "app-welcome");
  }
  // A longer language: German key names and texts.
  Localizer().SetLanguage(TAppLanguage::alGerman);
  {
    TFormGuide guide;
    guide.ShowPage(3);
    ASSERT_TRUE(test::ShowActive(&guide));
    test::Shoot(&guide, "app-guide-keys-de");
  }
  {
    TFormWelcome welcome;
    ASSERT_TRUE(test::ShowActive(&welcome));
    test::Shoot(&welcome, "app-welcome-de");
  }
  Localizer().SetLanguage(TAppLanguage::alEnglish);
}

}  // namespace
}  // namespace orvid
