#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace orvid {

// Whatever keeps a wrapped pixel buffer alive (for example the decoder's processed image); its
// deleter runs when the image that wraps the buffer is destroyed.
using TImageOwner = std::unique_ptr<void, std::function<void(void*)>>;

template <class T>
TImageOwner MakeImageOwner(std::unique_ptr<T> object) {
  return TImageOwner(object.release(), [](void* p) { delete static_cast<T*>(p); });
}

// Gives an image's own buffer back to the pixel buffer pool, which may keep it for the next image
// of the same size.
struct TLinearBufferRelease {
  std::size_t Bytes = 0;
  void operator()(std::uint16_t* p) const noexcept;
};

// Pixels Left .. Right - 1 of rows Top .. Bottom - 1.
struct TPixelBox {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  bool operator==(const TPixelBox&) const = default;
  bool Contains(const TPixelBox& b) const {
    return b.Left >= Left && b.Top >= Top && b.Right <= Right && b.Bottom <= Bottom;
  }
};

// A rectangle of unsigned 16-bit R, G, B words in the linear working space (65535 = 1.0), rows top
// to bottom without padding. It also remembers the size of the full-resolution photo it stands
// for. Immutable once its creator has filled it, then shared between threads without locks.
class TLinearImage {
 public:
  static constexpr int WordsPerPixel = 3;

  // A buffer the image owns, left uninitialised for the creator to fill.
  static std::shared_ptr<TLinearImage> Create(int width, int height, int nativeWidth, int nativeHeight);
  // The bytes of the buffer Create takes from the pixel-buffer pool for that size.
  static std::size_t BufferBytes(int width, int height);
  // Wraps `pixels` without copying; `owner` is released when the image is destroyed.
  static std::shared_ptr<TLinearImage> CreateExternal(int width, int height, int nativeWidth, int nativeHeight,
                                                      std::uint16_t* pixels, TImageOwner owner);

  TLinearImage(const TLinearImage&) = delete;
  TLinearImage& operator=(const TLinearImage&) = delete;
  ~TLinearImage();

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  int NativeWidth() const { return FNativeWidth; }
  int NativeHeight() const { return FNativeHeight; }
  // Width / NativeWidth; 1 without a native width.
  double Scale() const;
  const std::uint16_t* Pixels() const { return FPixels; }
  std::uint16_t* Pixels() { return FPixels; }
  std::int64_t Bytes() const { return static_cast<std::int64_t>(FWidth) * FHeight * 6; }
  // Words per row.
  std::int64_t Stride() const { return static_cast<std::int64_t>(FWidth) * WordsPerPixel; }
  const std::uint16_t* Row(int y) const { return FPixels + static_cast<std::int64_t>(y) * Stride(); }
  std::uint16_t* Row(int y) { return FPixels + static_cast<std::int64_t>(y) * Stride(); }
  bool OwnsMemory() const { return FOwnMemory; }
  // The pixels its creator filled: all of them, unless it was told that only this box would be
  // read. The rest hold whatever the buffer held.
  const TPixelBox& Filled() const { return FFilled; }
  void SetFilled(const TPixelBox& box) { FFilled = box; }
  bool FilledWhole() const { return FFilled.Contains({0, 0, FWidth, FHeight}); }

 private:
  TLinearImage() = default;

  int FWidth = 0;
  int FHeight = 0;
  int FNativeWidth = 0;
  int FNativeHeight = 0;
  std::uint16_t* FPixels = nullptr;
  bool FOwnMemory = false;
  TPixelBox FFilled;
  TImageOwner FOwner;
  std::unique_ptr<std::uint16_t[], TLinearBufferRelease> FBuffer;
};

using ILinearImage = std::shared_ptr<const TLinearImage>;

// A value in word units (65535 = 1.0) as the nearest word, halves to even, limited to 0..65535
// (NaN gives 0). Float arithmetic in the default rounding mode: adding and taking away 1.5 x 2^23
// rounds like nearbyint but vectorises, unlike a library call.
inline std::uint16_t ToLinearWord(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 65535.0f) return 65535;
  constexpr float kMagic = 12582912.0f;
  return static_cast<std::uint16_t>((v + kMagic) - kMagic);
}

// One destination row from two source rows (the same pointer twice for the last row of an odd
// height): each word is the rounded mean of its 2 x 2 block, the last column of an odd width
// averaged with itself.
void ShrinkRowByTwo(const std::uint16_t* row0, const std::uint16_t* row1, int sourceWidth, std::uint16_t* out);

// A new owned image of half the size (odd sizes round up) with the source's native size.
ILinearImage ShrinkByTwo(const ILinearImage& source);
// A side of ShrinkByTwo's result.
inline int HalfSide(int side) { return side / 2 + (side & 1); }
// The image halved (ShrinkByTwo) until its longer side is at most `longSide`: the image itself
// when it fits, nullptr for none. Raises std::invalid_argument for a side below 1.
ILinearImage HalvedToFit(const ILinearImage& image, int longSide);

// Halvings of one image, made on demand and kept. Used by one thread at a time.
class TLinearPyramid {
 public:
  explicit TLinearPyramid(ILinearImage base);

  const ILinearImage& Base() const { return FLevels.front(); }
  // The smallest level whose nominal scale is still at least `zoom` (output pixels per native
  // pixel); a level whose shorter side is 16 pixels or less is never halved further.
  ILinearImage PickLevel(double zoom);
  int LevelCount() const { return static_cast<int>(FLevels.size()); }

  // The bytes of the levels PickLevel(zoom) makes beyond a base of width x height at `scale`
  // (its nominal scale), which the pyramid keeps beside it.
  static std::uint64_t HalvingBytes(int width, int height, double scale, double zoom);
  // Whether PickLevel halves a level of width x height at nominal scale `scale` for `zoom`.
  static bool Halves(double zoom, double scale, int width, int height);

 private:
  std::vector<ILinearImage> FLevels;
};

}  // namespace orvid
