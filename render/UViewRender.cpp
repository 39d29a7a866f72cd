#include "render/UViewRender.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "core/UClamp.h"
#include "core/UParallel.h"
#include "develop/ULookAssembly.h"

namespace orvid {

namespace {

// Columns handled together: the row buffers stay on the stack and in the first-level cache.
constexpr int kSpan = 256;
constexpr float kWordScale = 1.0f / 65535.0f;

// Where one axis samples: the two neighbouring pixels and the 8-bit weight of the second.
struct TTap {
  std::int32_t I0 = 0;
  std::int32_t I1 = 0;
  std::int32_t W = 0;
};

// An integral value limited to 0 .. n - 1 before it becomes an integer (NaN gives 0).
inline std::int32_t ClampIndex(double v, int n) { return ClampToInt(v, 0, n - 1); }

// The tap of image coordinate u on an axis of n pixels. A value that is not finite gives pixel 0.
inline TTap AxisTap(double u, int n, bool nearest) {
  if (!std::isfinite(u)) return {};
  if (nearest) {
    const std::int32_t i = ClampIndex(std::floor(u), n);
    return {i, i, 0};
  }
  const double f = u - 0.5;
  const double fl = std::floor(f);
  const double w = std::clamp(std::nearbyint((f - fl) * 256.0), 0.0, 256.0);
  return {ClampIndex(fl, n), ClampIndex(fl + 1.0, n), static_cast<std::int32_t>(w)};
}

// Lerp of two words with an 8-bit weight, in unsigned integers.
inline std::uint32_t Mix(std::uint32_t a, std::uint32_t b, std::uint32_t w) { return (a * (256u - w) + b * w) >> 8; }

inline std::uint32_t SampleChannel(const std::uint16_t* px, std::int64_t stride, const TTap& tx, const TTap& ty,
                                   int c) {
  const std::uint16_t* r0 = px + ty.I0 * stride;
  const std::uint16_t* r1 = px + ty.I1 * stride;
  const std::int64_t a = std::int64_t{tx.I0} * 3 + c;
  const std::int64_t b = std::int64_t{tx.I1} * 3 + c;
  const std::uint32_t wx = static_cast<std::uint32_t>(tx.W);
  return Mix(Mix(r0[a], r0[b], wx), Mix(r1[a], r1[b], wx), static_cast<std::uint32_t>(ty.W));
}

// What every row task of one call reads; written before the loop starts.
struct TJob {
  std::uint8_t* Dest = nullptr;
  std::int64_t Pitch = 0;
  int DestW = 0;
  int DestH = 0;
  double Zoom = 1;
  double OriginX = 0;
  double OriginY = 0;
  std::uint8_t Back[4] = {0, 0, 0, 255};  // blue, green, red, alpha

  const std::uint16_t* Px = nullptr;
  std::int64_t Stride = 0;  // words per image row
  int W = 0;
  int H = 0;
  double Sx = 1;
  double Sy = 1;
  bool Nearest = false;

  const TDisplay* Display = nullptr;
  const IDevelopLook* Look = nullptr;
  float ViewZoom = 1;
  // The stage after the look at the pixel's place in the output frame (the creative vignette).
  const IOutputStage* Output = nullptr;
  float Aspect = 1;

  // Painted columns [C0, C1) and rows [R0, R1).
  int C0 = 0, C1 = 0, R0 = 0, R1 = 0;

  // Without a geometry: per destination column its horizontal tap, picture x and frame place.
  std::vector<TTap> ColTap;
  std::vector<float> ColX;
  std::vector<float> ColU;
  double NW = 0;
  double NH = 0;

  // With a geometry.
  const TGeometry* Geometry = nullptr;
  const TLensCorrection* Lens = nullptr;
  const TSpotStage* Spots = nullptr;
  double SW = 0;
  double SH = 0;
  double OW = 0;
  double OH = 0;

