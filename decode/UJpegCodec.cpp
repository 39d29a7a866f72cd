/*
 * Writes pictures as JPEG and reads JPEG data back at a reduced size, using libjpeg. EncodeJpeg
 * and DecodeJpeg each set up a session on the heap, and the codec's client_data leads the
 * callbacks back to it. RunEncode and RunDecode hold the setjmp to which errors jump, while the
 * outer functions release the codec and buffers afterwards, whatever the outcome. Decoding shrinks
 * in two stages: the codec scales in eighths to a size that still covers the target, then
 * ReduceBgra averages down to the exact size.
 */
#include "decode/UJpegCodec.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

// jpeglib.h needs <cstdio> first.
#include <jerror.h>
#include <jpeglib.h>

#include "core/UParallel.h"
#include "decode/URasterSource.h"

namespace orvid {

namespace {

// Progressive pictures with more scans than this are treated as hostile (each scan re-reads the
// whole coefficient buffer).
constexpr int kMaxScans = 1000;
// The codec's own working memory (the coefficient buffer of a progressive picture).
constexpr long kCodecMemory = 1L << 31;
// 64 KiB to start with; DestEmpty grows it by doubling, so it must not be zero.
constexpr std::size_t kFirstOutputBlock = std::size_t{1} << 16;

// ---- encoding ----

struct TEncodeSession {
  // The codec state and results live in the session rather than in RunEncode's locals, whose
  // values could be indeterminate after a longjmp if they had changed since the setjmp.
  jpeg_compress_struct Info;
  jpeg_error_mgr Err;
  jpeg_destination_mgr Dest;
  std::jmp_buf Jump;
  const TBgraPicture* Picture = nullptr;
  int Quality = 90;
  unsigned char* Buffer = nullptr;  // malloc'ed; freed by the caller of RunEncode
  std::size_t Capacity = 0;
  // Set by DestTerm, so it counts only after a completed encoding.
  std::size_t Used = 0;
};

TEncodeSession* EncodeSessionOf(j_compress_ptr info) { return static_cast<TEncodeSession*>(info->client_data); }

// The codec requires that this callback does not return; the jump makes RunEncode return false.
extern "C" void EncodeErrorExit(j_common_ptr info) {
  std::longjmp(static_cast<TEncodeSession*>(info->client_data)->Jump, 1);
}

// Replaces the library's default, which prints to stderr.
extern "C" void SilentMessage(j_common_ptr) {}
extern "C" void SilentEmit(j_common_ptr, int) {}

extern "C" void DestInit(j_compress_ptr info) {
  TEncodeSession* s = EncodeSessionOf(info);
  s->Buffer = static_cast<unsigned char*>(std::malloc(kFirstOutputBlock));
  // Buffer is null here, which the later free accepts.
  if (s->Buffer == nullptr) std::longjmp(s->Jump, 1);
  s->Capacity = kFirstOutputBlock;
  s->Dest.next_output_byte = s->Buffer;
  s->Dest.free_in_buffer = s->Capacity;
}

// The codec hands over a full buffer: it doubles, and the codec goes on after the old end.
extern "C" boolean DestEmpty(j_compress_ptr info) {
  TEncodeSession* s = EncodeSessionOf(info);
  const std::size_t grown = s->Capacity * 2;
  // The result goes to a separate pointer: if realloc fails, the old block is still in s->Buffer
  // and EncodeJpeg can free it.
  auto* p = static_cast<unsigned char*>(std::realloc(s->Buffer, grown));
  if (p == nullptr) std::longjmp(s->Jump, 1);
  s->Buffer = p;
  // The first growth goes from 65536 to 131072 bytes, and writing resumes at offset 65536 with
  // 65536 bytes free.
  s->Dest.next_output_byte = p + s->Capacity;
  s->Dest.free_in_buffer = grown - s->Capacity;
  s->Capacity = grown;
  // FALSE would ask the codec to suspend.
  return TRUE;
}

extern "C" void DestTerm(j_compress_ptr info) {
  TEncodeSession* s = EncodeSessionOf(info);
  // The last block is usually only partly filled: 131072 bytes of capacity with 30000 free means
  // 101072 used.
  s->Used = s->Capacity - s->Dest.free_in_buffer;
}

// Holds the setjmp: nothing with a destructor lives in this frame, and every call that may jump
// back here is a codec call or one of the callbacks above.
bool RunEncode(TEncodeSession* s) {
  j_compress_ptr info = &s->Info;
  // Must come before the first codec call, since an error in any of them jumps here.
  if (setjmp(s->Jump)) return false;
  jpeg_create_compress(info);
  info->client_data = s;
  info->dest = &s->Dest;
  info->image_width = static_cast<JDIMENSION>(s->Picture->Width());
  info->image_height = static_cast<JDIMENSION>(s->Picture->Height());
  info->input_components = 4;
  // The fourth byte of a pixel is ignored, so alpha does not reach the file.
  info->in_color_space = JCS_EXT_BGRX;
  // Derives its settings from the input color space, so that has to be set first. It also resets
  // quality and sampling, which is why those follow.
  jpeg_set_defaults(info);
  jpeg_set_quality(info, s->Quality, TRUE);
  // Brightness keeps full resolution while the two color components store one sample for each 2 by
  // 2 pixels.
  info->comp_info[0].h_samp_factor = 2;
  info->comp_info[0].v_samp_factor = 2;
  for (int c = 1; c < 3; ++c) {
    info->comp_info[c].h_samp_factor = 1;
    info->comp_info[c].v_samp_factor = 1;
  }
  jpeg_start_compress(info, TRUE);
  // jpeg_write_scanlines advances next_scanline, which drives the loop.
  while (info->next_scanline < info->image_height) {
    // The codec only reads the row.
    JSAMPROW row = const_cast<JSAMPROW>(s->Picture->Row(static_cast<int>(info->next_scanline)));
    jpeg_write_scanlines(info, &row, 1);
  }
  // Flushes the remaining data and calls DestTerm, which sets Used.
  jpeg_finish_compress(info);
  return true;
}

// ---- decoding ----

struct TDecodeSession {
  jpeg_decompress_struct Info;
  jpeg_error_mgr Err;
  jpeg_progress_mgr Progress;
  std::jmp_buf Jump;
  const std::uint8_t* Data = nullptr;
  std::size_t Size = 0;
  int MaxSide = 0;
  std::int64_t MaxPixels = 0;
  int TargetW = 0;
  int TargetH = 0;
  // Kept here and not in RunDecode's frame, because a longjmp runs no destructors; the session
  // releases it.
  std::shared_ptr<TBgraPicture> Picture;
  // Raised by DecodeEmit, which only marks the damage; DecodeProgress and the row loop act on it.
  bool Truncated = false;
};

TDecodeSession* DecodeSessionOf(j_common_ptr info) { return static_cast<TDecodeSession*>(info->client_data); }

extern "C" void DecodeErrorExit(j_common_ptr info) { std::longjmp(DecodeSessionOf(info)->Jump, 1); }

extern "C" void DecodeEmit(j_common_ptr info, int level) {
  // Data that ends early (at the end of the input or at a marker) is damage: the codec would fill
  // the rest with grey and report success.
  const int code = info->err->msg_code;
  if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)) DecodeSessionOf(info)->Truncated = true;
}

