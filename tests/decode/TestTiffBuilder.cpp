/*
 * Builds TIFF, DNG and JPEG fixtures in memory and parses the bytes again with TByteReader.
 * ReadIfd turns a directory into a map from tag to the place of its value bytes, and the tests
 * follow those offsets to values, strips, sub-directories and the next directory. They look tags
 * up with operator[], so a tag that was not written gives an empty entry at offset 0 and the check
 * reads the file header instead.
 */
#include <gtest/gtest.h>

#include <map>

#include "core/UByteReader.h"
#include "fixtures/TiffBuilder.h"

using namespace orvid;
using namespace orvid::test;

namespace {

struct TReadEntry {
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::uint32_t valueOffset = 0;  // where the value bytes start in the file
};

// Reads one directory back: tag -> entry, plus the next-directory link.
std::map<std::uint16_t, TReadEntry> ReadIfd(const TByteReader& r, std::uint32_t at, std::uint32_t* next = nullptr) {
  // Bytes per value, indexed by TIFF type number 0 to 13. Higher numbers count as one byte per
  // value, which type 99 below relies on.
  static const int kSize[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  std::map<std::uint16_t, TReadEntry> out;
  const std::uint16_t n = r.U16At(at);
  std::uint16_t last = 0;
  for (std::uint16_t i = 0; i < n; ++i) {
    const std::uint32_t e = at + 2 + i * 12;
    const std::uint16_t tag = r.U16At(e);
    // Strictly ascending, so a tag written twice fails as well.
    EXPECT_TRUE(i == 0 || tag > last) << "tags must ascend";
    last = tag;
    TReadEntry x;
    x.type = r.U16At(e + 2);
    x.count = r.U32At(e + 4);
    const std::uint64_t bytes = std::uint64_t(x.type < 14 ? kSize[x.type] : 1) * x.count;
    // Values of up to four bytes sit in the entry itself, longer ones where its field points. One
    // SHORT takes 2 bytes and stays inside; the three SHORTs of tag 258 take 6 and go outside.
    x.valueOffset = bytes <= 4 ? e + 8 : r.U32At(e + 8);
    EXPECT_TRUE(r.Has(x.valueOffset, bytes)) << "tag " << tag;
    out[tag] = x;
  }
  if (next) *next = r.U32At(at + 2 + n * 12);
  return out;
}

}  // namespace

TEST(TiffBuilder, WritesEveryKindOfEntryInBothByteOrders) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    TTiffBuilder b(big);
    TTiffIfd child;
    child.Short(1, {7}).Ascii(2, "child text");
    b.AddIfd()
        .Long(256, {4000})
        .Short(258, {8, 16, 8})
        .Ascii(271, "Maker")
        .Rational(282, {{72, 1}})
        .SRational(50721, {{-5, 10000}, {3, 2}})
        .Double(300, {1.5})
        .Float(301, {-2.25f})
        .Undefined(37500, std::string("MAKERNOTE", 9))
        .Raw(400, 99, 3, std::string("\x01\x02\x03", 3))
        .Strip(std::string(10, 'Z'))
        .Sub(34665, {child});
    b.AddIfd().Long(256, {16});
    const std::string file = b.Build();
    TByteReader r(file, big);
    ASSERT_EQ(file.substr(0, 2), big ? "MM" : "II");
    EXPECT_EQ(r.U16At(2), 42);

