#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "develop/UDevelopLook.h"
#include "develop/UDisplayTransform.h"
#include "develop/UGeometry.h"
#include "render/gpu/UGpuRenderer.h"

namespace orvid::gputest {

inline constexpr std::uint32_t kBack = 0x00123456;

struct TFrame {
  int W = 0, H = 0;
  std::vector<std::uint8_t> Bytes;
  TFrame(int w, int h) : W(w), H(h), Bytes(std::size_t(w) * h * 4, 0xAB) {}
  const std::uint8_t* At(int x, int y) const { return Bytes.data() + (std::size_t(y) * W + x) * 4; }
};

// A w x h image of smooth gradients with some detail, standing for nw x nh native pixels.
ILinearImage Gradients(int w, int h, int nw = -1, int nh = -1);
// An asymmetric picture: a bright block near the top left on a ramp, so turns and flips show.
ILinearImage Asymmetric(int w, int h);

struct TView {
  double Zoom = 1, OX = 0, OY = 0;
  int W = 0, H = 0;
};

TFrame CpuFrame(const ILinearImage& img, const TView& v, const IDevelopLookRef& look = nullptr,
                const IGeometry& geo = nullptr, const IDisplayTransform& display = nullptr);
// The GPU frame; the test fails when the renderer refuses it.
TFrame GpuFrame(TGpuRenderer& gpu, const ILinearImage& img, const TView& v, const IDevelopLookRef& look = nullptr,
                const IGeometry& geo = nullptr);

// The largest difference of any channel; writes both frames and their amplified difference as PNG
// files named after `name` in the test output folder when it is above `limit`.
int LargestDifference(const TFrame& a, const TFrame& b, const std::string& name, int limit);

// A renderer that is ready, or a failed test.
void InitOrFail(TGpuRenderer& gpu);

void WritePng(const std::string& path, const TFrame& f);

// A member of a uniform block and the offset the C++ record gives it.
struct TMember {
  const char* Name;
  std::size_t Offset;
};
// Every member of `block` in the linked program `prog` lies at its record offset, and the block
// takes `size` bytes.
void ExpectBlockLayout(unsigned prog, const char* block, std::initializer_list<TMember> members, std::size_t size);

}  // namespace orvid::gputest
