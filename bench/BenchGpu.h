#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>

#include "render/gpu/UGpuRenderer.h"

namespace orvid::bench {

// Builds a GPU renderer's device. `askSoftware`: as a test asks for it, a software rasteriser
// included (what the renderer's own benchmarks measure, whatever the device); false: as the
// program itself does, which leaves a software rasteriser alone.
inline bool InitGpu(TGpuRenderer& gpu, bool askSoftware = true) {
  const char* given = std::getenv("ORVID_GPU_SOFTWARE");
  const std::string kept = given != nullptr ? given : "";
  if (askSoftware) setenv("ORVID_GPU_SOFTWARE", "1", 1);
  else unsetenv("ORVID_GPU_SOFTWARE");
  const bool ready = gpu.Init();
  if (given != nullptr) setenv("ORVID_GPU_SOFTWARE", kept.c_str(), 1);
  else unsetenv("ORVID_GPU_SOFTWARE");
  return ready;
}

// The one renderer of a benchmark program that measures the renderer, built on first use.
inline TGpuRenderer& SharedGpu() {
  static TGpuRenderer gpu;
  static const bool ready = InitGpu(gpu);
  if (!ready) std::fprintf(stderr, "no OpenGL renderer: %s\n", gpu.LastError().c_str());
  return gpu;
}

}  // namespace orvid::bench
