#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "export/UByteSink.h"
#include "export/UExportImage.h"
#include "export/UExternalEncoder.h"

namespace orvid {

// WebP through libwebp's simple encoding calls, or when no usable library is found through the
// cwebp program; the encoder's file is rewrapped with a "VP8X" chunk when a profile or an EXIF
// block goes in.

inline constexpr const char* WebpProgramName = "cwebp";
inline constexpr int WebpMaxSide = 16383;

// The encoder chosen: the three entry points of a library, or the program, or neither (Message).
struct TWebpEncoder {
  using TEncodeRgb = std::size_t (*)(const std::uint8_t* rgb, int width, int height, int stride, float quality,
                                     std::uint8_t** output);
  using TEncodeLosslessRgb = std::size_t (*)(const std::uint8_t* rgb, int width, int height, int stride,
                                             std::uint8_t** output);
  using TFree = void (*)(void* buffer);

  TEncodeRgb EncodeRgb = nullptr;
  TEncodeLosslessRgb EncodeLosslessRgb = nullptr;
  TFree Free = nullptr;
  std::string Library;  // the file loaded (a bare name: the system's)
  std::string Program;  // cwebp, when no library was taken
  std::string Message;  // when neither was found

  bool Found() const { return EncodeRgb != nullptr || !Program.empty(); }
};

// The choice over these places: "libwebp.so.7" in each folder (files passing TrustedLibraryFile),
// then systemLibrary through the system's loader (when not empty), then the cwebp program in the
// folders or on pathVariable. A library lacking one of the entry points is unloaded and passed over.
TWebpEncoder ResolveWebpEncoder(const std::vector<std::string>& folders, const std::string& systemLibrary,
                                const std::string& pathVariable);

// The process's choice, made once at the first call over EncoderSearchFolders, the system and
// $PATH; never changes afterwards. Any thread.
const TWebpEncoder& LoadWebpEncoder();

// True when WebP can be written; else false with "libwebp.so.7 / cwebp: not found (<folder>/)".
bool WebpEncoderStatus(std::string& message);

// Writes the WebP file to stream with the process's encoder (or the one given); raises on failure.
void EncodeWebp(const TExportBitmap& bitmap, const TEncodeInfo& info, int quality, bool lossless, TByteSink& stream,
                const TEncoderRun& run = {});
void EncodeWebp(const TWebpEncoder& encoder, const TExportBitmap& bitmap, const TEncodeInfo& info, int quality,
                bool lossless, TByteSink& stream, const TEncoderRun& run = {});

// The arguments of cwebp before the input and output.
std::vector<std::string> CwebpArguments(int quality, bool lossless);

// The file bytes: encoded unchanged without profile and EXIF, else an extended container.
std::vector<std::uint8_t> WrapWebpChunks(std::span<const std::uint8_t> encoded, int width, int height,
                                         std::span<const std::uint8_t> icc, std::span<const std::uint8_t> exif);

}  // namespace orvid
