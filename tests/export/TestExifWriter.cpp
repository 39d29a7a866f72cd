/*
 * Checks the writer of EXIF blocks from small parts up to whole blocks: one directory's bytes, the
 * conversion of numbers and dates, then the tags chosen for each metadata level and sample layout.
 * Most of the byte checks are round trips, in which the writer's output is read back by a
 * directory walker and compared by tag, count, raw field and value bytes. The last test writes
 * blocks to disk and lets exiftool judge them, so an error shared by writer and walker can still
 * show. Expected offsets are spelled out as sums of header, directory and value sizes, so adding a
 * tag shifts the numbers of the values behind it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/UErrors.h"
#include "decode/ULibRaw.h"
#include "decode/UTiffWalker.h"
#include "export/UExifWriter.h"
#include "fixtures/RunProgram.h"
#include "fixtures/TempDir.h"
#include "export/ExifFacts.h"

namespace orvid {
namespace {

using test::TTempDir;

// The entries of the directory at `offset` of a little-endian TIFF structure, read back through
// the walker the metadata reader uses, with each value's bytes.
struct TReadEntry {
  // Word is the entry's raw four-byte field: the value itself when that fits in four bytes,
  // otherwise the offset of the value from the start of the TIFF structure.
  std::uint16_t Tag, Type;
  std::uint32_t Count, Word;
  std::vector<std::uint8_t> Value;
};
// The result holds its own copies of the value bytes, so it may outlive the block passed in, and
// callers can hand over a temporary. Failures are reported with EXPECT because googletest's ASSERT
// macros return without a value and so can't be used in a function that returns one.
std::vector<TReadEntry> ReadIfd(const std::vector<std::uint8_t>& bytes, std::uint32_t offset) {
  TMemoryMetaStream stream(bytes);
  TTiffWalker walker(stream, 0, bytes.size(), {});
  std::vector<TTiffEntry> entries;
  // Starts at 1 so that the zero expected below must have been written by the walker: these
  // directories stand alone, with no next one linked.
  std::uint32_t next = 1;
  EXPECT_TRUE(walker.ReadDirectory(offset, 0, entries, &next));
  EXPECT_EQ(next, 0u);
  std::vector<TReadEntry> out;
  for (const TTiffEntry& e : entries) {
    TReadEntry r{e.Tag, e.Type, e.Count, e.Word, {}};
    EXPECT_TRUE(walker.ValueBytes(e, 1 << 20, r.Value)) << e.Tag;
    out.push_back(std::move(r));
  }
  return out;
}

// Keeps the order of the entries, so comparing the result with a list checks the order as well as
// which tags are present.
std::vector<std::uint16_t> Tags(const std::vector<TReadEntry>& entries) {
  std::vector<std::uint16_t> tags;
  for (const TReadEntry& e : entries) tags.push_back(e.Tag);
  return tags;
}

// The pointer leads into the caller's vector and holds only while that vector lives unchanged. An
// absent tag gives null.
const TReadEntry* FindEntry(const std::vector<TReadEntry>& entries, std::uint16_t tag) {
  for (const TReadEntry& e : entries)
    if (e.Tag == tag) return &e;
  return nullptr;
}


// ---- TIfd ---------------------------------------------------------------------------------------

TEST(ExifWriter, DirectoryComesOutSortedWithValuesPlacedAfterIt) {
  TIfd ifd;
  ifd.AddAscii(315, "Zoë");        // 5 bytes with the zero: value area, padded to 6
  ifd.AddAscii(272, "abc");        // 4 bytes: inside the entry
  ifd.AddShorts(258, std::vector<std::uint16_t>{8, 8, 8});  // 6 bytes
  ifd.AddRational(282, 300, 1);
  ifd.AddShort(274, 1);
  ifd.AddUndefined(36864, std::vector<std::uint8_t>{'0', '2', '3', '1'});
  ifd.AddLong(256, 70000);
  ASSERT_EQ(ifd.Count(), 7);

  // The entry count takes 2 bytes, seven entries 12 each and the link to the next directory 4. The
  // value area then holds 6 bytes for tag 258, 8 for 282 and 5 padded to 6 for 315, which makes
  // 110 in all.
  const std::uint64_t expected = 2 + 12 * 7 + 4 + 6 + 6 + 8;
  EXPECT_EQ(ifd.SerializedSize(), expected);
  // Two places are tried because value offsets count from the start of the file, not of the
  // directory. With start 8 the value area begins at 98, with start 1000 at 1090.
  for (const std::uint32_t start : {8u, 1000u}) {
    // Filler stands in for whatever precedes the directory, so that its index in the vector equals
    // the offset it was serialized for.
    std::vector<std::uint8_t> file(start, 0);
    const std::vector<std::uint8_t> dir = ifd.Serialize(start);
    ASSERT_EQ(dir.size(), expected);
    file.insert(file.end(), dir.begin(), dir.end());
    const std::vector<TReadEntry> read = ReadIfd(file, start);
    EXPECT_EQ(Tags(read), (std::vector<std::uint16_t>{256, 258, 272, 274, 282, 315, 36864}));
    // Values past 4 bytes follow the directory in tag order, each at an even place.
    const std::uint32_t area = start + 2 + 12 * 7 + 4;
    EXPECT_EQ(FindEntry(read, 258)->Word, area);
    EXPECT_EQ(FindEntry(read, 282)->Word, area + 6);
    EXPECT_EQ(FindEntry(read, 315)->Word, area + 14);
    EXPECT_EQ(FindEntry(read, 315)->Count, 5u);  // bytes, not characters
    EXPECT_EQ(FindEntry(read, 315)->Value, (std::vector<std::uint8_t>{'Z', 'o', 0xC3, 0xAB, 0}));
    EXPECT_EQ(FindEntry(read, 272)->Value, (std::vector<std::uint8_t>{'a', 'b', 'c', 0}));
    EXPECT_EQ(FindEntry(read, 272)->Word, 0x00636261u);  // left-aligned in the field
    EXPECT_EQ(FindEntry(read, 274)->Word, 1u);           // the rest of the field zero
    EXPECT_EQ(FindEntry(read, 274)->Type, 3);
    EXPECT_EQ(FindEntry(read, 282)->Value, (std::vector<std::uint8_t>{44, 1, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(FindEntry(read, 256)->Word, 70000u);
    EXPECT_EQ(FindEntry(read, 36864)->Type, 7);
    EXPECT_EQ(dir[dir.size() - 1], 0);  // the padding byte of the last value
  }
}

// Adding or setting a tag that is already there replaces its value, and its count if that differs,
// without a second entry. This lets a caller put in a zero first and the real offset once it is
// known. Entries() stays in the order of first insertion, here 273, 259, 34665; sorting shows only
// in the serialized bytes.
TEST(ExifWriter, ReplacedTagKeepsItsPlace) {
  TIfd ifd;
  ifd.AddLong(273, 0);
  ifd.AddShort(259, 1);
  ifd.AddLong(34665, 0);
  ifd.SetLongs(273, std::vector<std::uint32_t>{100, 200});
  ifd.AddShort(259, 8);
  ifd.SetLong(34665, 52);
  ASSERT_EQ(ifd.Count(), 3);
  EXPECT_EQ(ifd.Entries()[0].Tag, 273);
  EXPECT_EQ(ifd.Entries()[0].Count, 2u);
  EXPECT_EQ(ifd.Entries()[1].Tag, 259);
  EXPECT_EQ(ifd.Entries()[1].Data, (std::vector<std::uint8_t>{8, 0}));
  EXPECT_EQ(ifd.Entries()[2].Data, (std::vector<std::uint8_t>{52, 0, 0, 0}));
  ASSERT_NE(ifd.Find(259), nullptr);
  EXPECT_EQ(ifd.Find(999), nullptr);
}

TEST(ExifWriter, EmptyDirectoryAndHeader) {
  TIfd ifd;
  // Two bytes for a count of zero and four for the absent next directory.
  EXPECT_EQ(ifd.Serialize(8), std::vector<std::uint8_t>(6, 0));
  EXPECT_EQ(TiffHeader(8), (std::array<std::uint8_t, 8>{0x49, 0x49, 0x2A, 0, 8, 0, 0, 0}));
  // Four different bytes show that the offset is stored lowest byte first; with 8 alone, a swap
  // among the upper three would go unseen.
  EXPECT_EQ(TiffHeader(0x01020304), (std::array<std::uint8_t, 8>{0x49, 0x49, 0x2A, 0, 4, 3, 2, 1}));
}

TEST(ExifWriter, DirectoryPastFourGiBIsRefused) {
  TIfd ifd;
  ifd.AddAscii(270, "a longer text");
  // The directory takes 2 + 12 + 4 + 14 = 32 bytes, the text having 13 characters and a zero.
  // Starting at 0xFFFFFFF0 it would end past what a 32-bit offset can reach.
  EXPECT_THROW(ifd.Serialize(0xFFFFFFF0u), EOrvidError);
  // The latest start tried here makes the directory end exactly at 0xFFFFFFFF, which is still
  // accepted.
  EXPECT_NO_THROW(ifd.Serialize(0xFFFFFFFFu - static_cast<std::uint32_t>(ifd.SerializedSize())));
}

// ---- Numbers and dates --------------------------------------------------------------------------

TEST(ExifWriter, Rationals) {
  struct TCase {
    double x;
    std::uint32_t num, den;
  };
  // Values below one become 1 over the rounded reciprocal, as exposure times are written: 0.3
  // gives 1/3, 0.6 gives 1/2 and 0.75 gives 1/1. From one up they become hundredths, with halves
  // going to the even number: 112.5 gives 112 but 137.5 gives 138. Negative values and NaN give
  // 0/1, and too large ones stop at 4000000000/100.
  const TCase cases[] = {
      {1.0 / 250, 1, 250}, {2.8, 280, 100},   {50, 5000, 100}, {0.3, 1, 3},       {1, 100, 100},
      {1.125, 112, 100},   {1.375, 138, 100}, {0.5, 1, 2},     {0.75, 1, 1},      {0.6, 1, 2},
      {0, 0, 1},           {-2, 0, 1},        {1e9, 4000000000u, 100},
      {std::numeric_limits<double>::quiet_NaN(), 0, 1},        {std::numeric_limits<double>::infinity(), 4000000000u, 100},
      {1e-12, 1, 4294967295u},  // the denominator stays within 32 bits
  };
  for (const TCase& c : cases) {
    const TRational r = ToRational(c.x);
    EXPECT_EQ(r.Numerator, c.num) << c.x;
    EXPECT_EQ(r.Denominator, c.den) << c.x;
  }
}

// Dates are days counted from 1899-12-30, with the time of day as the fraction. A negative value
// is split at the day below it, so -0.25 is 18:00 on the 29th, not 06:00. Rounding to the
// millisecond comes before the split into fields, so it can carry into the next day. What falls
// outside the years 1 to 9999, or is NaN, gives an empty text.
TEST(ExifWriter, DateTexts) {
  struct TCase {
    double days;
    const char* text;
  };
  const TCase cases[] = {
      {RawDateTime(2024, 5, 6, 7, 8, 9), "2024:05:06 07:08:09"},
      {RawDateTime(1999, 12, 31, 23, 59, 59), "1999:12:31 23:59:59"},
      {0.4999999999, "1899:12:30 12:00:00"},  // to the millisecond first: not 11:59:59
      {1 + 86399.9994 / 86400, "1899:12:31 23:59:59"},  // the milliseconds are dropped
      {1 + 86399.9996 / 86400, "1900:01:01 00:00:00"},  // within half a millisecond of midnight
      {45292.75, "2024:01:01 18:00:00"},
      {60.5, "1900:02:28 12:00:00"},
      {61, "1900:03:01 00:00:00"},
      {-0.25, "1899:12:29 18:00:00"},
      {2958465.5, "9999:12:31 12:00:00"},
      {2958466, ""},  // the year 10000 has no four digits
      {-693594, ""},
      {std::numeric_limits<double>::quiet_NaN(), ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(ExifDateText(c.days), c.text) << c.days;
  // The first day that has a text; it is day -693593, one after the refused -693594 above.
  EXPECT_EQ(ExifDateText(RawDateTime(1, 1, 1, 0, 0, 0)), "0001:01:01 00:00:00");
}

// ---- The block ----------------------------------------------------------------------------------

TEST(ExifWriter, BlockFollowsTheMetadataLevel) {
  const TExifData full = test::SampleExifFacts();
  TExifData copyrightOnly;
  copyrightOnly.Copyright = "(c) Ada";
  TExifData shortText;
  shortText.Artist = "Bo";

  // At level xmNone even a full set of facts yields no bytes at all, not an empty TIFF structure.
  EXPECT_TRUE(BuildExifBlock(full, xmNone, esYCbCr).empty());
  EXPECT_TRUE(BuildExifBlock(TExifData{}, xmCopyright, esYCbCr).empty());
  {
    const std::vector<std::uint8_t> b = BuildExifBlock(copyrightOnly, xmCopyright, esYCbCr);
    ASSERT_GE(b.size(), 8u);
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.begin() + 8), (std::vector<std::uint8_t>{'I', 'I', 42, 0, 8, 0, 0, 0}));
    const std::vector<TReadEntry> ifd0 = ReadIfd(b, 8);
    // Beside the text, what every picture's EXIF must hold: its resolution (72 dpi unless told)
    // and how its samples stand.
    EXPECT_EQ(Tags(ifd0), (std::vector<std::uint16_t>{282, 283, 296, 531, 33432}));
    EXPECT_EQ(FindEntry(ifd0, 282)->Value, (std::vector<std::uint8_t>{72, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(FindEntry(ifd0, 296)->Word, 2u);  // inches
    EXPECT_EQ(FindEntry(ifd0, 531)->Word, 1u);  // centred
    EXPECT_EQ(FindEntry(ifd0, 33432)->Word, 8u + 66u + 16u);  // "(c) Ada" after both resolutions
    // Header 8, directory 2 + 12 * 5 + 4 = 66, two resolutions of 8 bytes each, and 7 characters
    // with their zero: 98 bytes.
    EXPECT_EQ(b.size(), 8u + 66u + 16u + 8u);
  }
  {
    TExifData dpi = copyrightOnly;
    dpi.Dpi = 300;
    const std::vector<TReadEntry> ifd0 = ReadIfd(BuildExifBlock(dpi, xmCopyright, esYCbCr), 8);
    // 300 is 0x012C, so its low byte 0x2C comes first; the denominator stays 1.
    EXPECT_EQ(FindEntry(ifd0, 283)->Value, (std::vector<std::uint8_t>{0x2C, 1, 0, 0, 1, 0, 0, 0}));
  }
  {
    const std::vector<std::uint8_t> b = BuildExifBlock(shortText, xmCopyright, esYCbCr);
    const std::vector<TReadEntry> ifd0 = ReadIfd(b, 8);
    EXPECT_EQ(Tags(ifd0), (std::vector<std::uint16_t>{282, 283, 296, 315, 531}));
    EXPECT_EQ(b.size(), 8u + 66u + 16u);  // "Bo" fits inside the entry
  }
  // Author facts only at the copyright level: no camera tags, no Exif directory.
  {
    const std::vector<TReadEntry> ifd0 = ReadIfd(BuildExifBlock(full, xmCopyright, esYCbCr), 8);
    EXPECT_EQ(Tags(ifd0), (std::vector<std::uint16_t>{282, 283, 296, 315, 531, 33432}));
  }
  // The camera level always has Orientation 1 and an Exif directory with the version and the
  // colour space, even without facts.
  {
    TExifData none;
    const std::vector<std::uint8_t> b = BuildExifBlock(none, xmCamera, esYCbCr);
    const std::vector<TReadEntry> ifd0 = ReadIfd(b, 8);
    EXPECT_EQ(Tags(ifd0), (std::vector<std::uint16_t>{274, 282, 283, 296, 531, 34665}));
    EXPECT_EQ(FindEntry(ifd0, 274)->Word, 1u);
    const std::uint32_t exifAt = FindEntry(ifd0, 34665)->Word;
    // IFD0 now has six entries, 2 + 12 * 6 + 4 = 78 bytes, and two resolutions in its value area,
    // so the Exif directory follows at 102.
    EXPECT_EQ(exifAt, 8u + 78u + 16u);
    const std::vector<TReadEntry> exif = ReadIfd(b, exifAt);
    EXPECT_EQ(Tags(exif), (std::vector<std::uint16_t>{36864, 37121, 40960, 40961}));
    EXPECT_EQ(FindEntry(exif, 36864)->Value, (std::vector<std::uint8_t>{'0', '2', '3', '1'}));
    EXPECT_EQ(FindEntry(exif, 37121)->Value, (std::vector<std::uint8_t>{1, 2, 3, 0}));  // Y Cb Cr
    EXPECT_EQ(FindEntry(exif, 40960)->Value, (std::vector<std::uint8_t>{'0', '1', '0', '0'}));
    // With SpaceIsSrgb left unset the colour space is written as 65535; the sample facts below
    // give 1.
    EXPECT_EQ(FindEntry(exif, 40961)->Word, 65535u);
    // All four Exif values fit in their entries, so the directory is 2 + 12 * 4 + 4 = 54 bytes
    // with no value area, and the block ends right after it.
    EXPECT_EQ(b.size(), exifAt + 54u);
  }
  {
    const std::vector<std::uint8_t> b = BuildExifBlock(full, xmCamera, esYCbCr);
    const std::vector<TReadEntry> ifd0 = ReadIfd(b, 8);
    EXPECT_EQ(Tags(ifd0),
              (std::vector<std::uint16_t>{271, 272, 274, 282, 283, 296, 305, 306, 315, 531, 33432, 34665}));
    const std::vector<TReadEntry> exif = ReadIfd(b, FindEntry(ifd0, 34665)->Word);
    EXPECT_EQ(Tags(exif), (std::vector<std::uint16_t>{33434, 33437, 34855, 36864, 36867, 36868, 37121, 37386, 40960,
                                                      40961, 40962, 40963, 42036}));
    // The field is a 16-bit number, so a larger ISO is held at its maximum instead of wrapping
    // round.
    EXPECT_EQ(FindEntry(exif, 34855)->Word, 65535u);  // ISO 102400
    EXPECT_EQ(FindEntry(exif, 40961)->Word, 1u);
    // 0x1388 is 5000, over 100: a focal length of 50.
    EXPECT_EQ(FindEntry(exif, 37386)->Value, (std::vector<std::uint8_t>{0x88, 0x13, 0, 0, 100, 0, 0, 0}));
    EXPECT_EQ(FindEntry(exif, 40962)->Word, 6000u);
  }
  // An RGB picture's block: its components R G B and no chroma position.
  {
    const std::vector<std::uint8_t> b = BuildExifBlock(full, xmCamera, esRgb);
    const std::vector<TReadEntry> ifd0 = ReadIfd(b, 8);
    EXPECT_EQ(Tags(ifd0), (std::vector<std::uint16_t>{271, 272, 274, 282, 283, 296, 305, 306, 315, 33432, 34665}));
    const std::vector<TReadEntry> exif = ReadIfd(b, FindEntry(ifd0, 34665)->Word);
    EXPECT_EQ(FindEntry(exif, 37121)->Value, (std::vector<std::uint8_t>{4, 5, 6, 0}));
    EXPECT_EQ(Tags(ReadIfd(BuildExifBlock(copyrightOnly, xmCopyright, esRgb), 8)),
              (std::vector<std::uint16_t>{282, 283, 296, 33432}));
  }
}

// AddExifTags is called directly here, so the tags that describe the picture's layout, such as
// orientation, resolution and the sample order, are absent: only BuildExifBlock's output has them.
// A Taken of 0 counts as unknown and drops the date tags, although day 0 is within the range that
// ExifDateText can write.
TEST(ExifWriter, NonPositiveFactsLeaveTheirTagsOut) {
  TExifData facts = test::SampleExifFacts();
  facts.ExposureTime = -1;
  facts.FNumber = 0;
  facts.FocalLength = std::numeric_limits<double>::quiet_NaN();
  facts.Iso = -5;
  facts.Taken = 0;
  facts.Width = 0;
  facts.Height = -1;
  facts.Lens.clear();
  facts.Make.clear();
  TIfd ifd0, exif;
  AddExifTags(facts, xmCamera, ifd0, exif);
  std::vector<std::uint16_t> tags0, tagsExif;
  for (const TIfdEntry& e : ifd0.Entries()) tags0.push_back(e.Tag);
  for (const TIfdEntry& e : exif.Entries()) tagsExif.push_back(e.Tag);
  // Entries() gives insertion order, so both lists are sorted before comparing; the test doesn't
  // depend on the order in which tags are added.
  std::sort(tags0.begin(), tags0.end());
  std::sort(tagsExif.begin(), tagsExif.end());
  EXPECT_EQ(tags0, (std::vector<std::uint16_t>{272, 305, 315, 33432}));
  EXPECT_EQ(tagsExif, (std::vector<std::uint16_t>{36864, 40960, 40961}));
}

// ---- exiftool as the oracle ---------------------------------------------------------------------

nlohmann::json ExiftoolTags(const std::string& path) {
  // -j prints a JSON array with one object per file, and -G1 puts the group before each name,
  // which gives keys such as IFD0:Make.
  const test::TProgramRun run = test::RunProgram({"exiftool", "-j", "-G1", path});
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  // The last argument turns exceptions off, so output that isn't JSON yields a discarded value,
  // which fails the array check below.
  const nlohmann::json doc = nlohmann::json::parse(run.Output, nullptr, false);
  if (!doc.is_array() || doc.empty()) {
    ADD_FAILURE() << run.Output;
    // value() throws on anything but an object. An empty one lets the caller go on with its
    // defaults, after the failure has been recorded.
    return nlohmann::json::object();
  }
  return doc[0];
}

TEST(ExifWriter, ExiftoolReadsTheBlock) {
  TTempDir dir;
  for (const bool srgb : {true, false}) {
    TExifData facts = test::SampleExifFacts();
    facts.SpaceIsSrgb = srgb;
    // A JPEG's samples are Y Cb Cr, chroma centred; an RGB picture's are R G B, without chroma.
    const TExifSamples samples = srgb ? esYCbCr : esRgb;
    const std::vector<std::uint8_t> block = BuildExifBlock(facts, xmCamera, samples);
    // Each round gets its own file, so the second never reads the first one's block.
    const std::string path = dir.File(srgb ? "srgb.exif" : "wide.exif");
    test::WriteFile(path, std::string(block.begin(), block.end()));
    const nlohmann::json tags = ExiftoolTags(path);
    EXPECT_EQ(tags.value("IFD0:Make", ""), "Nikon");
    EXPECT_EQ(tags.value("IFD0:Model", ""), "Z 8");
    EXPECT_EQ(tags.value("IFD0:Artist", ""), "Zoë Ångström");
    EXPECT_EQ(tags.value("IFD0:Copyright", ""), "(c) 2024 Zoë");
    EXPECT_EQ(tags.value("IFD0:Software", ""), "Orvid");
    EXPECT_EQ(tags.value("IFD0:Orientation", ""), "Horizontal (normal)");
    EXPECT_EQ(tags.value("IFD0:ModifyDate", ""), "2024:05:06 12:00:00");
    EXPECT_EQ(tags.value("ExifIFD:ExposureTime", ""), "1/250");
    EXPECT_EQ(tags.value("ExifIFD:FNumber", 0.0), 2.8);
    EXPECT_EQ(tags.value("ExifIFD:ISO", 0), 65535);
    EXPECT_EQ(tags.value("ExifIFD:DateTimeOriginal", ""), "2024:05:06 12:00:00");
    EXPECT_EQ(tags.value("ExifIFD:CreateDate", ""), "2024:05:06 12:00:00");
    EXPECT_EQ(tags.value("ExifIFD:FocalLength", ""), "50.0 mm");
    EXPECT_EQ(tags.value("ExifIFD:LensModel", ""), "NIKKOR Z 50mm f/1.8 S");
    EXPECT_EQ(tags.value("ExifIFD:ExifVersion", ""), "0231");
    EXPECT_EQ(tags.value("ExifIFD:ColorSpace", ""), srgb ? "sRGB" : "Uncalibrated");
    EXPECT_EQ(tags.value("ExifIFD:ExifImageWidth", 0), 6000);
    EXPECT_EQ(tags.value("ExifIFD:ExifImageHeight", 0), 4000);
    EXPECT_EQ(tags.value("ExifIFD:ComponentsConfiguration", ""), srgb ? "Y, Cb, Cr, -" : "R, G, B, -");
    // An absent tag gives the default, an empty text, which is just what the RGB block must
    // produce.
    EXPECT_EQ(tags.value("IFD0:YCbCrPositioning", ""), srgb ? "Centered" : "");

    const test::TProgramRun check = test::RunProgram({"exiftool", "-validate", "-warning", "-a", path});
    EXPECT_EQ(check.ExitCode, 0);
    // Warnings would be printed as further lines, with -a keeping repeated ones, so matching the
    // whole output proves there were none.
    EXPECT_EQ(check.Output, "Validate                        : OK\n");
  }
}

}  // namespace
}  // namespace orvid
