#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvid {

// Heal and clone spots: each replaces a round area, or a brushed path of round width, with the
// photo's content from another place. Positions are fractions of the decoded photo (x of its
// width, y of its height); a radius is a fraction of its width.

enum class TSpotMode : std::uint8_t { smHeal, smClone };

// Per channel R, G, B: (constant, slope in x, slope in y) over the spot's normalised coordinates.
using TSpotGain = std::array<float, 9>;
inline constexpr TSpotGain kIdentitySpotGain = {1, 0, 0, 1, 0, 0, 1, 0, 0};

inline constexpr int kMaxSpots = 200;
inline constexpr int kMaxSpotPathPoints = 400;
inline constexpr double kMinSpotRadius = 0.002;
inline constexpr double kMaxSpotRadius = 0.15;

struct TSpot {
  double X = 0.5;  // centre (of a brushed spot: the middle of its path's bounding box)
  double Y = 0.5;
  double SX = 0.5;  // where the centre's replacement is read
  double SY = 0.5;
  double Radius = 0.015;  // a brushed spot: half its width
  double Feather = 0.5;   // soft outer fraction of the radius
  double Opacity = 1;
  TSpotMode Mode = TSpotMode::smHeal;
  TSpotGain Gain = kIdentitySpotGain;
  std::vector<double> Points;  // x, y pairs of the brushed path; empty for a round spot

  bool operator==(const TSpot&) const = default;
};

using TSpots = std::vector<TSpot>;

// A spot's outline in pixels.
struct TShape {
  double CX = 0;
  double CY = 0;
  double R = 0.5;            // at least half a pixel
  std::vector<double> Pts;   // the path in pixels, empty for a round spot
  double Reach = 0.5;        // how far from the centre the spot spans
  double MinX = 0;           // bounding box of everything the spot can cover
  double MinY = 0;
  double MaxX = 0;
  double MaxY = 0;
};

// One spot prepared for one image size.
struct TPxSpot {
  TShape Shape;
  double DX = 0;  // offset from a covered pixel to the pixel that replaces it
  double DY = 0;
  double Inner = 0.5;  // normalised distance up to which the weight is full
  float Opacity = 1;
  bool Heal = true;
  TSpotGain Gain = kIdentitySpotGain;
};

// Radius clamped to 0.002 .. 0.15, feather to 0 .. 1, opacity 1, identity gains, no path.
TSpot MakeSpot(double x, double y, double sx, double sy, double radius, double feather, TSpotMode mode);
// A spot along a brushed path (x, y pairs, at most 400 points kept), its source offset by (dx, dy),
// centred on the path's bounding box. Fewer than 2 numbers give a spot at (0.5, 0.5).
TSpot MakeStrokeSpot(const std::vector<double>& points, double dx, double dy, double radius, double feather,
                     TSpotMode mode);
// Moves the spot and its path; the source stays where it is.
void OffsetSpot(TSpot& spot, double dx, double dy);

TShape SpotShape(const TSpot& spot, double scaleX, double scaleY);
// Distance from (x, y) to the shape's middle line: its centre, its one path point, or the nearest
// segment of its path.
double ShapeDistance(const TShape& shape, double x, double y);
double SpotDistance(const TSpot& spot, double x, double y, double scaleX, double scaleY);

// The compact "spots" text; an empty list gives an empty text.
std::string SpotsToJson(const TSpots& spots);
// Never raises: a bad text gives an empty list, bad values their defaults.
TSpots SpotsFromJson(std::string_view text);

// The spots prepared for one image size. Immutable; Sample is called concurrently by the row loops.
class TSpotStage {
 public:
  TSpotStage(const TSpots& spots, double width, double height);

  // (x, y) in full-resolution pixels of the decoded photo. True when a spot covers it: the renderer
  // reads the photo at (cx, cy) as (r, g, b) and mixes c = c + ((r*gr, g*gg, b*gb) - c) * weight.
  // False gives cx = x, cy = y, weight 0 and gains 1. The last covering spot acts.
  bool Sample(double x, double y, double& cx, double& cy, float& weight, float& gr, float& gg, float& gb) const;
  // False when no spot can cover any point of the box x0 .. x1, y0 .. y1 (Sample gives false for
  // each of them); true when one may, and then no point of the box outside from .. to horizontally
  // is covered.
  bool MayCover(double x0, double y0, double x1, double y1) const;
  bool MayCover(double x0, double y0, double x1, double y1, double& from, double& to) const;
  // Appends 24 floats per spot, then each spot's path; offset is the pool's length on entry.
  void GpuData(std::vector<float>& luts, std::int32_t& offset, std::int32_t& count) const;

  const std::vector<TPxSpot>& Spots() const { return FSpots; }

 private:
  // Segments of one brushed spot listed per cell of a grid over its box: a cell lists the segments
  // that can lie within the radius of one of its points, so a pixel measures only those.
  struct TSegmentIndex {
    double X0 = 0;
    double Y0 = 0;
    double InvCell = 0;
    std::int32_t CellsX = 0;  // 0: no index, every segment is measured
    std::int32_t CellsY = 0;
    std::vector<std::int32_t> CellStart;  // CellsX * CellsY + 1 entries into Segments
    std::vector<std::uint16_t> Segments;  // segment i runs from point i to point i + 1
  };

  void BuildSegmentIndex(std::size_t spot, std::size_t& budget);
  double Distance(std::size_t spot, double x, double y) const;
  void BuildGrid(double width, double height);

  std::vector<TPxSpot> FSpots;
  std::vector<TSegmentIndex> FSegments;  // parallel to FSpots; empty for round spots

  // Which spots' boxes meet each cell of a grid over the union of the boxes (within a window
  // around the image); positions outside the window fall back to trying every spot.
  double FGridX0 = 0;
  double FGridY0 = 0;
  double FGridX1 = -1;
  double FGridY1 = -1;
  double FWinX0 = 0;
  double FWinY0 = 0;
  double FWinX1 = 0;
  double FWinY1 = 0;
  double FInvCell = 0;
  std::int32_t FCellsX = 0;
  std::int32_t FCellsY = 0;
  std::vector<std::int32_t> FCellStart;  // FCellsX * FCellsY + 1 entries into FCellSpots
  std::vector<std::int32_t> FCellSpots;  // spot indices in list order
};

using ISpotStage = std::shared_ptr<const TSpotStage>;

// A renderer's step for one pixel at source point (x, y): where a spot covers it, the copy read by
// read(cx, cy, r, g, b) is mixed into rgb as the stage's Sample describes.
template <class TRead>
inline void MixSpot(const TSpotStage& stage, double x, double y, float* rgb, const TRead& read) {
  double cx, cy;
  float w, gr, gg, gb;
  if (!stage.Sample(x, y, cx, cy, w, gr, gg, gb)) return;
  float r, g, b;
  read(cx, cy, r, g, b);
  rgb[0] = rgb[0] + (r * gr - rgb[0]) * w;
  rgb[1] = rgb[1] + (g * gg - rgb[1]) * w;
  rgb[2] = rgb[2] + (b * gb - rgb[2]) * w;
}

// Nil without spots or when either size is not greater than 0.
ISpotStage CreateSpotStage(const TSpots& spots, double width, double height);

}  // namespace orvid
