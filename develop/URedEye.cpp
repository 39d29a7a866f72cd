/*
 * Converts red-eye spots to and from JSON, turns the red pixels inside them into dark grey, and
 * finds a pupil around a clicked point. Spots are fractions of the photo until CreateRedEyeStage
 * scales them to full-resolution pixels; the stage's const methods then just read those parts.
 * Parts apply in list order, each to the result of the one before, so overlapping spots add up.
 * DetectRedEye works apart from the stage: it picks a seed pixel, grows a region from it and turns
 * the region's box and area into a spot.
 */
#include "develop/URedEye.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/UClamp.h"
#include "core/UJson.h"
#include "core/UNumText.h"
#include "develop/UPerceptual.h"

namespace orvid {

namespace {

constexpr double kDefaultX = 0.5;
constexpr double kDefaultY = 0.5;
constexpr double kDefaultRadius = 0.012;
constexpr double kDefaultAmount = 1.0;
// Nesting of a "redeye" text: an array of flat objects.
constexpr int kRedEyeJsonDepth = 8;

double Finite(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

// A missing key and a value that JsonToDouble cannot turn into a number both end at the fallback.
double MemberOr(const TJson& object, const char* key, double fallback) {
  const auto it = object.find(key);
  if (it == object.end()) return fallback;
  return JsonToDouble(*it).value_or(fallback);
}

void AppendMember(std::string& out, const char* key, double v) {
  out += '"';
  out += key;
  out += "\":";
  out += FormatFixedTrim(v, 5);
}

}  // namespace

// ---- Text ----

std::string RedEyeToJson(std::span<const TRedEyeSpot> spots) {
  if (spots.empty()) return {};
  std::string out = "[";
  const std::size_t n = std::min(spots.size(), static_cast<std::size_t>(kMaxRedEyeSpots));
  for (std::size_t i = 0; i < n; ++i) {
    const TRedEyeSpot& s = spots[i];
    // A value without a number form would break the whole text; it is written as the reader's default.
    const double amount = Finite(s.Amount, kDefaultAmount);
    if (i > 0) out += ',';
    out += '{';
    AppendMember(out, "x", Finite(s.X, kDefaultX));
    out += ',';
    AppendMember(out, "y", Finite(s.Y, kDefaultY));
    out += ',';
    AppendMember(out, "r", Finite(s.Radius, kDefaultRadius));
    // Leaving out "a" loses nothing, as the reader fills in kDefaultAmount, which is 1.
    if (std::fabs(amount - 1.0) > 1e-6) {
      out += ',';
      AppendMember(out, "a", amount);
    }
    out += '}';
  }
  out += ']';
  return out;
}

std::vector<TRedEyeSpot> RedEyeFromJson(std::string_view text) {
  std::vector<TRedEyeSpot> spots;
  if (text.empty()) return spots;
  const std::optional<TJson> doc = TryParseJson(text, kRedEyeJsonDepth);
  if (!doc || !doc->is_array()) return spots;
  for (const TJson& e : *doc) {
    // Counts accepted spots, so skipped entries that are not objects do not use up the limit.
    if (spots.size() >= static_cast<std::size_t>(kMaxRedEyeSpots)) break;
    if (!e.is_object()) continue;
    TRedEyeSpot s;
    s.X = MemberOr(e, "x", kDefaultX);
    s.Y = MemberOr(e, "y", kDefaultY);
    // Radius and amount are forced into their ranges here, while the position is taken as it
    // stands and may lie off the photo.
    s.Radius = std::clamp(MemberOr(e, "r", kDefaultRadius), kRedEyeMinRadius, kRedEyeMaxRadius);
    s.Amount = std::clamp(MemberOr(e, "a", kDefaultAmount), 0.0, 1.0);
    spots.push_back(s);
  }
  return spots;
}

// ---- Stage ----

IRedEyeStage CreateRedEyeStage(std::span<const TRedEyeSpot> spots, int width, int height) {
  if (spots.empty() || width <= 0 || height <= 0) return nullptr;
  std::vector<TRedEyeStage::TPart> parts;
  parts.reserve(spots.size());
  for (const TRedEyeSpot& s : spots) {
    TRedEyeStage::TPart p;
    p.CX = s.X * width;
    p.CY = s.Y * height;
    // The radius scales with the width alone, so a spot stays round in a photo that is not square.
    // The floor of half a pixel bounds the division: radius 0.001 at width 400 gives 0.4, raised
    // to 0.5, so InvR is 2.
    p.InvR = 1.0 / std::max(s.Radius * width, 0.5);
    p.Amount = s.Amount;
    parts.push_back(p);
  }
  return std::make_shared<const TRedEyeStage>(std::move(parts));
}

TRedEyeStage::TRedEyeStage(std::vector<TPart> parts) : FParts(std::move(parts)) {
  const TMatrix3& m = WorkingToSrgb();
  for (std::size_t c = 0; c < 3; ++c) {
    FSrgbG[c] = static_cast<float>(m[1][c]);
    FSrgbB[c] = static_cast<float>(m[2][c]);
  }
}

void TRedEyeStage::ProcessAt(float x, float y, float& r, float& g, float& b) const {
  for (const TPart& p : FParts) {
    const double dx = x - p.CX;
    const double dy = y - p.CY;
    const float d = static_cast<float>(std::sqrt(dx * dx + dy * dy) * p.InvR);
    // d counts in radii. The effect runs past the marked circle, full up to 1 and fading out by
    // 1.4; the negated test also skips a distance that is not a number.
    if (!(d < 1.4f)) continue;
    const float e = 1.0f - SmoothStep(1.0f, 1.4f, d);
    // After the look green and blue may be negative; the divisor never falls below 1e-5, so a
    // pixel with no green or blue at all counts as fully red instead of dividing by zero.
    const float gb = std::max(std::max(g, b), 0.0f);
    const float ratio = r / (gb + 1e-5f);
    // Both factors must be above zero: red has to dominate and be bright enough to trust the
    // ratio. With r 0.3 against 0.1 the ratio is about 3 and counts fully; with r 0.001 the second
    // factor is 0, so near-black noise stays as it is.
    const float red = SmoothStep(1.25f, 2.2f, ratio) * SmoothStep(0.002f, 0.02f, r);
    const float k = e * red * static_cast<float>(p.Amount);
    if (!(k > 0.0f)) continue;
    // The pupil goes to one dark grey: the mean of its green and blue as the screen shows them
    // (linear sRGB). In working values a saturated red still holds much green, so taking only red
    // down there would leave a green pupil.
    const float gs = FSrgbG[0] * r + FSrgbG[1] * g + FSrgbG[2] * b;
    const float bs = FSrgbB[0] * r + FSrgbB[1] * g + FSrgbB[2] * b;
    const float grey = std::max((gs + bs) * 0.5f, 0.0f);
    // Besides the move towards grey, the pixel darkens by up to half. At k = 1 and grey 0.2 all
    // three channels end at 0.1.
    const float f = 1.0f - 0.5f * k;
    r = (r + (grey - r) * k) * f;
    g = (g + (grey - g) * k) * f;
    b = (b + (grey - b) * k) * f;
  }
}

void TRedEyeStage::ProcessRowAt(const float* xs, const float* ys, float* rgb, std::int64_t count) const {
  for (std::int64_t i = 0; i < count; ++i) ProcessAt(xs[i], ys[i], rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
}

void TRedEyeStage::GpuData(std::vector<float>& data) const {
  for (const TPart& p : FParts) {
    data.push_back(static_cast<float>(p.CX));
    data.push_back(static_cast<float>(p.CY));
    data.push_back(static_cast<float>(p.InvR));
    data.push_back(static_cast<float>(p.Amount));
  }
}

// ---- Detection ----

bool DetectRedEye(const ILinearImage& image, double x, double y, TRedEyeSpot& spot) {
  spot = TRedEyeSpot{};
  if (!image) return false;
  const int w = image->Width();
  const int h = image->Height();
  if (w <= 7 || h <= 7) return false;
  // A not-a-number would pass through the clamps below and reach the conversion to int, which is
  // undefined for it.
  if (std::isnan(x) || std::isnan(y)) return false;

  // Red means at least 1500 of 65535 and at least 1.7 times the larger of green and blue, tested
  // in whole numbers: 3400 against 2000 just passes, as both sides give 34000.
  auto isRed = [](const std::uint16_t* p) {
    const int r = p[0];
    const int m = std::max(p[1], p[2]);
    return r >= 1500 && r * 10 >= m * 17;
  };
  auto pixel = [&image](int px, int py) { return image->Row(py) + static_cast<std::int64_t>(px) * 3; };

  // The base size of the search, 3% of the width but at least 6 pixels. At width 1000 it is 30, so
  // the seed may lie up to 16 pixels from the click and the region up to 60 to each side.
  const int r = std::max(6, static_cast<int>(std::nearbyint(0.03 * w)));
  const int cx = static_cast<int>(std::clamp(std::nearbyint(x * w), 0.0, static_cast<double>(w - 1)));
  const int cy = static_cast<int>(std::clamp(std::nearbyint(y * h), 0.0, static_cast<double>(h - 1)));

  // Seed: the reddest red pixel near the click.
  const int seedR = r / 2 + 1;
  int sx = -1, sy = -1, best = 0;
  for (int py = std::max(0, cy - r); py <= std::min(h - 1, cy + r); ++py)
    for (int px = std::max(0, cx - r); px <= std::min(w - 1, cx + r); ++px) {
      const int ddx = px - cx, ddy = py - cy;
      if (ddx * ddx + ddy * ddy > seedR * seedR) continue;
      const std::uint16_t* p = pixel(px, py);
      if (!isRed(p)) continue;
      const int excess = static_cast<int>(p[0]) - std::max(p[1], p[2]);
      // A pixel that passed isRed has an excess above 0, so sx stays -1 exactly when the circle
      // holds no red pixel. Ties keep the first in row order.
      if (excess > best) {
        best = excess;
        sx = px;
        sy = py;
      }
    }
  if (sx < 0) return false;

  // Region: red pixels 8-connected to the seed within a window twice as wide.
  const int x0 = std::max(0, cx - 2 * r), x1 = std::min(w - 1, cx + 2 * r);
  const int y0 = std::max(0, cy - 2 * r), y1 = std::min(h - 1, cy + 2 * r);
  const int ww = x1 - x0 + 1, wh = y1 - y0 + 1;
  std::vector<std::uint8_t> seen(static_cast<std::size_t>(ww) * wh, 0);
  std::vector<std::int64_t> queue;  // window-local indices
  auto at = [&](int px, int py) -> std::uint8_t& {
    return seen[static_cast<std::size_t>(py - y0) * static_cast<std::size_t>(ww) + static_cast<std::size_t>(px - x0)];
  };
  auto index = [&](int px, int py) { return static_cast<std::int64_t>(py - y0) * ww + (px - x0); };
  queue.push_back(index(sx, sy));
  at(sx, sy) = 1;
  int minX = sx, maxX = sx, minY = sy, maxY = sy;
  std::int64_t n = 0;
  // Breadth-first fill: entries stay in the queue while `head` moves on. A pixel is marked when it
  // is first looked at, red or not, so it is tested and queued at most once.
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const int px = x0 + static_cast<int>(queue[head] % ww), py = y0 + static_cast<int>(queue[head] / ww);
    ++n;
    minX = std::min(minX, px);
    maxX = std::max(maxX, px);
    minY = std::min(minY, py);
    maxY = std::max(maxY, py);
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        if (dx == 0 && dy == 0) continue;
        const int qx = px + dx, qy = py + dy;
        if (qx < x0 || qx > x1 || qy < y0 || qy > y1) continue;
        std::uint8_t& s = at(qx, qy);
        if (s) continue;
        s = 1;
        if (isRed(pixel(qx, qy))) queue.push_back(index(qx, qy));
      }
  }

  const double limit = 0.1 * w;
  // Drops specks of up to three pixels and red areas too large for a pupil, at width 1000 those
  // spanning more than 100 pixels either way.
  if (n <= 3 || maxX - minX > limit || maxY - minY > limit) return false;
  // The larger of the radius of a circle of equal area and half the longer side. A bright
  // reflection in the pupil lowers the area but not the box, so the box then decides.
  const double radius = std::max(std::sqrt(static_cast<double>(n) / std::numbers::pi),
                                 std::max(maxX - minX, maxY - minY) / 2.0 + 0.5);
  // The added 0.5 goes from pixel indices to positions: columns 10 to 19 cover 10 to 20, so the
  // centre is 15, or 0.015 at width 1000.
  spot.X = ((minX + maxX) / 2.0 + 0.5) / w;
  spot.Y = ((minY + maxY) / 2.0 + 0.5) / h;
  spot.Radius = std::clamp(radius * 1.2 / w, kRedEyeMinRadius, kRedEyeMaxRadius);
  spot.Amount = 1.0;
  return true;
}

}  // namespace orvid
