#pragma once
#include <string>

#include "controls/foundation/UQtMainQueue.h"
#include "core/UAppLocalization.h"
#include "core/ULocalizer.h"
#include "core/ULog.h"
#include "core/UMainQueue.h"
#include "core/USettings.h"
#include "fixtures/TempDir.h"

namespace orvid {

// A fresh application folder with default settings and no catalogue for one window's life. The
// settings file exists, so the window does not take it for a first run (which opens the welcome).
class TWindowHome {
 public:
  explicit TWindowHome(bool firstRun = false) {
    FreeAppSettings();
    if (!firstRun) {
      AppSettings().Save();
      FreeAppSettings();
    }
    SetMainQueue(&queue_);
  }
  ~TWindowHome() {
    SetMainQueue(nullptr);
    Localizer().SetLanguage(TAppLanguage::alEnglish);
    FreeAppSettings();
    LogClose();
  }
  std::string Log() const {
    const std::string name = home_.dir.File("orvid/logs/orvid.log");
    return test::Exists(name) ? test::ReadFile(name) : std::string();
  }
  const test::TAppDataDir& Home() const { return home_; }

 private:
  test::TAppDataDir home_;
  TQtMainQueue queue_;
};

// The folder TAppDataDir::Photo writes to.
inline std::string PhotosFolder(const TWindowHome& home) { return home.Home().dir.File("photos"); }

}  // namespace orvid
