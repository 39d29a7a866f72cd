#include "core/UPhotoMarksStore.h"

#include <cstdint>

#include "core/UDopFile.h"
#include "core/USettings.h"
#include "core/UXmpFile.h"

namespace orvid {

TPhotoMarks LoadPhotoMarks(std::string_view id, TMarksLoadFlags& flags) {
  flags = TMarksLoadFlags{};
  TPhotoMarks marks;
  std::int64_t recorded = 0;
  const std::int32_t code = ReadDopMarks(id, marks, recorded);
  flags.TooNew = code == DopTooNew;
  flags.Unreadable = code == DopUnreadable;

  // The ".xmp" is taken over only when it appeared or changed since the marks were last saved;
  // nothing is written here, so every load until the next save merges the same file again.
  const std::string xmp = XmpPath(id);
  const std::int64_t stamp = FileTimeMs(xmp);
  TXmpMarks x;
  if (stamp == 0 || stamp == recorded || ReadXmpMarks(xmp, x) != 1) return marks;

  if (x.HasRating) {
    if (x.Rating == -1) {
      marks.Status = rsRejected;  // the stars stay
    } else {
      marks.Rating = x.Rating;
      if (marks.Status == rsRejected) marks.Status = rsUnset;
    }
  }
  if (x.HasLabel) marks.Color = x.Color;
  if (x.HasTags) {
    marks.Tags.clear();
    for (const std::string& tag : x.Tags) marks.AddTag(tag);
  }
  marks.Normalize();
  flags.FromXmp = true;
  return marks;
}

void SavePhotoMarks(std::string_view id, const TPhotoMarks& marks, bool& xmpWritten) {
  // The ".xmp" goes first (the ".dop" records its stamp): a ".dop" that would then be refused
  // must stop both, or the two files would disagree.
  CheckDopMarksWritable(id);
  const bool writeXmp = AppSettings().Prefs().Bool("library.writeXmp");
  const std::string xmp = XmpPath(id);
  xmpWritten = writeXmp ? WriteXmpMarks(xmp, marks) == 1 : true;
  // The stamp is taken after the ".xmp" write so that the program's own write is never merged
  // back; with writing switched off, the present file counts as seen until another program
  // changes it.
  WriteDopMarks(id, marks, FileTimeMs(xmp));
}

}  // namespace orvid
