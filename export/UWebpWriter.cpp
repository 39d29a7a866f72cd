/*
 * Encodes an 8-bit RGB picture as WebP through library functions found at run time or, without
 * them, through an external program. ResolveWebpEncoder tries the given folders, then the system
 * library, then the program, and LoadWebpEncoder keeps the answer for the process. EncodeWebp
 * checks the picture, gets the encoded bytes either way and has WrapWebpChunks add profile and
 * EXIF. The stream is written once, at the end, so an earlier failure leaves it untouched.
 */
#include "export/UWebpWriter.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "core/UAppFolder.h"
#include "core/UErrors.h"
#include "core/UFileUtil.h"
#include "decode/ULibRaw.h"
#include "export/UWebpLibrary.h"

namespace orvid {

namespace {

// Takes the library when it has all three entry points; a handle without them is closed.
bool TakeLibrary(void* handle, const std::string& file, TWebpEncoder& encoder) {
  // A failed dlopen arrives here as null. The encoder is filled only when all three functions are
  // there, so after a false the caller can try the next candidate with it unchanged.
  if (handle == nullptr) return false;
  auto* rgb = reinterpret_cast<TWebpEncoder::TEncodeRgb>(::dlsym(handle, "WebPEncodeRGB"));
  auto* lossless = reinterpret_cast<TWebpEncoder::TEncodeLosslessRgb>(::dlsym(handle, "WebPEncodeLosslessRGB"));
  auto* release = reinterpret_cast<TWebpEncoder::TFree>(::dlsym(handle, "WebPFree"));
  if (rgb == nullptr || lossless == nullptr || release == nullptr) {
    ::dlclose(handle);
    return false;
  }
  // Never unloaded: the choice stands for the life of the process.
  encoder.EncodeRgb = rgb;
  encoder.EncodeLosslessRgb = lossless;
  encoder.Free = release;
  encoder.Library = file;
  return true;
}

// The size field counts the payload without the padding byte that keeps chunks at even offsets: 5
// bytes of payload take 8 + 5 + 1 = 14.
void PutChunk(std::vector<std::uint8_t>& out, const char* type, std::span<const std::uint8_t> payload) {
  out.insert(out.end(), type, type + 4);
  const auto n = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  out.insert(out.end(), payload.begin(), payload.end());
  if (n % 2 != 0) out.push_back(0);
}

void Put24(std::uint8_t* at, std::uint32_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8);
  at[2] = static_cast<std::uint8_t>(v >> 16);
}

}  // namespace

TWebpEncoder ResolveWebpEncoder(const std::vector<std::string>& folders, const std::string& systemLibrary,
                                const std::string& pathVariable) {
  TWebpEncoder encoder;
  for (const std::string& folder : folders) {
    const std::string candidate = JoinPath(folder, WebpLibraryName);
    if (!FileExists(candidate)) continue;
    std::string reason, real;
    // The check must come before dlopen, because loading a library already runs its initialisers.
    // What is opened is the path the check hands back, not the candidate.
    if (!TrustedLibraryFile(candidate, reason, real)) continue;
    if (TakeLibrary(::dlopen(real.c_str(), RTLD_NOW | RTLD_LOCAL), real, encoder)) return encoder;
  }
  if (!systemLibrary.empty() &&
      TakeLibrary(::dlopen(systemLibrary.c_str(), RTLD_NOW | RTLD_LOCAL), systemLibrary, encoder))
    return encoder;
  encoder.Program = FindEncoderProgram(WebpProgramName, folders, pathVariable);
  if (encoder.Program.empty())
    encoder.Message = std::string(WebpLibraryName) + " / " + WebpProgramName + ": not found (" + ProgramFolder() + "/)";
  return encoder;
}

const TWebpEncoder& LoadWebpEncoder() {
  static std::once_flag once;
  static TWebpEncoder encoder;
  // PATH is read at the first call only; later changes to it have no effect.
  std::call_once(once, [] {
    const char* path = std::getenv("PATH");
    encoder = ResolveWebpEncoder(EncoderSearchFolders(), WebpLibraryName, path != nullptr ? path : "");
  });
  return encoder;
}

bool WebpEncoderStatus(std::string& message) {
  const TWebpEncoder& encoder = LoadWebpEncoder();
  message = encoder.Found() ? std::string() : encoder.Message;
  return encoder.Found();
}

std::vector<std::string> CwebpArguments(int quality, bool lossless) {
  // The quality plays no part in lossless mode.
  if (lossless) return {"-lossless", "-z", "6"};
  return {"-q", std::to_string(std::clamp(quality, 0, 100)), "-m", "4", "-sharp_yuv"};
}

void EncodeWebp(const TExportBitmap& bitmap, const TEncodeInfo& info, int quality, bool lossless, TByteSink& stream,
                const TEncoderRun& run) {
  EncodeWebp(LoadWebpEncoder(), bitmap, info, quality, lossless, stream, run);
}

