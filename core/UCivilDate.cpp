/*
 * Turns a day count from 1970-01-01 into year, month and day by integer arithmetic alone, without
 * tables or time zones.
 */
#include "core/UCivilDate.h"

namespace orvid {

// Howard Hinnant's civil-from-days: eras of 400 years, years starting in March.
TCivilDate CivilFromDays(std::int64_t z) {
  z += 719468;
  // Rounds down even below zero, which plain division does not: z = -1 gives era -1 and doe
  // 146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  return {year, month, day};
}

}  // namespace orvid
