#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchProfile.h"
#include "render/UThumbnailCache.h"

namespace orvid::bench {

// A photo-like BGRA picture: smooth gradients with fine texture.
inline IBgraPicture PhotoLikePicture(int w, int h) {
  auto p = TBgraPicture::Create(w, h);
  std::uint32_t state = 7;
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = p->Row(y);
    for (int x = 0; x < w; ++x) {
      state = state * 1664525u + 1013904223u;
      const int noise = static_cast<int>(state >> 28) - 8;
      row[4 * x] = static_cast<std::uint8_t>(std::clamp(((x / 40 + y / 40) % 2) * 120 + 60 + noise, 0, 255));
      row[4 * x + 1] = static_cast<std::uint8_t>(std::clamp(y * 255 / h + noise, 0, 255));
      row[4 * x + 2] = static_cast<std::uint8_t>(std::clamp(x * 255 / w + noise, 0, 255));
      row[4 * x + 3] = 255;
    }
  }
  return p;
}

// A folder of the benchmark program's own that is also the application folder; removed at exit.
struct TBenchFolder {
  TBenchProfile Profile;
  std::string Path{Profile.Path};
  TBenchFolder() { std::filesystem::create_directories(Path + "/photos"); }
};

inline const TBenchFolder& BenchFolder() {
  static const TBenchFolder folder;
  return folder;
}

// 1000 photo files in the bench folder, each with a 3:2 thumbnail (256 x 171 for 256) in the
// disk cache.
inline const std::vector<std::string>& CachedThumbnailPhotos(int maxSide) {
  static const std::vector<std::string> keys = [maxSide] {
    std::vector<std::string> k;
    const IBgraPicture thumb = PhotoLikePicture(maxSide, static_cast<int>(std::lround(maxSide / 1.5)));
    for (int i = 0; i < 1000; ++i) {
      k.push_back(BenchFolder().Path + "/photos/p" + std::to_string(i) + ".nef");
      std::ofstream(k.back(), std::ios::binary) << "raw";
      StoreCachedThumbnail(k.back(), nullptr, maxSide, thumb, 0, kThumbSourceOther);
    }
    return k;
  }();
  return keys;
}

}  // namespace orvid::bench
