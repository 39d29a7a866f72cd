#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "develop/UPixelBufferPool.h"

#include "export/UExportTypes.h"

namespace orvid {

// A finished picture on its way from the renderer to a file writer: rows top to bottom without
// padding, each pixel R, G, B, output-encoded (the transfer curve of the output space), no alpha.
// With Bits = 8 one byte a channel; with Bits = 16 one unsigned 16-bit value a channel stored
// little-endian. Pixels always holds Width x Height x 3 x Bits / 8 bytes. A plain value: copies
// are independent.
// Bytes for pictures: a size given without a value leaves them unset (the renderer writes every
// byte anyway, and zeroing 72 MB first costs a pass over fresh memory on one thread); large ones
// come from the pixel-buffer pool, the block of the photo before. Debug builds fill unset bytes
// with 0xA5, so that a byte a writer forgot shows in the tests.
template <typename T>
struct TPixelByteAllocator {
  using value_type = T;
  TPixelByteAllocator() = default;
  template <typename U>
  TPixelByteAllocator(const TPixelByteAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    void* p = PixelBufferPool().Take(n * sizeof(T));
#ifndef NDEBUG
    std::memset(p, 0xA5, n * sizeof(T));
#endif
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) noexcept { PixelBufferPool().Give(p, n * sizeof(T)); }
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <typename U>
  bool operator==(const TPixelByteAllocator<U>&) const noexcept {
    return true;
  }
};

using TPixelBytes = std::vector<std::uint8_t, TPixelByteAllocator<std::uint8_t>>;

// Compared with plain byte vectors as the tests and decoders hold them.
inline bool operator==(const TPixelBytes& a, const std::vector<std::uint8_t>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}
inline bool operator==(const std::vector<std::uint8_t>& a, const TPixelBytes& b) { return b == a; }

struct TExportBitmap {
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::int32_t Bits = 8;
  TPixelBytes Pixels;

  std::size_t BytesPerPixel() const { return static_cast<std::size_t>(Bits / 8) * 3; }
  std::size_t RowBytes() const { return static_cast<std::size_t>(Width) * BytesPerPixel(); }
  const std::uint8_t* Row(int y) const { return Pixels.data() + static_cast<std::size_t>(y) * RowBytes(); }
  std::uint8_t* Row(int y) { return Pixels.data() + static_cast<std::size_t>(y) * RowBytes(); }
  // A size and depth a writer takes, and exactly that many rows of pixels.
  bool HasPicture() const {
    if (Width < 1 || Height < 1 || (Bits != 8 && Bits != 16)) return false;
    return Pixels.size() % RowBytes() == 0 && Pixels.size() / RowBytes() == static_cast<std::size_t>(Height);
  }
};

// The bytes of a picture of width x height at `bits` (8 or 16) a channel, as InitExportBitmap
// takes them; 0 for a size whose byte count does not fit memory.
std::uint64_t ExportBitmapBytes(int width, int height, int bits);

// Makes the bitmap a black picture of that size. Raises EArgumentException for a negative size,
// a depth other than 8 or 16, or a size whose byte count does not fit memory, and
// EPictureTooLarge for one whose bytes the process cannot have now (RequireRoom).
void InitExportBitmap(TExportBitmap& bitmap, int width, int height, int bits);
// The same with the pixels left unset, for a writer that sets every byte.
void InitExportBitmapUnset(TExportBitmap& bitmap, int width, int height, int bits);

// The facts written as EXIF. A fact the photo lacks is empty or 0 and its tag is left out.
struct TExifData {
  std::string Make;
  std::string Model;
  std::string Lens;
  std::string Software;  // the exporter puts "Orvid"
  std::string Artist;    // the settings' author
  std::string Copyright;
  double Taken = 0;         // days since 1899-12-30 (the metadata's clock); 0 when unknown
  double ExposureTime = 0;  // seconds
  double FNumber = 0;
  double FocalLength = 0;  // millimetres
  std::int32_t Iso = 0;
  std::int32_t Width = 0;  // of the written picture
  std::int32_t Height = 0;
  bool SpaceIsSrgb = false;  // the output space is sRGB (else "uncalibrated")
  std::int32_t Dpi = 0;      // the resolution recorded in IFD0; 0 records 72
};

// What a writer holds at once beside the picture while it encodes one, and the bytes of the file it
// makes (what a search that keeps whole files in memory holds of each). Where they depend on the
// picture, the figures are those of a photo's noise.
struct TEncoderBytes {
  std::uint64_t Held = 0;
  std::uint64_t File = 0;
};

// Everything a writer embeds besides the pixels. Writers take it (and the bitmap) by const
// reference: the size-limit search encodes the same picture several times.
struct TEncodeInfo {
  std::vector<std::uint8_t> IccProfile;  // empty: no profile
  std::int32_t Dpi = 0;                  // 0: no resolution recorded
  std::vector<std::uint8_t> Exif;        // TIFF-structured block without JPEG's "Exif" prefix; may be empty
  TExifData ExifData;                    // for writers that write their own tags (TIFF, HEIC)
  TExportMetadata Metadata = xmNone;     // the level the block was built for
};

}  // namespace orvid
