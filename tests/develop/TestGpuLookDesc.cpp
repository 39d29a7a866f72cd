/*
 * Checks the plain data that describes looks to the GPU: clearing, default values, byte layout and
 * the reason codes. The layout test copies records into byte arrays, so moving a checked field
 * shows up as a failed offset. The last test ties the reason enum to the language resources, so a
 * reason in the tested range needs both a key and an entry per language.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/UAppLocalization.h"
#include "core/UJson.h"
#include "develop/UGpuLookDesc.h"

namespace orvid {
namespace {

TEST(GpuLookDesc, ClearEmptiesEverythingAndReleasesMemory) {
  TGpuLookDesc d;
  d.Looks.resize(3);
  d.Luts.assign(5000, 1.0f);
  d.Masks.resize(2);
  d.Comps.resize(4);
  d.MapData.assign(100, 0.5f);
  d.GlobalLook = 2;
  d.NeedsLum = d.NeedsColor = d.VignetteOn = true;
  d.RedEyeOffset = 4097;
  d.RedEyeCount = 3;
  d.Vignette = TVignetteSettings{-1.0f, 0.5f, 0.2f, 0.5f, 0.3f};
  d.Why = TGpuReason::grTooMuch;

  ClearGpuLookDesc(d);
  EXPECT_TRUE(d.Looks.empty());
  EXPECT_TRUE(d.Luts.empty());
  // clear() alone would empty the vector but may keep its buffer, so capacity is checked too.
  EXPECT_EQ(d.Luts.capacity(), 0u);
  EXPECT_TRUE(d.Masks.empty());
  EXPECT_TRUE(d.Comps.empty());
  EXPECT_TRUE(d.MapData.empty());
  // -1 rather than 0, because 0 would be a valid index into Looks.
  EXPECT_EQ(d.GlobalLook, -1);
  EXPECT_FALSE(d.NeedsLum);
  EXPECT_FALSE(d.NeedsColor);
  EXPECT_EQ(d.RedEyeOffset, 0);
  EXPECT_EQ(d.RedEyeCount, 0);
  EXPECT_FALSE(d.VignetteOn);
  EXPECT_EQ(d.Vignette.Amount, 0.0f);
  EXPECT_EQ(d.Vignette.Midpoint, 0.0f);
  EXPECT_EQ(d.Vignette.Feather, 0.0f);
  EXPECT_EQ(d.Why, TGpuReason::grNone);
}

// A fresh look record is what a describing look starts from: no tables, blocks at 0.
TEST(GpuLookDesc, FreshLookRecordHasNoTables) {
  const TGpuLookCfg c;
  EXPECT_EQ(c.Flags, 0);
  EXPECT_EQ(c.ToneOffset, -1);
  EXPECT_EQ(c.LumaOffset, -1);
  EXPECT_EQ(c.ChannelOffset, -1);
  EXPECT_EQ(c.MixerOffset, 0);
  EXPECT_EQ(c.GradeOffset, 0);
  EXPECT_EQ(c.GrainOffset, 0);
}

// The bytes handed to the GPU: fields land where the shader reads them, little-endian.
TEST(GpuLookDesc, RecordBytesAreLittleEndianAtFixedOffsets) {
  TGpuLookCfg c;
  c.Flags = 0x01020304;
  c.GrainOffset = 0x0A0B0C0D;
  unsigned char bytes[sizeof c];
  std::memcpy(bytes, &c, sizeof c);
  // Flags fills bytes 20 to 23, lowest byte first: 0x04 at 20, 0x01 at 23.
  EXPECT_EQ(bytes[20], 0x04);
  EXPECT_EQ(bytes[23], 0x01);
  EXPECT_EQ(bytes[44], 0x0D);
  EXPECT_EQ(bytes[47], 0x0A);

  TGpuCompCfg comp;
  comp.P[4] = 1.0f;  // second vector, first lane
  unsigned char cb[sizeof comp];
  std::memcpy(cb, &comp, sizeof comp);
  float v = 0;
  // P[4] lies 16 bytes into P, so finding it at byte 32 means P starts at byte 16.
  std::memcpy(&v, cb + 32, 4);
  EXPECT_EQ(v, 1.0f);
}

TEST(GpuLookDesc, EveryReasonButNoneHasATextInEveryLanguage) {
  EXPECT_TRUE(GpuReasonKey(TGpuReason::grNone).empty());
  for (TAppLanguage lang : kAppLanguages) {
    const TJson table = ParseJson(LanguageResourceText(lang));
    // Walks the enum by number, so a reason placed after grSoftware would not be tested.
    for (int r = static_cast<int>(TGpuReason::grNoCard); r <= static_cast<int>(TGpuReason::grSoftware); ++r) {
      const std::string key(GpuReasonKey(static_cast<TGpuReason>(r)));
      ASSERT_FALSE(key.empty());
      EXPECT_TRUE(table.contains(key)) << key;
    }
  }
}

}  // namespace
}  // namespace orvid
