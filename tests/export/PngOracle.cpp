/*
 * Uses libpng and zlib as a second opinion on PNG files, for reading and for writing. Each
 * direction has an outer function that owns the vectors, the session and the libpng structs, and
 * an inner one that holds the setjmp and makes the calls that may fail. The callbacks reach the
 * session through libpng's user pointers. PngChunks walks the raw bytes without libpng, and
 * PngFilteredRows builds on it to inflate the image data.
 */
#include "export/PngOracle.h"

#include <png.h>
#include <zlib.h>

#include <cstring>

namespace orvid::test {
namespace {

// State shared by the read callbacks and RunRead. Rows lives here and not in RunRead because a
// longjmp would skip its destructor there.
struct TReadSession {
  const std::vector<std::uint8_t>* File = nullptr;
  std::size_t Pos = 0;
  TPngRead* Out = nullptr;
  std::vector<png_bytep> Rows;
};

// libpng requires that this never returns. The message replaces any warnings collected in Error
// before it.
extern "C" void OracleError(png_structp png, png_const_charp message) {
  auto* s = static_cast<TReadSession*>(png_get_error_ptr(png));
  s->Out->Error = message;
  png_longjmp(png, 1);
}
// Reading goes on after a warning, so a result can have Ok true and still carry text in Error.
extern "C" void OracleWarning(png_structp png, png_const_charp message) {
  auto* s = static_cast<TReadSession*>(png_get_error_ptr(png));
  ++s->Out->Warnings;
  s->Out->Error += std::string("warning: ") + message + "\n";
}
extern "C" void OracleRead(png_structp png, png_bytep data, png_size_t length) {
  auto* s = static_cast<TReadSession*>(png_get_io_ptr(png));
  // Pos never exceeds the size, so the subtraction cannot wrap. png_error does not return, so the
  // copy below runs only when all the bytes are there.
  if (length > s->File->size() - s->Pos) png_error(png, "read past the end");
  std::memcpy(data, s->File->data() + s->Pos, length);
  s->Pos += length;
}

// Holds the setjmp: no object with a destructor lives in this frame.
bool RunRead(png_structp png, png_infop info, TReadSession* s) {
  // OracleError jumps back to this line. What was stored through s->Out before the error stays
  // there for the caller.
  if (setjmp(png_jmpbuf(png))) return false;
  TPngRead& r = *s->Out;
  png_set_read_fn(png, s, OracleRead);
  png_read_info(png, info);
  png_get_IHDR(png, info, &r.Width, &r.Height, &r.Depth, &r.ColorType, &r.Interlace, nullptr, nullptr);
  png_charp name = nullptr;
  int compression = 0;
  png_bytep icc = nullptr;
  png_uint_32 iccLen = 0;
  if (png_get_iCCP(png, info, &name, &compression, &icc, &iccLen)) {
    r.HasIcc = true;
    // The name, profile and EXIF pointers belong to the info struct and die with it, so their
    // contents are copied.
    r.IccName = name;
    r.Icc.assign(icc, icc + iccLen);
  }
  png_uint_32 resX = 0, resY = 0;
  int unit = 0;
  if (png_get_pHYs(png, info, &resX, &resY, &unit)) {
    r.HasPhys = true;
    r.ResX = resX;
    r.ResY = resY;
    r.ResUnit = unit;
  }
  png_uint_32 exifLen = 0;
  png_bytep exif = nullptr;
  if (png_get_eXIf_1(png, info, &exifLen, &exif)) {
    r.HasExif = true;
    r.Exif.assign(exif, exif + exifLen);
  }
  // PNG stores 16-bit samples high byte first; the swap turns 12 34 into 34 12. It has to be set
  // before png_read_update_info, which fixes the transformations for the rows.
  if (r.Depth == 16) png_set_swap(png);
  png_read_update_info(png, info);
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  r.Pixels.resize(rowBytes * r.Height);
  s->Rows.resize(r.Height);
  // The row pointers are taken only after Pixels has its final size, since a later resize could
  // move the buffer.
  for (png_uint_32 y = 0; y < r.Height; ++y) s->Rows[y] = r.Pixels.data() + y * rowBytes;
  png_read_image(png, s->Rows.data());
  // Reads on to the end of the file, so an error in the chunks after the image data still fails
  // the read.
  png_read_end(png, info);
  return true;
}

struct TWriteSession {
  std::vector<std::uint8_t>* Out = nullptr;
  const TExportBitmap* Bitmap = nullptr;
  std::vector<std::uint8_t> Row;
};

extern "C" void OracleWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* s = static_cast<TWriteSession*>(png_get_io_ptr(png));
  s->Out->insert(s->Out->end(), data, data + length);
}
extern "C" void OracleFlush(png_structp) {}
// The text is dropped; a failed write shows only as an empty result.
extern "C" void OracleWriteError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

bool RunWrite(png_structp png, png_infop info, TWriteSession* s, int level) {
  if (setjmp(png_jmpbuf(png))) return false;
  const TExportBitmap& b = *s->Bitmap;
  png_set_write_fn(png, s, OracleWrite, OracleFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(b.Width), static_cast<png_uint_32>(b.Height), b.Bits,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The 0 is PNG's one filter method. With all filters allowed, libpng picks one for each row.
  png_set_filter(png, 0, PNG_ALL_FILTERS);
  png_set_compression_level(png, level);
  png_write_info(png, info);
  // On the write side libpng wants transformations set after the header is written and before the
  // first row.
  if (b.Bits == 16) png_set_swap(png);
  for (int y = 0; y < b.Height; ++y) {
    // Row was sized to RowBytes() by WritePngWithLibpng, so the copy fits exactly.
    std::memcpy(s->Row.data(), b.Row(y), b.RowBytes());
    png_write_row(png, s->Row.data());
  }
  png_write_end(png, info);
  return true;
}

}  // namespace

TPngRead ReadPngWithLibpng(const std::vector<std::uint8_t>& file) {
  TPngRead r;
  TReadSession s;
  s.File = &file;
  s.Out = &r;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, OracleError, OracleWarning);
  png_infop info = png_create_info_struct(png);
  r.Ok = RunRead(png, info, &s);
  png_destroy_read_struct(&png, &info, nullptr);
  return r;
}

