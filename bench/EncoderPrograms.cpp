#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/BenchExportImages.h"
#include "core/UFileUtil.h"
#include "core/UProcess.h"
#include "export/UAvifJxlWriter.h"
#include "export/UByteSink.h"
#include "export/UHeicWriter.h"
#include "export/UPngWriter.h"
#include "export/UWebpWriter.h"

// Our WebP, AVIF, JPEG XL and HEIC writers on the 24 MP photo-like picture, each beside the
// encoder program run on the same PNG with the same settings: what the wrapper adds (the
// temporary PNG, the start, reading the file back) and how the in-process encoders compare.

namespace {

using orvid::bench::PhotoLikeBitmap;

// The picture as a PNG in a folder of its own, written once.
const std::string& InputPng() {
  static orvid::TPrivateFolder folder(orvid::TemporaryRoot(), "orvid-bench-");
  static const std::string path = [] {
    const std::string p = orvid::JoinPath(folder.Path(), "photo.png");
    orvid::TFileSink sink(p);
    orvid::EncodePng(PhotoLikeBitmap(8), {}, 1, sink);
    sink.Finish();
    return p;
  }();
  return path;
}

std::string Output(const char* ext) { return orvid::JoinPath(orvid::ExtractFileDir(InputPng()), std::string("out.") + ext); }

// The program alone on the prepared PNG.
void RunTool(benchmark::State& state, const std::string& name, const std::vector<std::string>& args) {
  const std::string program = orvid::FindEncoderProgram(name);
  if (program.empty()) {
    state.SkipWithError((name + " not found").c_str());
    return;
  }
  for (auto _ : state) {
    const orvid::TProcessRun run = orvid::RunHidden(program, args, orvid::EncoderTimeoutMs);
    if (run.ExitCode != 0) state.SkipWithError(run.ErrorText.c_str());
  }
  state.counters["MB"] = static_cast<double>(orvid::FileSize(args.back()).value_or(0)) / 1e6;
}

template <typename F>
void RunOurs(benchmark::State& state, F encode) {
  const orvid::TExportBitmap& b = PhotoLikeBitmap(8);
  std::size_t size = 0;
  for (auto _ : state) {
    orvid::TMemorySink sink;
    encode(b, sink);
    size = sink.Bytes().size();
  }
  state.counters["MB"] = static_cast<double>(size) / 1e6;
}

// ---- AVIF: quality 80 (quantizer 13), speed 6, 10 bits, 4:4:4 ----------------------------------

void BM_AvifTool(benchmark::State& state) {
  std::vector<std::string> args = orvid::AvifArguments(8, 80, false, 6, 10, orvid::jcFull);
  args.push_back(InputPng());
  args.push_back(Output("avif"));
  RunTool(state, orvid::AvifProgramName, args);
}
void BM_AvifOurs(benchmark::State& state) {
  RunOurs(state, [](const orvid::TExportBitmap& b, orvid::TByteSink& s) {
    orvid::EncodeAvif(b, {}, 80, false, 6, 10, orvid::jcFull, s);
  });
}

// ---- JPEG XL: quality 90, effort 7 --------------------------------------------------------------

void BM_JxlTool(benchmark::State& state) {
  std::vector<std::string> args = orvid::JxlArguments(90, false, 7);
  args.push_back(InputPng());
  args.push_back(Output("jxl"));
  RunTool(state, orvid::JxlProgramName, args);
}
void BM_JxlOurs(benchmark::State& state) {
  RunOurs(state, [](const orvid::TExportBitmap& b, orvid::TByteSink& s) { orvid::EncodeJxl(b, {}, 90, false, 7, s); });
}

// ---- HEIC: quality 80 ---------------------------------------------------------------------------

void BM_HeicTool(benchmark::State& state) {
  RunTool(state, "heif-enc", {"-q", "80", InputPng(), "-o", Output("heic")});
}
void BM_HeicOurs(benchmark::State& state) {
  RunOurs(state, [](const orvid::TExportBitmap& b, orvid::TByteSink& s) { orvid::EncodeHeic(b, {}, 80, s); });
}

// ---- WebP: quality 80, method 4 (the library's simple call), one thread --------------------------

void BM_WebpTool(benchmark::State& state) {
  RunTool(state, orvid::WebpProgramName, {"-quiet", "-q", "80", "-m", "4", InputPng(), "-o", Output("webp")});
}
void BM_WebpOurs(benchmark::State& state) {
  RunOurs(state, [](const orvid::TExportBitmap& b, orvid::TByteSink& s) { orvid::EncodeWebp(b, {}, 80, false, s); });
}

#define ONE_RUN Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)
BENCHMARK(BM_AvifTool)->ONE_RUN;
BENCHMARK(BM_AvifOurs)->ONE_RUN;
BENCHMARK(BM_JxlTool)->ONE_RUN;
BENCHMARK(BM_JxlOurs)->ONE_RUN;
BENCHMARK(BM_HeicTool)->ONE_RUN;
BENCHMARK(BM_HeicOurs)->ONE_RUN;
BENCHMARK(BM_WebpTool)->ONE_RUN;
BENCHMARK(BM_WebpOurs)->ONE_RUN;

}  // namespace
