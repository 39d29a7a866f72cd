// The tour's own main: a virtual X display and a fresh home for the whole run, then one
// QApplication on that display (xcb), as the program itself has.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>

#include "controls/foundation/UAppStyle.h"
#include "core/UAppLocalization.h"
#include "core/ULocalizer.h"
#include "fixtures/TempDir.h"
#include "fixtures/VirtualDisplay.h"
#include "tour/Tour.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The GPU tests draw on whatever OpenGL device there is, Mesa's software one included, which
  // the program itself leaves alone unless asked.
  setenv("ORVID_GPU_SOFTWARE", "1", 0);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  orvid::test::TVirtualDisplay display("1600x1000x24");
  if (display.Name().empty()) {
    fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  orvid::test::TTempDir home;
  setenv("DISPLAY", display.Name().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  unsetenv("QT_SCALE_FACTOR");
  setenv("XDG_DATA_HOME", home.Path().c_str(), 1);
  orvid::tour::SetTourHome(home.Path(), display.Name());
  int rc = 1;
  {
    QApplication app(argc, argv);
    orvid::ApplyEmbeddedStyle();
    orvid::Localizer().SetTextProvider(&orvid::LanguageResourceText);
    orvid::Localizer().SetLanguage(orvid::TAppLanguage::alEnglish);
    rc = RUN_ALL_TESTS();
    orvid::tour::EndTour();
    orvid::FreeLocalizer();
  }
  return rc;
}
