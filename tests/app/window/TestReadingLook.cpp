#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QLineEdit>
#include <QScrollBar>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/UFormMain.h"
#include "app/window/WindowCatalog.h"
#include "app/window/WindowHome.h"
#include "controls/UChipBar.h"
#include "export/ui/UFormExport.h"
#include "fixtures/RasterBuilder.h"
#include "fixtures/TiffBuilder.h"
#include "fixtures/WindowPart.h"
#include "controls/UOrvidSlider.h"
#include "fixtures/TempDir.h"
#include "panels/UDevelopBinding.h"
#include "panels/ULibraryInfo.h"
#include "panels/UMetadataView.h"
#include "presets/UPresetImport.h"
#include "presets/ui/UFormImportReport.h"
#include "presets/ui/UPresetPanel.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

// A camera JPEG whose EXIF says its exposure time was 0 (the camera did not record it).
std::string JpegWithoutExposureTime() {
  test::TTiffIfd exif;
  exif.Rational(0x829A, {{0, 1}}).Rational(0x829D, {{45, 10}}).Short(0x8827, {200}).Rational(0x920A, {{7, 1}});
  test::TTiffBuilder tiff;
  tiff.AddIfd().Ascii(0x010F, "Canon").Ascii(0x0110, "PowerShot G7 X").Sub(0x8769, {exif});
  test::TJpegSpec spec;
  spec.width = 96;
  spec.height = 64;
  for (int i = 0; i < spec.width * spec.height; ++i) {
    spec.samples.push_back(static_cast<std::uint8_t>(60 + i % 96));
    spec.samples.push_back(120);
    spec.samples.push_back(static_cast<std::uint8_t>(200 - i / 96));
  }
  spec.exif = tiff.Build();
  return test::BuildJpeg(spec);
}

// Unfolds every section of the info panel's metadata view, top first.
void UnfoldAll(TMetadataView& view) {
  double y = 0;
  for (int i = 0; i < static_cast<int>(view.Sections().size()); ++i) {
    if (view.IsFolded(view.Sections()[static_cast<std::size_t>(i)].Kind)) test::Click(&view, {30, y + 14});
    y += view.SectionHeight(i) + TMetadataView::kSectionGap;
  }
}

// The window on a catalogue of the photos given (name and bytes), shown in the library.
// Show(i) shows the strip's i-th photo with every metadata section unfolded.
struct TReadingWindow {
  TWindowHome home;
  std::unique_ptr<TFormMain> form;
  TFilmstrip* strip = nullptr;
  TLibraryInfo* info = nullptr;
  TMetadataView* view = nullptr;

  explicit TReadingWindow(const std::vector<std::pair<std::string, std::string>>& photos) {
    for (const auto& [name, bytes] : photos) home.Home().Photo(name, bytes);
    MakeCatalog("Trip", {PhotosFolder(home)});
    form = std::make_unique<TFormMain>();
    form->resize(1280, 800);
    EXPECT_TRUE(test::ShowActive(form.get()));
    strip = &test::Part<TFilmstrip>(*form, "Filmstrip");
    info = &test::Part<TLibraryInfo>(*form, "Info");
    view = info->Metadata();
    test::Pump([&] { return strip->Count() == static_cast<int>(photos.size()); });
  }
  void Show(int index) {
    strip->SelectIndex(index, true);
    test::Pump([&] { return !form->Shown().Busy() && !view->Sections().empty(); }, 20000);
    UnfoldAll(*view);
    test::PumpEvents();
  }
};

