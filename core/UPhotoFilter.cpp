/*
 * Picks the photos whose rating, colour and status pass a filter. FilterPhotoPaths returns the
 * list at once for a pass-all filter; otherwise it takes the caller's marks, or those
 * LoadMarksOfPaths reads, and asks Matches about each. Paths and marks are paired by index alone.
 */
#include "core/UPhotoFilter.h"

#include <exception>

#include "core/UPhotoMarksStore.h"

namespace orvid {

TPhotoFilter DefaultPhotoFilter() { return TPhotoFilter{}; }

// Only the bits in use are compared, so a set of -1 also counts as all.
bool TPhotoFilter::IsAll() const { return (Statuses & 31) == 31 && (Colors & 255) == 255 && MinRating <= 0; }

bool TPhotoFilter::Matches(const TPhotoMarks& marks) const {
  const auto bitSet = [](std::int32_t set, int ordinal) {
    // The range is tested before the shift, which would be undefined for a negative ordinal; one
    // out of range never passes.
    return ordinal >= 0 && ordinal < 31 && (set & (std::int32_t{1} << ordinal)) != 0;
  };
  return marks.Rating >= MinRating && bitSet(Colors, static_cast<int>(marks.Color)) &&
         bitSet(Statuses, static_cast<int>(marks.Status));
}

std::vector<TPhotoMarks> LoadMarksOfPaths(const std::vector<std::string>& paths) {
  std::vector<TPhotoMarks> result;
  result.reserve(paths.size());
  for (const auto& path : paths) {
    try {
      TMarksLoadFlags flags;
      result.push_back(LoadPhotoMarks(path, flags));
    } catch (const std::exception&) {
      // A failed read still adds an entry, or later marks would slip onto the wrong paths.
      result.push_back(TPhotoMarks::None());
    }
  }
  return result;
}

std::vector<std::string> FilterPhotoPaths(const std::vector<std::string>& paths, const TPhotoFilter& filter,
                                          const std::vector<TPhotoMarks>& marks) {
  if (filter.IsAll()) return paths;
  std::vector<TPhotoMarks> read;
  const std::vector<TPhotoMarks>* use = &marks;
  if (marks.size() != paths.size()) {
    read = LoadMarksOfPaths(paths);
    use = &read;
  }
  std::vector<std::string> result;
  for (std::size_t i = 0; i < paths.size(); ++i)
    if (filter.Matches((*use)[i])) result.push_back(paths[i]);
  return result;
}

}  // namespace orvid
