// Writes the seed corpora of the fuzz targets into the folder given as the first argument, one
// sub-folder per target, from the test-file builders and the small real files of tests/data.
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <iostream>
#include <string>
#include <vector>

#include "fixtures/IccBuilder.h"
#include "fixtures/TiffBuilder.h"
#include "fixtures/ZipBuilder.h"
#include "fixtures/RasterBuilder.h"
#include "fixtures/RawLayoutBuilder.h"
#include "develop/UMasks.h"
#include "develop/USpots.h"
#include "develop/UToneCurve.h"
#include "presets/ForeignPresetTexts.h"
#include "presets/UBuiltInPresets.h"
#include "presets/UZipArchive.h"

namespace fs = std::filesystem;
using namespace orvid::test;

namespace {

// The root of the corpora. main sets it from its argument before the first seed is written, and
// the helpers below build their paths on it, so none of them may run earlier.
fs::path gOut;

// Writes one seed file and makes the target's folder on demand, so a new target needs no setup. A
// second call with the same target and name replaces the first file, so names must differ within a
// target.
void Seed(const std::string& target, const std::string& name, const std::string& bytes) {
  const fs::path dir = gOut / target;
  fs::create_directories(dir);
  // Binary mode keeps line feeds and NUL bytes as they are. The stream is a temporary, so the file
  // is flushed and closed when this statement ends.
  std::ofstream(dir / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Copies a real file into a target's folder under its bare name: "metadata/Nikon.nef" becomes
// "Nikon.nef" there. Two sources with the same file name would therefore overwrite each other
// within one target.
void CopyData(const std::string& target, const std::string& relative) {
  const fs::path src = fs::path(ORVID_TEST_DATA) / relative;
  // A missing file is skipped without a message, as is one above 1 MiB (1048576 bytes, which
  // itself still passes). The existence test must come first, since file_size throws for a path
  // that isn't there.
  if (!fs::exists(src) || fs::file_size(src) > (1u << 20)) return;
  fs::create_directories(gOut / target);
  // Without overwrite_existing, a second run into the same folder would throw on the first file
  // already copied.
  fs::copy_file(src, gOut / target / src.filename(), fs::copy_options::overwrite_existing);
}

// A TIFF in the given byte order whose Exif directory holds the maker note note(pos), pos being
// where the note lands in the file (the note's length must not depend on it).
std::string TiffWithNote(bool big, const std::string& make, const std::function<std::string(std::uint32_t)>& note) {
  // Builds the whole file around the given note bytes. It runs twice, and two notes of equal
  // length give the same layout, which is what lets the first run tell where the second one's note
  // will lie.
  auto build = [&](const std::string& bytes) {
    TTiffBuilder b(big);
    TTiffIfd exif;
    exif.Rational(0x829A, {{1, 250}}).Undefined(0x927C, bytes);
    b.AddIfd().Ascii(0x010F, make).Sub(0x8769, {exif});
    return b.Build();
  };
  const std::string probe(note(0).size(), '\xA5');
  return build(note(static_cast<std::uint32_t>(build(probe).find(probe))));
}

// Every named Sony tag, with values that reach each of the formatter's rules.
TTiffIfd SonyNoteIfd() {
  // Several values sit at the edge of their type: 65535 is the largest 16-bit number, and
  // 4294967293 is 2^32 - 3, which has the same 32 bits as the -3 written with a sign at 0x2004.
  TTiffIfd d;
  d.Short(0x0102, {65535})
      .SRational(0x0104, {{-7, 10}})
      .Long(0x0112, {4294967293u})
      .SLong(0x2004, {-3})
      .Long(0x2005, {1})
      .Rational(0x2006, {{2, 1}})
      .Long(0x200B, {255})
      .Long(0x2011, {2})
      .Long(0x2012, {0})
      .Long(0x2013, {7})
      .Short(0x201B, {6})
      .Ascii(0xB020, "Standard")
      .Long(0xB021, {0})
      .Long(0xB025, {9})
      .Long(0xB026, {1})
      .Short(0xB027, {65535})
      .Long(0xB029, {16})
      .Undefined(0xB02A, std::string("\x00\x00\x18\x01\x35\x35\x63\x00", 8))
      .Short(0xB041, {18})
      .Short(0xB054, {19});
  return d;
}

// The same tags as integers where the rules read bytes, and bytes where they read integers.
TTiffIfd SonyOddIfd() {
  // The rational here has a zero denominator, so a reader that divides without looking would meet
  // it. The eight lens bytes come as plain bytes, where the directory above has them as undefined
  // data.
  TTiffIfd d;
  d.Byte(0xB02A, {0, 0, 0x50, 0, 0x50, 0x18, 0x18, 0})
      .Undefined(0x0102, "xy")
      .Rational(0x0104, {{1, 0}})
      .Long(0xB021, {5600})
      .Long(0xB027, {32})
      .Float(0x201B, {3.0f});
  return d;
}

// The rules' other outcomes: a value of the wrong kind, "n/a", a lens spec too short or empty,
// exposure compensation near zero or positive, a named tag without a rule.
TTiffIfd SonyEdgeIfd(int variant) {
  // Variants 0 and 1 have their own case and any other number takes the default; main asks for 0,
  // 1 and 2. They are separate directories because each gives the same tags, such as 0x0104 and
  // 0xB02A, a different value.
  TTiffIfd d;
  switch (variant) {
    case 0:
      // 1/1000 is the compensation near zero, 4294967295 is 2^32 - 1, and the lens spec has 4
      // bytes where the other variants give 8.
      d.Short(0x0102, {2})
          .SRational(0x0104, {{1, 1000}})
          .Long(0x0112, {4294967295u})
          .Long(0xB020, {1})
          .Undefined(0xB02A, std::string("\x01\x02\x03\x04", 4));
      break;
    case 1: d.Short(0x0104, {3}).Undefined(0xB02A, std::string(8, '\0')); break;
    default:
      // The length 8 is passed because the bytes start with a NUL: a string made from the bare
      // literal would be empty.
      d.SRational(0x0104, {{7, 10}}).Undefined(0xB02A, std::string("\x00\x00\x24\x00\x24\x40\x40\x00", 8));
  }
  return d;
}

// Olympus values outside the rules: zero apertures and focal lengths, bytes where numbers belong,
// tags without a rule.
TTiffIfd OlympusEdgeIfd() {
  // The named values live in two sub-directories, so the edge values are spread over both in the
  // same way as in the full note below. That way the reader has to follow the pointers before it
  // meets them.
  TTiffIfd equipment;
  equipment.Ascii(0x0100, "E-M5").Short(0x0205, {0}).Undefined(0x0206, "ab").Short(0x0207, {0}).Short(0x0209, {1});
  TTiffIfd settings;
  settings.Short(0x0501, {5600}).Short(0x0700, {1}).Undefined(0x0200, "x");
  TTiffIfd d;
  // The pointers are written with the TIFF type for directories, which the Exif pointer in
  // TiffWithNote does not ask for.
  d.Sub(0x2010, {equipment}, TTiffType::Ifd).Sub(0x2020, {settings}, TTiffType::Ifd);
  return d;
}

// Both Olympus sub-directories with every named tag.
TTiffIfd OlympusNoteIfd() {
  TTiffIfd equipment;
  equipment.Ascii(0x0100, "E-M1")
      .Ascii(0x0101, "BHP123")
      .Ascii(0x0102, "4100")
      .Ascii(0x0202, "ABC")
      .Ascii(0x0203, "OLYMPUS M.12-40mm F2.8")
      .Short(0x0205, {256})
      .Short(0x0206, {1024})
      .Short(0x0207, {12})
      .Short(0x0208, {0});
  TTiffIfd settings;
  settings.Short(0x0200, {5})
      .Short(0x0202, {1027})
      .Short(0x0301, {10})
      .Short(0x0500, {515})
      .Short(0x0501, {0})
      .Short(0x0507, {2})
      .Short(0x0520, {512})
      .Short(0x0600, {4})
      .Short(0x0604, {4})
      .Rational(0x0400, {{1, 2}});
  // The top directory also holds a plain value beside the two pointers, so a reader meets an
  // ordinary entry before it goes down into the sub-directories.
  TTiffIfd d;
  d.Short(0x0200, {1}).Sub(0x2010, {equipment}, TTiffType::Ifd).Sub(0x2020, {settings}, TTiffType::Ifd);
  return d;
}

// Stores a TIFF for the Raster target. The writer takes a path and not a buffer, so the file takes
// a detour: written to the root, read back as bytes, handed to Seed, then removed.
void TiffSeed(const std::string& name, const TTiffSpec& spec) {
  // The temporary file lies in the root and not in a target's folder, so it is not itself a seed.
  // The root exists by now, since main's earlier Seed calls have created it.
  const fs::path tmp = gOut / ("seed-" + name);
  WriteTiffFile(tmp.string(), spec);
  std::ifstream in(tmp, std::ios::binary);
  // The stream-buffer iterators take the bytes raw; a formatted read would skip those that look
  // like white space.
  Seed("Raster", name, std::string(std::istreambuf_iterator<char>(in), {}));
  // Closed before the removal because Windows refuses to delete a file that is still open.
  in.close();
  fs::remove(tmp);
}

// One small TIFF for each way the decoder lays out samples: strips, tiles, planar; 1- to 16-bit
// grey either way round, palettes, 8- and 16-bit RGB and RGBA; both byte orders; three codings.
void RasterTiffSeeds() {
  struct TLayout {
    const char* name;
    int photometric, bits, spp;
    bool separate;
    int tile;  // 0: strips
    int compression;
  };
  // Photometric 0 and 1 are grey with white or black as zero, 2 is RGB and 3 a palette.
  // Compression 1 is none, 5 LZW, 8 Deflate and 32773 PackBits. The 21 rows give 42 files, one for
  // each byte order.
  const TLayout layouts[] = {
      {"rgb8-strips", 2, 8, 3, false, 0, 1},     {"rgb8-planar", 2, 8, 3, true, 0, 5},
      {"rgb16-tiles", 2, 16, 3, false, 16, 8},   {"rgb16-planar-tiles", 2, 16, 3, true, 16, 1},
      {"rgba8-strips", 2, 8, 4, false, 0, 32773}, {"rgba16-planar", 2, 16, 4, true, 0, 8},
      {"rgba8-tiles", 2, 8, 4, false, 16, 5},    {"grey1-black", 1, 1, 1, false, 0, 1},
      {"grey2-white", 0, 2, 1, false, 0, 5},     {"grey4-black", 1, 4, 1, false, 16, 1},
      {"grey8-white", 0, 8, 1, false, 0, 8},     {"grey16-black", 1, 16, 1, false, 0, 1},
      {"grey16-tiles", 0, 16, 1, false, 16, 5},  {"greyalpha8-planar", 1, 8, 2, true, 0, 1},
      {"greyalpha8", 1, 8, 2, false, 0, 8},      {"greyalpha16-white-planar", 0, 16, 2, true, 16, 1},
      {"greyalpha4-white-planar", 0, 4, 2, true, 0, 1},
      {"palette1", 3, 1, 1, false, 0, 1},        {"palette2", 3, 2, 1, false, 0, 8},
      {"palette4", 3, 4, 1, false, 16, 1},       {"palette8", 3, 8, 1, false, 0, 5},
  };
  for (const TLayout& l : layouts)
    for (bool big : {false, true}) {
      TTiffSpec t;
      // 20 x 6 leaves partial blocks in both layouts: strips of 4 rows end with one of 2, and
      // tiles of 16 need two across, the second holding just 4 columns of picture, with 6 of their
      // 16 rows in use.
      t.width = 20;
      t.height = 6;
      t.photometric = l.photometric;
      t.bits = l.bits;
      t.spp = l.spp;
      t.separate = l.separate;
      // A layout is either tiled or in strips: a tile size of 0 leaves the tile fields at zero and
      // sets 4 rows per strip, and any other size sets the strip rows to zero.
      t.tileWidth = t.tileHeight = l.tile;
      t.rowsPerStrip = l.tile == 0 ? 4 : 0;
      t.compression = l.compression;
      t.bigEndian = big;
      // The largest sample value, used as a mask to keep the pattern in range: 1 for 1 bit, 255
      // for 8 bits. At 8 bits the sample with i = 7 is 259 & 255 = 3.
      const unsigned top = (1u << l.bits) - 1;
      for (int i = 0; i < t.width * t.height * t.spp; ++i)
        t.samples.push_back(static_cast<std::uint16_t>((i * 37) & top));
      // A palette needs three entries for each value a sample can take: 6 at 1 bit, 768 at 8 bits.
      // The products wrap at 16 bits, so i = 33 gives 66957 - 65536 = 1421.
      if (l.photometric == 3)
        for (unsigned i = 0; i < 3 * (top + 1); ++i) t.colormap.push_back(static_cast<std::uint16_t>(i * 2029));
      TiffSeed(std::string(l.name) + (big ? "-be.tif" : "-le.tif"), t);
    }

  // Layouts beyond the table: horizontal differencing, YCbCr in JPEG, every orientation, an
  // embedded profile, and the ones the decoder refuses (CMYK, floating point, 4-bit RGB).
  auto spec = [](int photometric, int bits, int spp, int compression) {
    // The common base of the extra files: 16 x 16 in a single strip, with a pattern for samples.
    // Each caller changes the fields its own case is about.
    TTiffSpec t;
    t.width = 16;
    t.height = 16;
    t.photometric = photometric;
    t.bits = bits;
    t.spp = spp;
    t.compression = compression;
    t.rowsPerStrip = 16;
    // Shifting a 32-bit 1 by 32 is undefined, so the float case gets a fixed mask of 0xFFFF, which
    // is also all that a 16-bit sample can hold.
    const unsigned top = bits >= 32 ? 0xFFFFu : (1u << bits) - 1;
    for (int i = 0; i < t.width * t.height * spp; ++i) t.samples.push_back(static_cast<std::uint16_t>((i * 53) & top));
    return t;
  };
  struct TExtra {
    std::string name;
    TTiffSpec t;
  };
  // The specs are collected first and written in one loop at the end. Each push copies t, so
  // changing it afterwards leaves the entries already stored as they were.
  std::vector<TExtra> extras;
  {
    TTiffSpec t = spec(2, 8, 3, 5);
    t.predictor = 2;
    extras.push_back({"rgb8-lzw-predictor", t});
    // The predictor is still set here, so this file differs from the one before it in its separate
    // planes alone. The next call of spec starts afresh and clears both.
    t.separate = true;
    extras.push_back({"rgb8-planar-lzw-predictor", t});
    t = spec(2, 16, 3, 8);
    t.predictor = 2;
    t.tileWidth = t.tileHeight = 16;
    extras.push_back({"rgb16-tiles-deflate-predictor", t});
    t = spec(1, 16, 1, 8);
    t.predictor = 2;
    extras.push_back({"grey16-deflate-predictor", t});
    extras.push_back({"ycbcr-jpeg", spec(6, 8, 3, 7)});
    // Orientation 1 is the upright case, so the loop covers the seven that flip or turn the
    // picture.
    for (int o = 2; o <= 8; ++o) {
      t = spec(2, 8, 3, 1);
      t.width = 12;
      t.height = 5;
      // The spec came with 16 x 16 x 3 = 768 samples, and a 12 x 5 picture takes the first 180.
      // Sides of unequal length make a swap of width and height visible.
      t.samples.resize(12 * 5 * 3);
      t.orientation = o;
      extras.push_back({"orient" + std::to_string(o), t});
    }
    t = spec(2, 8, 3, 1);
    t.icc = TIccBuilder::SrgbLike("Gamma 2.2", 2.2).BuildString();
    extras.push_back({"rgb8-icc", t});
    extras.push_back({"cmyk8", spec(5, 8, 4, 1)});
    t = spec(1, 32, 1, 1);
    // Sample format 3 marks the 32-bit samples as floating point; the samples themselves are still
    // the integer pattern.
    t.sampleFormat = 3;
    extras.push_back({"grey-float", t});
    extras.push_back({"rgb4", spec(2, 4, 3, 1)});
  }
  for (const TExtra& e : extras) TiffSeed(e.name + ".tif", e.t);
}

// A 16 x 12 raw picture with one preview of half that size. Two targets take the same bytes, as
// each has a corpus of its own.
std::string SmallDng(bool big) {
  TDngOptions o;
  o.bigEndian = big;
  o.width = 16;
  o.height = 12;
  o.previews = {{true, 8, 6}};
  return BuildDng(o);
}

}  // namespace

int main(int argc, char** argv) {
  // Without a folder nothing is written and the exit code is 2, so a build step that calls this
  // can tell the failure from a finished run.
  if (argc < 2) {
    std::cerr << "usage: orvid_fuzz_seeds <corpus folder>\n";
    return 2;
  }
  gOut = argv[1];

  Seed("IccProfile", "srgb.icc", TIccBuilder::SrgbLike("sRGB", 0).BuildString());
  Seed("IccProfile", "g22.icc", TIccBuilder::SrgbLike("Gamma 2.2", 2.2).BuildString());
  {
    // Starts from a finished profile and gives it a multi-language name and a green curve made of
    // four sampled points, where the two profiles above keep what the builder made.
    TIccBuilder b = TIccBuilder::SrgbLike("x", 2.2);
    b.Mluc(u"Monitor").Table("gTRC", {0, 1000, 30000, 65535});
    Seed("IccProfile", "mluc-table.icc", b.BuildString());
  }

  Seed("Metadata", "le.dng", SmallDng(false));
  Seed("Metadata", "be.dng", SmallDng(true));
  Seed("RawDataCheck", "le.dng", SmallDng(false));
  Seed("RawDataCheck", "be.dng", SmallDng(true));
  {
    TDngOptions o;
    o.width = 32;
    o.height = 16;
    o.oneTileBytes = 22;
    Seed("RawDataCheck", "one-tile.dng", BuildDng(o));
    // The tile setting goes back to 0 before the next option is set, so the second file shows
    // cut-out data alone and not both conditions together.
    o.oneTileBytes = 0;
    o.dataCutOut = true;
    Seed("RawDataCheck", "cut-out.dng", BuildDng(o));
    // An Olympus file ("IIRO") of compressed data, whose size the last two bytes give again.
    const std::vector<std::uint16_t> grey(40 * 16, 300);
    const TRawLayout olympus = TRawLayout::OlympusCompressed;
    // RawDataCheck takes the last two bytes as width - 1 and height - 1. 0x27 and 0x0F are 39 and
    // 15, which gives the 40 x 16 this file was built with; the two must change together.
    Seed("RawDataCheck", "olympus.orf",
         BuildLayoutRaw(olympus, 40, 16, LayoutData(olympus, 40, 16, grey)) + std::string("\x27\x0F", 2));
    Seed("RawDataCheck", "lossless-tiles.dng", BuildDng(LosslessDngOptions(32, 16, 16)));
    Seed("RawDataCheck", "lossless-strip.dng", BuildDng(LosslessDngOptions(32, 16, 0, 1, 12)));
    // Files of boxes and a RAF, whose structure the container check reads.
    CopyData("RawDataCheck", "CanonRaw.cr3");
    CopyData("RawDataCheck", "metadata/FujiFilm.raf");
    // A camera's RW2 whose strip lists the check reads.
    CopyData("RawDataCheck", "metadata/Panasonic.rw2");
  }
  {
    // Lossless JPEG streams of every kind the decoder takes, and DNGs of every layout.
    const std::vector<std::uint16_t> samples = DngNoisyGradient(24, 10, 12);
    // Each row has 24 values, coded as 12 columns of 2 components. Columns times components must
    // keep giving 24 when the same samples are coded again below, as 6 x 4 does.
    Seed("LosslessJpeg", "plain.jpg", EncodeLosslessJpeg(samples, 12, 10, 2, 12));
    TLosslessJpegCoding c;
    c.predictor = 6;
    // A restart after every 3 rows splits the 10 rows into 3, 3, 3 and 1, so the last interval is
    // a short one.
    c.restartRows = 3;
    c.fillBytes = 1;
    Seed("LosslessJpeg", "restarts.jpg", EncodeLosslessJpeg(samples, 12, 10, 2, 12, c));
    // Resetting the coding drops the restarts and fill bytes, so this stream tests its four tables
    // and point transform without them.
    c = {};
    c.predictor = 4;
    c.tablePerComponent = true;
    c.pointTransform = 2;
    Seed("LosslessJpeg", "four-tables.jpg", EncodeLosslessJpeg(samples, 6, 10, 4, 14, c));
    Seed("LosslessJpeg", "sixteen.jpg", EncodeLosslessJpeg(DngNoisyGradient(24, 10, 16), 24, 10, 1, 16));
    // Tiles of 16 do not divide 40 x 24: three are needed across and two down, so the last column
    // and the last row of tiles are half filled.
    Seed("DngLosslessRaw", "tiles.dng", BuildDng(LosslessDngOptions(40, 24, 16)));
    Seed("DngLosslessRaw", "strip.dng", BuildDng(LosslessDngOptions(40, 24, 0, 1, 12)));
    TDngOptions o = LosslessDngOptions(40, 24, 0);
    // 24 rows in strips of 10 give 10, 10 and 4, so the last strip carries fewer rows of picture
    // than the others.
    o.jpegStripRows = 10;
    o.jpegFullLastStrip = true;
    Seed("DngLosslessRaw", "strips.dng", BuildDng(o));
    o = LosslessDngOptions(40, 24, 16, 2, 12);
    // Four restart rows divide a 16-row tile evenly, unlike the 3-row restarts in the bare stream
    // above.
    o.jpegCoding.restartRows = 4;
    o.linearization = {0, 100, 200, 400, 800};
    Seed("DngLosslessRaw", "restarts-linear.dng", BuildDng(o));
    o = LosslessDngOptions(16, 8, 16, 3);
    o.samplesPerPixel = 3;
    // Three samples per pixel make a row of 16 x 3 = 48 values, so the picture is replaced by one
    // of that width.
    o.pixels = DngNoisyGradient(48, 8, 16);
    Seed("DngLosslessRaw", "linear-raw.dng", BuildDng(o));
  }
  // The JPEG XL box writer's input: a bare code stream, and a container holding one.
  Seed("JxlExifBox", "bare.jxl", std::string("\xFF\x0A\x01\x02", 4));
  // Four boxes of 12, 20, 14 and 10 bytes, 56 in all; each starts with its own length, so a
  // changed box needs its length and the total changed too. The literal is split before "ftyp" and
  // "Exif" because f and E are hex digits and would join the escape ahead of them.
  Seed("JxlExifBox", "boxed.jxl",
       std::string("\0\0\0\x0CJXL \x0D\x0A\x87\x0A\0\0\0\x14" "ftypjxl \0\0\0\0jxl \0\0\0\x0E" "Exif\0\0\0\0II"
                   "\0\0\0\x0Ajxlc\xFF\x0A", 56));
  Seed("Metadata", "flat.jpg", MakeJpeg(8, 8));
  for (bool big : {false, true}) {
    const std::string order = big ? "-be" : "-le";
    // The directory follows a 12-byte prefix and its offsets count from the start of the file, so
    // it is built for pos + 12.
    Seed("Metadata", "sony-dsc" + order + ".tif", TiffWithNote(big, "SONY", [&](std::uint32_t pos) {
           return std::string("SONY DSC \0\0\0", 12) + BuildIfdAt(SonyNoteIfd(), big, pos + 12);
         }));
    // No prefix here: the directory begins at the note's first byte, so pos is passed on
    // unchanged.
    Seed("Metadata", "sony-plain" + order + ".tif", TiffWithNote(big, "Sony", [&](std::uint32_t pos) {
           return BuildIfdAt(SonyOddIfd(), big, pos);
         }));
    // The byte order mark that the note carries for itself, apart from the one at the head of the
    // TIFF.
    const std::string mark = big ? std::string("MM\0\x03", 4) : std::string("II\x03\0", 4);
    // The TIFF around the note has the opposite byte order, so a reader that keeps the file's
    // order instead of the note's mark gets wrong values. Offsets count from the start of the
    // note, 8 + 4 = 12 bytes before the directory, and pos isn't needed.
    Seed("Metadata", "olympus" + order + ".orf", TiffWithNote(!big, "OLYMPUS", [&](std::uint32_t) {
           return std::string("OLYMPUS\0", 8) + mark + BuildIfdAt(OlympusNoteIfd(), big, 12);
         }));
    // The longer name moves the directory to 12 + 4 = 16 bytes from the start of the note. File
    // and note share one byte order here.
    Seed("Metadata", "om-system" + order + ".orf", TiffWithNote(big, "OM Digital Solutions", [&](std::uint32_t) {
           return std::string("OM SYSTEM\0\0\0", 12) + mark + BuildIfdAt(OlympusNoteIfd(), big, 16);
         }));
    // This older form has no order mark and counts its offsets from the start of the file, so pos
    // comes into use again.
    Seed("Metadata", "olymp" + order + ".orf", TiffWithNote(big, "OLYMPUS", [&](std::uint32_t pos) {
           return std::string("OLYMP\0\x01\0", 8) + BuildIfdAt(OlympusNoteIfd(), big, pos + 8);
         }));
    Seed("Metadata", "olympus-edge" + order + ".orf", TiffWithNote(!big, "OLYMPUS", [&](std::uint32_t) {
           return std::string("OLYMPUS\0", 8) + mark + BuildIfdAt(OlympusEdgeIfd(), big, 12);
         }));
    for (int variant = 0; variant < 3; ++variant)
      Seed("Metadata", "sony-edge" + std::to_string(variant) + order + ".tif",
           TiffWithNote(big, "SONY", [&](std::uint32_t pos) {
             return std::string("SONY DSC \0\0\0", 12) + BuildIfdAt(SonyEdgeIfd(variant), big, pos + 12);
           }));
  }
  for (const char* f : {"metadata/Canon.jpg", "metadata/GPS.jpg", "metadata/IPTC.jpg", "metadata/FujiFilm.raf",
                        "metadata/Panasonic.rw2", "metadata/Nikon.nef", "metadata/Sony.jpg", "metadata/Olympus.jpg",
                        "metadata/Nikon.jpg", "CanonRaw.cr2"})
    CopyData("Metadata", f);

  {
    TTiffBuilder sony;
    // In each of these lists the first number is the count of those that follow: 2 before -100 and
    // -200, 4 before 1 to 4. A list edited here must keep that in step.
    sony.AddIfd().Ascii(0x010F, "SONY").SShort(0x7037, {2, -100, -200}).SShort(0x7035, {4, 1, 2, 3, 4}).SShort(0x7032, {2, 10, 20});
    Seed("LensData", "sony.arw", sony.Build());
    TTiffBuilder fuji(true);
    fuji.AddIfd().Float(0xF00B, std::vector<float>(19, 0.5f)).Float(0xF00F, std::vector<float>(29, 0.01f)).Float(0xF010, std::vector<float>(19, 90.0f));
    Seed("LensData", "fuji.tif", fuji.Build());
    // The length 0x44 is 68: the last 4 bytes of the 24-byte head and the 64 zero bytes after it.
    // The numbers have their high byte first.
    const std::string warp = std::string("\0\0\0\x01\0\0\0\x01\x01\x03\0\0\0\0\0\0\0\0\0\x44\0\0\0\x01", 24) +
                             std::string(64, '\0');
    TTiffBuilder dng;
    // One block goes in under two tags, so both places a reader may look lead to the same data.
    dng.AddIfd().Undefined(0xC74E, warp).Undefined(0xC741, warp);
    Seed("LensData", "opcodes.dng", dng.Build());
  }
  CopyData("LensData", "metadata/Panasonic.rw2");
  CopyData("LensData", "metadata/FujiFilm.raf");

  // Each keyword has its length in front: 5 for "alpha", 4 for "beta". The literals break there
  // because a and b are hex digits and would be taken into the escape.
  Seed("Iptc", "keywords.bin", std::string("\x1C\x02\x19\x00\x05" "alpha\x1C\x02\x19\x00\x04" "beta\x1C\x02\x37\x00\x08" "20240101", 31));
  Seed("Iptc", "profile.icc", TIccBuilder::SrgbLike("sRGB", 0).BuildString());

  // The size byte (255: 256 px), "OVT1", rotation 90, source kind 1, a small JPEG.
  Seed("ThumbnailFile", "thumb.ovth", std::string("\xFFOVT1\x5A\0\0\0\x01\0\0\0", 13) + MakeJpeg(32, 24));

  // Starts with a UTF-8 byte order mark and has a value in each section, plus a key named "other"
  // that holds a bare list.
  Seed("DopFile", "full.dop",
       "\xEF\xBB\xBF{\"format\":1,\"raw\":{\"name\":\"IMG.CR2\",\"size\":10,\"time\":5},"
       "\"edit\":{\"g.exposure\":0.5,\"masks\":[{\"id\":1}]},"
       "\"snapshots\":[{\"name\":\"A\",\"time\":\"2024-01-01T00:00:00Z\",\"edit\":{\"g.contrast\":10.0}}],"
       "\"meta\":{\"rating\":3,\"color\":\"red\",\"tags\":[\"x\",\"y\"],\"notes\":\"n\"},"
       "\"xmp\":{\"time\":12},\"other\":[1,2]}");
  // A format number above the 1 of the full file, with an empty edit.
  Seed("DopFile", "newer.dop", "{\"format\":9,\"edit\":{}}");

  Seed("Settings", "settings.json",
       "\xEF\xBB\xBF{\"language\":\"fr\",\"catalog\":\"Travel\",\"thumbSize\":160,"
       "\"window\":{\"left\":10,\"top\":10,\"width\":1200,\"height\":800,\"maximized\":false},"
       "\"prefs\":{\"library.writeXmp\":0,\"performance.thumbWorkers\":4,\"unknown\":1}}");

  // Some values strain their range or type: the quality has a fraction, and the color 33554431 is
  // 2^25 - 1, one bit more than 24-bit RGB needs. The author holds an escaped surrogate pair.
  Seed("ExportJson", "export.json",
       "\xEF\xBB\xBF{\"format\":3,\"quality\":37.5,\"bits\":16,\"webpLossless\":true,\"space\":2,\"intent\":1,"
       "\"resize\":true,\"resizeMode\":4,\"megapixels\":2.5,\"scales\":[4,2,2,0.75],\"nameTemplate\":\"{Name}_{seq}_{date}\","
       "\"author\":\"Zo\\u00eb \\ud83d\\ude00\",\"filterStatuses\":255,"
       "\"watermark\":{\"on\":true,\"kind\":0,\"text\":\"(c)\",\"size\":99,\"color\":33554431}}");
  // "Print" and "PRINT" differ in case alone, the third name has outer blanks and a tab, and the
  // second entry has no settings at all.
  Seed("ExportJson", "export-presets.json",
       "\xEF\xBB\xBF{\n  \"presets\": [\n    {\"name\": \"Print\", \"settings\": {\"quality\": 500, \"format\": 3}},\n"
       "    {\"name\": \"PRINT\"},\n    {\"name\": \"  Web\\t1080  \", \"settings\": {\"gifAnimated\": true, \"format\": 4}}\n  ]\n}");

  Seed("CatalogList", "Travel.json",
       "\xEF\xBB\xBF{\"folders\":[\"/photos\",\"/photos/2024\",\"/tmp\"],\"last\":\"/photos\"}");

  Seed("EditJson", "edit.json",
       "{\"g.exposure\":0.5,\"g.temperature\":5500.0,\"name\":\"x\",\"masks\":[{\"a\":\"\\u00e9\"}],\"b\":true}");
  {
    // Foreign presets, one of each kind, and a property list alone.
    using namespace orvid::test;
    Seed("ForeignPresets", "preset.xmp",
         XmpText(R"(crs:Exposure2012="+0.50" crs:ConvertToGrayscale="True" crs:RGBTable="x")",
                 XmpAlt("Name", "A &amp; B") + XmpCurve("ToneCurvePV2012", {{0, 0}, {128, 140}, {255, 255}})));
    // The curve is a flat list, so its six numbers stand for three points. The nested table after
    // it gives the parser a value that is more than a number or a list of numbers.
    Seed("ForeignPresets", "template.lrtemplate",
         TemplateText("\t\t\tContrast2012 = -15,\n\t\t\tToneCurvePV2012 = {\n\t\t\t\t0, 0, 64, 50,\n"
                      "\t\t\t\t255, 255,\n\t\t\t},\n\t\t\tPaintBasedCorrections = { { x = 1 } },\n"));
    Seed("ForeignPresets", "style.costyle",
         StyleText({{"Name", "S"}, {"Brightness", "100"}, {"ColorBalanceShadow", "1;0.5;0"}, {"BwEnabled", "1"},
                    {"BwYellow", "40"}, {"GradationCurveY", "0,0;0.25,0.3;1,1"}, {"FilmGrainAmount", "20"}}));
    // Built once and used twice: as a file of its own, and as the text inside the packed preset
    // below.
    const std::string plist = PlistDoc(
        "<array>" +
        PLayer({PFilter("ONCoreFilterToneEnhancer", PReal("ToneEnhancerContrast", 0.2)),
                PFilter("ONCoreFilterSplitTone", PColor("SplitToneShadowColor", 1, 0.5f, 0) +
                                                     PReal("SplitToneShadowAmount", 0.4)),
                PFilter("ONCoreFilterBlackAndWhite", PReal("BlackAndWhiteGrainAmount", 0.3), PBool("enabled", true))}) +
        "</array>");
    Seed("ForeignPresets", "filters.plist", plist);
    Seed("ForeignPresets", "preset.onp", OnpText({{plist, "P"}}, R"({"c": {"name": "Cat"}})"));
  }
  Seed("Xmp", "lr.xmp",
       "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
       "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
       "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
       "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmp:Rating=\"4\" xmp:Label=\"Red\">"
       "<dc:subject><rdf:Bag><rdf:li>beach</rdf:li><rdf:li>sun</rdf:li></rdf:Bag></dc:subject>"
       "</rdf:Description></rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>");
  // The rating is an element instead of an attribute, is negative, and uses the prefix "a" for the
  // same namespace as "xmp" above. A reader that looks for the prefix and not the namespace misses
  // it.
  Seed("Xmp", "element.xmp",
       "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
       "<rdf:Description xmlns:a=\"http://ns.adobe.com/xap/1.0/\"><a:Rating>-1</a:Rating></rdf:Description>"
       "</rdf:RDF></x:xmpmeta>");

  {
    // The edit's own texts, as the writers make them.
    orvid::TMaskList masks;
    masks.push_back(orvid::MakeMask(1, orvid::MakeLinearComponent(0.1, 0.2, 0.5, 0.6, orvid::TMaskOp{})));
    masks.push_back(orvid::MakeMask(2, orvid::MakeRadialComponent(0.5, 0.5, 0.2, 0.1, orvid::TMaskOp{})));
    auto stroke = orvid::MakeBrushStroke(orvid::TBrushShape{}, 0.05, 0.5, false, 0.1, 0.1);
    masks.push_back(orvid::MakeMask(3, orvid::MakeBrushComponent(stroke, orvid::TMaskOp{})));
    std::vector<std::uint8_t> cover(16 * 12, 0);
    // Marks 80 of the 192 cells. Taken row by row at 16 wide, the run goes from row 2, column 8 to
    // row 7, column 7, so it begins and ends in the middle of a row.
    for (std::size_t i = 40; i < 120; ++i) cover[i] = 255;
    masks.push_back(orvid::MakeMask(4, orvid::MakeSubjectComponent(16, 12, cover, orvid::TMaskOp{})));
    // The EditTexts seeds start with a byte that differs by kind of text: 0 masks, 1 spots, 2
    // curve, 3 red eye. It is made with the count constructor because a "\x00" literal would give
    // an empty string. JsonTape gets the text without it.
    Seed("EditTexts", "masks.json", std::string(1, '\x00') + orvid::MasksToJson(masks));
    Seed("JsonTape", "masks.json", orvid::MasksToJson(masks));
    // Numbers at the limits of a double or an integer: 1E-400 is too small for a double,
    // 18446744073709551616 is 2^64, one above the largest 64-bit integer. The key "a" appears
    // twice, and the same letter is written both escaped and as raw UTF-8.
    Seed("JsonTape", "values.json",
         "\xEF\xBB\xBF{\"a\":[1,-0,-0.0,2.5e-3,1E-400,18446744073709551616,0.30000000000000004],"
         "\"s\":\"\\u00e9\\ud83d\\ude00\\n\xC3\xA9\",\"a\":null,\"t\":true,\"f\":false,\"o\":{}}");
    orvid::TSpots spots;
    spots.push_back(orvid::MakeSpot(0.5, 0.5, 0.6, 0.5, 0.02, 0.5, orvid::TSpotMode{}));
    spots.push_back(orvid::MakeStrokeSpot({0.1, 0.1, 0.2, 0.25, 0.3, 0.2}, 0.05, 0, 0.01, 0.3, orvid::TSpotMode{}));
    Seed("EditTexts", "spots.json", std::string(1, '\x01') + orvid::SpotsToJson(spots));
    Seed("EditTexts", "redeye.json",
         std::string(1, '\x03') + "[{\"x\":0.4,\"y\":0.3,\"r\":0.01},{\"x\":0.6,\"y\":0.3,\"r\":0.012}]");
    Seed("EditTexts", "curve.json",
         std::string(1, '\x02') + orvid::CurveToJson({{0, 0}, {0.25, 0.2}, {0.75, 0.8}, {1, 1}}));
  }

  // The camera's mount is not the lens's own but is listed as compatible with it, so the two meet
  // through the compat entry. The distortion entries at 24 and 70 lie on either side of the 35
  // that the LensfunXml target passes.
  Seed("LensfunXml", "lens.xml",
       "<lensdatabase><mount><name>Canon EF</name><compat>Canon EF-S</compat></mount>"
       "<camera><maker>Canon</maker><model>EOS 7D</model><mount>Canon EF-S</mount><cropfactor>1.6</cropfactor></camera>"
       "<lens><maker>Canon</maker><model>EF 24-70mm f/2.8L</model><mount>Canon EF</mount><cropfactor>1</cropfactor>"
       "<aspect-ratio>3:2</aspect-ratio><calibration>"
       "<distortion model=\"ptlens\" focal=\"24\" a=\"0.01\" b=\"-0.03\" c=\"0.02\"/>"
       "<distortion model=\"ptlens\" focal=\"70\" a=\"0\" b=\"0.01\" c=\"0\"/>"
       "<tca model=\"poly3\" focal=\"24\" vr=\"1.0003\" vb=\"0.9998\"/>"
       "<vignetting model=\"pa\" focal=\"24\" aperture=\"2.8\" distance=\"10\" k1=\"-0.5\" k2=\"0.1\" k3=\"0\"/>"
       "</calibration></lens></lensdatabase>");
  {
    TJpegSpec j;
    j.width = 12;
    j.height = 8;
    j.samples.assign(12 * 8 * 3, 90);
    j.exif = BuildExifBlock(6, 1);
    j.icc = TIccBuilder::SrgbLike("sRGB", 0).BuildString();
    Seed("Raster", "tagged.jpg", BuildJpeg(j));
    Seed("JpegSize", "tagged.jpg", BuildJpeg(j));
    // One spec serves the whole group and each change stays in force for the files after it, so
    // the order of these lines decides what each file holds.
    j.progressive = true;
    Seed("JpegSize", "progressive-app.jpg", BuildJpeg(j));
    j.icc.clear();
    Seed("Raster", "progressive.jpg", BuildJpeg(j));
    // The memory codec's input starts with the long side to fit.
    Seed("JpegCodec", "progressive.jpg", std::string(1, '\x05') + BuildJpeg(j));
    j.progressive = false;
    Seed("JpegCodec", "full.jpg", std::string(1, '\0') + BuildJpeg(j));
    j.grey = true;
    // Grey has one sample per pixel, so the 288 values of the color picture are replaced by 96.
    j.samples.assign(12 * 8, 200);
    Seed("JpegCodec", "grey.jpg", std::string(1, '\x07') + BuildJpeg(j));
    TPngSpec p;
    p.width = 6;
    p.height = 4;
    p.bits = 16;
    p.samples.assign(6 * 4 * 3, 30000);
    p.exif = BuildExifBlock(3, 2);
    Seed("Raster", "deep.png", BuildPng(p));
    // Writes its temporary files to the root folder, so it has to run after some Seed call has
    // created that folder.
    RasterTiffSeeds();
  }

  {
    // Embedded previews as cameras write them (with the Raster target's tagged ones above): fill
    // bytes and a restart marker before the frame header, a cut file.
    const std::string flat = MakeJpeg(24, 16);
    Seed("JpegSize", "baseline.jpg", flat);
    // The eight bytes bring their own start marker, so the first two bytes of the flat picture are
    // left out; otherwise the file would have two.
    Seed("JpegSize", "fill.jpg", std::string("\xFF\xD8\xFF\xFF\xFF\xD0\x00\x01", 8) + flat.substr(2));
    Seed("JpegSize", "short.jpg", flat.substr(0, 40));
  }

  {
    // Watermark pictures, one of each format, with alpha where the format has it.
    TPngSpec rgba;
    rgba.width = 5;
    rgba.height = 3;
    rgba.channels = 4;
    // Alpha rises by 17 per pixel, from 0 to 14 x 17 = 238, so the picture has clear and partly
    // clear pixels.
    for (int i = 0; i < 15; ++i) rgba.samples.insert(rgba.samples.end(), {200, 40, 10, static_cast<std::uint16_t>(i * 17)});
    Seed("ImageDecode", "rgba.png", BuildPng(rgba));
    rgba.interlaced = true;
    Seed("ImageDecode", "interlaced.png", BuildPng(rgba));
    TJpegSpec j;
    j.width = 9;
    j.height = 7;
    j.samples.assign(9 * 7 * 3, 120);
    Seed("ImageDecode", "flat.jpg", BuildJpeg(j));
    TGifSpec g{6, 5, std::vector<std::uint8_t>(30, 1), {0, 0, 0, 255, 255, 255}, 0, true};
    // Every fourth index, 8 of the 30, becomes 0, so both palette colors occur in the picture.
    for (int i = 0; i < 30; i += 4) g.indices[static_cast<std::size_t>(i)] = 0;
    Seed("ImageDecode", "mark.gif", BuildGif(g));
    std::vector<std::uint8_t> px;
    for (int i = 0; i < 4 * 3; ++i) px.insert(px.end(), {10, 200, 30, static_cast<std::uint8_t>(i * 20)});
    Seed("ImageDecode", "mark.webp", BuildWebp(4, 3, px));
    // TiffSeed can't be used because it stores under Raster, so the same detour through a
    // temporary file is repeated here for ImageDecode. The inner block closes the stream before
    // the file is removed.
    const std::string tiff = "imagedecode-seed.tif";
    TTiffSpec t;
    t.width = 3;
    t.height = 2;
    t.spp = 4;
    t.samples.assign(3 * 2 * 4, 128);
    WriteTiffFile((gOut / tiff).string(), t);
    {
      std::ifstream in(gOut / tiff, std::ios::binary);
      Seed("ImageDecode", "rgba.tif", std::string(std::istreambuf_iterator<char>(in), {}));
    }
    fs::remove(gOut / tiff);
    // BMP: 32-bit with alpha masks in a V5 header, top-down, 2 x 2.
    std::string bmp = std::string("BM\x8A\0\0\0\0\0\0\0\x7A\0\0\0\x6C\0\0\0\x02\0\0\0\xFE\xFF\xFF\xFF\x01\0\x20\0"
                                  "\x03\0\0\0\x10\0\0\0\x13\x0B\0\0\x13\x0B\0\0\0\0\0\0\0\0\0\0"
                                  "\0\0\xFF\0\0\xFF\0\0\xFF\0\0\0\0\0\0\xFF",
                                  70);
    // The literal ends after 70 bytes, and the rest of the 14 + 108 = 122 header bytes are zeros.
    // The header itself gives 0x7A = 122 as the start of the pixels and 0x8A = 138 as the file
    // size, which the 16 pixel bytes complete.
    bmp.resize(14 + 108, '\0');
    bmp += std::string("\x10\x20\x30\xFF\x40\x50\x60\x80\x70\x80\x90\x00\xA0\xB0\xC0\xFF", 16);
    Seed("ImageDecode", "alpha.bmp", bmp);
  }

  // Two masks, as many as the Masks target evaluates. The first has no strokes, so the target's
  // splice test passes over it and grows the second stroke of the brush in the other mask.
  Seed("Masks", "masks.json",
       "[{\"id\":3,\"name\":\"Sky \\u00e9\",\"d\":0.8,\"c\":[{\"k\":\"radial\",\"op\":\"add\",\"cx\":0.5,"
       "\"cy\":0.4,\"rx\":0.2,\"ry\":0.1,\"a\":0,\"f\":0.5},{\"k\":\"lum\",\"op\":\"int\",\"lo\":0.2,\"hi\":0.8,"
       "\"f\":0.4}]},{\"id\":4,\"inv\":1,\"c\":[{\"k\":\"brush\",\"op\":\"add\",\"s\":[{\"sh\":2,\"r\":0.05,"
       "\"f\":0.5,\"p\":[0.1,0.2,0.5,0.6]},{\"sh\":0,\"r\":0.02,\"f\":0.3,\"e\":1,\"p\":[0.3,0.3]}]},"
       "{\"k\":\"col\",\"op\":\"sub\",\"hue\":350,\"r\":20,\"s\":0.12,\"f\":0.5},{\"k\":\"linear\",\"op\":\"add\","
       "\"x1\":0.5,\"y1\":0.3,\"x2\":0.5,\"y2\":0.7},{\"k\":\"subj\",\"op\":\"add\",\"w\":3,\"h\":1,"
       "\"d\":\"AAL/AQ==\"}]}]");
  // The name has outer blanks, the red curve's one point lacks its second number, and "extra" is
  // no list of points.
  Seed("NamedCurve", "contrast.ovcurve",
       "\xEF\xBB\xBF{\"format\":1,\"name\":\" Contrast \",\"curves\":{\"luma\":[[0,0],[0.25,0.2],[0.75,0.8],[1,1]],"
       "\"red\":[[0.5]],\"blue\":[[0,0.1],[1,1]],\"extra\":3}}");
  for (int row : {4, 17, 35}) Seed("Presets", "builtin" + std::to_string(row) + ".ovpreset",
                                   orvid::PresetToJson(orvid::BuiltInPreset(row)));
  Seed("Presets", "imported.ovpreset",
       "\xEF\xBB\xBF{\"format\":1,\"name\":\"Warm\",\"source\":\"x\",\"groups\":[\"wb\",\"masks\"],"
       "\"import\":{\"format\":\"ON1\",\"converted\":3,\"approximated\":1,\"ignored\":[\"lens\"]},"
       "\"edit\":{\"g.wbKelvin\":6500,\"m2.gradeShadowsHue\":40,\"masks\":[{\"id\":2,\"c\":[]}],\"redeye\":\"t\"}}");
  // The Presets target reads each input both as a preset and as an arrangement, so both kinds
  // share this folder. The favorites include a number and an empty string among the ids.
  Seed("Presets", "arrangement.json",
       "{\"format\":1,\"favorites\":[\"custom/a\",5,\"\",\"filter:nd06\"],"
       "\"order\":{\"custom\":[\"custom/b\",\"custom/a\"],\"imported/P\":[\"imported/P/x\"]}}");

  {
    const std::string preset = orvid::PresetToJson(orvid::BuiltInPreset(4));
    // Two files in one folder share the stem "Warm" and differ in extension, and the entry for the
    // folder "Film" comes after the file inside it.
    Seed("Zip", "flat.zip", TZipBuilder().Add("Film/Warm.ovpreset", preset).Add("A/Warm.xmp", "<x/>")
                                .Add("A/Warm.lrtemplate", "s = {}").Folder("Film").Stored("notes.txt", "n").Build());
    const std::string inner = TZipBuilder().Add("p.ovpreset", preset).Build();
    // Two kinds of archive within an archive: a plain ZIP, stored, and a preset pack with its
    // manifest.
    Seed("Zip", "nested.zip", TZipBuilder().Stored("in/Inner.zip", inner).Add("pack.ovpresets",
        TZipBuilder().Add("presets/a.ovpreset", preset).Add("manifest.json", "{\"name\":\"P\"}").Build()).Build());
    TZipItem described;
    described.Name = "d.ovpreset";
    described.Data = preset;
    // With a data descriptor the sizes and checksum follow the data, so a reader has to take them
    // from the central directory or from behind the entry.
    described.DataDescriptor = true;
    TZipItem wide;
    wide.Name = "w.ovpreset";
    wide.Data = preset;
    wide.Zip64 = true;
    Seed("Zip", "zip64.zip", TZipBuilder().Item(described).Item(wide).Zip64End().Comment("c").Build());
    // This pack comes from the program's own writer and not from the test builder, so the corpus
    // also holds an archive as the program makes it.
    orvid::TZipWriter writer(0);
    writer.Add("presets/Warm.ovpreset", preset);
    writer.Add("manifest.json", "{\"format\":1,\"name\":\"Mine\"}");
    Seed("Zip", "pack.ovpresets", writer.Finish());
  }
  return 0;
}
