#include "develop/ULinearImage.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "core/UCpuLevels.h"

#if defined(ORVID_HAS_X86_LEVELS)
#include <emmintrin.h>
#endif

#include "core/UByteReader.h"
#include "core/UParallel.h"
#include "develop/UPixelBufferPool.h"

namespace orvid {
namespace {

// Word count of a width x height image; refuses negative sizes and sizes that do not fit memory.
std::size_t WordCount(int width, int height) {
  if (width < 0 || height < 0) throw std::invalid_argument("Linear image with a negative size");
  std::uint64_t pixels = 0;
  std::uint64_t words = 0;
  if (!CheckedMul(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), pixels) ||
      !CheckedMul(pixels, TLinearImage::WordsPerPixel, words) || words > SIZE_MAX / sizeof(std::uint16_t))
    throw std::bad_alloc();
  return static_cast<std::size_t>(words);
}

}  // namespace

std::size_t TLinearImage::BufferBytes(int width, int height) {
  const std::size_t words = WordCount(width, height);
  return (words == 0 ? 1 : words) * sizeof(std::uint16_t);
}

std::shared_ptr<TLinearImage> TLinearImage::Create(int width, int height, int nativeWidth, int nativeHeight) {
  const std::size_t bytes = BufferBytes(width, height);
  std::shared_ptr<TLinearImage> image(new TLinearImage());
  image->FWidth = width;
  image->FHeight = height;
  image->FNativeWidth = nativeWidth;
  image->FNativeHeight = nativeHeight;
  image->FFilled = {0, 0, width, height};
  image->FBuffer = std::unique_ptr<std::uint16_t[], TLinearBufferRelease>(
      static_cast<std::uint16_t*>(PixelBufferPool().Take(bytes)), TLinearBufferRelease{bytes});
  image->FPixels = image->FBuffer.get();
  image->FOwnMemory = true;
  return image;
}

std::shared_ptr<TLinearImage> TLinearImage::CreateExternal(int width, int height, int nativeWidth,
                                                           int nativeHeight, std::uint16_t* pixels,
                                                           TImageOwner owner) {
  const std::size_t words = WordCount(width, height);
  if (words > 0 && pixels == nullptr) throw std::invalid_argument("Linear image without pixels");
  std::shared_ptr<TLinearImage> image(new TLinearImage());
  image->FWidth = width;
  image->FHeight = height;
  image->FNativeWidth = nativeWidth;
  image->FNativeHeight = nativeHeight;
  image->FFilled = {0, 0, width, height};
  image->FPixels = pixels;
  image->FOwnMemory = false;
  image->FOwner = std::move(owner);
  return image;
}

void TLinearBufferRelease::operator()(std::uint16_t* p) const noexcept {
  PixelBufferPool().Give(p, Bytes);
}

TLinearImage::~TLinearImage() {
  FBuffer.reset();
  FOwner.reset();
}

double TLinearImage::Scale() const {
  if (FNativeWidth <= 0) return 1.0;
  return static_cast<double>(FWidth) / static_cast<double>(FNativeWidth);
}

void ShrinkRowByTwoScalar(const std::uint16_t* __restrict row0, const std::uint16_t* __restrict row1,
                          int sourceWidth, std::uint16_t* __restrict out, int firstPixel) {
  const int pairs = sourceWidth / 2;
  for (int x = firstPixel; x < pairs; ++x) {
    const std::uint16_t* a = row0 + 6 * static_cast<std::int64_t>(x);
    const std::uint16_t* b = row1 + 6 * static_cast<std::int64_t>(x);
    std::uint16_t* d = out + 3 * static_cast<std::int64_t>(x);
    for (int c = 0; c < 3; ++c) {
      const std::uint32_t sum = std::uint32_t(a[c]) + a[c + 3] + b[c] + b[c + 3] + 2u;
      d[c] = static_cast<std::uint16_t>(sum >> 2);
    }
  }
  if (sourceWidth & 1) {
    const std::int64_t x = pairs;
    const std::uint16_t* a = row0 + 6 * x;
    const std::uint16_t* b = row1 + 6 * x;
    std::uint16_t* d = out + 3 * x;
    for (int c = 0; c < 3; ++c) {
      const std::uint32_t sum = 2u * a[c] + 2u * b[c] + 2u;
      d[c] = static_cast<std::uint16_t>(sum >> 2);
    }
  }
}

