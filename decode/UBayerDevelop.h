#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "develop/ULinearImage.h"
#include "develop/UPerceptual.h"

namespace orvid {

// Our develop of a Bayer photo from its sensor values: black levels, white level, white balance,
// demosaic, colour and orientation, in tiles on every core, straight into the caller's picture.
// The same bytes for any number of threads.

// The sensor values of a Bayer photo as a decoder left them, and what the develop needs to know.
struct TBayerSource {
  const std::uint16_t* Values = nullptr;  // RawHeight rows of Pitch values
  std::ptrdiff_t Pitch = 0;
  int RawWidth = 0;
  int RawHeight = 0;
  // The picture within them.
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  // The filter's colour of the picture's photosite (row & 1, col & 1): 0 red, 1 green, 2 blue,
  // 3 the second green, whose black level may differ from the first's.
  std::uint8_t Colour[2][2] = {{0, 1}, {3, 2}};
  // The black level of the picture's photosite (r, c): Black + ChannelBlack[its colour]
  // + Pattern[(r % PatternRows) * PatternCols + c % PatternCols] (no pattern without rows).
  unsigned Black = 0;
  unsigned ChannelBlack[4] = {0, 0, 0, 0};
  int PatternRows = 0;
  int PatternCols = 0;
  std::vector<unsigned> Pattern;
  unsigned White = 0;  // the value at which the sensor saturates, as the file or the camera's kind has it
  // The file states its own white level (a DNG's WhiteLevel): it is the white, whatever the values.
  bool WhiteStated = false;
  // White balance multipliers by colour; only their ratios count.
  float Multipliers[4] = {1, 1, 1, 1};
  // The camera's white-balanced colours to linear sRGB (rows: red, green, blue).
  TMatrix3 CameraToSrgb = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  // How the picture is turned upright: 4 swaps rows and columns, 2 mirrors the rows, 1 the columns
  // (the RAW library's flip code).
  int Flip = 0;
};

struct TBayerDevelopOptions {
  // Each 2 x 2 cell of the mosaic to one pixel, no demosaic.
  bool HalfSize = false;
  // 16: linear values; 8: the sRGB curve.
  int Bits = 16;
  // Linear sRGB to the picture's colours.
  TMatrix3 SrgbToOutput = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  // Where only a box of the upright picture will be read (full size only): nothing outside it is
  // written, and what is inside comes out as in a whole develop.
  std::optional<TPixelBox> Needed;
};

// Whether the source can be developed: a picture inside the values, a Bayer cell, a white above
// every black, a pattern that fits its size and multipliers above 0.
bool BayerSourceUsable(const TBayerSource& source);

// The size of the picture a develop gives, turned upright.
void BayerDevelopSize(const TBayerSource& source, bool halfSize, int& width, int& height);

// The white level the develop scales to, less the black: the source's; where the file does not
// state its own, lowered to where the sensor clipped when it clipped below it. Some cameras
// saturate below the white given for their kind, and their blown highlights would come out grey or
// tinted. A clip shows as whole cells of the filter (each holding every colour) piled up at one
// level: a histogram of each cell's darkest photosite above three quarters of the white, in which
// at least kClipBlocks cells lie in a window of 1 / kClipSpreadShare of the range and scatter by
// less than 1 / kClipNoiseShare of their level. The white goes to the bottom of the pile, per
// colour: each colour's least in the pile at its white balance multiplier, the lowest of them, so
// that every colour of a blown area comes out white, an exact clip keeps its own value and no
// colour is cut below its own clip. Isolated hot photosites, however many, never fill a cell;
// unclipped highlights of any colour other than the one the sensor sees as equal in all its
// colours leave their cells' colours far apart, and with a photo's noise even those scatter wider
// than a clip.
double BayerWhiteRange(const TBayerSource& source);
inline constexpr int kClipSpreadShare = 64;
inline constexpr std::int64_t kClipBlocks = 4;
inline constexpr int kClipNoiseShare = 160;

// The names of the develop's steps, as told to `step`.
inline constexpr char kBayerStepDevelop[] = "develop";

// Develops the source into `out`: BayerDevelopSize rows of pixels of three values of `Bits` bits
// (16-bit values in the machine's byte order), `outPitch` bytes apart. Looks at `cancelled`
// between tiles and returns false, the picture unfinished, once it says so.
bool DevelopBayer(const TBayerSource& source, const TBayerDevelopOptions& options, std::uint8_t* out,
                  std::ptrdiff_t outPitch, const std::function<bool()>& cancelled);

}  // namespace orvid
