#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <future>
#include <filesystem>
#include <thread>
#include <tuple>

#include "decode/ULibRaw.h"
#include "decode/URawDataCheck.h"
#include "decode/URawOpenChild.h"
#include "develop/UPerceptual.h"
#include "fixtures/FakeLibRaw.h"
#include "fixtures/Names.h"
#include "fixtures/RafBuilder.h"
#include "fixtures/TempDir.h"
#include "fixtures/TiffBuilder.h"

using namespace orvid;
using namespace orvid::test;

namespace {

const std::string kData = ORVID_TEST_DATA;

std::string WriteDng(const TTempDir& dir, const TDngOptions& o, const std::string& name = "photo.dng") {
  const std::string path = dir.File(name);
  WriteFile(path, BuildDng(o));
  return path;
}

// Sets the local time zone for the lifetime of the object.
class TScopedZone {
 public:
  explicit TScopedZone(const char* tz) : env_("TZ", tz) { ::tzset(); }
  ~TScopedZone() { ::tzset(); }

 private:
  TScopedEnv env_;
};

// Waits (at most a minute) until the condition holds.
bool Eventually(const std::function<bool()>& done) {
  for (auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1); std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// A whole 64 x 48 DNG without a capture date.
TDngOptions Small64x48Dng() {
  TDngOptions o;
  o.width = 64;
  o.height = 48;
  o.dateTimeOriginal.clear();
  return o;
}

std::string Bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

}  // namespace

TEST(RawFile, JpegSizeTable) {
  const std::string real = MakeJpeg(300, 200);
  // SOI, then a start-of-frame header with height 0x0102 and width 0x0304.
  const std::string sof = Bytes({0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01, 0x02, 0x03, 0x04, 0x03});
  struct TCase {
    const char* name;
    std::string data;
    bool ok;
    int w, h;
  };
  const std::vector<TCase> cases = {
      {"real JPEG", real, true, 300, 200},
      {"real JPEG cut inside the frame header", real.substr(0, real.find("\xFF\xC0") + 8), false, 0, 0},
      {"too short", Bytes({0xFF, 0xD8, 0xFF}), false, 0, 0},
      {"no start marker", Bytes({0x00, 0xD8}) + sof, false, 0, 0},
      {"bare frame header", Bytes({0xFF, 0xD8}) + sof, true, 0x0304, 0x0102},
      {"progressive frame", Bytes({0xFF, 0xD8, 0xFF, 0xC2, 0x00, 0x11, 0x08, 0x00, 0x10, 0x00, 0x20, 0x03}), true,
       0x20, 0x10},
      // C4 (Huffman tables), C8 and CC (arithmetic coding) are segments, not frames.
      {"excluded markers are skipped",
       Bytes({0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x02, 0xFF, 0xC8, 0x00, 0x02, 0xFF, 0xCC, 0x00, 0x02}) + sof, true, 0x0304,
       0x0102},
      {"only excluded markers", Bytes({0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x07, 0x08, 0x00, 0x10, 0x00, 0x20}), false, 0, 0},
      {"fill bytes, restart and stray markers",
       Bytes({0xFF, 0xD8, 0x00, 0xFF, 0xFF, 0xD0, 0xFF, 0x01, 0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x04, 0xAA, 0xBB}) + sof,
       true, 0x0304, 0x0102},
      {"zero size in the frame", Bytes({0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x00, 0x00, 0x20, 0x03}), false,
       0, 0x00},
      {"segment running past the end", Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xF0, 0x00, 0x00}) + sof, false, 0, 0},
      {"zero segment length does not loop", Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x00, 0xFF, 0xE0, 0x00, 0x00}), false,
       0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    int w = -1, h = -1;
    EXPECT_EQ(JpegSize(reinterpret_cast<const std::uint8_t*>(c.data.data()), c.data.size(), w, h), c.ok);
    if (c.ok) {
      EXPECT_EQ(w, c.w);
      EXPECT_EQ(h, c.h);
    }
  }
  int w = 1, h = 1;
  EXPECT_FALSE(JpegSize(nullptr, 0, w, h));
  EXPECT_EQ(w, 0);
}

TEST(RawFile, PreviewChoiceTable) {
  struct TCase {
    const char* name;
    TRawThumbCandidate a, b;  // fields: Side, AspectOk, BigEnough, IsJpeg
    bool smallest;
    bool aWins;
  };
  const std::vector<TCase> cases = {
      {"full fit beats a larger misfit", {1616, true, true, true}, {6000, false, true, true}, false, true},
      {"full fit beats a bigger wrong-proportion", {1100, true, true, false}, {4000, false, true, true}, false, true},
      {"JPEG beats bitmap among full fits", {1616, true, true, true}, {1620, true, true, false}, false, true},
      {"JPEG beats bitmap even with the smallest rule", {1620, true, true, true}, {1616, true, true, false}, true, true},
      {"larger full fit without the smallest rule", {6000, true, true, true}, {1620, true, true, true}, false, true},
      {"smaller full fit with the smallest rule", {1620, true, true, true}, {6000, true, true, true}, true, true},
      {"right proportions beat size when nothing fits", {160, true, false, false}, {900, false, false, true}, false,
       true},
      {"larger wins among misfits", {900, false, false, false}, {600, false, false, true}, true, true},
      {"equal sides keep the earlier", {1620, true, true, true}, {1620, true, true, true}, false, false},
      {"equal misfits keep the earlier", {500, false, false, true}, {500, false, false, true}, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BetterThumb(c.a, c.b, c.smallest), c.aWins);
  }
}

TEST(RawFile, BitmapDataMustCoverItsStatedSize) {
  const TLibRawApi& api = LibRawApi();
  struct TCase {
    int type, w, h, colors, bits;
    std::uint32_t size;
    bool valid;
  };
  const std::vector<TCase> cases = {
      {2, 4, 3, 3, 16, 4 * 3 * 3 * 2, true}, {2, 4, 3, 3, 8, 4 * 3 * 3, true},
      {2, 4, 3, 3, 16, 4 * 3 * 3 * 2 - 1, false}, {2, 4, 3, 3, 12, 1000, false},
      {2, 0, 3, 3, 8, 100, false}, {2, 65535, 65535, 4, 16, 1000, false},
      {1, 4, 3, 3, 8, 36, false},  // a JPEG is no bitmap
  };
  for (const TCase& c : cases) {
    // The library frees its pictures with free(): hand it one made the same way.
    auto* p = static_cast<TLibRawProcessedImage*>(std::calloc(1, sizeof(TLibRawProcessedImage) + 64));
    p->type = static_cast<LibRaw_image_formats>(c.type);
    p->width = static_cast<ushort>(c.w);
    p->height = static_cast<ushort>(c.h);
    p->colors = static_cast<ushort>(c.colors);
    p->bits = static_cast<ushort>(c.bits);
    p->data_size = c.size;
    TRawProcessedImage picture(api, p);
    EXPECT_EQ(picture.HasValidBitmap(), c.valid) << c.w << "x" << c.h << " size " << c.size;
  }
  // A 16-bit RGB picture whose data fall short is never wrapped into a linear image.
  auto* p = static_cast<TLibRawProcessedImage*>(std::calloc(1, sizeof(TLibRawProcessedImage) + 64));
  p->type = LIBRAW_IMAGE_BITMAP;
  p->width = 100;
  p->height = 100;
  p->colors = 3;
  p->bits = 16;
  p->data_size = 64;
  try {
    RawLinearImage(std::make_unique<TRawProcessedImage>(api, p), 100, 100);
    ADD_FAILURE() << "no exception";
  } catch (const ERawError& e) {
    EXPECT_EQ(e.FCode, -100008);
  }
}