std::vector<std::uint8_t> WritePngWithLibpng(const TExportBitmap& bitmap, int zlibLevel) {
  std::vector<std::uint8_t> out;
  TWriteSession s;
  s.Out = &out;
  s.Bitmap = &bitmap;
  s.Row.resize(bitmap.RowBytes());
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OracleWriteError, nullptr);
  png_infop info = png_create_info_struct(png);
  // A file broken off by an error is thrown away rather than returned in part.
  if (!RunWrite(png, info, &s, zlibLevel)) out.clear();
  png_destroy_write_struct(&png, &info);
  return out;
}

std::vector<TPngChunk> PngChunks(const std::vector<std::uint8_t>& file) {
  std::vector<TPngChunk> chunks;
  std::size_t at = 8;
  // Starts behind the 8-byte signature, which is not checked. A chunk takes 12 bytes besides its
  // data: length, type and CRC.
  while (at + 12 <= file.size()) {
    const std::size_t length = static_cast<std::size_t>(file[at]) << 24 | file[at + 1] << 16 | file[at + 2] << 8 |
                               file[at + 3];
    // The loop condition keeps this subtraction from wrapping. A chunk that runs past the end
    // stops the walk, and the chunks before it are still returned.
    if (length > file.size() - at - 12) break;
    TPngChunk c;
    c.Type.assign(reinterpret_cast<const char*>(file.data() + at + 4), 4);
    c.Data.assign(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                  file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
    chunks.push_back(std::move(c));
    at += 12 + length;
  }
  return chunks;
}

std::vector<std::uint8_t> PngFilteredRows(const std::vector<std::uint8_t>& file) {
  // The zlib stream may be split between IDAT chunks at any byte, so the pieces are joined before
  // inflating.
  std::vector<std::uint8_t> stream;
  for (const TPngChunk& c : PngChunks(file))
    if (c.Type == "IDAT") stream.insert(stream.end(), c.Data.begin(), c.Data.end());
  std::vector<std::uint8_t> out(1 << 16);
  z_stream z{};
  inflateInit(&z);
  z.next_in = stream.data();
  z.avail_in = static_cast<uInt>(stream.size());
  std::size_t have = 0;
  for (;;) {
    // Growing may move the buffer, so next_out and avail_out are set afresh from `have` in each
    // round.
    if (have == out.size()) out.resize(out.size() * 2);
    z.next_out = out.data() + have;
    z.avail_out = static_cast<uInt>(out.size() - have);
    const int rc = inflate(&z, Z_NO_FLUSH);
    have = out.size() - z.avail_out;
    // Z_STREAM_END is the normal way out. Damaged or truncated data also stops the loop, and the
    // bytes inflated so far are returned.
    if (rc != Z_OK) break;
  }
  inflateEnd(&z);
  out.resize(have);
  return out;
}

}  // namespace orvid::test
