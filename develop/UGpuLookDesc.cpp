/*
 * Turns a CPU-fallback reason into its caption key and resets a frame description for reuse.
 */
#include "develop/UGpuLookDesc.h"

namespace orvid {

// The views point at string literals, so they stay valid after the call.
std::string_view GpuReasonKey(TGpuReason reason) {
  switch (reason) {
    case TGpuReason::grNone: return {};
    case TGpuReason::grNoCard: return "gpu.reason.nocard";
    case TGpuReason::grGeometry: return "gpu.reason.geometry";
    case TGpuReason::grMixer: return "gpu.reason.mixer";
    case TGpuReason::grGrading: return "gpu.reason.grading";
    case TGpuReason::grRedEye: return "gpu.reason.redeye";
    case TGpuReason::grColorMask: return "gpu.reason.colormask";
    case TGpuReason::grTooMuch: return "gpu.reason.toomuch";
    case TGpuReason::grDeviceLost: return "gpu.reason.lost";
    case TGpuReason::grError: return "gpu.reason.error";
    case TGpuReason::grSoftware: return "gpu.reason.software";
  }
  // Reached only by a value outside the enumerators, such as a cast 200.
  return {};
}

void ClearGpuLookDesc(TGpuLookDesc& desc) {
  // Swapping with empty vectors releases the memory, which clear() would keep.
  desc = TGpuLookDesc{};
}

}  // namespace orvid