extern "C" void DecodeProgress(j_common_ptr info) {
  TDecodeSession* s = DecodeSessionOf(info);
  // A progressive picture is read in full inside jpeg_start_decompress, before the first row is
  // returned, so the row loop would notice damage or too many scans too late.
  if (s->Truncated || reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMaxScans)
    std::longjmp(s->Jump, 1);
}

// Called from the frame that holds the setjmp: never throws.
std::uint8_t* AllocatePicture(TDecodeSession* s, int w, int h) noexcept {
  try {
    s->Picture = TBgraPicture::Create(w, h);
    return s->Picture->Bits();
  } catch (...) {
    return nullptr;
  }
}

// Holds the setjmp; the same rules as RunEncode.
bool RunDecode(TDecodeSession* s) {
  j_decompress_ptr info = &s->Info;
  if (setjmp(s->Jump)) return false;
  jpeg_create_decompress(info);
  info->client_data = s;
  info->progress = &s->Progress;
  // Has to follow jpeg_create_decompress, which sets up the memory manager.
  info->mem->max_memory_to_use = kCodecMemory;
  jpeg_mem_src(info, s->Data, static_cast<unsigned long>(s->Size));
  if (jpeg_read_header(info, TRUE) != JPEG_HEADER_OK) return false;
  // Only grey and three-component pictures are accepted; the four-ink color spaces are refused.
  if (info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK ||
      (info->num_components != 1 && info->num_components != 3))
    return false;
  const std::int64_t w = info->image_width;
  const std::int64_t h = info->image_height;
  // Checked before the casts to int and before memory is taken for pixels; the product is formed
  // in 64 bits.
  if (w < 1 || h < 1 || w > TBgraPicture::MaxSide || h > TBgraPicture::MaxSide || w * h > s->MaxPixels) return false;
  RasterScaledSize(static_cast<int>(w), static_cast<int>(h), s->MaxSide, s->TargetW, s->TargetH);
  info->out_color_space = JCS_EXT_BGRA;
  info->scale_num = static_cast<unsigned int>(
      JpegScaleNumerator(info->image_width, info->image_height, s->TargetW, s->TargetH));
  info->scale_denom = 8;
  // Works out the output size from the scale set above, so the picture can be allocated before
  // decoding starts.
  jpeg_calc_output_dimensions(info);
  const int ow = static_cast<int>(info->output_width);
  const int oh = static_cast<int>(info->output_height);
  // Rows are written as four bytes per pixel, and ReduceBgra can only shrink, so other layouts and
  // smaller sizes end here.
  if (info->output_components != 4 || ow < s->TargetW || oh < s->TargetH) return false;
  if (AllocatePicture(s, ow, oh) == nullptr) return false;
  jpeg_start_decompress(info);
  while (info->output_scanline < info->output_height) {
    JSAMPROW row = s->Picture->Row(static_cast<int>(info->output_scanline));
    if (jpeg_read_scanlines(info, &row, 1) != 1 || s->Truncated) return false;
  }
  return !s->Truncated;
}

