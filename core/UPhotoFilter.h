#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/UPhotoMarks.h"

namespace orvid {

// Which photos pass by their marks: one bit per review status and per colour label (by the
// enumerations' ordinals) and a least star rating.
struct TPhotoFilter {
  std::int32_t Statuses = 31;  // bit i lets TReviewStatus i pass; 31 = all five
  std::int32_t Colors = 255;   // bit i lets TMarkColor i pass; 255 = all eight
  std::int32_t MinRating = 0;  // 0..5; 0 lets every rating pass

  bool IsAll() const;
  bool Matches(const TPhotoMarks& marks) const;
  bool operator==(const TPhotoFilter&) const = default;
};

TPhotoFilter DefaultPhotoFilter();

// The marks of each photo key, in order; a photo whose marks cannot be read gets empty marks.
std::vector<TPhotoMarks> LoadMarksOfPaths(const std::vector<std::string>& paths);
// The paths that pass, in their order. Marks are read anew unless `marks` has one entry per path;
// a pass-all filter reads nothing.
std::vector<std::string> FilterPhotoPaths(const std::vector<std::string>& paths, const TPhotoFilter& filter,
                                          const std::vector<TPhotoMarks>& marks);

}  // namespace orvid
