/*
 * Corrects a lens's distortion, colour fringes and vignetting with tables of a factor over the
 * radius from the optical centre. The constructor checks the tables, fixes the centre and the
 * radius unit, interleaves the colour tables and searches for the zoom that keeps the corrected
 * border within the raw picture. A corrected place goes through CorrectedToRaw to its raw place,
 * from which ColorAt gives the places of red and blue and the vignetting gain. CorrectedToRawRow
 * and ColorRow do this for whole rows through the vector kernels, and RawToCorrected inverts the
 * distortion numerically.
 */
#include "develop/ULensCorrection.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>


// The row kernels, over Highway's vectors (core/UCpuLevels.h): every lane does CorrectedToRawAt's
// and ColorAt's operations in their order, so the values are theirs to the bit; the table reads go
// lane by lane.
#ifndef ORVID_DEVELOP_LENS_CORRECTION_TABLES
#define ORVID_DEVELOP_LENS_CORRECTION_TABLES
namespace orvid::lens_kernels {

// The values LensColorRow needs from a TLensCorrection, since the kernel stands outside the class.
// Joint is borrowed and must stay alive during the call.
struct TColorTables {
  double CX, CY, PerNorm;
  // Red, blue and vignetting of each entry side by side, then a fourth unused float.
  const float* Joint;
};

}  // namespace orvid::lens_kernels
#endif  // ORVID_DEVELOP_LENS_CORRECTION_TABLES

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file named here again for further CPU targets, so the path must be
// this file's own. That is also why TColorTables has its own guard and the code below the kernels
// is under HWY_ONCE.
#define HWY_TARGET_INCLUDE "develop/ULensCorrection.cpp"
#include <hwy/foreach_target.h>
#include <hwy/highway.h>

#include "core/UVectorOps-inl.h"

HWY_BEFORE_NAMESPACE();
namespace orvid::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
using lens_kernels::TColorTables;

// LensTableLookup of each lane's radius.
template <class D, class V = hn::Vec<D>>
HWY_INLINE V LensLookup(D d, const float* HWY_RESTRICT table, V r) {
  // Indices and entries are 32 bits wide against 64 for a double, so these tags give narrower
  // vectors with the same number of lanes.
  const hn::Rebind<std::int32_t, D> di;
  const hn::Rebind<float, D> df;
  const V x = hn::Mul(r, hn::Set(d, kLensTableScale));
  const auto above = hn::Gt(x, hn::Zero(d));  // not NaN either
  const auto top = hn::Ge(x, hn::Set(d, kLensTableSize - 1));
  // Lanes outside the table take index 0, so the reads stay in bounds and no NaN is converted; the
  // last line replaces their result. For the others x is below kLensTableSize - 1, so the
  // truncated index is at most kLensTableSize - 2 and the read from table + 1 still ends at the
  // last entry.
  const auto i = hn::DemoteTo(di, hn::IfThenElseZero(hn::AndNot(top, above), x));
  const V e0 = hn::PromoteTo(d, TableLanes(df, table, i));
  const V e1 = hn::PromoteTo(d, TableLanes(df, table + 1, i));
  const V v = hn::Add(e0, hn::Mul(hn::Sub(e1, e0), hn::Sub(x, hn::PromoteTo(d, i))));
  return hn::IfThenElse(above, hn::IfThenElse(top, hn::Set(d, table[kLensTableSize - 1]), v), hn::Set(d, table[0]));
}

