/*
 * Reads JPEG files for the tests at three depths: decoded RGB pixels, quantised coefficients and
 * raw marker segments. The first two go through libjpeg, whose fatal errors leave by longjmp to
 * the setjmp in the calling function, which destroys the decoder and returns a failed or empty
 * result. The segment walk uses no library and reports malformed input as a test failure. PsnrDb
 * compares two byte pictures and stands apart from the rest.
 */
#include "export/JpegOracle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

namespace orvid::test {
namespace {

// The library's struct must stay the first member: the callbacks receive a pointer to it and cast
// that back to the whole TErrorMgr.
struct TErrorMgr {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  int warnings = 0;
  char message[JMSG_LENGTH_MAX] = {};
};

// Replaces libjpeg's default handler, which would end the process. The text is formatted before
// the jump, while the decoder is still intact, and the function must not return to the library.
void ErrorExit(j_common_ptr info) {
  auto* e = reinterpret_cast<TErrorMgr*>(info->err);
  (*info->err->format_message)(info, e->message);
  std::longjmp(e->jump, 1);
}

void EmitMessage(j_common_ptr info, int level) {
  // libjpeg gives warnings a negative level; trace messages, from 0 up, are dropped.
  if (level < 0) ++reinterpret_cast<TErrorMgr*>(info->err)->warnings;
}

}  // namespace

TJpegRead ReadJpegWithLibjpeg(const std::vector<std::uint8_t>& jpeg) {
  TJpegRead d;
  jpeg_decompress_struct info;
  TErrorMgr err;
  info.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = ErrorExit;
  err.pub.emit_message = EmitMessage;
  jpeg_create_decompress(&info);
  // An error in the library calls below comes back here with the message filled in, and Ok keeps
  // its initial false.
  if (setjmp(err.jump)) {
    d.Error = err.message;
    jpeg_destroy_decompress(&info);
    return d;
  }
  jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&info, TRUE);
  // Both settings belong between the header and the start: jpeg_read_header puts its own defaults
  // in these fields, and jpeg_start_decompress acts on them.
  info.out_color_space = JCS_RGB;
  info.dct_method = JDCT_FLOAT;
  jpeg_start_decompress(&info);
  d.Width = static_cast<int>(info.output_width);
  d.Height = static_cast<int>(info.output_height);
  d.Pixels.resize(static_cast<std::size_t>(d.Width) * d.Height * 3);
  while (info.output_scanline < info.output_height) {
    // The library writes straight into Pixels. It advances output_scanline itself, which both ends
    // the loop and picks the next row.
    JSAMPROW row = d.Pixels.data() + static_cast<std::size_t>(info.output_scanline) * d.Width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  // Taken after the finish call, so warnings about the end of the file count too.
  d.Warnings = err.warnings;
  jpeg_destroy_decompress(&info);
  d.Ok = true;
  return d;
}

std::vector<std::vector<short>> JpegCoefficients(const std::vector<std::uint8_t>& jpeg) {
  std::vector<std::vector<short>> out;
  jpeg_decompress_struct info;
  TErrorMgr err;
  info.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = ErrorExit;
  jpeg_create_decompress(&info);
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&info);
    ADD_FAILURE() << err.message;
    return {};
  }
  jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&info, TRUE);
  jvirt_barray_ptr* arrays = jpeg_read_coefficients(&info);
  for (int ci = 0; ci < info.num_components; ++ci) {
    const jpeg_component_info& c = info.comp_info[ci];
    std::vector<short> all;
    // The block counts cover the component's own size without the padding blocks of an interleaved
    // scan. A full-resolution component 17 samples wide has 3 blocks per row.
    for (JDIMENSION by = 0; by < c.height_in_blocks; ++by) {
      // The returned row is only valid until the next access, so its blocks are copied at once.
      // FALSE asks for reading only. Each block gives 64 values in row order, not zigzag order.
      JBLOCKARRAY row =
          (*info.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&info), arrays[ci], by, 1, FALSE);
      for (JDIMENSION bx = 0; bx < c.width_in_blocks; ++bx) all.insert(all.end(), row[0][bx], row[0][bx] + DCTSIZE2);
    }
    out.push_back(std::move(all));
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return out;
}

std::vector<TJpegSegment> JpegSegments(const std::vector<std::uint8_t>& f) {
  using Bytes = std::vector<std::uint8_t>;
  std::vector<TJpegSegment> out;
  std::size_t i = 0;
  while (i + 1 < f.size()) {
    if (f[i] != 0xFF) {
      ADD_FAILURE() << "no marker at " << i;
      return out;
    }
    const int code = f[i + 1];
    i += 2;
    // Start and end of image have no length field.
    if (code == 0xD8 || code == 0xD9) {
      out.push_back({code, {}, {}});
      continue;
    }
    if (i + 2 > f.size()) {
      ADD_FAILURE() << "segment length past the end at " << i;
      return out;
    }
    // The length counts its own two bytes, so 00 10 means 14 bytes of payload and anything below 2
    // is malformed.
    const std::size_t len = (static_cast<std::size_t>(f[i]) << 8) | f[i + 1];
    if (len < 2 || i + len > f.size()) {
      ADD_FAILURE() << "segment past the end at " << i;
      return out;
    }
    out.push_back(
        {code,
         Bytes(f.begin() + static_cast<std::ptrdiff_t>(i + 2), f.begin() + static_cast<std::ptrdiff_t>(i + len)),
         {}});
    i += len;
    if (code != 0xDA) continue;
    // Entropy-coded data up to the next marker that is neither stuffing nor a restart.
    const std::size_t scan = out.size() - 1, start = i;
    while (i + 1 < f.size()) {
      // FF 00 is a data byte with its stuffing. Only the FF is stepped over here; the 00 then
      // passes as ordinary data.
      if (f[i] != 0xFF || f[i + 1] == 0x00) {
        ++i;
        continue;
      }
      if (f[i + 1] >= 0xD0 && f[i + 1] <= 0xD7) {
        out.push_back({f[i + 1], {}, {}});
        i += 2;
        continue;
      }
      break;
    }
    out[scan].data.assign(f.begin() + static_cast<std::ptrdiff_t>(start), f.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return out;
}

double PsnrDb(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
  }
  const double mse = sum / static_cast<double>(a.empty() ? 1 : a.size());
  // Equal pictures would divide by zero, hence the fixed 99. A difference of 1 in each byte gives
  // an error of 1 and about 48.13 dB.
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace orvid::test
