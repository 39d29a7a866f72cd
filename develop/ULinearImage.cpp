/*
 * Creates 16-bit RGB images in pooled or borrowed memory and makes smaller copies by averaging 2 x
 * 2 blocks. ShrinkByTwo spreads the destination rows over threads; each row goes through a vector
 * kernel first, then through a scalar loop that starts at the pixel where the kernel stopped. Both
 * use the same integer rounding, so the place of the handover does not show in the result.
 * HalvedToFit repeats the halving until a side fits, while the pyramid keeps its levels and adds
 * to them as a smaller zoom asks for more.
 */
#include "develop/ULinearImage.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "core/UByteReader.h"
#include "core/UCpuLevels.h"
#include "core/UParallel.h"
#include "develop/UPixelBufferPool.h"

#undef HWY_TARGET_INCLUDE
// The Highway header below includes this file again under this name, once per further instruction
// set, so the string must follow the file when it is moved or renamed.
#define HWY_TARGET_INCLUDE "develop/ULinearImage.cpp"
#include <hwy/foreach_target.h>
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace orvid::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR
// Each word of a 16-bit vector's pairs of neighbours added, in 32 bits.
template <class D32, class V16>
HWY_INLINE hn::Vec<D32> PairSums(D32 d32, V16 v) {
  // Words 5 and 7 read as the 32-bit lane 0x00070005: the mask gives 5, the shift 7, the sum 12.
  // The sum needs the wider lane because it can reach 131070.
  const hn::Vec<D32> both = hn::BitCast(d32, v);
  return hn::Add(hn::And(both, hn::Set(d32, 0xFFFFu)), hn::ShiftRight<16>(both));
}
#endif

// Destination pixels from the first on, a vector of them a step: the channels of the two rows'
// source pixels apart, each pair of neighbours summed in 32 bits, the two rows added, rounded and
// packed back. Returns where the steps stopped: the pixels left over need a vector's pairs more.
int ShrinkPairsOfRows(const std::uint16_t* HWY_RESTRICT row0, const std::uint16_t* HWY_RESTRICT row1, int pairs,
                      std::uint16_t* HWY_RESTRICT out) {
#if HWY_TARGET == HWY_SCALAR
  // One lane has no pairs of lanes: the column loop does it all.
  (void)row0, (void)row1, (void)pairs, (void)out;
  return 0;
#else
  const hn::ScalableTag<std::uint16_t> d16;
  const hn::Repartition<std::uint32_t, decltype(d16)> d32;
  const int step = static_cast<int>(hn::Lanes(d16));
  const auto two = hn::Set(d32, 2u);
  int x = 0;
  for (; x + step <= pairs; x += step) {
    // A destination pixel stands for two source pixels of three words each, hence 6 words. With 8
    // lanes a step reads 16 source pixels of each row, in two loads of 8, and writes 8 pixels.
    const std::int64_t in = 6 * static_cast<std::int64_t>(x);
    hn::Vec<decltype(d16)> a[2][3], b[2][3], mean[3];
    for (int h = 0; h < 2; ++h) {
      hn::LoadInterleaved3(d16, row0 + in + 3 * h * step, a[h][0], a[h][1], a[h][2]);
      hn::LoadInterleaved3(d16, row1 + in + 3 * h * step, b[h][0], b[h][1], b[h][2]);
    }
    for (int c = 0; c < 3; ++c) {
      hn::Vec<decltype(d32)> half[2];
      for (int h = 0; h < 2; ++h)
        half[h] = hn::ShiftRight<2>(hn::Add(hn::Add(PairSums(d32, a[h][c]), PairSums(d32, b[h][c])), two));
      // After the shift a mean is at most (4 * 65535 + 2) >> 2 = 65535, so the upper word of each
      // lane is zero and taking the even words loses nothing. half[0] goes to the lower part,
      // which keeps the pixels in order.
      mean[c] = hn::ConcatEven(d16, hn::BitCast(d16, half[1]), hn::BitCast(d16, half[0]));
    }
    hn::StoreInterleaved3(mean[0], mean[1], mean[2], d16, out + 3 * static_cast<std::int64_t>(x));
  }
  // A multiple of the step: 100 pairs with 8 lanes give 96, leaving 4 pairs and a possible odd
  // column to the scalar loop.
  return x;
#endif
}

}  // namespace orvid::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orvid {

HWY_EXPORT(ShrinkPairsOfRows);

