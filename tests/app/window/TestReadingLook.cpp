#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>

#include <string>
#include <vector>

#include "app/UFormMain.h"
#include "app/window/WindowCatalog.h"
#include "app/window/WindowHome.h"
#include "controls/UChipBar.h"
#include "export/ui/UFormExport.h"
#include "fixtures/RasterBuilder.h"
#include "fixtures/TiffBuilder.h"
#include "fixtures/WindowPart.h"
#include "panels/ULibraryInfo.h"
#include "panels/UMetadataView.h"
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

// Pictures of what a reader meets in the window, in several languages: the status line once the
// survey is left, the info panel's shot line and metadata sections, the export dialog's filter
// caption, and the sync command in the menu and as its dialog's title.
TEST(ReadingLook, StatusInfoPanelExportFilterAndSync) {
  TWindowHome home;
  home.Home().Photo("a.jpg", JpegWithoutExposureTime());
  home.Home().Photo("b.raw", test::ReadFile(std::string(ORVID_TEST_DATA) + "/KODAK_C330.raw"));
  home.Home().Photo("c.dng", test::ReadFile(std::string(ORVID_TEST_DATA) + "/metadata/DNG.dng"));
  home.Home().Photo("d.jpg", test::MakeJpeg(96, 64, 90, 140, 60));
  MakeCatalog("Trip", {PhotosFolder(home)});
  TFormMain form;
  form.resize(1280, 800);
  ASSERT_TRUE(test::ShowActive(&form));
  TFilmstrip& strip = test::Part<TFilmstrip>(form, "Filmstrip");
  TLibraryInfo& info = test::Part<TLibraryInfo>(form, "Info");
  TMetadataView& view = *info.Metadata();
  auto show = [&](int index) {
    strip.SelectIndex(index, true);
    test::Pump([&] { return !form.Shown().Busy() && !view.Sections().empty(); }, 20000);
    UnfoldAll(view);
    test::PumpEvents();
  };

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

}  // namespace
}  // namespace orvid