// ---- area average ----

// Where each output pixel of an axis of m pixels reads from a source axis of n pixels (m <= n):
// output i covers [i n, (i + 1) n) and source j covers [j m, (j + 1) m) in units of 1 / (n m) of
// the axis; each weight is the overlap over n, so the weights of one output pixel add up to 1.
struct TAxisTaps {
  // The first source pixel of each output pixel; the others follow it without gaps.
  std::vector<int> First;
  std::vector<std::size_t> Offset;  // m + 1 offsets into Weights
  std::vector<float> Weights;
};

// For n = 5 and m = 2, output 0 reads source pixels 0 to 2 with weights 0.4, 0.4 and 0.2, and
// output 1 reads pixels 2 to 4 with 0.2, 0.4 and 0.4. Pixel 2 is shared between them.
TAxisTaps BuildTaps(int n, int m) {
  TAxisTaps t;
  t.First.resize(static_cast<std::size_t>(m));
  t.Offset.resize(static_cast<std::size_t>(m) + 1);
  for (int i = 0; i < m; ++i) {
    const std::int64_t lo = std::int64_t{i} * n;
    const std::int64_t hi = lo + n;
    const std::int64_t j0 = lo / m;
    // hi is exclusive. Without the -1, the last output pixel in the example would reach 10 / 2 =
    // 5, one past the last source pixel.
    const std::int64_t j1 = (hi - 1) / m;
    t.First[static_cast<std::size_t>(i)] = static_cast<int>(j0);
    t.Offset[static_cast<std::size_t>(i)] = t.Weights.size();
    for (std::int64_t j = j0; j <= j1; ++j) {
      const std::int64_t overlap = std::min(hi, (j + 1) * m) - std::max(lo, j * m);
      t.Weights.push_back(static_cast<float>(static_cast<double>(overlap) / n));
    }
  }
  // The closing offset lets the last output pixel find its end in the same way as the others.
  t.Offset[static_cast<std::size_t>(m)] = t.Weights.size();
  return t;
}

inline std::uint8_t ToByte(float v) {
  const float r = v + 0.5f;
  // Written as a negation so that NaN also gives 0.
  if (!(r > 0.0f)) return 0;
  return r >= 255.0f ? 255 : static_cast<std::uint8_t>(r);
}

}  // namespace

int JpegScaleNumerator(std::uint32_t w, std::uint32_t h, int tw, int th) {
  // Finds the smallest scale that still covers the target, rounding up as the codec does. For 6000
  // x 4000 and a target of 1600 x 1067, 2 gives a width of 1500, which is too small, and 3 gives
  // 2250 x 1500, so the result is 3.
  for (int n = 1; n < 8; ++n) {
    const std::uint64_t sw = (static_cast<std::uint64_t>(w) * n + 7) / 8;
    const std::uint64_t sh = (static_cast<std::uint64_t>(h) * n + 7) / 8;
    if (sw >= static_cast<std::uint64_t>(tw) && sh >= static_cast<std::uint64_t>(th)) return n;
  }
  return 8;
}