// The places of a row through the distortion, as CorrectedToRawAt gives them, scaled by 1 / zoom and
// normalised by 1 / norm; no table is a factor of 1.
void LensDistortRow(double cx, double cy, double perZoom, double perNorm, const float* dist, int count, double* x,
                    double* y) {
  // x and y are read and overwritten in place. Both are loaded before either is stored, because
  // each result depends on both through the radius.
  StepColumns(hn::ScalableTag<double>(), 0, count, [&](auto d, std::ptrdiff_t i) HWY_ATTR {
    const auto dx = hn::Mul(hn::Sub(hn::LoadU(d, x + i), hn::Set(d, cx)), hn::Set(d, perZoom));
    const auto dy = hn::Mul(hn::Sub(hn::LoadU(d, y + i), hn::Set(d, cy)), hn::Set(d, perZoom));
    const auto r = hn::Mul(hn::Sqrt(hn::Add(hn::Mul(dx, dx), hn::Mul(dy, dy))), hn::Set(d, perNorm));
    const auto k = dist ? LensLookup(d, dist, r) : hn::Set(d, 1.0);
    hn::StoreU(hn::Add(hn::Set(d, cx), hn::Mul(dx, k)), d, x + i);
    hn::StoreU(hn::Add(hn::Set(d, cy), hn::Mul(dy, k)), d, y + i);
  });
}

// The entries' red, blue and vignetting at each lane's float offset `at` of the joint table.
template <class DF, class VI>
HWY_INLINE void JointEntries(DF df, const float* HWY_RESTRICT joint, VI at, hn::Vec<DF>& red, hn::Vec<DF>& blue,
                             hn::Vec<DF>& vig) {
  const hn::RebindToSigned<DF> di;
  HWY_ALIGN std::int32_t offset[hn::MaxLanes(di)];
  HWY_ALIGN float r[hn::MaxLanes(df)], b[hn::MaxLanes(df)], v[hn::MaxLanes(df)];
  hn::Store(at, di, offset);
  for (size_t i = 0; i < hn::Lanes(df); ++i) {
    // The offset counts floats, not entries: entry 5 starts at 20. One offset serves all three
    // factors, as they lie side by side.
    const float* entry = joint + offset[i];
    r[i] = entry[0];
    b[i] = entry[1];
    v[i] = entry[2];
  }
  red = hn::Load(df, r);
  blue = hn::Load(df, b);
  vig = hn::Load(df, v);
}

// The lanes rounded to floats as a cast rounds them, beyond the floats' range to infinity too.
template <class D>
HWY_INLINE void StoreFloats(D d, hn::Vec<D> v, float* HWY_RESTRICT out) {
  HWY_ALIGN double lanes[hn::MaxLanes(d)];
  hn::Store(v, d, lanes);
  for (size_t i = 0; i < hn::Lanes(d); ++i) out[i] = static_cast<float>(lanes[i]);
}