namespace {

// Word count of a width x height image; refuses negative sizes and sizes that do not fit memory.
std::size_t WordCount(int width, int height) {
  if (width < 0 || height < 0) throw std::invalid_argument("Linear image with a negative size");
  std::uint64_t pixels = 0;
  std::uint64_t words = 0;
  // The last test covers the byte size too, because BufferBytes multiplies the word count by two
  // without a check of its own.
  if (!CheckedMul(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), pixels) ||
      !CheckedMul(pixels, TLinearImage::WordsPerPixel, words) || words > SIZE_MAX / sizeof(std::uint16_t))
    throw std::bad_alloc();
  return static_cast<std::size_t>(words);
}

}  // namespace

std::size_t TLinearImage::BufferBytes(int width, int height) {
  const std::size_t words = WordCount(width, height);
  // An image without pixels still takes one word, so the pool is not asked for zero bytes.
  return (words == 0 ? 1 : words) * sizeof(std::uint16_t);
}

std::shared_ptr<TLinearImage> TLinearImage::Create(int width, int height, int nativeWidth, int nativeHeight) {
  const std::size_t bytes = BufferBytes(width, height);
  // The constructor is private, which rules out std::make_shared here.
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
  // Called for its size checks as much as for the count; an image of zero words may come with a
  // null pointer.
  const std::size_t words = WordCount(width, height);
  // The owner was passed by value, so a throw here still runs its deleter: the caller must not
  // release the pixels a second time.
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
  // Bytes is the amount Create asked the pool for, so a buffer goes back under the size it was
  // taken with.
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
      // The added 2 rounds to nearest with ties upward: 1, 1, 2, 2 sum to 6, and (6 + 2) >> 2 = 2.
      // The kernel must keep this very rounding, or a seam would appear at the handover.
      const std::uint32_t sum = std::uint32_t(a[c]) + a[c + 3] + b[c] + b[c + 3] + 2u;
      d[c] = static_cast<std::uint16_t>(sum >> 2);
    }
  }
  // With a width of 5, the pairs fill pixels 0 and 1, and source column 4 alone makes pixel 2.
  // This runs whatever firstPixel is, since the kernel leaves the odd column out.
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
  const int done = HWY_DYNAMIC_DISPATCH(ShrinkPairsOfRows)(row0, row1, sourceWidth / 2, out);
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
            // For a height of 5, destination row 2 starts at source row 4, and the limit makes it
            // pair with itself instead of reading past the image.
            const int r1 = std::min(r0 + 1, h - 1);
            ShrinkRowByTwo(src.Row(r0), src.Row(r1), w, dst.Row(static_cast<int>(y)));
          }
        },
        8);
  }
  return dest;
}

ILinearImage HalvedToFit(const ILinearImage& image, int longSide) {
  // A 1 x 1 image halves to 1 x 1 again, so a limit below 1 would loop for ever.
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
  // At zoom 0.3 a level of scale 1 is halved (0.3 <= 0.5) but one of scale 0.5 is not (0.3 >
  // 0.25), so the output is made from the 0.5 level. A shorter side of 17 is still halved, to 9.
  return zoom <= scale / 2 && std::min(width, height) > 16;
}

ILinearImage TLinearPyramid::PickLevel(double zoom) {
  double s = FLevels.front()->Scale();
  std::size_t i = 0;
  while (Halves(zoom, s, FLevels[i]->Width(), FLevels[i]->Height())) {
    ++i;
    // The scale is halved exactly rather than read from the new level, whose odd sizes round up;
    // HalvingBytes takes the same steps and so counts the same levels.
    s = s / 2;
    // Levels are made in order without gaps, so i is at most one past the last and its predecessor
    // exists.
    if (i == FLevels.size()) FLevels.push_back(ShrinkByTwo(FLevels[i - 1]));
  }
  return FLevels[i];
}

std::uint64_t TLinearPyramid::HalvingBytes(int width, int height, double scale, double zoom) {
  std::uint64_t bytes = 0;
  // For 6000 x 4000 at scale 1 and zoom 0.25 this adds 3000 x 2000 (36,000,000 bytes) and 1500 x
  // 1000 (9,000,000 bytes).
  for (double s = scale; Halves(zoom, s, width, height); s /= 2) {
    width = HalfSide(width);
    height = HalfSide(height);
    bytes += TLinearImage::BufferBytes(width, height);
  }
  return bytes;
}

}  // namespace orvid
#endif  // HWY_ONCE