TEST(RawFile, CameraFactsOfAGeneratedDng) {
  TTempDir dir;
  for (TDngCfa cfa : {TDngCfa::Bayer, TDngCfa::XTrans}) {
    SCOPED_TRACE(cfa == TDngCfa::Bayer ? "Bayer" : "X-Trans");
    TDngOptions o;
    o.cfa = cfa;
    o.width = 60;
    o.height = 48;
    o.bigEndian = cfa == TDngCfa::XTrans;
    TRawFile file(WriteDng(dir, o), nullptr);
    const TRawMetadata& m = file.Metadata();
    EXPECT_EQ(m.Make, "Orvid Test");
    EXPECT_EQ(m.Model, "Bench Camera");
    EXPECT_EQ(m.Software, "Fixture 1.0");
    EXPECT_EQ(m.Lens, "Test Lens 50mm F2.8");
    EXPECT_FALSE(m.DecoderName.empty());
    EXPECT_FLOAT_EQ(m.IsoSpeed, 400);
    EXPECT_FLOAT_EQ(m.Shutter, 1.0f / 250);
    EXPECT_FLOAT_EQ(m.Aperture, 2.8f);
    EXPECT_FLOAT_EQ(m.FocalLength, 50);
    EXPECT_EQ(m.Width, 60);
    EXPECT_EQ(m.Height, 48);
    EXPECT_EQ(m.RawWidth, 60);
    EXPECT_EQ(m.RawHeight, 48);
    EXPECT_EQ(m.Colors, 3);
    EXPECT_EQ(m.IsXTrans, cfa == TDngCfa::XTrans);
    EXPECT_EQ(m.Rotation, 0);
    // As-shot neutral 0.5, 1, 0.8 gives multipliers 2, 1, 1.25; the missing fourth copies green.
    EXPECT_TRUE(m.HasWhiteBalance);
    EXPECT_FLOAT_EQ(m.CamMul[0] / m.CamMul[1], 2.0f);
    EXPECT_FLOAT_EQ(m.CamMul[2] / m.CamMul[1], 1.25f);
    EXPECT_EQ(m.CamMul[3], m.CamMul[1]);
    EXPECT_GT(m.PreMul[0], 0);
    EXPECT_GT(m.PreMul[3], 0);
    EXPECT_GT(std::abs(m.RgbCam[0][0]) + std::abs(m.RgbCam[1][1]) + std::abs(m.RgbCam[2][2]), 0.1f);
  }
}

TEST(RawFile, TakenIsTheCameraClockInEveryTimeZone) {
  TTempDir dir;
  TDngOptions o;
  o.dateTimeOriginal = "2021:06:15 09:30:45";
  const std::string path = WriteDng(dir, o);
  const double expected = RawDateTime(2021, 6, 15, 9, 30, 45);
  EXPECT_DOUBLE_EQ(RawDateTime(1970, 1, 1, 0, 0, 0), 25569.0);
  EXPECT_DOUBLE_EQ(RawDateTime(1899, 12, 30, 12, 0, 0), 0.5);
  for (const char* zone : {"UTC0", "XYZ-5:30", "EST5EDT,M3.2.0,M11.1.0", "NZST-12NZDT,M9.5.0,M4.1.0/3"}) {
    SCOPED_TRACE(zone);
    TScopedZone tz(zone);
    TRawFile file(path, nullptr);
    EXPECT_NEAR(file.Metadata().Taken, expected, 0.5 / 86400);
  }
  // No capture time: 0.
  o.dateTimeOriginal.clear();
  TRawFile none(WriteDng(dir, o, "none.dng"), nullptr);
  EXPECT_EQ(none.Metadata().Taken, 0);
}

TEST(RawFile, RotationFromOrientation) {
  TTempDir dir;
  const std::vector<std::pair<int, int>> cases = {{1, 0}, {3, 180}, {6, 90}, {8, 270}, {2, 0}};
  for (auto [orientation, rotation] : cases) {
    SCOPED_TRACE(orientation);
    TDngOptions o;
    o.orientation = orientation;
    TRawFile file(WriteDng(dir, o, test::Numbered("o", orientation, ".dng")), nullptr);
    EXPECT_EQ(file.Metadata().Rotation, rotation);
  }
}

TEST(RawFile, DevelopSizeBitsAndOrientation) {
  TTempDir dir;
  TDngOptions o;
  o.width = 64;
  o.height = 48;
  o.orientation = 6;
  TRawFile file(WriteDng(dir, o), nullptr);
  struct TCase {
    bool half;
    int bits;
    int w, h;
  };
  // The develop comes upright: a quarter turn swaps the sides.
  for (const TCase& c : std::vector<TCase>{{true, 16, 24, 32}, {false, 16, 48, 64}, {true, 8, 24, 32}}) {
    SCOPED_TRACE(std::to_string(c.bits) + (c.half ? " half" : " full"));
    TRawDevelopOptions opt = TRawDevelopOptions::Default();
    opt.Bits = c.bits;
    opt.HalfSize = c.half;
    opt.Linear = c.bits == 16;
    opt.OutputColor = c.bits == 16 ? 4 : 1;
    TRawPicture p = file.Develop(opt);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->IsBitmap());
    EXPECT_EQ(p->Width(), c.w);
    EXPECT_EQ(p->Height(), c.h);
    EXPECT_EQ(p->Colors(), 3);
    EXPECT_EQ(p->Bits(), c.bits);
    EXPECT_TRUE(p->HasValidBitmap());
    // The gradient is neither black nor clipped in the middle.
    const std::size_t mid = (static_cast<std::size_t>(c.h / 2) * c.w + c.w / 2) * 3;
    const int g = c.bits == 16 ? reinterpret_cast<const std::uint16_t*>(p->DataPointer())[mid + 1]
                               : p->DataPointer()[mid + 1];
    EXPECT_GT(g, 0);
    EXPECT_LT(g, c.bits == 16 ? 65535 : 255);
  }
}

TEST(RawFile, OurCopyOfALinearDevelopIsTheLibrarys) {
  // The library's own develop (of the photos ours does not take): every orientation, odd sides so
  // that a wrong mirror or turn shows; both output spaces. Other kinds of develop (gamma, 8 bits,
  // half size) keep the library's copy and must still work.
  TTempDir dir;
  struct TKind {
    int bits;
    bool linear, half;
    int space;
  };
  for (int orientation = 1; orientation <= 8; ++orientation) {
    TDngOptions o;
    o.width = 70;
    o.height = 46;
    o.orientation = orientation;
    TRawFile file(WriteDng(dir, o, "c" + std::to_string(orientation) + ".dng"), nullptr);
    std::vector<TKind> kinds = {{16, true, false, 4}, {16, true, false, 1}};
    if (orientation == 1 || orientation == 6)
      kinds.insert(kinds.end(), {{16, false, false, 1}, {8, false, false, 1}, {16, true, true, 4}});
    for (const TKind k : kinds) {
      SCOPED_TRACE(testing::Message() << "orientation " << orientation << ", " << k.bits << " bits"
                                      << (k.linear ? " linear" : "") << (k.half ? " half" : "") << ", space "
                                      << k.space);
      TRawDevelopOptions opt = TRawDevelopOptions::Default();
      opt.Bits = k.bits;
      opt.Linear = k.linear;
      opt.HalfSize = k.half;
      opt.OutputColor = k.space;
      opt.LibraryDevelop = true;
      const TRawPicture ours = file.Develop(opt);
      opt.LibraryCopy = true;
      const TRawPicture library = file.Develop(opt);
      ASSERT_TRUE(ours && library);
      ASSERT_TRUE(ours->HasValidBitmap());
      EXPECT_EQ(ours->Width(), library->Width());
      EXPECT_EQ(ours->Height(), library->Height());
      EXPECT_EQ(ours->Colors(), library->Colors());
      EXPECT_EQ(ours->Bits(), library->Bits());
      ASSERT_EQ(ours->DataSize(), library->DataSize());
      EXPECT_EQ(std::memcmp(ours->DataPointer(), library->DataPointer(), ours->DataSize()), 0);
      if (k.bits != 16 || !k.linear) continue;
      // The same develop as a linear image, made in a block of the pixel-buffer pool when full size.
      opt.LibraryCopy = false;
      int developW = 0, developH = 0;
      const ILinearImage image = file.DevelopLinear(opt, [&](int w, int h, int& nativeW, int& nativeH) {
        developW = w;
        developH = h;
        nativeW = 2 * w;
        nativeH = 2 * h;
      });
      ASSERT_TRUE(image);
      EXPECT_EQ(image->OwnsMemory(), !k.half);
      EXPECT_EQ(image->Width(), library->Width());
      EXPECT_EQ(image->Height(), library->Height());
      EXPECT_EQ(developW, library->Width());
      EXPECT_EQ(developH, library->Height());
      EXPECT_EQ(image->NativeWidth(), 2 * library->Width());
      EXPECT_EQ(image->NativeHeight(), 2 * library->Height());
      EXPECT_EQ(std::memcmp(image->Pixels(), library->DataPointer(), library->DataSize()), 0);
    }
  }
  // Only a 16-bit linear develop makes a linear image.
  TDngOptions o;
  TRawFile file(WriteDng(dir, o, "kind.dng"), nullptr);
  TRawDevelopOptions gamma = TRawDevelopOptions::Default();
  EXPECT_THROW(file.DevelopLinear(gamma), std::invalid_argument);
}

