#pragma once
#include <optional>
#include <string>

#include "core/UEditGroups.h"

namespace orvid {

// What a photo can take of edits made elsewhere (a paste, a sync, a preset, the strip's menu):
// whether it can be developed here at all, and its kind, on which a white balance of the other
// kind means nothing. The carrying of edits (TEditTarget::Of, presets/UEditTransfer.h: paste, sync,
// presets) and the strip ask here.
//
// Whether a photo develops follows from a look at its file (PhotoFileMayDevelop: a stat, and a
// few of a RAW file's directories and headers) and from failures of loads and thumbnails that
// decoded it; both are kept per file as it was then (its size and time), so that a file that
// changes is judged again. Any thread.
class TPhotoIntake {
 public:
  // From the photo's name: a JPEG, PNG or TIFF file's white balance is relative, any other's (a
  // RAW file's) absolute. A virtual copy is of its file's kind.
  static TEditKind KindOf(const std::string& id);
  // Whether the photo's file, as it is now, can be developed: false when a look at it shows no
  // picture to develop or a decode of it failed. Looks at the file (a stat) and, when it is new
  // or changed since it was judged, at its structure.
  static bool Develops(const std::string& id);
  // What is known of the photo's file without touching it: the last judgement, whatever became of
  // the file since; none before the first.
  static std::optional<bool> Known(const std::string& id);
  // A decode of the photo found whether its file, as it is now, develops: a load or a thumbnail
  // failed, or a develop succeeded.
  static void Learned(const std::string& id, bool develops);
};

}  // namespace orvid
