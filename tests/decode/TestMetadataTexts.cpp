#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "decode/UMetadata.h"
#include "decode/URasterSource.h"
#include "fixtures/RasterBuilder.h"
#include "fixtures/TempDir.h"
#include "fixtures/TiffBuilder.h"

// Exposure times and GPS positions as the metadata rows show them, checked against exiftool where
// it is installed, and the camera facts of a raster file taken from the numbers behind the rows.

namespace orvid {
namespace {

using test::TTiffBuilder;
using test::TTiffIfd;
using TRatio = std::pair<std::uint32_t, std::uint32_t>;

constexpr std::uint16_t kExif = 0x8769, kGps = 0x8825, kExposure = 0x829A, kLatitude = 0x0002;

// A TIFF holding one exposure time and one GPS latitude.
std::string ShotFile(TRatio exposure, std::vector<TRatio> latitude, bool big) {
  TTiffBuilder b(big);
  TTiffIfd exif;
  exif.Rational(kExposure, {exposure});
  TTiffIfd gps;
  gps.Ascii(0x0001, "N").Rational(kLatitude, std::move(latitude));
  b.AddIfd().Ascii(0x010F, "Orvid").Sub(kExif, {exif}).Sub(kGps, {gps});
  return b.Build();
}

std::string Row(const TPhotoMetadata& m, const std::string& name) {
  if (const TMetaSection* s = m.Find(mkExif))
    for (const TMetaItem& item : s->Items())
      if (item.Name == name) return item.Value;
  return "<none>";
}

// Our GPS text in exiftool's marks ("54 deg 59' 22.80\"").
std::string AsExiftoolDms(std::string text) {
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"\u00B0", " deg"}, {"\u2032", "'"},
                                 {"\u2033", "\""}}) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
      text.replace(at, from.size(), to);
  }
  return text;
}

struct TShot {
  TRatio exposure;
  std::vector<TRatio> latitude;
  const char* exposureText;  // ours
  const char* latitudeText;  // ours, in exiftool's marks
};

// Halves (1/4.5 s, a position ending in .005") are left out: there exiftool rounds up where we
// round half to even.
const std::vector<TShot>& Shots() {
  static const std::vector<TShot> shots = {
      {{1, 8000}, {{54, 1}, {5938, 100}, {0, 1}}, "1/8000 s", "54 deg 59' 22.80\""},
      {{1, 250}, {{1, 1}, {5485, 100}, {0, 1}}, "1/250 s", "1 deg 54' 51.00\""},
      {{10, 600}, {{51, 1}, {30, 1}, {2646, 100}}, "1/60 s", "51 deg 30' 26.46\""},
      {{10, 40}, {{0, 1}, {0, 1}, {0, 1}}, "1/4 s", "0 deg 0' 0.00\""},
      {{3, 10}, {{12, 1}, {345, 10}, {5678, 100}}, "0.3 s", "12 deg 35' 26.78\""},
      {{1, 3}, {{89, 1}, {59, 1}, {59999, 1000}}, "0.3 s", "90 deg 0' 0.00\""},
      {{4, 10}, {{10, 1}, {90, 1}, {0, 1}}, "0.4 s", "11 deg 30' 0.00\""},
      {{5, 10}, {{15, 10}, {0, 1}, {0, 1}}, "0.5 s", "1 deg 30' 0.00\""},
      {{6, 10}, {{45, 1}, {7, 3}, {1, 7}}, "0.6 s", "45 deg 2' 20.14\""},
      {{8, 10}, {{0, 1}, {1, 1000}, {0, 1}}, "0.8 s", "0 deg 0' 0.06\""},
      {{96, 100}, {{33, 1}, {0, 1}, {7, 1}}, "1 s", "33 deg 0' 7.00\""},
      {{13, 10}, {{179, 1}, {59, 1}, {5999, 100}}, "1.3 s", "179 deg 59' 59.99\""},
      {{25, 10}, {{1, 3}, {0, 1}, {0, 1}}, "2.5 s", "0 deg 20' 0.00\""},
      {{30, 1}, {{2, 1}, {3, 1}, {4, 1}}, "30 s", "2 deg 3' 4.00\""},
      {{0, 1}, {{7, 1}, {0, 1}, {0, 1}}, "0 s", "7 deg 0' 0.00\""},
  };
  return shots;
}

