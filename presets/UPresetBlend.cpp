/*
 * Computes the edit changes that take a photo from its current state to a given share of what a
 * preset gives. PresetTargetState first builds the full result, by replacement or by adding slider
 * offsets; BlendPreset then diffs the current state against it and, below the full amount, blends
 * key by key. The key's row decides how: as a number, as a curve or as a plain switch, while a
 * grading zone's hue and saturation are blended together as one vector. A number that lands on its
 * default is written as a removal of its key.
 */
#include "presets/UPresetBlend.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/UEditKeys.h"
#include "core/UEditParams.h"
#include "core/USnapshots.h"
#include "develop/UColorGrade.h"
#include "develop/UToneCurve.h"

namespace orvid {
namespace {

// Absorbs the rounding a blend leaves: a result of 1e-12 for a default of 0 still counts as the
// default, so its key is removed.
constexpr double kEqual = 1e-9;

bool Same(double a, double b) { return std::fabs(a - b) <= kEqual; }

// The zone of "grade" + zone + component, or -1.
int GradeZoneOf(std::string_view name, std::string_view component) {
  // The length is tested first so that the subtraction below cannot wrap; 5 is the length of
  // "grade".
  if (name.size() < 5 + component.size() || !name.starts_with("grade") || !name.ends_with(component)) return -1;
  const std::string_view zone = name.substr(5, name.size() - 5 - component.size());
  for (int z = 0; z < GradeZoneCount; ++z)
    if (zone == GradeZoneName(kGradeZones[z])) return z;
  return -1;
}

// The colour-grading zone whose hue or saturation the key is, within the key's own scope; -1 otherwise.
int GradeVectorZone(std::string_view key) {
  const std::size_t dot = key.find('.');
  if (dot == std::string_view::npos) return -1;
  const std::string_view rest = key.substr(dot + 1);
  const int z = GradeZoneOf(rest, "Hue");
  return z >= 0 ? z : GradeZoneOf(rest, "Sat");
}

TEditChange NumberOrDelete(const std::string& key, double value, double defaultValue) {
  return Same(value, defaultValue) ? TEditChange::Delete(key) : TEditChange::Number(key, value);
}

TEditChange SetOrDelete(const std::string& key, bool present, const TEditValue& value) {
  if (!present) return TEditChange::Delete(key);
  TEditChange c;
  c.Key = key;
  c.Value = value;
  return c;
}

std::string CurveTextOf(bool present, const TEditValue& v) {
  return present && v.Kind != TEditValueKind::evNumber ? v.Text : std::string();
}

}  // namespace

// "m3.exposure" gives "exposure", but "m.exposure" gives nothing, since a mask needs at least one
// character before the dot. That character is not checked to be a digit.
std::string_view ParamNameOfKey(std::string_view key) {
  const std::size_t dot = key.find('.');
  if (dot == std::string_view::npos || key.empty()) return {};
  if ((key[0] == 'g' && dot == 1) || (key[0] == 'm' && dot >= 2)) return key.substr(dot + 1);
  return {};
}

std::string_view KeyScope(std::string_view key) {
  const std::size_t dot = key.find('.');
  return dot == std::string_view::npos ? std::string_view() : key.substr(0, dot);
}

bool IsCurveKey(std::string_view key) {
  const TEditKeyDef* row = FindEditKey(ParamNameOfKey(key));
  return row != nullptr && row->Blend == TKeyBlend::kbCurve;
}

// On false the caller's range is left untouched.
bool BlendRange(std::string_view key, TBlendRange& range) {
  const TEditKeyDef* row = FindEditKey(ParamNameOfKey(key));
  if (row == nullptr || (row->Blend != TKeyBlend::kbLinear && row->Blend != TKeyBlend::kbMired)) return false;
  range = TBlendRange{row->Min, row->Max, row->Default, row->Additive, !row->HalfWay,
                      row->Blend == TKeyBlend::kbMired};
  return true;
}

IEditState PresetTargetState(const IEditState& state, const TEditSnapshot& snapshot, bool addMode) {
  const IEditState& current = state ? state : EmptyEditState();
  if (!addMode) return current->Apply(EditSnapshotChanges(current, snapshot));
  std::vector<TEditChange> changes;
  changes.reserve(snapshot.Values.size());
  for (const TSnapshotValue& v : snapshot.Values) {
    TBlendRange r;
    if (v.Value.Kind == TEditValueKind::evNumber && BlendRange(v.Key, r) && r.Additive) {
      // The preset's distance from the default is added, not its value: with a default of 0 and a
      // maximum of 100, a current 90 and a preset's 20 make 110, clamped to 100.
      const double sum = std::clamp(current->Num(v.Key, r.Default) + (v.Value.Num - r.Default), r.Min, r.Max);
      changes.push_back(NumberOrDelete(v.Key, sum, r.Default));
    } else {
      // A value that is not additive overwrites the current one. Keys absent from the snapshot
      // keep their current values in add mode.
      changes.push_back(SetOrDelete(v.Key, true, v.Value));
    }
  }
  return current->Apply(changes);
}

std::vector<TEditChange> BlendPreset(const IEditState& state, const TEditSnapshot& snapshot, double amount,
                                     bool addMode) {
  if (!(amount > 0)) return {};  // also a NaN amount
  amount = std::min(amount, 1.0);
  const IEditState& current = state ? state : EmptyEditState();
  const IEditState target = PresetTargetState(current, snapshot, addMode);
  std::vector<TEditChange> diff = DiffEditStates(current, target);
  // The full amount skips the blending, so the target's exact values come out with no rounding.
  if (amount >= 1) return diff;

  std::vector<TEditChange> out;
  out.reserve(diff.size());
  // Keys already handled: a grading wheel's hue and saturation are handled together.
  std::vector<char> handled(diff.size(), 0);
  constexpr double kDeg = std::numbers::pi / 180.0;
  for (std::size_t i = 0; i < diff.size(); ++i) {
    const std::string& key = diff[i].Key;
    if (handled[i]) continue;
    TEditValue cv, tv;
    const bool hasC = current->ValueOf(key, cv);
    const bool hasT = target->ValueOf(key, tv);

    // Hue is an angle and saturation a length, so the blend runs along a straight line across the
    // colour wheel. From hue 0 to hue 90, both at saturation 100, half way is the point (50, 50):
    // hue 45, saturation about 70.7.
    if (const int zone = GradeVectorZone(key); zone >= 0) {
      const std::string_view scope = KeyScope(key);
      // A hue's row spans the whole circle; a saturation's ends at full colour.
      const TEditKeyDef& hueRow = KeyRow(GradeKey(kGradeZones[zone], "Hue"));
      const TEditKeyDef& satRow = KeyRow(GradeKey(kGradeZones[zone], "Sat"));
      const std::string hueKey = ParamKey(scope, hueRow.Name);
      const std::string satKey = ParamKey(scope, satRow.Name);
      // Both components are read on both sides even when just one of them is in the diff, since
      // the vector needs the pair.
      const double h0 = KeyNum(current, scope, hueRow), s0 = KeyNum(current, scope, satRow);
      const double h1 = KeyNum(target, scope, hueRow), s1 = KeyNum(target, scope, satRow);
      const double x0 = s0 * std::cos(h0 * kDeg), y0 = s0 * std::sin(h0 * kDeg);
      const double x1 = s1 * std::cos(h1 * kDeg), y1 = s1 * std::sin(h1 * kDeg);
      const double x = x0 + amount * (x1 - x0), y = y0 + amount * (y1 - y0);
      const double m = std::hypot(x, y);
      // Close to the centre the angle means nothing. Opposite hues of equal saturation cancel out
      // half way and end here.
      if (m < 0.5) {
        out.push_back(TEditChange::Delete(satKey));
        out.push_back(TEditChange::Delete(hueKey));
      } else {
        double hue = std::atan2(y, x) / kDeg;
        // atan2 gives -180 to 180 degrees; in a row running from 0 to 360, -30 becomes 330.
        if (hue < hueRow.Min) hue += hueRow.Max - hueRow.Min;
        out.push_back(NumberOrDelete(satKey, std::min(satRow.Max, m), satRow.Default));
        out.push_back(NumberOrDelete(hueKey, hue, hueRow.Default));
      }
      // The partner key may come later in the diff and would otherwise be written a second time.
      for (std::size_t j = i + 1; j < diff.size(); ++j)
        if (diff[j].Key == hueKey || diff[j].Key == satKey) handled[j] = 1;
      continue;
    }

    const bool numbers = (!hasC || cv.Kind == TEditValueKind::evNumber) && (!hasT || tv.Kind == TEditValueKind::evNumber);
    TBlendRange r;
    if (numbers && BlendRange(key, r)) {
      // Such a row blends as a number when both sides hold a value. With one side missing, an
      // amount of 0.49 gives no change and 0.5 gives the target's whole value or its removal.
      if (!r.Interpolated && (!hasC || !hasT)) {
        // Nothing to blend from: the value switches half way.
        if (amount >= 0.5) out.push_back(SetOrDelete(key, hasT, tv));
        continue;
      }
      const double a = hasC ? cv.Num : r.Default;
      const double b = hasT ? tv.Num : r.Default;
      double v;
      if (r.Mired && a > 0 && b > 0) {
        // Half way from 4000 to 8000 goes from 250 to 125 in 1e6 / value, so to 187.5, which is
        // about 5333 and not 6000. The test for positive values keeps the divisions valid.
        v = 1e6 / (1e6 / a + amount * (1e6 / b - 1e6 / a));
      } else {
        v = a + amount * (b - a);
      }
      out.push_back(NumberOrDelete(key, std::clamp(v, r.Min, r.Max), r.Default));
    } else if (IsCurveKey(key)) {
      const std::string blended = BlendCurve(CurveTextOf(hasC, cv), CurveTextOf(hasT, tv), amount);
      out.push_back(blended.empty() ? TEditChange::Delete(key) : TEditChange::Json(key, blended));
    } else {
      // Values with no blend of their own take the target's form at once, however small the
      // amount.
      out.push_back(SetOrDelete(key, hasT, tv));
    }
  }
  return out;
}

std::string BlendCurve(std::string_view current, std::string_view target, double amount) {
  const TCurve a = CurveFromJson(current);
  const TCurve b = CurveFromJson(target);
  // The blend is sampled where either curve has a point, so the points of both keep their place;
  // positions less than 1e-4 apart count as one.
  std::vector<double> xs;
  auto collect = [&](const TCurve& c) {
    for (const TCurvePoint& p : c)
      if (std::none_of(xs.begin(), xs.end(), [&](double x) { return std::fabs(x - p.X) < 1e-4; })) xs.push_back(p.X);
  };
  collect(a);
  collect(b);
  // Too many positions for one curve: they give way to an even grid in steps of 1/15.
  if (xs.size() > static_cast<std::size_t>(MaxCurvePoints)) {
    xs.clear();
    for (int i = 0; i < MaxCurvePoints; ++i) xs.push_back(i / 15.0);
  }
  // The second curve's positions were appended after the first's, so they are not yet in order.
  std::sort(xs.begin(), xs.end());
  TCurve points;
  points.reserve(xs.size());
  for (double x : xs) {
    const double ya = EvalCurve(a, x);
    // A current height of 0.5 and a target height of 0.7 give 0.6 at an amount of 0.5.
    points.push_back({x, std::clamp(ya + amount * (EvalCurve(b, x) - ya), 0.0, 1.0)});
  }
  points = NormalizeCurve(points);
  return IsIdentityCurve(points) ? std::string() : CurveToJson(points);
}

}  // namespace orvid
