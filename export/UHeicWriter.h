#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "export/UByteSink.h"
#include "export/UExportImage.h"

namespace orvid {

// HEIC through libheif's HEVC encoder (x265). Whether it works here is probed once with a tiny
// picture; the answer stands for the life of the process.

// One HEIC image of an 8-bit picture, with the ICC profile and the EXIF block of the other
// formats (TEncodeInfo.Exif; none when it is empty). Raises on failure.
void EncodeHeic(const TExportBitmap& bitmap, const TEncodeInfo& info, int quality, TByteSink& stream);

// A probe of an encoder: its first Run encodes a 16 x 16 grey picture at quality 80 into memory
// (under its lock, so it runs once even when two threads ask together); every call returns that
// first answer.
class THeicProbe {
 public:
  using TEncode = std::function<void(const TExportBitmap&, const TEncodeInfo&, int quality, TByteSink&)>;
  explicit THeicProbe(TEncode encode) : encode_(std::move(encode)) {}
  bool Run(std::string& message);

 private:
  std::mutex lock_;
  TEncode encode_;
  bool done_ = false;
  bool ok_ = false;
  std::string message_;
};

// The process's probe of EncodeHeic.
bool ProbeHeicEncoder(std::string& message);

// Fails with the probe's message when the probe failed, else EncodeHeic.
void WriteHeic(const TExportBitmap& bitmap, const TEncodeInfo& info, int quality, TByteSink& stream);
void WriteHeic(THeicProbe& probe, const TExportBitmap& bitmap, const TEncodeInfo& info, int quality,
               TByteSink& stream);

}  // namespace orvid
