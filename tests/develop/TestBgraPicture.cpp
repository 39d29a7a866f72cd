#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

#include "develop/UBgraPicture.h"

namespace orvid {
namespace {

TEST(BgraPicture, SizesAndCopies) {
  EXPECT_THROW(TBgraPicture::Create(0, 5), std::invalid_argument);
  EXPECT_THROW(TBgraPicture::Create(5, -1), std::invalid_argument);
  EXPECT_THROW(TBgraPicture::Create(TBgraPicture::MaxSide + 1, 1), std::invalid_argument);
  // Rows 12 bytes apart, 2 pixels wide: the copy packs them.
  const std::uint8_t rows[24] = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 9, 10, 11, 12, 13, 14, 15, 16, 0, 0, 0, 0};
  const auto copy = TBgraPicture::Copy(rows, 12, 2, 2);
  EXPECT_EQ(copy->Pitch(), 8);
  EXPECT_EQ(copy->Bytes(), 16);
  EXPECT_EQ(copy->PixelAt(1, 1), 0x100F0E0Du);
  EXPECT_THROW(TBgraPicture::Copy(rows, 4, 2, 2), std::invalid_argument);
}

}  // namespace
}  // namespace orvid
