#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "core/UErrors.h"
#include "export/UByteSink.h"
#include "export/UExportImage.h"
#include "fixtures/TempDir.h"

namespace orvid {
namespace {

using test::ReadFile;
using test::TTempDir;

TEST(ExportImage, InitMakesABlackPictureOfTheRightLength) {
  struct TCase {
    int w, h, bits;
    std::size_t bytes, rowBytes;
  };
  const TCase cases[] = {{3, 2, 16, 36, 18}, {3, 2, 8, 18, 9}, {0, 5, 8, 0, 0}, {1, 1, 16, 6, 6}};
  for (const TCase& c : cases) {
    TExportBitmap b;
    b.Pixels.assign(7, 0xAB);
    InitExportBitmap(b, c.w, c.h, c.bits);
    EXPECT_EQ(b.Width, c.w);
    EXPECT_EQ(b.Height, c.h);
    EXPECT_EQ(b.Bits, c.bits);
    ASSERT_EQ(b.Pixels.size(), c.bytes);
    EXPECT_EQ(b.RowBytes(), c.rowBytes);
    for (const std::uint8_t v : b.Pixels) EXPECT_EQ(v, 0);
    // Unset pixels: the same shape (a large one on the pixel buffers' huge blocks).
    TExportBitmap u;
    InitExportBitmapUnset(u, c.w * 1000, c.h * 1000, c.bits);
    EXPECT_EQ(u.Pixels.size(), c.bytes * 1000000);
    EXPECT_EQ(u.RowBytes(), c.rowBytes * 1000);
  }
  EXPECT_THROW(
      {
        TExportBitmap u;
        InitExportBitmapUnset(u, -1, 2, 8);
      },
      EArgumentException);
  TExportBitmap b;
  InitExportBitmap(b, 4, 3, 16);
  EXPECT_EQ(b.Row(2) - b.Row(0), 48);
  // Copies are independent values.
  TExportBitmap copy = b;
  copy.Pixels[0] = 9;
  EXPECT_EQ(b.Pixels[0], 0);
}

TEST(ExportImage, InitRefusesWhatNoPictureCanBe) {
  struct TCase {
    int w, h, bits;
  };
  const TCase cases[] = {{-1, 2, 8}, {2, -1, 8}, {2, 2, 12}, {2, 2, 0}, {2147483647, 2147483647, 16}};
  for (const TCase& c : cases) {
    TExportBitmap b;
    InitExportBitmap(b, 2, 1, 8);
    EXPECT_THROW(InitExportBitmap(b, c.w, c.h, c.bits), EArgumentException) << c.w << " " << c.h << " " << c.bits;
    EXPECT_EQ(b.Width, 2);  // left as it was
    EXPECT_EQ(b.Pixels.size(), 6u);
  }
}

TEST(ExportImage, EncodeInfoStartsEmpty) {
  const TEncodeInfo info;
  EXPECT_TRUE(info.IccProfile.empty());
  EXPECT_TRUE(info.Exif.empty());
  EXPECT_EQ(info.Dpi, 0);
  EXPECT_EQ(info.Metadata, xmNone);
  EXPECT_TRUE(info.ExifData.Lens.empty());
  EXPECT_EQ(info.ExifData.Taken, 0);
  EXPECT_FALSE(info.ExifData.SpaceIsSrgb);
}

void WriteSample(TByteSink& s) {
  s.WriteByte(0x01);
  s.WriteU16BE(0x0203);
  s.WriteU16LE(0x0504);
  s.WriteU32BE(0x06070809);
  s.WriteU32LE(0x0D0C0B0A);
  s.Write(std::string_view("xyz"));
  s.Write(nullptr, 0);
}

const std::vector<std::uint8_t> kSample = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 'x', 'y', 'z'};

TEST(ByteSink, MemorySinkCollectsEveryByte) {
  TMemorySink m;
  WriteSample(m);
  EXPECT_EQ(m.Bytes(), kSample);
  EXPECT_EQ(m.Size(), kSample.size());
  std::vector<std::uint8_t> big(3 << 20, 7);
  m.Write(big);
  EXPECT_EQ(m.Size(), kSample.size() + big.size());
  const std::vector<std::uint8_t> taken = m.Take();
  EXPECT_EQ(taken.size(), kSample.size() + big.size());
  EXPECT_EQ(m.Size(), 0u);
  WriteSample(m);
  m.Clear();
  EXPECT_TRUE(m.Bytes().empty());
}

// Telling a sink how much is coming changes nothing written; a size no memory holds is only a hint.
TEST(ByteSink, ExpectedSizeIsOnlyAHint) {
  TMemorySink m;
  WriteSample(m);
  m.Expect(1 << 20);
  EXPECT_GE(m.Bytes().capacity(), (1u << 20) + kSample.size());
  EXPECT_NO_THROW(m.Expect(std::numeric_limits<std::uint64_t>::max()));
  WriteSample(m);
  EXPECT_EQ(m.Size(), 2 * kSample.size());
  TTempDir dir;
  TFileSink f(dir.File("a.bin"));
  f.Expect(1 << 20);
  WriteSample(f);
  f.Finish();
  EXPECT_EQ(ReadFile(dir.File("a.bin")).size(), kSample.size());
}

TEST(ByteSink, FileSinkWritesTheSameBytesInAnyBlockSizes) {
  TTempDir dir;
  const std::string path = dir.File("out.part");
  test::WriteFile(path, std::string(5000, 'o'));  // an older file of that name is truncated
  std::vector<std::uint8_t> expected;
  {
    TFileSink f(path);
    WriteSample(f);
    expected = kSample;
    // Single bytes across the block boundary, a block larger than the buffer, then small writes.
    for (int i = 0; i < (1 << 20) + 10; ++i) {
      f.WriteByte(static_cast<std::uint8_t>(i));
      expected.push_back(static_cast<std::uint8_t>(i));
    }
    std::vector<std::uint8_t> big(5 << 20);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
    f.Write(big);
    expected.insert(expected.end(), big.begin(), big.end());
    WriteSample(f);
    expected.insert(expected.end(), kSample.begin(), kSample.end());
    EXPECT_EQ(f.Size(), expected.size());
    f.Finish();
    f.Finish();  // a second call does nothing
  }
  const std::string got = ReadFile(path);
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), reinterpret_cast<const std::uint8_t*>(got.data())));
}