// Pictures of what a reader meets in the window, in several languages: the status line once the
// survey is left, the info panel's shot line and metadata sections, the export dialog's filter
// caption, and the sync command in the menu and as its dialog's title.
TEST(ReadingLook, StatusInfoPanelExportFilterAndSync) {
  TReadingWindow w({{"a.jpg", JpegWithoutExposureTime()},
                    {"b.raw", test::ReadFile(std::string(ORVID_TEST_DATA) + "/KODAK_C330.raw")},
                    {"c.dng", test::ReadFile(std::string(ORVID_TEST_DATA) + "/metadata/DNG.dng")},
                    {"d.jpg", test::MakeJpeg(96, 64, 90, 140, 60)}});
  TWindowHome& home = w.home;
  TFormMain& form = *w.form;
  TLibraryInfo& info = *w.info;
  TMetadataView& view = *w.view;
  auto show = [&w](int index) { w.Show(index); };

  // The survey, then the single view: the survey's line goes with it.
  show(0);
  form.SetLibView(2);
  test::PumpEvents();
  test::Shoot(&form, "reading-survey-en");
  form.SetLibView(0);
  test::PumpEvents();
  test::Shoot(&form, "reading-survey-left-en");

  // The shot line without "0 s", and the sections in German and French.
  for (const auto& [language, code] : {std::pair{TAppLanguage::alGerman, "de"}, std::pair{TAppLanguage::alFrench, "fr"}}) {
    form.LanguageClick(static_cast<int>(language));
    show(0);
    test::Shoot(&form, QString("reading-info-jpeg-") + code);
    show(1);
    test::Shoot(&info, QString("reading-info-camera-") + code);
    show(2);
    test::Shoot(&info, QString("reading-info-dng-") + code);
    // Further down the DNG's EXIF rows: its colour and sensor entries by name.
    info.verticalScrollBar()->setValue(view.y() + 300);
    test::PumpEvents();
    test::Shoot(&info, QString("reading-info-dng-rows-") + code);
    info.verticalScrollBar()->setValue(0);
  }
  form.LanguageClick(static_cast<int>(TAppLanguage::alEnglish));
  show(2);
  test::Shoot(&info, "reading-info-dng-en");

  // The sync command in German: the menu and the dialog it opens say the same words.
  form.LanguageClick(static_cast<int>(TAppLanguage::alGerman));
  if (auto* menu = form.findChild<QMenu*>("PopupMain")) {
    menu->popup(form.MainMenuPoint());
    test::PumpEvents();
    test::Shoot(menu, "reading-menu-de");
    menu->close();
  }
  show(0);
  {
    test::TModalDriver driver;
    driver.Then([&](QWidget* d) {
      // The title (which a window frame would show) says the menu's words.
      EXPECT_EQ(d->windowTitle().toStdString() + "\u2026", LocText("menu.syncEdits"));
      test::Shoot(d, "reading-sync-de");
      d->close();
    });
    form.MenuSyncEditsClick();
  }

  // The built-in preset collections in German, in the develop module's presets panel.
  form.SelectModule(TAppModule::amDevelop);
  test::PumpEvents();
  if (TPresetPanel* presets = form.Presets()) test::Shoot(presets, "reading-presets-de");
  form.SelectModule(TAppModule::amLibrary);

  // The export dialog's filter caption in French, for the whole folder.
  Localizer().SetLanguage(TAppLanguage::alFrench);
  {
    TExportRequest r;
    r.FolderPaths = {home.Home().dir.File("photos/a.jpg"), home.Home().dir.File("photos/d.jpg")};
    r.CurrentPath = r.FolderPaths.front();
    TFormExport dialog(nullptr, r, DefaultExportSettings());
    ASSERT_TRUE(test::ShowActive(&dialog));
    test::Click(dialog.FScope, dialog.FScope->ChipRects()[1].center());
    test::PumpEvents();
    test::Shoot(&dialog, "reading-export-filter-fr");
  }
  Localizer().SetLanguage(TAppLanguage::alEnglish);
}

