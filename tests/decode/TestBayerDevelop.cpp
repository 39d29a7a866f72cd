// Our develop of Bayer photos against the RAW library's own develop of the same files: the look
// is kept, and the photos it does not take go to the library.
#include <gtest/gtest.h>

#include <libraw/libraw.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/UParallel.h"
#include "decode/UBayerDevelop.h"
#include "decode/ULibRaw.h"
#include "develop/UPerceptual.h"
#include "fixtures/BayerScenes.h"
#include "fixtures/ColourDifference.h"
#include "fixtures/RawLayoutBuilder.h"
#include "fixtures/TempDir.h"
#include "fixtures/TiffBuilder.h"

namespace orvid {
namespace {

using test::TDngOptions;

// A scene of camera colours (0..1) with smooth gradients, soft and hard edges and fine detail,
// as a photo has them.
void SceneAt(int x, int y, int w, int h, double rgb[3]) {
  const double u = double(x) / std::max(1, w - 1), v = double(y) / std::max(1, h - 1);
  rgb[0] = 0.15 + 0.6 * u;
  rgb[1] = 0.2 + 0.5 * v;
  rgb[2] = 0.1 + 0.4 * (1 - u) * v;
  const double dx = x - w * 0.5, dy = y - h * 0.45, r = std::hypot(dx, dy);
  if (r < std::min(w, h) * 0.3) {  // a saturated disc with a hard edge
    rgb[0] *= 0.3;
    rgb[1] = std::min(1.0, rgb[1] * 1.6);
  }
  if ((x / 9 + y / 13) % 2 == 0 && x > w * 0.7) rgb[2] += 0.15;  // blocks
  rgb[1] += 0.03 * std::sin(x * 0.7) * std::sin(y * 0.5);       // fine texture
}

// Sensor values of the scene mosaiced through `bayer`, between black and white, with a little noise.
std::vector<std::uint16_t> Mosaic(const TDngOptions& o, double black, double white, double gain = 1.0) {
  std::vector<std::uint16_t> v(static_cast<std::size_t>(o.width) * o.height);
  std::uint32_t seed = static_cast<std::uint32_t>(o.width * 7919 + o.height);
  for (int y = 0; y < o.height; ++y)
    for (int x = 0; x < o.width; ++x) {
      double rgb[3];
      SceneAt(x, y, o.width, o.height, rgb);
      const int colour = o.bayerCell[static_cast<std::size_t>((y & 1) * 2 + (x & 1))];
      seed = seed * 1664525u + 1013904223u;
      const double noise = (double(seed >> 16) / 65536.0 - 0.5) * 0.004;
      const double level = std::clamp(rgb[colour] * gain + noise, 0.0, 1.0);
      v[static_cast<std::size_t>(y) * o.width + x] = static_cast<std::uint16_t>(std::lround(black + level * (white - black)));
    }
  return v;
}

struct TCase {
  std::string Name;
  std::string Path;
  bool Ours = true;  // our develop takes it
  bool OurDecoder = false;  // and our decoder its sensor data
  // The library's own rule would lower the white to the brightest photosite, which lies above three
  // quarters of it with nothing piled up there; ours keeps the white, and so does the library's
  // develop as we run it (the look is compared at one white).
  bool LibraryRuleLowersWhite = false;
};

// Whether the library's develop, left to its own rule, lowers the white of the file: the white it
// develops to, against the one it takes with the rule off.
bool LibraryRuleLowersWhite(const std::string& path) {
  const TLibRawApi& api = LibRawApi();
  libraw_data_t* h = api.init(0);
  unsigned white[2] = {0, 0};
  if (api.open_file(h, path.c_str()) == 0 && api.unpack(h) == 0)
    for (int rule = 0; rule < 2; ++rule) {
      h->params.adjust_maximum_thr = rule == 0 ? 0.0f : LIBRAW_DEFAULT_ADJUST_MAXIMUM_THRESHOLD;
      if (api.dcraw_process(h) == 0) white[rule] = h->color.maximum;
    }
  api.close(h);
  return white[1] > 0 && white[1] < white[0];
}

// The library's develop makes the outermost pixels of a full-size picture by another, plainer
// interpolation than its homogeneity-directed one; ours goes on to the edge over the mirrored
// mosaic (over the whole picture, its edges included, ours is the truer: the zone plate by 1.9 dB).
// The full-size pictures' 99th percentile is compared inside that band.
constexpr int kLibraryEdgeBand = 5;

// The linear 16-bit working-space picture of a develop as values.
std::vector<std::uint16_t> Values(const ILinearImage& image) {
  std::vector<std::uint16_t> v;
  for (int y = 0; y < image->Height(); ++y) v.insert(v.end(), image->Row(y), image->Row(y) + image->Width() * 3);
  return v;
}

struct TLookDifference {
  double Mean = 0;
  double P99 = 0;
};

// CIEDE2000 between two w x h pictures of three channels, linear working space (16 bits) or sRGB
// (8 bits), leaving out `inset` pixels at every edge.
template <typename T>
TLookDifference Difference(const T* a, const T* b, int w, int h, bool srgb8, int inset = 0) {
  std::vector<double> d;
  const auto lab = [srgb8](const T* p) {
    if (!srgb8) return test::LabOfWorking(p[0] / 65535.0, p[1] / 65535.0, p[2] / 65535.0);
    double lin[3];
    for (int c = 0; c < 3; ++c) {
      const double e = p[c] / 255.0;
      lin[c] = e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4);
    }
    return test::LabOfLinearSrgb(lin[0], lin[1], lin[2]);
  };
  double sum = 0;
  for (int y = inset; y < h - inset; ++y)
    for (int x = inset; x < w - inset; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * w + x;
      d.push_back(test::DeltaE2000(lab(a + 3 * i), lab(b + 3 * i)));
      sum += d.back();
    }
  std::sort(d.begin(), d.end());
  const std::size_t n = d.size();
  return {sum / double(n), d[std::min(n - 1, n * 99 / 100)]};
}

class BayerDevelop : public ::testing::Test {
 protected:
  test::TTempDir dir_;
  std::vector<TCase> cases_;

  void Add(const std::string& name, const std::string& bytes, bool ours = true) {
    const std::string path = dir_.File("photo" + std::to_string(cases_.size()) + ".raw");
    test::WriteFile(path, bytes);
    cases_.push_back({name, path, ours});
  }

