#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/UCatalogDb.h"
#include "core/UPhotoMarks.h"

namespace orvid {

// Keeps a catalogue's index in step with its photos' marks. The marks live in the sidecars; the
// index is a copy that can be rebuilt. A virtual copy has no row of its own: it shares its
// photo's. Each call is one transaction: a failure changes nothing and raises.

// Stores the photo's size, stamp, rating, colour label, review status and tags (not its notes).
// `folder` is the photo's folder as spelled, `file` its name with extension.
void IndexPhotoMarks(TCatalogDb& index, const std::string& folder, const std::string& file, const TPhotoMarks& marks,
                     std::int64_t size, std::int64_t modified);
// Removes the photo's row, its tag links and the tags no photo uses any more.
void ForgetPhoto(TCatalogDb& index, const std::string& folder, const std::string& file);
// The tags linked to at least one photo, most used first, ties by name ignoring A-Z case.
std::vector<std::string> TagsByUse(TCatalogDb& index);

}  // namespace orvid
