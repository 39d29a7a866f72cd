#pragma once
#include <cstdint>

namespace orvid {

// Two steps of the RAW library's develop done in our code on every core, with the library's own
// arithmetic so that a photo develops to the same bytes: its white balance scaling and its AHD
// demosaic of Bayer photos.

// The colour (0-3) the library's filter pattern gives the pixel at row, col.
inline int FilterColour(unsigned filters, int row, int col) {
  return static_cast<int>(filters >> (((row << 1 & 14) | (col & 1)) << 1) & 3);
}

// A Bayer picture as the RAW library holds it just before its demosaic: four 16-bit words a pixel,
// each pixel's own colour in the word its filter names (greens in word 1), the others to be filled.
struct TBayerPicture {
  std::uint16_t (*Pixels)[4] = nullptr;
  int Width = 0;
  int Height = 0;
  unsigned Filters = 0;       // the library's filter pattern, greens folded into colour 1
  float CameraToRgb[3][4]{};  // the library's camera-to-sRGB matrix
};

// Fills the two missing colours of every pixel by adaptive homogeneity-directed interpolation, in
// tiles on every core, the same for any number of threads. Each tile reads only pixels' own colours
// and writes only the missing ones.
void InterpolateAhd(const TBayerPicture& picture);

// The library's scaling of each value to the white balance and the white level: black taken off
// (per colour, plus a repeating per-pixel pattern where the pattern has a size), multiplied and
// clipped. Values of 0 stay 0 where black is taken off. cblack is the library's black table: four
// colours, the pattern's rows and columns, then the pattern.
void ScaleRawValues(std::uint16_t (*pixels)[4], int width, int height, const float (&scale)[4], const unsigned* cblack);

// How many pictures InterpolateAhd has filled in this process (the tests see that it ran).
std::uint64_t AhdPicturesInterpolated();

}  // namespace orvid