// ColorAt over a row. The three lookups of a radius share its place in the tables, as
// LensTableLookup finds it: the entry, the weight of the next one, and whether it weighs them at all
// (else it gives the entry alone: the first for a radius at 0 or below or NaN, the last from the
// table's end on, not weighed against itself, which could turn -0 into 0 and an infinite entry into
// NaN).
void LensColorRow(const TColorTables& t, int count, const double* rx, const double* ry, double* xr, double* yr,
                  double* xb, double* yb, float* gain) {
  StepColumns(hn::ScalableTag<double>(), 0, count, [&](auto d, std::ptrdiff_t i) HWY_ATTR {
    using V = hn::Vec<decltype(d)>;
    const hn::Rebind<std::int32_t, decltype(d)> di;
    const hn::Rebind<float, decltype(d)> df;
    const V cx = hn::Set(d, t.CX), cy = hn::Set(d, t.CY);
    const V dx = hn::Sub(hn::LoadU(d, rx + i), cx), dy = hn::Sub(hn::LoadU(d, ry + i), cy);
    const V x = hn::Mul(hn::Mul(hn::Sqrt(hn::Add(hn::Mul(dx, dx), hn::Mul(dy, dy))), hn::Set(d, t.PerNorm)),
                        hn::Set(d, kLensTableScale));
    const V last = hn::Set(d, kLensTableSize - 1);
    const auto between = hn::And(hn::Gt(x, hn::Zero(d)), hn::Lt(x, last));
    const V xi = hn::IfThenElseZero(between, x);
    const V k = hn::PromoteTo(d, hn::DemoteTo(di, xi));
    // For x = 2.25, k and entry are 2 and the weight is 0.25. From the table's end on, xi and k
    // are 0, so the weight is 0 and entry is the last one; at 0 or below, or for NaN, entry is 0.
    const V entry = hn::IfThenElse(between, k, hn::IfThenElseZero(hn::Ge(x, last), last));
    const V weight = hn::Sub(xi, k);
    // The shift multiplies by 4, the floats in one entry of the joint table.
    const auto at0 = hn::ShiftLeft<2>(hn::DemoteTo(di, entry));
    // Outside the table the next entry is the same one again, so nothing is read past the last
    // entry.
    const auto at1 = hn::ShiftLeft<2>(hn::DemoteTo(di, hn::Add(entry, hn::IfThenElseZero(between, hn::Set(d, 1.0)))));
    hn::Vec<decltype(df)> red0, blue0, vig0, red1, blue1, vig1;
    JointEntries(df, t.Joint, at0, red0, blue0, vig0);
    JointEntries(df, t.Joint, at1, red1, blue1, vig1);
    const auto weighed = [&](hn::Vec<decltype(df)> f0, hn::Vec<decltype(df)> f1) HWY_ATTR {
      const V e0 = hn::PromoteTo(d, f0), e1 = hn::PromoteTo(d, f1);
      return hn::IfThenElse(between, hn::Add(e0, hn::Mul(hn::Sub(e1, e0), weight)), e0);
    };
    const V a = weighed(red0, red1), b = weighed(blue0, blue1);
    StoreFloats(d, weighed(vig0, vig1), gain + i);
    hn::StoreU(hn::Add(cx, hn::Mul(dx, a)), d, xr + i);
    hn::StoreU(hn::Add(cy, hn::Mul(dy, a)), d, yr + i);
    hn::StoreU(hn::Add(cx, hn::Mul(dx, b)), d, xb + i);
    hn::StoreU(hn::Add(cy, hn::Mul(dy, b)), d, yb + i);
  });
}

}  // namespace orvid::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace orvid {

// Collects the versions built for each target; HWY_DYNAMIC_DISPATCH picks among them by what the
// running CPU supports.
HWY_EXPORT(LensDistortRow);
HWY_EXPORT(LensColorRow);
using lens_kernels::TColorTables;

namespace {

// Outside data decides the lengths; a table of another length would be read past its end.
std::vector<float> ValidOrEmpty(std::vector<float> table) {
  // An empty table stands for no correction: the code that reads it takes the factor as 1.
  if (!LensTableValid(table)) table.clear();
  return table;
}

// Scales the strength of a correction. Normally the distance from 1 is scaled, so 1.1 at amount
// 0.5 becomes 1.05; as a power, 4 at amount 0.5 becomes 2. An amount near 0 gives an empty table,
// which reads as 1.
std::vector<float> ScaleLensTable(const std::vector<float>& table, double amount, bool asPower) {
  if (!LensTableValid(table) || std::fabs(amount) < 1e-9) return {};
  std::vector<float> out(kLensTableSize);
  for (int i = 0; i < kLensTableSize; ++i) {
    const double v = table[i];
    // The lower limit of 1e-4 keeps std::pow from giving infinity for a factor of 0 with a
    // negative amount, or NaN for a negative factor.
    out[i] = static_cast<float>(asPower ? std::pow(std::max(v, 1e-4), amount) : (v - 1.0) * amount + 1.0);
  }
  return out;
}

// Joins two distortions into one: b moves the radius first and a is read at the moved radius, so
// the order of the arguments matters. If b gives 0.9 at r = 1, the result there is 0.9 times a's
// value at 0.9.
std::vector<float> ChainDist(const std::vector<float>& a, const std::vector<float>& b) {
  const bool hasA = LensTableValid(a), hasB = LensTableValid(b);
  if (!hasA) return hasB ? b : std::vector<float>{};
  if (!hasB) return a;
  return SampleLensTable([&](double r) {
    const double kb = LensTableAt(b, r);
    return kb * LensTableAt(a, r * kb);
  });
}

// Combines factors entry by entry at the same radius, without the shift ChainDist makes, so the
// order of a and b does not matter. A missing table counts as 1, and the other is returned
// unchanged.
std::vector<float> MultiplyLensTables(const std::vector<float>& a, const std::vector<float>& b) {
  const bool hasA = LensTableValid(a), hasB = LensTableValid(b);
  if (!hasA) return hasB ? b : std::vector<float>{};
  if (!hasB) return a;
  std::vector<float> out(kLensTableSize);
  for (int i = 0; i < kLensTableSize; ++i)
    out[i] = static_cast<float>(static_cast<double>(a[i]) * static_cast<double>(b[i]));
  return out;
}

// The offset counts floats from the start of luts, including what it held before; -1 marks a table
// that is not there.
void AppendTable(std::vector<float>& luts, const std::vector<float>& table, int& offset) {
  if (table.empty()) {
    offset = -1;
    return;
  }
  offset = static_cast<int>(luts.size());
  luts.insert(luts.end(), table.begin(), table.end());
}

}  // namespace