TEST(RawFile, ScreenPictureChoosesPreviewOrQuickDevelop) {
  TTempDir dir;
  struct TCase {
    const char* name;
    std::vector<TDngPreview> previews;
    bool allowDevelop;
    bool jpeg;     // the result is a JPEG
    bool upright;  // the result is a develop
    int side;      // its longer side
  };
  const std::vector<TCase> cases = {
      {"fitting JPEG", {{true, 1200, 900}}, true, true, false, 1200},
      {"small bitmap, develop allowed", {{false, 160, 120}}, true, false, true, 32},
      {"small bitmap, no develop", {{false, 160, 120}}, false, false, false, 160},
      {"JPEG in other proportions, develop allowed", {{true, 1200, 1200}}, true, false, true, 32},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TDngOptions o;
    o.width = 64;
    o.height = 48;
    o.previews = c.previews;
    TRawFile file(WriteDng(dir, o), nullptr);
    bool upright = !c.upright;
    TRawPicture p = file.ScreenPicture(1024, false, c.allowDevelop, upright);
    ASSERT_TRUE(p);
    EXPECT_EQ(upright, c.upright);
    EXPECT_EQ(p->IsJpeg(), c.jpeg);
    int w = p->Width(), h = p->Height();
    if (p->IsJpeg()) {
      ASSERT_TRUE(JpegSize(p->DataPointer(), p->DataSize(), w, h));
    }
    EXPECT_EQ(std::max(w, h), c.side);
    if (c.upright) {
      EXPECT_EQ(p->Bits(), 8);
    }
    // After the thumbnail scan a full develop still works.
    TRawDevelopOptions full = TRawDevelopOptions::Default();
    full.Linear = true;
    EXPECT_EQ(file.Develop(full)->Width(), 64);
  }
}

TEST(RawFile, ThumbnailFitFlag) {
  TTempDir dir;
  TDngOptions o;
  o.previews = {{true, 1616, 1080}};
  o.width = 6000 / 50;  // 120 x 80: the ratio 1.5 against 1616 / 1080 = 1.4963
  o.height = 4000 / 50;
  TRawFile file(WriteDng(dir, o), nullptr);
  bool fits = false;
  EXPECT_TRUE(file.ExtractThumbnail(1024, fits, false));
  EXPECT_TRUE(fits);
  EXPECT_TRUE(file.ExtractThumbnail(2000, fits, false));
  EXPECT_FALSE(fits);
  EXPECT_TRUE(file.ExtractPreview()->IsJpeg());
}

TEST(RawFile, CancelledTokenStopsThumbnailsAndDevelops) {
  TTempDir dir;
  TDngOptions o;
  const std::string path = WriteDng(dir, o);
  auto token = std::make_shared<TRawCancelToken>();
  TRawFile file(path, token);
  token->Cancel();
  EXPECT_TRUE(token->GetCancelled());
  try {
    file.ExtractThumbnail(100);
    ADD_FAILURE() << "no exception";
  } catch (const ERawError& e) {
    EXPECT_TRUE(e.IsCancellation());
    EXPECT_STREQ(e.what(), "Cancelled");
  }
  for (bool allowDevelop : {true, false}) {
    bool upright = false;
    try {
      file.ScreenPicture(100, false, allowDevelop, upright);
      ADD_FAILURE() << "no exception";
    } catch (const ERawError& e) {
      EXPECT_TRUE(e.IsCancellation());
    }
  }
  // Inside the library the progress callback stops it with its own code.
  auto late = std::make_shared<TRawCancelToken>();
  TRawFile other(path, late);
  late->Cancel();
  try {
    other.Develop(TRawDevelopOptions::Default());
    ADD_FAILURE() << "no exception";
  } catch (const ERawError& e) {
    EXPECT_EQ(e.FCode, -100010);
    EXPECT_TRUE(e.IsCancellation());
  }
}

TEST(RawFile, BadFilesGiveTheLibrarysError) {
  TTempDir dir;
  TDngOptions o;
  o.width = 64;
  o.height = 48;
  const std::string whole = BuildDng(o);
  struct TCase {
    const char* name;
    std::string bytes;
  };
  const std::vector<TCase> cases = {
      {"empty", ""},
      {"header only", whole.substr(0, 8)},
      {"cut inside the directories", whole.substr(0, 200)},
      {"cut inside the sensor data", whole.substr(0, whole.size() - 64 * 48)},
      {"not a photo", std::string(4096, 'x')},
      {"text", "hello"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("bad.dng");
    WriteFile(path, c.bytes);
    bool failed = false;
    try {
      TRawFile file(path, nullptr);
      bool upright = false;
      file.ScreenPicture(1024, false, true, upright);
      file.Develop(TRawDevelopOptions::Default());
    } catch (const ERawError& e) {
      failed = true;
      EXPECT_NE(e.FCode, 0);
      EXPECT_STRNE(e.what(), "");
    }
    // Cutting the sensor data may still decode (the library fills what is missing).
    if (std::string(c.name) != "cut inside the sensor data") {
      EXPECT_TRUE(failed);
    }
  }
  try {
    TRawFile missing(dir.File("no such file.dng"), nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const ERawError& e) {
    EXPECT_NE(e.FCode, 0);
  }
}

// The working-space develop holds the colours of the sRGB develop, brought into the working space:
// also for a camera the library has no colour matrix for (it then hands out the camera's own
// colours whatever space it is asked for).
std::array<double, 3> LinearMeans(const TLinearImage& image) {
  std::array<double, 3> sum{};
  for (int y = 0; y < image.Height(); ++y) {
    const std::uint16_t* row = image.Row(y);
    for (int x = 0; x < image.Width(); ++x)
      for (int c = 0; c < 3; ++c) sum[c] += row[3 * x + c];
  }
  for (double& v : sum) v /= static_cast<double>(std::int64_t{image.Width()} * image.Height());
  return sum;
}

TEST(RawFile, WorkingSpaceDevelopHoldsTheSrgbColours) {
  for (const char* name : {"KODAK_C330.raw", "portable_min.dng"}) {
    SCOPED_TRACE(name);
    TRawFile file(kData + "/" + name, nullptr);
    auto means = [&](int outputColor) {
      TRawDevelopOptions opt = TRawDevelopOptions::Default();
      opt.HalfSize = true;
      opt.Linear = true;
      opt.OutputColor = outputColor;
      TRawPicture p = file.Develop(opt);
      EXPECT_EQ(p->Bits(), 16);
      std::array<double, 3> sum{};
      const std::int64_t n = std::int64_t{p->Width()} * p->Height();
      for (std::int64_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) {
          std::uint16_t v = 0;
          std::memcpy(&v, p->DataPointer() + (i * 3 + c) * 2, 2);
          sum[c] += v;
        }
      for (double& v : sum) v /= static_cast<double>(n);
      return sum;
    };
    const std::array<double, 3> srgb = means(1), working = means(4);
    const TMatrix3& m = SrgbToWorking();
    for (int c = 0; c < 3; ++c) {
      const double expected = m[c][0] * srgb[0] + m[c][1] * srgb[1] + m[c][2] * srgb[2];
      EXPECT_NEAR(working[c], expected, 0.01 * expected) << "channel " << c;
    }
    // The full-size develop into a linear image, as the export and the viewer make it, holds them too.
    TRawDevelopOptions opt = TRawDevelopOptions::Default();
    opt.Linear = true;
    opt.OutputColor = 1;
    const std::array<double, 3> fullSrgb = LinearMeans(*file.DevelopLinear(opt, nullptr));
    opt.OutputColor = 4;
    const std::array<double, 3> fullWorking = LinearMeans(*file.DevelopLinear(opt, nullptr));
    for (int c = 0; c < 3; ++c) {
      const double expected = m[c][0] * fullSrgb[0] + m[c][1] * fullSrgb[1] + m[c][2] * fullSrgb[2];
      EXPECT_NEAR(fullWorking[c], expected, 0.01 * expected) << "full size, channel " << c;
    }
  }
}

TEST(RawFile, RealFiles) {
  {
    TRawFile kodak(kData + "/KODAK_C330.raw", nullptr);
    EXPECT_EQ(kodak.Metadata().Make, "Kodak");
    EXPECT_EQ(kodak.Metadata().Model, "C330");
    EXPECT_GT(kodak.Metadata().Width, 0);
    // It has no embedded picture: the screen picture is a quick develop.
    EXPECT_THROW(kodak.ExtractThumbnail(256), ERawError);
    bool upright = false;
    TRawPicture p = kodak.ScreenPicture(256, true, true, upright);
    EXPECT_TRUE(upright);
    EXPECT_EQ(p->Bits(), 8);
    TRawDevelopOptions opt = TRawDevelopOptions::Default();
    opt.HalfSize = true;
    opt.Linear = true;
    opt.OutputColor = 4;
    // Its data are no colour mosaic, which the library cannot halve: the develop keeps the size.
    TRawPicture half = kodak.Develop(opt);
    EXPECT_EQ(half->Width(), kodak.Metadata().Width);
    EXPECT_EQ(half->Bits(), 16);
  }
  {
    TRawFile dng(kData + "/portable_min.dng", nullptr);
    TRawDevelopOptions opt = TRawDevelopOptions::Default();
    opt.HalfSize = true;
    EXPECT_TRUE(dng.Develop(opt)->HasValidBitmap());
  }
  // Headers without image data: the facts are read; the develop fails or gives what the library
  // made of the missing data, never a crash.
  for (const char* name : {"metadata/Nikon.nef", "CanonRaw.cr2"}) {
    SCOPED_TRACE(name);
    try {
      TRawFile header(kData + "/" + name, nullptr);
      EXPECT_FALSE(header.Metadata().Make.empty());
      EXPECT_TRUE(header.Develop(TRawDevelopOptions::Default())->HasValidBitmap());
    } catch (const ERawError& e) {
      EXPECT_NE(e.FCode, 0);
    }
  }
}

// The library calls a DNG without a maker "DNG"; the camera's facts then have no maker, while a
// maker the file names stays, even one of that name.
TEST(RawFile, ADngWithoutAMakerHasNone) {
  TTempDir dir;
  struct TCase {
    std::string Make, Model;
    const char* WantMake;
    const char* WantModel;
  };
  const TCase cases[] = {{"", "Bench", "", "Bench"},
                         {"Acme", "Acme X1", "Acme", "X1"},
                         {"DNG", "Bench", "DNG", "Bench"}};
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Make);
    TDngOptions o;
    o.make = c.Make;
    o.model = c.Model;
    const TRawFile file(WriteDng(dir, o, "m" + std::to_string(n++) + ".dng"), nullptr);
    EXPECT_EQ(file.Metadata().Make, c.WantMake);
    EXPECT_EQ(file.Metadata().Model, c.WantModel);
  }
  const TRawFile real(kData + "/portable_min.dng", nullptr);
  EXPECT_EQ(real.Metadata().Make, "");
  EXPECT_EQ(real.Metadata().Model, "");
  EXPECT_EQ(TRawFile(kData + "/KODAK_C330.raw", nullptr).Metadata().Make, "Kodak") << "not a DNG";
}

