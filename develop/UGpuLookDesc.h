#pragma once
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <vector>

#include "develop/UVignette.h"

namespace orvid {

// The records below are uploaded to the GPU byte for byte as structured buffers or constants, so
// their layouts must equal the shader's structures: 32-bit fields, little-endian, no hidden padding.
static_assert(std::endian::native == std::endian::little, "GPU records are uploaded as little-endian bytes");
static_assert(sizeof(float) == 4);

// Flags of TGpuLookCfg.
inline constexpr std::int32_t GpuLookGains = 1 << 0;
inline constexpr std::int32_t GpuLookTone = 1 << 1;
inline constexpr std::int32_t GpuLookColor = 1 << 2;
inline constexpr std::int32_t GpuLookLumaCurve = 1 << 3;
inline constexpr std::int32_t GpuLookChannelCurves = 1 << 4;
inline constexpr std::int32_t GpuLookMixer = 1 << 5;
inline constexpr std::int32_t GpuLookGrading = 1 << 6;
inline constexpr std::int32_t GpuLookGrain = 1 << 7;

// One look. Offsets count floats from the start of TGpuLookDesc::Luts.
struct TGpuLookCfg {
  float GainR = 0.0f;
  float GainG = 0.0f;
  float GainB = 0.0f;
  float Saturation = 0.0f;
  float Vibrance = 0.0f;
  std::int32_t Flags = 0;
  std::int32_t ToneOffset = -1;     // -1 when absent
  std::int32_t LumaOffset = -1;     // -1 when absent
  std::int32_t ChannelOffset = -1;  // first of the R, G, B tables; -1 when absent
  std::int32_t MixerOffset = 0;     // read only with GpuLookMixer
  std::int32_t GradeOffset = 0;     // read only with GpuLookGrading
  std::int32_t GrainOffset = 0;     // read only with GpuLookGrain
};

// Flags of TGpuMaskCfg.
inline constexpr std::int32_t GpuMaskInverted = 1 << 0;
inline constexpr std::int32_t GpuMaskShown = 1 << 1;

// One mask part.
struct TGpuMaskCfg {
  std::int32_t CompFirst = 0;   // first record in Comps
  std::int32_t CompCount = 0;
  std::int32_t LookIndex = -1;  // local look in Looks, -1 for none
  std::int32_t Flags = 0;
  float Density = 0.0f;
  float Pad1 = 0.0f;
  float Pad2 = 0.0f;
  float Pad3 = 0.0f;
};

// One mask component; the shader reads P as three four-float vectors.
struct TGpuCompCfg {
  std::int32_t Kind = 0;
  std::int32_t Op = 0;
  std::int32_t Pad1 = 0;
  std::int32_t Pad2 = 0;
  std::array<float, 12> P{};
};

// The geometry and lens correction, copied into the renderer's constants.
struct TGpuGeometryCfg {
  std::int32_t Rot90 = 0;  // quarter turns 0..3
  std::int32_t FlipH = 0;
  std::int32_t FlipV = 0;
  float SW = 0.0f;  // source size, photo pixels
  float SH = 0.0f;
  float OW = 0.0f;  // size after the quarter turns
  float OH = 0.0f;
  float Cos = 1.0f;  // straightening angle
  float Sin = 0.0f;
  float A = 0.0f;  // vertical perspective term
  float B = 0.0f;  // horizontal perspective term
  float HW = 0.0f;  // half canvas size
  float HH = 0.0f;
  float CropL = 0.0f;
  float CropT = 0.0f;
  std::int32_t OutW = 0;
  std::int32_t OutH = 0;
  std::int32_t LensOn = 0;
  std::int32_t LensDist = -1;  // tables in Luts, -1 when absent
  std::int32_t LensTcaR = -1;
  std::int32_t LensTcaB = -1;
  std::int32_t LensVig = -1;
  float LensCX = 0.0f;
  float LensCY = 0.0f;
  float LensNorm = 0.0f;
  float LensZoom = 0.0f;
  std::int32_t SpotOffset = 0;  // first spot block in Luts
  std::int32_t SpotCount = 0;
};

// Sizes of the float blocks in Luts.
inline constexpr std::int32_t GpuLutLength = 4097;
inline constexpr std::int32_t GpuMixerBlockLength = 24;
inline constexpr std::int32_t GpuGradeBlockLength = 20;
inline constexpr std::int32_t GpuGrainBlockLength = 2;
inline constexpr std::int32_t GpuRedEyeSpotLength = 4;
inline constexpr std::int32_t GpuLensTableLength = 1025;
inline constexpr std::int32_t GpuSpotBlockLength = 24;

// Why a frame was drawn on the CPU.
enum class TGpuReason : std::uint8_t {
  grNone,
  grNoCard,
  grGeometry,
  grMixer,
  grGrading,
  grRedEye,
  grColorMask,
  grTooMuch,
  grDeviceLost,
  grError,
  grSoftware,  // the only OpenGL device is a software rasteriser
};

// The localisation key shown for a reason; empty for grNone.
std::string_view GpuReasonKey(TGpuReason reason);

// Everything the GPU renderer needs to draw the look, masks and geometry of one frame.
struct TGpuLookDesc {
  std::vector<TGpuLookCfg> Looks;  // 48-byte stride
  std::vector<float> Luts;         // the float pool of tables and parameter blocks
  std::vector<TGpuMaskCfg> Masks;  // 32-byte stride
  std::vector<TGpuCompCfg> Comps;  // 64-byte stride
  std::vector<float> MapData;      // coverage maps of brush and subject components
  std::int32_t GlobalLook = -1;    // index into Looks, -1 for none
  bool NeedsLum = false;
  bool NeedsColor = false;
  std::int32_t RedEyeOffset = 0;
  std::int32_t RedEyeCount = 0;
  bool VignetteOn = false;
  TVignetteSettings Vignette{0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  TGpuReason Why = TGpuReason::grNone;
};

// Frees the arrays and zeroes every field; GlobalLook becomes -1.
void ClearGpuLookDesc(TGpuLookDesc& desc);

// Something that can flatten itself into a TGpuLookDesc.
class IGpuLook {
 public:
  virtual ~IGpuLook() = default;
  // Clears the description and fills it with the whole look; false when it cannot be described.
  virtual bool GpuDescribe(TGpuLookDesc& desc) const = 0;
  // Appends one TGpuLookCfg with its blocks; index is its place in Looks, -1 on failure.
  virtual bool GpuAddLook(TGpuLookDesc& desc, std::int32_t& index) const = 0;
};

namespace gpu_layout_detail {
template <class T>
inline constexpr bool IsUploadable = std::is_standard_layout_v<T> && std::is_trivially_copyable_v<T>;
}

static_assert(gpu_layout_detail::IsUploadable<TGpuLookCfg>);
static_assert(sizeof(TGpuLookCfg) == 48);
static_assert(offsetof(TGpuLookCfg, GainR) == 0);
static_assert(offsetof(TGpuLookCfg, GainG) == 4);
static_assert(offsetof(TGpuLookCfg, GainB) == 8);
static_assert(offsetof(TGpuLookCfg, Saturation) == 12);
static_assert(offsetof(TGpuLookCfg, Vibrance) == 16);
static_assert(offsetof(TGpuLookCfg, Flags) == 20);
static_assert(offsetof(TGpuLookCfg, ToneOffset) == 24);
static_assert(offsetof(TGpuLookCfg, LumaOffset) == 28);
static_assert(offsetof(TGpuLookCfg, ChannelOffset) == 32);
static_assert(offsetof(TGpuLookCfg, MixerOffset) == 36);
static_assert(offsetof(TGpuLookCfg, GradeOffset) == 40);
static_assert(offsetof(TGpuLookCfg, GrainOffset) == 44);

static_assert(gpu_layout_detail::IsUploadable<TGpuMaskCfg>);
static_assert(sizeof(TGpuMaskCfg) == 32);
static_assert(offsetof(TGpuMaskCfg, CompFirst) == 0);
static_assert(offsetof(TGpuMaskCfg, CompCount) == 4);
static_assert(offsetof(TGpuMaskCfg, LookIndex) == 8);
static_assert(offsetof(TGpuMaskCfg, Flags) == 12);
static_assert(offsetof(TGpuMaskCfg, Density) == 16);
static_assert(offsetof(TGpuMaskCfg, Pad1) == 20);
static_assert(offsetof(TGpuMaskCfg, Pad2) == 24);
static_assert(offsetof(TGpuMaskCfg, Pad3) == 28);

static_assert(gpu_layout_detail::IsUploadable<TGpuCompCfg>);
static_assert(sizeof(TGpuCompCfg) == 64);
static_assert(offsetof(TGpuCompCfg, Kind) == 0);
static_assert(offsetof(TGpuCompCfg, Op) == 4);
static_assert(offsetof(TGpuCompCfg, Pad1) == 8);
static_assert(offsetof(TGpuCompCfg, Pad2) == 12);
static_assert(offsetof(TGpuCompCfg, P) == 16);
static_assert(sizeof(TGpuCompCfg::P) == 48);

static_assert(gpu_layout_detail::IsUploadable<TGpuGeometryCfg>);
static_assert(sizeof(TGpuGeometryCfg) == 112);
static_assert(offsetof(TGpuGeometryCfg, Rot90) == 0);
static_assert(offsetof(TGpuGeometryCfg, FlipH) == 4);
static_assert(offsetof(TGpuGeometryCfg, FlipV) == 8);
static_assert(offsetof(TGpuGeometryCfg, SW) == 12);
static_assert(offsetof(TGpuGeometryCfg, SH) == 16);
static_assert(offsetof(TGpuGeometryCfg, OW) == 20);
static_assert(offsetof(TGpuGeometryCfg, OH) == 24);
static_assert(offsetof(TGpuGeometryCfg, Cos) == 28);
static_assert(offsetof(TGpuGeometryCfg, Sin) == 32);
static_assert(offsetof(TGpuGeometryCfg, A) == 36);
static_assert(offsetof(TGpuGeometryCfg, B) == 40);
static_assert(offsetof(TGpuGeometryCfg, HW) == 44);
static_assert(offsetof(TGpuGeometryCfg, HH) == 48);
static_assert(offsetof(TGpuGeometryCfg, CropL) == 52);
static_assert(offsetof(TGpuGeometryCfg, CropT) == 56);
static_assert(offsetof(TGpuGeometryCfg, OutW) == 60);
static_assert(offsetof(TGpuGeometryCfg, OutH) == 64);
static_assert(offsetof(TGpuGeometryCfg, LensOn) == 68);
static_assert(offsetof(TGpuGeometryCfg, LensDist) == 72);
static_assert(offsetof(TGpuGeometryCfg, LensTcaR) == 76);
static_assert(offsetof(TGpuGeometryCfg, LensTcaB) == 80);
static_assert(offsetof(TGpuGeometryCfg, LensVig) == 84);
static_assert(offsetof(TGpuGeometryCfg, LensCX) == 88);
static_assert(offsetof(TGpuGeometryCfg, LensCY) == 92);
static_assert(offsetof(TGpuGeometryCfg, LensNorm) == 96);
static_assert(offsetof(TGpuGeometryCfg, LensZoom) == 100);
static_assert(offsetof(TGpuGeometryCfg, SpotOffset) == 104);
static_assert(offsetof(TGpuGeometryCfg, SpotCount) == 108);

}  // namespace orvid
