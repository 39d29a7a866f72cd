#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "develop/ULinearImage.h"

namespace orvid {

// One red-eye spot. Position as fractions of the photo's width and height, radius as a fraction of
// its width. A cleared spot is all zero.
struct TRedEyeSpot {
  double X = 0.0;
  double Y = 0.0;
  double Radius = 0.0;  // 0.001 .. 0.2
  double Amount = 0.0;  // 0 .. 1

  bool operator==(const TRedEyeSpot&) const = default;
};

inline constexpr int kMaxRedEyeSpots = 16;
inline constexpr double kRedEyeMinRadius = 0.001;
inline constexpr double kRedEyeMaxRadius = 0.2;

// The "redeye" text: a compact JSON array, numbers with at most 5 decimals, "a" only when the
// amount is not 1. No spots give the empty text. At most the first 16 spots are written.
std::string RedEyeToJson(std::span<const TRedEyeSpot> spots);
// Never raises: anything unreadable gives no spots; at most 16 spots are taken.
std::vector<TRedEyeSpot> RedEyeFromJson(std::string_view text);

// The correction of the spots of one photo, placed in its full-resolution pixels. Immutable,
// called from many render threads at once.
class TRedEyeStage {
 public:
  struct TPart {
    double CX = 0.0;  // centre, full-resolution photo pixels
    double CY = 0.0;
    double InvR = 0.0;  // 1 / radius in pixels
    double Amount = 0.0;
  };

  explicit TRedEyeStage(std::vector<TPart> parts);

  // The pixel sampled at (x, y) in full-resolution photo pixels. Channels may be negative.
  void ProcessAt(float x, float y, float& r, float& g, float& b) const;
  // `count` interleaved R, G, B pixels with their positions; the values of ProcessAt.
  void ProcessRowAt(const float* xs, const float* ys, float* rgb, std::int64_t count) const;
  // Appends CX, CY, InvR, Amount of every part.
  void GpuData(std::vector<float>& data) const;

  const std::vector<TPart>& Parts() const { return FParts; }

 private:
  std::vector<TPart> FParts;
  // The green and blue rows of the working-to-linear-sRGB matrix.
  float FSrgbG[3] = {};
  float FSrgbB[3] = {};
};
using IRedEyeStage = std::shared_ptr<const TRedEyeStage>;

// Nil without spots or when a size is 0 or less; the sizes are the photo's full resolution.
IRedEyeStage CreateRedEyeStage(std::span<const TRedEyeSpot> spots, int width, int height);

// Looks for a red pupil next to the clicked point (x, y as fractions of the image's size). False
// with a cleared spot when none is found.
bool DetectRedEye(const ILinearImage& image, double x, double y, TRedEyeSpot& spot);

}  // namespace orvid
