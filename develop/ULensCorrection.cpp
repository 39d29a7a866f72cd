#include "develop/ULensCorrection.h"

#include <algorithm>
#include <cmath>

#include "core/UCpuLevels.h"

namespace orvid {

namespace {

// Outside data decides the lengths; a table of another length would be read past its end.
std::vector<float> ValidOrEmpty(std::vector<float> table) {
  if (!LensTableValid(table)) table.clear();
  return table;
}

std::vector<float> ScaleLensTable(const std::vector<float>& table, double amount, bool asPower) {
  if (!LensTableValid(table) || std::fabs(amount) < 1e-9) return {};
  std::vector<float> out(kLensTableSize);
  for (int i = 0; i < kLensTableSize; ++i) {
    const double v = table[i];
    out[i] = static_cast<float>(asPower ? std::pow(std::max(v, 1e-4), amount) : (v - 1.0) * amount + 1.0);
  }
  return out;
}

std::vector<float> ChainDist(const std::vector<float>& a, const std::vector<float>& b) {
  const bool hasA = LensTableValid(a), hasB = LensTableValid(b);
  if (!hasA) return hasB ? b : std::vector<float>{};
  if (!hasB) return a;
  return SampleLensTable([&](double r) {
    const double kb = LensTableAt(b, r);
    return kb * LensTableAt(a, r * kb);
  });
}

std::vector<float> MultiplyLensTables(const std::vector<float>& a, const std::vector<float>& b) {
  const bool hasA = LensTableValid(a), hasB = LensTableValid(b);
  if (!hasA) return hasB ? b : std::vector<float>{};
  if (!hasB) return a;
  std::vector<float> out(kLensTableSize);
  for (int i = 0; i < kLensTableSize; ++i)
    out[i] = static_cast<float>(static_cast<double>(a[i]) * static_cast<double>(b[i]));
  return out;
}

void AppendTable(std::vector<float>& luts, const std::vector<float>& table, int& offset) {
  if (table.empty()) {
    offset = -1;
    return;
  }
  offset = static_cast<int>(luts.size());
  luts.insert(luts.end(), table.begin(), table.end());
}

// The row loops, compiled for each processor level: in chunks and passes, so that the roots and
// the positions run in loops the compiler vectorises and only the table reads go one by one. Every
// lane does ColorAt's and CorrectedToRaw's operations in their order, so the values are the same.
constexpr int kChunk = 256;

// LensTableLookup over a row.
ORVID_LEVEL_BODY void LensTableRow(const float* table, const double* r, double* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = LensTableLookup(table, r[i]);
}

ORVID_LEVEL_BODY void LensDistortRowBody(double cx, double cy, double zoom, double norm, const float* dist, int count,
                                         double* x, double* y) {
  double dx[kChunk], dy[kChunk], k[kChunk];
  for (int start = 0; start < count; start += kChunk) {
    const int n = std::min(kChunk, count - start);
    double* px = x + start;
    double* py = y + start;
    for (int i = 0; i < n; ++i) {
      dx[i] = (px[i] - cx) / zoom;
      dy[i] = (py[i] - cy) / zoom;
      k[i] = std::sqrt(dx[i] * dx[i] + dy[i] * dy[i]) / norm;
    }
    if (dist)
      LensTableRow(dist, k, k, n);
    else
      for (int i = 0; i < n; ++i) k[i] = 1.0;
    for (int i = 0; i < n; ++i) {
      px[i] = cx + dx[i] * k[i];
      py[i] = cy + dy[i] * k[i];
    }
  }
}
ORVID_LEVELS(void, LensDistortRow,
             (double cx, double cy, double zoom, double norm, const float* dist, int count, double* x, double* y),
             (cx, cy, zoom, norm, dist, count, x, y))

struct TColorTables {
  double CX, CY, Norm;
  const float* Red;
  const float* Blue;
  const float* Vig;
};

ORVID_LEVEL_BODY void LensColorRowBody(const TColorTables& t, int count, const double* rx, const double* ry,
                                       double* xr, double* yr, double* xb, double* yb, float* gain) {
  const double cx = t.CX, cy = t.CY, norm = t.Norm;
  double radius[kChunk], a[kChunk], b[kChunk];
  for (int start = 0; start < count; start += kChunk) {
    const int n = std::min(kChunk, count - start);
    const double* px = rx + start;
    const double* py = ry + start;
    for (int i = 0; i < n; ++i) {
      const double dx = px[i] - cx, dy = py[i] - cy;
      radius[i] = std::sqrt(dx * dx + dy * dy) / norm;
    }
    if (t.Red)
      LensTableRow(t.Red, radius, a, n);
    else
      std::fill(a, a + n, 1.0);
    if (t.Blue)
      LensTableRow(t.Blue, radius, b, n);
    else
      std::fill(b, b + n, 1.0);
    if (t.Vig) {
      double g[kChunk];
      LensTableRow(t.Vig, radius, g, n);
      for (int i = 0; i < n; ++i) gain[start + i] = static_cast<float>(g[i]);
    } else
      std::fill(gain + start, gain + start + n, 1.0f);
    for (int i = 0; i < n; ++i) {
      const double dx = px[i] - cx, dy = py[i] - cy;
      xr[start + i] = cx + dx * a[i];
      yr[start + i] = cy + dy * a[i];
      xb[start + i] = cx + dx * b[i];
      yb[start + i] = cy + dy * b[i];
    }
  }
}
ORVID_LEVELS(void, LensColorRow,
             (const TColorTables& t, int count, const double* rx, const double* ry, double* xr, double* yr,
              double* xb, double* yb, float* gain),
             (t, count, rx, ry, xr, yr, xb, yb, gain))

}  // namespace

bool LensTableValid(const std::vector<float>& table) { return table.size() == static_cast<std::size_t>(kLensTableSize); }

double LensTableAt(const std::vector<float>& table, double r) {
  if (!LensTableValid(table)) return 1.0;
  return LensTableLookup(table.data(), r);
}

std::vector<float> SampleLensTable(const std::function<double(double)>& f) {
  std::vector<float> out(kLensTableSize);
  for (int i = 0; i < kLensTableSize; ++i) out[i] = static_cast<float>(f(i * kLensTableStep));
  return out;
}

TLensModel ScaleLensModel(const TLensModel& model, double distortionAmount, double colorAmount,
                          double vignettingAmount) {
  TLensModel out;
  out.Dist = ScaleLensTable(model.Dist, distortionAmount, false);
  out.TcaR = ScaleLensTable(model.TcaR, colorAmount, false);
  out.TcaB = ScaleLensTable(model.TcaB, colorAmount, false);
  out.Vig = ScaleLensTable(model.Vig, vignettingAmount, true);
  out.CenterX = model.CenterX;
  out.CenterY = model.CenterY;
  return out;
}

TLensModel CombinedLensModel(const TLensModel& a, const TLensModel& b) {
  TLensModel out = a;
  out.Dist = ChainDist(a.Dist, b.Dist);
  out.TcaR = MultiplyLensTables(a.TcaR, b.TcaR);
  out.TcaB = MultiplyLensTables(a.TcaB, b.TcaB);
  out.Vig = MultiplyLensTables(a.Vig, b.Vig);
  return out;
}

TLensCorrection::TLensCorrection(TLensModel model, int width, int height) : FW(width), FH(height) {
  model.Dist = ValidOrEmpty(std::move(model.Dist));
  model.TcaR = ValidOrEmpty(std::move(model.TcaR));
  model.TcaB = ValidOrEmpty(std::move(model.TcaB));
  model.Vig = ValidOrEmpty(std::move(model.Vig));
  FModel = std::move(model);

  FNorm = std::max(1.0, std::hypot(static_cast<double>(width), static_cast<double>(height)) / 2.0);
  FCX = width / 2.0 + FModel.CenterX * FNorm;
  FCY = height / 2.0 + FModel.CenterY * FNorm;
  FHasColor = !FModel.TcaR.empty() || !FModel.TcaB.empty() || !FModel.Vig.empty();

  FZoom = 1.0;
  if (!FModel.Dist.empty() && BorderFits(5.0) && !BorderFits(0.2)) {
    double lo = 0.2, hi = 5.0;
    for (int step = 0; step < 50; ++step) {
      const double mid = (lo + hi) / 2.0;
      if (BorderFits(mid))
        hi = mid;
      else
        lo = mid;
    }
    FZoom = hi;
  }
}

void TLensCorrection::CorrectedToRawAt(double zoom, double x, double y, double& rx, double& ry) const {
  const double dx = (x - FCX) / zoom;
  const double dy = (y - FCY) / zoom;
  const double k = LensTableAt(FModel.Dist, std::sqrt(dx * dx + dy * dy) / FNorm);
  rx = FCX + dx * k;
  ry = FCY + dy * k;
}

bool TLensCorrection::BorderFits(double zoom) const {
  const double w = FW, h = FH;
  auto inside = [&](double x, double y) {
    double rx = 0, ry = 0;
    CorrectedToRawAt(zoom, x, y, rx, ry);
    return rx >= -0.01 && rx <= w + 0.01 && ry >= -0.01 && ry <= h + 0.01;
  };
  for (int i = 0; i <= 64; ++i) {
    const double a = i / 64.0;
    if (!inside(a * w, 0) || !inside(a * w, h) || !inside(0, a * h) || !inside(w, a * h)) return false;
  }
  return true;
}

void TLensCorrection::CorrectedToRaw(double x, double y, double& rx, double& ry) const {
  CorrectedToRawAt(FZoom, x, y, rx, ry);
}

void TLensCorrection::CorrectedToRawRow(int count, double* x, double* y) const {
  LensDistortRow(FCX, FCY, FZoom, FNorm, FModel.Dist.empty() ? nullptr : FModel.Dist.data(), count, x, y);
}

void TLensCorrection::RawToCorrected(double rx, double ry, double& x, double& y) const {
  const double ox = rx - FCX, oy = ry - FCY;
  const double c = std::sqrt(ox * ox + oy * oy) / FNorm;
  if (c < 1e-12) {
    x = FCX;
    y = FCY;
    return;
  }
  const double z = FZoom;
  auto rawRadius = [&](double h) { return (h / z) * LensTableAt(FModel.Dist, h / z); };
  double e = 1.6;
  while (c > rawRadius(e) && e < 100) e *= 2;
  double lo = 0, hi = e, h = 0;
  for (int step = 0; step < 60; ++step) {
    h = (lo + hi) / 2.0;
    if (c > rawRadius(h))
      lo = h;
    else
      hi = h;
  }
  x = FCX + ox * h / c;
  y = FCY + oy * h / c;
}

void TLensCorrection::ColorAt(double rx, double ry, double& xr, double& yr, double& xb, double& yb,
                              float& gain) const {
  const double dx = rx - FCX, dy = ry - FCY;
  const double r = std::sqrt(dx * dx + dy * dy) / FNorm;
  const double a = LensTableAt(FModel.TcaR, r);
  const double b = LensTableAt(FModel.TcaB, r);
  xr = FCX + dx * a;
  yr = FCY + dy * a;
  xb = FCX + dx * b;
  yb = FCY + dy * b;
  gain = static_cast<float>(LensTableAt(FModel.Vig, r));
}

void TLensCorrection::ColorRow(int count, const double* rx, const double* ry, double* xr, double* yr, double* xb,
                               double* yb, float* gain) const {
  const float* red = LensTableValid(FModel.TcaR) ? FModel.TcaR.data() : nullptr;
  const float* blue = LensTableValid(FModel.TcaB) ? FModel.TcaB.data() : nullptr;
  const float* vig = LensTableValid(FModel.Vig) ? FModel.Vig.data() : nullptr;
  LensColorRow({FCX, FCY, FNorm, red, blue, vig}, count, rx, ry, xr, yr, xb, yb, gain);
}

void TLensCorrection::GainRow(int count, const double* rx, const double* ry, float* gain) const {
  const double cx = FCX, cy = FCY, norm = FNorm;
  const float* vig = LensTableValid(FModel.Vig) ? FModel.Vig.data() : nullptr;
  if (!vig) {
    std::fill(gain, gain + count, 1.0f);
    return;
  }
  for (int i = 0; i < count; ++i) {
    const double dx = rx[i] - cx, dy = ry[i] - cy;
    gain[i] = static_cast<float>(LensTableLookup(vig, std::sqrt(dx * dx + dy * dy) / norm));
  }
}

void TLensCorrection::GpuData(std::vector<float>& luts, int& distOffset, int& tcaROffset, int& tcaBOffset,
                              int& vigOffset, float& cx, float& cy, float& norm, float& zoom) const {
  AppendTable(luts, FModel.Dist, distOffset);
  AppendTable(luts, FModel.TcaR, tcaROffset);
  AppendTable(luts, FModel.TcaB, tcaBOffset);
  AppendTable(luts, FModel.Vig, vigOffset);
  cx = static_cast<float>(FCX);
  cy = static_cast<float>(FCY);
  norm = static_cast<float>(FNorm);
  zoom = static_cast<float>(FZoom);
}

ILensCorrection CreateLensCorrection(const TLensModel& model, int width, int height) {
  if (model.IsEmpty() || width <= 0 || height <= 0) return nullptr;
  return std::make_shared<const TLensCorrection>(model, width, height);
}

}  // namespace orvid
