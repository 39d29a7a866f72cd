#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "core/UErrorCause.h"

namespace orvid {

// The photos of a folder are its files with a known RAW or image extension (any letter case).
bool IsPhotoFile(std::string_view fileName);
// The same test limited to the RAW extensions; a file under a batch rename's passing name is
// told by its old name (PhotoExtension).
bool IsRawFile(std::string_view fileName);
// The extension (with its dot) that tells a photo file's kind: its own, or, for a file under a
// batch rename's passing name (shown to the user by its old name), its old name's.
std::string PhotoExtension(std::string_view path);

// The folder's photos (not those of sub-folders) sorted by the UTF-16 units of their paths, each
// followed by its virtual copies when withCopies is set. A folder that cannot be listed gives what
// was found, often nothing.
std::vector<std::string> ListPhotoFiles(const std::string& folder, bool withCopies);

// The other photos of the folder whose marks live in the same ".xmp" (a RAW+JPEG pair: the names
// differ only in their extension), as full paths in the order of the folder listing. Letter case
// counts, as it does for the ".xmp" name.
std::vector<std::string> XmpSharers(std::string_view id);

// Deletes a virtual copy (its sidecar only) or a photo with its ".dop", its ".xmp" and the sidecars
// of all its copies. False with the file and the cause in `failure` only when the main file cannot
// be deleted; the sidecars are removed on a best-effort basis.
bool DeletePhotoFiles(std::string_view id, TFailure& failure);

}  // namespace orvid
