#pragma once
#include <cstdint>

namespace orvid {

// A date of the proleptic Gregorian calendar.
struct TCivilDate {
  int Year;
  int Month;  // 1 to 12
  int Day;    // 1 to 31
};

// The date `days` days after 1970-01-01 (negative: before it).
TCivilDate CivilFromDays(std::int64_t days);

// Days from 1899-12-30 (the clock of photo dates) to 1970-01-01.
inline constexpr std::int64_t kDaysFrom1899To1970 = 25569;

}  // namespace orvid