TEST(ByteSink, FileFailuresRaiseWithTheSystemsText) {
  TTempDir dir;
  // A missing parent folder, and a folder where the file belongs.
  try {
    TFileSink f(dir.File("missing/out.jpg"));
    FAIL();
  } catch (const EFileError& e) {
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
  }
  std::filesystem::create_directories(dir.File("taken.jpg"));
  EXPECT_THROW(TFileSink(dir.File("taken.jpg")), EFileError);
  // A link planted at the name: refused, and what it leads to keeps its bytes.
  test::WriteFile(dir.File("victim"), "victim");
  std::filesystem::create_symlink(dir.File("victim"), dir.File("linked.part"));
  EXPECT_THROW(TFileSink(dir.File("linked.part")), EFileError);
  EXPECT_EQ(ReadFile(dir.File("victim")), "victim");
  // A full disk.
  if (std::filesystem::exists("/dev/full")) {
    TFileSink f("/dev/full");
    f.Write(std::string_view("small"));  // still in the buffer
    try {
      f.Finish();
      FAIL();
    } catch (const EFileError& e) {
      EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos) << e.what();
    }
    TFileSink g("/dev/full");
    std::vector<std::uint8_t> block(2 << 20);
    EXPECT_THROW(g.Write(block), EFileError);
  }
  // Writing after Finish is an error, not a silent loss.
  TFileSink f(dir.File("done.bin"));
  f.Finish();
  f.Write(std::string_view("late"));
  EXPECT_THROW(f.Finish(), EFileError);
  EXPECT_THROW(f.Write(std::vector<std::uint8_t>(2 << 20)), EFileError);
}

}  // namespace
}  // namespace orvid
