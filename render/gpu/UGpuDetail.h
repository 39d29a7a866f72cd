#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "develop/UDetailFilter.h"

namespace orvid {

// The passes of the detail filters, one fragment program each, in this order.
enum class TPassKind : std::uint8_t {
  pkMin,
  pkPlanes,
  pkBlur,
  pkDown,
  pkBilateral,
  pkTexture,
  pkClarity,
  pkSharp,
  pkDehaze,
  pkFinal
};
inline constexpr int PassKindCount = 10;
// The entry name of a pass: the name its program is built under and its errors carry.
const char* PassEntry(TPassKind kind);

// The "PassData" uniform block (std140), written before every pass.
struct TPassData {
  std::int32_t TargetW = 0, TargetH = 0, SrcW = 0, SrcH = 0;
  std::int32_t I0 = 0, I1 = 0, I2 = 0, I3 = 0;
  float F[8]{};
  float Kernel[96]{};  // weight k at Kernel[k]; vec4[24] in the block
};
static_assert(sizeof(TPassData) == 448);
static_assert(offsetof(TPassData, F) == 32);
static_assert(offsetof(TPassData, Kernel) == 64);

// Normalised Gaussian weights of offsets -r..r from Kernel[0], r = ceil(3 sigma) held to 1..47; I0 := r.
void GaussKernel(double sigma, TPassData& data);

// A large blur runs on a copy shrunk by Factor and blurred there with SmallSigma; Factor 1 blurs at
// full size with the sigma itself.
struct TLargeBlurShape {
  int Factor = 1;
  double SmallSigma = 0;
};
TLargeBlurShape LargeBlurShape(double sigma);

// The GLSL source of every pass; a pass's program is built with "#define PASS_<entry>" after the
// version line.
const std::string& DetailSource();

// The detail filters as passes on the card, over the RGBA8 picture the view program drew: the same
// steps, planes, radii and limits as ApplyDetail. Float textures are pooled across frames. Made and
// used with its renderer's OpenGL context current, on that renderer's thread.
class TGpuDetail {
 public:
  // `source` replaces the passes' GLSL (tests force compile failures with it).
  explicit TGpuDetail(std::string source = DetailSource());
  ~TGpuDetail();
  TGpuDetail(const TGpuDetail&) = delete;
  TGpuDetail& operator=(const TGpuDetail&) = delete;

  // Compiles and creates everything; false with Error() telling why.
  bool Init();
  // Filters the w x h picture in the texture `base` for the view zoom. True with `result` the filtered
  // picture (one of the two result textures, or `base` itself when no pass applies); false when a
  // texture or a pass failed, nothing held.
  bool Apply(unsigned base, int w, int h, const TDetailSettings& settings, double zoom, unsigned& result);
  // Empties the pool and the result textures.
  void Clear();
  // Deletes every object on the current context; the object is unbuilt afterwards.
  void Release();
  const std::string& Error() const { return FError; }

  // For tests: the pool's slots (size and busy flag), and a hook asked before every pass, whose false
  // fails that pass.
  struct TSlotInfo {
    int W = 0, H = 0;
    bool Busy = false;
  };
  std::vector<TSlotInfo> PoolSlots() const;
  void SetPassHook(std::function<bool(TPassKind)> hook) { FPassHook = std::move(hook); }

 private:
  struct TSlot {
    unsigned Texture = 0;
    int W = 0, H = 0;
    unsigned Format = 0;
    bool Busy = false;
  };
  struct TBlur {
    int Slot = -1;
    int Factor = 1, W = 0, H = 0;
  };

  int AcquireSlot(unsigned format, int w, int h);
  void ReleaseSlot(int i);
  bool EnsureResult(int i, int w, int h);
  bool RunPass(TPassKind kind, const TPassData& data, unsigned t0, unsigned t1, unsigned target0, unsigned target1,
               int w, int h);
  int BlurPlane(int src, double sigma, unsigned format, std::vector<int>& held);
  TBlur BlurLarge(int src, double sigma, std::vector<int>& held);
  void TrimPool(int w, int h);
  void DropSlot(std::size_t i);
  unsigned Tex(int slot) const { return FSlots[static_cast<std::size_t>(slot)].Texture; }

  std::string FSource;
  unsigned FPrograms[PassKindCount]{};
  unsigned FConstants = 0;
  unsigned FFbo = 0;
  unsigned FVao = 0;
  std::vector<TSlot> FSlots;
  TSlot FBgra[2];
  std::string FError;
  std::function<bool(TPassKind)> FPassHook;
};

}  // namespace orvid
