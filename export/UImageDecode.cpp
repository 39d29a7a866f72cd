/*
 * Turns the bytes of a picture file into RGBA pixels, four bytes each, with the top row first.
 * DecodeImageBytes chooses a decoder by the leading bytes: PNG, TIFF, GIF and WebP go to their
 * libraries, JPEG to the shared codec, and BMP is parsed here. Sizes are held against a pixel
 * limit, and a failure comes back as an empty picture, with exceptions caught at the public
 * functions. DecodeImageCached sits on top and keeps the latest few results under a mutex, keyed
 * by the file's path, size and modification time.
 */
#include "export/UImageDecode.h"

#include <gif_lib.h>
#include <png.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>

#include "core/UByteReader.h"
#include "core/UFileUtil.h"
#include "decode/UJpegCodec.h"
#include "export/UWebpLibrary.h"

namespace orvid {

using namespace std::string_view_literals;

namespace {

// Each side is compared with the limit before the product is formed, which keeps w * h within 64
// bits for limits up to about 3 billion. With a limit of 100, 20 x 5 passes and 20 x 6 does not;
// zero and negative sides fail.
bool SizeAllowed(std::int64_t w, std::int64_t h, std::int64_t maxPixels) {
  return w > 0 && h > 0 && w <= maxPixels && h <= maxPixels && w * h <= maxPixels;
}

// An empty picture of w x h (the size already checked).
TRgbaPicture NewPicture(std::int64_t w, std::int64_t h) {
  TRgbaPicture p;
  // Zero bytes mean transparent black. The GIF decoder relies on this for transparent pixels,
  // which it skips, and the BMP decoder for the colour of indices outside the palette.
  p.Pixels.assign(static_cast<std::size_t>(w * h * 4), 0);
  p.Width = static_cast<std::int32_t>(w);
  p.Height = static_cast<std::int32_t>(h);
  return p;
}

// Compares the mark's full length, zero bytes included. The TIFF marks contain such a byte, so
// they must be passed as sv literals; a plain C string would end at it.
bool StartsWith(std::span<const std::uint8_t> data, std::string_view mark, std::size_t at = 0) {
  return data.size() >= at + mark.size() && std::memcmp(data.data() + at, mark.data(), mark.size()) == 0;
}

// ---- PNG: the library's simplified reader, which keeps its error jumps inside its own frames ----

TRgbaPicture DecodePng(std::span<const std::uint8_t> data, std::int64_t maxPixels) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  // The begin call leaves reader state hanging on image, and the returns below may come before the
  // finish call that would release it.
  struct TFree {
    png_image* Image;
    ~TFree() { png_image_free(Image); }
  } guard{&image};
  if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) return {};
  if (!SizeAllowed(image.width, image.height, maxPixels)) return {};
  image.format = PNG_FORMAT_RGBA;
  // 16-bit files without gamma facts are taken as sRGB, as 8-bit ones are.
  image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
  TRgbaPicture p = NewPicture(image.width, image.height);
  // A row stride of 0 tells libpng that the rows are tightly packed, which is how NewPicture lays
  // them out.
  if (!png_image_finish_read(&image, nullptr, p.Pixels.data(), 0, nullptr)) return {};
  return p;
}

// ---- JPEG: the shared memory codec ----

TRgbaPicture DecodeJpegPicture(std::span<const std::uint8_t> data, std::int64_t maxPixels) {
  TJpegLimits limits;
  limits.MaxBytes = ImageDecodeMaxFileBytes;
  limits.MaxPixels = maxPixels;
  const IBgraPicture bgra = DecodeJpeg(data, 0, limits);
  if (!bgra) return {};
  TRgbaPicture p = NewPicture(bgra->Width(), bgra->Height());
  for (int y = 0; y < p.Height; ++y) {
    const std::uint8_t* s = bgra->Row(y);
    std::uint8_t* d = p.Pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(p.Width) * 4;
    for (int x = 0; x < p.Width; ++x, s += 4, d += 4) {
      // The codec's rows hold blue first, so the bytes 10, 20, 30 become 30, 20, 10. Alpha is set
      // to 255 because JPEG carries none.
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
      d[3] = 255;
    }
  }
  return p;
}

// ---- TIFF: the library's RGBA reader over the bytes in memory ----

struct TMemoryFile {
  // A read position over bytes owned by the caller, used by both the TIFF and the GIF callbacks.
  // The decoders declare it before the library handle, so it is still alive when the handle is
  // closed.
  TByteReader Reader;
  std::uint64_t Pos = 0;
};