TEST(MetadataTexts, ExposureTimesAndGpsPositions) {
  for (bool big : {false, true})
    for (const TShot& s : Shots()) {
      TMemoryMetaStream stream(
          [&] {
            const std::string bytes = ShotFile(s.exposure, s.latitude, big);
            return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
          }());
      const TPhotoMetadata m = ReadMetadataStream(stream);
      EXPECT_EQ(Row(m, "Exposure Time"), s.exposureText) << s.exposure.first << "/" << s.exposure.second;
      EXPECT_EQ(AsExiftoolDms(Row(m, "GPS Latitude")), s.latitudeText) << s.exposureText;
    }
}

// exiftool's own texts for the same files: the exposure without " s", the latitude in its marks
// with the reference letter after it.
TEST(MetadataTexts, AgreeWithExiftool) {
  if (std::system("command -v exiftool >/dev/null 2>&1") != 0) GTEST_SKIP() << "exiftool is not installed";
  test::TTempDir dir;
  std::string command = "exiftool -q -T -ExifIFD:ExposureTime -GPS:GPSLatitude";
  for (std::size_t i = 0; i < Shots().size(); ++i) {
    const std::string path = dir.File("shot" + std::to_string(i) + ".tif");
    test::WriteFile(path, ShotFile(Shots()[i].exposure, Shots()[i].latitude, i % 2 == 1));
    command += " '" + path + "'";
  }
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe.get())) > 0;) out.append(buf, n);
  std::istringstream lines(out);
  std::string line;
  std::size_t i = 0;
  for (; std::getline(lines, line) && i < Shots().size(); ++i) {
    const TShot& s = Shots()[i];
    const std::size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    const std::string exposure = line.substr(0, tab);
    std::string latitude = line.substr(tab + 1);
    if (latitude.ends_with(" N")) latitude.resize(latitude.size() - 2);
    std::string ours = s.exposureText;
    ours.resize(ours.size() - 2);  // " s"
    EXPECT_EQ(exposure, ours) << i;
    EXPECT_EQ(latitude, s.latitudeText) << i;
  }
  EXPECT_EQ(i, Shots().size()) << out;
}

// The camera facts of a raster file keep the exposure itself, not its display text: 0.6 s stays
// 0.6 s (once stored as the 0.5 s of "1/2 s"), and 1/3 s is not cut to the 0.3 s shown.
TEST(MetadataTexts, SummaryTakesTheExposureFromTheNumber) {
  test::TTempDir dir;
  const struct {
    TRatio exposure;
    float shutter;
  } cases[] = {{{6, 10}, 0.6f}, {{8, 10}, 0.8f}, {{1, 3}, 1.0f / 3}, {{1, 250}, 0.004f}, {{25, 10}, 2.5f}};
  for (const auto& c : cases) {
    TTiffBuilder b;
    TTiffIfd exif;
    exif.Rational(kExposure, {c.exposure});
    b.AddIfd().Ascii(0x010F, "Orvid").Sub(kExif, {exif});
    test::TJpegSpec j;
    j.width = 8;
    j.height = 8;
    j.samples.assign(8 * 8 * 3, 100);
    j.exif = b.Build();
    const std::string path = dir.File("shot.jpg");
    test::WriteFile(path, test::BuildJpeg(j));
    const TRawMetadata m = RasterMetadataSummary(path, TRasterInfo{8, 8, "sRGB"});
    EXPECT_FLOAT_EQ(m.Shutter, c.shutter) << c.exposure.first << "/" << c.exposure.second;
    EXPECT_EQ(m.Make, "Orvid");
  }
  // A row with its number: the number wins over the rounded text; rows made without one (NaN) or
  // with one that is no exposure (0 or less) are read from their text.
  TRawMetadata rows;
  SummariseExifRows({{"Exposure Time", "1/2 s", 0.6}}, rows);
  EXPECT_FLOAT_EQ(rows.Shutter, 0.6f);
  SummariseExifRows({{"Exposure Time", "1/2 s"}}, rows);
  EXPECT_FLOAT_EQ(rows.Shutter, 0.5f);
  SummariseExifRows({{"Exposure Time", "0 s", 0.0}}, rows);
  EXPECT_FLOAT_EQ(rows.Shutter, 0.0f);
}

}  // namespace
}  // namespace orvid
