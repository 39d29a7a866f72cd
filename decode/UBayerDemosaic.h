#pragma once
#include <cstddef>
#include <cstdint>

namespace orvid {

// The colours of a Bayer filter's 2 x 2 cell: Colour[r][c] (0 red, 1 green, 2 blue) of the
// photosite at (row & 1, col & 1) of the picture. All four phases occur (RGGB, BGGR, GRBG, GBRG).
struct TBayerCell {
  std::uint8_t Colour[2][2];
};

// Adaptive homogeneity-directed demosaicing (Hirakawa and Parks, IEEE Trans. Image Processing
// 14(3), 2005): green is estimated along rows and along columns, red and blue follow from the
// colour differences of each estimate, both candidates go to CIE L*a*b*, and each pixel takes the
// candidate whose neighbourhood is more homogeneous there (the two averaged on a tie).
//
// The work is done in tiles: each output pixel depends only on the photosites within kBorder of
// it, so any tiling and any number of threads give the same values.
class TBayerDemosaic {
 public:
  // The context a tile needs beyond its output on every side: 2 for the green filters, 1 for the
  // colour differences, 1 for the homogeneity's neighbours and 1 for the window it is summed over.
  static constexpr int kBorder = 5;

  // cameraToXyz: the camera's colours (white balanced, 1.0 = white) to CIE XYZ (D65), for the
  // homogeneity measure in CIE L*a*b*. Raises std::invalid_argument for a cell that is no Bayer
  // cell (each row one green and one of red or blue, the greens on a diagonal).
  TBayerDemosaic(TBayerCell cell, const float (&cameraToXyz)[3][3]);

  // in: (h + 2 kBorder) rows of (w + 2 kBorder) values, row pitch inPitch floats, linear, 0..1
  // (the caller clips); in[r * inPitch + c] is the photosite of the picture at
  // (firstRow - kBorder + r, firstCol - kBorder + c), whose colour the cell gives.
  // out: h rows of w pixels of three floats (R, G, B), row pitch outPitch floats, each in 0..1.
  // scratch: ScratchFloats(w, h) floats, owned by the calling thread for the call. The tile is
  // worked in rings of three rows, so the scratch grows with w alone (47 rows of w + 2 kBorder).
  void Tile(const float* in, std::ptrdiff_t inPitch, int firstRow, int firstCol, int w, int h, float* out,
            std::ptrdiff_t outPitch, float* scratch) const;
  static std::size_t ScratchFloats(int w, int h);

 private:
  TBayerCell cell_;
  float toXyz_[3][3];  // cameraToXyz with each row divided by the white point's X, Y or Z
};

// A whole picture (tests, small pictures): the mosaic mirrored at the edges (row -k is row k,
// column -k is column k, which keeps the filter's colours), tiles on every core. Pictures narrower
// or lower than 2 photosites have no whole filter cell: std::invalid_argument.
void DemosaicPicture(const TBayerDemosaic& d, const float* mosaic, std::ptrdiff_t pitch, int w, int h, float* out,
                     std::ptrdiff_t outPitch);

// The tile DemosaicPicture works in (rows x columns). A tile's working set is a few dozen rows of
// its width, so the size matters little for the cache; larger tiles read less context twice.
inline constexpr int kBayerTileRows = 256;
inline constexpr int kBayerTileColumns = 512;

// Row or column k of a picture n long, mirrored at both ends: -k is k and n - 1 + k is n - 1 - k
// (period 2 (n - 1)), which keeps the filter's colour.
inline int MirroredIndex(int k, int n) {
  if (n <= 1) return 0;
  const int period = 2 * (n - 1);
  k %= period;
  if (k < 0) k += period;
  return k < n ? k : period - k;
}

}  // namespace orvid