// Gives what is left when a request reaches past the end: at Pos 90 of 100 bytes, a request for 20
// copies 10 and moves Pos to 100, and the next one returns 0.
extern "C" tmsize_t TiffMemRead(thandle_t h, void* buf, tmsize_t size) {
  auto* f = static_cast<TMemoryFile*>(h);
  if (size <= 0 || f->Pos >= f->Reader.Size()) return 0;
  const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), f->Reader.Size() - f->Pos);
  std::memcpy(buf, f->Reader.Data() + f->Pos, static_cast<std::size_t>(n));
  f->Pos += n;
  return static_cast<tmsize_t>(n);
}
extern "C" tmsize_t TiffMemWrite(thandle_t, void*, tmsize_t) { return -1; }
// SEEK_SET keeps the base at 0. When CheckedAdd refuses the sum, Pos stays where it was and the
// result is -1.
extern "C" toff_t TiffMemSeek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<TMemoryFile*>(h);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR)
    base = f->Pos;
  else if (whence == SEEK_END)
    base = f->Reader.Size();
  std::uint64_t to = 0;
  if (!CheckedAdd(base, off, to)) return static_cast<toff_t>(-1);
  f->Pos = to;  // past the end reads nothing
  return to;
}
extern "C" int TiffMemClose(thandle_t) { return 0; }
extern "C" toff_t TiffMemSize(thandle_t h) { return static_cast<TMemoryFile*>(h)->Reader.Size(); }
// Returning 0 tells libtiff that there is no mapping, so it fetches its data through TiffMemRead.
extern "C" int TiffMemMap(thandle_t, void**, toff_t*) { return 0; }
extern "C" void TiffMemUnmap(thandle_t, void*, toff_t) {}
// Returning 1 marks the message as handled, which keeps libtiff from passing it on to the global
// handlers.
extern "C" int TiffMemQuiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TTiffClose {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
struct TTiffOptionsFree {
  void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

TRgbaPicture DecodeTiffPicture(std::span<const std::uint8_t> data, std::int64_t maxPixels) {
  TMemoryFile file{TByteReader(data), 0};
  std::unique_ptr<TIFFOpenOptions, TTiffOptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) return {};
  // Errors go to this handle only; the library's global handlers are shared by every thread.
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), TiffMemQuiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), TiffMemQuiet, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(ImageDecodeMaxFileBytes));
  // In the mode, r opens for reading and m turns memory mapping off. The handle keeps the address
  // of file, which must therefore not move while tif lives.
  std::unique_ptr<TIFF, TTiffClose> tif(TIFFClientOpenExt("watermark", "rm", &file, TiffMemRead, TiffMemWrite,
                                                          TiffMemSeek, TiffMemClose, TiffMemSize, TiffMemMap,
                                                          TiffMemUnmap, options.get()));
  if (!tif) return {};
  std::uint32_t w = 0, h = 0;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h)) return {};
  if (!SizeAllowed(w, h, maxPixels)) return {};
  char why[1024];
  // Asks whether the RGBA reader supports this kind of TIFF before the raster is allocated; the
  // explanation put into why is dropped.
  if (!TIFFRGBAImageOK(tif.get(), why)) return {};
  std::vector<std::uint32_t> raster(static_cast<std::size_t>(w) * h);
  // The top-left orientation makes the rows arrive in the order the output needs. The final 1
  // stops at the first read error, so a damaged file gives no picture instead of a partly filled
  // one.
  if (!TIFFReadRGBAImageOriented(tif.get(), w, h, raster.data(), ORIENTATION_TOPLEFT, 1)) return {};
  TRgbaPicture p = NewPicture(w, h);
  std::uint8_t* d = p.Pixels.data();
  for (const std::uint32_t v : raster) {
    // The library hands out associated (premultiplied) alpha; the picture keeps it straight.
    const unsigned a = TIFFGetA(v);
    unsigned c[3] = {TIFFGetR(v), TIFFGetG(v), TIFFGetB(v)};
    // Divides the alpha back out with rounding: a stored 64 at alpha 128 gives (64 * 255 + 64) /
    // 128 = 128. Alpha 0 is handled apart to avoid dividing by zero, alpha 255 needs no change,
    // and min catches a colour stored larger than its alpha.
    for (unsigned& x : c) {
      if (a == 0)
        x = 0;
      else if (a < 255)
        x = std::min(255u, (x * 255 + a / 2) / a);
    }
    d[0] = static_cast<std::uint8_t>(c[0]);
    d[1] = static_cast<std::uint8_t>(c[1]);
    d[2] = static_cast<std::uint8_t>(c[2]);
    d[3] = static_cast<std::uint8_t>(a);
    d += 4;
  }
  return p;
}

