#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/UEditKeys.h"
#include "core/UEditState.h"

namespace orvid {

// The neighbourhood adjustments of the detail section: sharpening, noise reduction, texture, clarity and
// dehaze. They run last, on the finished 8-bit BGRA picture in display colours.
struct TDetailSettings {
  // Each within its key's row, and its row's default until read.
  double SharpAmount = EditKey("sharpAmount").Default;    // percent of the high-pass detail added
  double SharpRadius = EditKey("sharpRadius").Default;    // Gaussian sigma in native pixels
  double SharpMasking = EditKey("sharpMasking").Default;  // percent of an edge threshold of 14 levels
  double NoiseLum = EditKey("noiseLum").Default;
  double NoiseColor = EditKey("noiseColor").Default;
  double Texture = EditKey("texture").Default;
  double Clarity = EditKey("clarity").Default;
  double Dehaze = EditKey("dehaze").Default;  // negative adds haze
};
using PDetailSettings = TDetailSettings*;

TDetailSettings DefaultDetailSettings();
bool DetailIsIdentity(const TDetailSettings& settings);
// All eight fields exactly equal.
bool SameDetailSettings(const TDetailSettings& a, const TDetailSettings& b);
// The settings of the whole photo ("g." keys), each clamped to its range; a null state gives the defaults.
// A disabled section ("sharpen", "noise", "presence") leaves its fields at their defaults.
TDetailSettings ReadDetailSettings(const IEditState& state, std::span<const std::string> disabled = {});

// The steps ApplyDetail runs on a picture `AWidth` wide at `AScale`, with their sizes, so that every
// renderer of the detail filters decides them the same way. `Settings` are the sanitised settings.
struct TDetailPlan {
  TDetailSettings Settings;
  bool LumNoise = false, ColorNoise = false, Sharpen = false, Texture = false, Clarity = false, Dehaze = false;
  double ColorNoiseSigma = 0;
  int LumNoiseRadius = 0;
  double LumNoiseRangeSigma = 0;
  double TextureSigma = 0, ClaritySigma = 0, SharpSigma = 0, DehazeSigma = 0;
  bool AnyPlane() const { return LumNoise || ColorNoise || Sharpen || Texture || Clarity; }
  bool Any() const { return AnyPlane() || Dehaze; }
};
TDetailPlan PlanDetail(const TDetailSettings& settings, double AScale, int AWidth);

// Filters `AHeight` rows of `AWidth` BGRA pixels in place; each row starts `APitch` bytes after the previous
// one. `AScale` is the number of buffer pixels per pixel of the photo at its native size. Alpha is kept.
// Buffers under 3 pixels in either direction, and a null buffer, are left alone.
void ApplyDetail(std::uint8_t* ABuffer, std::ptrdiff_t APitch, int AWidth, int AHeight,
                 const TDetailSettings& settings, double AScale);

// The planes ApplyDetail works in, kept from one call to the next: a caller filtering a large picture
// strip by strip gets them without fresh pages to fault in and clear each time. Blocks are handed out
// uninitialised and only grow. Used by one call at a time.
class TDetailWorkspace {
 public:
  static constexpr int kBlocks = 4;
  TDetailWorkspace() = default;
  ~TDetailWorkspace();
  TDetailWorkspace(const TDetailWorkspace&) = delete;
  TDetailWorkspace& operator=(const TDetailWorkspace&) = delete;
  // Room for `count` floats in block `index` (0 .. kBlocks - 1), uninitialised.
  float* Plane(int index, std::size_t count);

 private:
  struct TBlock {
    void* Data = nullptr;
    std::size_t Bytes = 0;
  };
  std::array<TBlock, kBlocks> FBlocks{};
};

// The same filters with their planes taken from `workspace`; the bytes are those of the call above.
void ApplyDetail(std::uint8_t* ABuffer, std::ptrdiff_t APitch, int AWidth, int AHeight,
                 const TDetailSettings& settings, double AScale, TDetailWorkspace& workspace);
// The same for a caller that keeps only rows [AKeepFirst, AKeepEnd) of the result, the others being
// the filters' context (a band of a taller picture): each step works only on the rows the kept ones
// need of it. The kept rows get the bytes of the calls above; the others are left in no set state.
void ApplyDetail(std::uint8_t* ABuffer, std::ptrdiff_t APitch, int AWidth, int AHeight,
                 const TDetailSettings& settings, double AScale, TDetailWorkspace& workspace, int AKeepFirst,
                 int AKeepEnd);

// The blocks of the workspace ApplyDetail takes with these settings (0 .. count - 1): 0 for none.
int DetailPlaneCount(const TDetailSettings& settings, double AScale);
// What ApplyDetail holds beside the picture's bytes for AWidth x AHeight pixels: its planes, and
// the reduced planes of a large blur.
std::uint64_t DetailWorkBytes(int AWidth, int AHeight, const TDetailSettings& settings, double AScale);

// What a caller filtering a tall picture in horizontal bands must respect to get the same bytes as filtering
// it whole: every band keeps the full width, carries `Margin` rows above and below the rows it keeps (where
// the picture has them), and starts at a row that is a multiple of `Align`.
struct TDetailBandRule {
  int Margin = 0;
  int Align = 1;
};
TDetailBandRule DetailBandRule(int AWidth, const TDetailSettings& settings, double AScale);

// Filters the picture in horizontal bands that each keep about `ABandRows` rows, so that only one band's
// planes live at a time; the result equals ApplyDetail on the whole picture.
void ApplyDetailInBands(std::uint8_t* ABuffer, std::ptrdiff_t APitch, int AWidth, int AHeight,
                        const TDetailSettings& settings, double AScale, int ABandRows);

// Building blocks over planes of floats of AWidth x AHeight, row by row. Each makes a new plane and leaves
// the source alone; neighbours outside the image are the nearest edge pixel.
void Blur(const std::vector<float>& ASource, std::vector<float>& AResult, int AWidth, int AHeight, double ASigma);
// The same blur for large sigmas, computed on a reduced image.
void BlurLarge(const std::vector<float>& ASource, std::vector<float>& AResult, int AWidth, int AHeight,
               double ASigma);
// Edge-preserving smoothing over a (2 ARadius + 1)^2 window.
void Bilateral(const std::vector<float>& ASource, std::vector<float>& AResult, int AWidth, int AHeight, int ARadius,
               double ARangeSigma);
// Haze removal (AAmount > 0) or added haze (AAmount < 0), in place on the BGRA bytes.
void Dehaze(std::uint8_t* ABuffer, std::ptrdiff_t APitch, int AWidth, int AHeight, double AAmount);

}  // namespace orvid
