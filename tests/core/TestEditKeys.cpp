// The rows of the edit keys, and the readers that take their word.
#include <gtest/gtest.h>

#include <string>

#include "core/UEditGroups.h"
#include "core/UEditKeys.h"

namespace orvid {
namespace {

TEST(EditKeys, EveryRowGivesItsGroupAndKind) {
  for (const TEditKeyDef& row : kEditKeys) {
    const std::string key = row.Unscoped ? std::string(row.Name) : "g." + std::string(row.Name);
    TEditGroup group;
    ASSERT_TRUE(EditGroupOfKey(key, group)) << key;
    EXPECT_EQ(group, row.Group) << key;
    EXPECT_EQ(EditKeyRow(key), &row) << key;
    EXPECT_EQ(EditKindIgnoresKey(TEditKind::ekRaster, key), row.RasterIgnores) << key;
    EXPECT_FALSE(EditKindIgnoresKey(TEditKind::ekRaw, key)) << key;
    if (!row.Unscoped) {
      // A mask's key has the name's row and is the masks' group; a raster ignores none of it.
      const std::string masked = "m2." + std::string(row.Name);
      EXPECT_EQ(EditKeyRow(masked), &row) << masked;
      ASSERT_TRUE(EditGroupOfKey(masked, group));
      EXPECT_EQ(group, TEditGroup::egMasks) << masked;
      EXPECT_FALSE(EditKindIgnoresKey(TEditKind::ekRaster, masked)) << masked;
    }
  }
  // Names no row lists: a family's prefix gives the group, anything else none.
  TEditGroup group;
  ASSERT_TRUE(EditGroupOfKey("g.curveHsl", group));
  EXPECT_EQ(group, TEditGroup::egCurve);
  ASSERT_TRUE(EditGroupOfKey("g.lensNew", group));
  EXPECT_EQ(group, TEditGroup::egLens);
  for (const char* key : {"g.masks", "g.Exposure", "x.exposure", "exposure", "mx.exposure"}) {
    EXPECT_FALSE(EditGroupOfKey(key, group)) << key;
    EXPECT_EQ(EditKeyRow(key), nullptr) << key;
  }
  // Only the white balance is carried between photos of one kind.
  for (int g = 0; g < kEditGroupCount; ++g)
    EXPECT_EQ(GroupIsKindBound(static_cast<TEditGroup>(g)), static_cast<TEditGroup>(g) == TEditGroup::egWhiteBalance)
        << g;
}

}  // namespace
}  // namespace orvid