// ---- GIF: the first image, read line by line ----

extern "C" int GifMemRead(GifFileType* gif, GifByteType* buf, int size) {
  // UserData is the TMemoryFile that DecodeGif hands to DGifOpen.
  auto* f = static_cast<TMemoryFile*>(gif->UserData);
  if (size <= 0 || f->Pos >= f->Reader.Size()) return 0;
  const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), f->Reader.Size() - f->Pos);
  std::memcpy(buf, f->Reader.Data() + f->Pos, static_cast<std::size_t>(n));
  f->Pos += n;
  return static_cast<int>(n);
}

struct TGifClose {
  void operator()(GifFileType* g) const {
    // giflib wants a place for the close error; a deleter has nobody to report it to, so it is
    // dropped.
    int error = 0;
    DGifCloseFile(g, &error);
  }
};

// Expects DGifGetImageDesc to have just filled gif->Image. The result has the size of this image,
// not of the GIF's logical screen, and its offset on that screen is not applied.
TRgbaPicture GifFirstImage(GifFileType* gif, int transparent, std::int64_t maxPixels) {
  const std::int64_t w = gif->Image.Width;
  const std::int64_t h = gif->Image.Height;
  if (!SizeAllowed(w, h, maxPixels)) return {};
  // An image's own colour table takes precedence over the file's global one; with neither there
  // are no colours to look up.
  const ColorMapObject* map = gif->Image.ColorMap != nullptr ? gif->Image.ColorMap : gif->SColorMap;
  if (map == nullptr || map->Colors == nullptr || map->ColorCount <= 0) return {};
  std::vector<GifPixelType> indices(static_cast<std::size_t>(w * h));
  auto line = [&](std::int64_t y) {
    return DGifGetLine(gif, indices.data() + static_cast<std::size_t>(y * w), static_cast<int>(w)) == GIF_OK;
  };
  // Interlaced lines arrive in four passes, and each is stored at its final row so that the loop
  // below sees them in order. For 10 rows the passes bring 0 and 8, then 4, then 2 and 6, then 1,
  // 3, 5, 7 and 9.
  if (gif->Image.Interlace) {
    static constexpr int kStart[4] = {0, 4, 2, 1};
    static constexpr int kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
      for (std::int64_t y = kStart[pass]; y < h; y += kStep[pass])
        if (!line(y)) return {};
  } else {
    for (std::int64_t y = 0; y < h; ++y)
      if (!line(y)) return {};
  }
  TRgbaPicture p = NewPicture(w, h);
  std::uint8_t* d = p.Pixels.data();
  for (const GifPixelType i : indices) {
    // Without a transparent colour the value is -1, which no index can equal. An index beyond the
    // colour table becomes opaque black: the colour bytes stay zero and only alpha is set.
    if (static_cast<int>(i) != transparent) {
      if (static_cast<int>(i) < map->ColorCount) {
        d[0] = map->Colors[i].Red;
        d[1] = map->Colors[i].Green;
        d[2] = map->Colors[i].Blue;
      }
      d[3] = 255;
    }
    d += 4;
  }
  return p;
}

// ---- BMP: uncompressed and bit-field pictures ----

struct TBitField {
  std::uint32_t Mask = 0;
  int Shift = 0;
  std::uint64_t Max = 0;

  // Splits a channel mask into its shift and largest value: 0x03E0 has five low zero bits, so
  // Shift is 5 and Max is 31. A zero mask leaves Max at 0, which Get takes as an absent channel.
  explicit TBitField(std::uint32_t mask) : Mask(mask) {
    if (mask == 0) return;
    Shift = std::countr_zero(mask);
    Max = mask >> Shift;
  }
  // Scales a field to 0..255 with rounding: 16 out of 31 gives (16 * 255 + 15) / 31 = 132. An
  // absent channel yields none, which also avoids dividing by zero.
  std::uint8_t Get(std::uint32_t v, std::uint8_t none) const {
    if (Max == 0) return none;
    return static_cast<std::uint8_t>((((v & Mask) >> Shift) * 255 + Max / 2) / Max);
  }
};

}  // namespace

