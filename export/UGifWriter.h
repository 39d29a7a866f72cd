#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "export/UByteSink.h"
#include "export/UExportImage.h"
#include "export/UExportTypes.h"

namespace orvid {

// GIF files without a library: a median-cut palette over a 15-bit colour histogram, nearest
// colours with optional Floyd-Steinberg diffusion, and GIF's LZW. GIF files carry neither an ICC
// profile nor EXIF.

// The 15-bit key of a colour: 5 bits a channel, red highest.
constexpr int GifColorKey(int r, int g, int b) { return (r >> 3) * 1024 + (g >> 3) * 32 + (b >> 3); }
// A 5-bit channel expanded back to 8 bits.
constexpr int GifExpand5(int c5) { return c5 * 8 + c5 / 4; }

// At most maxColors colours (R, G, B triples) for the picture, by median cut; count = triples.
void MakePalette(const TExportBitmap& bitmap, int maxColors, std::vector<std::uint8_t>& palette, int& count);

// The palette index of a colour: the entry nearest to the colour's 15-bit key, remembered per key.
class TNearestColor {
 public:
  TNearestColor(const std::uint8_t* palette, int count);
  int operator()(int r, int g, int b);

 private:
  const std::uint8_t* palette_;
  int count_;
  std::vector<std::int16_t> cache_;  // 32768 keys; -1 unknown
};

// Checks the picture, builds its palette (colors clamped to 2..256) and maps every pixel:
// indices hold Width x Height bytes, row by row. Raises EOrvidError "GIF: needs an 8 bit picture"
// or "GIF: the picture is too large for the format".
void QuantizeToPalette(const TExportBitmap& bitmap, int colors, TGifDither dither, std::vector<std::uint8_t>& palette,
                       int& count, std::vector<std::uint8_t>& indices);

// GIF's variant of LZW: codes from minBits + 1 bits up to 12, a clear code whenever the table
// would pass code 4095, bits packed from the low end of each byte.
class TLzw {
 public:
  TLzw(int minBits, std::size_t capacity);
  void Encode(const std::uint8_t* indices, std::size_t count);
  const std::vector<std::uint8_t>& Out() const { return out_; }

 private:
  void Output(int code);
  void ResetTable();

  std::vector<std::uint8_t> out_;
  std::uint32_t accumulator_ = 0;
  int bits_ = 0;
  int runningBits_ = 0;
  int maxCode1_ = 0;
  int runningCode_ = 0;
  int minBits_;
  int clear_;
  int eof_;
  std::vector<std::int32_t> hashKey_;  // 8192 slots: prefix x 256 + index, or -1
  std::vector<std::int16_t> hashCode_;
};

// The most bytes TLzw gives for `count` indices: a code of at most 12 bits each, a clear code
// whenever the table fills, the first clear code and the end code. What it sets aside up front.
std::size_t GifCodeBytes(std::size_t count);

// A complete single-picture GIF with a global colour table.
void EncodeGif(const TExportBitmap& bitmap, int colors, TGifDither dither, TByteSink& stream);
// What EncodeGif (and a frame of an animation) holds at once beside a picture of width x height:
// the palette's indices, their codes, the colour tables; the file, the codes and their blocks.
TEncoderBytes GifEncoderBytes(int width, int height);

// An animation of same-sized frames, each with its own palette. The stream belongs to the caller.
class TGifAnimationWriter {
 public:
  // Writes the header (and, with loop, the endless-loop extension). Raises "GIF: the picture is
  // too large for the format" for a side outside 1..65535.
  TGifAnimationWriter(TByteSink& out, int width, int height, bool loop);
  // delayMs is rounded to hundredths of a second (2 to 65535).
  void AddFrame(const TExportBitmap& bitmap, int colors, TGifDither dither, int delayMs);
  // Writes the trailer once.
  void Finish();
  int Frames() const { return frames_; }

 private:
  TByteSink& out_;
  int width_;
  int height_;
  int frames_ = 0;
  bool finished_ = false;
};

}  // namespace orvid
