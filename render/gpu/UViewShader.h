#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace orvid {

// The "View" uniform block of the view shader (std140), filled once per frame.
struct TViewConstants {
  std::int32_t DestW = 0, DestH = 0, ColStart = 0, ColEnd = 0, RowStart = 0, RowEnd = 0, LevelW = 0, LevelH = 0;
  float Zoom = 0, OriginX = 0, OriginY = 0, ScaleX = 0, ScaleY = 0;
  std::int32_t Nearest = 0, HasLook = 0, GlobalLook = -1;
  float Back[4]{};
  float M0[4]{}, M1[4]{}, M2[4]{};  // working to display linear
  std::int32_t MaskCount = 0, NeedsLum = 0, DisplayLut = -1, Pad1 = 0;
  std::int32_t GeoOn = 0, GeoRot = 0, GeoFlipH = 0, GeoFlipV = 0;
  float GeoSW = 0, GeoSH = 0, GeoOW = 0, GeoOH = 0, GeoCos = 0, GeoSin = 0, GeoA = 0, GeoB = 0, GeoHW = 0, GeoHH = 0,
        GeoCropL = 0, GeoCropT = 0;
  float IM0[4]{}, IM1[4]{}, IM2[4]{};  // linear sRGB to working
  std::int32_t RedEyeOffset = 0, RedEyeCount = 0, NeedsColor = 0, Pad2 = 0;
  std::int32_t LensOn = 0, LensDist = -1, LensTcaR = -1, LensTcaB = -1, LensVig = -1;
  float LensCX = 0, LensCY = 0, LensNorm = 0, LensZoom = 0;
  std::int32_t SpotOffset = 0, SpotCount = 0, VigOn = 0;
  float VigAmount = 0, VigMid = 0, VigRound = 0, VigFeather = 0, VigHigh = 0, OutW = 0, OutH = 0, Pad3 = 0;
  // Working to linear sRGB: hue and saturation of the mixer and the colour range masks are those of
  // the photo in sRGB, as on the CPU, whatever monitor profile M holds.
  float WS0[4]{}, WS1[4]{}, WS2[4]{};
};
static_assert(sizeof(TViewConstants) == 400);
static_assert(offsetof(TViewConstants, Back) == 64);
static_assert(offsetof(TViewConstants, IM0) == 208);
static_assert(offsetof(TViewConstants, WS0) == 352);

// Binding points shared by the program and the renderer.
inline constexpr unsigned ViewBlockBinding = 0;
inline constexpr unsigned LooksBinding = 1;
inline constexpr unsigned LutsBinding = 2;
inline constexpr unsigned MasksBinding = 3;
inline constexpr unsigned CompsBinding = 4;
inline constexpr unsigned MapDataBinding = 5;

// The vertex and fragment sources of the view program.
const char* ViewVertexSource();
std::string ViewFragmentSource();
// The look stages, part of the fragment source.
const char* ViewLookStagesSource();

// Compiles one shader stage (a GL shader kind) on the current context; 0 with at most 600 characters
// of the compiler's log in `log` on failure.
unsigned CompileShaderStage(unsigned kind, const std::string& text, std::string& log);

// Links a program of two compiled stages, which stay the caller's; 0 with at most 600 characters
// of the linker's log in `log` on failure.
unsigned LinkShaderProgram(unsigned vs, unsigned fs, std::string& log);

// Compiles and links the view program on the current context; 0 with `error` set on failure.
unsigned BuildViewProgram(std::string& error);

}  // namespace orvid