  // A DNG of the scene with these settings (its sensor values made here).
  void AddDng(const std::string& name, TDngOptions o, double gain = 1.0) {
    const double black = o.blackPattern.empty() ? o.blackLevel : o.blackPattern[0];
    o.pixels = Mosaic(o, black, o.whiteLevel, gain);
    if (!o.blackPattern.empty())
      for (int y = 0; y < o.height; ++y)
        for (int x = 0; x < o.width; ++x) {
          const int ay = std::max(0, y - o.activeArea[0]), ax = std::max(0, x - o.activeArea[1]);
          const std::uint32_t b = o.blackPattern[static_cast<std::size_t>((ay % o.blackRows) * o.blackCols + ax % o.blackCols)];
          auto& v = o.pixels[static_cast<std::size_t>(y) * o.width + x];
          v = static_cast<std::uint16_t>(std::min<std::uint32_t>(o.whiteLevel, v + b - o.blackPattern[0]));
        }
    Add(name, test::BuildDng(o));
    cases_.back().OurDecoder = true;
    // The scene's brightest photosite lies at 95 % of the white, unless a gain clips it there.
    cases_.back().LibraryRuleLowersWhite = gain <= 1.0;
  }

  void SetUp() override {
    // Real photographs, their brightest photosite above three quarters of the white, alone.
    Add("portable_min.dng", test::ReadFile(std::string(ORVID_TEST_DATA) + "/portable_min.dng"));
    cases_.back().LibraryRuleLowersWhite = true;
    Add("photo_path.dng", test::ReadFile(std::string(ORVID_TEST_DATA) + "/photo_path.dng"));
    cases_.back().LibraryRuleLowersWhite = true;
    Add("KODAK_C330.raw", test::ReadFile(std::string(ORVID_TEST_DATA) + "/KODAK_C330.raw"), false);
    // Each maker's layout of sensor values, with its own filter, black and colours.
    for (const test::TRawLayout layout : test::AllRawLayouts()) {
      const test::TRawLayoutFacts& facts = test::LayoutFacts(layout);
      constexpr int w = 320, h = 240;
      TDngOptions shape;
      shape.width = w;
      shape.height = h;
      const std::vector<std::uint16_t> values = Mosaic(shape, 64, double((1 << facts.ValueBits) - 1) * 0.9);
      Add(facts.Name, test::BuildLayoutRaw(layout, w, h, test::LayoutData(layout, w, h, values)));
      // Its brightest photosite lies at 86 % of the white the library gives the camera.
      cases_.back().LibraryRuleLowersWhite = true;
    }
    const auto base = [] {
      TDngOptions o;
      o.width = 200;
      o.height = 150;
      o.blackLevel = 512;
      o.whiteLevel = 16383;
      o.colorMatrix1 = {0.7, -0.1, -0.05, -0.3, 1.1, 0.15, -0.05, 0.15, 0.6};
      o.asShotNeutral = {0.55, 1.0, 0.7};
      return o;
    };
    const std::array<std::uint8_t, 4> phases[] = {{0, 1, 1, 2}, {2, 1, 1, 0}, {1, 0, 2, 1}, {1, 2, 0, 1}};
    for (const auto& phase : phases) {
      TDngOptions o = base();
      o.bayerCell = phase;
      AddDng("phase " + std::to_string(phase[0]) + std::to_string(phase[1]) + std::to_string(phase[2]) +
                 std::to_string(phase[3]),
             o);
    }
    for (const int bits : {12, 14, 16}) {
      TDngOptions o = base();
      o.whiteLevel = static_cast<std::uint16_t>((1 << bits) - 1);
      o.blackLevel = static_cast<std::uint16_t>(1 << (bits - 6));
      AddDng(std::to_string(bits) + " bits", o);
    }
    {
      TDngOptions o = base();
      o.width = 201;
      o.height = 151;
      AddDng("odd size", o);
    }
    {
      TDngOptions o = base();
      o.blackRows = o.blackCols = 2;
      o.blackPattern = {500, 530, 520, 560};
      AddDng("black per colour", o);
    }
    {
      TDngOptions o = base();
      o.blackRows = o.blackCols = 4;
      for (int i = 0; i < 16; ++i) o.blackPattern.push_back(static_cast<std::uint32_t>(480 + (i * 7) % 40));
      AddDng("black pattern 4 x 4", o);
    }
    {
      TDngOptions o = base();
      o.width = 212;
      o.height = 160;
      o.activeArea = {6, 8, 156, 208};
      AddDng("margins", o);
    }
    {
      TDngOptions o = base();
      o.width = 211;
      o.height = 159;
      o.activeArea = {3, 5, 155, 207};
      AddDng("odd margins", o);
    }
    for (const int orientation : {3, 6, 8}) {
      TDngOptions o = base();
      o.orientation = orientation;
      AddDng("orientation " + std::to_string(orientation), o);
    }
    {
      TDngOptions o = base();
      AddDng("clipped highlights", o, 1.6);
    }
    {
      TDngOptions o = base();
      o.cfa = test::TDngCfa::XTrans;
      o.width = 198;
      o.height = 150;
      Add("X-Trans", test::BuildDng(o), false);
    }
  }
};

// Whether our develop ran for a photo: it tells the observer of its step.
struct TSeen {
  bool Ours = false;
  TRawStepObserver Observer() {
    return [this](const TRawStep& step) {
      if (step.Ours != nullptr && std::strcmp(step.Ours, "develop") == 0) Ours = true;
    };
  }
};

// Mean CIEDE2000 against the library's develop of the same file at most 0.5, its 99th percentile at
// most 2: at full size in the working space (the viewer and the export), at half size (the viewer's
// first picture) and the Library's quick 8-bit sRGB picture. The full size's 99th percentile is
// taken inside the library's edge band (above). Where the picture has an odd size, the half-size
// pictures are compared inside their last row and column: the library leaves the colours a half
// cell lacks at 0 there (a coloured fringe), ours takes them from the mirrored mosaic. The two
// develop at one white, ours (BayerWhiteRange); the cases where the library's own rule would take
// another say so.
TEST_F(BayerDevelop, OurLookIsTheLibrarys) {
  for (const TCase& c : cases_) {
    if (!c.Ours) continue;
    SCOPED_TRACE(c.Name);
    TRawFile file(c.Path, nullptr);
    const bool odd = file.Metadata().Width % 2 != 0 || file.Metadata().Height % 2 != 0;
    TRawDevelopOptions options = TRawDevelopOptions::Default();
    options.Linear = true;
    options.OutputColor = 4;
    const ILinearImage ours = file.DevelopLinear(options, nullptr);
    options.LibraryDevelop = true;
    const ILinearImage library = file.DevelopLinear(options, nullptr);
    ASSERT_EQ(ours->Width(), library->Width());
    ASSERT_EQ(ours->Height(), library->Height());
    const std::vector<std::uint16_t> a = Values(ours), b = Values(library);
    const TLookDifference full = Difference(a.data(), b.data(), ours->Width(), ours->Height(), false);
    const TLookDifference inside =
        Difference(a.data(), b.data(), ours->Width(), ours->Height(), false, kLibraryEdgeBand);

    // The viewer's first picture, and the Library's quick picture.
    options.LibraryDevelop = false;
    options.HalfSize = true;
    const ILinearImage halfOurs = file.DevelopLinear(options, nullptr);
    options.LibraryDevelop = true;
    const ILinearImage halfLibrary = file.DevelopLinear(options, nullptr);
    ASSERT_EQ(halfOurs->Width(), halfLibrary->Width());
    ASSERT_EQ(halfOurs->Height(), halfLibrary->Height());
    const std::vector<std::uint16_t> ha = Values(halfOurs), hb = Values(halfLibrary);
    const TLookDifference half =
        Difference(ha.data(), hb.data(), halfOurs->Width(), halfOurs->Height(), false, odd ? 1 : 0);

    TRawDevelopOptions quick = TRawDevelopOptions::Default();
    quick.Bits = 8;
    quick.HalfSize = true;
    quick.Demosaic = 0;
    const TRawPicture quickOurs = file.Develop(quick);
    quick.LibraryDevelop = true;
    const TRawPicture quickLibrary = file.Develop(quick);
    ASSERT_EQ(quickOurs->Width(), quickLibrary->Width());
    ASSERT_EQ(quickOurs->Height(), quickLibrary->Height());
    const TLookDifference small = Difference(quickOurs->DataPointer(), quickLibrary->DataPointer(),
                                             quickOurs->Width(), quickOurs->Height(), true, odd ? 1 : 0);

    std::printf("%-24s full %6.3f %6.3f  inside %6.3f %6.3f  half %6.3f %6.3f  quick %6.3f %6.3f%s\n", c.Name.c_str(),
                full.Mean, full.P99, inside.Mean, inside.P99, half.Mean, half.P99, small.Mean, small.P99,
                c.LibraryRuleLowersWhite ? "  (white kept: the library's own rule lowers it)" : "");
    EXPECT_EQ(LibraryRuleLowersWhite(c.Path), c.LibraryRuleLowersWhite);
    for (const TLookDifference& d : {full, half, small}) EXPECT_LE(d.Mean, 0.5);
    for (const TLookDifference& d : {inside, half, small}) EXPECT_LE(d.P99, 2.0);
  }
}

// The truth, through the whole develop: each test scene mosaiced in each Bayer phase and written as
// a DNG; our develop and the library's AHD develop of it, both linear sRGB, against the scene
// brought through the same camera matrix. Our colour PSNR is at most 0.1 dB below the library's,
// our zipper and maze at most 5 % above (plus 1e-4 where both are next to nothing; the measures are
// those of the scene fixtures).
TEST(BayerDevelopTruth, OurPictureIsAsTrueAsTheLibrarys) {
  test::TTempDir dir;
  const std::uint8_t phases[4][2][2] = {{{0, 1}, {1, 2}}, {{2, 1}, {1, 0}}, {{1, 0}, {2, 1}}, {{1, 2}, {0, 1}}};
  const char* names[4] = {"RGGB", "BGGR", "GRBG", "GBRG"};
  constexpr int kMargin = 8;
  std::string table = "scene      phase  PSNR ours  PSNR LibRaw  zipper ours  zipper LibRaw  maze ours  maze LibRaw\n";
  for (const test::TRgbScene& scene : test::DemosaicTestScenes())
    for (int p = 0; p < 4; ++p) {
      SCOPED_TRACE(scene.name + " " + names[p]);
      TDngOptions o;
      o.width = scene.width;
      o.height = scene.height;
      o.pixels = test::MosaicOf(scene, phases[p]);
      // One photosite at white, in the margin left out: the white level stays the file's.
      o.pixels[0] = 65535;
      o.bayerCell = {phases[p][0][0], phases[p][0][1], phases[p][1][0], phases[p][1][1]};
      o.asShotNeutral = {1, 1, 1};
      o.colorMatrix1 = {0.8, 0.15, 0.05, 0.25, 0.7, 0.05, 0.05, 0.1, 0.85};
      const std::string path = dir.File("scene.dng");
      test::WriteFile(path, test::BuildDng(o));
      TRawFile file(path, nullptr);
      TRawDevelopOptions options = TRawDevelopOptions::Default();
      options.Linear = true;
      options.OutputColor = 1;
      const auto picture = [&] {
        const TRawPicture developed = file.Develop(options);
        std::vector<std::uint16_t> v(std::size_t(scene.width) * scene.height * 3);
        EXPECT_EQ(developed->DataSize(), v.size() * 2);
        std::memcpy(v.data(), developed->DataPointer(), std::min<std::size_t>(developed->DataSize(), v.size() * 2));
        return std::vector<float>(v.begin(), v.end());
      };
      std::vector<float> ours = picture();
      options.LibraryDevelop = true;
      std::vector<float> library = picture();
      for (float& v : ours) v /= 65535.0f;
      for (float& v : library) v /= 65535.0f;
      // The scene in the develop's colours.
      test::TRgbScene truth = scene;
      const auto& m = file.Metadata().RgbCam;
      for (std::size_t i = 0; i < truth.rgb.size(); i += 3)
        for (int k = 0; k < 3; ++k)
          truth.rgb[i + k] = std::clamp(
              m[k][0] * scene.rgb[i] + m[k][1] * scene.rgb[i + 1] + m[k][2] * scene.rgb[i + 2], 0.0f, 1.0f);
      const double psnrOurs = test::ScenePsnr(ours, truth, kMargin), psnrLibrary = test::ScenePsnr(library, truth, kMargin);
      const test::TSceneArtefacts a = test::SceneArtefacts(ours, truth, kMargin),
                                  b = test::SceneArtefacts(library, truth, kMargin);
      char line[200];
      std::snprintf(line, sizeof line, "%-10s %-5s  %9.2f  %11.2f  %11.5f  %13.5f  %9.5f  %11.5f\n",
                    scene.name.c_str(), names[p], psnrOurs, psnrLibrary, a.zipper, b.zipper, a.maze, b.maze);
      table += line;
      EXPECT_GE(psnrOurs, psnrLibrary - 0.1);
      EXPECT_LE(a.zipper, b.zipper * 1.05 + 1e-4);
      EXPECT_LE(a.maze, b.maze * 1.05 + 1e-4);
    }
  std::printf("%s", table.c_str());
}

// The white and black levels the library finds for a file: the file's own (a DNG's), or those of
// the camera's kind.
void LibraryLevels(const std::string& path, double& white, double& black) {
  const TLibRawApi& api = LibRawApi();
  libraw_data_t* h = api.init(0);
  ASSERT_EQ(api.open_file(h, path.c_str()), 0);
  white = h->color.maximum;
  black = h->color.black + *std::max_element(h->color.cblack, h->color.cblack + 4);
  api.close(h);
}

// A photo for the white level: a grey scene (gradients, fine texture, a little noise) whose
// colours the develop's white balance makes neutral, so that no channel clips through it or the
// colours; its brightest photosite lies `share` of the way from black to white. `hot` puts one
// photosite at 90 %; `pile` gives a patch of 24 x 24 photosites, in every colour, the one value at
// `share` and leaves the rest below half of it, as a sensor that clipped there.
struct TWhiteScene {
  double Share = 0.5;
  bool Hot = false;
  bool Pile = false;
};

std::vector<std::uint16_t> WhiteSceneValues(int w, int h, const std::array<std::uint8_t, 4>& cell, const float* mul,
                                            double black, double white, const TWhiteScene& scene) {
  const float lowest = std::min({mul[0], mul[1], mul[2]});
  std::vector<double> level(static_cast<std::size_t>(w) * h);
  std::uint32_t seed = 12345;
  double top = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const double grey = 0.25 + 0.5 * x / (w - 1) + 0.2 * y / (h - 1) + 0.03 * std::sin(x * 0.7) * std::sin(y * 0.5) +
                          (double(seed >> 16) / 65536.0 - 0.5) * 0.004;
      const int colour = cell[static_cast<std::size_t>((y & 1) * 2 + (x & 1))];
      // Under the white balance every colour comes out grey.
      double& v = level[static_cast<std::size_t>(y) * w + x];
      v = grey * lowest / mul[colour];
      top = std::max(top, v);
    }
  std::vector<std::uint16_t> out(level.size());
  const double scale = scene.Share * (scene.Pile ? 0.5 : 1.0) * (white - black) / top;
  for (std::size_t i = 0; i < level.size(); ++i) out[i] = static_cast<std::uint16_t>(std::lround(black + level[i] * scale));
  if (scene.Pile)
    for (int y = h / 2 - 12; y < h / 2 + 12; ++y)
      for (int x = w / 2 - 12; x < w / 2 + 12; ++x)
        out[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint16_t>(std::lround(black + scene.Share * (white - black)));
  if (scene.Hot) out[static_cast<std::size_t>(h / 3) * w + w / 3] = static_cast<std::uint16_t>(std::lround(black + 0.9 * (white - black)));
  return out;
}

struct TWhiteOutcome {
  double Mean = 0;      // of every value of the picture, 0..1
  double Clipped = 0;   // share of the pixels with a value at white
  double PatchMin = 0;  // the lowest value inside the patch (less the demosaic's reach), 0..1
  double PatchSpread = 0;  // its largest difference between a pixel's colours
};

// A photo's white, through the whole develop: our picture of the photo whose brightest photosite
// lies at each share of the white, against the picture of the same scene at half the white (where
// no rule touches the white): its brightness within 1 % of the truth, no pixel drawn at white. One
// hot photosite changes nothing. Where a non-DNG's highlights pile up at one value, as a sensor
// clipped below the white given for the camera's kind, the white is that value and they come out
// white and neutral, as before.
TEST(BayerDevelopWhite, APhotosBrightnessIsNotSetByItsBrightestPhotosite) {
  test::TTempDir dir;
  constexpr int w = 200, h = 150;
  const std::array<std::uint8_t, 4> cell = {0, 1, 1, 2};
  // Writes the photo of a scene in one of the two forms; the levels and multipliers are those the
  // library finds for the form, read from a first file of it.
  const auto write = [&](bool dng, const TWhiteScene& scene) {
    const std::string path = dir.File(dng ? "white.dng" : "white.nef");
    const auto bytes = [&](const std::vector<std::uint16_t>& values) {
      if (!dng)
        return test::BuildLayoutRaw(test::TRawLayout::NikonPacked14, w, h,
                                    test::LayoutData(test::TRawLayout::NikonPacked14, w, h, values));
      TDngOptions o;
      o.width = w;
      o.height = h;
      o.blackLevel = 512;
      o.whiteLevel = 16383;
      o.asShotNeutral = {0.55, 1.0, 0.7};
      o.colorMatrix1 = {0.7, -0.1, -0.05, -0.3, 1.1, 0.15, -0.05, 0.15, 0.6};
      o.pixels = values;
      return test::BuildDng(o);
    };
    test::WriteFile(path, bytes(std::vector<std::uint16_t>(std::size_t(w) * h, 1024)));
    double white = 0, black = 0;
    LibraryLevels(path, white, black);
    const TRawMetadata meta = TRawFile(path, nullptr).Metadata();
    const float* mul = meta.CamMul[0] > 0 ? meta.CamMul : meta.PreMul;
    test::WriteFile(path, bytes(WhiteSceneValues(w, h, cell, mul, black, white, scene)));
    return path;
  };
  const auto develop = [&](const std::string& path) {
    TRawFile file(path, nullptr);
    TRawDevelopOptions options = TRawDevelopOptions::Default();
    options.Linear = true;
    options.OutputColor = 1;
    const ILinearImage image = file.DevelopLinear(options, nullptr);
    TWhiteOutcome out;
    double sum = 0;
    std::int64_t clipped = 0;
    out.PatchMin = 1;
    for (int y = 0; y < image->Height(); ++y)
      for (int x = 0; x < image->Width(); ++x) {
        const std::uint16_t* p = image->Row(y) + 3 * x;
        sum += p[0] + p[1] + p[2];
        clipped += std::max({p[0], p[1], p[2]}) == 65535;
        if (std::abs(y - h / 2 + 0.5) < 8 && std::abs(x - w / 2 + 0.5) < 8) {
          out.PatchMin = std::min(out.PatchMin, std::min({p[0], p[1], p[2]}) / 65535.0);
          out.PatchSpread = std::max(out.PatchSpread, (std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]})) / 65535.0);
        }
      }
    out.Mean = sum / (3.0 * 65535.0 * image->Width() * image->Height());
    out.Clipped = double(clipped) / (double(image->Width()) * image->Height());
    return out;
  };
  std::string table = "form  brightest  gain    clipped pixels\n";
  for (const bool dng : {true, false}) {
    const char* form = dng ? "DNG" : "NEF";
    SCOPED_TRACE(form);
    const double truth = develop(write(dng, {0.5, false, false})).Mean / 0.5;
    for (const double share : {0.70, 0.74, 0.76, 0.80, 0.85, 0.99}) {
      SCOPED_TRACE(share);
      const TWhiteOutcome o = develop(write(dng, {share, false, false}));
      const double gain = o.Mean / (truth * share);
      char line[96];
      std::snprintf(line, sizeof line, "%-4s  %5.0f %%    x %.3f  %.3f %%\n", form, share * 100, gain, o.Clipped * 100);
      table += line;
      EXPECT_NEAR(gain, 1.0, 0.01);
      EXPECT_EQ(o.Clipped, 0.0);
    }
    {
      SCOPED_TRACE("one hot photosite at 90 % in a dark photo");
      const double dark = develop(write(dng, {0.2, false, false})).Mean;
      const TWhiteOutcome o = develop(write(dng, {0.2, true, false}));
      char line[96];
      std::snprintf(line, sizeof line, "%-4s  20 %%, one at 90 %%  x %.3f\n", form, o.Mean / dark);
      table += line;
      EXPECT_NEAR(o.Mean / dark, 1.0, 0.01);
    }
    if (!dng) {
      SCOPED_TRACE("highlights piled up at 80 %");
      const TWhiteOutcome o = develop(write(dng, {0.8, false, true}));
      EXPECT_GE(o.PatchMin, 0.999) << "white";
      EXPECT_LE(o.PatchSpread, 0.001) << "neutral";
    }
  }
  std::printf("%s", table.c_str());
}