  std::uint8_t* Row(int y) const { return Dest + static_cast<std::int64_t>(y) * Pitch; }
};

void FillBack(const TJob& job, std::uint8_t* p, int count) {
  for (int i = 0; i < count; ++i) std::memcpy(p + 4 * static_cast<std::int64_t>(i), job.Back, 4);
}

void FillAll(const TJob& job) {
  ParallelRows(job.DestH, [&job](std::int64_t begin, std::int64_t end) {
    for (std::int64_t y = begin; y < end; ++y) FillBack(job, job.Row(static_cast<int>(y)), job.DestW);
  });
}

// Checks the arguments and fills the parts of the job common to both paths. False when nothing but
// the background is to be drawn (the destination is then filled) or nothing at all.
bool StartJob(TJob& job, const ILinearImage& source, double zoom, double originX, double originY, std::uint8_t* dest,
              std::int64_t pitch, int destW, int destH, std::uint32_t back) {
  if (destW < 1 || destH < 1) return false;
  if (dest == nullptr) throw std::invalid_argument("The view renderer needs a destination");
  if (pitch < std::int64_t{destW} * 4) throw std::invalid_argument("The destination pitch is shorter than a row");
  job.Dest = dest;
  job.Pitch = pitch;
  job.DestW = destW;
  job.DestH = destH;
  job.Back[0] = static_cast<std::uint8_t>(back & 0xFF);
  job.Back[1] = static_cast<std::uint8_t>((back >> 8) & 0xFF);
  job.Back[2] = static_cast<std::uint8_t>((back >> 16) & 0xFF);
  job.Back[3] = 0xFF;
  // A NaN zoom would pass a "<= 0" test; anything not a positive finite number draws nothing.
  const bool usable = source && source->Width() >= 1 && source->Height() >= 1 && source->NativeWidth() > 0 &&
                      source->NativeHeight() > 0 && zoom > 0 && std::isfinite(zoom) && std::isfinite(originX) &&
                      std::isfinite(originY);
  if (!usable) {
    FillAll(job);
    return false;
  }
  job.Zoom = zoom;
  job.OriginX = originX;
  job.OriginY = originY;
  job.Px = source->Pixels();
  job.W = source->Width();
  job.H = source->Height();
  job.Stride = source->Stride();
  job.Sx = static_cast<double>(job.W) / source->NativeWidth();
  job.Sy = static_cast<double>(job.H) / source->NativeHeight();
  job.Nearest = zoom / job.Sx >= 4.0;
  return true;
}

// Columns and rows whose centres lie inside a picture of pw x ph units.
void PaintedRange(TJob& job, double pw, double ph) {
  job.C0 = ClampToInt(std::ceil(job.OriginX - 0.5), 0, job.DestW);
  job.C1 = std::max(job.C0, ClampToInt(std::ceil(job.OriginX + pw * job.Zoom - 0.5), 0, job.DestW));
  job.R0 = ClampToInt(std::ceil(job.OriginY - 0.5), 0, job.DestH);
  job.R1 = std::max(job.R0, ClampToInt(std::ceil(job.OriginY + ph * job.Zoom - 0.5), 0, job.DestH));
}

void SetStages(TJob& job, const IDevelopLookRef& look, const IDisplayTransform& display) {
  job.Display = display ? display.get() : SrgbDisplay().get();
  job.Look = look.get();
  job.Output = dynamic_cast<const IOutputStage*>(look.get());
  // The look learns the zoom with each call, so a look shared with other renders never changes.
  job.ViewZoom = static_cast<float>(job.Zoom);
}

// Background outside the painted columns; true when row y has painted pixels.
bool RowFrame(const TJob& job, int y) {
  std::uint8_t* row = job.Row(y);
  if (y < job.R0 || y >= job.R1) {
    FillBack(job, row, job.DestW);
    return false;
  }
  FillBack(job, row, job.C0);
  FillBack(job, row + 4 * static_cast<std::int64_t>(job.C1), job.DestW - job.C1);
  return true;
}

void LinearRow(const TJob& job, int y) {
  if (!RowFrame(job, y)) return;
  const double ny = (y + 0.5 - job.OriginY) / job.Zoom;
  const TTap ty = AxisTap(ny * job.Sy, job.H, job.Nearest);
  const std::uint16_t* r0 = job.Px + ty.I0 * job.Stride;
  float rgb[3 * kSpan];
  float ys[kSpan], vs[kSpan];
  std::fill(ys, ys + kSpan, static_cast<float>(ny));
  if (job.Output) std::fill(vs, vs + kSpan, static_cast<float>(ny / job.NH));
  std::uint8_t* out = job.Row(y);
  for (int s = job.C0; s < job.C1; s += kSpan) {
    const int n = std::min(kSpan, job.C1 - s);
    const TTap* taps = job.ColTap.data() + s;
    if (job.Nearest) {
      for (int i = 0; i < n; ++i) {
        const std::uint16_t* p = r0 + std::int64_t{taps[i].I0} * 3;
        rgb[3 * i] = static_cast<float>(p[0]) * kWordScale;
        rgb[3 * i + 1] = static_cast<float>(p[1]) * kWordScale;
        rgb[3 * i + 2] = static_cast<float>(p[2]) * kWordScale;
      }
    } else if (ty.W == 0) {
      // The lower row has no weight: the blend with it gives the upper row's value.
      for (int i = 0; i < n; ++i) {
        const std::uint16_t* a = r0 + std::int64_t{taps[i].I0} * 3;
        const std::uint16_t* b = r0 + std::int64_t{taps[i].I1} * 3;
        const std::uint32_t wx = static_cast<std::uint32_t>(taps[i].W);
        for (int c = 0; c < 3; ++c) rgb[3 * i + c] = static_cast<float>(Mix(a[c], b[c], wx)) * kWordScale;
      }
    } else {
      const std::uint16_t* r1 = job.Px + ty.I1 * job.Stride;
      const std::uint32_t wy = static_cast<std::uint32_t>(ty.W);
      for (int i = 0; i < n; ++i) {
        const std::int64_t o0 = std::int64_t{taps[i].I0} * 3, o1 = std::int64_t{taps[i].I1} * 3;
        const std::uint32_t wx = static_cast<std::uint32_t>(taps[i].W);
        for (int c = 0; c < 3; ++c)
          rgb[3 * i + c] =
              static_cast<float>(Mix(Mix(r0[o0 + c], r0[o1 + c], wx), Mix(r1[o0 + c], r1[o1 + c], wx), wy)) *
              kWordScale;
      }
    }
    if (job.Look) job.Look->ProcessRowAt(job.ColX.data() + s, ys, rgb, n, job.ViewZoom);
    if (job.Output) job.Output->ProcessOutputRow(job.ColU.data() + s, vs, job.Aspect, rgb, n);
    job.Display->ToDisplayRow(rgb, out + 4 * static_cast<std::int64_t>(s), n);
  }
}

// The three channels at source point (x, y); red and blue at their own places when the lens
// separates them, all scaled by the lens's vignetting gain.
inline void SampleSource(const TJob& job, double x, double y, float& r, float& g, float& b) {
  const TTap tx = AxisTap(x * job.Sx, job.W, job.Nearest);
  const TTap ty = AxisTap(y * job.Sy, job.H, job.Nearest);
  const std::uint32_t G = SampleChannel(job.Px, job.Stride, tx, ty, 1);
  std::uint32_t R, B;
  float gain = 1.0f;
  if (job.Lens) {
    double xr, yr, xb, yb;
    job.Lens->ColorAt(x, y, xr, yr, xb, yb, gain);
    R = SampleChannel(job.Px, job.Stride, AxisTap(xr * job.Sx, job.W, job.Nearest),
                      AxisTap(yr * job.Sy, job.H, job.Nearest), 0);
    B = SampleChannel(job.Px, job.Stride, AxisTap(xb * job.Sx, job.W, job.Nearest),
                      AxisTap(yb * job.Sy, job.H, job.Nearest), 2);
  } else {
    R = SampleChannel(job.Px, job.Stride, tx, ty, 0);
    B = SampleChannel(job.Px, job.Stride, tx, ty, 2);
  }
  r = static_cast<float>(R) * gain * kWordScale;
  g = static_cast<float>(G) * gain * kWordScale;
  b = static_cast<float>(B) * gain * kWordScale;
}

void GeometryRow(const TJob& job, int y) {
  if (!RowFrame(job, y)) return;
  const double oy = (y + 0.5 - job.OriginY) / job.Zoom;
  double oxs[kSpan], sxs[kSpan], sys[kSpan];
  float rgb[3 * kSpan], xs[kSpan], ys[kSpan], us[kSpan], vs[kSpan];
  if (job.Output) std::fill(vs, vs + kSpan, static_cast<float>(oy / job.OH));
  bool outside[kSpan];
  std::uint8_t* out = job.Row(y);
  for (int s = job.C0; s < job.C1; s += kSpan) {
    const int n = std::min(kSpan, job.C1 - s);
    for (int i = 0; i < n; ++i) oxs[i] = (s + i + 0.5 - job.OriginX) / job.Zoom;
    if (job.Output)
      for (int i = 0; i < n; ++i) us[i] = static_cast<float>(oxs[i] / job.OW);
    job.Geometry->OutputPointsToSource(oxs, oy, n, sxs, sys);
    for (int i = 0; i < n; ++i) {
      const double sx = sxs[i], sy = sys[i];
      // Written so that NaN lands outside: a point the geometry cannot place is background.
      outside[i] = !(sx >= -0.5 && sy >= -0.5 && sx <= job.SW + 0.5 && sy <= job.SH + 0.5);
      float* p = rgb + 3 * i;
      if (outside[i]) {
        p[0] = p[1] = p[2] = 0.0f;
        xs[i] = ys[i] = 0.0f;
        continue;
      }
      SampleSource(job, sx, sy, p[0], p[1], p[2]);
      if (job.Spots)
        MixSpot(*job.Spots, sx, sy, p, [&job](double cx, double cy, float& r, float& g, float& b) {
          SampleSource(job, cx, cy, r, g, b);
        });
      xs[i] = static_cast<float>(sx);
      ys[i] = static_cast<float>(sy);
    }
    if (job.Look) job.Look->ProcessRowAt(xs, ys, rgb, n, job.ViewZoom);
    if (job.Output) job.Output->ProcessOutputRow(us, vs, job.Aspect, rgb, n);
    std::uint8_t* o = out + 4 * static_cast<std::int64_t>(s);
    job.Display->ToDisplayRow(rgb, o, n);
    for (int i = 0; i < n; ++i)
      if (outside[i]) std::memcpy(o + 4 * i, job.Back, 4);
  }
}

}  // namespace

void RenderLinearView(const ILinearImage& source, double zoom, double originX, double originY, std::uint8_t* dest,
                      std::int64_t pitch, int destW, int destH, std::uint32_t back, const IDevelopLookRef& look,
                      const IGeometry& geometry, const IDisplayTransform& display) {
  if (geometry) {
    RenderGeometryView(source, zoom, originX, originY, dest, pitch, destW, destH, back, look, geometry, display);
    return;
  }
  TJob job;
  if (!StartJob(job, source, zoom, originX, originY, dest, pitch, destW, destH, back)) return;
  SetStages(job, look, display);
  job.NW = source->NativeWidth();
  job.NH = source->NativeHeight();
  job.Aspect = static_cast<float>(job.NW / job.NH);
  PaintedRange(job, job.NW, job.NH);

  job.ColTap.resize(static_cast<std::size_t>(destW));
  job.ColX.resize(static_cast<std::size_t>(destW));
  job.ColU.resize(static_cast<std::size_t>(destW));
  for (int x = job.C0; x < job.C1; ++x) {
    const double nx = (x + 0.5 - originX) / zoom;
    job.ColTap[static_cast<std::size_t>(x)] = AxisTap(nx * job.Sx, job.W, job.Nearest);
    job.ColX[static_cast<std::size_t>(x)] = static_cast<float>(nx);
    job.ColU[static_cast<std::size_t>(x)] = static_cast<float>(nx / job.NW);
  }
  ParallelRows(destH, [&job](std::int64_t begin, std::int64_t end) {
    for (std::int64_t y = begin; y < end; ++y) LinearRow(job, static_cast<int>(y));
  });
}

void RenderGeometryView(const ILinearImage& source, double zoom, double originX, double originY, std::uint8_t* dest,
                        std::int64_t pitch, int destW, int destH, std::uint32_t back, const IDevelopLookRef& look,
                        const IGeometry& geometry, const IDisplayTransform& display) {
  if (!geometry) throw std::invalid_argument("The geometry view needs a geometry");
  TJob job;
  if (!StartJob(job, source, zoom, originX, originY, dest, pitch, destW, destH, back)) return;
  SetStages(job, look, display);
  job.Geometry = geometry.get();
  const ILensCorrection& lens = geometry->Lens();
  job.Lens = lens && lens->HasColor() ? lens.get() : nullptr;
  job.Spots = geometry->Spots().get();
  job.SW = source->NativeWidth();
  job.SH = source->NativeHeight();
  job.OW = geometry->OutputWidth();
  job.OH = geometry->OutputHeight();
  job.Aspect = static_cast<float>(job.OW / std::max(job.OH, 1.0));
  PaintedRange(job, job.OW, job.OH);
  ParallelRows(destH, [&job](std::int64_t begin, std::int64_t end) {
    for (std::int64_t y = begin; y < end; ++y) GeometryRow(job, static_cast<int>(y));
  });
}

}  // namespace orvid
