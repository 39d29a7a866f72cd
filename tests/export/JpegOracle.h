#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orvid::test {

// libjpeg-turbo reading a JPEG from memory (float DCT): the pixels as RGB rows, and how many
// warnings the decoder gave (corrupt data, markers out of place).
struct TJpegRead {
  bool Ok = false;
  std::string Error;
  int Warnings = 0;
  int Width = 0, Height = 0;
  std::vector<std::uint8_t> Pixels;
};
TJpegRead ReadJpegWithLibjpeg(const std::vector<std::uint8_t>& file);

// Every quantised coefficient of the file, component by component, block by block, as
// jpeg_read_coefficients gives them; empty (with a test failure) when the file cannot be read.
std::vector<std::vector<short>> JpegCoefficients(const std::vector<std::uint8_t>& file);

// The segments of a file in order: marker code and payload (for RST markers inside entropy-coded
// data, the marker alone). A scan header also keeps the scan's entropy-coded data, restart markers
// included.
struct TJpegSegment {
  int code = 0;
  std::vector<std::uint8_t> payload;
  std::vector<std::uint8_t> data;
};
std::vector<TJpegSegment> JpegSegments(const std::vector<std::uint8_t>& file);

// Peak signal-to-noise ratio of two byte pictures of the same size, in dB (99 when equal).
double PsnrDb(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace orvid::test