bool LensTableValid(const std::vector<float>& table) { return table.size() == static_cast<std::size_t>(kLensTableSize); }

double LensTableAt(const std::vector<float>& table, double r) {
  if (!LensTableValid(table)) return 1.0;
  return LensTableLookup(table.data(), r);
}

// Entry i holds f at radius i * kLensTableStep. The lookups turn a radius back into i by
// kLensTableScale, so the two constants must stay reciprocal.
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
  // Vignetting is scaled as a power because it is a gain on light, while the other tables scale a
  // radius.
  out.Vig = ScaleLensTable(model.Vig, vignettingAmount, true);
  out.CenterX = model.CenterX;
  out.CenterY = model.CenterY;
  return out;
}

TLensModel CombinedLensModel(const TLensModel& a, const TLensModel& b) {
  // The copy keeps a's centre; b's centre is not used, so b's tables are read around a's.
  TLensModel out = a;
  out.Dist = ChainDist(a.Dist, b.Dist);
  out.TcaR = MultiplyLensTables(a.TcaR, b.TcaR);
  out.TcaB = MultiplyLensTables(a.TcaB, b.TcaB);
  out.Vig = MultiplyLensTables(a.Vig, b.Vig);
  return out;
}

// The order of the steps matters: BorderFits reads the distortion table, the centre and FPerNorm,
// so all of them must be set before the zoom search.
TLensCorrection::TLensCorrection(TLensModel model, int width, int height) : FW(width), FH(height) {
  model.Dist = ValidOrEmpty(std::move(model.Dist));
  model.TcaR = ValidOrEmpty(std::move(model.TcaR));
  model.TcaB = ValidOrEmpty(std::move(model.TcaB));
  model.Vig = ValidOrEmpty(std::move(model.Vig));
  FModel = std::move(model);

  // The unit of radius is half the diagonal: 4000 x 3000 gives 2500, so with a middle centre the
  // corners lie at radius 1. The minimum of 1 keeps the reciprocal finite.
  FNorm = std::max(1.0, std::hypot(static_cast<double>(width), static_cast<double>(height)) / 2.0);
  FPerNorm = 1.0 / FNorm;
  // The model's centre is a shift in the same unit: 0.01 at a width of 4000 and a norm of 2500
  // gives 2000 + 25 = 2025.
  FCX = width / 2.0 + FModel.CenterX * FNorm;
  FCY = height / 2.0 + FModel.CenterY * FNorm;
  FHasColor = !FModel.TcaR.empty() || !FModel.TcaB.empty() || !FModel.Vig.empty();
  if (FHasColor) {
    // A missing table reads as 1, as LensTableAt gives it.
    FJoint.assign(4 * static_cast<std::size_t>(kLensTableSize), 1.0f);
    // This order decides the place within a joint entry and must match what JointEntries reads.
    const std::vector<float>* tables[3] = {&FModel.TcaR, &FModel.TcaB, &FModel.Vig};
    for (int c = 0; c < 3; ++c)
      if (!tables[c]->empty())
        for (int i = 0; i < kLensTableSize; ++i) FJoint[4 * static_cast<std::size_t>(i) + c] = (*tables[c])[i];
  }

  FZoom = 1.0;
  // The search needs a lower end that does not fit and an upper end that does; without both the
  // zoom stays 1.
  if (!FModel.Dist.empty() && BorderFits(5.0) && !BorderFits(0.2)) {
    double lo = 0.2, hi = 5.0;
    for (int step = 0; step < 50; ++step) {
      const double mid = (lo + hi) / 2.0;
      if (BorderFits(mid))
        hi = mid;
      else
        lo = mid;
    }
    // hi has been tested and fits, whereas lo does not, so hi is the one to take.
    FZoom = hi;
  }
}

