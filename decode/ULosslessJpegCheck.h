#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "decode/URawStream.h"

namespace orvid {

// Whether the lossless-JPEG picture data of a DNG can be decoded whole. The RAW library decodes a
// tile whose JPEG header is damaged by skipping it and every tile after it, and data whose bits
// were changed by decoding on from wherever it lost its way, both without a word: the picture
// comes out black or mostly blank. Checked in two steps: the headers of every tile (or strip)
// when the file is opened, and after the decode, from what the library read of each tile,
// whether it decoded each one about whole.

// One tile or strip of the picture: where its JPEG begins, where its coded data begin and where
// it ends.
struct TJpegPart {
  std::uint64_t Offset = 0;
  std::uint64_t DataStart = 0;
  std::uint64_t End = 0;
};

// What the read check needs to know of a file.
struct TJpegParts {
  std::vector<TJpegPart> Parts;
  bool Tiled = false;  // the decoder reads every part (else only the first strip)
  bool Checked() const { return !Parts.empty(); }
};

// The check applies to the files the library decodes with this decoder of its own.
bool IsLosslessDngDecoder(const std::string& decoderName);

// At the open, for a file the library decodes with its lossless-JPEG DNG decoder (the others
// pass): the main picture's directory (rawWidth x rawHeight) in the file's structure, and the
// JPEG header of each of its tiles or strips: start of image, a lossless frame whose size and
// components fill the part, Huffman tables that make a code, and a scan over the frame's
// components. False with the reason when one cannot be decoded; else true, with parts filled
// for the read check (left empty when the file's layout is not understood: nothing is judged).
// Read through the bounds-checked reader; never raises.
bool LosslessJpegHeadersSound(const std::string& path, const std::string& decoderName, int rawWidth, int rawHeight,
                              TJpegParts& parts, std::string* why = nullptr);

// After the decode: whether, by the stretches of the file the decoder read, it read each part
// from its start to about its coded data's end (its end-of-image marker, else the part's end),
// and not far past it into the next. Nothing is judged without parts or stretches. Reads the file
// only where a decoder stopped short of a part's end.
bool LosslessJpegPartsReadWhole(const std::string& path, const TJpegParts& parts, const std::vector<TReadSpan>& spans,
                                std::string* why = nullptr);

}  // namespace orvid
