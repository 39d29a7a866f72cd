/*
 * Turns 8-bit pictures into linear working-space images and renders edited pictures at a requested
 * size. LinearFromBgra decodes each colour byte through a table, applies a 3 x 3 matrix and fills
 * the output row by row; rotation only changes where a row starts in the source and how far apart
 * its pixels lie. RenderEditedPicture goes from the edit state to a geometry, from the geometry's
 * output size to a zoom, then builds the look and draws, on the GPU when that succeeds and on the
 * CPU otherwise.
 */
#include "render/UEditedPicture.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "core/UParallel.h"
#include "decode/ULensProfile.h"
#include "develop/UGeometry.h"
#include "develop/ULookAssembly.h"
#include "render/UViewRender.h"

namespace orvid {

namespace {

// `count` source pixels `step` bytes apart to working-space words.
void ConvertRow(const std::uint8_t* src, std::int64_t step, int count, const float* decode, const TDisplayMatrix& m,
                std::uint16_t* dst) {
  const float m0 = m[0], m1 = m[1], m2 = m[2];
  const float m3 = m[3], m4 = m[4], m5 = m[5];
  const float m6 = m[6], m7 = m[7], m8 = m[8];
  for (int i = 0; i < count; ++i, src += step, dst += 3) {
    // The source bytes run blue, green, red, while the matrix columns take red first.
    const float b = decode[src[0]];
    const float g = decode[src[1]];
    const float r = decode[src[2]];
    dst[0] = ToLinearWord((m0 * r + m1 * g + m2 * b) * 65535.0f);
    dst[1] = ToLinearWord((m3 * r + m4 * g + m5 * b) * 65535.0f);
    dst[2] = ToLinearWord((m6 * r + m7 * g + m8 * b) * 65535.0f);
  }
}

}  // namespace

ILinearImage LinearFromBgra(const std::uint8_t* bgra, std::int64_t pitch, int width, int height, int rotation,
                            int nativeW, int nativeH) {
  if (bgra == nullptr || width < 2 || height < 2 || pitch < std::int64_t{width} * 4) return nullptr;
  // The second remainder handles negative angles: -90 % 360 is -90, plus 360 is 270, so -90 turns
  // like 270.
  const int turn = ((rotation % 360) + 360) % 360;
  const bool across = turn == 90 || turn == 270;
  const int outW = across ? height : width;
  const int outH = across ? width : height;
  if (nativeW <= 0 || nativeH <= 0) {
    nativeW = outW;
    nativeH = outH;
  }
  auto image = TLinearImage::Create(outW, outH, nativeW, nativeH);
  const float* decode = SrgbDecodeTable();
  const TDisplayMatrix m = SrgbToWorkingMatrix();
  const std::uint8_t* last = bgra + pitch * (height - 1);
  // Output row y reads a line of the source: where it starts and the step between its pixels.
  auto rows = [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t y = begin; y < end; ++y) {
      const std::uint8_t* src = nullptr;
      std::int64_t step = 4;
      switch (turn) {
        // The source's left column, read from the bottom up, becomes the top output row. A 3 x 2
        // source gives an output 2 wide and 3 high, whose row 0 starts at the first pixel of
        // source row 1 and steps back by one pitch.
        case 90: src = last + y * 4; step = -pitch; break;
        case 180: src = last - y * pitch + std::int64_t{width - 1} * 4; step = -4; break;
        case 270: src = bgra + (width - 1 - y) * 4; step = pitch; break;
        default: src = bgra + y * pitch; break;
      }
      ConvertRow(src, step, outW, decode, m, image->Row(static_cast<int>(y)));
    }
  };
  // Each call writes only its own output rows, so bands of rows can be converted at the same time.
  if (std::int64_t{outW} * outH < kLinearFromBgraParallelPixels) rows(0, outH);
  else ParallelRows(outH, rows);
  return image;
}

ILinearImage LinearFromBgra(const IBgraPicture& picture, int rotation, int nativeW, int nativeH) {
  if (!picture) return nullptr;
  return LinearFromBgra(picture->Bits(), picture->Pitch(), picture->Width(), picture->Height(), rotation, nativeW,
                        nativeH);
}

bool RenderEditedPicture(const ILinearImage& linear, const IEditState& state, const TWhiteBalanceInfo& whiteBalance,
                         int longSide, IBgraPicture& dest, IGpuViewRenderer* gpu, bool* usedGpu,
                         const IDisplayTransform& display, const std::string& path) {
  // Cleared before the checks, so that an early return or an exception further down leaves no
  // earlier picture with the caller.
  dest = nullptr;
  if (usedGpu != nullptr) *usedGpu = false;
  if (!linear || !state || longSide < 8 || longSide > TBgraPicture::MaxSide) return false;
  const int nw = linear->NativeWidth();
  const int nh = linear->NativeHeight();
  if (nw <= 0 || nh <= 0) return false;

  const TGeometrySettings settings =
      path.empty() ? ReadGeometrySettings(state) : LensGeometrySettings(path, state, {}, nw, nh);
  const IGeometry geometry = CreateGeometry(nw, nh, settings, false);
  const int ow = geometry ? geometry->OutputWidth() : nw;
  const int oh = geometry ? geometry->OutputHeight() : nh;
  if (ow <= 0 || oh <= 0) return false;

  // The longer side comes out as longSide: an output of 6000 x 4000 at 300 has zoom 0.05 and gives
  // 300 x 200. The lower bound of 1 keeps the short side of a very narrow picture from rounding to
  // 0.
  const double zoom = static_cast<double>(longSide) / std::max(ow, oh);
  const int w = std::max(1, static_cast<int>(std::nearbyint(ow * zoom)));
  const int h = std::max(1, static_cast<int>(std::nearbyint(oh * zoom)));
  const IDevelopLookRef look = BuildDevelopLook(state, {}, nw, nh, whiteBalance, 0);
  auto picture = TBgraPicture::Create(w, h);

  // When Render returns false, control falls through to the CPU, which draws into the same buffer.
  // Only the CPU path receives the display transform.
  if (gpu != nullptr) {
    assert(gpu->OnOwnerThread() && "a GPU renderer is used only by its own thread");
    if (gpu->Ready() && gpu->Render(linear, zoom, 0, 0, picture->Bits(), picture->Pitch(), w, h, kEditedPictureBack,
                                    look, geometry, nullptr)) {
      if (usedGpu != nullptr) *usedGpu = true;
      dest = std::move(picture);
      return true;
    }
  }
  RenderLinearView(linear, zoom, 0, 0, picture->Bits(), picture->Pitch(), w, h, kEditedPictureBack, look, geometry,
                   display);
  dest = std::move(picture);
  return true;
}

}  // namespace orvid
