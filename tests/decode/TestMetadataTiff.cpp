/*
 * Builds small TIFF files in memory and checks the rows that the metadata reader makes of them,
 * from ordinary camera files to directories that loop, overflow or point outside the file. Most
 * tests take one path: TTiffBuilder lays out directories, ReadBytes hands the bytes to
 * ReadMetadataStream, and ExifRows flattens the EXIF section so that names, values and order are
 * compared in one go. Two tests also drive TTiffParser directly, because the maker note's bytes
 * and position do not show in the rows. The tests share no state; each builds its own file.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "decode/UMetadata.h"
#include "fixtures/IccBuilder.h"
#include "fixtures/TempDir.h"
#include "fixtures/TiffBuilder.h"
#include "decode/MetadataBytes.h"

namespace orvid {
namespace {

using namespace std::string_literals;
using test::TTiffBuilder;
using test::TTiffIfd;
using test::TTiffType;

// TIFF tag numbers. The Exif, GPS and Interoperability ones are pointer entries: their value is
// the offset of another directory, so a test can aim them at any place with Raw.
constexpr std::uint16_t kMake = 0x010F, kModel = 0x0110, kExif = 0x8769, kGps = 0x8825, kInterop = 0xA005,
                        kMakerNote = 0x927C;

using test::B;
using test::Be16;
using test::Be32;
using test::Le32;

// Takes the same route as a file on disk, but from memory, so a test can patch single bytes before
// they are parsed.
TPhotoMetadata ReadBytes(const std::string& bytes) {
  TMemoryMetaStream stream(B(bytes));
  return ReadMetadataStream(stream);
}

// Keeps the section's own order, so an EXPECT_EQ on the result checks the order of the rows too.
// Without an EXIF section the list is empty, the same as for a section without rows.
std::vector<std::pair<std::string, std::string>> ExifRows(const TPhotoMetadata& m) {
  std::vector<std::pair<std::string, std::string>> out;
  if (const TMetaSection* s = m.Find(mkExif))
    for (const auto& item : s->Items()) out.emplace_back(item.Name, item.Value);
  return out;
}

// Each comparison adds 0 or 1, so a directory that was read twice shows up as a count of 2.
int RowCount(const TPhotoMetadata& m, const std::string& name) {
  int n = 0;
  for (const auto& [k, v] : ExifRows(m)) n += k == name;
  return n;
}

using TRows = std::vector<std::pair<std::string, std::string>>;

// Covers the order of the walk and the filter together: the expected list must match in full, so a
// hidden entry that slipped through fails the test as surely as a missing one.
TEST(MetadataTiff, WalksMainExifInteropAndGpsDirectories) {
  TTiffBuilder b;
  TTiffIfd interop;
  interop.Ascii(0x0001, "R98").Undefined(0x0002, "0100");
  TTiffIfd exif;
  exif.Rational(0x829A, {{1, 250}})
      .Rational(0x829D, {{28, 10}})
      .Short(0x8827, {400})
      .Ascii(0x9003, "2021:06:15 09:30:45")
      .Undefined(kMakerNote, "0123456789")
      .Undefined(0xA302, "\x02\x00\x02\x00"s)  // CFA pattern: hidden
      .Short(0xBEEF, {7})
      .Sub(kInterop, {interop});
  // The latitude is three fractions for degrees, minutes and seconds: 51/1, 30/1 and 2646/100,
  // shown as 26.46 seconds. Tag 0x0030 has no name here and falls back to its number, with a GPS
  // prefix that tells it from main and Exif tags.
  TTiffIfd gps;
  gps.Byte(0x0000, {2, 3, 0, 0}).Ascii(0x0001, "N").Rational(0x0002, {{51, 1}, {30, 1}, {2646, 100}}).Short(0x0030, {1});
  b.AddIfd()
      .Long(0x0100, {64})           // image width: hidden
      .Strip(std::string(16, 'x'))  // strip layout: hidden
      .Ascii(kMake, "  Orvid  ")
      .Ascii(kModel, "Bench")
      .Short(0x0112, {6})
      .Ascii(0x9003, "2000:01:01 00:00:00")  // a capture date in the main directory: hidden
      .Undefined(0x02BC, "<xmp/>")
      .Sub(kExif, {exif})
      .Sub(kGps, {gps});
  b.AddIfd().Ascii(kMake, "Second directory");  // the next-directory link is never followed
  const TPhotoMetadata m = ReadBytes(b.Build());
  // Rows follow the walk: main directory, Exif, Interoperability, then GPS. Text is trimmed ("
  // Orvid  "), and the maker note is given by make and length, not by its content.
  EXPECT_EQ(ExifRows(m), (TRows{{"Make", "Orvid"},
                                {"Model", "Bench"},
                                {"Orientation", "Rotate 90 CW"},
                                {"Exposure Time", "1/250 s"},
                                {"F Number", "f/2.8"},
                                {"ISO", "400"},
                                {"Date/Time Original", "2021-06-15 09:30:45"},
                                {"Maker Note", "Orvid, 10 bytes"},
                                {"Tag 0xBEEF", "7"},
                                {"Interoperability Index", "R98"},
                                {"Interoperability Version", "1.00"},
                                {"GPS Version ID", "2.3.0.0"},
                                {"GPS Latitude Ref", "N"},
                                {"GPS Latitude", "51\u00B0 30\u2032 26.46\u2033"},
                                {"GPS Tag 0x0030", "1"}}));
  // The rows of the four directories share one section, and the tiny XMP packet in the main
  // directory adds no section of its own.
  EXPECT_EQ(m.Sections().size(), 1u);
}

// A DNG's main directory carries the sensor's layout and the camera's colour in TIFF/EP and DNG
// entries: each gets its name, not "Tag 0xC621"; a version reads as one, an illuminant by name.
TEST(MetadataTiff, NamesTheDngAndCfaEntriesOfTheMainDirectory) {
  TTiffBuilder b;
  b.AddIfd()
      .Ascii(kMake, "Orvid")
      .Short(0x828D, {2, 2})
      .Byte(0x828E, {0, 1, 1, 2})
      .Byte(0xC612, {1, 4, 0, 0})
      .Byte(0xC613, {1, 1, 0, 0})
      .Ascii(0xC614, "Orvid Bench")
      .Short(0xC619, {2, 2})
      .Rational(0xC61A, {{512, 1}, {512, 1}, {512, 1}, {512, 1}})
      .Long(0xC61D, {16383})
      .Rational(0xC61F, {{8, 1}, {8, 1}})
      .Rational(0xC620, {{6000, 1}, {4000, 1}})
      .SRational(0xC621, {{9, 10}, {-3, 10}, {-1, 10}, {-4, 10}, {12, 10}, {2, 10}, {-1, 10}, {2, 10}, {6, 10}})
      .SRational(0xC622, {{8, 10}, {-2, 10}, {-1, 10}, {-4, 10}, {11, 10}, {3, 10}, {-1, 10}, {2, 10}, {7, 10}})
      .Rational(0xC628, {{5, 10}, {1, 1}, {6, 10}})
      .SRational(0xC62A, {{-1, 4}})
      .Short(0xC65A, {17})
      .Short(0xC65B, {21})
      .Long(0xC68D, {0, 0, 4016, 6016});
  const TRows rows = ExifRows(ReadBytes(b.Build()));
  std::vector<std::string> names;
  for (const auto& [name, value] : rows) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Make", "CFA Repeat Pattern Dim", "CFA Pattern", "DNG Version",
                                             "DNG Backward Version", "Unique Camera Model", "Black Level Repeat Dim",
                                             "Black Level", "White Level", "Default Crop Origin", "Default Crop Size",
                                             "Color Matrix 1", "Color Matrix 2", "As Shot Neutral", "Baseline Exposure",
                                             "Calibration Illuminant 1", "Calibration Illuminant 2", "Active Area"}));
  // Gives the first row of that name. A missing row gives an empty string, so the check below
  // fails with a readable difference.
  auto value = [&](const std::string& name) {
    for (const auto& [n, v] : rows)
      if (n == name) return v;
    return std::string();
  };
  // The four version bytes are joined with dots: 1, 4, 0, 0 becomes 1.4.0.0. The illuminants are
  // looked up by code, 17 as Standard light A and 21 as D65.
  EXPECT_EQ(value("DNG Version"), "1.4.0.0");
  EXPECT_EQ(value("DNG Backward Version"), "1.1.0.0");
  EXPECT_EQ(value("Calibration Illuminant 1"), "Standard light A");
  EXPECT_EQ(value("Calibration Illuminant 2"), "D65");
  EXPECT_EQ(value("White Level"), "16383");
}

TEST(MetadataTiff, KeepsIptcIccAndPhotoshopBlocks) {
  // Two IPTC datasets, each a 0x1C marker, record 2, dataset 0x19, a two-byte big-endian length of
  // 3 and the text. The dataset repeats, so the reader must join both values into one row, "sea,
  // sun".
  const std::string iptc = "\x1C\x02\x19\x00\x03sea\x1C\x02\x19\x00\x03sun"s;
  const std::vector<std::uint8_t> icc = test::TIccBuilder::SrgbLike("Test RGB", 2.2).Build();
  for (bool photoshop : {false, true}) {
    TTiffBuilder b(true);
    TTiffIfd& ifd = b.AddIfd();
    ifd.Ascii(kMake, "Orvid").Undefined(0x8773, std::string(icc.begin(), icc.end()));
    // The same IPTC bytes are stored either inside a Photoshop resource or in their own tag. The
    // resource is the 8BIM signature, the id 0x0404, an empty name padded to two bytes and a
    // big-endian length, here 16. The length is even, so no padding byte has to follow the data.
    if (photoshop)
      ifd.Undefined(0x8649, "8BIM\x04\x04\0\0"s + Be32(static_cast<std::uint32_t>(iptc.size())) + iptc);
    else
      ifd.Undefined(0x83BB, iptc);
    const TPhotoMetadata m = ReadBytes(b.Build());
    // EXIF, IPTC and ICC, whichever way the IPTC came in. The EXIF list below holds Make alone, so
    // the blocks are not listed a second time as plain tags.
    ASSERT_EQ(m.Sections().size(), 3u) << photoshop;
    EXPECT_EQ(m.Find(mkIptc)->Items().at(0).Value, "sea, sun");
    EXPECT_TRUE(m.Find(mkIcc)->HasRow("Profile Description"));
    EXPECT_EQ(ExifRows(m), (TRows{{"Make", "Orvid"}}));
  }
}

TEST(MetadataTiff, HostileDirectories) {
  // A loop: the Exif pointer leads back to the main directory (offset 8), and the Exif
  // directory's Interoperability pointer and the GPS pointer lead to directories already read.
  {
    TTiffBuilder b;
    TTiffIfd exif;
    // Offset 8 is where the first directory starts, right behind the 8-byte TIFF header. Type 4
    // with count 1 is a single LONG, the form a directory pointer takes.
    exif.Short(0x8827, {100}).Raw(kInterop, 4, 1, Le32(8));
    b.AddIfd().Ascii(kMake, "Loop").Sub(kExif, {exif}).Raw(kGps, 4, 1, Le32(8));
    const TPhotoMetadata m = ReadBytes(b.Build());
    // One row each for Make and ISO: a directory already read is skipped, and what was read before
    // the loop closed is kept.
    EXPECT_EQ(RowCount(m, "Make"), 1);
    EXPECT_EQ(RowCount(m, "ISO"), 1);
    TTiffBuilder self;
    self.AddIfd().Ascii(kMake, "Self").Raw(kExif, 4, 1, Le32(8));
    EXPECT_EQ(ExifRows(ReadBytes(self.Build())), (TRows{{"Make", "Self"}}));
  }
  // Entry counts: 2,000 entries are read (up to the 1,500-row cap), 2,001 or 0 entries are not.
  for (int count : {2000, 2001}) {
    TTiffBuilder b;
    TTiffIfd& ifd = b.AddIfd();
    // The tags run upward from 0xD000, and 0xD000 + 2000 still fits in 16 bits, so no tag number
    // repeats.
    for (int i = 0; i < count; ++i) ifd.Short(static_cast<std::uint16_t>(0xD000 + i), {1});
    EXPECT_EQ(ExifRows(ReadBytes(b.Build())).size(), count == 2000 ? 1500u : 0u) << count;
  }
  {
    // A bare header, a directory with an entry count of 0 and an empty next link, 14 bytes in all.
    std::string empty = "II*\0"s + Le32(8) + "\0\0"s + Le32(0);
    EXPECT_TRUE(ReadBytes(empty).Sections().empty());
  }
  // Offsets outside the window, sizes that overflow and values above 1 MiB are not read; the
  // rest of the directory still is.
  {
    TTiffBuilder b;
    // Each bad entry breaks a different rule, and the good one comes last on purpose: its row
    // appears only if the reader steps over the others and goes on. 300,000 LONGs take 1,200,000
    // bytes, just over the 1,048,576 that one value may have.
    b.AddIfd()
        .Raw(kMake, 2, 20, Le32(0xFFFFFFF0))                 // text past the end
        .Raw(kModel, 12, 0xFFFFFFFF, Le32(16))               // count x 8 overflows 32 bits
        .Raw(0x0131, 4, 300000, Le32(16))                    // 1.2 MB of LONGs
        .Raw(0x013B, 2, 0, "")                               // count 0
        .Raw(0x8298, 13, 1, Le32(16))                        // type outside 1..12
        .Raw(kExif, 4, 1, Le32(0x7FFFFFF0))                  // pointer past the end
        .Raw(kGps, 4, 1, Le32(0xFFFFFFFE))
        .Ascii(0xC614, "still read");
    EXPECT_EQ(ExifRows(ReadBytes(b.Build())), (TRows{{"Unique Camera Model", "still read"}}));
  }
  // A byte order or magic number that is not TIFF's gives nothing.
  EXPECT_TRUE(ReadBytes("II+\0"s + Le32(8) + std::string(20, '\0')).Sections().empty());
  EXPECT_TRUE(ReadBytes("IM*\0"s + Le32(8) + std::string(20, '\0')).Sections().empty());
}

TEST(MetadataTiff, OversizedUndefinedValueIsCut) {
  TTiffBuilder b;
  TTiffIfd exif;
  // Twice the cap of 1 MiB. Text and number values above the cap are dropped whole in the test
  // before; an undefined value is shortened instead, so its row stays with a length of 1,048,576.
  exif.Undefined(kMakerNote, std::string(2 << 20, 'm'));
  b.AddIfd().Ascii(kMake, "Big").Sub(kExif, {exif});
  const std::string bytes = b.Build();
  const TPhotoMetadata m = ReadBytes(bytes);
  EXPECT_EQ(ExifRows(m).back(), (std::pair<std::string, std::string>{"Maker Note", "Big, 1048576 bytes"}));

  // Parses the same bytes again without the layer above, since only the parser gives out the raw
  // note, its position and the make that the row's text starts with.
  TMemoryMetaStream stream(B(bytes));
  TMetaSection rows(mkExif, "EXIF");
  TTiffParser parser(stream, 0, stream.Size(), rows);
  ASSERT_TRUE(parser.Parse());
  EXPECT_EQ(parser.MakerNote().size(), 1048576u);
  // A note this large cannot sit in its directory entry, so it has a place of its own in the file,
  // and 0 is free to mean that there is none.
  EXPECT_GT(parser.MakerPos(), 0u);
  EXPECT_EQ(parser.Make(), "Big");
}

TEST(MetadataTiff, SmallMakerNoteHasNoPosition) {
  TTiffBuilder b;
  TTiffIfd exif;
  // Four bytes are the most an entry's value field holds. The note then lies inside the entry: its
  // bytes are still given, but the position stays 0.
  exif.Undefined(kMakerNote, "abcd");
  b.AddIfd().Sub(kExif, {exif});
  const std::string bytes = b.Build();
  TMemoryMetaStream stream(B(bytes));
  TMetaSection rows(mkExif, "EXIF");
  TTiffParser parser(stream, 0, stream.Size(), rows);
  ASSERT_TRUE(parser.Parse());
  EXPECT_EQ(parser.MakerNote(), B("abcd"));
  EXPECT_EQ(parser.MakerPos(), 0u);
}

// Every value that points at one shared 1 MiB block: the per-value cap alone would let this
// file make the reader copy 2 GB; the per-file read budget stops it early.
TEST(MetadataTiff, ReadBudgetBoundsRepeatedLargeValues) {
  TTiffBuilder b;
  TTiffIfd& ifd = b.AddIfd();
  // The first entry owns the block. The 1,999 entries after it claim 1 MiB each with a placeholder
  // offset of 0, which is patched once the builder has fixed where the block lies.
  ifd.Blob(0xC000, std::string(1 << 20, 'z'));
  for (int i = 1; i < 2000; ++i) ifd.Raw(static_cast<std::uint16_t>(0xC000 + i), 7, 1 << 20, Le32(0));
  std::string bytes = b.Build();
  // Point every entry at the blob the first entry holds.
  const std::string blobOffset = bytes.substr(8 + 2 + 8, 4);
  // The header takes 8 bytes, the entry count 2 and each entry 12, with the value field 8 bytes
  // into the entry. Entry 1 therefore has its offset at 8 + 2 + 12 + 8 = 30. This relies on the
  // directory lying directly behind the header with its entries in order of i.
  for (int i = 1; i < 2000; ++i) bytes.replace(8 + 2 + 12 * i + 8, 4, blobOffset);
  TMemoryMetaStream stream(B(bytes));
  const TPhotoMetadata m = ReadMetadataStream(stream);
  const std::size_t rows = ExifRows(m).size();
  // The lower bound shows that large values are read at all before the limit bites. The upper
  // bound holds because each row costs a whole MiB of the budget.
  EXPECT_GT(rows, 10u);
  EXPECT_LE(rows, kMetaReadBudget / (1 << 20));
  // Less than one more value's worth is left, so it was the budget that ended the reading and not
  // some other cap.
  EXPECT_LT(stream.Budget(), std::uint64_t(1) << 20);
}

TEST(MetadataTiff, ValueTypesInBothByteOrders) {
  for (bool big : {false, true}) {
    TTiffBuilder b(big);
    TTiffIfd exif;
    // The entries are added out of order, but the rows are expected in ascending tag order. -2/3
    // is shown as -0.67, the byte 0xFF of signed type 6 as -1, and text with a NUL inside becomes
    // a list with its parts trimmed.
    exif.Float(0xA500, {1.5f})
        .SRational(0x9204, {{-2, 3}})
        .Double(0x9400, {-12.25})
        .SShort(0x9401, {-5, 7})
        .SLong(0x9402, {-100000})
        .Raw(0x9010, 2, 12, "  one \0two\0\0\0"s)
        .Raw(0x9011, 6, 2, "\xFF\x01"s);
    b.AddIfd().Sub(kExif, {exif});
    EXPECT_EQ(ExifRows(ReadBytes(b.Build())), (TRows{{"Offset Time", "one, two"},
                                                     {"Offset Time Original", "-1, 1"},
                                                     {"Exposure Compensation", "-0.67 EV"},
                                                     {"Ambient Temperature", "-12.25"},
                                                     {"Humidity", "-5, 7"},
                                                     {"Pressure", "-100000"},
                                                     {"Gamma", "1.5"}}))
        << (big ? "big-endian" : "little-endian");
  }
}

TEST(MetadataTiff, PanasonicAndOlympusSignatures) {
  // RW2 (magic 85): sensor tags before and around the maker tag are not listed.
  TTiffBuilder rw2;
  rw2.AddIfd().Short(0x0017, {80}).Ascii(kMake, "Panasonic").Short(0x0118, {1}).Short(0x012F, {3}).Ascii(0x0131, "Ver.1.0");
  std::string bytes = rw2.Build();
  // Byte 2 is the low half of the little-endian magic number 42. Changing it alone turns the file
  // into an RW2 while the directory stays as built.
  bytes[2] = 85;
  EXPECT_EQ(ExifRows(ReadBytes(bytes)), (TRows{{"Make", "Panasonic"}, {"Software", "Ver.1.0"}}));
  // ORF: "IIRO".
  TTiffBuilder orf;
  orf.AddIfd().Ascii(kMake, "OLYMPUS");
  bytes = orf.Build();
  // Here both magic bytes change, which makes the header read "IIRO"; the rest is an ordinary
  // TIFF.
  bytes[2] = 'R';
  bytes[3] = 'O';
  EXPECT_EQ(ExifRows(ReadBytes(bytes)), (TRows{{"Make", "OLYMPUS"}}));
}

TEST(MetadataTiff, ReadsFromFile) {
  TTiffBuilder b;
  b.AddIfd().Ascii(kMake, "On disk");
  test::TTempDir dir;
  test::WriteFile(dir.File("photo.dng"), b.Build());
  EXPECT_EQ(ExifRows(ReadPhotoMetadata(dir.File("photo.dng"))), (TRows{{"Make", "On disk"}}));
  // No file of the name "photo.dng|3" exists, so the row can only appear if the part from the bar
  // on is cut off before the file is opened.
  EXPECT_EQ(ExifRows(ReadPhotoMetadata(dir.File("photo.dng|3"))), (TRows{{"Make", "On disk"}}));
}

}  // namespace
}  // namespace orvid