void ShrinkRowByTwo(const std::uint16_t* row0, const std::uint16_t* row1, int sourceWidth, std::uint16_t* out) {
  int done = 0;
#if defined(ORVID_HAS_X86_LEVELS)
  // One destination pixel per step: 8 words of each row hold the 2 source pixels (and 2 words
  // more, ignored); the words widen to 32 bits, the pixel and its right neighbour (3 words on)
  // are added, and the 3 results are packed back through a signed offset since SSE2 has no
  // unsigned 32-to-16 pack. The store writes 4 words, the 4th being overwritten by the next
  // step, so the last pair of the row is left to the scalar loop (its loads would also reach
  // past the row).
  const int pairs = sourceWidth / 2;
  const __m128i zero = _mm_setzero_si128();
  const __m128i two = _mm_set1_epi32(2);
  const __m128i offset32 = _mm_set1_epi32(32768);
  const __m128i offset16 = _mm_set1_epi16(static_cast<short>(0x8000));
  for (; done < pairs - 1; ++done) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row0 + 6 * static_cast<std::int64_t>(done)));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row1 + 6 * static_cast<std::int64_t>(done)));
    const __m128i a0 = _mm_unpacklo_epi16(a, zero);
    const __m128i a1 = _mm_unpacklo_epi16(_mm_srli_si128(a, 6), zero);
    const __m128i b0 = _mm_unpacklo_epi16(b, zero);
    const __m128i b1 = _mm_unpacklo_epi16(_mm_srli_si128(b, 6), zero);
    __m128i sum = _mm_add_epi32(_mm_add_epi32(a0, a1), _mm_add_epi32(b0, b1));
    sum = _mm_srli_epi32(_mm_add_epi32(sum, two), 2);
    const __m128i packed = _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(sum, offset32), zero), offset16);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 3 * static_cast<std::int64_t>(done)), packed);
  }
#endif
  ShrinkRowByTwoScalar(row0, row1, sourceWidth, out, done);
}

ILinearImage ShrinkByTwo(const ILinearImage& source) {
  if (!source) throw std::invalid_argument("No image to shrink");
  const int w = source->Width();
  const int h = source->Height();
  const int dw = HalfSide(w);
  const int dh = HalfSide(h);
  std::shared_ptr<TLinearImage> dest = TLinearImage::Create(dw, dh, source->NativeWidth(), source->NativeHeight());
  if (dw > 0) {
    const TLinearImage& src = *source;
    TLinearImage& dst = *dest;
    ParallelRows(
        dh,
        [&](std::int64_t begin, std::int64_t end) {
          for (std::int64_t y = begin; y < end; ++y) {
            const int r0 = static_cast<int>(2 * y);
            const int r1 = std::min(r0 + 1, h - 1);
            ShrinkRowByTwo(src.Row(r0), src.Row(r1), w, dst.Row(static_cast<int>(y)));
          }
        },
        8);
  }
  return dest;
}

ILinearImage HalvedToFit(const ILinearImage& image, int longSide) {
  if (longSide < 1) throw std::invalid_argument("No side to fit the image into");
  ILinearImage result = image;
  while (result && std::max(result->Width(), result->Height()) > longSide) result = ShrinkByTwo(result);
  return result;
}

TLinearPyramid::TLinearPyramid(ILinearImage base) {
  if (!base) throw std::invalid_argument("No base image for the pyramid");
  FLevels.push_back(std::move(base));
}

bool TLinearPyramid::Halves(double zoom, double scale, int width, int height) {
  return zoom <= scale / 2 && std::min(width, height) > 16;
}

ILinearImage TLinearPyramid::PickLevel(double zoom) {
  double s = FLevels.front()->Scale();
  std::size_t i = 0;
  while (Halves(zoom, s, FLevels[i]->Width(), FLevels[i]->Height())) {
    ++i;
    s = s / 2;
    if (i == FLevels.size()) FLevels.push_back(ShrinkByTwo(FLevels[i - 1]));
  }
  return FLevels[i];
}

std::uint64_t TLinearPyramid::HalvingBytes(int width, int height, double scale, double zoom) {
  std::uint64_t bytes = 0;
  for (double s = scale; Halves(zoom, s, width, height); s /= 2) {
    width = HalfSide(width);
    height = HalfSide(height);
    bytes += TLinearImage::BufferBytes(width, height);
  }
  return bytes;
}

}  // namespace orvid