// Pictures of the words and marks a photographer reads, in German and French: the info panel's
// dates and shot line, the history column with its hint and a value's step, the sync dialog under
// a search and the status after it, the import report, and the develop panel of a photo that
// cannot be developed.
TEST(ReadingLook, DatesHistorySyncImportAndABlindPhoto) {
  TReadingWindow w({{"a.cr3", test::ReadFile(std::string(ORVID_TEST_DATA) + "/CanonRaw.cr3")},
                    {"b.jpg", test::ReadFile(std::string(ORVID_TEST_DATA) + "/metadata/Canon.jpg")},
                    {"c.dng", test::BuildDng(test::ClaimingDngOptions(40000, 40000))},
                    {"d.jpg", test::MakeJpeg(96, 64, 90, 140, 60)},
                    {"e.raw", test::ReadFile(std::string(ORVID_TEST_DATA) + "/KODAK_C330.raw")}});
  TFormMain& form = *w.form;
  TFilmstrip& strip = *w.strip;
  TLibraryInfo& info = *w.info;
  auto show = [&w](int index) { w.Show(index); };
  for (const auto& [language, code] : {std::pair{TAppLanguage::alGerman, "de"}, std::pair{TAppLanguage::alFrench, "fr"}}) {
    form.LanguageClick(static_cast<int>(language));
    show(0);
    test::Shoot(&form, QString("words-raw-") + code);
    test::Shoot(&info, QString("words-info-raw-") + code);
    show(1);
    test::Shoot(&info, QString("words-info-jpeg-") + code);
  }

  // The develop module: a typed temperature, its history step and the hint above the steps.
  form.LanguageClick(static_cast<int>(TAppLanguage::alGerman));
  show(4);
  form.SelectModule(TAppModule::amDevelop);
  test::Pump([&] { return form.Shown().State() == phReady && form.Edit().BoundSession() != nullptr; }, 20000);
  form.LeftTabPicked(2);
  if (TDevelopBinding* binding = form.Edit().DevelopBinding()) {
    binding->Kelvin()->SetValue(6500);
    binding->Sliders()[2]->SetValue(0.5);
  }
  test::PumpEvents();
  for (const auto& [language, code] : {std::pair{TAppLanguage::alGerman, "de"}, std::pair{TAppLanguage::alFrench, "fr"}}) {
    form.LanguageClick(static_cast<int>(language));
    test::PumpEvents();
    test::Shoot(&form, QString("words-develop-history-") + code);
  }
  // A photo that cannot be developed (the CR3's picture data are damaged; the DNG is too large).
  strip.SelectIndex(0, true);
  test::Pump([&] { return form.Shown().State() == phFailed; }, 20000);
  test::Shoot(&form, "words-develop-blind-damaged-de");
  strip.SelectIndex(2, true);
  test::Pump([&] { return form.Shown().State() == phFailed; }, 20000);
  form.LeftTabPicked(0);
  for (const auto& [language, code] : {std::pair{TAppLanguage::alGerman, "de"}, std::pair{TAppLanguage::alFrench, "fr"}}) {
    form.LanguageClick(static_cast<int>(language));
    test::PumpEvents();
    test::Shoot(&form, QString("words-develop-blind-") + code);
  }
  form.SelectModule(TAppModule::amLibrary);

  // Sync under a search, in German, and the status after a sync that changed nothing, in French.
  form.LanguageClick(static_cast<int>(TAppLanguage::alGerman));
  show(3);
  test::Part<QLineEdit>(form, "SearchEdit").setText("jpg");
  form.SearchTimerFired();
  test::Pump([&] { return strip.Count() == 2; });
  {
    test::TModalDriver driver;
    driver.Then([&](QWidget* d) {
      test::Shoot(d, "words-sync-search-de");
      test::ClickButton(d, "go");
    });
    form.MenuSyncEditsClick();
  }
  test::ShowActive(&form);
  form.LanguageClick(static_cast<int>(TAppLanguage::alFrench));
  {
    test::TModalDriver driver;
    driver.Then([&](QWidget* d) { test::ClickButton(d, "go"); });
    form.MenuSyncEditsClick();
  }
  test::ShowActive(&form);
  test::PumpEvents();
  test::Shoot(&form, "words-sync-status-fr");
  test::Part<QLineEdit>(form, "SearchEdit").clear();
  form.SearchTimerFired();

  // The import report of a file that is no preset, a damaged archive and a loose preset.
  test::TTempDir dir;
  test::WriteFile(dir.File("Broken.xmp"), "<x:xmpmeta/>");
  test::WriteFile(dir.File("broken.zip"), "PK but no archive");
  std::vector<TImportResult> results;
  for (const char* name : {"Broken.xmp", "broken.zip"}) results.push_back(ImportPresets(dir.File(name)));
  TImportResult loose;
  loose.Collections.push_back({std::string(kDefaultCollection), {TImportedPreset{"Warm", {}, {}, false}}, true});
  results.push_back(loose);
  TImportSaved saved;
  saved.Collections.push_back({std::string(kDefaultCollection), 1, 0, {}});
  saved.Stored = 1;
  for (const auto& [language, code] : {std::pair{TAppLanguage::alGerman, "de"}, std::pair{TAppLanguage::alFrench, "fr"}}) {
    form.LanguageClick(static_cast<int>(language));
    test::TModalDriver driver;
    driver.Then([&, code = code](QWidget* d) {
      test::Shoot(d, QString("words-import-") + code);
      d->close();
    });
    TFormImportReport::Execute(results, saved);
  }
  form.LanguageClick(static_cast<int>(TAppLanguage::alEnglish));
}

}  // namespace
}  // namespace orvid
