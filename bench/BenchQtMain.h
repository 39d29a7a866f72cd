#pragma once
#include <benchmark/benchmark.h>

#include <QApplication>

namespace orvid::bench {

// The main of a benchmark program that paints widgets: a QApplication on the offscreen
// platform unless QT_QPA_PLATFORM says otherwise.
inline int RunQtBenchmarks(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace orvid::bench
