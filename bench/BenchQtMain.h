#pragma once
#include <QApplication>

#include "bench/BenchMain.h"

namespace orvid::bench {

// The main of a benchmark program that paints widgets: started as RunBenchmarks starts, with a
// QApplication on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
inline int RunQtBenchmarks(int argc, char** argv) {
  StartWithHugePageMalloc(argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  return RunNamedBenchmarks(argc, argv) ? 0 : 1;
}

}  // namespace orvid::bench
