#pragma once
#include <functional>
#include <memory>
#include <vector>

namespace orvid {

// Every lens correction, whatever its origin, is reduced to four radial tables sampled at fixed
// normalised radii: the distance from the optical centre over half the image diagonal.
inline constexpr int kLensTableSize = 1025;
// Entry i lies at radius i / 640, so the tables span 0 .. 1.6.
inline constexpr double kLensTableStep = 0.0015625;
inline constexpr double kLensTableScale = 640.0;

struct TLensModel {
  // Each table is empty (no correction of that kind) or holds kLensTableSize entries.
  std::vector<float> Dist;  // raw radius / corrected radius, at the corrected radius (after the zoom)
  std::vector<float> TcaR;  // scale of the red offset against green, at the raw radius
  std::vector<float> TcaB;  // the same for blue
  std::vector<float> Vig;   // gain of the pixel at the raw radius (above 1 brightens)
  double CenterX = 0;       // optical centre's offset from the image centre, in units of the
  double CenterY = 0;       // normaliser (x to the right, y downward)

  bool IsEmpty() const { return Dist.empty() && TcaR.empty() && TcaB.empty() && Vig.empty(); }
};

// A table counts only with exactly kLensTableSize entries; any other length reads as no table.
bool LensTableValid(const std::vector<float>& table);

// The lookup used everywhere (the shader too): linear between entries, clamped to the first entry
// at r <= 0 and to the last from r = 1.6 on; no table reads as 1.
double LensTableAt(const std::vector<float>& table, double r);

// The same lookup on a table known to hold kLensTableSize entries.
inline double LensTableLookup(const float* table, double r) {
  const double x = r * kLensTableScale;
  // NaN takes the first entry and infinity the last: neither reaches the integer cast.
  if (!(x > 0)) return table[0];
  if (x >= kLensTableSize - 1) return table[kLensTableSize - 1];
  const int i = static_cast<int>(x);
  const double e0 = table[i];
  const double e1 = table[i + 1];
  return e0 + (e1 - e0) * (x - i);
}

// kLensTableSize entries, entry i = f(i / 640) rounded to float.
std::vector<float> SampleLensTable(const std::function<double(double)>& f);

// Distortion and colour tables scaled as (v - 1) * amount + 1, vignetting as max(v, 1e-4) ^ amount;
// an amount within 1e-9 of 0 removes the table. The centre is kept.
TLensModel ScaleLensModel(const TLensModel& model, double distortionAmount, double colorAmount, double vignettingAmount);

// Both corrections chained: from corrected to raw a radius goes through B's distortion, then A's;
// colour and vignetting tables are multiplied; the centre is A's.
TLensModel CombinedLensModel(const TLensModel& a, const TLensModel& b);

// A model bound to one image size: maps corrected positions to raw ones and back, gives the colour
// fringe positions and the vignetting gain, and picks the zoom that keeps the corrected picture
// free of empty borders. Immutable; read concurrently by the renderers.
class TLensCorrection {
 public:
  TLensCorrection(TLensModel model, int width, int height);

  int SourceWidth() const { return FW; }
  int SourceHeight() const { return FH; }
  // The automatic zoom; 1 when none was needed or none could be found.
  double Zoom() const { return FZoom; }
  // Where a corrected position lies in the raw image, for green.
  void CorrectedToRaw(double x, double y, double& rx, double& ry) const;
  // CorrectedToRaw over `count` points in place, with identical values.
  void CorrectedToRawRow(int count, double* x, double* y) const;
  // The inverse, by bisection on the radius (for single points, not per pixel).
  void RawToCorrected(double rx, double ry, double& x, double& y) const;
  // The model has a red, blue or vignetting table; renderers skip ColorAt otherwise.
  bool HasColor() const { return FHasColor; }
  // At green's raw position: where red and blue are read, and the vignetting gain.
  void ColorAt(double rx, double ry, double& xr, double& yr, double& xb, double& yb, float& gain) const;
  // The model moves red or blue away from green (a red or blue table); without, ColorAt gives the
  // input position for both (up to rounding) and only the gain counts.
  bool ShiftsColor() const { return !FModel.TcaR.empty() || !FModel.TcaB.empty(); }
  // ColorAt's gain alone for `count` positions.
  void GainRow(int count, const double* rx, const double* ry, float* gain) const;
  // The same for `count` positions, in loops over the row.
  void ColorRow(int count, const double* rx, const double* ry, double* xr, double* yr, double* xb, double* yb,
                float* gain) const;
  // Appends the tables in the order distortion, red, blue, vignetting; each offset is the pool's
  // length before its table, -1 for a missing one.
  void GpuData(std::vector<float>& luts, int& distOffset, int& tcaROffset, int& tcaBOffset, int& vigOffset, float& cx,
               float& cy, float& norm, float& zoom) const;

  // Whether each of its radial maps (a radius times its table's value there) rises with the
  // radius: then no two places map to one, and the outline of an area maps to the outline of its
  // image.
  bool MapsOneToOne() const;

 private:
  void CorrectedToRawAt(double zoom, double x, double y, double& rx, double& ry) const;
  bool BorderFits(double zoom) const;

  TLensModel FModel;
  int FW = 0;
  int FH = 0;
  double FCX = 0;
  double FCY = 0;
  double FNorm = 1;
  // Radii are normalised by a product with 1 / FNorm, which costs less than the quotient and never
  // differs from it by more than a unit in the last place of a double.
  double FPerNorm = 1;
  double FZoom = 1;
  bool FHasColor = false;
  // With HasColor: entry i's red, blue and vignetting values (1 for a missing table) and an unused
  // fourth, so that a row's three lookups read one place.
  std::vector<float> FJoint;
};

using ILensCorrection = std::shared_ptr<const TLensCorrection>;

// Nil for an empty model or a size that is not positive.
ILensCorrection CreateLensCorrection(const TLensModel& model, int width, int height);

}  // namespace orvid