// The zoom is a parameter because the constructor tries several before FZoom is settled. A larger
// zoom reads nearer the centre: at zoom 2, an offset of 100 is looked up as 50. Multiplying by the
// reciprocal, as LensDistortRow does, keeps the rounding equal; a division could differ in the
// last bit.
void TLensCorrection::CorrectedToRawAt(double zoom, double x, double y, double& rx, double& ry) const {
  const double perZoom = 1.0 / zoom;
  const double dx = (x - FCX) * perZoom;
  const double dy = (y - FCY) * perZoom;
  const double k = LensTableAt(FModel.Dist, std::sqrt(dx * dx + dy * dy) * FPerNorm);
  rx = FCX + dx * k;
  ry = FCY + dy * k;
}

// Tests 65 places along each side, corners included, because a curved border may leave the picture
// at a corner or between corners. The margin of 0.01 pixel absorbs rounding, and a NaN place
// counts as outside.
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

// Checks that the radius keeps rising through the distortion and the red and blue tables, so that
// no two radii fall on the same one. Vignetting moves nothing and is left out.
bool TLensCorrection::MapsOneToOne() const {
  for (const std::vector<float>* table : {&FModel.Dist, &FModel.TcaR, &FModel.TcaB}) {
    if (table->empty()) continue;
    const std::vector<float>& t = *table;
    // Between two entries the value is linear in the radius, so the slope of the radius times it
    // is linear too: it rises where that slope is above 0 at both ends. Past the last entry the
    // value stays.
    for (int i = 0; i + 1 < kLensTableSize; ++i) {
      const double e0 = t[static_cast<std::size_t>(i)], e1 = t[static_cast<std::size_t>(i) + 1];
      const double d = (e1 - e0) * kLensTableScale;
      // The slope of r * v(r) is v + r * v'. With a value of 0.5 at radius 1 and a slope of -0.6
      // it is -0.1, so the mapping folds back there. The negated comparisons make NaN fail too.
      if (!(e0 + i * kLensTableStep * d > 0) || !(e1 + (i + 1) * kLensTableStep * d > 0)) return false;
    }
  }
  return true;
}

void TLensCorrection::CorrectedToRaw(double x, double y, double& rx, double& ry) const {
  CorrectedToRawAt(FZoom, x, y, rx, ry);
}

void TLensCorrection::CorrectedToRawRow(int count, double* x, double* y) const {
  HWY_DYNAMIC_DISPATCH(LensDistortRow)(FCX, FCY, 1.0 / FZoom, FPerNorm, FModel.Dist.empty() ? nullptr : FModel.Dist.data(), count, x, y);
}

