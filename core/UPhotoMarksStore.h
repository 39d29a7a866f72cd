#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/UPhotoMarks.h"

namespace orvid {

// A photo's marks live in its ".dop" (the program's record) and its ".xmp" (shared with other
// programs). This is the one place that reads them, taking over what another program changed in
// the ".xmp" since the program last wrote it, and the one place that writes both files.

struct TMarksLoadFlags {
  bool TooNew = false;      // the ".dop" is of a newer format: show the marks, do not change them
  bool Unreadable = false;  // the ".dop" exists but cannot be read
  bool FromXmp = false;     // values of the ".xmp" were merged in
};

// Reads only files; runs on any thread. A whole-number member of the ".dop" written as a fraction
// raises EReadError; callers then use empty marks.
TPhotoMarks LoadPhotoMarks(std::string_view id, TMarksLoadFlags& flags);

// What the photos that share one ".xmp" share: rating, rejection, colour label and tags. The
// notes and any other status stay the photo's own.
void TakeSharedMarks(const TPhotoMarks& from, TPhotoMarks& to);

// Main thread only (reads the preference "library.writeXmp"). xmpWritten is false when an
// existing ".xmp" could not be read and was left unchanged. Raises what the ".dop" writer raises
// (EDopTooNew, EFileError, EReadError), then neither file was written, and EFileError when
// writing the ".xmp" fails.
// When the ".xmp" was written, the other photos that share it (XmpSharers) take the shared
// marks into their own ".dop" with the new stamp, so that none of them takes this write for
// another program's; the result is those photos with their marks as now stored. A sibling whose
// ".dop" cannot take them is left out: its next load merges the ".xmp".
std::vector<std::pair<std::string, TPhotoMarks>> SavePhotoMarks(std::string_view id, const TPhotoMarks& marks,
                                                                bool& xmpWritten);

}  // namespace orvid
