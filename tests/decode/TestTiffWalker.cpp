/*
 * Exercises TTiffWalker on small files in memory, some made by TTiffBuilder, others put together
 * byte by byte so that counts, offsets and lengths can be wrong on purpose. A walker reads the
 * header, then directories, whose entries are used to fetch values as bytes, text, numbers or
 * typed values. It remembers the directories it has read and counts attempts, so the order of
 * calls on one walker decides what they return.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "decode/MetadataBytes.h"
#include "decode/UTiffWalker.h"
#include "fixtures/TiffBuilder.h"

namespace orvid {
namespace {

using namespace std::string_literals;
using test::B;
using test::Le32;

std::string Le16(unsigned v) { return {char(v & 0xFF), char((v >> 8) & 0xFF)}; }

// One directory entry, little-endian.
std::string Entry(unsigned tag, unsigned type, std::uint32_t count, const std::string& field) {
  // The field goes in as given and must be four bytes long, a padded value or an offset; any other
  // length would shift what follows.
  return Le16(tag) + Le16(type) + Le32(count) + field;
}

// "II" header pointing at offset 8, then the given directories and data.
std::string Tiff(const std::string& rest) { return "II*\0"s + Le32(8) + rest; }

std::vector<std::uint16_t> Tags(const std::vector<TTiffEntry>& entries) {
  std::vector<std::uint16_t> tags;
  for (const TTiffEntry& e : entries) tags.push_back(e.Tag);
  return tags;
}

TEST(TiffWalker, HeaderAndEntriesInBothByteOrders) {
  for (bool big : {false, true}) {
    test::TTiffBuilder b(big);
    b.AddIfd().Short(0x0112, {6}).Ascii(0x010F, "Make").Long(0x0201, {70000});
    b.AddIfd().Short(0x0100, {1});
    const std::string bytes = b.Build();
    TMemoryMetaStream stream(B(bytes));
    TTiffWalker w(stream, 0, bytes.size(), {});
    std::uint16_t magic = 0;
    std::uint32_t first = 0;
    ASSERT_TRUE(w.ReadHeader(magic, first));
    EXPECT_EQ(w.BigEndian(), big);
    EXPECT_EQ(magic, 42);
    std::vector<TTiffEntry> entries;
    std::uint32_t next = 0;
    ASSERT_TRUE(w.ReadDirectory(first, 0, entries, &next));
    // The builder was given 0x0112 first but writes tags in ascending order, so index 0 is the
    // text, 1 the SHORT and 2 the LONG.
    EXPECT_EQ(Tags(entries), (std::vector<std::uint16_t>{0x010F, 0x0112, 0x0201}));
    EXPECT_NE(next, 0u);
    EXPECT_EQ(entries[1].Type, ftShort);
    EXPECT_EQ(entries[1].Count, 1u);
    EXPECT_EQ(entries[2].Word, 70000u);
    EXPECT_EQ(entries[2].ByteSize(), 4u);
    TTagValue v;
    std::vector<std::uint8_t> raw;
    ASSERT_TRUE(w.ReadValue(entries[1], 1 << 20, v, raw));
    EXPECT_EQ(v.Kind, tvInt);
    EXPECT_EQ(v.Ints, (std::vector<std::int64_t>{6}));
    EXPECT_EQ(w.Text(entries[0], 256, 1 << 20), "Make");
    ASSERT_TRUE(w.ReadDirectory(next, 0, entries));
    EXPECT_EQ(Tags(entries), (std::vector<std::uint16_t>{0x0100}));
  }
  TMemoryMetaStream junk(B("XX*\0\0\0\0\0"s));
  std::uint16_t magic = 0;
  std::uint32_t first = 0;
  EXPECT_FALSE(TTiffWalker(junk, 0, 8, {}).ReadHeader(magic, first));
}

// One guard for every walk: no directory twice (by its place in the stream, whatever window it
// was reached from), none deeper than the depth, none beyond the number of reads, none at 0.
TEST(TiffWalker, GuardAgainstLoopsDepthAndCount) {
  // Count, entry and link take 2 + 12 + 4 = 18 bytes, which puts the second copy at 26.
  const std::string dir = Le16(1) + Entry(0x0112, 3, 1, Le16(1) + Le16(0)) + Le32(0);
  const std::string bytes = Tiff(dir + dir);  // directories at 8 and 26
  std::vector<TTiffEntry> entries;
  {
    TMemoryMetaStream stream(B(bytes));
    TTiffWalker w(stream, 0, bytes.size(), {});
    EXPECT_FALSE(w.ReadDirectory(0, 0, entries)) << "offset 0 is the header";
    EXPECT_TRUE(w.ReadDirectory(8, 0, entries));
    EXPECT_FALSE(w.ReadDirectory(8, 1, entries)) << "read twice";
    // A refused read empties the list, so entries of an earlier read are not mistaken for its
    // result.
    EXPECT_TRUE(entries.empty());
    EXPECT_FALSE(w.ReadDirectory(26, 5, entries)) << "too deep";
    EXPECT_TRUE(w.ReadDirectory(26, 4, entries)) << "a refusal for depth does not mark it";
    // The directory at 26 seen from a window that starts at 18 is still the same directory.
    w.SetWindow({18, bytes.size() - 18, false});
    EXPECT_FALSE(w.ReadDirectory(8, 0, entries));
  }
  {
    // Every attempt counts against the number of reads, refused ones too.
    TMemoryMetaStream stream(B(bytes));
    // Limits: 2000 entries in a directory, depth 4, three reads. The attempts at offset 0 and at
    // depth 9 use up two and the good one the third, so 26 is refused although it could be read
    // above.
    TTiffWalker w(stream, 0, bytes.size(), {2000, 4, 3});
    EXPECT_FALSE(w.ReadDirectory(0, 0, entries));
    EXPECT_FALSE(w.ReadDirectory(8, 9, entries));
    EXPECT_TRUE(w.ReadDirectory(8, 0, entries));
    EXPECT_FALSE(w.ReadDirectory(26, 0, entries));
  }
  {
    // Two windows over the same bytes at different places: offset 8 of each is its own directory.
    const std::string twice = bytes + bytes;
    TMemoryMetaStream stream(B(twice));
    TTiffWalker w(stream, 0, bytes.size(), {});
    EXPECT_TRUE(w.ReadDirectory(8, 0, entries));
    // One copy is 8 + 36 = 44 bytes long, so offset 8 here is 52 in the stream, a place not read
    // yet.
    w.SetWindow({bytes.size(), bytes.size(), false});
    EXPECT_TRUE(w.ReadDirectory(8, 0, entries));
  }
}

TEST(TiffWalker, DirectoriesThatCannotBeRead) {
  // At most two entries are allowed here, so three are refused although all 36 bytes are there;
  // two need 24 bytes, and 23 are too few. The four link bytes matter only when the caller asks
  // for the link: a file that ends right after its entries is still read without it.
  const struct {
    const char* what;
    std::string bytes;
    bool withLink;
    bool read;
  } cases[] = {
      {"no entries", Tiff(Le16(0) + Le32(0)), false, false},
      {"more entries than allowed", Tiff(Le16(3) + std::string(36, '\0')), false, false},
      {"as many as allowed", Tiff(Le16(2) + std::string(24, '\0')), false, true},
      {"entries cut", Tiff(Le16(2) + std::string(23, '\0')), false, false},
      {"link asked for but cut", Tiff(Le16(2) + std::string(24, '\0') + "\0\0"s), true, false},
      {"link there", Tiff(Le16(2) + std::string(28, '\0')), true, true},
      {"count outside the window", "II*\0"s + Le32(8), false, false},
  };
  for (const auto& c : cases) {
    TMemoryMetaStream stream(B(c.bytes));
    TTiffWalker w(stream, 0, c.bytes.size(), {2, 4, 0});
    std::vector<TTiffEntry> entries;
    std::uint32_t next = 0;
    EXPECT_EQ(w.ReadDirectory(8, 0, entries, c.withLink ? &next : nullptr), c.read) << c.what;
  }
}

TEST(TiffWalker, ValuesAreReadWithinTheirBounds) {
  // Values after the directory: 8 bytes of rationals at 50, 12 text bytes at 58.
  const std::string dir = Le16(3) + Entry(5, ftSRational, 1, Le32(50)) + Entry(7, ftUndefined, 12, Le32(58)) +
                          Entry(2, ftAscii, 12, Le32(58));
  // The directory's entries end at 8 + 2 + 3 * 12 = 46 and its link at 50, where -3 and 4 follow;
  // the text runs from 58 to the end at 70. The walker keeps the entries in file order, not by
  // tag, so e[0] is the fraction, e[1] the UNDEFINED bytes and e[2] the text.
  const std::string bytes = Tiff(dir + Le32(0) + Le32(static_cast<std::uint32_t>(-3)) + Le32(4) + " Lens A\0junk"s);
  TMemoryMetaStream stream(B(bytes));
  TTiffWalker w(stream, 0, bytes.size(), {});
  std::vector<TTiffEntry> e;
  ASSERT_TRUE(w.ReadDirectory(8, 0, e));
  std::vector<std::uint8_t> out;
  TTagValue v;
  EXPECT_TRUE(w.ValueBytes(e[1], 12, out));
  EXPECT_EQ(out.size(), 12u);
  EXPECT_FALSE(w.ValueBytes(e[1], 11, out)) << "longer than allowed";
  EXPECT_TRUE(w.ValueBytes(e[1], 5, out, true)) << "an UNDEFINED value may be cut";
  EXPECT_EQ(std::string(out.begin(), out.end()), " Lens");
  EXPECT_FALSE(w.ValueBytes(e[2], 5, out, true)) << "other types are never cut";
  EXPECT_EQ(w.Text(e[2], 12, 1 << 20), "Lens A") << "up to the first NUL, trimmed";
  EXPECT_EQ(w.Text(e[2], 11, 1 << 20), "") << "more text bytes than allowed";
  EXPECT_EQ(w.Text(e[1], 12, 1 << 20), "") << "not ASCII";
  EXPECT_EQ(w.Numbers(e[0], 1, 1 << 20), (std::vector<double>{-0.75}));
  // Too many values give an empty list, not the first 11 of the 12.
  EXPECT_TRUE(w.Numbers(e[1], 11, 1 << 20).empty()) << "more values than allowed";
  EXPECT_EQ(w.Numbers(e[2], 12, 1 << 20).front(), 0.0) << "text counts as 0";
  ASSERT_TRUE(w.ReadValue(e[0], 1 << 20, v, out));
  EXPECT_EQ(v.Kind, tvRational);
  EXPECT_EQ(v.Ints, (std::vector<std::int64_t>{-3}));
  EXPECT_EQ(v.Dens, (std::vector<std::int64_t>{4}));

  // A window that ends before the values: they are out of reach.
  TTiffWalker cut(stream, 0, 60, {});
  // This walker keeps its own record of directories read, so 8 can be read again. With the window
  // ending at 60, the fraction at 50 to 57 fits and the text at 58 to 69 does not.
  ASSERT_TRUE(cut.ReadDirectory(8, 0, e));
  EXPECT_TRUE(cut.ValueBytes(e[0], 8, out));
  EXPECT_FALSE(cut.ValueBytes(e[1], 12, out));

  const struct {
    const char* what;
    // Tag, type, count, the value field as a number, then its bytes. In the last case 32-bit
    // arithmetic would make the size 0xFFFFFFF8, and adding the offset 8 would wrap to 0, an end
    // that seems to lie inside the window.
    TTiffEntry entry;
  } refused[] = {
      {"no values", {1, ftByte, 0, 0, {}}},
      {"unknown type", {1, 14, 1, 0, {}}},
      {"type 0", {1, 0, 1, 0, {}}},
      {"offset outside", {1, ftLong, 2, 0xFFFFFFF0u, {}}},
      {"count whose size overflows 32 bits", {1, ftDouble, 0xFFFFFFFFu, 8, {}}},
  };
  for (const auto& r : refused) {
    EXPECT_FALSE(w.ValueBytes(r.entry, 1 << 20, out)) << r.what;
    EXPECT_FALSE(w.ReadValue(r.entry, 1 << 20, v, out)) << r.what;
    EXPECT_TRUE(w.Numbers(r.entry, 4096, 1 << 20).empty()) << r.what;
  }
  // An IFD-typed entry is a number for the lens reader, not a value for the rows.
  const TTiffEntry ifd{0x014A, ftIfd, 1, 1234, {0xD2, 0x04, 0, 0}};
  // One 4-byte value sits in the entry itself: D2 04 00 00 is 0x04D2, or 1234.
  EXPECT_EQ(w.Numbers(ifd, 8, 1 << 20), (std::vector<double>{1234}));
  EXPECT_FALSE(w.ReadValue(ifd, 1 << 20, v, out));
}

}  // namespace
}  // namespace orvid
