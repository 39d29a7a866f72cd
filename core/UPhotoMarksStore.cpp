#include "core/UPhotoMarksStore.h"

#include <cstdint>

#include "core/UDopFile.h"
#include "core/UPhotoFolder.h"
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

void TakeSharedMarks(const TPhotoMarks& from, TPhotoMarks& to) {
  to.Rating = from.Rating;
  if (from.Status == rsRejected) to.Status = rsRejected;
  else if (to.Status == rsRejected) to.Status = rsUnset;
  to.Color = from.Color;
  to.Tags = from.Tags;
  to.Normalize();
}

std::vector<std::pair<std::string, TPhotoMarks>> SavePhotoMarks(std::string_view id, const TPhotoMarks& marks,
                                                                bool& xmpWritten) {
  // The ".xmp" goes first (the ".dop" records its stamp): a ".dop" that would then be refused
  // must stop both, or the two files would disagree.
  CheckDopMarksWritable(id);
  const bool writeXmp = AppSettings().Prefs().Bool("library.writeXmp");
  const std::string xmp = XmpPath(id);

  // The siblings' marks as they stand before the ".xmp" changes; afterwards a load would merge
  // the new file, which cannot clear a label it no longer holds.
  std::vector<std::pair<std::string, TPhotoMarks>> siblings;
  if (writeXmp) {
    for (std::string& path : XmpSharers(id)) {
      try {
        CheckDopMarksWritable(path);
        TMarksLoadFlags flags;
        TPhotoMarks own = LoadPhotoMarks(path, flags);
        if (flags.TooNew || flags.Unreadable) continue;
        siblings.emplace_back(std::move(path), std::move(own));
      } catch (const std::exception&) {
        // Left to merge the ".xmp" at its next load.
      }
    }
  }

  xmpWritten = writeXmp ? WriteXmpMarks(xmp, marks) == 1 : true;
  // The stamp is taken after the ".xmp" write so that the program's own write is never merged
  // back; with writing switched off, the present file counts as seen until another program
  // changes it.
  const std::int64_t stamp = FileTimeMs(xmp);
  WriteDopMarks(id, marks, stamp);
  if (!writeXmp || !xmpWritten) return {};

  std::vector<std::pair<std::string, TPhotoMarks>> shared;
  for (auto& [path, own] : siblings) {
    TakeSharedMarks(marks, own);
    try {
      WriteDopMarks(path, own, stamp);
      shared.emplace_back(std::move(path), std::move(own));
    } catch (const std::exception&) {
    }
  }
  return shared;
}

}  // namespace orvid
