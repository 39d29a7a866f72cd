// The main of every benchmark program that has none of its own.
#include "bench/BenchMain.h"

int main(int argc, char** argv) { return orvid::bench::RunBenchmarks(argc, argv); }
