#pragma once
#include <cmath>
#include <cstdint>

#include "bench/BenchImages.h"
#include "export/UExportImage.h"

namespace orvid::bench {

// A finished 24 MP picture that compresses like a photo: smooth gradients and soft shapes, hard
// edges, fine texture and mild noise, the same on every run. Bits 8 or 16.
inline TExportBitmap MakePhotoLikeBitmap(int bits) {
  TExportBitmap b;
  InitExportBitmap(b, kPhotoW, kPhotoH, bits);
  std::uint32_t state = 2024;
  const double top = bits == 16 ? 65535.0 : 255.0;
  std::size_t at = 0;
  for (int y = 0; y < kPhotoH; ++y) {
    const double v = static_cast<double>(y) / kPhotoH;
    for (int x = 0; x < kPhotoW; ++x) {
      const double u = static_cast<double>(x) / kPhotoW;
      // Sky above a horizon, a hill, a dark window and a striped awning.
      double base = v < 0.45 ? 0.75 - 0.3 * v : 0.35 + 0.25 * std::sin(7 * u + 3 * v) * std::cos(5 * v);
      if (std::hypot(u - 0.7, v - 0.55) < 0.12) base = 0.85 - 0.5 * std::hypot(u - 0.7, v - 0.55);
      if (u > 0.2 && u < 0.35 && v > 0.6 && v < 0.85) base = 0.08;
      if (v > 0.52 && v < 0.58 && u < 0.5) base = (x / 40) % 2 ? 0.9 : 0.2;
      const double texture = 0.02 * std::sin(x * 0.9) * std::sin(y * 1.1);
      for (int c = 0; c < 3; ++c) {
        state = state * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(state >> 16) / 65536.0 - 0.5) * 0.012;
        const double tint = c == 0 ? 1.0 + 0.1 * u : (c == 1 ? 1.0 : 1.1 - 0.2 * v);
        double s = (base * tint + texture + noise) * top;
        s = s < 0 ? 0 : (s > top ? top : s);
        const auto q = static_cast<std::uint32_t>(std::lround(s));
        if (bits == 16) {
          b.Pixels[at++] = static_cast<std::uint8_t>(q);
          b.Pixels[at++] = static_cast<std::uint8_t>(q >> 8);
        } else {
          b.Pixels[at++] = static_cast<std::uint8_t>(q);
        }
      }
    }
  }
  return b;
}

inline const TExportBitmap& PhotoLikeBitmap(int bits) {
  static const TExportBitmap eight = MakePhotoLikeBitmap(8);
  static const TExportBitmap sixteen = MakePhotoLikeBitmap(16);
  return bits == 16 ? sixteen : eight;
}

}  // namespace orvid::bench
