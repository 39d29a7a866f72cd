/*
 * Tests the metadata reader at two levels: the whole path from a file on disk to named rows, and
 * the JPEG block collector on its own. Small helpers build JPEG segments and colour-profile chunks
 * as byte strings, which then go through an in-memory stream, so a test controls each length and
 * offset the reader meets. Sample files cover the real formats, and their expected values are the
 * formatted texts of the rows. Each test builds its own input and shares no state with the others,
 * so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "core/UFileUtil.h"
#include "decode/UMetadata.h"
#include "fixtures/TempDir.h"
#include "decode/MetadataBytes.h"

namespace orvid {
namespace {

using namespace std::string_literals;

using test::B;
using test::Be16;
using test::Be32;
using test::Le32;

// A name may start with "../" to reach a sample in the directory above, as "../CanonRaw.cr2" does.
std::string DataFile(const std::string& name) { return std::string(ORVID_TEST_DATA) + "/metadata/" + name; }

// A JPEG segment: marker, length, payload.
std::string Segment(std::uint8_t marker, const std::string& payload) {
  // The length field counts its own two bytes but not the marker: a payload of 3 bytes is written
  // with length 5. The field has 16 bits, so a payload can hold at most 65533 bytes.
  return "\xFF"s + char(marker) + Be16(static_cast<unsigned>(payload.size() + 2)) + payload;
}

// The chunk's number and the declared total take one byte each, right after the zero-terminated
// name. The two need not agree, and tests pass odd pairs such as chunk 3 of 1 on purpose.
std::string IccChunk(int seq, int count, const std::string& data) {
  return Segment(0xE2, "ICC_PROFILE\0"s + char(seq) + char(count) + data);
}

// No file name reaches the reader here, so the format has to be told from the bytes alone.
TPhotoMetadata ReadBytes(const std::string& bytes) {
  TMemoryMetaStream stream(B(bytes));
  return ReadMetadataStream(stream);
}

// Gives the first row of that name, so a duplicate further down goes unnoticed. The two bracketed
// texts stand for a missing section and a missing row, which lets a failed comparison show which
// of the two happened without a null check in the caller.
std::string Value(const TPhotoMetadata& m, TMetaKind kind, const std::string& name) {
  const TMetaSection* s = m.Find(kind);
  if (s == nullptr) return "<no section>";
  for (const auto& item : s->Items())
    if (item.Name == name) return item.Value;
  return "<no row>";
}

TEST(Metadata, RealFiles) {
  const struct {
    const char* File;
    TMetaKind Kind;
    const char* Name;
    // Compared as formatted text, units and special characters included, so a change of wording
    // fails just as a misread number does.
    const char* Value;
  } cases[] = {
      {"Canon.jpg", mkExif, "Make", "Canon"},
      {"Canon.jpg", mkExif, "Model", "Canon EOS DIGITAL REBEL"},
      {"Canon.jpg", mkExif, "Exposure Time", "4 s"},
      {"Canon.jpg", mkExif, "F Number", "f/14"},
      {"Canon.jpg", mkExif, "ISO", "100"},
      {"Canon.jpg", mkExif, "Date/Time Original", "2003-12-04 06:46:52"},
      {"Canon.jpg", mkExif, "Focal Length", "34 mm"},
      {"Canon.jpg", mkExif, "Exif Version", "2.21"},
      {"Canon.jpg", mkMaker, "Drive Mode", "Continuous"},
      {"Canon.jpg", mkMaker, "Lens Focal Range", "18-55 mm"},
      {"Canon.jpg", mkMaker, "Firmware Version", "Firmware Version 1.1.1"},
      {"Canon.jpg", mkMaker, "File Number", "118-1861"},
      {"Canon.jpg", mkMaker, "Model ID", "0x80000170"},
      {"Canon.jpg", mkExif, "Interoperability Index", "THM"},
      {"GPS.jpg", mkExif, "GPS Version ID", "2.0.0.0"},
      {"GPS.jpg", mkExif, "GPS Latitude Ref", "N"},
      {"GPS.jpg", mkExif, "GPS Latitude", "54\u00B0 59\u2032 22.80\u2033"},
      {"GPS.jpg", mkExif, "GPS Longitude", "1\u00B0 54\u2032 51.00\u2033"},
      {"GPS.jpg", mkExif, "GPS Time Stamp", "14:58:24"},
      {"GPS.jpg", mkExif, "Exposure Compensation", "-0.65 EV"},
      {"GPS.jpg", mkIptc, "Date Created", "2002-06-20"},
      {"GPS.jpg", mkIptc, "By-line", "Ian Britton"},
      {"IPTC.jpg", mkIptc, "Keywords", "ExifTool, Test, IPTC"},
      {"IPTC.jpg", mkIptc, "Supplemental Categories", "amazing, image, utilities"},
      {"IPTC.jpg", mkIptc, "City", "Kingston"},
      {"Nikon.nef", mkExif, "Make", "NIKON CORPORATION"},
      {"Nikon.nef", mkExif, "Exposure Time", "1/20 s"},
      {"Nikon.nef", mkMaker, "Maker Note Version", "2.10"},
      {"Nikon.nef", mkMaker, "ISO", "200"},
      {"Nikon.nef", mkMaker, "Lens Type", "D, G"},
      {"Nikon.nef", mkMaker, "Lens", "18-70 mm f/3.5-4.5"},
      {"Nikon.nef", mkMaker, "NEF Compression", "Lossy (type 1)"},
      {"Nikon.nef", mkMaker, "Sensor Pixel Size", "7.8 \u00D7 7.8 \u00B5m"},
      {"Nikon.nef", mkMaker, "Color Balance", "140 bytes"},
      {"Nikon.nef", mkMaker, "Shutter Count", "3619"},
      {"Nikon.nef", mkIptc, "Caption/Abstract", "A caption"},
      {"Nikon.nef", mkIcc, "Profile Description", "Nikon Adobe RGB 4.0.0.3000"},
      {"Nikon.nef", mkIcc, "Profile Class", "Display device"},
      {"Nikon.nef", mkIcc, "Profile Date", "1999-12-07 18:59:22"},
      {"Nikon.nef", mkIcc, "Tag Count", "9"},
      {"Panasonic.rw2", mkExif, "Make", "Panasonic"},
      {"Panasonic.rw2", mkExif, "Exposure Time", "1/250 s"},
      {"Panasonic.rw2", mkExif, "ISO", "80"},
      {"Panasonic.rw2", mkMaker, "Image Quality", "RAW"},
      {"Panasonic.rw2", mkMaker, "Firmware Version", "0.1.0.0"},
      {"Panasonic.rw2", mkMaker, "Shooting Mode", "Aperture Priority"},
      {"FujiFilm.raf", mkMaker, "Version", "0130"},
      {"FujiFilm.raf", mkMaker, "Sharpness", "0 (normal)"},
      {"FujiFilm.raf", mkMaker, "White Balance Fine Tune", "Red 0, Blue 0"},
      {"FujiFilm.raf", mkMaker, "Dynamic Range", "Wide"},
      {"FujiFilm.raf", mkMaker, "Film Simulation", "Provia (standard)"},
      {"FujiFilm.raf", mkMaker, "Max Aperture At Max Focal", "f/2.8"},
      {"FujiFilm.raf", mkMaker, "Tag 0x1410", "2"},
      {"../CanonRaw.cr2", mkMaker, "Record Mode", "CR2"},
      {"../CanonRaw.cr2", mkMaker, "Exposure Mode", "Aperture-priority AE"},
      {"../CanonRaw.cr2", mkMaker, "Image Type", "Canon EOS 350D DIGITAL"},
      {"../CanonRaw.cr2", mkMaker, "Serial Number", "123456789"},
      // Maker notes whose entries the vocabularies do not name are not decoded: the EXIF row
      // stays.
      {"Sony.jpg", mkExif, "Maker Note", "SONY, 1570 bytes"},
      {"Olympus.jpg", mkExif, "Maker Note", "OLYMPUS OPTICAL CO.,LTD, 396 bytes"},
      // An older Coolpix's Nikon note without a header of its own, offsets from the Exif block.
      {"Nikon.jpg", mkMaker, "Color Mode", "COLOR"},
      {"Nikon.jpg", mkMaker, "White Balance", "AUTO"},
      {"Nikon.jpg", mkMaker, "Focus Mode", "AF-C"},
      {"FujiFilm.raf", mkExif, "Make", "FUJIFILM"},
      {"FujiFilm.raf", mkExif, "Model", "FinePix S5Pro"},
      {"FujiFilm.raf", mkExif, "Focal Length In 35mm Format", "105 mm"},
      {"FujiFilm.raf", mkExif, "GPS Version ID", "2.2.0.0"},
  };
  // The file is read again for each row of the table, and a mismatch does not stop the loop, so
  // one run lists all the wrong values.
  for (const auto& c : cases)
    EXPECT_EQ(Value(ReadPhotoMetadata(DataFile(c.File)), c.Kind, c.Name), c.Value) << c.File << " " << c.Name;

  // Sections come in their fixed order, only when they have rows.
  const TPhotoMetadata nef = ReadPhotoMetadata(DataFile("Nikon.nef"));
  // Must stop the test on a wrong count, because the lines below index sections 0 to 3.
  ASSERT_EQ(nef.Sections().size(), 4u);
  EXPECT_EQ(nef.Sections()[0].Title(), "EXIF");
  EXPECT_EQ(nef.Sections()[1].Title(), "MAKER NOTE");
  EXPECT_EQ(nef.Sections()[2].Title(), "IPTC");
  EXPECT_EQ(nef.Sections()[3].Title(), "ICC");
  // A decoded maker note takes the place of the EXIF row.
  for (const char* name : {"Nikon.nef", "Canon.jpg", "../CanonRaw.cr2", "Panasonic.rw2", "FujiFilm.raf", "Nikon.jpg"}) {
    const TPhotoMetadata m = ReadPhotoMetadata(DataFile(name));
    EXPECT_FALSE(m.Find(mkExif)->HasRow("Maker Note")) << name;
    // A handful of rows is required, so a note that yields just a stray entry or two does not pass
    // as decoded.
    EXPECT_GT(m.Find(mkMaker)->Count(), 5u) << name;
  }
  for (const char* name : {"Sony.jpg", "Olympus.jpg"})
    EXPECT_EQ(ReadPhotoMetadata(DataFile(name)).Find(mkMaker), nullptr) << name;
  // With a single section, the total over all sections has to equal that section's own count.
  const TPhotoMetadata iptcOnly = ReadPhotoMetadata(DataFile("IPTC.jpg"));
  ASSERT_EQ(iptcOnly.Sections().size(), 1u);
  EXPECT_EQ(iptcOnly.ItemCount(), iptcOnly.Sections()[0].Count());
}

// Every entry of the DNGs at hand has its name (no "Tag 0xC621"), the DNG and CFA ones included.
TEST(Metadata, RealDngEntriesAreNamed) {
  // Two of the three files lie outside the metadata directory, so the paths start from the data
  // root instead of going through DataFile.
  const std::string data = ORVID_TEST_DATA;
  for (const std::string& file : {data + "/metadata/DNG.dng", data + "/portable_min.dng", data + "/photo_path.dng"}) {
    // Kept in a variable because the loop below walks rows owned by this result; a temporary would
    // be gone before the loop body ran.
    const TPhotoMetadata m = ReadPhotoMetadata(file);
    ASSERT_NE(m.Find(mkExif), nullptr) << file;
    for (const TMetaItem& item : m.Find(mkExif)->Items())
      EXPECT_FALSE(item.Name.starts_with("Tag 0x")) << file << ": " << item.Name << " = " << item.Value;
  }
  EXPECT_EQ(Value(ReadPhotoMetadata(DataFile("DNG.dng")), mkExif, "Image Number"), "24");
}

TEST(Metadata, Rw2HidesSensorTagsAndPreviewPixels) {
  const TPhotoMetadata m = ReadPhotoMetadata(DataFile("Panasonic.rw2"));
  const TMetaSection* exif = m.Find(mkExif);
  ASSERT_NE(exif, nullptr);
  // The main directory gave rows, so the embedded JPEG adds only names not yet there, and
  // never its own pixel dimensions.
  EXPECT_FALSE(exif->HasRow("Pixel X Dimension"));
  EXPECT_FALSE(exif->HasRow("Pixel Y Dimension"));
  // HasRow could not tell one "Make" from two, so the rows are counted: the main directory's row
  // has to stay the only one after the embedded JPEG is merged.
  int makes = 0;
  for (const auto& item : exif->Items()) {
    EXPECT_FALSE(item.Name.starts_with("Tag 0x00")) << item.Name;  // sensor tags below 271
    EXPECT_FALSE(item.Name.starts_with("Tag 0x011")) << item.Name;  // 280 to 303
    makes += item.Name == "Make";
  }
  EXPECT_EQ(makes, 1);
}

TEST(Metadata, UnreadableInputGivesEmptyResult) {
  test::TTempDir dir;
  EXPECT_EQ(ReadPhotoMetadata(dir.File("missing.nef")).ItemCount(), 0u);
  EXPECT_EQ(ReadPhotoMetadata(dir.Path()).ItemCount(), 0u);
  // Opening a pipe for reading normally blocks until a writer appears, and none ever does here, so
  // a reader that opened it that way would hang the test. Creation is asserted because a missing
  // pipe would give the same empty result as a missing file.
  ASSERT_EQ(mkfifo(dir.File("pipe.jpg").c_str(), 0600), 0);
  EXPECT_EQ(ReadPhotoMetadata(dir.File("pipe.jpg")).ItemCount(), 0u);  // returns instead of waiting
  test::WriteFile(dir.File("empty.jpg"), "");
  EXPECT_EQ(ReadPhotoMetadata(dir.File("empty.jpg")).ItemCount(), 0u);
  EXPECT_TRUE(ReadBytes("GIF89a and more").Sections().empty());
  EXPECT_TRUE(ReadBytes("\xFF\xD8").Sections().empty());
  // A RAF whose JPEG length is 0 reads no JPEG, and one whose JPEG lies past the end neither.
  std::string raf = "FUJIFILMCCD-RAW 0201FF383501"s;
  // The zero padding leaves both the JPEG's offset (bytes 84 to 87) and its length (bytes 88 to
  // 91) at 0, and makes the header exactly 160 bytes, so a JPEG appended to it starts at offset
  // 160.
  raf.resize(160, '\0');
  EXPECT_TRUE(ReadBytes(raf).Sections().empty());
  const std::string jpeg = ReadFileBytes(DataFile("Canon.jpg"));
  raf.replace(84, 8, Be32(160) + Be32(0));
  EXPECT_TRUE(ReadBytes(raf + jpeg).Sections().empty());
  // One byte too long: offset plus length ends one past the last byte of the file, the smallest
  // overrun there is.
  raf.replace(84, 8, Be32(160) + Be32(static_cast<std::uint32_t>(jpeg.size() + 1)));
  EXPECT_TRUE(ReadBytes(raf + jpeg).Sections().empty());
  // The same bytes with the exact length do give rows, which shows that the empty results above
  // came from the length field and not from a bad header or JPEG.
  raf.replace(84, 8, Be32(160) + Be32(static_cast<std::uint32_t>(jpeg.size())));
  EXPECT_EQ(Value(ReadBytes(raf + jpeg), mkExif, "Make"), "Canon");
}

TEST(Metadata, JpegBlocks) {
  // Five header bytes and three of text make 8, the size written in the block below.
  const std::string iptc = "\x1C\x02\x19\x00\x03sea"s;
  const std::string photoshop = "Photoshop 3.0\0"s + "8BIM"s + Be16(0x0404) + "\0\0"s + Be32(8) + iptc;
  // ICC chunks 2 then 1, declaring 2; a repeated chunk replaces the earlier one; fill bytes and
  // restart markers are stepped over.
  const std::string jpeg = "\xFF\xD8"s + IccChunk(2, 2, "world") + "\xFF\xFF"s + IccChunk(1, 2, "hullo") +
                           "\xFF\xD0"s + IccChunk(1, 2, "hello ") + Segment(0xED, photoshop) +
                           Segment(0xED, "Photoshop 3.0\0"s + "8BIM" + Be16(0x0404) + "\0\0"s + Be32(0)) +
                           Segment(0xDA, "\x01") + IccChunk(3, 3, "after the scan") + "\xFF\xD9"s;
  TMemoryMetaStream stream(B(jpeg));
  const TJpegBlocks blocks = ReadJpegBlocks(stream, 0, stream.Size());
  // Chunks are joined by number, not by place in the file: "hello " has replaced "hullo" as chunk
  // 1, and "world" follows as chunk 2. The chunk behind the 0xDA segment is absent because reading
  // ends at the start of the scan.
  EXPECT_EQ(std::string(blocks.Icc.begin(), blocks.Icc.end()), "hello world");
  // The second Photoshop segment holds an empty block with the same id, which must not wipe out
  // the data already found.
  EXPECT_EQ(blocks.Iptc, B(iptc));
  EXPECT_TRUE(blocks.Exif.empty());

  // Missing numbers are skipped, chunk 0 is never used, and the larger of kept and declared
  // counts decides how far to look.
  TMemoryMetaStream gaps(B("\xFF\xD8"s + IccChunk(0, 1, "zero") + IccChunk(3, 1, "three") + IccChunk(1, 1, "one") +
                           IccChunk(4, 1, "four")));
  const TJpegBlocks g = ReadJpegBlocks(gaps, 0, gaps.Size());
  // Every chunk declares a total of 1, so stopping at the declared count would give just "one".
  // Number 2 is absent and leaves no gap in the text.
  EXPECT_EQ(std::string(g.Icc.begin(), g.Icc.end()), "onethreefour");

  // A segment whose length runs past the window ends the reading; the window is respected.
  const std::string cut = "\xFF\xD8"s + IccChunk(1, 1, "kept") + "\xFF\xE2\x10\x00"s + "ICC_PROFILE\0\x02\x02"s;
  // The last segment claims 0x1000, or 4096, bytes, far more than follow it. The trailing text is
  // in the stream but outside the window passed below.
  TMemoryMetaStream cutStream(B(cut + "trailing"));
  const TJpegBlocks c = ReadJpegBlocks(cutStream, 0, cut.size());
  EXPECT_EQ(std::string(c.Icc.begin(), c.Icc.end()), "kept");
  // Starting one byte later, the window begins with 0xD8 instead of the JPEG signature, so nothing
  // is read. The length shrinks by one to keep the same end.
  EXPECT_TRUE(ReadJpegBlocks(cutStream, 1, cut.size() - 1).Icc.empty());
}

TEST(Metadata, JpegIptcAndIccRows) {
  // Two entries with the same record and dataset numbers, which the reader joins into one row.
  const std::string iptc = "\x1C\x02\x19\x00\x03sea\x1C\x02\x19\x00\x03sun"s;
  const std::string photoshop = "Photoshop 3.0\0"s + "8BIM"s + Be16(0x0404) + "\0\0"s + Be32(static_cast<std::uint32_t>(iptc.size())) + iptc;
  // The smallest useful profile: a 128-byte header and a 4-byte tag count, which stays 0.
  std::string icc(132, '\0');
  icc.replace(36, 4, "acsp");
  icc.replace(12, 4, "mntr");
  // The profile is split at byte 100 and its parts are stored in reverse. Joined in file order,
  // the 32-byte tail would come first and push "acsp" from offset 36 to 68, so the rows below
  // depend on sorting by chunk number.
  const std::string jpeg = "\xFF\xD8"s + Segment(0xED, photoshop) + IccChunk(2, 2, icc.substr(100)) +
                           IccChunk(1, 2, icc.substr(0, 100)) + "\xFF\xD9"s;
  const TPhotoMetadata m = ReadBytes(jpeg);
  EXPECT_EQ(Value(m, mkIptc, "Keywords"), "sea, sun");
  EXPECT_EQ(Value(m, mkIcc, "Profile Class"), "Display device");
  // The size shown is the header's own field, left at 0 here, not the 132 bytes collected.
  EXPECT_EQ(Value(m, mkIcc, "Profile Size"), "0 bytes");
}

// Cut and damaged copies of real files: every read stays inside its window and the reader
// never raises; what was read before the damage stays.
TEST(Metadata, DamagedRealFilesNeverCrash) {
  for (const char* name : {"Nikon.nef", "Canon.jpg", "FujiFilm.raf", "Panasonic.rw2", "GPS.jpg", "../CanonRaw.cr2",
                           "Sony.jpg", "Olympus.jpg"}) {
    const std::string bytes = ReadFileBytes(DataFile(name));
    const std::size_t full = ReadBytes(bytes).ItemCount();
    // Without a real baseline the comparisons below would mean little.
    EXPECT_GT(full, 10u) << name;
    // The 20 rows of slack are needed because a cut copy can show rows the whole file does not,
    // such as the EXIF maker note row that stays when the note cannot be decoded.
    for (std::size_t len = 0; len < bytes.size(); len += 97)
      EXPECT_LE(ReadBytes(bytes.substr(0, len)).ItemCount(), full + 20) << name << " cut at " << len;
    // The fixed seed, set anew for each file, makes the damage repeatable and independent of the
    // files before it.
    std::mt19937 rng(12345);
    for (int round = 0; round < 150; ++round) {
      // Each round starts from the intact bytes, so damage does not pile up: at most 8 bytes
      // differ from the real file.
      std::string spoiled = bytes;
      for (int k = 0; k < 8; ++k) spoiled[rng() % spoiled.size()] = static_cast<char>(rng());
      const TPhotoMetadata m = ReadBytes(spoiled);
      // A spoiled count or offset may add rows, but no section may grow past 3500.
      for (const auto& s : m.Sections()) EXPECT_LE(s.Count(), 1500u + 2000u);
    }
  }
}

}  // namespace
}  // namespace orvid
