#pragma once
#include <array>
#include <string_view>

namespace orvid {

// The order of both enumerations is fixed: filters keep one bit per value in this order. Any int
// is a value of theirs (a number read from elsewhere may be out of range; users map it to none).
enum TMarkColor : int { mcNone, mcYellow, mcRed, mcOrange, mcGreen, mcAzure, mcPurple, mcWhite };
enum TReviewStatus : int { rsUnset, rsApproved, rsInProgress, rsApproval, rsRejected };

// Keywords stored in sidecars; the UI labels are "marks.color." / "marks.status." + keyword.
inline constexpr std::array<std::string_view, 8> MarkColorKeywords{"none",  "yellow", "red",    "orange",
                                                                   "green", "azure",  "purple", "white"};
inline constexpr std::array<std::string_view, 5> ReviewStatusKeywords{"unset", "approved", "inProgress", "approval",
                                                                      "rejected"};

// Keywords compare ignoring the case of A-Z; anything unrecognised is mcNone / rsUnset.
TMarkColor ParseMarkColor(std::string_view keyword);
TReviewStatus ParseReviewStatus(std::string_view keyword);

}  // namespace orvid
