#include "decode/URasterTiff.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <vector>

#include <tiffio.h>

#include "core/UByteReader.h"
#include "core/ULog.h"

namespace orvid {

namespace {

// Errors of one handle go to its own record: the library's global handlers are shared by every
// thread.
extern "C" int TiffQuiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TTiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
struct TTiffOptionsFree {
  void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

// Samples of `count` values of `bits` bits (1, 2, 4, 8 or 16; 16-bit ones already in host order).
void UnpackSamples(const std::uint8_t* src, int bits, std::int64_t count, std::uint16_t* dst) {
  switch (bits) {
    case 8:
      for (std::int64_t i = 0; i < count; ++i) dst[i] = src[i];
      break;
    case 16: std::memcpy(dst, src, static_cast<std::size_t>(count) * 2); break;
    default: {
      const int perByte = 8 / bits;
      const unsigned mask = (1u << bits) - 1;
      for (std::int64_t i = 0; i < count; ++i) {
        const int shift = 8 - bits * static_cast<int>(i % perByte + 1);
        dst[i] = static_cast<std::uint16_t>((src[i / perByte] >> shift) & mask);
      }
    }
  }
}

enum class TTiffKind { Rgb, Grey, Palette };

struct TTiffLayout {
  TTiffKind Kind = TTiffKind::Rgb;
  int Bits = 8;
  int Spp = 1;
  bool Separate = false;
  bool MinIsWhite = false;
  std::uint16_t* Map[3] = {nullptr, nullptr, nullptr};  // palette, owned by the handle
};

// One row of unpacked samples to the pipeline's row of 8- or 16-bit RGB.
void MapTiffRow(const TTiffLayout& l, const std::uint16_t* samples, int w, std::uint8_t* out, int outBits) {
  const std::int64_t plane = w;
  auto put = [&](int x, int c, unsigned v) {
    if (outBits == 8) out[3 * x + c] = static_cast<std::uint8_t>(v);
    else reinterpret_cast<std::uint16_t*>(out)[3 * x + c] = static_cast<std::uint16_t>(v);
  };
  const unsigned maxValue = (1u << l.Bits) - 1;
  for (int x = 0; x < w; ++x) {
    switch (l.Kind) {
      case TTiffKind::Rgb:
        for (int c = 0; c < 3; ++c) put(x, c, l.Separate ? samples[c * plane + x] : samples[x * l.Spp + c]);
        break;
      case TTiffKind::Grey: {
        unsigned v = l.Separate ? samples[x] : samples[x * l.Spp];
        if (l.MinIsWhite) v = maxValue - v;
        if (l.Bits < 8) v = v * 255 / maxValue;
        for (int c = 0; c < 3; ++c) put(x, c, v);
        break;
      }
      case TTiffKind::Palette: {
        const unsigned i = samples[x];
        for (int c = 0; c < 3; ++c) put(x, c, l.Map[c][i]);
        break;
      }
    }
  }
}

bool DecodeTiffHandle(TDecodeJob& job, TIFF* tif) {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h)) return false;
  std::uint16_t bits = 1, spp = 1, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT, orientation = 1;
  std::uint16_t photometric = 0, compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
    photometric = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;