TEST(RawFile, RealFilesDevelopToTheLibrarysLinearPicture) {
  // Our full-size linear develop converts the colours itself where the library would: real cameras,
  // one with a colour matrix and one without, in both output spaces, byte for byte the library's.
  for (const char* name : {"KODAK_C330.raw", "portable_min.dng"})
    for (const int space : {1, 4}) {
      SCOPED_TRACE(testing::Message() << name << ", space " << space);
      TRawFile file(kData + "/" + name, nullptr);
      TRawDevelopOptions opt = TRawDevelopOptions::Default();
      opt.Linear = true;
      opt.OutputColor = space;
      const ILinearImage ours = file.DevelopLinear(opt, nullptr);
      opt.LibraryCopy = true;
      const ILinearImage library = file.DevelopLinear(opt, nullptr);
      ASSERT_TRUE(ours && library);
      ASSERT_EQ(ours->Width(), library->Width());
      ASSERT_EQ(ours->Height(), library->Height());
      EXPECT_EQ(std::memcmp(ours->Pixels(), library->Pixels(), static_cast<std::size_t>(ours->Bytes())), 0);
    }
}

TEST(RawFile, ThumbnailsCanBeAskedForAgain) {
  TTempDir dir;
  TDngOptions o;
  o.previews = {{true, 320, 240}};
  TRawFile file(WriteDng(dir, o), nullptr);
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(file.ExtractThumbnail(100)->IsJpeg());
  EXPECT_TRUE(file.ExtractPreview()->IsJpeg());
  EXPECT_TRUE(file.Develop(TRawDevelopOptions::Default())->HasValidBitmap());
  EXPECT_TRUE(file.ExtractThumbnail(100)->IsJpeg());
}

TEST(RawFile, DevelopBecomesALinearImageOverItsOwnMemory) {
  TTempDir dir;
  TDngOptions o;
  o.width = 64;
  o.height = 48;
  TRawFile file(WriteDng(dir, o), nullptr);
  TRawDevelopOptions opt = TRawDevelopOptions::Default();
  opt.HalfSize = true;
  opt.Linear = true;
  opt.OutputColor = 4;
  TRawPicture picture = file.Develop(opt);
  const auto* data = reinterpret_cast<const std::uint16_t*>(picture->DataPointer());
  const std::uint16_t first = data[0];
  ILinearImage image = RawLinearImage(std::move(picture), 64, 48);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->Width(), 32);
  EXPECT_EQ(image->Height(), 24);
  EXPECT_DOUBLE_EQ(image->Scale(), 0.5);
  EXPECT_EQ(image->Pixels(), data);
  EXPECT_EQ(image->Pixels()[0], first);
  EXPECT_FALSE(image->OwnsMemory());

  // Only 16-bit RGB bitmaps qualify.
  opt.Bits = 8;
  try {
    RawLinearImage(file.Develop(opt), 64, 48);
    ADD_FAILURE() << "no exception";
  } catch (const ERawError& e) {
    EXPECT_EQ(e.FCode, -8);
  }
  EXPECT_THROW(RawLinearImage(nullptr, 64, 48), ERawError);
}

TEST(RawFile, ScreenPictureFallsBackToThePreviewWhenTheDevelopFails) {
  TTempDir dir;
  TDngOptions o;
  o.rawCompression = 8;  // labelled deflate, but plain: the sensor data cannot be read
  o.previews = {{false, 160, 120}};
  TRawFile file(WriteDng(dir, o), nullptr);
  bool upright = true;
  TRawPicture p = file.ScreenPicture(1024, false, true, upright);
  ASSERT_TRUE(p);
  EXPECT_FALSE(upright);
  EXPECT_TRUE(p->IsBitmap());
  EXPECT_EQ(p->Width(), 160);
  EXPECT_THROW(file.Develop(TRawDevelopOptions::Default()), ERawError);
}

TEST(RawFile, AFileGoneBeforeTheDevelopFailsCleanlyEveryTime) {
  TTempDir dir;
  TDngOptions o;
  const std::string path = WriteDng(dir, o);
  TRawFile file(path, nullptr);
  file.ExtractThumbnail(10);  // the develop must now open the file again
  std::remove(path.c_str());
  EXPECT_THROW(file.Develop(TRawDevelopOptions::Default()), ERawError);
  EXPECT_THROW(file.Develop(TRawDevelopOptions::Default()), ERawError);
  EXPECT_THROW(file.ExtractThumbnail(10), ERawError);
  EXPECT_THROW(file.ExtractPreview(), ERawError);
  bool upright = false;
  EXPECT_THROW(file.ScreenPicture(10, false, true, upright), ERawError);
}

