/*
 * Reads one small buffer in both byte orders and checks that a read, seek or sub-window past the
 * end throws EReadError.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/UByteReader.h"

namespace orvid {

TEST(ByteReader, ReadsBothByteOrdersAndStopsAtTheWindow) {
  const std::vector<std::uint8_t> b = {0x12, 0x34, 0x56, 0x78, 0x3F, 0x80, 0x00, 0x00};
  TByteReader le(b.data(), b.size());
  TByteReader be(b.data(), b.size(), true);
  EXPECT_EQ(le.U16At(0), 0x3412);
  EXPECT_EQ(be.U16At(0), 0x1234);
  EXPECT_EQ(be.U32At(0), 0x12345678u);
  EXPECT_EQ(le.U32At(0), 0x78563412u);
  EXPECT_EQ(be.F32At(4), 1.0f);
  EXPECT_EQ(be.U8(), 0x12);
  EXPECT_EQ(be.U16(), 0x3456);
  // One byte and then two were read in sequence; the calls that take an offset left the position
  // alone.
  EXPECT_EQ(be.Pos(), 3u);
  EXPECT_THROW(be.U64At(1), EReadError);
  EXPECT_THROW(be.Sub(4, 5), EReadError);
  EXPECT_EQ(be.Sub(4, 4).U32At(0), 0x3F800000u);
  // The sub-window has its own bounds and counts offsets from its own start, so 4 is already
  // outside.
  EXPECT_THROW(be.Sub(4, 4).U8At(4), EReadError);
  EXPECT_THROW(be.Seek(9), EReadError);
}

TEST(ByteReader, OffsetAndCountArithmeticCannotOverflow) {
  const std::vector<std::uint8_t> b(16, 0);
  TByteReader r(b.data(), b.size());
  EXPECT_TRUE(r.Has(0, 4, 4));
  EXPECT_FALSE(r.Has(1, 4, 4));
  EXPECT_FALSE(r.Has(UINT64_MAX, 2));
  // The product is 2^64, which would wrap to 0 and seem to fit.
  EXPECT_FALSE(r.Has(8, UINT64_MAX / 2 + 1, 2));
  EXPECT_FALSE(r.Has(0, UINT64_C(1) << 62, 8));
  EXPECT_THROW(r.BytesAt(UINT64_MAX - 1, 4), EReadError);
  std::uint64_t out = 0;
  EXPECT_FALSE(CheckedMul(UINT64_MAX, 2, out));
  EXPECT_TRUE(CheckedMul(1u << 20, 1u << 20, out));
  EXPECT_EQ(out, UINT64_C(1) << 40);
}

}  // namespace orvid