  std::uint32_t iccLen = 0;
  void* iccData = nullptr;
  std::span<const std::uint8_t> icc;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccLen, &iccData) && iccData != nullptr)
    icc = std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(iccData), iccLen);
  int colorSpace = 0;
  TIccDisplayProfile probe;
  if (icc.empty() || !ParseDisplayProfile(icc, probe)) {
    // The EXIF colour space matters only without a usable profile.
    if (auto stream = TFileMetaStream::Open(job.Path)) {
      int exifOrientation = 0;
      ReadExifFactsAt(*stream, 0, stream->Size(), exifOrientation, colorSpace);
    }
  }
  if (!job.Plan(w, h, orientation, icc, colorSpace)) return false;
  // The cap is on samples as well as on pixels: a header may claim thousands of samples a pixel, and
  // one row of them would then need gigabytes.
  if (static_cast<std::uint64_t>(w) * h * spp > static_cast<std::uint64_t>(RasterMaxPixels) * 4) {
    LogWarn(kRasterLogSource, "TIFF of " + std::to_string(spp) + " samples a pixel at " + std::to_string(w) + " x " +
                                  std::to_string(h) + " refused: " + job.Path);
    return false;
  }

  TTiffLayout l;
  l.Bits = bits;
  l.Spp = spp;
  l.Separate = planar == PLANARCONFIG_SEPARATE && spp > 1;
  bool supported = format == SAMPLEFORMAT_UINT;
  if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG && supported) {
    // The codec turns its YCbCr into RGB itself.
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    photometric = PHOTOMETRIC_RGB;
  }
  switch (photometric) {
    case PHOTOMETRIC_RGB:
      l.Kind = TTiffKind::Rgb;
      supported = supported && spp >= 3 && (bits == 8 || bits == 16);
      break;
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
      l.Kind = TTiffKind::Grey;
      l.MinIsWhite = photometric == PHOTOMETRIC_MINISWHITE;
      supported = supported && (bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16);
      break;
    case PHOTOMETRIC_PALETTE:
      l.Kind = TTiffKind::Palette;
      supported = supported && (bits == 1 || bits == 2 || bits == 4 || bits == 8) &&
                  TIFFGetField(tif, TIFFTAG_COLORMAP, &l.Map[0], &l.Map[1], &l.Map[2]) && l.Map[0] && l.Map[1] &&
                  l.Map[2];
      break;
    default: supported = false;
  }
  if (!supported) {
    LogWarn(kRasterLogSource, "Unsupported TIFF layout (photometric " + std::to_string(photometric) + ", " +
                            std::to_string(spp) + " x " + std::to_string(bits) + " bits): " + job.Path);
    return false;
  }
  const int channels = l.Kind == TTiffKind::Rgb ? 3 : 1;
  const int outBits = l.Kind == TTiffKind::Palette || bits == 16 ? 16 : 8;
  // Unpacked samples of one row: all samples of each pixel, or one plane after another.
  const int planes = l.Separate ? channels : 1;
  const int sppPlane = l.Separate ? 1 : spp;
  const std::size_t sampleCount = static_cast<std::size_t>(w) * (l.Separate ? channels : spp);

  // What the layout reads the samples into: a row of tiles (of each plane), a strip of each plane,
  // or one row; the decode asks for it with its own buffers.
  const bool tiled = TIFFIsTiled(tif);
  std::uint32_t tileW = 0, tileH = 0, rowsPerStrip = h;
  tmsize_t tileBytes = 0, tileRowBytes = 0, scan = 0;
  std::uint64_t across = 0, storeBytes = 0;
  if (tiled) {
    if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileW) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileH) ||
        tileW == 0 || tileH == 0)
      return false;
    tileBytes = TIFFTileSize(tif);
    tileRowBytes = TIFFTileRowSize(tif);
    if (tileBytes <= 0 || tileRowBytes <= 0) return false;
    across = (static_cast<std::uint64_t>(w) + tileW - 1) / tileW;
    // Tile sizes are not bounded by the image size: the product is checked for overflow, and a row of
    // tiles may not be much larger than the picture's own samples, so that a few bytes of header can
    // never make us fill gigabytes for a small picture.
    std::uint64_t rowOfTiles = 0;
    const std::uint64_t pictureBytes =
        (static_cast<std::uint64_t>(w) * h * static_cast<std::uint64_t>(spp) * bits + 7) / 8;
    constexpr std::uint64_t kTileSlack = std::uint64_t(64) << 20;
    if (!CheckedMul(across, static_cast<std::uint64_t>(tileBytes), rowOfTiles) ||
        !CheckedMul(rowOfTiles, static_cast<std::uint64_t>(planes), storeBytes) ||
        storeBytes > 2 * pictureBytes + kTileSlack) {
      LogWarn(kRasterLogSource, "TIFF tiles of " + std::to_string(tileW) + " x " + std::to_string(tileH) +
                                    " refused for a picture of " + std::to_string(w) + " x " + std::to_string(h) +
                                    ": " + job.Path);
      return false;
    }
  } else {
    scan = TIFFScanlineSize(tif);
    if (scan <= 0) return false;
    if (l.Separate) {
      TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
      rowsPerStrip = std::clamp<std::uint32_t>(rowsPerStrip, 1, h);
      storeBytes = static_cast<std::uint64_t>(scan) * rowsPerStrip * planes;
    } else {
      if (static_cast<std::uint64_t>(scan) * 8 < static_cast<std::uint64_t>(w) * spp * bits) return false;
      storeBytes = static_cast<std::uint64_t>(scan);
    }
  }
  if (!job.Start(static_cast<int>(w), static_cast<int>(h), outBits, storeBytes + sampleCount * sizeof(std::uint16_t)))
    return false;

  std::vector<std::uint16_t> samples(sampleCount);
  auto planeSamples = [&](int p) { return samples.data() + static_cast<std::size_t>(p) * w; };
  auto emitRow = [&]() {
    MapTiffRow(l, samples.data(), static_cast<int>(w), job.Pipe.Row(), outBits);
    return job.Pipe.Commit();
  };

  if (tiled) {
    // Not cleared up front: only what the tiles fill is touched (a short tile is cleared below).
    const auto store = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(storeBytes));
    auto tileAt = [&](int p, std::uint64_t tx) {
      return store.get() + (static_cast<std::size_t>(p) * across + tx) * static_cast<std::size_t>(tileBytes);
    };
    for (std::uint32_t y0 = 0; y0 < h; y0 += tileH) {
      for (int p = 0; p < planes; ++p)
        for (std::uint64_t tx = 0; tx < across; ++tx) {
          const auto x0 = static_cast<std::uint32_t>(tx * tileW);
          std::uint8_t* tile = tileAt(p, tx);
          const tmsize_t got =
              TIFFReadEncodedTile(tif, TIFFComputeTile(tif, x0, y0, 0, static_cast<std::uint16_t>(p)), tile, tileBytes);
          if (got < 0) return false;
          if (got < tileBytes) std::memset(tile + got, 0, static_cast<std::size_t>(tileBytes - got));
          job.Progress.Add(static_cast<std::uint64_t>(tileBytes));
          if (job.Progress.Poll()) return false;
        }
      const std::uint32_t rows = std::min(tileH, h - y0);
      for (std::uint32_t r = 0; r < rows; ++r) {
        for (int p = 0; p < planes; ++p)
          for (std::uint64_t tx = 0; tx < across; ++tx) {
            const std::uint64_t x0 = tx * tileW;
            const std::uint64_t n = std::min<std::uint64_t>(tileW, w - x0);
            std::uint16_t* dst = l.Separate ? planeSamples(p) + x0 : samples.data() + x0 * sppPlane;
            UnpackSamples(tileAt(p, tx) + static_cast<std::size_t>(r) * tileRowBytes, bits,
                          static_cast<std::int64_t>(n * sppPlane), dst);
          }
        if (!emitRow()) return false;
      }
    }
  } else if (l.Separate) {
    const std::uint64_t stripBytes = static_cast<std::uint64_t>(scan) * rowsPerStrip;
    // Not cleared up front: a strip that does not fill its rows fails the decode.
    const auto store = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(storeBytes));
    for (std::uint32_t y0 = 0; y0 < h; y0 += rowsPerStrip) {
      const std::uint32_t rows = std::min(rowsPerStrip, h - y0);
      for (int p = 0; p < planes; ++p) {
        const tmsize_t got = TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y0, static_cast<std::uint16_t>(p)),
                                                  store.get() + p * stripBytes, static_cast<tmsize_t>(stripBytes));
        if (got < static_cast<tmsize_t>(static_cast<std::uint64_t>(scan) * rows)) return false;
        job.Progress.Add(static_cast<std::uint64_t>(got));
        if (job.Progress.Poll()) return false;
      }
      for (std::uint32_t r = 0; r < rows; ++r) {
        for (int p = 0; p < planes; ++p)
          UnpackSamples(store.get() + p * stripBytes + static_cast<std::size_t>(r) * scan, bits, w, planeSamples(p));
        if (!emitRow()) return false;
      }
    }
  } else {
    std::vector<std::uint8_t> line(static_cast<std::size_t>(scan));
    for (std::uint32_t y = 0; y < h; ++y) {
      if (TIFFReadScanline(tif, line.data(), y, 0) < 0) return false;
      UnpackSamples(line.data(), bits, static_cast<std::int64_t>(w) * spp, samples.data());
      if (!emitRow()) return false;
    }
  }
  return job.Pipe.Finish();
}

}  // namespace

bool DecodeTiff(TDecodeJob& job) {
  std::unique_ptr<TIFFOpenOptions, TTiffOptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) return false;
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), TiffQuiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), TiffQuiet, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(),
                                      static_cast<tmsize_t>(std::min<std::uint64_t>(PhysicalMemoryBytes() / 2,
                                                                                    INT64_MAX)));
  // "m": read, do not map: a file that shrinks while it is mapped would kill the process.
  std::unique_ptr<TIFF, TTiffCloser> tif(TIFFOpenExt(job.Path.c_str(), "rm", options.get()));
  if (!tif) return false;
  return DecodeTiffHandle(job, tif.get());
}

}  // namespace orvid
