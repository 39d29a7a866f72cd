#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "core/UEditState.h"
#include "core/UErrors.h"
#include "export/UByteSink.h"
#include "export/UExportImage.h"

namespace orvid::test {

// An edit that runs every detail filter.
inline IEditState EveryDetailFilter() {
  return EmptyEditState()->Apply({
      TEditChange::Number("g.sharpAmount", 60),
      TEditChange::Number("g.sharpMasking", 20),
      TEditChange::Number("g.noiseLum", 30),
      TEditChange::Number("g.noiseColor", 40),
      TEditChange::Number("g.texture", 25),
      TEditChange::Number("g.clarity", 30),
      TEditChange::Number("g.dehaze", 20),
  });
}

// A picture with smooth gradients, a hard edge and some noise, the same on every run: every
// filter and predictor gets rows where it wins.
inline TExportBitmap GradientPicture(int width, int height, int bits, std::uint32_t seed = 1) {
  TExportBitmap b;
  InitExportBitmap(b, width, height, bits);
  std::uint32_t state = seed * 2654435761u + 1;
  const int top = bits == 16 ? 65535 : 255;
  std::size_t at = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) {
        state = state * 1664525u + 1013904223u;
        const int noise = static_cast<int>(state >> 28) - 8;
        int v = (x * (c + 1) * top) / (width * 3 + 1) + (y * top) / (height * 4 + 1) + noise * (top / 255);
        if (x > width / 2 && y % 7 < 3) v = top - v / 2;  // an edge and stripes
        v = v < 0 ? 0 : (v > top ? top : v);
        if (bits == 16) {
          b.Pixels[at++] = static_cast<std::uint8_t>(v);
          b.Pixels[at++] = static_cast<std::uint8_t>(v >> 8);
        } else {
          b.Pixels[at++] = static_cast<std::uint8_t>(v);
        }
      }
  return b;
}

// Bitmaps no writer takes: empty, a depth other than 8 and 16, pixels that do not match the size.
inline std::vector<TExportBitmap> NotPictures() {
  std::vector<TExportBitmap> bad(6);
  InitExportBitmap(bad[0], 0, 5, 8);
  InitExportBitmap(bad[1], 5, 0, 16);
  bad[2] = GradientPicture(2, 2, 8);
  bad[2].Bits = 12;
  bad[3] = GradientPicture(2, 2, 8);
  bad[3].Pixels.pop_back();
  bad[4] = GradientPicture(2, 2, 8);
  bad[4].Height = 3;
  bad[5] = GradientPicture(2, 2, 16);
  bad[5].Pixels.resize(5);
  return bad;
}

// The writer refuses each of NotPictures with `message` before writing a byte.
inline void ExpectNoPictureRefused(const std::function<void(const TExportBitmap&, TByteSink&)>& encode,
                                   const char* message) {
  for (const TExportBitmap& b : NotPictures()) {
    TMemorySink sink;
    try {
      encode(b, sink);
      ADD_FAILURE() << b.Width << "x" << b.Height << " " << b.Bits << " bits, " << b.Pixels.size() << " bytes";
    } catch (const EOrvidError& e) {
      EXPECT_STREQ(e.what(), message);
    }
    EXPECT_EQ(sink.Size(), 0u);
  }
}

// A sink that fails as a full disk does, once anything reaches it.
class TFullSink final : public TByteSink {
 public:
  TFullSink() : TByteSink(64) {}

 protected:
  void Spill(const std::uint8_t*, std::size_t) override { throw EFileError("No space left on device"); }
};

}  // namespace orvid::test
