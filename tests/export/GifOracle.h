#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace orvid::test {

// giflib reading a GIF from memory with DGifSlurp: the screen, the global colour table, and each
// frame with its local table, indices, delay and disposal; whether the endless-loop extension is there.
struct TGifFrameRead {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  std::vector<std::uint8_t> Palette;  // RGB triples of the local table; empty without one
  std::vector<std::uint8_t> Indices;
  int DelayCs = -1;  // hundredths of a second; -1 without a graphic control block
  int Disposal = -1;
  int Transparent = -2;
};
struct TGifRead {
  bool Ok = false;
  std::string Error;
  int Width = 0, Height = 0;
  std::vector<std::uint8_t> Palette;  // global table; empty without one
  std::vector<TGifFrameRead> Frames;
  bool Loops = false;
  int LoopCount = -1;
};
TGifRead ReadGifWithGiflib(const std::vector<std::uint8_t>& file);

// The LZW data of the first image of a GIF file, its sub-blocks joined, and its minimum code size.
std::vector<std::uint8_t> GifFirstImageLzw(const std::vector<std::uint8_t>& file, int& minCodeSize);

}  // namespace orvid::test