TEST(RawFile, SeveralThreadsDevelopAtOnce) {
  TTempDir dir;
  TDngOptions o;
  o.width = 96;
  o.height = 64;
  const std::string path = WriteDng(dir, o);
  auto develop = [&path] {
    TRawFile file(path, nullptr);
    TRawDevelopOptions opt = TRawDevelopOptions::Default();
    opt.Linear = true;
    TRawPicture p = file.Develop(opt);
    return std::string(reinterpret_cast<const char*>(p->DataPointer()), p->DataSize());
  };
  const std::string expected = develop();
  std::vector<std::string> results(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { results[i] = develop(); });
  for (auto& t : threads) t.join();
  for (const std::string& r : results) EXPECT_TRUE(r == expected);
}

// The open fails with our code, its cause and its text: the picture data the file declares do not
// cover its picture (kIncompleteCode), the file ends before they do (kFileEndsCode), or they lie
// in more parts than are read (the library's code for what cannot be decoded). Gives the message.
static std::string ExpectRefused(const std::string& path, int code) {
  try {
    TRawFile file(path, nullptr);
    ADD_FAILURE() << "opened";
  } catch (const ERawError& e) {
    EXPECT_EQ(e.FCode, code);
    EXPECT_EQ(e.Cause(), TErrorCause::RawLibrary(code));
    EXPECT_EQ(e.File(), path);
    const char* text = code == ERawError::kFileEndsCode     ? kRawDataEndText
                       : code == ERawError::kIncompleteCode ? kRawDataIncompleteText
                       : code == ERawError::kDamagedCode    ? kRawDataDamagedText
                                                            : kRawDataTooManyPartsText;
    EXPECT_EQ(std::string(e.what()).rfind(text, 0), 0u) << e.what();
    return e.what();
  }
  return "";
}

// Every develop of the file fails as damaged, the second one too.
static void ExpectDamaged(TRawFile& file, const char* text) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      file.Develop(TRawDevelopOptions::Default());
      ADD_FAILURE() << "a picture from damaged data";
    } catch (const ERawError& e) {
      EXPECT_EQ(e.FCode, ERawError::kDamagedCode);
      EXPECT_STREQ(e.what(), text);
    }
  }
}

TEST(RawFile, DamagedPictureDataAreAnErrorNotAPicture) {
  TTempDir dir;
  TDngOptions o;
  o.width = 64;
  o.height = 48;
  o.dateTimeOriginal.clear();  // no Exif block after the sensor data: a cut there leaves the facts whole
  const std::string whole = BuildDng(o);
  const std::string path = dir.File("cut.dng");
  {
    WriteFile(path, whole);
    TRawFile file(path, nullptr);
    EXPECT_TRUE(file.Develop(TRawDevelopOptions::Default())->HasValidBitmap());
  }
  // Half of the 64 x 48 x 2 bytes of sensor data, or all but one row: the file says where its
  // data end, so the open already knows the file ends before they do.
  for (std::size_t cut : {std::size_t(64 * 48), std::size_t(64 * 2 + 200)}) {
    SCOPED_TRACE(cut);
    WriteFile(path, whole.substr(0, whole.size() - cut));
    ExpectRefused(path, ERawError::kFileEndsCode);
  }

  // The library reports corrupted data through its callback alone and answers success.
  const TLibRawApi& fake = *FakeLibRaw().Api;
  EXPECT_EQ(TRawFile("/photos/fine.nef", nullptr, fake).Develop(TRawDevelopOptions::Default())->Width(), 8);
  TRawFile corrupt("/photos/corrupt.nef", nullptr, fake);
  ExpectDamaged(corrupt, kRawDataDamagedText);
  // A quick develop for the screen fails the same way; without an embedded picture nothing is left.
  bool upright = false;
  EXPECT_THROW(corrupt.ScreenPicture(100, false, true, upright), ERawError);
}

