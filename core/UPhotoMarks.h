#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/UMarkTypes.h"

namespace orvid {

// Lengths are counted in UTF-16 units, as the stored files and other programs count them; a cut
// never splits a character.
inline constexpr std::size_t MaxTagLength = 80;
inline constexpr std::size_t MaxNotesLength = 20000;

// One tag in its stored form: runs of blanks, tabs, line breaks, commas and semicolons become one
// blank inside and vanish at the ends, so one text never gives two tags.
std::string NormalizeTag(std::string_view text);

// What the user gives a photo in the library; shared by all virtual copies of the photo.
struct TPhotoMarks {
  std::int32_t Rating = 0;  // 0 (no stars) to 5 once normalised
  TMarkColor Color = mcNone;
  TReviewStatus Status = rsUnset;  // a rejected photo is rsRejected; rejection is not a rating
  std::string Notes;
  std::vector<std::string> Tags;  // normalised, unique ignoring the case of A-Z, in the order added

  static TPhotoMarks None() { return {}; }
  bool IsEmpty() const;
  // Exact comparison, tags in order.
  bool Equals(const TPhotoMarks& other) const;
  bool operator==(const TPhotoMarks& other) const { return Equals(other); }
  // The text is compared as given, ignoring the case of A-Z.
  bool HasTag(std::string_view text) const;
  void AddTag(std::string_view text);
  void RemoveTag(std::string_view text);
  void Normalize();
};

}  // namespace orvid