// A photo for the clip, in an Olympus ORF of 12-bit values: a grey scene, which the develop's white
// balance makes neutral, whose brightest photosite lies at `Peak` of the white; a square of `Area`
// photosites in the middle, each colour at its level (red, green, blue), spread by a uniform
// `Jitter`, a normal `Sigma` or a normal `Noise` share of the level, with `TopOne` one photosite of
// it a little above the rest and `Stuck` of its photosites at `StuckAt`; `Hot` isolated
// photosites at 81 % of the white, at one value or a few; and `Clusters` hot 2 x 2 cells at 3800.
struct TClipScene {
  std::string Name;
  int Width = 600, Height = 400;
  int Area = 0;
  int Clip[3] = {3700, 3700, 3700};
  int Jitter = 0;
  double Sigma = 0;
  double Noise = 0;
  bool TopOne = false;
  int Stuck = 0;
  int StuckAt = 0;
  int Hot = 0;
  bool HotOneValue = false;
  int Clusters = 0;
  double Peak = 0.45;
};

std::vector<std::uint16_t> ClipSceneValues(const TClipScene& scene, const std::array<std::uint8_t, 4>& cell,
                                           const float* mul, double black, double white) {
  const int w = scene.Width, h = scene.Height;
  const float lowest = std::min({mul[0], mul[1], mul[2]});
  const auto colourAt = [&](int x, int y) { return cell[static_cast<std::size_t>((y & 1) * 2 + (x & 1))]; };
  std::vector<std::uint16_t> out(static_cast<std::size_t>(w) * h);
  std::uint32_t seed = 777;
  const auto uniform = [&] {
    seed = seed * 1664525u + 1013904223u;
    return (double(seed >> 8) + 0.5) / 16777216.0;
  };
  const auto normal = [&] { return std::sqrt(-2 * std::log(uniform())) * std::cos(6.283185307 * uniform()); };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // 0.55 .. 1 of the peak, the brightest at the right edge.
      const double grey = 0.55 + 0.4 * x / (w - 1) + 0.05 * std::sin(x * 0.3) * std::sin(y * 0.2) * x / (w - 1);
      const double level = grey * scene.Peak * lowest / mul[colourAt(x, y)] + (uniform() - 0.5) * 0.002;
      out[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint16_t>(std::lround(black + level * (white - black)));
    }
  const int x0 = w / 2 - scene.Area / 2, y0 = h / 2 - scene.Area / 2;
  for (int y = y0; y < y0 + scene.Area; ++y)
    for (int x = x0; x < x0 + scene.Area; ++x) {
      const double level = scene.Clip[colourAt(x, y)];
      double v = level;
      if (scene.Jitter > 0) v += std::floor(uniform() * (2 * scene.Jitter + 1)) - scene.Jitter;
      if (scene.Sigma > 0) v += scene.Sigma * normal();
      if (scene.Noise > 0) v += scene.Noise * (level - black) * normal();
      out[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint16_t>(std::clamp(std::lround(v), 0L, 4095L));
    }
  if (scene.TopOne) {
    std::uint16_t& v = out[static_cast<std::size_t>(h / 2) * w + w / 2];
    v = static_cast<std::uint16_t>(*std::max_element(out.begin(), out.end()) + 3);
  }
  // Stuck photosites spread over the square, none beside another.
  for (int i = 0; i < scene.Stuck; ++i)
    out[static_cast<std::size_t>(y0 + 3 + 7 * i) * w + x0 + 5 + 11 * i] = static_cast<std::uint16_t>(scene.StuckAt);
  // Hot photosites on a grid, none beside another, away from the blown square.
  for (int i = 0; i < scene.Hot; ++i) {
    const int x = 7 + 2 * ((i * 37) % (w / 8)), y = 9 + 2 * ((i * 53) % (h / 2 - 9));
    const double share = scene.HotOneValue ? 0.81 : 0.81 + 0.002 * (i % 5);
    out[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint16_t>(std::lround(black + share * (white - black)));
  }
  // Whole hot cells (each photosite of a 2 x 2 cell hot), all at one value.
  for (int i = 0; i < scene.Clusters; ++i) {
    const int x = 2 * (20 + 31 * i), y = 2 * (15 + 23 * i);
    for (int k = 0; k < 4; ++k) out[static_cast<std::size_t>(y + k / 2) * w + x + k % 2] = 3800;
  }
  return out;
}

// Highlights that clip below the white the library gives the camera's kind, however the clip
// spreads, differs per colour or has stuck photosites above it, come out white and neutral: the
// blown area's mean colour in 8-bit sRGB, inside the area less 2 photosites at each edge, within 5
// units between its channels; an exact clip keeps its own value as the white (the photo's
// brightness within 1 % of what it implies). Isolated hot photosites, however many, up to three
// hot cells, a photo whose highlights did not clip and an unclipped patch equal in every raw
// colour with 1 % noise keep their brightness within 1 %. The table gives the library's own
// develop beside ours (its rule: the brightest photosite, where above three quarters of the white).
TEST(BayerDevelopWhite, BlownAreasComeOutNeutralAndHotPhotositesChangeNothing) {
  test::TTempDir dir;
  const std::array<std::uint8_t, 4> cell = {0, 1, 1, 2};
  constexpr test::TRawLayout kLayout = test::TRawLayout::OlympusPacked12;
  const auto bytes = [&](int w, int h, const std::vector<std::uint16_t>& values) {
    return test::BuildLayoutRaw(kLayout, w, h, test::LayoutData(kLayout, w, h, values));
  };
  const std::string probe = dir.File("probe.orf");
  test::WriteFile(probe, bytes(600, 400, std::vector<std::uint16_t>(600 * 400, 1000)));
  double white = 0, black = 0;
  LibraryLevels(probe, white, black);
  const TRawMetadata meta = TRawFile(probe, nullptr).Metadata();
  const float* mul = meta.CamMul[0] > 0 ? meta.CamMul : meta.PreMul;
  ASSERT_GT(white, 3800) << "the clips lie below the white";

  struct TLook {
    double Mean = 0;      // of every value of the picture, 0..1
    double Outside = 0;   // of every value away from the square, 0..1
    double Area[3] = {};  // the square's mean colour inside its edge less `inset`, 8-bit sRGB
    double Library[3] = {};  // the same of the library's own develop
    double White = 0;        // the white our develop takes, with the black
  };
  // The square's inset: 2 photosites, 1 for a square too small for that.
  const auto insetOf = [](const TClipScene& scene) { return scene.Area >= 8 ? 2 : 1; };
  const auto inArea = [&](const TClipScene& scene, int x, int y, int inset) {
    const int x0 = scene.Width / 2 - scene.Area / 2 + inset, y0 = scene.Height / 2 - scene.Area / 2 + inset;
    return x >= x0 && x < x0 + scene.Area - 2 * inset && y >= y0 && y < y0 + scene.Area - 2 * inset;
  };
  // The library's own develop, its rule for the white as it has it: linear sRGB, camera white
  // balance, its homogeneity-directed demosaic, highlights clipped.
  const auto libraryArea = [&](const std::string& path, const TClipScene& scene, double (&area)[3]) {
    const TLibRawApi& api = LibRawApi();
    libraw_data_t* h = api.init(0);
    libraw_processed_image_t* image = nullptr;
    if (api.open_file(h, path.c_str()) == 0 && api.unpack(h) == 0) {
      h->params.use_camera_wb = 1;
      h->params.output_color = 1;
      h->params.output_bps = 16;
      h->params.gamm[0] = h->params.gamm[1] = 1;
      h->params.no_auto_bright = 1;
      h->params.user_qual = 3;
      h->params.highlight = 0;
      int error = 0;
      if (api.dcraw_process(h) == 0) image = api.dcraw_make_mem_image(h, &error);
    }
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->width, scene.Width);
    const auto* values = reinterpret_cast<const std::uint16_t*>(image->data);
    double sum[3] = {0, 0, 0};
    std::int64_t inside = 0;
    for (int y = 0; y < image->height; ++y)
      for (int x = 0; x < image->width; ++x)
        if (inArea(scene, x, y, insetOf(scene))) {
          for (int k = 0; k < 3; ++k)
            sum[k] += 255.0 * PerceptualEncode(values[(static_cast<std::size_t>(y) * image->width + x) * 3 + k] / 65535.0);
          ++inside;
        }
    for (int k = 0; k < 3; ++k) area[k] = inside > 0 ? sum[k] / double(inside) : 0;
    api.dcraw_clear_mem(image);
    api.close(h);
  };
  const auto develop = [&](const TClipScene& scene, bool library) {
    const std::string path = dir.File("clip.orf");
    const std::vector<std::uint16_t> values = ClipSceneValues(scene, cell, mul, black, white);
    test::WriteFile(path, bytes(scene.Width, scene.Height, values));
    TRawFile file(path, nullptr);
    TRawDevelopOptions options = TRawDevelopOptions::Default();
    options.Linear = true;
    options.OutputColor = 1;
    const ILinearImage image = file.DevelopLinear(options, nullptr);
    EXPECT_EQ(image->Width(), scene.Width);
    TLook look;
    double sum = 0, outside = 0, area[3] = {0, 0, 0};
    std::int64_t inside = 0, away = 0;
    for (int y = 0; y < image->Height(); ++y)
      for (int x = 0; x < image->Width(); ++x) {
        const std::uint16_t* p = image->Row(y) + 3 * x;
        sum += p[0] + p[1] + p[2];
        if (inArea(scene, x, y, insetOf(scene))) {
          for (int k = 0; k < 3; ++k) area[k] += 255.0 * PerceptualEncode(p[k] / 65535.0);
          ++inside;
        }
        if (!inArea(scene, x, y, -8)) {
          outside += p[0] + p[1] + p[2];
          ++away;
        }
      }
    look.Mean = sum / (3.0 * 65535.0 * image->Width() * image->Height());
    look.Outside = outside / (3.0 * 65535.0 * double(away));
    for (int k = 0; k < 3; ++k) look.Area[k] = inside > 0 ? area[k] / double(inside) : 0;
    if (library) libraryArea(path, scene, look.Library);
    // The white, as our develop judges it from the same values.
    TBayerSource source;
    source.Values = values.data();
    source.Pitch = source.RawWidth = source.Width = scene.Width;
    source.RawHeight = source.Height = scene.Height;
    source.Black = static_cast<unsigned>(black);
    source.White = static_cast<unsigned>(white);
    for (int k = 0; k < 4; ++k) source.Multipliers[k] = mul[k] > 0 ? mul[k] : mul[1];
    look.White = black + BayerWhiteRange(source);
    return look;
  };
  // The scene without square, hot photosites or cells, at the size and peak of each.
  std::vector<std::pair<TClipScene, TLook>> plain;
  const auto plainLook = [&](const TClipScene& scene) {
    for (const auto& [s, look] : plain)
      if (s.Width == scene.Width && s.Height == scene.Height && s.Peak == scene.Peak) return look;
    TClipScene s;
    s.Width = scene.Width;
    s.Height = scene.Height;
    s.Peak = scene.Peak;
    plain.emplace_back(s, develop(s, false));
    return plain.back().second;
  };

  std::string table =
      "scene                                                             size       ours: blown area (sRGB)  e     white   "
      "brightness  library: blown area  e\n";
  const auto spreadOf = [](const double (&c)[3]) { return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}); };
  const auto row = [&](const TClipScene& scene, const TLook& look, double gain) {
    const double implied = look.White;
    char size[32], brightness[32] = "", line[320];
    std::snprintf(size, sizeof size, "%d x %d", scene.Width, scene.Height);
    if (gain > 0) std::snprintf(brightness, sizeof brightness, "x %.4f", gain);
    if (scene.Area > 0 && scene.Noise == 0)
      std::snprintf(line, sizeof line, "%-65s %-11s %5.1f %5.1f %5.1f    %4.1f  %6.1f  %-8s    %5.1f %5.1f %5.1f  %4.1f\n",
                    scene.Name.c_str(), size, look.Area[0], look.Area[1], look.Area[2], spreadOf(look.Area), implied,
                    brightness, look.Library[0], look.Library[1], look.Library[2], spreadOf(look.Library));
    else
      std::snprintf(line, sizeof line, "%-65s %-11s                                %6.1f  %s\n", scene.Name.c_str(),
                    size, implied, brightness);
    table += line;
  };

  // Blown areas.
  std::vector<TClipScene> blown;
  const auto add = [&](std::string name, int w, int h, int area, std::array<int, 3> clip) -> TClipScene& {
    TClipScene c;
    c.Name = std::move(name);
    c.Width = w;
    c.Height = h;
    c.Area = area;
    std::copy(clip.begin(), clip.end(), c.Clip);
    blown.push_back(c);
    return blown.back();
  };
  add("clip exactly at 3700", 600, 400, 60, {3700, 3700, 3700});
  add("clip 3700 +-3", 600, 400, 60, {3700, 3700, 3700}).Jitter = 3;
  add("clip 3700 +-10", 600, 400, 60, {3700, 3700, 3700}).Jitter = 10;
  add("colours clip at 3725, 3700, 3690", 600, 400, 60, {3725, 3700, 3690});
  for (const double sigma : {2.0, 4.0}) {
    TClipScene& c = add("clip spread around 3700, sigma " + std::to_string(int(sigma)) + ", one at the top", 600, 400,
                        60, {3700, 3700, 3700});
    c.Sigma = sigma;
    c.TopOne = true;
  }
  add("a 12 x 12 lamp in 3 MP", 2000, 1500, 12, {3700, 3700, 3700});
  add("a 24 x 24 lamp in 3 MP, colours at 3725, 3700, 3690", 2000, 1500, 24, {3725, 3700, 3690});
  add("a 4 x 4 lamp in 3 MP", 2000, 1500, 4, {3700, 3700, 3700});
  add("exact clip at 3700", 2000, 1500, 200, {3700, 3700, 3700});
  add("clip spread sigma 30", 2000, 1500, 200, {3700, 3700, 3700}).Sigma = 30;
  add("clip spread sigma 16 at 24 MP", 6000, 4000, 600, {3700, 3700, 3700}).Sigma = 16;
  add("green clips at 3600 (red, blue 3700)", 2000, 1500, 200, {3700, 3600, 3700});
  add("green clips at 3400 (red, blue 3700)", 2000, 1500, 200, {3700, 3400, 3700});
  add("red and blue clip at 3600, green 3700", 2000, 1500, 200, {3600, 3700, 3600});
  {
    TClipScene& c = add("one stuck photosite at 3900 above a clip at 3700", 2000, 1500, 200, {3700, 3700, 3700});
    c.Stuck = 1;
    c.StuckAt = 3900;
  }
  {
    TClipScene& c = add("three stuck at 3800 above a clip at 3700", 2000, 1500, 200, {3700, 3700, 3700});
    c.Stuck = 3;
    c.StuckAt = 3800;
  }
  for (const TClipScene& scene : blown) {
    SCOPED_TRACE(scene.Name);
    const TLook look = develop(scene, true);
    // An exact clip's brightness against the white it implies: the lowest of its colours' clips at
    // their white balance, where every colour reaches white. (The 24 MP row is not developed twice.)
    const bool exact = scene.Sigma == 0 && scene.Jitter == 0 && !scene.TopOne;
    double gain = 0;
    if (exact) {
      const float lowest = std::min({mul[0], mul[1], mul[2]});
      double clip = white;
      for (int k = 0; k < 3; ++k) clip = std::min(clip, black + (scene.Clip[k] - black) * mul[k] / lowest);
      gain = look.Outside / (plainLook(scene).Outside * (white - black) / (clip - black));
      EXPECT_NEAR(gain, 1.0, 0.01) << "the clip's own value is the white";
    }
    row(scene, look, gain);
    EXPECT_LE(spreadOf(look.Area), 5.0) << "neutral";
    EXPECT_GE(std::min({look.Area[0], look.Area[1], look.Area[2]}), 240.0) << "white";
  }

  // Hot photosites and hot cells against the same scene without them.
  for (const bool oneValue : {false, true})
    for (const int hot : {20, 200, 2000}) {
      TClipScene scene;
      if (hot == 2000) scene.Width = 2000, scene.Height = 1500;
      scene.Hot = hot;
      scene.HotOneValue = oneValue;
      scene.Name = std::to_string(hot) + " hot photosites at 81 %" + (oneValue ? ", one value" : "");
      SCOPED_TRACE(scene.Name);
      const TLook look = develop(scene, false);
      const double gain = look.Mean / plainLook(scene).Mean;
      row(scene, look, gain);
      EXPECT_NEAR(gain, 1.0, 0.01);
    }
  for (const int clusters : {1, 3}) {
    TClipScene scene;
    scene.Clusters = clusters;
    scene.Name = std::to_string(clusters) + " hot 2 x 2 cells at 3800";
    SCOPED_TRACE(scene.Name);
    const TLook look = develop(scene, false);
    const double gain = look.Mean / plainLook(scene).Mean;
    row(scene, look, gain);
    EXPECT_NEAR(gain, 1.0, 0.01);
  }
  // Photos that peak at 85, 95 and 99 % without a clip, against the same scene at 45 %.
  for (const double peak : {0.85, 0.95, 0.99}) {
    TClipScene scene;
    scene.Name = "an unclipped photo that peaks at " + std::to_string(int(peak * 100 + 0.5)) + " %";
    scene.Peak = peak;
    SCOPED_TRACE(scene.Name);
    TClipScene reference = scene;
    reference.Peak = 0.45;
    const TLook look = develop(scene, false);
    const double gain = look.Mean / (plainLook(reference).Mean * peak / 0.45);
    row(scene, look, gain);
    EXPECT_NEAR(gain, 1.0, 0.01);
  }
  // An unclipped patch equal in every raw colour, which the white balance makes a colour, with
  // 1 % noise: the rest of the photo keeps its brightness.
  for (const double share : {0.80, 0.85, 0.90}) {
    const int level = static_cast<int>(std::lround(black + share * (white - black)));
    TClipScene& scene = add("an unclipped patch at " + std::to_string(int(share * 100 + 0.5)) +
                                " %, equal in every raw colour, 1 % noise",
                            600, 400, 60, {level, level, level});
    scene.Noise = 0.01;
    SCOPED_TRACE(scene.Name);
    const TLook look = develop(scene, false);
    const double gain = look.Outside / plainLook(scene).Outside;
    row(scene, look, gain);
    EXPECT_NEAR(gain, 1.0, 0.01);
  }
  std::printf("%s", table.c_str());
}

