/*
 * Holds the rules for a photo's rating, notes and tags. AddTag brings a tag into its stored form
 * with NormalizeTag and refuses one already there; Normalize applies the same rules to marks whose
 * fields were filled directly.
 */
#include "core/UPhotoMarks.h"

#include <algorithm>

#include "core/UText.h"

namespace orvid {

namespace {
bool IsTagSeparator(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',' || c == ';'; }
}  // namespace

std::string NormalizeTag(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pendingBlank = false;
  for (const char c : text) {
    if (IsTagSeparator(c)) {
      // The blank is only remembered and written before the next character kept, so none appears
      // at either end: " red,  car; " becomes "red car".
      pendingBlank = !out.empty();
      continue;
    }
    if (pendingBlank) out += ' ';
    pendingBlank = false;
    out += c;
  }
  // The cut can fall right behind a blank, which Trim then removes.
  return Trim(TruncateUtf16(out, MaxTagLength));
}

bool TPhotoMarks::IsEmpty() const {
  return Rating == 0 && Color == mcNone && Status == rsUnset && Notes.empty() && Tags.empty();
}

bool TPhotoMarks::Equals(const TPhotoMarks& o) const {
  return Rating == o.Rating && Color == o.Color && Status == o.Status && Notes == o.Notes && Tags == o.Tags;
}

bool TPhotoMarks::HasTag(std::string_view text) const {
  return std::any_of(Tags.begin(), Tags.end(), [&](const std::string& t) { return SameTextAZ(t, text); });
}

void TPhotoMarks::AddTag(std::string_view text) {
  std::string tag = NormalizeTag(text);
  if (!tag.empty() && !HasTag(tag)) Tags.push_back(std::move(tag));
}

void TPhotoMarks::RemoveTag(std::string_view text) {
  std::erase_if(Tags, [&](const std::string& t) { return SameTextAZ(t, text); });
}

void TPhotoMarks::Normalize() {
  Rating = std::clamp<std::int32_t>(Rating, 0, 5);
  if (Utf16Length(Notes) > MaxNotesLength) Notes = TruncateUtf16(Notes, MaxNotesLength);
  // The old tags are moved aside so that AddTag compares each with those already kept: of "Red"
  // and "red" the first stays.
  std::vector<std::string> old = std::move(Tags);
  Tags.clear();
  for (const std::string& t : old) AddTag(t);
}

}  // namespace orvid
