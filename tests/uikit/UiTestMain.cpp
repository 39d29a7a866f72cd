// The main of every UI test program: one QApplication for the whole run.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "controls/foundation/UAppStyle.h"
#include "core/UAppLocalization.h"
#include "core/ULocalizer.h"

namespace {

// A fresh application folder and configuration for the run, gone at its end: nothing a test does
// reaches the user's own.
class TTempProfile {
 public:
  TTempProfile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvid-ui-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    if (path_.empty()) return;
    setenv("XDG_DATA_HOME", path_.c_str(), 1);
    // Qt keeps its file dialogs' state (column widths, side bar) in the user's configuration.
    setenv("XDG_CONFIG_HOME", (path_ + "/config").c_str(), 1);
  }
  ~TTempProfile() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }

 private:
  std::string path_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The GPU tests draw on whatever OpenGL device there is, Mesa's software one included, which
  // the program itself leaves alone unless asked.
  setenv("ORVID_GPU_SOFTWARE", "1", 0);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();  // listing needs no display
  // Offscreen unless the run asks for a real display (scripts/shots.sh asks for xcb).
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  TTempProfile profile;
  QApplication app(argc, argv);
  orvid::ApplyEmbeddedStyle();
  orvid::Localizer().SetTextProvider(&orvid::LanguageResourceText);
  orvid::Localizer().SetLanguage(orvid::TAppLanguage::alEnglish);
  const int rc = RUN_ALL_TESTS();
  orvid::FreeLocalizer();
  return rc;
}
