#pragma once
#include <utility>
#include <vector>

#include "develop/UMasks.h"

namespace orvid::test {

// A stroke with every field given, for tests of brush masks.
inline TBrushStroke Stroke(TBrushShape shape, double radius, double feather, bool erase, std::vector<double> points) {
  TBrushStroke s;
  s.Shape = shape;
  s.Radius = radius;
  s.Feather = feather;
  s.Erase = erase;
  s.Points = std::move(points);
  return s;
}

}  // namespace orvid::test