// Distortion acts along the radius only, so the direction from the centre is kept and just the
// corrected radius is searched for.
void TLensCorrection::RawToCorrected(double rx, double ry, double& x, double& y) const {
  const double ox = rx - FCX, oy = ry - FCY;
  const double c = std::sqrt(ox * ox + oy * oy) * FPerNorm;
  // At the centre there is no direction, and the division by c at the end would fail.
  if (c < 1e-12) {
    x = FCX;
    y = FCY;
    return;
  }
  const double perZoom = 1.0 / FZoom;
  auto rawRadius = [&](double h) { return (h * perZoom) * LensTableAt(FModel.Dist, h * perZoom); };
  // The upper bound doubles until its raw radius reaches c. The limit ends this after six
  // doublings, at 102.4, for a table whose raw radius never gets that far.
  double e = 1.6;
  while (c > rawRadius(e) && e < 100) e *= 2;
  double lo = 0, hi = e, h = 0;
  // The halving relies on the raw radius rising with h, the property MapsOneToOne tests.
  for (int step = 0; step < 60; ++step) {
    h = (lo + hi) / 2.0;
    if (c > rawRadius(h))
      lo = h;
    else
      hi = h;
  }
  // Dividing by c and multiplying by h stretches the raw offset to the corrected radius: 300
  // pixels at c = 0.1 and h = 0.11 become 330.
  x = FCX + ox * h / c;
  y = FCY + oy * h / c;
}

// Takes places that are already raw, so no zoom applies here. The three factors are read at the
// radius of the given place, not at the moved places of red and blue.
void TLensCorrection::ColorAt(double rx, double ry, double& xr, double& yr, double& xb, double& yb,
                              float& gain) const {
  const double dx = rx - FCX, dy = ry - FCY;
  const double r = std::sqrt(dx * dx + dy * dy) * FPerNorm;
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
  if (FJoint.empty()) {
    // No table: every place is green's own, as ColorAt gives it.
    for (int i = 0; i < count; ++i) {
      // The centre is subtracted and added again instead of copying rx and ry, since that may
      // round and ColorAt's results carry the same rounding.
      const double dx = rx[i] - FCX, dy = ry[i] - FCY;
      xr[i] = FCX + dx * 1.0;
      yr[i] = FCY + dy * 1.0;
      xb[i] = xr[i];
      yb[i] = yr[i];
      gain[i] = 1.0f;
    }
    return;
  }
  HWY_DYNAMIC_DISPATCH(LensColorRow)(TColorTables{FCX, FCY, FPerNorm, FJoint.data()}, count, rx, ry, xr, yr, xb, yb, gain);
}

// Gives the same gain as ColorAt but reads the vignetting table alone, without working out the
// places of red and blue.
void TLensCorrection::GainRow(int count, const double* rx, const double* ry, float* gain) const {
  const double cx = FCX, cy = FCY, perNorm = FPerNorm;
  const float* vig = LensTableValid(FModel.Vig) ? FModel.Vig.data() : nullptr;
  if (!vig) {
    std::fill(gain, gain + count, 1.0f);
    return;
  }
  for (int i = 0; i < count; ++i) {
    const double dx = rx[i] - cx, dy = ry[i] - cy;
    gain[i] = static_cast<float>(LensTableLookup(vig, std::sqrt(dx * dx + dy * dy) * perNorm));
  }
}

// Appends the tables that are present to luts, which may already hold other data. norm is the
// radius unit itself, not its reciprocal, so the receiver has to divide by it.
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

// Returns null when the model is empty or a side is not positive, so callers must test the result
// before using it.
ILensCorrection CreateLensCorrection(const TLensModel& model, int width, int height) {
  if (model.IsEmpty() || width <= 0 || height <= 0) return nullptr;
  return std::make_shared<const TLensCorrection>(model, width, height);
}

}  // namespace orvid
#endif  // HWY_ONCE