    std::uint32_t next = 0;
    auto ifd0 = ReadIfd(r, r.U32At(4), &next);
    EXPECT_EQ(r.U32At(ifd0[256].valueOffset), 4000u);
    EXPECT_EQ(r.U16At(ifd0[258].valueOffset + 2), 16);
    EXPECT_EQ(r.Sub(ifd0[271].valueOffset, ifd0[271].count).ReadString(6), std::string("Maker\0", 6));
    EXPECT_EQ(r.U32At(ifd0[282].valueOffset), 72u);
    EXPECT_EQ(r.I32At(ifd0[50721].valueOffset), -5);
    // The second fraction's denominator: -5, 10000, 3 and 2 lie at 0, 4, 8 and 12.
    EXPECT_EQ(r.I32At(ifd0[50721].valueOffset + 12), 2);
    EXPECT_EQ(r.F64At(ifd0[300].valueOffset), 1.5);
    EXPECT_EQ(r.F32At(ifd0[301].valueOffset), -2.25f);
    EXPECT_EQ(r.Sub(ifd0[37500].valueOffset, 9).ReadString(9), "MAKERNOTE");
    EXPECT_EQ(ifd0[400].type, 99);
    EXPECT_EQ(r.U8At(ifd0[400].valueOffset + 2), 3);
    // The strip offset points at the blob and the byte count matches it.
    EXPECT_EQ(r.U32At(ifd0[279].valueOffset), 10u);
    EXPECT_EQ(r.Sub(r.U32At(ifd0[273].valueOffset), 10).ReadString(10), std::string(10, 'Z'));
    // The sub-directory is reachable and complete.
    auto exif = ReadIfd(r, r.U32At(ifd0[34665].valueOffset));
    EXPECT_EQ(r.U16At(exif[1].valueOffset), 7);
    EXPECT_EQ(exif[2].count, 11u);
    // The chain goes on to the second directory and ends there.
    ASSERT_NE(next, 0u);
    // Starts at 1 so that the 0 expected below must come from the file.
    std::uint32_t end = 1;
    auto ifd1 = ReadIfd(r, next, &end);
    EXPECT_EQ(r.U32At(ifd1[256].valueOffset), 16u);
    EXPECT_EQ(end, 0u);
  }
}

TEST(TiffBuilder, SettingATagTwiceKeepsTheLastValue) {
  TTiffBuilder b;
  b.AddIfd().Short(274, {1}).Short(274, {6}).Ascii(271, "x").Remove(271);
  const std::string file = b.Build();
  TByteReader r(file);
  auto ifd0 = ReadIfd(r, r.U32At(4));
  EXPECT_EQ(ifd0.size(), 1u);
  EXPECT_EQ(r.U16At(ifd0[274].valueOffset), 6);
}

TEST(TiffBuilder, JpegHasItsSizeInTheFrameHeader) {
  const std::string jpeg = MakeJpeg(37, 21);
  TByteReader r(jpeg, true);
  ASSERT_EQ(r.U16At(0), 0xFFD8);
  // Segments begin after the two-byte start marker. A segment's length counts its own two bytes
  // but not its marker, hence the 2 added on each step towards the frame header.
  std::size_t p = 2;
  while (r.U8At(p) == 0xFF && r.U8At(p + 1) != 0xC0) p += 2 + r.U16At(p + 2);
  // Marker, length and one byte of precision take 5 bytes; height comes before width.
  EXPECT_EQ(r.U16At(p + 5), 21);
  EXPECT_EQ(r.U16At(p + 7), 37);
  EXPECT_EQ(r.U16At(jpeg.size() - 2), 0xFFD9);
}

TEST(TiffBuilder, DngCarriesRawImageExifAndPreviews) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    TDngOptions o;
    o.bigEndian = big;
    o.width = 8;
    o.height = 4;
    o.previews = {{true, 32, 24}, {false, 16, 12}};
    const std::string file = BuildDng(o);
    TByteReader r(file, big);
    auto ifd0 = ReadIfd(r, r.U32At(4));
    EXPECT_EQ(r.U8At(ifd0[50706].valueOffset), 1);  // DNG version
    EXPECT_EQ(r.U16At(ifd0[259].valueOffset), 7);   // the first preview is the JPEG
    // Two 4-byte offsets do not fit in the entry, so valueOffset is where their list starts: the
    // raw picture's directory first, the bitmap preview's 4 bytes on.
    ASSERT_EQ(ifd0[330].count, 2u);
    auto raw = ReadIfd(r, r.U32At(ifd0[330].valueOffset));
    EXPECT_EQ(r.U32At(raw[254].valueOffset), 0u);
    EXPECT_EQ(r.U32At(raw[279].valueOffset), 8u * 4 * 2);
    // Sensor values in the file's byte order.
    const std::uint32_t data = r.U32At(raw[273].valueOffset);
    // Row 1, column 3 of an 8-wide picture with 2-byte values is byte 22 of the strip; DngGradient
    // takes the column first.
    EXPECT_EQ(r.U16At(data + (1 * 8 + 3) * 2), DngGradient(o, 3, 1));
    auto bitmap = ReadIfd(r, r.U32At(ifd0[330].valueOffset + 4));
    EXPECT_EQ(r.U32At(bitmap[279].valueOffset), 16u * 12 * 3);
    auto exif = ReadIfd(r, r.U32At(ifd0[34665].valueOffset));
    EXPECT_EQ(r.Sub(exif[36867].valueOffset, 19).ReadString(19), o.dateTimeOriginal);
  }
}
