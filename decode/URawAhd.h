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

// The library's scaling of each value to the white balance and the white level: black taken off
// (per colour, plus a repeating per-pixel pattern when blackPattern has a size), multiplied and
// clipped, with its own arithmetic, on every core. Values of 0 stay 0 where black is taken off.
// cblack is the library's black table: four colours, the pattern's rows and columns, the pattern.
void ScaleBayerValues(std::uint16_t (*pixels)[4], int width, int height, const float (&scale)[4],
                      const unsigned* cblack);

// How many pictures InterpolateAhd has filled in this process (the tests see that it ran).
std::uint64_t AhdPicturesInterpolated();

}  // namespace orvid
