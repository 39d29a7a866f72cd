#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/UEditState.h"
#include "develop/UDevelopLook.h"
#include "develop/UGpuLookDesc.h"
#include "develop/UMaskEval.h"
#include "develop/URedEye.h"
#include "develop/UVignette.h"
#include "develop/UWhiteBalance.h"

namespace orvid {

// A stage the renderers apply after the look, at the pixel's place in the output frame (after
// geometry and crop): u, v as fractions 0..1 of the output's width and height, aspect = output
// width / height. A look offers it when it depends on the frame (dynamic_cast from the look).
class IOutputStage {
 public:
  virtual ~IOutputStage() = default;
  virtual void ProcessOutput(float u, float v, float aspect, float& r, float& g, float& b) const = 0;
  // `count` interleaved R, G, B pixels with their frame places; the values of ProcessOutput.
  virtual void ProcessOutputRow(const float* us, const float* vs, float aspect, float* rgb,
                                std::int64_t count) const = 0;
};

// The global look with the local looks of the masks blended in by each mask's coverage, and the
// red-eye correction as the very last step. Masks are judged on the pixel as it comes in.
class TMaskedLook final : public IDevelopLook, public IGpuLook {
 public:
  struct TMaskPart {
    std::unique_ptr<const TMaskEvaluator> Evaluator;
    IDevelopLookRef Look;                             // the mask's local look, may be nil
    bool Show = false;                                // draw the coverage as a red overlay
  };

  TMaskedLook(IDevelopLookRef global, std::vector<TMaskPart> parts, IRedEyeStage redEye);

  // The global look only, for callers without a position.
  void Process(float& r, float& g, float& b) const override;
  void ProcessAt(float x, float y, float& r, float& g, float& b, float viewZoom) const override;
  void ProcessRow(float* rgb, std::int64_t count) const override;
  void ProcessRowAt(const float* xs, const float* ys, float* rgb, std::int64_t count, float viewZoom) const override;

  // The global look, then each part's local look and mask, then the red-eye spots.
  bool GpuDescribe(TGpuLookDesc& desc) const override;
  // A masked look cannot be nested: always false with index -1.
  bool GpuAddLook(TGpuLookDesc& desc, std::int32_t& index) const override;

  const IDevelopLookRef& Global() const { return FGlobal; }
  const std::vector<TMaskPart>& Parts() const { return FParts; }
  const IRedEyeStage& RedEye() const { return FRedEye; }
  bool NeedsLum() const { return FNeedsLum; }
  bool NeedsColor() const { return FNeedsColor; }

 private:
  IDevelopLookRef FGlobal;
  std::vector<TMaskPart> FParts;
  IRedEyeStage FRedEye;
  bool FNeedsLum = false;
  bool FNeedsColor = false;
};

// A look with the creative vignette as its output stage. The inner look may be nil.
class TFramedLook final : public IDevelopLook, public IGpuLook, public IOutputStage {
 public:
  TFramedLook(IDevelopLookRef inner, const TVignetteSettings& vignette);

  void Process(float& r, float& g, float& b) const override;
  void ProcessAt(float x, float y, float& r, float& g, float& b, float viewZoom) const override;
  void ProcessRow(float* rgb, std::int64_t count) const override;
  void ProcessRowAt(const float* xs, const float* ys, float* rgb, std::int64_t count, float viewZoom) const override;

  void ProcessOutput(float u, float v, float aspect, float& r, float& g, float& b) const override;
  void ProcessOutputRow(const float* us, const float* vs, float aspect, float* rgb,
                        std::int64_t count) const override;

  // The inner look's description with the vignette switched on.
  bool GpuDescribe(TGpuLookDesc& desc) const override;
  // Always false with index -1.
  bool GpuAddLook(TGpuLookDesc& desc, std::int32_t& index) const override;

  const IDevelopLookRef& Inner() const { return FInner; }
  const TVignetteSettings& Vignette() const { return FVignette; }

 private:
  IDevelopLookRef FInner;
  TVignetteSettings FVignette;
};

// The whole look of an edit: nil when it changes nothing. nativeW x nativeH is the full-resolution
// size of the photo (the coordinates of ProcessAt); without a size, masks and red eye are left
// out. showMaskId names the mask drawn as a red overlay, 0 for none.
IDevelopLookRef BuildDevelopLook(const IEditState& state, std::span<const std::string> disabled, int nativeW,
                                 int nativeH, const TWhiteBalanceInfo& info, std::int32_t showMaskId);

}  // namespace orvid
