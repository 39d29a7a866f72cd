#include "decode/URasterJpeg.h"

#include <climits>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>

// jpeglib.h needs <cstdio> first.
#include <cstdio>
#include <jerror.h>
#include <jpeglib.h>

#include "core/ULog.h"
#include "decode/UJpegCodec.h"

namespace orvid {

namespace {

// Progressive JPEGs with more scans than this are treated as hostile (each scan re-reads the
// whole coefficient buffer).
constexpr int kMaxJpegScans = 1000;

struct TJpegSession {
  jpeg_decompress_struct Info;
  jpeg_error_mgr Err;
  jpeg_progress_mgr Progress;
  std::jmp_buf Jump;
  TDecodeJob* Job = nullptr;
  std::FILE* File = nullptr;
  JOCTET* Icc = nullptr;
  unsigned int IccLen = 0;
  bool Truncated = false;
  bool Unsupported = false;
  int ProgressCalls = 0;
};

extern "C" void JpegErrorExit(j_common_ptr info) {
  auto* s = static_cast<TJpegSession*>(info->client_data);
  std::longjmp(s->Jump, 1);
}

extern "C" void JpegEmitMessage(j_common_ptr info, int level) {
  // Image data that ends early (at the end of the file or at a marker) is damage: the codec would
  // fill the rest with grey and report success.
  const int code = info->err->msg_code;
  if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER))
    static_cast<TJpegSession*>(info->client_data)->Truncated = true;
}

extern "C" void JpegOutputMessage(j_common_ptr) {}

extern "C" void JpegProgressMonitor(j_common_ptr info) {
  auto* s = static_cast<TJpegSession*>(info->client_data);
  bool stop = s->Truncated;
  if (info->is_decompressor) {
    const auto* d = reinterpret_cast<j_decompress_ptr>(info);
    if (d->input_scan_number > kMaxJpegScans) stop = true;
    // Each call stands for about one row of 8 x 8 blocks of every component.
    s->Job->Progress.Add(std::uint64_t{d->image_width} * static_cast<std::uint64_t>(d->num_components) * 8);
  }
  if (!stop && ++s->ProgressCalls % 16 == 0 && s->Job->Progress.Poll()) stop = true;
  if (stop) std::longjmp(s->Jump, 1);
}

// What the codec holds for the whole picture: a file of several scans (progressive ones) is read
// whole into its coefficients, 64 of 16 bits a block, each component's blocks rounded up to whole
// MCUs; a file of one scan is decoded a row of blocks at a time.
std::uint64_t JpegCoefficientBytes(const jpeg_decompress_struct& info) {
  if (!jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&info))) return 0;
  std::uint64_t bytes = 0;
  for (int ci = 0; ci < info.num_components; ++ci) {
    const jpeg_component_info& c = info.comp_info[ci];
    const auto round = [](std::uint64_t n, std::uint64_t m) { return m > 0 ? (n + m - 1) / m * m : n; };
    bytes += round(c.width_in_blocks, static_cast<std::uint64_t>(c.h_samp_factor)) *
             round(c.height_in_blocks, static_cast<std::uint64_t>(c.v_samp_factor)) * DCTSIZE2 * sizeof(JCOEF);
  }
  return bytes;
}

// Holds the setjmp: nothing with a destructor lives in this frame, and every call that may jump
// back here is a codec call or one of the codec's callbacks.
bool RunJpeg(TJpegSession* s) {
  j_decompress_ptr info = &s->Info;
  if (setjmp(s->Jump)) return false;
  jpeg_create_decompress(info);
  info->client_data = s;
  info->progress = &s->Progress;
  info->mem->max_memory_to_use = static_cast<long>(std::min<std::uint64_t>(PhysicalMemoryBytes(), LONG_MAX));
  jpeg_stdio_src(info, s->File);
  jpeg_save_markers(info, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(info, JPEG_APP0 + 2, 0xFFFF);
  if (jpeg_read_header(info, TRUE) != JPEG_HEADER_OK) return false;
  if (info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK ||
      (info->num_components != 1 && info->num_components != 3)) {
    s->Unsupported = true;
    return false;
  }
  if (!jpeg_read_icc_profile(info, &s->Icc, &s->IccLen)) {
    s->Icc = nullptr;
    s->IccLen = 0;
  }
  int orientation = 0;
  int colorSpace = 0;
  for (jpeg_saved_marker_ptr m = info->marker_list; m != nullptr; m = m->next) {
    if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
      JobExif(m->data + 6, m->data_length - 6, &orientation, &colorSpace);
      break;
    }
  }
  if (!JobPlan(s->Job, info->image_width, info->image_height, orientation, s->Icc, s->IccLen, colorSpace))
    return false;
  int tw = 0;
  int th = 0;
  RasterScaledSize(s->Job->FrameW, s->Job->FrameH, s->Job->MaxSide, tw, th);
  info->out_color_space = JCS_RGB;
  info->scale_num = static_cast<unsigned int>(JpegScaleNumerator(info->image_width, info->image_height, tw, th));
  info->scale_denom = 8;
  jpeg_calc_output_dimensions(info);
  if (info->output_components != 3) return false;
  if (!JobStart(s->Job, static_cast<int>(info->output_width), static_cast<int>(info->output_height), 8,
                JpegCoefficientBytes(*info)))
    return false;
  jpeg_start_decompress(info);
  while (info->output_scanline < info->output_height) {
    JSAMPROW row = JobRow(s->Job);
    if (jpeg_read_scanlines(info, &row, 1) != 1 || s->Truncated) return false;
    if (!JobCommit(s->Job)) return false;
  }
  return !s->Truncated && JobFinish(s->Job);
}

}  // namespace

bool DecodeJpeg(TDecodeJob& job, std::FILE* file) {
  auto s = std::make_unique<TJpegSession>();
  std::memset(&s->Info, 0, sizeof s->Info);
  s->Info.err = jpeg_std_error(&s->Err);
  s->Err.error_exit = JpegErrorExit;
  s->Err.emit_message = JpegEmitMessage;
  s->Err.output_message = JpegOutputMessage;
  s->Progress.progress_monitor = JpegProgressMonitor;
  s->Info.client_data = s.get();
  s->Job = &job;
  s->File = file;
  const bool ok = RunJpeg(s.get());
  jpeg_destroy_decompress(&s->Info);
  std::free(s->Icc);
  if (s->Unsupported) LogWarn(kRasterLogSource, "CMYK and other non-RGB JPEG pictures are not supported: " + job.Path);
  return ok;
}

}  // namespace orvid
