/*
 * Checks that pictures of four bytes per pixel reject impossible sizes, pack their rows when
 * copied, and give usable memory for large and small allocations alike. Pixels are read back as
 * 32-bit values with the first byte lowest, so expected constants list the bytes in reverse.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "develop/UBgraPicture.h"
#include "develop/UPixelBufferPool.h"

namespace orvid {
namespace {

TEST(BgraPicture, SizesAndCopies) {
  EXPECT_THROW(TBgraPicture::Create(0, 5), std::invalid_argument);
  EXPECT_THROW(TBgraPicture::Create(5, -1), std::invalid_argument);
  // The height of 1 is valid, so only the width, one past the limit, can cause the throw.
  EXPECT_THROW(TBgraPicture::Create(TBgraPicture::MaxSide + 1, 1), std::invalid_argument);
  // Rows 12 bytes apart, 2 pixels wide: the copy packs them.
  const std::uint8_t rows[24] = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 9, 10, 11, 12, 13, 14, 15, 16, 0, 0, 0, 0};
  const auto copy = TBgraPicture::Copy(rows, 12, 2, 2);
  EXPECT_EQ(copy->Pitch(), 8);
  EXPECT_EQ(copy->Bytes(), 16);
  // Pixel (1, 1) starts at source byte 12 + 4 = 16, holding 13, 14, 15, 16; a copy that ignored
  // the padding would read other bytes.
  EXPECT_EQ(copy->PixelAt(1, 1), 0x100F0E0Du);
  // A pitch of 4 cannot hold a row of 2 * 4 = 8 bytes.
  EXPECT_THROW(TBgraPicture::Copy(rows, 4, 2, 2), std::invalid_argument);
}

TEST(BgraPicture, BitmapFromBgra) {
  const std::uint8_t bytes[] = {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255};
  const IBgraPicture p = BitmapFromBgra(bytes, sizeof bytes, 2, 2);
  EXPECT_EQ(p->PixelAt(0, 0), 0xFF030201u);
  EXPECT_EQ(p->PixelAt(1, 1), 0xFF0C0B0Au);
  EXPECT_THROW(BitmapFromBgra(bytes, sizeof bytes, 2, 3), std::invalid_argument);  // too few bytes
  EXPECT_THROW(BitmapFromBgra(bytes, sizeof bytes, 0, 2), std::invalid_argument);
  EXPECT_THROW(BitmapFromBgra(nullptr, 0, 1, 1), std::invalid_argument);
}

TEST(BgraPicture, LargePicturesTakeTheirMemoryInHugePages) {
  // 24 MP: on a 2 MiB boundary, every byte usable, and freed the way it came (the sanitizer checks).
  const auto big = TBgraPicture::Create(6000, 4000);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(big->Bits()) % TPixelBufferPool::HugePageBytes, 0u);
  std::memset(big->Bits(), 0x7F, static_cast<std::size_t>(big->Bytes()));
  // The last pixel covers the final four of 6000 * 4000 * 4 = 96,000,000 bytes.
  EXPECT_EQ(big->PixelAt(5999, 3999), 0x7F7F7F7Fu);
  const auto small = TBgraPicture::Create(3, 2);
  std::memset(small->Bits(), 1, 24);
  EXPECT_EQ(small->PixelAt(2, 1), 0x01010101u);
}

}  // namespace
}  // namespace orvid
