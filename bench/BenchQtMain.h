#pragma once
#include <QApplication>
#include <chrono>
#include <thread>

#include "bench/BenchMain.h"

namespace orvid::bench {

// Runs the main thread's events until `done` holds; false when `timeoutMs` (above 0) passed first.
template <class TDone>
bool PumpUntil(TDone done, int timeoutMs = 0) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (timeoutMs > 0 && std::chrono::steady_clock::now() > end) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// Runs the main thread's events for `ms` milliseconds.
inline void PumpFor(int ms) { PumpUntil([] { return false; }, ms); }

// The main of a benchmark program that paints widgets: started as RunBenchmarks starts, with a
// QApplication on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
inline int RunQtBenchmarks(int argc, char** argv) {
  StartWithMallocTunables(argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  return RunNamedBenchmarks(argc, argv) ? 0 : 1;
}

}  // namespace orvid::bench
