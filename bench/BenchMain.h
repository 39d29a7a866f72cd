#pragma once
#include <benchmark/benchmark.h>

#include "core/UHugePages.h"

namespace orvid::bench {

// The compiler and the flags the engine was built with: figures of two builds are only comparable
// with these beside them (the library prints the machine's load with them).
inline const char* BuildCompiler() {
#if defined(__clang__)
  return "clang " __clang_version__;
#elif defined(__GNUC__)
  return "GCC " __VERSION__;
#else
  return "unknown compiler";
#endif
}
inline const char* BuildFlags() { return ORVID_BUILD_FLAGS; }

// Parses the arguments and runs the benchmarks they name; false when an argument was not
// understood.
inline bool RunNamedBenchmarks(int argc, char** argv) {
  benchmark::AddCustomContext("compiler", BuildCompiler());
  benchmark::AddCustomContext("flags", BuildFlags());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return true;
}

// The main of a benchmark program: it starts as the program itself starts (with its settings of
// glibc's malloc, which may start it once more), so that what it measures is what the program
// does.
inline int RunBenchmarks(int argc, char** argv) {
  StartWithMallocTunables(argv);
  return RunNamedBenchmarks(argc, argv) ? 0 : 1;
}

}  // namespace orvid::bench
