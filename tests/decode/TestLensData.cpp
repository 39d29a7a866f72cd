#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "decode/MetadataBytes.h"
#include "decode/ULensData.h"
#include "fixtures/TempDir.h"
#include "fixtures/TiffBuilder.h"

// Reading the lens data that cameras store in their files.
namespace orvid {
namespace {

using test::B;
using test::Be16;
using test::Be32;
using test::Le32;
using test::TTiffBuilder;
using test::TTiffIfd;
using test::TTiffType;
using namespace std::string_literals;

constexpr std::uint16_t kMake = 0x010F, kModel = 0x0110, kExif = 0x8769, kMakerNote = 0x927C, kLensModel = 0xA434,
                        kFNumber = 0x829D, kFocal = 0x920A, kSonyVig = 0x7032, kSonyCa = 0x7035, kSonyDist = 0x7037,
                        kOlyDist = 0x150A, kOlyCa = 0x150C, kPanasonic = 0x0119, kOpList2 = 0xC741,
                        kOpList3 = 0xC74E, kFujiDist = 0xF00B, kFujiCa = 0xF00F, kFujiVig = 0xF010, kFujiSub = 0xF000;

TEmbeddedLens ReadBytes(const std::string& bytes) {
  TMemoryMetaStream stream(B(bytes));
  return TLensReader(stream).Read();
}

std::string Le16(unsigned v) { return {char(v & 0xFF), char((v >> 8) & 0xFF)}; }

// A maker note in the Olympus form: the header, a directory whose 0x2040 entry leads to a
// sub-directory holding the distortion and CA tags. Offsets inside count from the note's first
// byte, as the cameras write them.
std::string OlympusNote(const std::string& header, bool big, const std::vector<std::int16_t>& dist) {
  TTiffIfd sub;
  sub.SShort(kOlyDist, dist).SShort(kOlyCa, {7, 9});
  TTiffIfd top;
  top.Sub(0x2040, {sub});
  return header + test::BuildIfdAt(top, big, static_cast<std::uint32_t>(header.size()));
}

std::string WithMagic(std::string tiff, unsigned magic) {
  tiff[2] = char(magic & 0xFF);
  tiff[3] = char(magic >> 8);
  return tiff;
}

// A RAF file: the fixed header, a JPEG whose APP1 holds `exif`, then the RAW structure `raw`.
std::string RafFile(const std::string& exif, const std::string& raw) {
  std::string jpeg = "\xFF\xD8\xFF\xE1"s + Be16(static_cast<unsigned>(exif.size() + 8)) + "Exif\0\0"s + exif + "\xFF\xD9"s;
  std::string file = "FUJIFILMCCD-RAW 0201FF383501";
  file.resize(108, '\0');
  const std::uint32_t jpegAt = 108;
  std::uint32_t rawAt = jpegAt + static_cast<std::uint32_t>(jpeg.size());
  rawAt += rawAt % 2;
  file.replace(84, 4, Be32(jpegAt));
  file.replace(88, 4, Be32(static_cast<std::uint32_t>(jpeg.size())));
  file.replace(100, 4, Be32(rawAt));
  file += jpeg;
  file.resize(rawAt, '\0');
  return file + raw;
}

TEST(LensReader, SonyTagsAndShotFacts) {
  TTiffBuilder tb;
  TTiffIfd exif;
  exif.Rational(kFNumber, {{56, 10}}).Rational(kFocal, {{35, 1}}).Ascii(kLensModel, "FE 35mm F1.8");
  tb.AddIfd()
      .Ascii(kMake, "SONY")
      .Ascii(kModel, "ILCE-7M3")
      .SShort(kSonyDist, {4, -10, -20, -30, -40})
      .SShort(kSonyCa, {8, 1, 2, 3, 4, 5, 6, 7, 8})
      .SShort(kSonyVig, {4, 100, 200, 300, 400})
      .Sub(kExif, {exif});
  const TEmbeddedLens e = ReadBytes(tb.Build());
  EXPECT_EQ(e.Kind, elkSony);
  EXPECT_EQ(e.Dist, (std::vector<double>{4, -10, -20, -30, -40}));
  EXPECT_EQ(e.Ca, (std::vector<double>{8, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(e.Vig, (std::vector<double>{4, 100, 200, 300, 400}));
  EXPECT_EQ(e.Make, "SONY");
  EXPECT_EQ(e.Model, "ILCE-7M3");
  EXPECT_EQ(e.LensName, "FE 35mm F1.8");
  EXPECT_DOUBLE_EQ(e.FNumber, 5.6);
  EXPECT_DOUBLE_EQ(e.Focal, 35);
  EXPECT_EQ(EmbeddedLensKindNames[e.Kind], "Sony");
}

TEST(LensReader, KindFollowsTheOrderOfTheTags) {
  // Directory 0 then directory 1 of the chain: an Olympus tag turns Sony data into Olympus data,
  // while a Sony distortion tag never overrides another maker's kind.
  {
    TTiffBuilder tb;
    tb.AddIfd().SShort(kSonyDist, {2, 1, 2});
    tb.AddIfd().Double(kOlyDist, {0.1, 0, 0, 1});
    const TEmbeddedLens e = ReadBytes(tb.Build());
    EXPECT_EQ(e.Kind, elkOlympus);
    EXPECT_EQ(e.Dist, (std::vector<double>{0.1, 0, 0, 1}));
  }
  {
    TTiffBuilder tb;
    tb.AddIfd().Double(kOlyDist, {0.1, 0, 0, 1});
    tb.AddIfd().SShort(kSonyDist, {2, 1, 2}).SShort(kOlyCa, {5});
    const TEmbeddedLens e = ReadBytes(tb.Build());
    EXPECT_EQ(e.Kind, elkOlympus);
    EXPECT_EQ(e.Dist, (std::vector<double>{0.1, 0, 0, 1}));
    EXPECT_EQ(e.Ca, (std::vector<double>{5}));  // the Olympus CA tag counts only for Olympus data
  }
  {
    TTiffBuilder tb;
    tb.AddIfd().SShort(kOlyCa, {5}).SShort(kSonyDist, {2, 1, 2});
    const TEmbeddedLens e = ReadBytes(tb.Build());
    EXPECT_EQ(e.Kind, elkSony);
    EXPECT_TRUE(e.Ca.empty());
  }
}

TEST(LensReader, ValueTypesInBothByteOrders) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "MM" : "II");
    TTiffBuilder ints(big);
    ints.AddIfd()
        .Byte(kSonyVig, {200, 3})
        .SRational(kFujiDist, {{-3, 2}, {5, 0}})
        .Long(kFujiCa, {70000, 1})
        .SLong(kFujiVig, {-70000});
    const TEmbeddedLens e = ReadBytes(ints.Build());
    EXPECT_EQ(e.Kind, elkFuji);
    EXPECT_EQ(e.Vig, (std::vector<double>{-70000}));  // 0xF010 comes after 0x7032
    EXPECT_EQ(e.Dist, (std::vector<double>{-1.5, 0}));  // a zero denominator gives 0
    EXPECT_EQ(e.Ca, (std::vector<double>{70000, 1}));

    TTiffBuilder floats(big);
    floats.AddIfd()
        .Float(kSonyVig, {1.5f, -2.25f})
        .Double(kSonyCa, {0.125, nan})
        .Rational(kSonyDist, {{7, 4}})
        .SShort(kOlyCa, {-2});
    const TEmbeddedLens f = ReadBytes(floats.Build());
    EXPECT_EQ(f.Vig, (std::vector<double>{1.5, -2.25}));
    ASSERT_EQ(f.Ca.size(), 2u);
    EXPECT_EQ(f.Ca[0], 0.125);
    EXPECT_TRUE(std::isnan(f.Ca[1]));  // stored as is; the model builders refuse it
    EXPECT_EQ(f.Dist, (std::vector<double>{1.75}));
  }
}

TEST(LensReader, DngOpcodeListsGiveDngKind) {
  const std::string list3 = Be32(1) + Be32(1) + Be32(0x01030000) + Be32(0) + Be32(4) + Be32(1);
  const std::string list2 = Be32(0);
  TTiffBuilder tb;
  tb.AddIfd().Byte(0xC612, {1, 4, 0, 0}).Ascii(kMake, "Leica").Undefined(kOpList3, list3).Undefined(kOpList2, list2);
  const TEmbeddedLens e = ReadBytes(tb.Build());
  EXPECT_EQ(e.Kind, elkDng);
  EXPECT_EQ(e.OpList3, B(list3));
  EXPECT_EQ(e.OpList2, B(list2));

  // Maker data win over the opcode lists.
  TTiffBuilder sony;
  sony.AddIfd().SShort(kSonyDist, {2, 1, 2}).Undefined(kOpList3, list3);
  EXPECT_EQ(ReadBytes(sony.Build()).Kind, elkSony);
}

TEST(LensReader, PanasonicBlockNeedsExactly32Bytes) {
  const std::string block(32, '\x05');
  TTiffBuilder tb;
  tb.AddIfd().Ascii(kMake, "Panasonic").Undefined(kPanasonic, block);
  // An RW2 file has its own magic number, which plays no part.
  const TEmbeddedLens e = ReadBytes(WithMagic(tb.Build(), 0x55));
  EXPECT_EQ(e.Kind, elkPanasonic);
  EXPECT_EQ(e.Panasonic, B(block));
  EXPECT_EQ(e.Make, "Panasonic");

  for (std::size_t n : {31u, 33u}) {
    TTiffBuilder other;
    other.AddIfd().Undefined(kPanasonic, std::string(n, '\x05'));
    const TEmbeddedLens o = ReadBytes(other.Build());
    EXPECT_EQ(o.Kind, elkNone) << n;
    EXPECT_TRUE(o.Panasonic.empty()) << n;
  }
}

TEST(LensReader, OlympusAndOmSystemMakerNotes) {
  struct TCase {
    const char* name;
    std::string header;
    bool fileBig;
    bool noteBig;
  };
  const std::vector<TCase> cases = {
      {"OLYMPUS II", "OLYMPUS\0II\x03\0"s, false, false},
      {"OLYMPUS MM in II file", "OLYMPUS\0MM\0\x03"s, false, true},
      {"OM SYSTEM II in MM file", "OM SYSTEM\0\0\0II\x04\0"s, true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTiffIfd exif;
    exif.Undefined(kMakerNote, OlympusNote(c.header, c.noteBig, {-120, 40, -5, 1}))
        .Ascii(kLensModel, "M.Zuiko 12-40mm");  // read after the note: base and order are back
    TTiffBuilder tb(c.fileBig);
    tb.AddIfd().Ascii(kMake, "OLYMPUS").Sub(kExif, {exif});
    const TEmbeddedLens e = ReadBytes(WithMagic(tb.Build(), c.fileBig ? 0x4F52 : 0x5352));
    EXPECT_EQ(e.Kind, elkOlympus);
    EXPECT_EQ(e.Dist, (std::vector<double>{-120, 40, -5, 1}));
    EXPECT_EQ(e.Ca, (std::vector<double>{7, 9}));
    EXPECT_EQ(e.LensName, "M.Zuiko 12-40mm");
  }
  // Other makers' notes are not followed.
  TTiffIfd exif;
  exif.Undefined(kMakerNote, OlympusNote("Nikon\0\x02\x10\0\0II"s, false, {1, 2, 3, 4}));
  TTiffBuilder tb;
  tb.AddIfd().Sub(kExif, {exif});
  EXPECT_EQ(ReadBytes(tb.Build()).Kind, elkNone);
}

TEST(LensReader, RafReadsJpegExifAndRawStructure) {
  TTiffIfd exifSub;
  exifSub.Rational(kFNumber, {{4, 1}}).Rational(kFocal, {{23, 1}}).Ascii(kLensModel, "XF23mmF2 R WR");
  TTiffBuilder exif(false);
  exif.AddIfd().Ascii(kMake, "FUJIFILM").Ascii(kModel, "X-T3").Sub(kExif, {exifSub});
  const std::vector<float> dist(19, 0.5f), ca(29, 0.25f), vig(19, 90.0f);
  for (bool viaSub : {false, true}) {
    SCOPED_TRACE(viaSub ? "in a 0xF000 directory" : "directly");
    TTiffIfd fuji;
    fuji.Float(kFujiDist, dist).Float(kFujiCa, ca).Float(kFujiVig, vig);
    TTiffBuilder raw(true);
    if (viaSub)
      raw.AddIfd().Sub(kFujiSub, {fuji});
    else
      raw.AddIfd() = fuji;
    const TEmbeddedLens e = ReadBytes(RafFile(exif.Build(), raw.Build()));
    EXPECT_EQ(e.Kind, elkFuji);
    EXPECT_EQ(e.Dist, std::vector<double>(19, 0.5));
    EXPECT_EQ(e.Ca, std::vector<double>(29, 0.25));
    EXPECT_EQ(e.Vig, std::vector<double>(19, 90));
    EXPECT_EQ(e.Make, "FUJIFILM");
    EXPECT_EQ(e.Model, "X-T3");
    EXPECT_EQ(e.LensName, "XF23mmF2 R WR");
    EXPECT_DOUBLE_EQ(e.Focal, 23);
    EXPECT_DOUBLE_EQ(e.FNumber, 4);
  }
}

TEST(LensReader, FirstNonEmptyTextAndPositiveNumberWin) {
  TTiffIfd exif;
  exif.Ascii(kLensModel, "  Lens A \t").Rational(kFNumber, {{0, 1}}).Rational(kFocal, {{50, 1}});
  TTiffBuilder tb;
  tb.AddIfd().Ascii(kMake, " ").Ascii(kLensModel, "   ").Sub(kExif, {exif});
  tb.AddIfd().Ascii(kMake, "Second").Ascii(kLensModel, "Lens B").Rational(kFNumber, {{28, 10}}).Rational(kFocal, {{85, 1}});
  const TEmbeddedLens e = ReadBytes(tb.Build());
  EXPECT_EQ(e.LensName, "Lens A");
  EXPECT_EQ(e.Make, "Second");
  EXPECT_DOUBLE_EQ(e.FNumber, 2.8);
  EXPECT_DOUBLE_EQ(e.Focal, 50);
}

TEST(LensReader, DirectoryReadsEndAtTheLimit) {
  // A chain of 70 directories, each with its own vignetting value: the last one read wins.
  TTiffBuilder tb;
  for (int i = 0; i < 70; ++i) tb.AddIfd().SShort(kSonyVig, {static_cast<std::int16_t>(i)});
  EXPECT_EQ(ReadBytes(tb.Build()).Vig, (std::vector<double>{63}));

  // Two directories linking to each other: 64 reads, alternating, then the end.
  std::string loop = "II*\0"s + Le32(8);
  loop += Le16(1) + Le16(kSonyVig) + Le16(3) + Le32(1) + Le32(1) + Le32(26);
  loop += Le16(1) + Le16(kSonyVig) + Le16(3) + Le32(1) + Le32(2) + Le32(8);
  EXPECT_EQ(ReadBytes(loop).Vig, (std::vector<double>{2}));

  // A directory linking to itself is read once: it takes as many bytes as one without a link.
  auto taken = [](std::uint32_t link) {
    std::string bytes = "II*\0"s + Le32(8);
    bytes += Le16(2) + Le16(kSonyVig) + Le16(3) + Le32(1) + Le32(1) + Le16(0x014A) + Le16(4) + Le32(1) + Le32(38) +
             Le32(link);
    bytes += Le16(1) + Le16(kSonyCa) + Le16(3) + Le32(1) + Le32(7) + Le32(0);
    TMemoryMetaStream stream(B(bytes));
    const TEmbeddedLens e = TLensReader(stream).Read();
    EXPECT_EQ(e.Ca, (std::vector<double>{7}));
    return kMetaReadBudget - stream.Budget();
  };
  EXPECT_EQ(taken(8), taken(0));
}

TEST(LensReader, LimitsAndDamage) {
  auto build = [](auto fill) {
    TTiffBuilder tb;
    fill(tb.AddIfd());
    return tb.Build();
  };
  // Sub-directories five levels down are beyond reach; four levels are read.
  auto nested = [](int levels) {
    TTiffIfd inner;
    inner.SShort(kSonyVig, {9});
    for (int i = 0; i < levels - 1; ++i) {
      TTiffIfd outer;
      outer.Sub(0x014A, {inner});
      inner = outer;
    }
    TTiffBuilder tb;
    tb.AddIfd().Sub(0x014A, {inner});
    return tb.Build();
  };
  EXPECT_EQ(ReadBytes(nested(4)).Vig, (std::vector<double>{9}));
  EXPECT_TRUE(ReadBytes(nested(5)).Vig.empty());

  // More than 4096 numbers: an empty array, which still sets the kind.
  const TEmbeddedLens many = ReadBytes(build([](TTiffIfd& d) { d.SShort(kSonyDist, std::vector<std::int16_t>(4097, 1)); }));
  EXPECT_EQ(many.Kind, elkSony);
  EXPECT_TRUE(many.Dist.empty());
  EXPECT_EQ(ReadBytes(build([](TTiffIfd& d) { d.SShort(kSonyDist, std::vector<std::int16_t>(4096, 1)); })).Dist.size(),
            4096u);

  // A value offset outside the file: an empty array, the kind still set.
  const TEmbeddedLens outside =
      ReadBytes(build([](TTiffIfd& d) { d.Raw(kFujiDist, 3, 19, Le32(0x7FFFFFF0)).Ascii(kMake, "FUJIFILM"); }));
  EXPECT_EQ(outside.Kind, elkFuji);
  EXPECT_TRUE(outside.Dist.empty());
  EXPECT_EQ(outside.Make, "FUJIFILM");

  // Texts of more than 256 bytes and texts of another type are ignored.
  EXPECT_TRUE(ReadBytes(build([](TTiffIfd& d) { d.Ascii(kLensModel, std::string(256, 'x')); })).LensName.empty());
  EXPECT_EQ(ReadBytes(build([](TTiffIfd& d) { d.Ascii(kLensModel, std::string(255, 'x')); })).LensName.size(), 255u);
  EXPECT_TRUE(ReadBytes(build([](TTiffIfd& d) { d.Undefined(kLensModel, "Lens\0"s); })).LensName.empty());

  // A directory of more than 1000 entries is skipped whole.
  std::string wide = "II*\0"s + Le32(8) + Le16(1001);
  for (int i = 0; i < 1001; ++i) wide += Le16(kSonyVig) + Le16(3) + Le32(1) + Le32(3);
  wide += Le32(0);
  EXPECT_TRUE(ReadBytes(wide).Vig.empty());

  // Short, foreign and cut files give the empty record.
  for (const std::string& bytes :
       {""s, "II*\0"s, "\xFF\xD8\xFF\xE1\0\x10"s + "Exif\0\0II*\0\x08\0\0\0"s + std::string(32, '\0'),
        "FUJIFILMCCD-RAW "s + std::string(20, '\0'), "II*\0\xF0\xFF\xFF\x7F"s + std::string(8, '\0')}) {
    const TEmbeddedLens e = ReadBytes(bytes);
    EXPECT_EQ(e.Kind, elkNone);
    EXPECT_TRUE(e.Make.empty() && e.Dist.empty() && e.OpList3.empty());
  }
}

TEST(LensReader, JpegWithExifGivesTheEmptyRecord) {
  TTiffBuilder exif;
  exif.AddIfd().Ascii(kMake, "SONY").SShort(kSonyDist, {2, 1, 2});
  const std::string tiff = exif.Build();
  const std::string jpeg = "\xFF\xD8\xFF\xE1"s + Be16(static_cast<unsigned>(tiff.size() + 8)) + "Exif\0\0"s + tiff +
                           test::MakeJpeg(8, 8).substr(2);
  const TEmbeddedLens e = ReadBytes(jpeg);
  EXPECT_EQ(e.Kind, elkNone);
  EXPECT_TRUE(e.Make.empty());
}

TEST(LensReader, ReadsTheFileOfAPhotoId) {
  test::TTempDir dir;
  TTiffBuilder tb;
  tb.AddIfd().Ascii(kMake, "SONY").SShort(kSonyDist, {2, 1, 2});
  const std::string path = dir.File("DSC0001.ARW");
  test::WriteFile(path, tb.Build());
  for (const std::string& id : {path, path + "|2"}) {
    const TEmbeddedLens e = ReadEmbeddedLens(id);
    EXPECT_EQ(e.Kind, elkSony) << id;
    EXPECT_EQ(e.Make, "SONY") << id;
  }
  EXPECT_EQ(ReadEmbeddedLens(dir.File("missing.ARW")).Kind, elkNone);
  EXPECT_EQ(ReadEmbeddedLens(dir.Path()).Kind, elkNone);
}

TEST(LensReader, RealFiles) {
  const std::string data = ORVID_TEST_DATA "/metadata/";
  // RW2: the Panasonic block of the main directory, whatever the magic number.
  const TEmbeddedLens rw2 = ReadEmbeddedLens(data + "Panasonic.rw2");
  EXPECT_EQ(rw2.Kind, elkPanasonic);
  EXPECT_EQ(rw2.Panasonic.size(), 32u);
  EXPECT_EQ(rw2.Make, "Panasonic");
  EXPECT_EQ(rw2.Model, "DMC-LX3");
  EXPECT_DOUBLE_EQ(rw2.Focal, 5.1);
  EXPECT_DOUBLE_EQ(rw2.FNumber, 4);
  const TLensModel m = EmbeddedLensModel(rw2, 3968, 2232);
  ASSERT_FALSE(m.Dist.empty());
  EXPECT_NEAR(m.Dist[640], 0.9071, 1e-4);  // barrel distortion

  // RAF: the facts of the embedded JPEG's Exif data; this older camera stores no correction.
  const TEmbeddedLens raf = ReadEmbeddedLens(data + "FujiFilm.raf");
  EXPECT_EQ(raf.Kind, elkNone);
  EXPECT_EQ(raf.Make, "FUJIFILM");
  EXPECT_EQ(raf.Model, "FinePix S5Pro");
  EXPECT_DOUBLE_EQ(raf.Focal, 70);
  EXPECT_DOUBLE_EQ(raf.FNumber, 8);

  // A camera JPEG with Exif data is not read.
  const TEmbeddedLens jpeg = ReadEmbeddedLens(data + "Canon.jpg");
  EXPECT_EQ(jpeg.Kind, elkNone);
  EXPECT_TRUE(jpeg.Make.empty());
}

}  // namespace
}  // namespace orvid
