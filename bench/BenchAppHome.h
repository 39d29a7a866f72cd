#pragma once
// A temporary application folder and the main thread's queue for a benchmark of the main window;
// everything goes when it does.
#include <cstdlib>
#include <filesystem>

#include "controls/foundation/UQtMainQueue.h"
#include "core/UMainQueue.h"
#include "core/USettings.h"

namespace orvid::bench {

struct TBenchAppHome {
  std::filesystem::path Home;
  TQtMainQueue Queue;

  TBenchAppHome() {
    char pattern[] = "/tmp/orvid-bench-XXXXXX";
    Home = mkdtemp(pattern);
    setenv("XDG_DATA_HOME", Home.c_str(), 1);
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
    std::filesystem::remove_all(Home);
  }
  TBenchAppHome(const TBenchAppHome&) = delete;
  TBenchAppHome& operator=(const TBenchAppHome&) = delete;
};

}  // namespace orvid::bench
