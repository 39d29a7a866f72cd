/*
 * Writes small JPEG, PNG and TIFF files, decodes them to linear 16-bit pictures in the working
 * space and compares pixels, sizes, profile names and log lines with values worked out here.
 * Expected pixels come about in two ways: with the profile from IdentityIcc the output words are
 * nearly the input words, so layout and orientation can be checked by position; otherwise Expected
 * repeats curve and matrix in double precision. Further tests cover damaged and oversized files,
 * cancelling, work limits, the memory a decode asks for, and the camera facts and white balance
 * taken from metadata. Tests that read the log close it before and after.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/ULog.h"
#include "core/UParallel.h"
#include "decode/URasterSource.h"
#include "develop/UDisplayTransform.h"
#include "develop/UIccProfile.h"
#include "develop/UPixelBufferPool.h"
#include "develop/UPerceptual.h"
#include "fixtures/HeapPeak.h"
#include "fixtures/IccBuilder.h"
#include "fixtures/RasterBuilder.h"
#include "fixtures/RunProgram.h"
#include "fixtures/TempDir.h"
#include "fixtures/TiffBuilder.h"

namespace orvid {
namespace {

using test::TIccBuilder;

// Profiles carry the D50 illuminant in their header, as the PNG library insists.
std::string WithD50(std::string icc) {
  static const char d50[12] = {0, 0, '\xF6', '\xD6', 0, 1, 0, 0, 0, 0, '\xD3', '\x2D'};
  // The illuminant field takes bytes 68 to 79 of the header, so a profile shorter than 80 bytes is
  // returned as it came.
  if (icc.size() >= 80) icc.replace(68, 12, d50, 12);
  return icc;
}

// A profile whose decode is the identity up to the colourants' 1/65536 rounding: linear light in
// the working primaries. Output words then equal input words within a word or two, so pixel
// positions can be checked exactly.
std::string IdentityIcc(const std::string& description = "Linear Working") {
  TIccBuilder b;
  b.Desc(description);
  const TMatrix3& m = ProPhotoToXyzD50;
  // The builder wants one XYZ triple per colour channel, which is a column of the RGB to XYZ
  // matrix, so the indices are swapped here. Passing rows would give a valid profile that mixes
  // the channels.
  b.Colourants({{{m[0][0], m[1][0], m[2][0]}, {m[0][1], m[1][1], m[2][1]}, {m[0][2], m[1][2], m[2][2]}}});
  // A gamma of 1 leaves the samples linear, so only the matrix rounding is left between input and
  // output.
  b.AllCurvesGamma(1.0);
  return WithD50(b.BuildString());
}

using TWords = std::array<int, 3>;

// Pixels are three interleaved words, so x is multiplied by 3. The coordinates refer to the stored
// picture, already scaled and turned, and must lie inside it.
TWords PixelAt(const ILinearImage& image, int x, int y) {
  const std::uint16_t* p = image->Row(y) + 3 * x;
  return {p[0], p[1], p[2]};
}

// The tolerance is in 16-bit words for each channel. One 8-bit step is 257 of them, so a tolerance
// of 2 is practically exact and one of 500 allows about two steps.
void ExpectNear(const TWords& got, const TWords& want, int tolerance, const std::string& where) {
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], tolerance) << where << " channel " << c;
}

// The working-space words of encoded 16-bit words through a curve and a colourant matrix, in
// double precision.
TWords Expected(const std::array<double, 3>& encoded, double (*curve)(double, double), double gamma,
                const TDisplayMatrix& m) {
  std::array<double, 3> lin{};
  // The curve works on 0 to 1, so the word is divided by 65535 and scaled back afterwards. The
  // light is clamped before the matrix, and the result again after it, since a saturated colour
  // may leave the range when the primaries change.
  for (int c = 0; c < 3; ++c) lin[c] = std::clamp(curve(encoded[c] / 65535.0, gamma), 0.0, 1.0) * 65535.0;
  TWords out{};
  for (int k = 0; k < 3; ++k) {
    // The matrix is stored row by row: output channel k takes the three factors from 3k on.
    const double v = m[3 * k] * lin[0] + m[3 * k + 1] * lin[1] + m[3 * k + 2] * lin[2];
    out[k] = static_cast<int>(std::lround(std::clamp(v, 0.0, 65535.0)));
  }
  return out;
}
// The second parameter is unused; it is there so that this and GammaCurve fit the same function
// pointer in Expected.
double SrgbCurve(double x, double) { return SrgbToLinear(x); }
double GammaCurve(double x, double g) { return std::pow(x, g); }

TEST(RasterSource, RasterFilesAreKnownByExtensionInAnyCase) {
  const struct {
    const char* key;
    bool raster;
  } cases[] = {
      {"/p/IMG_1.JPG", true},       {"/p/a.jpeg", true},      {"/p/a.Png", true},       {"/p/scan.TIFF", true},
      {"/p/scan.tif", true},        {"/p/a.jpg|3", true},     {"/p/a.jpe", false},      {"/p/a.heic", false},
      {"/p/a.CR2", false},          {"/p/x.jpg/a", false},    {"/p/.jpg", false},       {"", false},
  };
  // Only the last path component counts, with a bar and number after it ignored: "x.jpg/a" has no
  // extension, and a bare ".jpg" is a hidden file's name, not an extension.
  for (const auto& c : cases) EXPECT_EQ(IsRasterFile(c.key), c.raster) << c.key;
}

TEST(RasterSource, ScaledSizeAndPixelCap) {
  const struct {
    int w, h, maxSide, ow, oh;
  } sizes[] = {
      {6000, 4000, 2048, 2048, 1365},  // 1365.33
      {6000, 4000, 0, 6000, 4000},     {6000, 4000, -5, 6000, 4000},
      {6000, 4000, 6000, 6000, 4000},  {6000, 4000, 9000, 6000, 4000},
      {8, 5, 4, 4, 2},                 // 2.5: halves go to even
      {8, 3, 4, 4, 2},                 // 1.5
      {1000, 1, 10, 10, 1},            // 0.01 stays at least 1
  };
  for (const auto& s : sizes) {
    // maxSide limits the longer side and never enlarges: 0, a negative value or one above the
    // picture's size keeps 6000 x 4000. The shorter side follows in proportion, rounded half to
    // even, and is held at 1 or more.
    int ow = 0, oh = 0;
    RasterScaledSize(s.w, s.h, s.maxSide, ow, oh);
    EXPECT_EQ(ow, s.ow) << s.w << "x" << s.h << " @" << s.maxSide;
    EXPECT_EQ(oh, s.oh) << s.w << "x" << s.h << " @" << s.maxSide;
  }
  // 20,000 x 20,000 is exactly 400,000,000 pixels, and the cap includes that value; one more row
  // goes over. Only the product counts, so a strip 400,000,000 wide and 1 high passes as well.
  EXPECT_TRUE(RasterSizeAllowed(20000, 20000));
  EXPECT_FALSE(RasterSizeAllowed(20000, 20001));
  EXPECT_TRUE(RasterSizeAllowed(400000000, 1));
  EXPECT_FALSE(RasterSizeAllowed(400000001, 1));
  // A side of zero or less is refused too, so a caller may pass header values straight in.
  EXPECT_FALSE(RasterSizeAllowed(0, 10));
  EXPECT_FALSE(RasterSizeAllowed(10, -1));
  EXPECT_FALSE(RasterSizeAllowed(INT64_C(4294967295), INT64_C(4294967295)));  // the product overflows 32 bits
}

// Every orientation with and without scaling on a 16-bit TIFF of distinct pixels: each pixel must
// land where the orientation puts it, and the sizes must be reported turned.
TEST(RasterSource, OrientationsAndScalingPlaceEveryPixel) {
  test::TTempDir dir;
  constexpr int w = 8, h = 4;
  // No two samples of the picture are equal. Within a channel, position adds at most 700 x 7 + 97
  // x 3 = 5191, less than the 6000 between channels, so a wrong channel is caught as surely as a
  // wrong place. The largest value, 18191, fits in 16 bits.
  auto source = [](int x, int y, int c) { return 1000 + 6000 * c + 700 * x + 97 * y; };
  for (int o = 1; o <= 8; ++o) {
    test::TTiffSpec spec;
    spec.width = w;
    spec.height = h;
    spec.bits = 16;
    spec.orientation = o;
    spec.icc = IdentityIcc();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) spec.samples.push_back(static_cast<std::uint16_t>(source(x, y, c)));
    const std::string path = dir.File("o" + std::to_string(o) + ".tif");
    test::WriteTiffFile(path, spec);
    // 0 asks for the full size, 8 equals the longer side and so changes nothing either, and 4
    // halves the picture. The limit applies to the longer side whichever way the picture is
    // turned.
    for (int maxSide : {0, 8, 4}) {
      const std::string where = "orientation " + std::to_string(o) + " max " + std::to_string(maxSide);
      const int f = maxSide == 4 ? 2 : 1;  // 2 x 2 blocks averaged
      const int sw = w / f, sh = h / f;
      TRasterInfo info;
      const ILinearImage image = LoadRasterLinearFile(path, maxSide, info);
      ASSERT_TRUE(image) << where;
      // Orientations 5 to 8 exchange rows and columns, so width and height are swapped in the info
      // and in the picture.
      const bool turned = o >= 5;
      EXPECT_EQ(info.Width, turned ? h : w) << where;
      EXPECT_EQ(info.Height, turned ? w : h) << where;
      EXPECT_EQ(info.Profile, "Linear Working");
      // The native size remains that of the whole turned picture, even where the stored one is
      // half as large. Code that maps positions back to the file depends on the difference.
      EXPECT_EQ(image->NativeWidth(), info.Width) << where;
      EXPECT_EQ(image->NativeHeight(), info.Height) << where;
      ASSERT_EQ(image->Width(), turned ? sh : sw) << where;
      ASSERT_EQ(image->Height(), turned ? sw : sh) << where;
      for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x) {
          TWords want{};
          for (int c = 0; c < 3; ++c) {
            double sum = 0;
            // The mean of the source block, taken before turning. For the first pixel at half size
            // the red samples are 1000, 1700, 1097 and 1797, with a mean of 1398.5, which rounds
            // to the even 1398.
            for (int dy = 0; dy < f; ++dy)
              for (int dx = 0; dx < f; ++dx) sum += source(x * f + dx, y * f + dy, c);
            want[c] = static_cast<int>(std::nearbyint(sum / (f * f)));
          }
          // Moves a source position to where the orientation shows it. With orientation 6 at full
          // size the source corner 0,0 goes to X = 4 - 1 - 0 = 3 and Y = 0, the top right, which
          // is a quarter turn clockwise.
          int X = x, Y = y;
          switch (o) {
            case 2: X = sw - 1 - x; break;
            case 3: X = sw - 1 - x; Y = sh - 1 - y; break;
            case 4: Y = sh - 1 - y; break;
            case 5: X = y; Y = x; break;
            case 6: X = sh - 1 - y; Y = x; break;
            case 7: X = sh - 1 - y; Y = sw - 1 - x; break;
            case 8: X = y; Y = sw - 1 - x; break;
            default: break;
          }
          ExpectNear(PixelAt(image, X, Y), want, 2, where + " at " + std::to_string(x) + "," + std::to_string(y));
        }
    }
  }
}

// A picture of four flat quadrants, red, green, blue and white from the top left clockwise.
std::vector<std::uint8_t> Quadrants(int w, int h) {
  std::vector<std::uint8_t> s;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // For odd sizes the halves are cut with integer division, so the right and bottom parts get
      // the extra column or row.
      const bool right = x >= w / 2, bottom = y >= h / 2;
      std::array<std::uint8_t, 3> c = {230, 20, 20};
      if (right && !bottom) c = {20, 230, 20};
      if (right && bottom) c = {20, 20, 230};
      if (!right && bottom) c = {230, 230, 230};
      s.insert(s.end(), c.begin(), c.end());
    }
  return s;
}

// Which quadrant colour a pixel shows: 0 red, 1 green, 2 blue, 3 white.
int QuadrantOf(const TWords& p) {
  // White has to be tested first: its three channels are about equal, so the red test below would
  // accept it. The answer rests on which channel is largest and not on exact values, so JPEG loss
  // does not disturb it.
  if (p[0] > 20000 && p[1] > 20000 && p[2] > 20000) return 3;
  if (p[0] >= p[1] && p[0] >= p[2]) return 0;
  return p[1] >= p[2] ? 1 : 2;
}

// The orientation is read from EXIF in JPEG (APP1) and PNG (eXIf) files, also when the JPEG codec
// scales while decoding.
TEST(RasterSource, ExifOrientationOfJpegAndPng) {
  test::TTempDir dir;
  constexpr int w = 64, h = 32;
  const auto samples = Quadrants(w, h);
  // Orientation 6 and no colour space entry. The same block goes into the JPEG and the PNG, so
  // both readers must come to the same turn.
  const std::string exif = test::BuildExifBlock(6, 0);
  test::TJpegSpec jpeg{w, h, false, samples, 95, "", exif};
  test::WriteFile(dir.File("q.jpg"), test::BuildJpeg(jpeg));
  // The progressive file holds the same picture, but takes the codec's other path, in which the
  // whole picture is gathered from several scans.
  jpeg.progressive = true;
  test::WriteFile(dir.File("qp.jpg"), test::BuildJpeg(jpeg));
  test::TPngSpec png;
  png.width = w;
  png.height = h;
  png.samples.assign(samples.begin(), samples.end());
  png.exif = exif;
  test::WriteFile(dir.File("q.png"), test::BuildPng(png));
  for (const char* name : {"q.jpg", "qp.jpg", "q.png"})
    for (int maxSide : {0, 16}) {
      TRasterInfo info;
      const ILinearImage image = LoadRasterLinearFile(dir.File(name), maxSide, info);
      ASSERT_TRUE(image) << name;
      EXPECT_EQ(info.Width, h);
      EXPECT_EQ(info.Height, w);
      // At a limit of 16 the 64 x 32 picture becomes 16 x 8 and, turned, 8 x 16. The checks read
      // the middle of each quadrant, away from the borders where JPEG blocks and averaging mix two
      // colours.
      const int iw = image->Width(), ih = image->Height();
      EXPECT_EQ(iw, maxSide ? 8 : h) << name;
      EXPECT_EQ(ih, maxSide ? 16 : w) << name;
      // Turned a quarter clockwise: red top right, green bottom right, blue bottom left, white top left.
      EXPECT_EQ(QuadrantOf(PixelAt(image, iw * 3 / 4, ih / 4)), 0) << name << " " << maxSide;
      EXPECT_EQ(QuadrantOf(PixelAt(image, iw * 3 / 4, ih * 3 / 4)), 1) << name << " " << maxSide;
      EXPECT_EQ(QuadrantOf(PixelAt(image, iw / 4, ih * 3 / 4)), 2) << name << " " << maxSide;
      EXPECT_EQ(QuadrantOf(PixelAt(image, iw / 4, ih / 4)), 3) << name << " " << maxSide;
    }
}

// A JPEG whose size needs both the codec's scaling and the area average, turned: the sizes of
// the result and of the native frame, and the same pixels with one thread as with many.
TEST(RasterSource, ScaledJpegSizesAndThreadCount) {
  test::TTempDir dir;
  constexpr int w = 600, h = 400;
  std::vector<std::uint8_t> s;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Red grows with x and green with y, while blue wraps along the diagonals, which gives fine
      // detail. A wrong row or a different split of the work would change some words.
      s.push_back(static_cast<std::uint8_t>(x * 255 / w));
      s.push_back(static_cast<std::uint8_t>(y * 255 / h));
      s.push_back(static_cast<std::uint8_t>((x + y) & 255));
    }
  test::WriteFile(dir.File("big.jpg"), test::BuildJpeg({w, h, false, s, 90, "", test::BuildExifBlock(6, 0)}));
  TRasterInfo info;
  // 205 is no simple fraction of 600, so the codec's own scaling cannot reach it alone and the
  // area average must do the rest.
  const ILinearImage many = LoadRasterLinearFile(dir.File("big.jpg"), 205, info);
  ASSERT_TRUE(many);
  EXPECT_EQ(many->Width(), 137);  // 400 x 205 / 600 = 136.67
  EXPECT_EQ(many->Height(), 205);
  EXPECT_EQ(info.Width, 400);
  EXPECT_EQ(info.Height, 600);
  EXPECT_EQ(many->NativeWidth(), 400);
  EXPECT_EQ(many->NativeHeight(), 600);
  EXPECT_EQ(info.Profile, "sRGB");
  ILinearImage one;
  {
    // The limit lasts for this block only, so the second decode runs on one thread and nothing
    // after it is slowed down.
    TParallelLimit limit(1);
    TRasterInfo info1;
    one = LoadRasterLinearFile(dir.File("big.jpg"), 205, info1);
  }
  ASSERT_TRUE(one);
  // Compared byte for byte: how rows are shared among threads must not change even the last bit of
  // the rounding.
  EXPECT_EQ(0, std::memcmp(one->Pixels(), many->Pixels(), static_cast<std::size_t>(many->Bytes())));
}

// Which colour space wins, in each file format, checked on a known pixel and the reported name.
TEST(RasterSource, ColourSpacePrecedence) {
  test::TTempDir dir;
  const std::string gamma18 = WithD50(TIccBuilder::SrgbLike("Test Gamma 1.8", 1.8).BuildString());
  const std::string noName = WithD50(TIccBuilder::SrgbLike("", 1.8).BuildString());
  // An RGB profile without its blue curve: well formed, but not usable.
  TIccBuilder broken;
  broken.Desc("Broken").Colourants({{{0.4360747, 0.2225045, 0.0139322}, {0.3850649, 0.7168786, 0.0971045},
                                     {0.1430804, 0.0606169, 0.7141733}}});
  broken.Gamma("rTRC", 2.2).Gamma("gTRC", 2.2);
  const std::string brokenIcc = WithD50(broken.BuildString());
  // A grey profile is well formed but describes one channel. For an RGB picture it counts as no
  // profile, and the sRGB fallback is expected.
  TIccBuilder grey("GRAY");
  grey.Desc("Grey 2.2").Gamma("kTRC", 2.2);
  const std::string greyIcc = WithD50(grey.BuildString());

  TIccDisplayProfile parsed;
  // The expected matrix starts from the colourants as the parser reads them back, so the rounding
  // of the profile's stored numbers is part of the expectation and does not eat up the tolerance.
  ASSERT_TRUE(ParseDisplayProfile(std::vector<std::uint8_t>(gamma18.begin(), gamma18.end()), parsed));
  const TDisplayMatrix iccMatrix = ProfileToWorkingMatrix(parsed.RgbToXyz);
  const TDisplayMatrix adobeMatrix = ProfileToWorkingMatrix(
      {0.6097559, 0.2052401, 0.149224, 0.3111242, 0.625656, 0.0632197, 0.0194811, 0.0608902, 0.7448387});
  // The stored gamma has 8 fraction bits: 1.8 x 256 = 460.8 is kept as 461, which is 1.80078. With
  // a plain 1.8 the 16-bit files would be compared against slightly wrong values.
  const double iccGamma = 461.0 / 256.0;  // 1.8 as the profile stores it

  // The curve and matrix that should have been used. The order the cases pin down is a usable ICC
  // profile first, then the EXIF colour space, then sRGB; a broken or grey profile hands over to
  // the next in line.
  enum TKind { kSrgb, kIcc, kAdobe };
  const struct {
    const char* name;
    std::string icc;
    int exifSpace;
    TKind kind;
    const char* profile;
  } cases[] = {
      {"valid", gamma18, 0, kIcc, "Test Gamma 1.8"},
      {"valid, EXIF Adobe", gamma18, 2, kIcc, "Test Gamma 1.8"},
      {"no description", noName, 0, kIcc, "ICC"},
      {"broken", brokenIcc, 0, kSrgb, "sRGB"},
      {"broken, EXIF Adobe", brokenIcc, 2, kAdobe, "Adobe RGB (1998)"},
      {"grey", greyIcc, 0, kSrgb, "sRGB"},
      {"EXIF Adobe", "", 2, kAdobe, "Adobe RGB (1998)"},
      {"EXIF sRGB", "", 1, kSrgb, "sRGB"},
      {"none", "", 0, kSrgb, "sRGB"},
  };
  const std::array<std::uint8_t, 3> colour8 = {200, 60, 30};
  constexpr int w = 16, h = 8;
  for (const auto& c : cases) {
    // With 0 there is no EXIF block at all, not one with an empty entry. 1 stands for sRGB and 2
    // for Adobe RGB.
    const std::string exif = c.exifSpace ? test::BuildExifBlock(0, c.exifSpace) : "";
    // JPEG: 8 bits a sample.
    test::TJpegSpec jpeg{w, h, false, {}, 100, c.icc, exif};
    // PNG and TIFF: 16 bits a sample.
    test::TPngSpec png;
    png.width = w;
    png.height = h;
    png.bits = 16;
    png.icc = c.icc;
    png.exif = exif;
    for (int i = 0; i < w * h; ++i)
      for (int k = 0; k < 3; ++k) {
        jpeg.samples.push_back(colour8[k]);
        // Times 257 stretches 8 bits exactly over 16: 255 becomes 65535 and the 200 used here
        // 51400. The three files therefore hold the same colour, and one expected value serves
        // them all.
        png.samples.push_back(static_cast<std::uint16_t>(colour8[k] * 257));
      }
    test::WriteFile(dir.File("c.jpg"), test::BuildJpeg(jpeg));
    test::WriteFile(dir.File("c.png"), test::BuildPng(png));
    // TIFF: the metadata reader's EXIF directory sits in the file's own first directory.
    test::TTiffBuilder tb;
    test::TTiffIfd& ifd = tb.AddIfd();
    std::string strip;
    for (std::uint16_t v : png.samples) strip += std::string(reinterpret_cast<const char*>(&v), 2);
    // The smallest set of entries for an uncompressed RGB strip: size, 16 bits for each of three
    // samples, compression 1, photometric 2. The file is built by hand because the EXIF directory
    // must hang off the same first directory as the picture.
    ifd.Long(256, {w}).Long(257, {h}).Short(258, {16, 16, 16}).Short(259, {1}).Short(262, {2}).Short(277, {3});
    ifd.Long(278, {h}).Strip(strip);
    if (!c.icc.empty()) ifd.Undefined(34675, c.icc);
    if (c.exifSpace) {
      test::TTiffIfd exifIfd;
      // The colour space entry belongs in the Exif directory, so it is reached through the pointer
      // 0x8769 and not written beside the picture's entries.
      exifIfd.Short(0xA001, {static_cast<std::uint16_t>(c.exifSpace)});
      ifd.Sub(0x8769, {exifIfd});
    }
    test::WriteFile(dir.File("c.tif"), tb.Build());

    const std::array<double, 3> encoded = {colour8[0] * 257.0, colour8[1] * 257.0, colour8[2] * 257.0};
    TWords want{};
    // The gamma passed for sRGB is ignored by its curve. The Adobe one is 563/256 = 2.19921875,
    // not a rounded 2.2.
    switch (c.kind) {
      case kSrgb: want = Expected(encoded, SrgbCurve, 0, SrgbToWorkingMatrix()); break;
      case kIcc: want = Expected(encoded, GammaCurve, iccGamma, iccMatrix); break;
      case kAdobe: want = Expected(encoded, GammaCurve, 2.19921875, adobeMatrix); break;
    }
    for (const char* file : {"c.jpg", "c.png", "c.tif"}) {
      const std::string where = std::string(c.name) + " in " + file;
      const bool isJpeg = std::string(file) == "c.jpg";
      TRasterInfo info;
      const ILinearImage image = LoadRasterLinearFile(dir.File(file), 0, info);
      ASSERT_TRUE(image) << where;
      EXPECT_EQ(info.Profile, c.profile) << where;
      // JPEG loses a step or so of its 8-bit samples; 16-bit files only table rounding.
      ExpectNear(PixelAt(image, 5, 3), want, isJpeg ? 500 : 3, where);
    }
  }
}

TEST(RasterSource, TiffLayouts) {
  test::TTempDir dir;
  constexpr int w = 40, h = 20;
  struct TCase {
    const char* name;
    test::TTiffSpec spec;
    bool identity;  // with the identity profile; otherwise sRGB grey
  };
  // Makes a picture whose samples differ with x, y and channel, so a swapped plane, a shifted tile
  // or a wrong row length changes some word. Depths other than 16 start with values up to 255; the
  // cases with fewer bits reduce them further.
  auto rgb = [&](int bits, int spp) {
    test::TTiffSpec s;
    s.width = w;
    s.height = h;
    s.bits = bits;
    s.spp = spp;
    const int top = bits == 16 ? 65535 : 255;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < spp; ++c) s.samples.push_back(static_cast<std::uint16_t>((x * 37 + y * 101 + c * 53) % (top + 1)));
    s.icc = IdentityIcc();
    return s;
  };
  std::vector<TCase> cases;
  {
    auto s = rgb(16, 3);
    // Compression 5 is LZW and 8, used for the tiles below, is Deflate. Both must give the samples
    // back unchanged.
    s.compression = 5;
    cases.push_back({"16-bit RGB, LZW strips", s, true});
  }
  {
    auto s = rgb(8, 3);
    s.separate = true;
    // 20 rows in strips of 3 leave a last strip of only 2 rows, and with separate planes that
    // short strip comes once for each channel.
    s.rowsPerStrip = 3;
    cases.push_back({"8-bit RGB, separate planes", s, true});
  }
  {
    auto s = rgb(16, 3);
    // 40 x 20 needs 3 x 2 tiles of 16 x 16. The last column and row of tiles reach past the
    // picture, and their padding must not be copied.
    s.tileWidth = 16;
    s.tileHeight = 16;
    s.compression = 8;
    cases.push_back({"16-bit RGB, tiles", s, true});
  }
  {
    auto s = rgb(8, 4);
    s.tileWidth = 32;
    s.tileHeight = 16;
    // Four planes of tiles, the last of them alpha. Only three may be used, and the reader has to
    // find each plane's tiles at its own place in the list.
    s.separate = true;
    cases.push_back({"8-bit RGBA, separate tiles", s, true});
  }
  {
    auto s = rgb(8, 4);
    cases.push_back({"8-bit RGBA strips", s, true});
  }
  for (int bits : {4, 8}) {
    auto s = rgb(bits, 1);
    s.photometric = 3;
    const int n = 1 << bits;
    // Samples are table indices here, so they are brought below the number of entries: 16 for 4
    // bits, 256 for 8.
    for (auto& v : s.samples) v = static_cast<std::uint16_t>(v % n);
    // A TIFF colour map lists all the reds, then the greens, then the blues, so the channel is the
    // outer loop. Entry 3 of green is 1000 + 600 + 9000 = 10600. The last blue entries of the
    // 8-bit table pass 65535 and wrap, which does no harm because the expected values are read
    // from the same table.
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < n; ++i) s.colormap.push_back(static_cast<std::uint16_t>(1000 + i * 200 + c * 9000));
    cases.push_back({bits == 4 ? "4-bit palette" : "8-bit palette", s, true});
  }
  {
    auto s = rgb(1, 1);
    // Photometric 0 turns the scale round: a 0 bit is white and a 1 bit black.
    s.photometric = 0;  // min-is-white
    for (auto& v : s.samples) v = v % 2;
    cases.push_back({"1-bit min-is-white", s, true});
  }
  {
    auto s = rgb(16, 1);
    s.photometric = 1;
    cases.push_back({"16-bit grey", s, true});
  }

  for (bool big : {false, true})
  for (TCase c : cases) {
    const std::string path = dir.File("layout.tif");
    // The order is set on the loop's own copy of the case, so the list stays as it was for the
    // second pass.
    c.spec.bigEndian = big;
    test::WriteTiffFile(path, c.spec);
    TRasterInfo info;
    const ILinearImage image = LoadRasterLinearFile(path, 0, info);
    ASSERT_TRUE(image) << c.name << (big ? ", big-endian" : "");
    ASSERT_EQ(image->Width(), w);
    ASSERT_EQ(image->Height(), h);
    const test::TTiffSpec& s = c.spec;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * w + x;
        TWords want{};
        for (int k = 0; k < 3; ++k) {
          if (s.photometric == 3) {
            // The index into the planar table: channel times table length, plus the sample. For
            // blue in the 4-bit case that is 2 x 16 + sample.
            want[k] = s.colormap[static_cast<std::size_t>(k) * (1u << s.bits) + s.samples[i]];
          } else if (s.photometric == 0) {
            want[k] = s.samples[i] ? 0 : 65535;
          } else {
            // Alpha is skipped because k stops at 2 and the colours are expected as stored, not
            // multiplied by it. A grey picture repeats its one sample in all three channels.
            const int v = s.samples[i * s.spp + (s.spp >= 3 ? k : 0)];
            want[k] = s.bits == 8 ? v * 257 : v;
          }
        }
        ExpectNear(PixelAt(image, x, y), want, 2, std::string(c.name) + " at " + std::to_string(x) + "," + std::to_string(y));
        // One misplaced tile would fail hundreds of pixels, so the test ends at the first one and
        // names the case and the position.
        if (testing::Test::HasFailure()) return;
      }
  }
}

TEST(RasterSource, PngLayouts) {
  test::TTempDir dir;
  // Odd sizes make the packed rows end inside a byte: 21 samples of 4 bits take 10.5 bytes and of
  // 2 bits 5.25. The interlaced passes get uneven lengths as well.
  constexpr int w = 21, h = 13;
  struct TCase {
    const char* name;
    test::TPngSpec spec;
  };
  // The samples fill the whole range of the depth, up to 3 for 2 bits and 65535 for 16, in a
  // pattern that differs with position and channel.
  auto make = [&](int bits, int channels) {
    test::TPngSpec s;
    s.width = w;
    s.height = h;
    s.bits = bits;
    s.channels = channels;
    const int top = (1 << bits) - 1;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < channels; ++c) s.samples.push_back(static_cast<std::uint16_t>((x * 29 + y * 71 + c * 13) % (top + 1)));
    return s;
  };
  std::vector<TCase> cases;
  {
    auto s = make(8, 3);
    s.icc = IdentityIcc();
    cases.push_back({"8-bit RGB", s});
  }
  {
    auto s = make(16, 3);
    s.icc = IdentityIcc();
    s.interlaced = true;
    cases.push_back({"16-bit RGB interlaced", s});
  }
  {
    auto s = make(8, 4);
    s.icc = IdentityIcc();
    cases.push_back({"8-bit RGBA", s});
  }
  {
    auto s = make(4, 1);
    s.channels = 1;
    // Red rises, green falls and blue rises slowly with the index, so each of the 16 entries is a
    // colour of its own and a swapped channel is noticed.
    for (int i = 0; i < 16; ++i) s.palette.insert(s.palette.end(), {std::uint8_t(i * 16), std::uint8_t(255 - i * 7), std::uint8_t(i * 3)});
    s.icc = IdentityIcc();
    cases.push_back({"4-bit palette", s});
  }
  // The grey pictures carry no profile, so they go through the sRGB curve and are compared with
  // Expected instead of with their input words.
  cases.push_back({"16-bit grey", make(16, 1)});
  cases.push_back({"2-bit grey", make(2, 1)});
  cases.push_back({"8-bit grey with alpha", make(8, 2)});

  for (const TCase& c : cases) {
    const test::TPngSpec& s = c.spec;
    test::WriteFile(dir.File("p.png"), test::BuildPng(s));
    TRasterInfo info;
    const ILinearImage image = LoadRasterLinearFile(dir.File("p.png"), 0, info);
    ASSERT_TRUE(image) << c.name;
    ASSERT_EQ(image->Width(), w);
    const bool identity = !s.icc.empty();
    EXPECT_EQ(info.Profile, identity ? "Linear Working" : "sRGB") << c.name;
    // Samples stored for each pixel. A palette picture has a single index, whatever number of
    // colours the table gives.
    const int per = s.palette.empty() ? s.channels : 1;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const std::size_t i = (static_cast<std::size_t>(y) * w + x) * per;
        std::array<double, 3> words{};
        for (int k = 0; k < 3; ++k) {
          if (!s.palette.empty()) words[k] = s.palette[s.samples[i] * 3 + k] * 257.0;
          else {
            const int v = s.samples[i + (per >= 3 ? k : 0)];
            // Small depths are stretched so that their top value is full white: for 2 bits the
            // factor is 65535 / 3 = 21845, so a 1 becomes 21845 and a 3 becomes 65535.
            words[k] = s.bits == 16 ? v : s.bits == 8 ? v * 257.0 : v * (65535.0 / ((1 << s.bits) - 1));
          }
        }
        const TWords want = identity ? TWords{int(words[0]), int(words[1]), int(words[2])}
                                     : Expected(words, SrgbCurve, 0, SrgbToWorkingMatrix());
        ExpectNear(PixelAt(image, x, y), want, 2, std::string(c.name) + " at " + std::to_string(x) + "," + std::to_string(y));
        if (testing::Test::HasFailure()) return;
      }
  }
}

// A grey JPEG comes out as neutral grey: the same curve on all three channels.
TEST(RasterSource, GreyJpeg) {
  test::TTempDir dir;
  test::WriteFile(dir.File("g.jpg"), test::BuildJpeg({16, 16, true, std::vector<std::uint8_t>(256, 128), 100, "", ""}));
  TRasterInfo info;
  const ILinearImage image = LoadRasterLinearFile(dir.File("g.jpg"), 0, info);
  ASSERT_TRUE(image);
  EXPECT_EQ(info.Profile, "sRGB");
  const double v = 128 * 257.0;
  // The level gets a wide tolerance, as JPEG may be off by a step. The differences between
  // channels get a narrow one: a slight tint would show up in grey where a small error in
  // brightness would not.
  ExpectNear(PixelAt(image, 7, 9), Expected({v, v, v}, SrgbCurve, 0, SrgbToWorkingMatrix()), 300, "grey");
  const TWords p = PixelAt(image, 3, 3);
  EXPECT_NEAR(p[0], p[1], 2);
  EXPECT_NEAR(p[1], p[2], 2);
}

// 8-bit samples go through product tables, 16-bit ones through the general row; a picture
// stored both ways (v and v x 257) must give the same words, with and without a profile.
TEST(RasterSource, EightAndSixteenBitSamplesAgree) {
  test::TTempDir dir;
  constexpr int w = 64, h = 4;
  for (const std::string& icc : {std::string(), WithD50(TIccBuilder::SrgbLike("Gamma 2.2", 2.2).BuildString())}) {
    test::TPngSpec eight;
    eight.width = w;
    eight.height = h;
    eight.icc = icc;
    // 7 is odd, so the sequence runs through all 256 values before it repeats. The 256 pixels take
    // each channel through every 8-bit value once, and the whole table is compared.
    for (int i = 0; i < w * h * 3; ++i) eight.samples.push_back(static_cast<std::uint16_t>((i * 7) % 256));
    test::TPngSpec sixteen = eight;
    sixteen.bits = 16;
    for (auto& v : sixteen.samples) v = static_cast<std::uint16_t>(v * 257);
    test::WriteFile(dir.File("8.png"), test::BuildPng(eight));
    test::WriteFile(dir.File("16.png"), test::BuildPng(sixteen));
    TRasterInfo info8, info16;
    const ILinearImage a = LoadRasterLinearFile(dir.File("8.png"), 0, info8);
    const ILinearImage b = LoadRasterLinearFile(dir.File("16.png"), 0, info16);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(info8.Profile, info16.Profile);
    // Equality is exact, with no tolerance: a table entry for v must hold what the general row
    // works out for v x 257.
    EXPECT_EQ(0, std::memcmp(a->Pixels(), b->Pixels(), static_cast<std::size_t>(a->Bytes()))) << info8.Profile;
  }
}

// Damaged, foreign and refused files give no image and an empty info, never a crash.
TEST(RasterSource, DamagedFilesGiveNothing) {
  test::TTempDir dir;
  std::vector<std::uint8_t> s(64 * 48 * 3, 90);
  const std::string jpeg = test::BuildJpeg({64, 48, false, s, 90, "", ""});
  test::TPngSpec pngSpec;
  pngSpec.width = 64;
  pngSpec.height = 48;
  pngSpec.samples.assign(s.begin(), s.end());
  const std::string png = test::BuildPng(pngSpec);

  // The size in the header and the bytes in the strip are set apart from each other, so a header
  // can promise much more data than the file has, or a size that is not allowed.
  auto tiffHeader = [](std::uint32_t w, std::uint32_t h, std::uint32_t stripBytes) {
    test::TTiffBuilder b;
    b.AddIfd().Long(256, {w}).Long(257, {h}).Short(258, {8, 8, 8}).Short(259, {1}).Short(262, {2}).Short(277, {3})
        .Long(278, {h}).Strip(std::string(stripBytes, '\x40'));
    return b.Build();
  };
  std::string pngBadCrc = png;
  const auto idat = pngBadCrc.find("IDAT");
  // IDAT is followed directly by its data, so this flips bits 6 bytes into the compressed stream.
  // The chunk keeps its length and its old checksum, which no longer fits.
  pngBadCrc[idat + 10] ^= 0x55;
  // Four samples a pixel in an otherwise intact file. It is refused for its colour model and not
  // for damage.
  test::TJpegSpec cmyk{16, 8, false, std::vector<std::uint8_t>(16 * 8 * 4, 100), 90, "", ""};
  cmyk.cmyk = true;

  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"text", "just some words, not a picture"},
      {"JPEG cut in half", jpeg.substr(0, jpeg.size() / 2)},
      {"JPEG header only", jpeg.substr(0, 200)},
      {"JPEG marker garbage", jpeg.substr(0, 2) + std::string(300, '\xFF') + "\x01\x02"},
      {"PNG cut in half", png.substr(0, png.size() / 2)},
      {"PNG with a broken checksum", pngBadCrc},
      {"PNG signature only", png.substr(0, 8)},
      {"TIFF strip past the end", tiffHeader(64, 48, 64 * 48 * 3).substr(0, 200)},
      {"TIFF short strip", tiffHeader(64, 48, 100)},
      {"TIFF over the pixel cap", tiffHeader(20000, 20001, 16)},
      {"TIFF zero width", tiffHeader(0, 48, 16)},
      {"TIFF header only", std::string("II*\0\x08\0\0\0", 8)},
      {"CMYK JPEG", test::BuildJpeg(cmyk)},
  };
  for (const auto& c : cases) {
    // Each case overwrites the same file, so PNG and TIFF bytes also arrive under a JPEG name.
    const std::string path = dir.File("bad.jpg");
    test::WriteFile(path, c.bytes);
    TRasterInfo info;
    // Old values are put in on purpose: after a failure the caller must find an empty info, not
    // the facts of the picture loaded before.
    info.Width = 7;
    info.Profile = "stale";
    EXPECT_FALSE(LoadRasterLinearFile(path, 0, info)) << c.name;
    EXPECT_FALSE(LoadRasterLinearFile(path, 32, info)) << c.name;
    EXPECT_EQ(info.Width, 0) << c.name;
    EXPECT_EQ(info.Height, 0) << c.name;
    EXPECT_EQ(info.Profile, "") << c.name;
  }
  TRasterInfo info;
  // Paths that cannot be read as a file are failures like any other: a missing file, a directory,
  // and a missing file with a bar and number after its name.
  EXPECT_FALSE(LoadRasterLinearFile(dir.File("missing.png"), 0, info));
  EXPECT_FALSE(LoadRasterLinearFile(dir.Path(), 0, info));
  EXPECT_FALSE(LoadRasterLinear(dir.File("missing.png") + "|2", 0, info));
}

// The pixel cap is applied to the header's size before anything is decoded or allocated: the
// refusal is logged, and a frame just inside the cap gets past the check (it then fails on its
// missing data).
TEST(RasterSource, PixelCapRefusedFromTheHeader) {
  test::TTempDir dir;
  test::TScopedEnv profile("XDG_DATA_HOME", dir.Path().c_str());
  LogClose();
  const std::string small = test::BuildJpeg({16, 16, false, std::vector<std::uint8_t>(16 * 16 * 3, 50), 90, "", ""});
  // The marker of a baseline JPEG's frame header. Behind it come a two-byte length and one byte of
  // precision, then the height at +5 and the width at +7, both with the high byte first.
  const std::size_t sof = small.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  const struct {
    int w, h;
    bool refused;
  } cases[] = {{20000, 20001, true}, {20001, 20000, true}, {20000, 20000, false}};
  for (const auto& c : cases) {
    std::string big = small;
    // Overwrites the size alone: 20001 is 0x4E21, so the bytes are 0x4E and 0x21. The compressed
    // data still belongs to a 16 x 16 picture.
    big[sof + 5] = static_cast<char>(c.h >> 8);
    big[sof + 6] = static_cast<char>(c.h & 255);
    big[sof + 7] = static_cast<char>(c.w >> 8);
    big[sof + 8] = static_cast<char>(c.w & 255);
    const std::string path = dir.File("huge.jpg");
    test::WriteFile(path, big);
    TRasterInfo info;
    // None of the three gives a picture, not even the one inside the cap, so the return value
    // cannot tell a refusal from missing data. The log line below has to.
    EXPECT_FALSE(LoadRasterLinearFile(path, 64, info)) << c.w << "x" << c.h;
    const std::vector<std::string> lines = LogTail(5);
    // The sizes are part of the text looked for, so a line left in the log by an earlier case is
    // not taken for this one.
    const std::string needle = std::to_string(c.w) + " x " + std::to_string(c.h) + " refused";
    bool logged = false;
    for (const std::string& line : lines) logged = logged || line.find(needle) != std::string::npos;
    EXPECT_EQ(logged, c.refused) << needle;
  }
  LogClose();
}

// A few bytes of header may describe a layout that needs gigabytes for a small picture: tiles far
// larger than the picture, or thousands of samples a pixel. The decode refuses them, logged, before
// it sets memory aside; a tile merely larger than a small picture is still read.
TEST(RasterSource, OversizedTiffLayoutsAreRefusedFromTheHeader) {
  test::TTempDir dir;
  test::TScopedEnv profile("XDG_DATA_HOME", dir.Path().c_str());
  LogClose();
  auto tiled = [](std::uint32_t tileW, std::uint32_t tileH) {
    // Tiles up to 1 MiB get their full data, larger ones a stub of 16 bytes, since those files
    // must be refused before the data matters. The product for 65520 x 65520 wraps in 32 bits to
    // 4288676608, still above 1 MiB, so that case gets the stub too.
    const std::string tile(tileW * tileH * 3 <= (1u << 20) ? tileW * tileH * 3 : 16, '\x40');
    test::TTiffBuilder b;
    b.AddIfd().Long(256, {16}).Long(257, {16}).Short(258, {8, 8, 8}).Short(259, {1}).Short(262, {2}).Short(277, {3})
        .Long(322, {tileW}).Long(323, {tileH}).Blob(324, tile).Long(325, {static_cast<std::uint32_t>(tile.size())});
    return b.Build();
  };
  // 64532 x 59 is under 4 million pixels, far below the pixel cap. Only the 29272 samples for each
  // of them make the layout huge, so this needs a check of its own.
  auto grey = [](std::uint32_t w, std::uint32_t h, std::uint16_t spp) {
    test::TTiffBuilder b;
    b.AddIfd().Long(256, {w}).Long(257, {h}).Short(258, {8}).Short(259, {1}).Short(262, {1}).Short(277, {spp})
        .Long(278, {h}).Strip(std::string(static_cast<std::size_t>(w) * h * spp <= (1u << 20) ? w * h * spp : 16,
                                          '\x40'));
    return b.Build();
  };
  const struct {
    std::string bytes;
    const char* needle;  // the refusal logged, or nothing when the picture is read
  } cases[] = {
      {tiled(4096, 8192), "tiles of 4096 x 8192 refused"},
      {tiled(65520, 65520), "tiles of 65520 x 65520 refused"},
      {tiled(256, 256), nullptr},
      {grey(64532, 59, 29272), "29272 samples a pixel at 64532 x 59 refused"},
      {grey(64, 48, 2), nullptr},
  };
  for (const auto& c : cases) {
    const std::string path = dir.File("layout.tif");
    test::WriteFile(path, c.bytes);
    const std::string name = c.needle ? c.needle : "read";
    TRasterInfo info;
    // A case without a text to look for has to be read. That keeps the limits from being so tight
    // that they refuse harmless files.
    EXPECT_EQ(c.needle == nullptr, static_cast<bool>(LoadRasterLinearFile(path, 0, info))) << name;
    const std::vector<std::string> lines = LogTail(5);
    if (c.needle) {
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                              [&](const std::string& l) { return l.find(c.needle) != std::string::npos; }))
          << name;
    }
  }
  LogClose();
}

TEST(RasterSource, CancelStopsTheDecode) {
  test::TTempDir dir;
  constexpr int w = 300, h = 200;
  std::vector<std::uint8_t> s(static_cast<std::size_t>(w) * h * 3);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(i * 7);
  test::WriteFile(dir.File("c.jpg"), test::BuildJpeg({w, h, false, s, 90, "", ""}));
  test::TPngSpec png;
  png.width = w;
  png.height = h;
  png.samples.assign(s.begin(), s.end());
  test::WriteFile(dir.File("c.png"), test::BuildPng(png));
  for (const char* name : {"c.jpg", "c.png"})
    for (int maxSide : {0, 100}) {
      TRasterInfo info;
      int polls = 0;
      // Answers no to the first poll and yes from the second on, so the decode has begun when it
      // is told to stop. The count above 1 checked below shows that it asked again along the way.
      const TRasterCancel later = [&polls] { return ++polls > 1; };
      EXPECT_FALSE(LoadRasterLinearPolled(dir.File(name), maxSide, info, later)) << name;
      EXPECT_GT(polls, 1) << name;
      EXPECT_EQ(info.Profile, "");
      // The same file under the same limit loads when the answer stays no, so the failure before
      // came from the cancel alone.
      const TRasterCancel never = [] { return false; };
      EXPECT_TRUE(LoadRasterLinearPolled(dir.File(name), maxSide, info, never)) << name;
    }
  // The token starts out not cancelled and is used for both calls. After Cancel the same call
  // fails and clears the info that the first one filled.
  auto token = std::make_shared<TRawCancelToken>();
  TRasterInfo info;
  EXPECT_TRUE(LoadRasterLinear(dir.File("c.png"), 0, info, token));
  token->Cancel();
  EXPECT_FALSE(LoadRasterLinear(dir.File("c.png"), 0, info, token));
  EXPECT_EQ(info.Width, 0);
}

// A work limit stops a decode after the same amount of work on every run, whatever the codec, and
// a picture that honestly describes hundreds of megapixels of empty tiles ends at it too.
TEST(RasterSource, WorkLimitStopsTheDecodeTheSameWayEveryTime) {
  test::TTempDir dir;
  constexpr int w = 300, h = 200;
  std::vector<std::uint8_t> s(static_cast<std::size_t>(w) * h * 3);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(i * 5);
  test::WriteFile(dir.File("w.jpg"), test::BuildJpeg({w, h, false, s, 90, "", ""}));
  test::TJpegSpec progressive{w, h, false, s, 90, "", ""};
  progressive.progressive = true;
  test::WriteFile(dir.File("p.jpg"), test::BuildJpeg(progressive));
  test::WriteFile(dir.File("w.png"), test::BuildPng({w, h, 8, 3, {s.begin(), s.end()}, {}, true, "", ""}));
  test::TTiffSpec tif;
  tif.width = w;
  tif.height = h;
  tif.tileWidth = 64;
  tif.tileHeight = 64;
  tif.samples.assign(s.begin(), s.end());
  test::WriteTiffFile(dir.File("w.tif"), tif);
  // Sizes of 0 go back from tiles to strips. The planar file then covers the reading of one plane
  // after another, which counts its work along another path.
  tif.tileWidth = tif.tileHeight = 0;
  tif.separate = true;
  tif.rowsPerStrip = 16;
  test::WriteTiffFile(dir.File("planar.tif"), tif);
  for (const char* name : {"w.jpg", "p.jpg", "w.png", "w.tif", "planar.tif"})
    for (int maxSide : {0, 100}) {
      TRasterInfo info;
      int polls[2] = {0, 0};
      for (int& n : polls) {
        // Counts the polls but never says stop, so only the work limit can end the decode. The
        // count then serves as a measure of how far it came.
        const TRasterCancel count = [&n] { return ++n < 0; };
        EXPECT_FALSE(LoadRasterLinearPolled(dir.File(name), maxSide, info, count, 300000)) << name;
        EXPECT_EQ(info.Width, 0);
      }
      EXPECT_GT(polls[0], 0) << name;
      // The same number of polls in both runs: the limit counts work and not time, so a slow or
      // busy machine stops at the same point.
      EXPECT_EQ(polls[0], polls[1]) << name << " " << maxSide;
      // A limit far above the work needed must not disturb the decode, and 0 sets no limit at all.
      EXPECT_TRUE(LoadRasterLinearPolled(dir.File(name), maxSide, info, {}, std::uint64_t(1) << 30)) << name;
      EXPECT_TRUE(LoadRasterLinearPolled(dir.File(name), maxSide, info, {}, 0)) << name;
    }
  TRasterInfo info;
  EXPECT_FALSE(LoadRasterLinearPolled(ORVID_TEST_DATA "/../fuzz/regressions/Raster/empty-tiles.tif", 64, info,
                                      {}, std::uint64_t(4) << 20));
}

TEST(RasterSource, ReadColorContextAndExifFacts) {
  // Neither is a value the reader gives, so the zeros checked below must have been written by it:
  // empty input sets both to 0 instead of leaving them alone.
  int orientation = -1, space = -1;
  ReadExifFacts(std::vector<std::uint8_t>{}, orientation, space);
  EXPECT_EQ(orientation, 0);
  EXPECT_EQ(space, 0);
  for (int o = 1; o <= 8; ++o) {
    const std::string b = test::BuildExifBlock(o, 2);
    ReadExifFacts(std::vector<std::uint8_t>(b.begin(), b.end()), orientation, space);
    EXPECT_EQ(orientation, o);
    EXPECT_EQ(space, 2);
  }
  // Orientations run from 1 to 8. A 9 is reported as 0, the same as no entry, so callers need no
  // range check of their own.
  const std::string odd = test::BuildExifBlock(9, 0);
  ReadExifFacts(std::vector<std::uint8_t>(odd.begin(), odd.end()), orientation, space);
  EXPECT_EQ(orientation, 0);

  TIccDisplayProfile profile;
  std::string name;
  // Returns true when a profile was filled in. Adobe RGB is built from constants: its name goes
  // into the name argument while the profile's description stays empty.
  EXPECT_TRUE(ReadColorContext({}, 2, profile, name));
  EXPECT_EQ(name, "Adobe RGB (1998)");
  EXPECT_EQ(profile.Description, "");
  EXPECT_EQ(profile.Curves[1].Kind, icGamma);
  EXPECT_EQ(profile.Curves[1].Gamma, 2.19921875);
  EXPECT_EQ(profile.RgbToXyz[4], 0.625656);
  // For sRGB the answer is false and only the name is set, since there is no profile to apply.
  EXPECT_FALSE(ReadColorContext({}, 1, profile, name));
  EXPECT_EQ(name, "sRGB");
}

}  // namespace
}  // namespace orvid

namespace orvid {
namespace {

TEST(RasterSource, WhiteBalanceStartingPoint) {
  TRawMetadata withCamera;
  withCamera.HasWhiteBalance = true;
  // Any plausible multipliers will do: the test does not check the temperature they give, only
  // that the raw path passes on the same result as CameraWhiteBalance.
  const float camMul[4] = {2.0f, 1.0f, 1.5f, 1.0f};
  const float preMul[4] = {2.2f, 1.0f, 1.4f, 1.0f};
  std::copy(camMul, camMul + 4, withCamera.CamMul);
  std::copy(preMul, preMul + 4, withCamera.PreMul);
  for (int i = 0; i < 3; ++i) withCamera.RgbCam[i][i] = 1.0f;
  const TWhiteBalanceInfo camera = CameraWhiteBalance(camMul, preMul, std::span<const float>(&withCamera.RgbCam[0][0], 9));
  ASSERT_TRUE(camera.FromCamera);

  // The metadata is complete here and still not used: a raster file's colours are already
  // balanced, so its scale is relative. The upper case extension and the number after the bar must
  // not hide that it is a raster file.
  const TWhiteBalanceInfo raster = WhiteBalanceInfoFor("/p/a.JPG|2", true, withCamera);
  EXPECT_TRUE(raster.Relative);
  EXPECT_FALSE(raster.FromCamera);
  const TWhiteBalanceInfo raw = WhiteBalanceInfoFor("/p/a.NEF", true, withCamera);
  EXPECT_TRUE(raw.FromCamera);
  EXPECT_EQ(raw.ShotKelvin, camera.ShotKelvin);
  EXPECT_EQ(raw.ShotTint, camera.ShotTint);
  // Two ways of having no camera balance: metadata marked as absent although its values are good,
  // and metadata present but without a balance. Both must give the neutral start, not a relative
  // one.
  for (bool has : {false, true}) {
    TRawMetadata none;  // no camera white balance
    const TWhiteBalanceInfo neutral = WhiteBalanceInfoFor("/p/a.NEF", has, has ? none : withCamera);
    EXPECT_FALSE(neutral.FromCamera);
    EXPECT_FALSE(neutral.Relative);
    EXPECT_EQ(neutral.ShotKelvin, NeutralWhiteBalance().ShotKelvin);
  }
}

TEST(RasterSource, SummaryOfExifRows) {
  const std::vector<TMetaItem> rows = {
      {"Make", " Canon "},
      {"Model", "EOS 5D"},
      {"Lens Model", "EF 50mm"},
      {"Software", "Firmware 1.1"},
      {"ISO", "400, 400"},
      {"F Number", "f/2.8"},
      {"Focal Length", "50.0 mm"},
      {"Exposure Time", "1/250 s"},
      {"Date/Time Original", "2021:06:15 09:30:45"},
      {"Model", "EOS 5D Mark II"},  // the later row wins
      {"Orientation", "Rotate 90 CW"},
  };
  TRawMetadata m;
  // Rows are taken in order. Text is trimmed, "400, 400" gives its first number, "f/2.8" and "50.0
  // mm" lose their marks, and 1/250 becomes 0.004. Orientation is no part of the summary and is
  // passed over.
  SummariseExifRows(rows, m);
  EXPECT_EQ(m.Make, "Canon");
  EXPECT_EQ(m.Model, "EOS 5D Mark II");
  EXPECT_EQ(m.Lens, "EF 50mm");
  EXPECT_EQ(m.Software, "Firmware 1.1");
  EXPECT_FLOAT_EQ(m.IsoSpeed, 400);
  EXPECT_FLOAT_EQ(m.Aperture, 2.8f);
  EXPECT_FLOAT_EQ(m.FocalLength, 50);
  EXPECT_FLOAT_EQ(m.Shutter, 0.004f);
  EXPECT_DOUBLE_EQ(m.Taken, RawDateTime(2021, 6, 15, 9, 30, 45));

  const struct {
    const char* name;
    const char* value;
    // A pointer to the member lets one loop check different fields of the metadata.
    float TRawMetadata::*field;
    float want;
  } numbers[] = {
      {"Exposure Time", "0.5 s", &TRawMetadata::Shutter, 0.5f},
      {"Exposure Time", "2", &TRawMetadata::Shutter, 2.0f},
      {"Exposure Time", "1/0 s", &TRawMetadata::Shutter, 7.0f},  // not above 0: left alone
      {"ISO", "abc", &TRawMetadata::IsoSpeed, 7.0f},
      {"ISO", "", &TRawMetadata::IsoSpeed, 7.0f},
      {"ISO", "1,600", &TRawMetadata::IsoSpeed, 1.0f},  // split at the comma
      {"F Number", "f/11", &TRawMetadata::Aperture, 11.0f},
      {"Focal Length", "24mm", &TRawMetadata::FocalLength, 24.0f},
      {"Focal Length", "4,5 mm", &TRawMetadata::FocalLength, 7.0f},  // "," is no decimal separator
  };
  for (const auto& n : numbers) {
    TRawMetadata x;
    // 7 is none of the values in the texts, so finding it afterwards means the field was left
    // alone: an unreadable number must not wipe out what was there before.
    x.*n.field = 7.0f;
    SummariseExifRows({{n.name, n.value}}, x);
    EXPECT_FLOAT_EQ(x.*n.field, n.want) << n.name << " " << n.value;
  }

  // A date that does not exist ends the reading: the rows before it stay, the ones after it are
  // not read.
  TRawMetadata cut;
  SummariseExifRows({{"Make", "A"}, {"Date/Time Original", "2021:02:30 10:00:00"}, {"Model", "B"}}, cut);
  EXPECT_EQ(cut.Make, "A");
  EXPECT_EQ(cut.Model, "");
  EXPECT_EQ(cut.Taken, 0);
  // Short dates are passed over; unreadable parts take their defaults.
  TRawMetadata parts;
  // Ten characters hold a date but no time. Unlike the impossible date above, this does not end
  // the reading, so Model is still taken.
  SummariseExifRows({{"Date/Time Original", "2021:06:15"}, {"Model", "B"}}, parts);
  EXPECT_EQ(parts.Taken, 0);
  EXPECT_EQ(parts.Model, "B");
  // Each unreadable part falls back on its own: the year to 2000, the month to 1, the hour to 0.
  // The readable 15, 30 and 45 are kept.
  SummariseExifRows({{"Date/Time Original", "yyyy:xx:15 aa:30:45"}}, parts);
  EXPECT_DOUBLE_EQ(parts.Taken, RawDateTime(2000, 1, 15, 0, 30, 45));
}

TEST(RasterSource, SummaryOfARealFile) {
  test::TTempDir dir;
  const std::string path = dir.File("IMG.jpg");
  test::WriteFile(path, test::ReadFile(std::string(ORVID_TEST_DATA) + "/metadata/Canon.jpg"));
  TRasterInfo info;
  info.Width = 640;
  info.Height = 480;
  info.Profile = "Adobe RGB (1998)";
  // Size and colour space come from the decode's info, not from the EXIF, and the profile name
  // takes the field that names the decoder for raw files. The part after the bar is cut off before
  // the file is read.
  const TRawMetadata m = RasterMetadataSummary(path + "|2", info);
  EXPECT_EQ(m.Width, 640);
  EXPECT_EQ(m.Height, 480);
  EXPECT_EQ(m.Colors, 3);
  EXPECT_EQ(m.DecoderName, "Adobe RGB (1998)");
  EXPECT_EQ(m.Make, "Canon");
  EXPECT_FALSE(m.Model.empty());
  EXPECT_GT(m.Taken, 0);

  // A file that cannot be read is no error here: the camera facts stay empty, and those from the
  // info are filled in all the same.
  const TRawMetadata none = RasterMetadataSummary(dir.File("missing.jpg"), info);
  EXPECT_EQ(none.Make, "");
  EXPECT_EQ(none.Width, 640);
  EXPECT_EQ(none.Colors, 3);
}

// A Nikon D70 writes the ISO of its JPEGs into its maker note alone (exiftool, the oracle, finds
// none in the EXIF): the summary takes it from there. Where the EXIF has one, it stands: an older
// Coolpix's note says ISO 0 beside the EXIF's 100.
TEST(RasterSource, SummaryTakesTheMakerNotesIsoWhereTheExifHasNone) {
  test::TTempDir dir;
  const std::string d70 = dir.File("DSC_0001.JPG");
  test::WriteFile(d70, test::NikonD70Jpeg());
  const test::TProgramRun oracle =
      test::RunProgram({"exiftool", "-s3", "-f", "-ExifIFD:ISO", "-Nikon:ISO", "-Nikon:WhiteBalance", d70});
  // Checks the test picture before the reader: with -f exiftool prints a dash for a missing tag,
  // so the first line shows that the EXIF really has no ISO. Without this, a changed picture could
  // let the test pass for the wrong reason.
  ASSERT_EQ(oracle.Output, "-\n200\nAuto\n");
  const TRawMetadata m = RasterMetadataSummary(d70, TRasterInfo{16, 12, "sRGB"});
  EXPECT_EQ(m.Model, "NIKON D70");
  EXPECT_FLOAT_EQ(m.IsoSpeed, 200);
  EXPECT_FLOAT_EQ(m.Shutter, 0.05f);
  const std::string coolpix = std::string(ORVID_TEST_DATA) + "/metadata/Nikon.jpg";
  // The note's 0 must not replace the EXIF's 100, so the note is a fallback and not a correction.
  ASSERT_EQ(test::RunProgram({"exiftool", "-s3", "-ExifIFD:ISO", "-Nikon:ISO", coolpix}).Output, "100\n0\n");
  EXPECT_FLOAT_EQ(RasterMetadataSummary(coolpix, TRasterInfo{8, 8, "sRGB"}).IsoSpeed, 100);
}

// What the decode of an image file asks for once it has read the header, the figure an export's
// whole peak counts as its develop, against the most heap it holds (with the linear picture it
// gives): about the same for each layout, whatever the codec itself takes for the whole picture
// (the passes of an interlaced PNG, a progressive JPEG's coefficients, a row of tiles).
TEST(RasterSource, TheDecodeAsksForWhatItHolds) {
  test::TTempDir dir;
  const int w = 1600, h = 1200;
  std::vector<std::uint16_t> samples(std::size_t{w} * h * 3);
  std::uint32_t state = 7;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // A fixed sequence, so the files are the same on every run. The top four bits add noise of 0
    // to 15 to a ramp of 0 to 149, which keeps the pictures from compressing to almost nothing.
    // The largest sum is 164, so the samples also fit the 8-bit copy made below.
    state = state * 1664525u + 1013904223u;
    samples[i] = static_cast<std::uint16_t>((i / 3 % w) * 150 / w + (state >> 28));
  }
  const std::vector<std::uint8_t> bytes(samples.begin(), samples.end());
  test::TPngSpec png = test::PngSpec(w, h, 8, 3, samples);
  test::WriteFile(dir.File("plain.png"), test::BuildPng(png));
  png.interlaced = true;
  test::WriteFile(dir.File("interlaced.png"), test::BuildPng(png));
  test::TJpegSpec jpeg;
  jpeg.width = w;
  jpeg.height = h;
  jpeg.samples = bytes;
  jpeg.quality = 90;
  test::WriteFile(dir.File("baseline.jpg"), test::BuildJpeg(jpeg));
  jpeg.progressive = true;
  test::WriteFile(dir.File("progressive.jpg"), test::BuildJpeg(jpeg));
  test::TTiffSpec tiff;
  tiff.width = w;
  tiff.height = h;
  tiff.samples = samples;
  test::WriteTiffFile(dir.File("strips.tif"), tiff);
  tiff.tileWidth = tiff.tileHeight = 256;
  test::WriteTiffFile(dir.File("tiles.tif"), tiff);
  tiff.tileWidth = tiff.tileHeight = 0;
  tiff.separate = true;
  tiff.rowsPerStrip = 64;
  test::WriteTiffFile(dir.File("planes.tif"), tiff);
  // The first decode of the process makes the colour tables all later ones share: no decode's own.
  TRasterInfo first;
  ASSERT_TRUE(LoadRasterLinearFile(dir.File("plain.png"), 0, first));
  for (const char* name : {"plain.png", "interlaced.png", "baseline.jpg", "progressive.jpg", "strips.tif", "tiles.tif",
                           "planes.tif"}) {
    SCOPED_TRACE(name);
    std::uint64_t asked = 0;
    std::int64_t held = 0;
    TRasterInfo info;
    ILinearImage image;
    // Buffers kept from the decode before would be used again without a new allocation, and the
    // meter would then report too little.
    PixelBufferPool().Clear();
    {
      const test::THeapPeak meter;
      // The callback is told the size in the header and the bytes the decode wants. It grants the
      // amount by returning it unchanged, and keeps it for the comparison.
      image = LoadRasterLinearFile(dir.File(name), 0, info, nullptr, [&](int width, int height, std::uint64_t decode) {
        EXPECT_EQ(width, w);
        EXPECT_EQ(height, h);
        asked = decode;
        return decode;
      });
      // Read while the picture is still alive, so the peak includes the result as well as the
      // codec's own working memory.
      held = meter.PeakBytes();
    }
    ASSERT_TRUE(image);
    // The lower bound of 1 avoids a division by zero should the meter have counted nothing; the
    // ratio is then huge and the upper check fails.
    const double ratio = static_cast<double>(asked) / static_cast<double>(std::max<std::int64_t>(1, held));
    std::printf("%s: held %.1f MiB, asked %.1f MiB (%.2f)\n", name, static_cast<double>(held) / (1 << 20),
                static_cast<double>(asked) / (1 << 20), ratio);
    // For a peak of 100 MiB the decode may ask for 90 to 125. Asking for too little would let an
    // export go over its memory limit, and asking for far too much would hold back work that fits.
    EXPECT_GE(ratio, 0.9);
    EXPECT_LE(ratio, 1.25);
  }
}

}  // namespace
}  // namespace orvid
