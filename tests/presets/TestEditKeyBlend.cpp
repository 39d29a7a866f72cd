// The preset blend takes each key's range and manner from its row.
#include <gtest/gtest.h>

#include <string>

#include "core/UEditKeys.h"
#include "presets/UPresetBlend.h"

namespace orvid {
namespace {

// Walks the key table itself, so a new row is covered without a change here.
TEST(EditKeyBlend, PresetsBlendEachKeyAsItsRowSays) {
  for (const TEditKeyDef& row : kEditKeys) {
    if (row.Unscoped) continue;
    // Global and mask keys must blend alike, so both prefixes are tried.
    for (const std::string scope : {"g.", "m3."}) {
      const std::string key = scope + std::string(row.Name);
      TBlendRange r;
      const bool number = row.Blend == TKeyBlend::kbLinear || row.Blend == TKeyBlend::kbMired;
      ASSERT_EQ(BlendRange(key, r), number) << key;
      EXPECT_EQ(IsCurveKey(key), row.Blend == TKeyBlend::kbCurve) << key;
      // BlendRange returned false for curves and other keys without a numeric range, so r is not
      // read.
      if (!number) continue;
      EXPECT_EQ(r.Min, row.Min) << key;
      EXPECT_EQ(r.Max, row.Max) << key;
      EXPECT_EQ(r.Default, row.Default) << key;
      EXPECT_EQ(r.Additive, row.Additive) << key;
      // The row stores the opposite sense: HalfWay set means not interpolated.
      EXPECT_EQ(r.Interpolated, !row.HalfWay) << key;
      EXPECT_EQ(r.Mired, row.Blend == TKeyBlend::kbMired) << key;
    }
  }
}

}  // namespace
}  // namespace orvid
