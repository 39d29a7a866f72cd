#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "develop/ULinearImage.h"

namespace orvid {

// The main subject of a photo as a soft coverage map on a small grid (at most 320 cells on the
// long side), found by classical image processing: colours against a background learnt from the
// border, centrality and detail, then colour models refined along similar neighbours. Pure and
// deterministic: the same image always gives the same map.

struct TSubjectResult {
  std::int32_t W = 0;  // grid size
  std::int32_t H = 0;
  std::vector<std::uint8_t> Coverage;  // W * H values, row order; 0 = background, 255 = subject
  double Area = 0.0;                   // share of grid cells in the subject before softening
};

// One colour cluster in L*a*b*.
struct TCluster {
  float L = 0.0f, A = 0.0f, B = 0.0f;
  float Sigma = 0.0f;  // spread, at least 4
  float LogW = 0.0f;   // ln of the share of the samples in it
  float LogNorm = 0.0f;  // LogW - 3 ln Sigma
  float InvSigma2 = 0.0f;
};

struct TLabColor {
  float L = 0.0f, A = 0.0f, B = 0.0f;
};

// Grid masks hold 0 or 1 per cell.
using TGridMask = std::vector<std::uint8_t>;

// True with the result filled when a clearly distinct subject was found; otherwise false with an
// empty result. Nil or images smaller than 16 pixels either way give false.
bool DetectSubject(const ILinearImage& image, TSubjectResult& result);

// ---- Steps, all on the grid ----

// The grid for an image of w x h pixels: at most 320 cells on the long side, at least 16 on each.
void SubjectGridSize(int w, int h, int& gw, int& gh);
// Mean colour of each cell in L*a*b* (D50), three planes of gw * gh values in row order.
void ImageToLabGrid(const TLinearImage& image, int gw, int gh, std::vector<float>& l, std::vector<float>& a,
                    std::vector<float>& b);
// Horizontal then vertical mean of 2 radius + 1 values, edges repeated; radius <= 0 does nothing.
void BoxBlur(std::span<float> plane, int gw, int gh, int radius);
// Every k-th selected cell in row order, k = max(1, selected / maxCount).
std::vector<TLabColor> SampleColors(std::span<const std::uint8_t> mask, std::span<const float> l,
                                    std::span<const float> a, std::span<const float> b, int maxCount);
// k-means with deterministic seeding and eight rounds; up to k clusters, empty ones dropped.
std::vector<TCluster> ClusterColors(std::span<const TLabColor> samples, int k);
// The clusters holding at least minWeight of the samples; all of them when none does.
std::vector<TCluster> DropLightClusters(std::span<const TCluster> clusters, float minWeight);
// The clusters that hold much of the border: a twelfth of two sides or a third of it all.
std::vector<TCluster> BackgroundClusters(std::span<const TCluster> clusters, std::span<const float> l,
                                         std::span<const float> a, std::span<const float> b, int gw, int gh,
                                         int border);
// Least distance / Sigma; the largest float without clusters.
float NearestClusterDistance(std::span<const TCluster> clusters, const TLabColor& c);
// Greatest Gaussian log-likelihood; the lowest float without clusters.
float BestClusterScore(std::span<const TCluster> clusters, const TLabColor& c);
// Otsu's threshold on a 64-bin histogram of values in 0..1.
float OtsuThreshold(std::span<const float> values);
// Keeps the main connected regions (4-connected) and fills their holes.
void CleanSubjectMask(TGridMask& mask, std::span<const float> probability, int gw, int gh);

}  // namespace orvid