// Reads the header fields at fixed offsets, settles masks and palette, then converts row by row.
// Layouts other than those accepted below, such as run-length compression, give an empty picture,
// and so does an exception on the way.
TRgbaPicture DecodeBmp(std::span<const std::uint8_t> data, std::int64_t maxPixels) {
  try {
    const TByteReader r(data, false);
    // 26 bytes are the 14-byte file header and the shortest info header of 12, so the fields of
    // that short form can be read without another check.
    if (!r.Has(0, 26) || !StartsWith(data, "BM"sv)) return {};
    const std::uint32_t pixelOffset = r.U32At(10);
    const std::uint32_t headerSize = r.U32At(14);
    std::int64_t w = 0, h = 0;
    int bpp = 0;
    std::uint32_t compression = 0, colorsUsed = 0;
    std::uint64_t paletteStart = 14 + static_cast<std::uint64_t>(headerSize);
    int entryBytes = 4;
    std::uint32_t masks[4] = {0, 0, 0, 0};
    // This oldest header has 16-bit sides and three-byte palette entries. It has no compression or
    // colour count, so both stay 0.
    if (headerSize == 12) {
      w = r.U16At(18);
      h = r.U16At(20);
      bpp = r.U16At(24);
      entryBytes = 3;
    } else if (headerSize == 40 || headerSize == 52 || headerSize == 56 || headerSize == 64 || headerSize == 108 ||
               headerSize == 124) {
      w = r.I32At(18);
      h = r.I32At(22);
      bpp = r.U16At(28);
      compression = r.U32At(30);
      colorsUsed = r.U32At(46);
      // Bit masks sit right after the 40-byte header: inside the longer headers, after the short one.
      if (compression == 3 || compression == 6) {
        // The alpha mask is read for compression 6 or when the header is long enough to include
        // it. Otherwise masks[3] stays 0 and the pixels come out opaque.
        const int count = compression == 6 || headerSize >= 56 ? 4 : 3;
        for (int i = 0; i < count; ++i) masks[i] = r.U32At(54 + 4 * static_cast<std::uint64_t>(i));
        if (headerSize == 40) paletteStart += compression == 6 ? 16 : 12;
      }
    } else {
      return {};
    }
    // A negative height marks rows stored from the top down. Because h has 64 bits, negating even
    // the lowest 32-bit value cannot overflow.
    const bool topDown = h < 0;
    if (topDown) h = -h;
    if (!SizeAllowed(w, h, maxPixels)) return {};
    const bool fields = compression == 3 || compression == 6;
    if (compression != 0 && !fields) return {};
    if (fields ? (bpp != 16 && bpp != 32) : (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32))
      return {};
    // Plain 16-bit pixels have five bits a channel with red highest. The top bit belongs to no
    // mask and is ignored.
    if (compression == 0 && bpp == 16) {
      masks[0] = 0x7C00;
      masks[1] = 0x03E0;
      masks[2] = 0x001F;
    }
    // Rows are padded to a multiple of four bytes: 3 pixels at 24 bits take 9 bytes, and (72 + 31)
    // / 32 * 4 gives 12.
    const std::uint64_t stride = (static_cast<std::uint64_t>(w) * bpp + 31) / 32 * 4;
    // Checks the whole pixel block before the output is allocated, so a short file that claims
    // large sides is refused without that memory being taken.
    if (!r.Has(pixelOffset, static_cast<std::uint64_t>(h), stride)) return {};

    std::vector<std::uint8_t> palette;  // R, G, B triples
    if (bpp <= 8) {
      std::uint64_t count = std::uint64_t{1} << bpp;
      // The header's count can only lower the maximum: at 4 bits a pixel, 10 gives 10 entries,
      // while 0 and 300 both give 16.
      if (colorsUsed > 0) count = std::min<std::uint64_t>(count, colorsUsed);
      // The palette ends where the pixels begin.
      const std::uint64_t end = std::min<std::uint64_t>(pixelOffset, r.Size());
      // Takes only entries that fit whole before end, so a cut-off palette is shorter, not an
      // error; the pixel loop compares each index with the number actually read.
      for (std::uint64_t i = 0; i < count && paletteStart + (i + 1) * entryBytes <= end; ++i) {
        const std::uint64_t o = paletteStart + i * entryBytes;
        palette.insert(palette.end(), {r.U8At(o + 2), r.U8At(o + 1), r.U8At(o)});
      }
      if (palette.empty()) return {};
    }
    const TBitField fr(masks[0]), fg(masks[1]), fb(masks[2]), fa(masks[3]);

    TRgbaPicture p = NewPicture(w, h);
    const std::size_t paletteCount = palette.size() / 3;
    for (std::int64_t y = 0; y < h; ++y) {
      // Without a negative height the file starts with the bottom row: in a picture of 10 rows,
      // output row 0 comes from file row 9.
      const std::int64_t fileRow = topDown ? y : h - 1 - y;
      const std::uint8_t* s = r.BytesAt(pixelOffset + static_cast<std::uint64_t>(fileRow) * stride, stride).data();
      std::uint8_t* d = p.Pixels.data() + static_cast<std::size_t>(y * w * 4);
      for (std::int64_t x = 0; x < w; ++x, d += 4) {
        switch (bpp) {
          case 1:
          case 4:
          case 8: {
            const std::int64_t bit = x * bpp;
            // The leftmost pixel sits in the highest bits. At 4 bits a pixel, x = 3 starts at bit
            // 12, which is byte 1 with a shift of 8 - 4 - 4 = 0, the low half of that byte.
            const unsigned i = (s[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
            if (i < paletteCount) std::memcpy(d, palette.data() + 3 * i, 3);
            d[3] = 255;
            break;
          }
          case 16:
          case 32: {
            // Builds the pixel from its bytes, lowest first, whatever the byte order of the
            // machine, so that the masks can be applied to v.
            std::uint32_t v = s[x * (bpp / 8)] | (std::uint32_t{s[x * (bpp / 8) + 1]} << 8);
            if (bpp == 32) v |= (std::uint32_t{s[x * 4 + 2]} << 16) | (std::uint32_t{s[x * 4 + 3]} << 24);
            if (bpp == 32 && !fields) {
              // Plain 32-bit rows are blue, green, red and an unused byte.
              d[0] = s[x * 4 + 2];
              d[1] = s[x * 4 + 1];
              d[2] = s[x * 4];
              d[3] = 255;
            } else {
              d[0] = fr.Get(v, 0);
              d[1] = fg.Get(v, 0);
              d[2] = fb.Get(v, 0);
              d[3] = fa.Get(v, 255);
            }
            break;
          }
          case 24:
            d[0] = s[x * 3 + 2];
            d[1] = s[x * 3 + 1];
            d[2] = s[x * 3];
            d[3] = 255;
            break;
        }
      }
    }
    return p;
  } catch (...) {
    return {};
  }
}

// Walks the records up to the first image and returns it; later frames are not read. Extensions
// before it are read through, and a graphics control block among them supplies the transparent
// index.
TRgbaPicture DecodeGif(std::span<const std::uint8_t> data, std::int64_t maxPixels) {
  try {
    TMemoryFile file{TByteReader(data), 0};
    int error = 0;
    std::unique_ptr<GifFileType, TGifClose> gif(DGifOpen(&file, GifMemRead, &error));
    if (!gif) return {};
    int transparent = -1;
    for (;;) {
      GifRecordType type = UNDEFINED_RECORD_TYPE;
      if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return {};
      if (type == IMAGE_DESC_RECORD_TYPE) {
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return {};
        return GifFirstImage(gif.get(), transparent, maxPixels);
      }
      // What remains here is mainly the trailer, which means that the file ended without an image.
      if (type != EXTENSION_RECORD_TYPE) return {};
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return {};
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
        GraphicsControlBlock gcb;
        // block[0] is the length of the data that follows. giflib refuses a length other than 4,
        // and it reports -1 as the colour when the transparency flag is off, matching the starting
        // value above.
        if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      // The extension's remaining sub-blocks have to be read up to the terminator, where block
      // becomes null; otherwise the next record type would be taken from the middle of its data.
      while (block != nullptr)
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return {};
    }
  } catch (...) {
    return {};
  }
}

TRgbaPicture DecodeWebp(std::span<const std::uint8_t> data, std::int64_t maxPixels) {
  using TGetInfo = int (*)(const std::uint8_t*, std::size_t, int*, int*);
  using TDecodeInto = std::uint8_t* (*)(const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t, int);
  // Both symbols are looked up once per process, and a null result is kept as well, so WebP then
  // stays unavailable until the process ends. The casts are unchecked: the two types above must
  // match libwebp's C declarations.
  static const auto getInfo = reinterpret_cast<TGetInfo>(WebpSymbol("WebPGetInfo"));
  static const auto decodeInto = reinterpret_cast<TDecodeInto>(WebpSymbol("WebPDecodeRGBAInto"));
  if (getInfo == nullptr || decodeInto == nullptr) return {};
  try {
    int w = 0, h = 0;
    if (!getInfo(data.data(), data.size(), &w, &h) || !SizeAllowed(w, h, maxPixels)) return {};
    TRgbaPicture p = NewPicture(w, h);
    // The buffer size lets libwebp refuse an output that would not fit; w * 4 is the length of a
    // tightly packed row.
    if (decodeInto(data.data(), data.size(), p.Pixels.data(), p.Pixels.size(), w * 4) == nullptr) return {};
    return p;
  } catch (...) {
    return {};
  }
}

TRgbaPicture DecodeImageBytes(std::span<const std::uint8_t> data, std::int64_t maxPixels) {
  try {
    if (data.size() > ImageDecodeMaxFileBytes) return {};
    // Stays empty when no mark matches. WebP needs two comparisons because bytes 4 to 7, between
    // RIFF and WEBP, hold a length that varies from file to file.
    TRgbaPicture p;
    if (StartsWith(data, "\x89PNG\r\n\x1A\n"sv))
      p = DecodePng(data, maxPixels);
    else if (StartsWith(data, "\xFF\xD8\xFF"sv))
      p = DecodeJpegPicture(data, maxPixels);
    else if (StartsWith(data, "II*\0"sv) || StartsWith(data, "MM\0*"sv))
      p = DecodeTiffPicture(data, maxPixels);
    else if (StartsWith(data, "GIF87a"sv) || StartsWith(data, "GIF89a"sv))
      p = DecodeGif(data, maxPixels);
    else if (StartsWith(data, "RIFF"sv) && StartsWith(data, "WEBP"sv, 8))
      p = DecodeWebp(data, maxPixels);
    else if (StartsWith(data, "BM"sv))
      p = DecodeBmp(data, maxPixels);
    if (p.IsEmpty()) return {};
    return p;
  } catch (...) {
    return {};
  }
}

TRgbaPicture DecodeImageFile(const std::string& path) {
  try {
    const std::optional<std::string> bytes = TryReadFileBytes(path, ImageDecodeMaxFileBytes);
    if (!bytes) return {};
    return DecodeImageBytes(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()),
        ImageDecodeMaxPixels);
  } catch (...) {
    return {};
  }
}

namespace {

struct TCacheEntry {
  std::string Key;
  TRgbaPicture Picture;
};

// Also bounds the memory that stays in use, since each entry holds a whole decoded picture at four
// bytes a pixel.
constexpr std::size_t kCacheEntries = 4;

struct TDecodeCache {
  // Must be held for each access to Entries, lookups included, because another thread may be
  // inserting or dropping entries.
  std::mutex Lock;
  std::list<TCacheEntry> Entries;  // newest first
};

TDecodeCache& Cache() {
  static TDecodeCache cache;
  return cache;
}

}  // namespace

TRgbaPicture DecodeImageCached(const std::string& path) {
  try {
    if (path.empty()) return {};
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    const std::int64_t mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    // A file that is rewritten gets a new size or time and so a new key. The entry under the old
    // key is not removed; it drops out as newer ones push it to the end.
    const std::string key = path + "|" + std::to_string(st.st_size) + "|" + std::to_string(mtimeNs);
    TDecodeCache& cache = Cache();
    {
      std::lock_guard<std::mutex> guard(cache.Lock);
      // A hit does not move the entry to the front, so pictures leave in the order they were
      // added, not by when they were last used.
      for (const TCacheEntry& e : cache.Entries)
        if (e.Key == key) return e.Picture;
    }
    // Decoded without the lock: two threads may decode the same file, and both insert it.
    TRgbaPicture p = DecodeImageFile(path);
    // Failures are not stored, so the next call for the same file reads and decodes it again.
    if (p.IsEmpty()) return {};
    std::lock_guard<std::mutex> guard(cache.Lock);
    cache.Entries.push_front({key, p});
    while (cache.Entries.size() > kCacheEntries) cache.Entries.pop_back();
    return p;
  } catch (...) {
    return {};
  }
}

}  // namespace orvid
