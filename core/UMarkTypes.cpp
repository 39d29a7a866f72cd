/*
 * Turns a keyword into the enumeration value at its position in the keyword array, so both must
 * keep the same order: "approval" at index 3 gives rsApproval.
 */
#include "core/UMarkTypes.h"

#include "core/UText.h"

namespace orvid {

TMarkColor ParseMarkColor(std::string_view keyword) {
  for (std::size_t i = 0; i < MarkColorKeywords.size(); ++i)
    if (SameTextAZ(keyword, MarkColorKeywords[i])) return static_cast<TMarkColor>(i);
  return mcNone;
}

TReviewStatus ParseReviewStatus(std::string_view keyword) {
  for (std::size_t i = 0; i < ReviewStatusKeywords.size(); ++i)
    if (SameTextAZ(keyword, ReviewStatusKeywords[i])) return static_cast<TReviewStatus>(i);
  return rsUnset;
}

}  // namespace orvid