void EncodeWebp(const TWebpEncoder& encoder, const TExportBitmap& bitmap, const TEncodeInfo& info, int quality,
                bool lossless, TByteSink& stream, const TEncoderRun& run) {
  if (!encoder.Found()) throw EOrvidError(encoder.Message);
  // The library is given only a pointer, the sides and a stride, so a shorter buffer would be read
  // past its end. The sides are tested first, which keeps the cast of a negative height out of the
  // comparison.
  if (bitmap.Width < 1 || bitmap.Height < 1 || bitmap.Bits != 8 ||
      bitmap.Pixels.size() != static_cast<std::size_t>(bitmap.Height) * bitmap.RowBytes())
    throw EOrvidError("WebP: needs an 8 bit picture");
  if (bitmap.Width > WebpMaxSide || bitmap.Height > WebpMaxSide)
    throw EOrvidError("WebP: the picture is too large for the format (" + std::to_string(WebpMaxSide) +
                      " pixels a side)");
  std::vector<std::uint8_t> encoded;
  if (encoder.EncodeRgb != nullptr) {
    std::uint8_t* output = nullptr;
    const int stride = 3 * bitmap.Width;
    const std::size_t size =
        lossless ? encoder.EncodeLosslessRgb(bitmap.Pixels.data(), bitmap.Width, bitmap.Height, stride, &output)
                 : encoder.EncodeRgb(bitmap.Pixels.data(), bitmap.Width, bitmap.Height, stride,
                                     static_cast<float>(std::clamp(quality, 0, 100)), &output);
    if (size == 0 || output == nullptr) {
      if (output != nullptr) encoder.Free(output);
      throw EOrvidError("WebP: the encoder gave nothing");
    }
    // The output belongs to the library's allocator and must go back through its own Free, also
    // when the copy runs out of memory.
    try {
      encoded.assign(output, output + size);
    } catch (...) {
      encoder.Free(output);
      throw;
    }
    encoder.Free(output);
  } else {
    std::vector<std::string> args{"-quiet", "-mt"};
    for (std::string& a : CwebpArguments(quality, lossless)) args.push_back(std::move(a));
    args.insert(args.end(), {"%IN%", "-o", "%OUT%"});
    // The program gets the bare picture: profile and EXIF go in with the wrapping below.
    encoded = RunExternalEncoder(encoder.Program, args, "webp", "WebP", bitmap, TEncodeInfo{}, run);
  }
  stream.Write(WrapWebpChunks(encoded, bitmap.Width, bitmap.Height, info.IccProfile, info.Exif));
}

std::vector<std::uint8_t> WrapWebpChunks(std::span<const std::uint8_t> encoded, int width, int height,
                                         std::span<const std::uint8_t> icc, std::span<const std::uint8_t> exif) {
  // Without metadata the encoder's file is passed on as it is; an extended header is needed only
  // for the extra chunks.
  if (icc.empty() && exif.empty()) return std::vector<std::uint8_t>(encoded.begin(), encoded.end());
  // 20 bytes are the 12-byte RIFF header and one chunk header, so skipping 12 below stays in
  // range.
  if (encoded.size() < 20 || encoded[0] != 'R' || encoded[8] != 'W')
    throw EOrvidError("WebP: unexpected output of the encoder");
  std::uint8_t vp8x[10] = {0};
  // One flag for each extra chunk: 0x20 for the profile, 0x08 for EXIF, 0x28 with both.
  vp8x[0] = static_cast<std::uint8_t>((icc.empty() ? 0 : 0x20) | (exif.empty() ? 0 : 0x08));
  // The format stores each side less one in three bytes: 4000 becomes 3999, written 9F 0F 00.
  Put24(vp8x + 4, static_cast<std::uint32_t>(width - 1));
  Put24(vp8x + 7, static_cast<std::uint32_t>(height - 1));
  std::vector<std::uint8_t> body{'W', 'E', 'B', 'P'};
  body.reserve(encoded.size() + icc.size() + exif.size() + 64);
  PutChunk(body, "VP8X", vp8x);
  // The container format fixes this order: the profile before the image data, EXIF after it.
  if (!icc.empty()) PutChunk(body, "ICCP", icc);
  // Drops the encoder's own RIFF header and keeps its chunks, as a new header is built around
  // them.
  body.insert(body.end(), encoded.begin() + 12, encoded.end());
  if (!exif.empty()) PutChunk(body, "EXIF", exif);
  std::vector<std::uint8_t> out{'R', 'I', 'F', 'F'};
  // The RIFF size covers everything after the size field, including the four letters WEBP but not
  // the 8 bytes in front.
  const auto n = static_cast<std::uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace orvid