IBgraPicture ReduceBgra(const TBgraPicture& source, int w, int h) {
  const int sw = source.Width();
  const int sh = source.Height();
  // BuildTaps relies on the output being no larger than the source.
  if (w < 1 || h < 1 || w > sw || h > sh) throw std::invalid_argument("A reduction cannot enlarge a picture");
  auto out = TBgraPicture::Create(w, h);
  const TAxisTaps tx = BuildTaps(sw, w);
  const TAxisTaps ty = BuildTaps(sh, h);
  // Each range of output rows has its own buffers and writes only its own rows; the source and the
  // taps are just read, so ranges can run in parallel.
  ParallelRows(h, [&](std::int64_t begin, std::int64_t end) {
    std::vector<float> across(static_cast<std::size_t>(w) * 3);
    std::vector<float> sum(static_cast<std::size_t>(w) * 3);
    for (std::int64_t y = begin; y < end; ++y) {
      std::fill(sum.begin(), sum.end(), 0.0f);
      const std::size_t yFrom = ty.Offset[static_cast<std::size_t>(y)];
      const std::size_t yTo = ty.Offset[static_cast<std::size_t>(y) + 1];
      for (std::size_t k = yFrom; k < yTo; ++k) {
        // The tap's place within its group gives the distance from the first source row.
        const std::uint8_t* row = source.Row(ty.First[static_cast<std::size_t>(y)] + static_cast<int>(k - yFrom));
        for (int x = 0; x < w; ++x) {
          const std::size_t xFrom = tx.Offset[static_cast<std::size_t>(x)];
          const std::size_t xTo = tx.Offset[static_cast<std::size_t>(x) + 1];
          const std::uint8_t* px = row + std::int64_t{tx.First[static_cast<std::size_t>(x)]} * 4;
          float b = 0, g = 0, r = 0;
          for (std::size_t q = xFrom; q < xTo; ++q, px += 4) {
            const float wq = tx.Weights[q];
            b += wq * px[0];
            g += wq * px[1];
            r += wq * px[2];
          }
          float* a = across.data() + std::size_t(x) * 3;
          a[0] = b;
          a[1] = g;
          a[2] = r;
        }
        const float wy = ty.Weights[k];
        // Sums stay in floating point across all source rows, so rounding happens once, in ToByte.
        for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += wy * across[i];
      }
      std::uint8_t* dst = out->Row(static_cast<int>(y));
      for (int x = 0; x < w; ++x) {
        const float* s = sum.data() + std::size_t(x) * 3;
        dst[4 * x] = ToByte(s[0]);
        dst[4 * x + 1] = ToByte(s[1]);
        dst[4 * x + 2] = ToByte(s[2]);
        // The result is opaque whatever alpha the source had.
        dst[4 * x + 3] = 255;
      }
    }
  });
  return out;
}

std::vector<std::uint8_t> EncodeJpeg(const TBgraPicture& picture, int quality) {
  auto s = std::make_unique<TEncodeSession>();
  // Zeroed so that jpeg_destroy_compress finds no memory manager to release if creation fails
  // early.
  std::memset(&s->Info, 0, sizeof s->Info);
  s->Info.err = jpeg_std_error(&s->Err);
  s->Err.error_exit = EncodeErrorExit;
  s->Err.output_message = SilentMessage;
  s->Err.emit_message = SilentEmit;
  // Set before RunEncode, so that an error during creation already finds the session and its jump
  // buffer.
  s->Info.client_data = s.get();
  s->Dest.init_destination = DestInit;
  s->Dest.empty_output_buffer = DestEmpty;
  s->Dest.term_destination = DestTerm;
  s->Picture = &picture;
  s->Quality = std::clamp(quality, 1, 100);
  const bool ok = RunEncode(s.get());
  jpeg_destroy_compress(&s->Info);
  std::vector<std::uint8_t> out;
  if (ok) {
    // An allocation failure must not skip the free below; it is reported as an empty result, like
    // a codec error.
    try {
      out.assign(s->Buffer, s->Buffer + s->Used);
    } catch (...) {
      out.clear();
    }
  }
  std::free(s->Buffer);
  return out;
}

IBgraPicture DecodeJpeg(std::span<const std::uint8_t> data, int maxSide, const TJpegLimits& limits) {
  if (data.empty() || data.size() > limits.MaxBytes) return nullptr;
  try {
    auto s = std::make_unique<TDecodeSession>();
    std::memset(&s->Info, 0, sizeof s->Info);
    s->Info.err = jpeg_std_error(&s->Err);
    s->Err.error_exit = DecodeErrorExit;
    s->Err.emit_message = DecodeEmit;
    s->Err.output_message = SilentMessage;
    s->Progress.progress_monitor = DecodeProgress;
    s->Info.client_data = s.get();
    s->Data = data.data();
    s->Size = data.size();
    s->MaxSide = maxSide;
    s->MaxPixels = limits.MaxPixels;
    const bool ok = RunDecode(s.get());
    jpeg_destroy_decompress(&s->Info);
    if (!ok || !s->Picture) return nullptr;
    // When the codec's scale hits the target exactly, its picture is handed over without
    // averaging.
    if (s->Picture->Width() == s->TargetW && s->Picture->Height() == s->TargetH) return std::move(s->Picture);
    return ReduceBgra(*s->Picture, s->TargetW, s->TargetH);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace orvid
