#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "decode/MetadataBytes.h"
#include "decode/UMetadata.h"
#include "fixtures/TiffBuilder.h"

namespace orvid {
namespace {

using namespace std::string_literals;
using test::B;
using test::Be16;
using test::Be32;
using test::BuildIfdAt;
using test::Le32;
using test::TTiffBuilder;
using test::TTiffIfd;
using test::TTiffType;
using TRows = std::vector<std::pair<std::string, std::string>>;

constexpr std::uint16_t kMake = 0x010F, kExif = 0x8769, kMakerNote = 0x927C;

// Builds the maker note's bytes for the note's offset in the file (its length must not depend
// on that offset).
using TNoteFn = std::function<std::string(std::uint32_t pos)>;

TTiffBuilder TiffBuilderWithNote(bool big, const std::string& make, const std::string& note) {
  TTiffBuilder b(big);
  TTiffIfd exif;
  exif.Rational(0x829A, {{1, 250}}).Undefined(kMakerNote, note);
  b.AddIfd().Ascii(kMake, make).Sub(kExif, {exif});
  return b;
}

// A TIFF in the given byte order whose Exif directory holds the maker note note(pos).
std::string TiffWithNote(bool big, const std::string& make, const TNoteFn& note) {
  const std::string probe(note(0).size(), '\xA5');
  const std::string first = TiffBuilderWithNote(big, make, probe).Build();
  const std::size_t pos = first.find(probe);
  return TiffBuilderWithNote(big, make, note(static_cast<std::uint32_t>(pos))).Build();
}

TPhotoMetadata ReadBytes(const std::string& bytes) {
  TMemoryMetaStream stream(B(bytes));
  return ReadMetadataStream(stream);
}

TRows Rows(const TPhotoMetadata& m, TMetaKind kind) {
  TRows out;
  if (const TMetaSection* s = m.Find(kind))
    for (const auto& item : s->Items()) out.emplace_back(item.Name, item.Value);
  return out;
}

// ---- one directory per maker, with values inside the entries (which show the byte order)
// and values behind offsets (which show the base) ----

TTiffIfd CanonIfd() {
  std::vector<std::uint16_t> settings(26, 0xFFFF);  // -1: no row
  settings[5] = 1;
  settings[23] = 70;
  settings[24] = 24;
  settings[25] = 1;
  TTiffIfd d;
  d.Short(0x0001, settings)
      .Short(0x0003, {7})  // unnamed: never listed
      .Ascii(0x0007, "Firmware 1.0.2")
      .Long(0x0010, {0x80000189})
      .Undefined(0x0028, "\x01\xAB"s);
  return d;
}
const TRows kCanonRows = {{"Drive Mode", "Continuous"},
                          {"Lens Focal Range", "24-70 mm"},
                          {"Firmware Version", "Firmware 1.0.2"},
                          {"Model ID", "0x80000189"},
                          {"Image Unique ID", "01AB"}};

TTiffIfd SonyIfd() {
  TTiffIfd d;
  d.Short(0x0102, {2})
      .Undefined(0x2000, std::string(100, '\x07'))  // unnamed
      .Ascii(0xB020, "Standard")
      .Long(0xB021, {5600})
      .Undefined(0xB02A, "\x00\x00\x24\x00\x70\x28\x28\x00"s)
      .Undefined(0xB02B, "\x00\x00\x00\x00\x00\x00\x00\x00"s);
  return d;
}
const TRows kSonyRows = {
    {"Quality", "Fine"}, {"Creative Style", "Standard"}, {"Color Temperature", "5600 K"}, {"Lens Spec", "24-70mm F2.8"}};

TTiffIfd PanasonicIfd() {
  TTiffIfd d;
  d.Short(0x0001, {7})
      .Undefined(0x0002, "0130")
      .Undefined(0x0025, "F540812345678\0\0\0"s)
      .Ascii(0x0051, "LUMIX G VARIO 12-32")
      .Undefined(0x0052, std::string(80, '\x01'));  // a named block without a rule: not listed
  return d;
}
const TRows kPanasonicRows = {{"Image Quality", "RAW"},
                              {"Firmware Version", "0.1.3.0"},
                              {"Internal Serial Number", "F540812345678"},
                              {"Lens Type", "LUMIX G VARIO 12-32"}};

TTiffIfd OlympusIfd() {
  TTiffIfd equipment;
  equipment.Ascii(0x0203, "OLYMPUS M.12-40mm F2.8")
      .Short(0x0205, {768})
      .Short(0x0207, {12})
      .Short(0x0208, {0})       // a general "0" is dropped here
      .Short(0x0300, {5});      // unnamed
  TTiffIfd settings;
  settings.Short(0x0200, {3}).Short(0x0400, {1}).Short(0x0501, {5300});
  TTiffIfd d;
  d.Short(0x0200, {1})  // the note's own directory names nothing
      .Sub(0x2010, {equipment}, TTiffType::Ifd)
      .Sub(0x2020, {settings}, TTiffType::Ifd);
  return d;
}
const TRows kOlympusRows = {{"Lens Model", "OLYMPUS M.12-40mm F2.8"},
                            {"Max Aperture At Min Focal", "f/2.8"},
                            {"Min Focal Length", "12 mm"},
                            {"Exposure Mode", "Aperture-priority AE"},
                            {"White Balance Temperature", "5300 K"}};

TTiffIfd NikonIfd(bool big) {
  TTiffIfd d;
  d.Undefined(0x0001, "0211")
      .Short(0x0002, {0, 400})
      .Ascii(0x0004, "RAW")
      .Long(0x0011, {8})  // preview pointer: hidden
      .Rational(0x0084, {{24, 1}, {70, 1}, {28, 10}, {28, 10}})
      .Undefined(0x00B6, (big ? "\x07\xE3"s : "\xE3\x07"s) + "\x03\x07\x0E\x05\x09\x00"s)
      .Short(0x00C0, {3})
      .Undefined(0x00C1, std::string(200, '\x01'));  // an unnamed block: not listed
  return d;
}
const TRows kNikonRows = {{"Maker Note Version", "2.11"}, {"ISO", "400"},
                          {"Quality", "RAW"},             {"Lens", "24-70 mm f/2.8"},
                          {"Power Up Time", "2019-03-07 14:05:09"}, {"Tag 0x00C0", "3"}};

std::string NikonNote(bool big, const TTiffIfd& ifd) {
  const std::string head = big ? "MM"s + Be16(42) + Be32(8) : "II"s + "\x2A\x00"s + Le32(8);
  return "Nikon\0\x02\x10\0\0"s + head + BuildIfdAt(ifd, big, 8);
}

TTiffIfd FujiIfd() {
  TTiffIfd d;
  d.Undefined(0x0000, "0130")
      .Short(0x1001, {3})
      .SShort(0x100A, {20, -40})
      .SRational(0x1011, {{-2, 3}})
      .Short(0x1447, {1})
      .Undefined(0x1448, std::string(200, '\x01'));
  return d;
}
const TRows kFujiRows = {{"Version", "0130"},
                         {"Sharpness", "0 (normal)"},
                         {"White Balance Fine Tune", "Red 1, Blue -2"},
                         {"Flash Exposure Comp", "-0.67 EV"},
                         {"Tag 0x1447", "1"}};

std::string FujiNote(const TTiffIfd& ifd) { return "FUJIFILM"s + Le32(12) + BuildIfdAt(ifd, false, 12); }

struct TFamilyCase {
  const char* Name;
  const char* Make;
  // The note for a file in the given byte order at the given offset.
  std::function<std::string(bool fileBig, std::uint32_t pos)> Note;
  TRows Rows;
};

std::vector<TFamilyCase> FamilyCases() {
  return {
      {"Olympus, own order little-endian", "OLYMPUS",
       [](bool, std::uint32_t) { return "OLYMPUS\0II\x03\0"s + BuildIfdAt(OlympusIfd(), false, 12); }, kOlympusRows},
      {"Olympus, own order big-endian", "OLYMPUS",
       [](bool, std::uint32_t) { return "OLYMPUS\0MM\0\x03"s + BuildIfdAt(OlympusIfd(), true, 12); }, kOlympusRows},
      {"OM System, little-endian", "OM Digital Solutions",
       [](bool, std::uint32_t) { return "OM SYSTEM\0\0\0II\x03\0"s + BuildIfdAt(OlympusIfd(), false, 16); },
       kOlympusRows},
      {"OM System, big-endian", "OM Digital Solutions",
       [](bool, std::uint32_t) { return "OM SYSTEM\0\0\0MM\0\x03"s + BuildIfdAt(OlympusIfd(), true, 16); },
       kOlympusRows},
      {"older Olympus, offsets from the file", "OLYMPUS",
       [](bool big, std::uint32_t pos) { return "OLYMP\0\x01\0"s + BuildIfdAt(OlympusIfd(), big, pos + 8); },
       kOlympusRows},
      {"Panasonic, always little-endian", "Panasonic",
       [](bool, std::uint32_t pos) { return "Panasonic\0\0\0"s + BuildIfdAt(PanasonicIfd(), false, pos + 12); },
       kPanasonicRows},
      {"Sony DSC header", "SONY",
       [](bool big, std::uint32_t pos) { return "SONY DSC \0\0\0"s + BuildIfdAt(SonyIfd(), big, pos + 12); },
       kSonyRows},
      {"Sony CAM header, any make", "Orvid",
       [](bool big, std::uint32_t pos) { return "SONY CAM \0\0\0"s + BuildIfdAt(SonyIfd(), big, pos + 12); },
       kSonyRows},
      {"Sony MOBILE header", "Sony Mobile",
       [](bool big, std::uint32_t pos) { return "SONY MOBILE\0"s + BuildIfdAt(SonyIfd(), big, pos + 12); },
       kSonyRows},
      {"Sony by make", " sony ",
       [](bool big, std::uint32_t pos) { return BuildIfdAt(SonyIfd(), big, pos); }, kSonyRows},
      {"Canon by make", "Canon", [](bool big, std::uint32_t pos) { return BuildIfdAt(CanonIfd(), big, pos); },
       kCanonRows},
      {"Canon by a lower-case make", "canon ",
       [](bool big, std::uint32_t pos) { return BuildIfdAt(CanonIfd(), big, pos); }, kCanonRows},
      {"Nikon, inner header little-endian", "NIKON CORPORATION",
       [](bool, std::uint32_t) { return NikonNote(false, NikonIfd(false)); }, kNikonRows},
      {"Nikon, inner header big-endian", "NIKON CORPORATION",
       [](bool, std::uint32_t) { return NikonNote(true, NikonIfd(true)); }, kNikonRows},
      {"Nikon by make, without a header (older Coolpix)", "NIKON",
       [](bool big, std::uint32_t pos) { return BuildIfdAt(NikonIfd(big), big, pos); }, kNikonRows},
      {"Fujifilm, always little-endian", "FUJIFILM", [](bool, std::uint32_t) { return FujiNote(FujiIfd()); },
       kFujiRows},
  };
}

std::string FamilyFile(const TFamilyCase& c, bool big) {
  return TiffWithNote(big, c.Make, [&](std::uint32_t pos) { return c.Note(big, pos); });
}

// Every header form in both byte orders of the file around it: family, base and byte order
// show in the rows (the names are the family's, values behind offsets need the right base,
// numbers inside the entries the right byte order).
TEST(MakerRecognition, EveryHeaderFormInBothByteOrders) {
  for (const TFamilyCase& c : FamilyCases()) {
    for (const bool big : {false, true}) {
      const TPhotoMetadata m = ReadBytes(FamilyFile(c, big));
      EXPECT_EQ(Rows(m, mkMaker), c.Rows) << c.Name << (big ? " in MM" : " in II");
      ASSERT_NE(m.Find(mkExif), nullptr) << c.Name;
      EXPECT_FALSE(m.Find(mkExif)->HasRow("Maker Note")) << c.Name;
      EXPECT_TRUE(m.Find(mkExif)->HasRow("Exposure Time")) << c.Name;
    }
  }
}

// The RAW signatures built on TIFF: an Olympus ORF ("IIRO"/"MMOR") and a Panasonic RW2
// (magic 85) carry their notes like any TIFF; the Olympus note keeps its own byte order.
TEST(MakerRecognition, OrfAndRw2Signatures) {
  const std::vector<TFamilyCase> cases = FamilyCases();
  for (const bool big : {false, true}) {
    std::string orf = FamilyFile(cases[0], big);  // "OLYMPUS", "II": little-endian inside
    orf.replace(2, 2, big ? "OR" : "RO");
    EXPECT_EQ(Rows(ReadBytes(orf), mkMaker), kOlympusRows) << big;
    std::string rw2 = FamilyFile(cases[5], big);  // "Panasonic"
    rw2.replace(2, 2, big ? "\0\x55"s : "\x55\0"s);
    const TPhotoMetadata m = ReadBytes(rw2);
    EXPECT_EQ(Rows(m, mkMaker), kPanasonicRows) << big;
    EXPECT_EQ(Rows(m, mkExif).front(), (std::pair<std::string, std::string>{"Make", "Panasonic"}));
  }
}

// A maker note inside a JPEG's Exif block is read from that block, its offsets counted from
// the block's own TIFF header.
TEST(MakerRecognition, NoteInsideJpegExifBlock) {
  for (const bool big : {false, true}) {
    const std::string tiff =
        TiffWithNote(big, "Canon", [&](std::uint32_t pos) { return BuildIfdAt(CanonIfd(), big, pos); });
    const std::string app1 = "Exif\0\0"s + tiff;
    const std::string jpeg = "\xFF\xD8\xFF\xE1"s + Be16(static_cast<unsigned>(app1.size() + 2)) + app1 + "\xFF\xD9"s;
    EXPECT_EQ(Rows(ReadBytes(jpeg), mkMaker), kCanonRows) << big;
  }
}

// Notes that no test recognises, or whose walk gives no row, leave the EXIF row in place.
TEST(MakerRecognition, UnrecognisedNotesKeepTheExifRow) {
  const TTiffIfd nikon = NikonIfd(false);
  const std::string nikonHead = "Nikon\0\x02\x10\0\0"s + "II\x2A\0"s + Le32(8);
  const struct {
    const char* Name;
    const char* Make;
    TNoteFn Note;
  } cases[] = {
      {"Nikon note of 18 bytes", "NIKON", [&](std::uint32_t) { return nikonHead; }},
      {"Nikon inner magic 43", "NIKON",
       [&](std::uint32_t) { return "Nikon\0\x02\x10\0\0II\x2B\0"s + Le32(8) + BuildIfdAt(nikon, false, 8); }},
      {"Nikon inner header without byte order", "NIKON",
       [&](std::uint32_t) { return "Nikon\0\x02\x10\0\0XX\x2A\0"s + Le32(8) + BuildIfdAt(nikon, false, 8); }},
      {"Nikon directory without the header under another make", "Orvid",
       [&](std::uint32_t pos) { return BuildIfdAt(nikon, false, pos); }},
      {"Fujifilm note of 12 bytes", "FUJIFILM", [](std::uint32_t) { return "FUJIFILM"s + Le32(12); }},
      {"Fujifilm directory offset past the note", "FUJIFILM",
       [](std::uint32_t) { return "FUJIFILM"s + Le32(0xFFFFFFF0u) + BuildIfdAt(FujiIfd(), false, 12); }},
      {"Canon note of 15 bytes", "Canon", [](std::uint32_t) { return std::string(15, '\0'); }},
      {"unknown make", "Orvid", [](std::uint32_t pos) { return BuildIfdAt(CanonIfd(), false, pos); }},
      {"Olympus note without named entries", "OLYMPUS",
       [](std::uint32_t) {
         TTiffIfd d;
         d.Short(0x0200, {1}).Short(0x0201, {2});
         return "OLYMPUS\0II\x03\0"s + BuildIfdAt(d, false, 12);
       }},
      {"Canon directory with 65535 entries", "Canon",
       [](std::uint32_t) { return "\xFF\xFF"s + std::string(30, '\x01'); }},
  };
  for (const auto& c : cases) {
    const TPhotoMetadata m = ReadBytes(TiffWithNote(false, c.Make, c.Note));
    EXPECT_EQ(m.Find(mkMaker), nullptr) << c.Name;
    ASSERT_NE(m.Find(mkExif), nullptr) << c.Name;
    EXPECT_TRUE(m.Find(mkExif)->HasRow("Maker Note")) << c.Name;
  }
}

// Offsets outside the note or the window give fewer rows, never a crash or a read outside.
TEST(MakerRecognition, DamagedNotesGiveFewerRows) {
  // A Nikon note cut before its out-of-line values: only what lies in the kept bytes shows.
  const std::string nikon = NikonNote(false, NikonIfd(false));
  const std::size_t dirEnd = 18 + 2 + 8 * 12 + 4;
  const TRows cut = Rows(ReadBytes(TiffWithNote(false, "NIKON", [&](std::uint32_t) { return nikon.substr(0, dirEnd); })),
                         mkMaker);
  EXPECT_EQ(cut, (TRows{{"Maker Note Version", "2.11"}, {"ISO", "400"}, {"Quality", "RAW"}, {"Tag 0x00C0", "3"}}));

  // An Olympus sub-directory offset outside the file, and one pointing back at the note's own
  // directory: the other sub-directory is still read, and nothing is walked twice.
  TTiffIfd settings;
  settings.Short(0x0200, {4});
  TTiffIfd oly;
  oly.Long(0x2010, {0x7FFFFFF0u}).Sub(0x2020, {settings}, TTiffType::Ifd).Long(0x2030, {12});
  const std::string olyNote = "OLYMPUS\0II\x03\0"s + BuildIfdAt(oly, false, 12);
  EXPECT_EQ(Rows(ReadBytes(TiffWithNote(true, "OLYMPUS", [&](std::uint32_t) { return olyNote; })), mkMaker),
            (TRows{{"Exposure Mode", "Shutter speed priority AE"}}));
  TTiffIfd loop;
  loop.Long(0x2010, {12}).Sub(0x2020, {settings}, TTiffType::Ifd);
  const std::string loopNote = "OLYMPUS\0II\x03\0"s + BuildIfdAt(loop, false, 12);
  EXPECT_EQ(Rows(ReadBytes(TiffWithNote(false, "OLYMPUS", [&](std::uint32_t) { return loopNote; })), mkMaker),
            (TRows{{"Exposure Mode", "Shutter speed priority AE"}}));

  // Every family's file cut anywhere: never more rows than the whole file gives.
  for (const TFamilyCase& c : FamilyCases()) {
    for (const bool big : {false, true}) {
      const std::string file = FamilyFile(c, big);
      for (std::size_t len = 0; len < file.size(); len += 7) {
        const TPhotoMetadata m = ReadBytes(file.substr(0, len));
        EXPECT_LE(Rows(m, mkMaker).size(), c.Rows.size()) << c.Name << " cut at " << len;
      }
    }
  }
}

// When the note's base moves to the note itself, its window still ends where the walk's did:
// a value past the end of the TIFF window is not read, even though the stream goes on.
TEST(MakerRecognition, NoteWindowEndsWithTheContainingWindow) {
  const std::string lens = "OUTSIDE LENS\0"s;
  auto note = [&](std::uint32_t valueAt) {
    TTiffIfd equipment;
    equipment.Short(0x0207, {12}).Raw(0x0203, 2, static_cast<std::uint32_t>(lens.size()), Le32(valueAt));
    TTiffIfd oly;
    oly.Sub(0x2010, {equipment}, TTiffType::Ifd);
    return "OLYMPUS\0II\x03\0"s + BuildIfdAt(oly, false, 12);
  };
  const std::size_t tiffSize = TiffWithNote(false, "OLYMPUS", [&](std::uint32_t) { return note(0); }).size();
  // The lens text follows the TIFF window in the stream; its offset counts from the note.
  const std::string tiff = TiffWithNote(false, "OLYMPUS", [&](std::uint32_t pos) {
    return note(static_cast<std::uint32_t>(tiffSize - pos));
  });
  ASSERT_EQ(tiff.size(), tiffSize);
  const std::string prefix = "0123456789";
  TMemoryMetaStream stream(B(prefix + tiff + lens));
  for (const auto& [limit, rows] : std::vector<std::pair<std::size_t, TRows>>{
           {tiff.size(), {{"Min Focal Length", "12 mm"}}},
           {tiff.size() + lens.size(), {{"Lens Model", "OUTSIDE LENS"}, {"Min Focal Length", "12 mm"}}}}) {
    TMetaSection exif(mkExif, "EXIF");
    TMetaSection maker(mkMaker, "MAKER NOTE");
    TTiffParser parser(stream, prefix.size(), limit, exif);
    ASSERT_TRUE(parser.Parse());
    EXPECT_TRUE(parser.DecodeMaker(maker));
    TRows got;
    for (const auto& item : maker.Items()) got.emplace_back(item.Name, item.Value);
    EXPECT_EQ(got, rows) << limit;
  }
}

// The 1,500-row cap holds for maker-note rows, the Canon camera-settings rows included.
TEST(MakerRecognition, RowCap) {
  TTiffIfd d;
  for (std::uint16_t t = 0x2000; t < 0x2000 + 1600; ++t) d.Short(t, {1});
  const std::string note = "FUJIFILM"s + Le32(12) + BuildIfdAt(d, false, 12);
  const TPhotoMetadata m = ReadBytes(TiffWithNote(false, "FUJIFILM", [&](std::uint32_t) { return note; }));
  EXPECT_EQ(Rows(m, mkMaker).size(), 1500u);
}

}  // namespace
}  // namespace orvid
