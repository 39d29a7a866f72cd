#pragma once
#include <optional>
#include <string>

#include "core/UEditGroups.h"
#include "core/UErrorCause.h"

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
  // picture to develop or a decode of it failed by a fault of the file. Looks at the file (a stat)
  // and, when it is new or changed since it was judged, at its structure; a look that cannot read
  // the file judges nothing and is taken again next time. A failure learned while the look runs
  // stands.
  static bool Develops(const std::string& id);
  // What is known of the photo's file without touching it: the last judgement, whatever became of
  // the file since; none before the first.
  static std::optional<bool> Known(const std::string& id);
  // A decode of the photo developed its file, as it is now.
  static void Developed(const std::string& id);
  // A load or a thumbnail of the photo failed for this cause. Only a fault of the file itself
  // (IsFileFault) judges it one that cannot be developed; a lack of memory, a time-out, a read
  // error or a cancel leaves the judgement as it was.
  static void Failed(const std::string& id, const TErrorCause& cause);
  // Whether a failure of this cause is the file's own: its data cut short, damaged, incomplete or
  // of no format that reads. Not the memory free, the time given, the disk or share, the library
  // being there.
  static bool IsFileFault(const TErrorCause& cause);
};

}  // namespace orvid
