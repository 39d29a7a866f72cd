#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/UEditState.h"

namespace orvid {

// A control point: X the perceptual input, Y the perceptual output, both 0..1.
struct TCurvePoint {
  double X = 0.0;
  double Y = 0.0;
};

// Points sorted by X.
using TCurve = std::vector<TCurvePoint>;

enum TCurveChannel { ccLuma, ccRgb, ccRed, ccGreen, ccBlue };
inline constexpr int CurveChannelCount = 5;

inline constexpr int MaxCurvePoints = 16;
// Smallest gap between the X of neighbouring points.
inline constexpr double MinCurveGap = 0.01;

// Name of the channel's curve parameter in an edit scope ("curveLuma", "curveRgb", ...).
const char* CurveKey(TCurveChannel channel);

// (0, 0) and (1, 1).
TCurve IdentityCurve();
bool IsIdentityCurve(const TCurve& points);
// 2 to 16 points, coordinates within 0..1, X rising by at least 0.01.
TCurve NormalizeCurve(const TCurve& points);

// The curve text of the edit: "[[x,y],...]" with 4 decimals; the empty text for the identity
// curve or fewer than 2 points. The points are written as they are.
std::string CurveToJson(const TCurve& points);
// A normalised curve; the identity for an empty, foreign or damaged text.
TCurve CurveFromJson(std::string_view text);

// The curve's value at x (a monotone cubic through the points), within 0..1.
double EvalCurve(const TCurve& points, double x);
// out[i] = the curve at i / n for i = 0..n; nothing for n <= 0. `out` must hold n + 1 values.
void CurveToLut(const TCurve& points, std::span<float> out, int n);

// Point edits; each returns a new curve and leaves the input alone. `index` is the new or chosen
// point, or -1 when the edit was refused and the curve comes back unchanged.
TCurve InsertCurvePoint(const TCurve& points, double x, double y, int& index);
TCurve MoveCurvePoint(const TCurve& points, int index, double x, double y);
TCurve PickCurvePoint(const TCurve& points, double x, double tolerance, int& index);
TCurve DeleteCurvePoint(const TCurve& points, int index);

// The channel's curve in an edit scope ("g", "m3"): the key's text read by CurveFromJson, so a
// missing state or key, a number or a damaged text gives the identity curve.
TCurve ReadCurve(const IEditState& state, std::string_view scope, TCurveChannel channel);

// Where a working-space pixel lies on the input axis of the channel's curve (0..1).
double CurveChannelValue(TCurveChannel channel, float r, float g, float b);

}  // namespace orvid
