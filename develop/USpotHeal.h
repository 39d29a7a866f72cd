#pragma once
#include <span>
#include <vector>

#include "develop/ULinearImage.h"
#include "develop/USpots.h"

namespace orvid {

// Proposing a spot's source and fitting a heal spot's gains, on the linear image the viewer shows
// (any pyramid level; positions are always in full-resolution pixels). Both read only a few hundred
// sample points, so they run at interactive speed on the main thread.

// A sample position in full-resolution pixels.
struct TPt {
  double X = 0;
  double Y = 0;
  bool operator==(const TPt&) const = default;
};

// The bilinear colour (0 .. 1 a channel) at a full-resolution position; black without an image.
void SampleLinearRgb(const ILinearImage& image, double x, double y, double& r, double& g, double& b);

// Points at k radii from the shape's middle line (dropping those that fall inside a bend of a path).
std::vector<TPt> RingPoints(const TShape& shape, double k);
// Points inside the shape: its path points, or 32 points at 0.3, 0.6 and 0.9 of the radius.
std::vector<TPt> InnerPoints(const TShape& shape);

// Least squares z = a + b*u + c*v; a constant (the mean, 1 without points) when fewer than 3
// points or they do not span a plane.
void FitPlane(std::span<const double> u, std::span<const double> v, std::span<const double> z, double& a, double& b,
              double& c);

// The best of 48 places around the spot whose surroundings match the spot's (normalised). False,
// with the spot's own source, without an image, for a spot wider or taller than half the photo, or
// when no candidate lies inside the photo.
bool FindSpotSource(const ILinearImage& image, const TSpot& spot, double& sx, double& sy);

// Gains that make the source's surroundings match the target's, per channel a plane over the spot;
// identity without an image.
void FitSpotGains(const ILinearImage& image, TSpot& spot);

}  // namespace orvid