// One predicate decides which photos our develop takes, over every layout of the fixtures; the
// others are the library's, as before (which cannot develop our X-Trans file at all).
TEST_F(BayerDevelop, OnePredicateDecidesWhoDevelops) {
  for (const TCase& c : cases_) {
    SCOPED_TRACE(c.Name);
    TSeen seen;
    TRawFile file(c.Path, nullptr, LibRawApi(), kRawOpenDeadline, seen.Observer());
    TRawDevelopOptions options = TRawDevelopOptions::Default();
    options.Linear = true;
    options.OutputColor = 4;
    bool developed = true;
    try {
      file.DevelopLinear(options, nullptr);
    } catch (const ERawError& e) {
      EXPECT_FALSE(c.Ours) << e.what();
      developed = false;
    }
    EXPECT_EQ(seen.Ours, c.Ours);
    if (!developed) continue;
    // A picture ours does not make is the library's even of a photo ours takes.
    seen.Ours = false;
    options.Linear = false;
    EXPECT_NO_THROW(file.Develop(options)) << "16-bit on the sRGB curve";
    EXPECT_FALSE(seen.Ours);
  }
}

// An export reads ahead only the sensor data the library unpacks, on one core: those our decoder
// takes it decodes at the develop itself, on every core, and they wait in no memory meanwhile.
TEST_F(BayerDevelop, PrepareReadsAheadOnlyWhatTheLibraryUnpacks) {
  constexpr unsigned kLibraryLoad = 1u << 3;  // the library's stage that reads the sensor data
  for (const TCase& c : cases_) {
    if (!c.Ours) continue;
    SCOPED_TRACE(c.Name);
    bool decoded = false, loaded = false;
    TRawFile file(c.Path, nullptr, LibRawApi(), kRawOpenDeadline, [&](const TRawStep& step) {
      if (step.Ours != nullptr && std::strcmp(step.Ours, kRawStepDecode) == 0) decoded = true;
      if (step.LibraryStage == kLibraryLoad) loaded = true;
    });
    TRawDevelopOptions options = TRawDevelopOptions::Default();
    options.Linear = true;
    options.OutputColor = 4;
    file.Prepare(options);
    const bool loadedAhead = loaded;
    EXPECT_FALSE(decoded);
    loaded = false;
    file.DevelopLinear(options, nullptr);
    EXPECT_NE(loadedAhead, decoded) << "the values are read once, ahead by the library or at the develop by ours";
    EXPECT_FALSE(loaded);
    if (c.OurDecoder) {
      EXPECT_TRUE(decoded);
    }
  }
}

