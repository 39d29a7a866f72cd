#pragma once
// A temporary application folder and the main thread's queue for a benchmark of the main window;
// everything goes when it does.
#include <filesystem>

#include "bench/BenchProfile.h"
#include "controls/foundation/UQtMainQueue.h"
#include "core/UMainQueue.h"
#include "core/USettings.h"

namespace orvid::bench {

struct TBenchAppHome {
  TBenchProfile Profile;
  std::filesystem::path Home{Profile.Path};
  TQtMainQueue Queue;

  TBenchAppHome() {
    // A saved settings file: without one the window takes this for a first run and waits on the
    // welcome.
    FreeAppSettings();
    AppSettings().Save();
    FreeAppSettings();
    SetMainQueue(&Queue);
  }
  ~TBenchAppHome() {
    SetMainQueue(nullptr);
    FreeAppSettings();
  }
  TBenchAppHome(const TBenchAppHome&) = delete;
  TBenchAppHome& operator=(const TBenchAppHome&) = delete;
};

}  // namespace orvid::bench