TEST(RawFile, AnOpenThatNeverEndsIsGivenUp) {
  const TFakeLibRaw& fake = FakeLibRaw();
  const int handlesBefore = fake.LiveHandles();
  try {
    TRawFile file("/photos/blocks.iiq", std::make_shared<TRawCancelToken>(), *fake.Api, std::chrono::milliseconds(50));
    ADD_FAILURE() << "opened";
  } catch (const ERawError& e) {
    EXPECT_EQ(e.FCode, ERawError::kTimedOutCode);
    EXPECT_STREQ(e.what(), kRawOpenTimedOutText);
    EXPECT_FALSE(e.IsCancellation());
  }
  // Under load the given-up open's thread may reach the library only after the deadline.
  EXPECT_TRUE(Eventually([&] { return fake.Blocked() == 1; })) << "blocked: " << fake.Blocked();
  EXPECT_EQ(StuckRawOpens(), 1);

  // A cancel ends the wait long before its deadline.
  auto token = std::make_shared<TRawCancelToken>();
  auto waiting = std::async(std::launch::async, [&] {
    try {
      TRawFile file("/photos/blocks-too.iiq", token, *fake.Api, std::chrono::hours(1));
    } catch (const ERawError& e) {
      return e.FCode;
    }
    return 0;
  });
  // Never return before the cancel: the pending open would hold the test for its whole hour.
  EXPECT_TRUE(Eventually([&] { return fake.Blocked() == 2; })) << "blocked: " << fake.Blocked();
  token->Cancel();
  EXPECT_EQ(waiting.get(), ERawError::kCancelledCode);
  EXPECT_EQ(StuckRawOpens(), 2);

  // The file that ran out of time fails at once for the rest of the run, the library untouched.
  const auto before = std::chrono::steady_clock::now();
  try {
    TRawFile again("/photos/blocks.iiq", std::make_shared<TRawCancelToken>(), *fake.Api, std::chrono::hours(1));
    ADD_FAILURE() << "opened";
  } catch (const ERawError& e) {
    EXPECT_EQ(e.FCode, ERawError::kTimedOutCode);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  EXPECT_EQ(fake.Blocked(), 2);

  // Opens stuck in the library keep nobody else waiting: the library cannot be told to stop them.
  EXPECT_EQ(TRawFile("/photos/next.nef", std::make_shared<TRawCancelToken>(), *fake.Api).Metadata().Make, "Fake");

  // When the library returns at last it calls back into what the given-up opens kept alive
  // (the sanitizer would see anything freed), and their threads close the handles.
  token.reset();
  fake.Release();
  EXPECT_TRUE(Eventually([&] { return StuckRawOpens() == 0 && fake.LiveHandles() == handlesBefore; }));
  EXPECT_EQ(fake.Blocked(), 0);
}

// A Phase One file cut short where its directory names a block sends the library round a loop of
// reads past the end that takes billions of turns, where nothing can stop it: the file fails
// before the library sees it, with its cause, at once; and so does a cut directory.
TEST(RawFile, ACutPhaseOneFileFailsBeforeTheLibraryLoops) {
  TTempDir dir;
  const std::string cut = TruncatedPhaseOneFile();
  std::string shortDirectory = cut.substr(0, 20);
  // Behind its own TIFF header, as cameras write it, its offsets count from the block: a look at
  // the file's first bytes alone missed it (the file of 1682 bytes a camera's file was cut to).
  const std::string behind = TruncatedPhaseOneFile(true);
  const std::pair<const char*, std::string> files[] = {{"block.iiq", cut},
                                                       {"directory.iiq", shortDirectory},
                                                       {"behind-tiff.iiq", behind},
                                                       {"behind-tiff-header.iiq", behind.substr(0, 14)},
                                                       {"behind-tiff-directory.iiq", behind.substr(0, 28)}};
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    const std::string path = dir.File(name);
    WriteFile(path, bytes);
    const auto before = std::chrono::steady_clock::now();
    try {
      TRawFile file(path, std::make_shared<TRawCancelToken>(), LibRawApi(), std::chrono::hours(1));
      ADD_FAILURE() << "opened";
    } catch (const ERawError& e) {
      EXPECT_EQ(e.FCode, ERawError::kFileEndsCode);
      EXPECT_EQ(e.Cause(), TErrorCause::RawLibrary(kRawCodeDataEnd));
      EXPECT_EQ(e.File(), path);
      EXPECT_EQ(std::string(e.what()).rfind(kRawDataEndText, 0), 0u) << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_EQ(StuckRawOpens(), 0);
    EXPECT_FALSE(PhotoFileMayDevelop(path));
  }
  // The same head with its block inside the file is for the library to judge.
  std::string whole = cut;
  whole.resize(0x100000 + 64, '\0');
  EXPECT_EQ(PhaseOneCover([&] {
              const std::string path = dir.File("whole.iiq");
              WriteFile(path, whole);
              return path;
            }()),
            TRawDataCover::rdcCovered);
  std::string wholeBehind = behind;
  wholeBehind.resize(8 + 0x100000 + 64, '\0');
  EXPECT_EQ(PhaseOneCover([&] {
              const std::string path = dir.File("whole-behind.iiq");
              WriteFile(path, wholeBehind);
              return path;
            }()),
            TRawDataCover::rdcCovered);
}

// Picture data that cannot cover the picture fail the open with their own message, whatever the
// library would make of them (it decodes such files to black).
TEST(RawFile, PictureDataThatDoNotCoverThePictureFailTheOpen) {
  TTempDir dir;
  TDngOptions o;
  o.width = 64;
  o.height = 48;
  {
    SCOPED_TRACE("whole");
    EXPECT_NO_THROW(TRawFile(WriteDng(dir, o, "whole.dng"), nullptr));
  }
  TDngOptions oneTile = o;
  oneTile.oneTileBytes = 22;  // 4 x 3 tiles of 16 x 16 needed
  TDngOptions cutOut = o;
  cutOut.dataCutOut = true;  // the strip lies past the end of the file
  const std::tuple<const char*, TDngOptions, int> cases[] = {
      {"one-tile.dng", oneTile, ERawError::kIncompleteCode},
      {"cut-out.dng", cutOut, ERawError::kFileEndsCode},
  };
  for (const auto& [name, options, code] : cases) {
    SCOPED_TRACE(name);
    ExpectRefused(WriteDng(dir, options, name), code);
  }
  {
    // Tiles of 2 x 2, as many as the picture needs but more than are read: said as what it is.
    SCOPED_TRACE("many-tiles.dng");
    TDngOptions many = ClaimingDngOptions(4100, 4096);
    many.jpegTile = 2;
    const std::string message = ExpectRefused(WriteDng(dir, many, "many-tiles.dng"), LIBRAW_NOT_IMPLEMENTED);
    EXPECT_NE(message.find("(4198400 tiles, at most 4194304 are read)"), std::string::npos) << message;
  }
  // A cut file whose structure stands before its picture data: cut in the data.
  o.dateTimeOriginal.clear();
  const std::string whole = BuildDng(o);
  const std::string cut = dir.File("cut.dng");
  WriteFile(cut, whole.substr(0, whole.size() - 1000));
  ExpectRefused(cut, ERawError::kFileEndsCode);
}

// A camera's RW2 without picture data (cut down to its metadata: its one strip lies past its end)
// with one byte changed: the type of StripOffsets (byte 400) or the count of StripByteCounts
// (byte 440). The library takes whatever numbers stand there and decodes from where they point,
// past the end of the file, without an error: a picture of stripes. The check reads both lists and
// refuses every such file before the library has it: cut short where a list or the data it names
// lie past the end, damaged where the offsets are no whole numbers. The real files stay as they
// were.
TEST(RawFile, AnRw2WithAChangedStripTagIsRefusedBeforeTheLibrary) {
  TTempDir dir;
  const std::string rw2 = ReadFile(kData + "/metadata/Panasonic.rw2");
  ASSERT_EQ(rw2.size(), 12344u);
  const auto u16 = [&rw2](std::size_t at) { return std::uint8_t(rw2[at]) | std::uint8_t(rw2[at + 1]) << 8; };
  ASSERT_EQ(u16(398), 273);  // StripOffsets, LONG, one
  ASSERT_EQ(u16(400), 4);
  ASSERT_EQ(u16(434), 279);  // StripByteCounts, LONG, one
  ASSERT_EQ(rw2[440], 0);
  EXPECT_EQ(RawFileCover(kData + "/metadata/Panasonic.rw2"), TRawDataCover::rdcFileEnds);
  for (const std::size_t at : {std::size_t{400}, std::size_t{440}}) {
    for (int value = 0; value < 256; ++value) {
      std::string bytes = rw2;
      bytes[at] = static_cast<char>(value);
      const std::string path = dir.File("changed.rw2");
      WriteFile(path, bytes);
      std::string why;
      const TRawDataCover verdict = RawFileCover(path, &why);
      EXPECT_TRUE(verdict == TRawDataCover::rdcFileEnds || verdict == TRawDataCover::rdcDamaged)
          << "byte " << at << " = " << value << ": " << int(verdict);
      EXPECT_FALSE(why.empty());
      EXPECT_FALSE(PhotoFileMayDevelop(path)) << "byte " << at << " = " << value;
    }
  }
  // Through the open, the two that were exported as stripes and others of their kind.
  const struct {
    std::size_t At;
    int Value;
    int Code;
    const char* Why;
  } cases[] = {
      {400, 0, ERawError::kDamagedCode, "(strip or tile offsets or byte counts that are no whole numbers)"},
      {400, 11, ERawError::kDamagedCode, "(strip or tile offsets or byte counts that are no whole numbers)"},
      {400, 5, ERawError::kDamagedCode, "(strip or tile offsets or byte counts that are no whole numbers)"},
      {440, 1, ERawError::kFileEndsCode, "(the list of strips or tiles lies past the end of the file)"},
      {440, 0x80, ERawError::kFileEndsCode, "(the list of strips or tiles lies past the end of the file)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.At) + " = " + std::to_string(c.Value));
    std::string bytes = rw2;
    bytes[c.At] = static_cast<char>(c.Value);
    const std::string path = dir.File("open-" + std::to_string(c.At) + "-" + std::to_string(c.Value) + ".rw2");
    WriteFile(path, bytes);
    const std::string message = ExpectRefused(path, c.Code);
    EXPECT_NE(message.find(c.Why), std::string::npos) << message;
  }
  // The whole files of tests/data keep their verdicts.
  for (const char* whole : {"/portable_min.dng", "/photo_path.dng", "/CanonRaw.cr3"})
    EXPECT_EQ(RawFileCover(kData + whole), TRawDataCover::rdcCovered) << whole;
}

// A DNG whose strip lists cannot be read as lists of whole numbers, hold no entry or lie past the
// end of the file: refused, where the whole one passes.
TEST(RawFile, ADngWithoutReadableStripListsIsRefused) {
  TTempDir dir;
  const TDngOptions o = Small64x48Dng();
  const std::string whole = BuildDng(o);
  EXPECT_EQ(RawFileCover(WriteDng(dir, o, "whole.dng")), TRawDataCover::rdcCovered);
  // The first directory's entries, 12 bytes each after the count.
  const std::uint32_t first = std::uint8_t(whole[4]) | std::uint8_t(whole[5]) << 8;
  const int count = std::uint8_t(whole[first]) | std::uint8_t(whole[first + 1]) << 8;
  std::size_t offsets = 0, counts = 0;
  for (int i = 0; i < count; ++i) {
    const std::size_t at = first + 2 + 12 * i;
    const int tag = std::uint8_t(whole[at]) | std::uint8_t(whole[at + 1]) << 8;
    if (tag == 273) offsets = at;
    if (tag == 279) counts = at;
  }
  ASSERT_NE(offsets, 0u);
  ASSERT_NE(counts, 0u);
  const auto changed = [&](std::size_t at, std::initializer_list<int> values) {
    std::string b = whole;
    for (const int v : values) b[at++] = static_cast<char>(v);
    return b;
  };
  const struct {
    const char* Name;
    std::string Bytes;
    TRawDataCover Cover;
  } cases[] = {
      {"float-offsets.dng", changed(offsets + 2, {11, 0}), TRawDataCover::rdcDamaged},
      {"no-type-counts.dng", changed(counts + 2, {0, 0}), TRawDataCover::rdcDamaged},
      {"no-offsets.dng", changed(offsets + 4, {0, 0, 0, 0}), TRawDataCover::rdcDamaged},
      {"counts-past-the-end.dng", changed(counts + 4, {0, 0, 1, 0}), TRawDataCover::rdcFileEnds},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = dir.File(c.Name);
    WriteFile(path, c.Bytes);
    std::string why;
    EXPECT_EQ(RawFileCover(path, &why), c.Cover) << why;
    EXPECT_FALSE(PhotoFileMayDevelop(path));
    ExpectRefused(path, c.Cover == TRawDataCover::rdcDamaged ? ERawError::kDamagedCode : ERawError::kFileEndsCode);
  }
}

// A RAW of a camera the library knows, cut short where its structure shows it (the boxes of a
// CR3, the blocks a RAF header names): the library no longer recognises it and answers that it is
// no RAW it reads; the open says the file was cut short instead. A RAW the library knows by its
// size alone has no structure to show it: its cause keeps the library's code, whose words say
// that the file is damaged or incomplete, or of a format that cannot be read.
TEST(RawFile, ACutRawOfAKnownCameraSaysItWasCutShort) {
  TTempDir dir;
  struct TCase {
    const char* Name;
    const char* Source;
    double Kept;
    bool WholeDevelops;  // the test file itself was cut down to its metadata: a RAF shows it
  } cases[] = {{"cut.cr3", "/CanonRaw.cr3", 0.5, true}, {"cut.raf", "/metadata/FujiFilm.raf", 0.25, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string whole = ReadFile(kData + c.Source);
    const std::string path = dir.File(c.Name);
    WriteFile(path, whole.substr(0, static_cast<std::size_t>(whole.size() * c.Kept)));
    const std::string message = ExpectRefused(path, ERawError::kFileEndsCode);
    EXPECT_EQ(RawFileCover(path), TRawDataCover::rdcFileEnds);
    EXPECT_FALSE(PhotoFileMayDevelop(path));
    EXPECT_EQ(PhotoFileMayDevelop(kData + c.Source), c.WholeDevelops) << "whole, its structure stands";
  }
  const std::string kodak = ReadFile(kData + "/KODAK_C330.raw");
  const std::string cut = dir.File("cut.raw");
  WriteFile(cut, kodak.substr(0, kodak.size() / 2));
  try {
    TRawFile file(cut, nullptr);
    ADD_FAILURE() << "opened";
  } catch (const ERawError& e) {
    EXPECT_EQ(e.FCode, LIBRAW_FILE_UNSUPPORTED);
    EXPECT_EQ(CauseKey(e.Cause()), "cause.raw.unsupported");
  }
  EXPECT_TRUE(PhotoFileMayDevelop(cut)) << "nothing in the file tells";
}

// A file that ends inside the header of the RAW format it begins like, or is shorter than any such
// header, is no RAW photo of that kind: the open says it cannot be read as a RAW photo, however the
// library ran out of bytes, and a look at the file knows it undevelopable. One that holds its whole
// header and ends before its data is cut short. Each format's header: a TIFF header for a NEF, DNG,
// RW2 or ORF; 16 bytes for a CR2 (its mark and where its RAW directory lies, also for a .cr2 that
// ends before its mark), the first box of a CR3, a RAF's header up to the blocks it names, and a
// Phase One file's byte order, mark and where its directory lies. Either way a look at the file
// knows it holds no picture, before any edit reaches it.
TEST(RawFile, AFileWithoutAWholeHeaderIsNoRawCutShort) {
  TTempDir dir;
  const std::string nef = ReadFile(kData + "/metadata/Nikon.nef");
  const std::string cr2 = ReadFile(kData + "/CanonRaw.cr2");
  const std::string cr3 = ReadFile(kData + "/CanonRaw.cr3");
  const std::string raf = ReadFile(kData + "/metadata/FujiFilm.raf");
  const std::string rw2 = ReadFile(kData + "/metadata/Panasonic.rw2");
  const std::string dng = ReadFile(kData + "/metadata/DNG.dng");
  const std::string orf = Bytes({'I', 'I', 'R', 'O', 8, 0, 0, 0});
  const std::string phaseOne = TruncatedPhaseOneFile();
  const std::size_t ftyp = static_cast<std::uint8_t>(cr3[3]);  // the first box's size, below 256
  ASSERT_EQ(cr3.substr(4, 4), "ftyp");
  constexpr int kNoRaw = LIBRAW_FILE_UNSUPPORTED, kCut = ERawError::kFileEndsCode;
  constexpr TRawHeader kShort = TRawHeader::rhShort, kWhole = TRawHeader::rhWhole, kUnknown = TRawHeader::rhUnknown;
  const struct {
    const char* Name;
    std::string Bytes;
    TRawHeader Header;
    int Code;
  } cases[] = {
      {"leer.cr2", "leer!!\n", kShort, kNoRaw},
      {"text.nef", std::string(40, 't'), kUnknown, kNoRaw},
      {"nef-7.nef", nef.substr(0, 7), kShort, kNoRaw},
      {"nef-8.nef", nef.substr(0, 8), kWhole, kCut},
      {"nef-300.nef", nef.substr(0, 300), kWhole, kCut},
      {"dng-8.dng", dng.substr(0, 8), kWhole, kCut},
      {"rw2-7.rw2", rw2.substr(0, 7), kShort, kNoRaw},
      {"rw2-8.rw2", rw2.substr(0, 8), kWhole, kCut},
      {"orf-6.orf", orf.substr(0, 6), kShort, kNoRaw},
      {"orf-8.orf", orf, kWhole, kCut},
      {"cr2-8.cr2", cr2.substr(0, 8), kShort, kNoRaw},
      {"cr2-8.nef", cr2.substr(0, 8), kWhole, kCut},  // as far as it goes, a TIFF header
      {"cr2-12.cr2", cr2.substr(0, 12), kShort, kNoRaw},
      {"cr2-15.cr2", cr2.substr(0, 15), kShort, kNoRaw},
      {"cr2-16.cr2", cr2.substr(0, 16), kWhole, kCut},
      {"cr3-in-ftyp.cr3", cr3.substr(0, ftyp - 1), kShort, kNoRaw},
      {"cr3-ftyp.cr3", cr3.substr(0, ftyp), kWhole, kCut},
      {"raf-12.raf", raf.substr(0, 12), kShort, kNoRaw},
      {"raf-107.raf", raf.substr(0, 107), kShort, kNoRaw},
      {"raf-108.raf", raf.substr(0, 108), kWhole, kCut},
      // a RAF cut inside its header, with a Phase One mark where its header goes on
      {"raf-phase-one-28.raf", raf.substr(0, 16) + phaseOne.substr(0, 12), kShort, kNoRaw},
      {"phase-one-11.iiq", phaseOne.substr(0, 11), kShort, kNoRaw},
      {"phase-one-12.iiq", phaseOne.substr(0, 12), kWhole, kCut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = dir.File(c.Name);
    WriteFile(path, c.Bytes);
    EXPECT_EQ(RawHeaderOf(path), c.Header);
    try {
      TRawFile file(path, nullptr);
      ADD_FAILURE() << "opened";
    } catch (const ERawError& e) {
      EXPECT_EQ(e.FCode, c.Code) << e.what();
      EXPECT_EQ(CauseKey(e.Cause()), c.Code == kNoRaw ? "cause.raw.unsupported" : "cause.raw.fileEnds") << e.what();
    }
    // A file that begins like no format known here is left to the library, which knows others.
    if (c.Header != kUnknown) {
      EXPECT_FALSE(PhotoFileMayDevelop(path));
    }
    if (c.Header == kShort) {
      EXPECT_EQ(RawFileCover(path), TRawDataCover::rdcCovered) << "no structure of that kind to be cut";
    } else if (c.Header == kWhole) {
      EXPECT_EQ(RawFileCover(path), TRawDataCover::rdcFileEnds) << "cut short";
    }
  }
  EXPECT_EQ(RawHeaderOf(dir.File("gone.nef")), kUnknown);
  for (const char* whole : {"/CanonRaw.cr2", "/CanonRaw.cr3", "/metadata/FujiFilm.raf", "/portable_min.dng"})
    EXPECT_EQ(RawHeaderOf(kData + whole), kWhole) << whole;
}

// What a look at a photo's file tells before anything decodes it: a file that is not there, a
// folder, an empty file and a RAW cut short give no picture; a picture file's structure is left to
// its decoder.
TEST(RawFile, AFileWithoutAPictureIsKnownBeforeItsDecode) {
  TTempDir dir;
  const std::string dng = BuildDng(Small64x48Dng());
  const struct {
    const char* Name;
    std::string Bytes;  // none: nothing is written
    bool Develops;
  } cases[] = {
      {"whole.dng", dng, true},
      {"cut.dng", dng.substr(0, dng.size() - 1000), false},
      {"empty.nef", "", false},
      {"cut.jpg", "\xFF\xD8\xFF", true},  // the JPEG decoder's to judge
  };
  for (const auto& c : cases) {
    WriteFile(dir.File(c.Name), c.Bytes);
    EXPECT_EQ(PhotoFileMayDevelop(dir.File(c.Name)), c.Develops) << c.Name;
    EXPECT_EQ(PhotoFileMayDevelop(dir.File(c.Name) + "|2"), c.Develops) << c.Name << ", a virtual copy";
  }
  EXPECT_FALSE(PhotoFileMayDevelop(dir.File("gone.nef")));
  std::filesystem::create_directories(dir.File("folder.nef"));
  EXPECT_FALSE(PhotoFileMayDevelop(dir.File("folder.nef")));
}

// A RAF whose header, sensor header and preview are whole but whose sensor data are missing: the
// library would open it and hand out its preview, and only its develop would find the file ends.
// A look at the file knows it first: the sensor header counts more photosites than the rest of the
// file could hold at a bit each; and the library is not given a file the look refuses. A whole RAF
// passes; one cut in its sensor data ends before the block its header names.
TEST(RawFile, ARafWithoutItsPictureDataIsKnownFromItsFile) {
  TTempDir dir;
  TRafOptions whole;
  whole.Width = 64;
  whole.Height = 48;
  whole.Data = RafFlatData(64, 48);
  const std::string wholeRaf = BuildRaf(whole);
  const std::string real = ReadFile(kData + "/metadata/FujiFilm.raf");
  const struct {
    const char* Name;
    std::string Bytes;
    TRawDataCover Cover;
  } cases[] = {
      {"whole.raf", wholeRaf, TRawDataCover::rdcCovered},
      {"half.raf", wholeRaf.substr(0, wholeRaf.size() - whole.Data.size() / 2), TRawDataCover::rdcFileEnds},
      {"missing.raf", RafWithoutPictureData(), TRawDataCover::rdcFileEnds},
      {"metadata.raf", real, TRawDataCover::rdcFileEnds},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = dir.File(c.Name);
    WriteFile(path, c.Bytes);
    std::string why;
    EXPECT_EQ(ContainerCover(path, &why), c.Cover) << why;
    EXPECT_EQ(RawFileCover(path), c.Cover);
    EXPECT_EQ(PhotoFileMayDevelop(path), c.Cover == TRawDataCover::rdcCovered);
  }
  {
    TRawFile file(dir.File("whole.raf"), nullptr);
    EXPECT_EQ(file.Develop(TRawDevelopOptions::Default())->Width(), 64);
  }
  try {
    TRawFile missing(dir.File("missing.raf"), nullptr);
    ADD_FAILURE() << "opened";
  } catch (const ERawError& e) {
    EXPECT_EQ(e.FCode, ERawError::kFileEndsCode);
  }
}

namespace {

// The helper that opens a file in a child, set for the life of the object; the default after.
class TScopedHelper {
 public:
  explicit TScopedHelper(const std::string& path) { SetRawOpenHelper(path); }
  ~TScopedHelper() { SetRawOpenHelper(""); }
};

// A stand-in helper: a script that does `body`.
std::string StandInHelper(const TTempDir& dir, const std::string& name, const std::string& body) {
  const std::string path = dir.File(name);
  WriteFile(path, "#!/bin/sh\n" + body + "\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

std::chrono::microseconds CpuTimeSoFar() {
  rusage use{};
  ::getrusage(RUSAGE_SELF, &use);
  return std::chrono::seconds(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
         std::chrono::microseconds(use.ru_utime.tv_usec + use.ru_stime.tv_usec);
}

}  // namespace

// The first open of a file of a format the checks do not know (a Kodak RAW the library knows by
// its size) runs the library's open in a child, which a deadline ends: an open that never returns
// costs no core once given up on, and the file fails at once from then on. A file whose open
// returned in the child opens in the process; one whose open ended the child (the library fell
// over it) is damaged, and the process never opens it. Without the helper the open runs in the
// process as before; a file of a format known here, judged by its structure, never goes to the
// child.
TEST(RawFile, AFilesFirstOpenRunsInAChildThatADeadlineEnds) {
  TTempDir dir;
  const std::string bytes = ReadFile(kData + "/KODAK_C330.raw");
  constexpr int kWidth = 1216;
  {
    SCOPED_TRACE("the helper");
    // The real helper, behind a script that counts its runs.
    const std::string runs = dir.File("runs");
    TScopedHelper helper(StandInHelper(dir, "counting", "echo run >> '" + runs + "'\nexec '" +
                                                            std::string(ORVID_RAWOPEN_HELPER) + "' \"$@\""));
    const std::string path = dir.File("helped.raw");
    WriteFile(path, bytes);
    TRawFile first(path, nullptr);
    EXPECT_EQ(first.Metadata().Width, kWidth);
    TRawFile second(path, nullptr);
    EXPECT_EQ(second.Metadata().Width, kWidth);
    EXPECT_EQ(ReadFile(runs), "run\n") << "the second open is the process's own";
    EXPECT_EQ(TRawFile(kData + "/portable_min.dng", nullptr).Metadata().Width, 600);
    EXPECT_EQ(ReadFile(runs), "run\n") << "a DNG is judged by its structure";
    SetRawOpenHelper(ORVID_RAWOPEN_HELPER);
    EXPECT_EQ(OpenInChild(kData + "/portable_min.dng", std::chrono::seconds(30), nullptr), TChildOpen::coReturned);
  }
  {
    SCOPED_TRACE("an open that never returns");
    TScopedHelper helper(StandInHelper(dir, "never", "exec sleep 600"));
    const std::string path = dir.File("never.raw");
    WriteFile(path, bytes);
    const auto before = std::chrono::steady_clock::now();
    try {
      TRawFile file(path, nullptr, LibRawApi(), std::chrono::milliseconds(300));
      ADD_FAILURE() << "opened";
    } catch (const ERawError& e) {
      EXPECT_EQ(e.FCode, ERawError::kTimedOutCode) << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
    EXPECT_EQ(StuckRawOpens(), 0) << "no thread left in the library";
    const std::chrono::microseconds cpu = CpuTimeSoFar();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_LT(CpuTimeSoFar() - cpu, std::chrono::milliseconds(100));
    const auto again = std::chrono::steady_clock::now();
    EXPECT_THROW(TRawFile(path, nullptr), ERawError);
    EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(200)) << "fails at once";
  }
  {
    SCOPED_TRACE("a cancel");
    TScopedHelper helper(StandInHelper(dir, "never", "exec sleep 600"));
    const std::string path = dir.File("cancelled.raw");
    WriteFile(path, bytes);
    auto token = std::make_shared<TRawCancelToken>();
    std::thread cancel([token] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      token->Cancel();
    });
    try {
      TRawFile file(path, token, LibRawApi(), std::chrono::hours(1));
      ADD_FAILURE() << "opened";
    } catch (const ERawError& e) {
      EXPECT_TRUE(e.IsCancellation()) << e.what();
    }
    cancel.join();
  }
  {
    SCOPED_TRACE("an open that ends the child");
    TScopedHelper helper(StandInHelper(dir, "falls", "kill -SEGV $$"));
    const std::string path = dir.File("falls.raw");
    WriteFile(path, bytes);
    try {
      TRawFile file(path, nullptr);
      ADD_FAILURE() << "opened";
    } catch (const ERawError& e) {
      EXPECT_EQ(e.FCode, ERawError::kDamagedCode) << e.what();
    }
  }
  {
    SCOPED_TRACE("no helper");
    TScopedHelper helper(dir.File("missing-helper"));
    const std::string path = dir.File("alone.raw");
    WriteFile(path, bytes);
    EXPECT_EQ(TRawFile(path, nullptr).Metadata().Width, kWidth);
  }
}