// The same bytes for any number of threads, in each of the develop's forms.
TEST_F(BayerDevelop, TheSameBytesOnAnyNumberOfThreads) {
  for (const TCase& c : cases_) {
    if (!c.Ours) continue;
    SCOPED_TRACE(c.Name);
    TRawFile file(c.Path, nullptr);
    TRawDevelopOptions options = TRawDevelopOptions::Default();
    options.Linear = true;
    options.OutputColor = 4;
    for (const bool half : {false, true}) {
      options.HalfSize = half;
      const std::vector<std::uint16_t> all = Values(file.DevelopLinear(options, nullptr));
      TParallelLimit one(1);
      EXPECT_EQ(Values(file.DevelopLinear(options, nullptr)), all) << (half ? "half size" : "full size");
    }
  }
}

// A develop told that only a box of the upright picture will be read gives that box the whole
// develop's bytes, in every orientation and wherever the box cuts the tiles, and makes nothing else.
TEST(BayerDevelopBox, TheBoxGetsTheWholeDevelopsBytesAndNothingElseIsMade) {
  const int rawW = 1300, rawH = 700;
  std::vector<std::uint16_t> values(static_cast<std::size_t>(rawW) * rawH);
  std::uint32_t state = 12345;
  for (std::uint16_t& v : values) {
    state = state * 1664525u + 1013904223u;
    v = static_cast<std::uint16_t>(64 + (state >> 20) % 4000);
  }
  TBayerSource s;
  s.Values = values.data();
  s.Pitch = rawW;
  s.RawWidth = rawW;
  s.RawHeight = rawH;
  s.Left = 3;
  s.Top = 2;
  s.Width = rawW - 7;
  s.Height = rawH - 5;
  s.Black = 64;
  s.White = 4095;
  s.Multipliers[0] = 2.1f;
  s.Multipliers[2] = 1.6f;
  constexpr std::uint16_t kUntouched = 0xABCD;
  for (int flip : {0, 1, 2, 3, 4, 5, 6, 7}) {
    s.Flip = flip;
    int w = 0, h = 0;
    BayerDevelopSize(s, false, w, h);
    const std::ptrdiff_t pitch = std::ptrdiff_t{w} * 6;
    std::vector<std::uint16_t> whole(static_cast<std::size_t>(w) * h * 3);
    ASSERT_TRUE(DevelopBayer(s, {}, reinterpret_cast<std::uint8_t*>(whole.data()), pitch, nullptr));
    const TPixelBox boxes[] = {{0, 0, 1, 1}, {w - 1, h - 1, w, h}, {w / 2, h / 3, w / 2 + 40, h / 3 + 7},
                               {10, 20, w - 30, h - 40}, {0, 0, w, h}, {w - 5, 0, w, h}};
    for (const TPixelBox& box : boxes) {
      SCOPED_TRACE(testing::Message() << "flip " << flip << ", box " << box.Left << "," << box.Top << " - "
                                      << box.Right << "," << box.Bottom);
      std::vector<std::uint16_t> part(whole.size(), kUntouched);
      TBayerDevelopOptions options;
      options.Needed = box;
      ASSERT_TRUE(DevelopBayer(s, options, reinterpret_cast<std::uint8_t*>(part.data()), pitch, nullptr));
      std::int64_t left = 0, wrong = 0, missing = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const std::size_t i = (static_cast<std::size_t>(y) * w + x) * 3;
          const bool untouched = part[i] == kUntouched && part[i + 1] == kUntouched && part[i + 2] == kUntouched;
          const bool in = x >= box.Left && x < box.Right && y >= box.Top && y < box.Bottom;
          if (untouched) {
            ++left;
            missing += in ? 1 : 0;
          } else if (!std::equal(whole.begin() + i, whole.begin() + i + 3, part.begin() + i)) {
            ++wrong;
          }
        }
      EXPECT_EQ(missing, 0);
      EXPECT_EQ(wrong, 0);
      // Nothing outside the box is made.
      EXPECT_EQ(left, std::int64_t{w} * h - std::int64_t{box.Right - box.Left} * (box.Bottom - box.Top));
    }
  }
}

}  // namespace
}  // namespace orvid
