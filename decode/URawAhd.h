#pragma once
#include <cstdint>

namespace orvid {

// A Bayer picture as the RAW library holds it just before its demosaic: four 16-bit words a pixel,
// each pixel's own colour in the word its filter names (greens in word 1), the others to be filled.
struct TBayerPicture {
  std::uint16_t (*Pixels)[4] = nullptr;
  int Width = 0;
  int Height = 0;
  unsigned Filters = 0;      // the library's filter pattern, greens folded into colour 1
  float CameraToRgb[3][4]{};  // the library's camera-to-sRGB matrix
};

// Fills the two missing colours of every pixel by adaptive homogeneity-directed interpolation with
// exactly the library's arithmetic, so that its result is the library's to the last bit; in bands of
// rows on every core, the same for any number of threads. Each band reads only pixels' own colours
// and writes only the missing ones.
void InterpolateAhd(const TBayerPicture& picture);

// How many pictures InterpolateAhd has filled in this process (the tests see that it ran).
std::uint64_t AhdPicturesInterpolated();

}  // namespace orvid
