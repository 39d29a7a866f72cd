/*
 * Reads a PNG through libpng and feeds its rows, as 8- or 16-bit RGB, to the job's pipeline. The
 * header facts go to JobPlan first, then the transforms are set, JobStart takes the buffers, and
 * each row is written at JobRow and closed by JobCommit until JobFinish. Errors and cancels leave
 * libpng by a longjmp to the setjmp in RunPng, which then returns false.
 */
#include "decode/URasterPng.h"

#include <cstring>

#include <png.h>

namespace orvid {

namespace {

struct TPngSession {
  png_structp Png = nullptr;
  png_infop Info = nullptr;
  TDecodeJob* Job = nullptr;
  std::FILE* File = nullptr;
  int Rows = 0;
  std::size_t RowBytes = 0;  // of the rows the codec hands over
};

// libpng requires that an error handler does not return, so this one jumps back to RunPng's
// setjmp.
extern "C" void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
extern "C" void PngWarning(png_structp, png_const_charp) {}

// libpng calls this after a row it has decoded, counting the rows of all interlace passes, so a
// cancel also takes effect while png_read_image fills the whole picture. The session arrives
// through the error pointer.
extern "C" void PngRowDone(png_structp png, png_uint_32, int) {
  auto* s = static_cast<TPngSession*>(png_get_error_ptr(png));
  s->Job->Progress.Add(s->RowBytes);
  if (++s->Rows % kRasterPollRows == 0 && s->Job->Progress.Poll()) png_longjmp(png, 1);
}

// Holds the setjmp; the same rules as for the JPEG frame.
bool RunPng(TPngSession* s) {
  png_structp png = s->Png;
  png_infop info = s->Info;
  // A longjmp runs no destructors, so this frame holds only plain values and pointers.
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, s->File);
  png_read_info(png, info);
  png_uint_32 w = 0;
  png_uint_32 h = 0;
  int depth = 0;
  int colorType = 0;
  int interlace = 0;
  png_get_IHDR(png, info, &w, &h, &depth, &colorType, &interlace, nullptr, nullptr);
  png_charp iccName = nullptr;
  int iccCompression = 0;
  png_bytep icc = nullptr;
  png_uint_32 iccLen = 0;
  if (!png_get_iCCP(png, info, &iccName, &iccCompression, &icc, &iccLen)) {
    icc = nullptr;
    iccLen = 0;
  }
  int orientation = 0;
  int colorSpace = 0;
  png_uint_32 exifLen = 0;
  png_bytep exif = nullptr;
  if (png_get_eXIf_1(png, info, &exifLen, &exif)) JobExif(exif, exifLen, &orientation, &colorSpace);
  if (!JobPlan(s->Job, w, h, orientation, icc, iccLen, colorSpace)) return false;

  // Everything to 8- or 16-bit RGB; palettes and grey expanded, alpha dropped, transparency ignored.
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if (colorType & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
  // PNG stores 16-bit samples high byte first; the swap gives little-endian words.
  if (depth == 16) png_set_swap(png);
  const int passes = png_set_interlace_handling(png);
  png_set_read_status_fn(png, PngRowDone);
  png_read_update_info(png, info);
  const int bits = depth == 16 ? 16 : 8;
  const std::size_t rowBytes = static_cast<std::size_t>(w) * 3 * (bits / 8);
  // The buffers below count on exactly three packed samples: 100 pixels at 16 bits are 100 x 3 x 2
  // = 600 bytes.
  if (png_get_rowbytes(png, info) != rowBytes || png_get_channels(png, info) != 3) return false;
  s->RowBytes = rowBytes;
  // Interlaced: the passes fill the whole picture before any row is final.
  const std::uint64_t whole = passes > 1 ? static_cast<std::uint64_t>(rowBytes) * h : 0;
  if (!JobStart(s->Job, static_cast<int>(w), static_cast<int>(h), bits, whole)) return false;
  if (passes > 1) {
    std::uint8_t** rows = JobWhole(s->Job, rowBytes, static_cast<int>(h));
    if (rows == nullptr) return false;
    png_read_image(png, rows);
    for (png_uint_32 y = 0; y < h; ++y) {
      std::memcpy(JobRow(s->Job), rows[y], rowBytes);
      if (!JobCommit(s->Job)) return false;
    }
  } else {
    for (png_uint_32 y = 0; y < h; ++y) {
      png_read_row(png, JobRow(s->Job), nullptr);
      if (!JobCommit(s->Job)) return false;
    }
  }
  return JobFinish(s->Job);
}

}  // namespace

bool DecodePng(TDecodeJob& job, std::FILE* file) {
  TPngSession s;
  s.Job = &job;
  s.File = file;
  s.Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, PngError, PngWarning);
  if (s.Png == nullptr) return false;
  s.Info = png_create_info_struct(s.Png);
  bool ok = false;
  if (s.Info != nullptr) ok = RunPng(&s);
  // Reached after a jump too, since RunPng turns it into a plain return.
  png_destroy_read_struct(&s.Png, s.Info ? &s.Info : nullptr, nullptr);
  return ok;
}

}  // namespace orvid
