// Every vector target the pixel kernels run at gives the same bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/UCpuLevels.h"
#include "core/UDopFile.h"
#include "core/UEditState.h"
#include "export/ExportPictures.h"
#include "export/UExporter.h"
#include "fixtures/RawLayoutBuilder.h"
#include "fixtures/TempDir.h"
#include "fixtures/TiffBuilder.h"
#include "render/UEditedPicture.h"

namespace orvid {
namespace {

// Sensor values with gradients, edges, noise and a blown patch that clips below the white.
std::vector<std::uint16_t> SensorValues(int w, int h, int top) {
  std::vector<std::uint16_t> v(static_cast<std::size_t>(w) * h);
  std::uint32_t seed = 99;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      double level = 0.1 + 0.6 * x / w + 0.2 * ((x / 23 + y / 17) % 2) + (seed >> 24) / 4096.0;
      if (std::abs(x - w / 2) < 20 && std::abs(y - h / 2) < 20) level = 0.93;
      v[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint16_t>(level * top * ((x + y) % 2 == 0 ? 1.0 : 0.6));
    }
  return v;
}

// A 14-bit DNG of those values.
std::string SensorDng(int w, int h) {
  test::TDngOptions dng;
  dng.width = w;
  dng.height = h;
  dng.whiteLevel = 16383;
  dng.pixels = SensorValues(w, h, 16383);
  return test::BuildDng(dng);
}

// Each target below the machine's best makes `top`, byte for byte.
void ExpectEveryLowerTargetMakes(const std::vector<std::string>& top,
                                 const std::function<std::vector<std::string>(TCpuTarget)>& make) {
  const std::vector<TCpuTarget> targets = CpuTargets();
  for (std::size_t t = 1; t < targets.size(); ++t) {
    SCOPED_TRACE(CpuTargetName(targets[t]));
    const std::vector<std::string> lower = make(targets[t]);
    ASSERT_EQ(lower.size(), top.size());
    for (std::size_t i = 0; i < top.size(); ++i) EXPECT_TRUE(lower[i] == top[i]) << "output " << i;
  }
}

// An edit that runs every kernel of the export: the look with the vignette and grain, all the
// detail filters.
IEditState EveryKernelEdit() {
  return test::EveryDetailFilter()->Apply({
      TEditChange::Number("g.exposure", 0.3),
      TEditChange::Number("g.contrast", 15),
      TEditChange::Number("g.saturation", 10),
      TEditChange::Number("g.vigAmount", -30),
      TEditChange::Number("g.grainAmount", 20),
  });
}

// A RAW photo of each kind (a DNG our decoder reads, an ORF whose white our develop judges) exported
// to an 8-bit JPEG and a 16-bit TIFF, and the edited picture the thumbnails and caches draw, at each
// target up to the machine's: the same bytes as at the machine's own. Their digests are printed, so
// that the bytes of builds by other compilers and of the portable build can be compared too.
TEST(CpuLevels, EveryTargetGivesTheSameBytes) {
  test::TTempDir dir;
  constexpr int w = 600, h = 400;
  std::vector<std::string> photos = {dir.File("photo.dng"), dir.File("photo.orf")};
  test::WriteFile(photos[0], SensorDng(w, h));
  const test::TRawLayout orf = test::TRawLayout::OlympusPacked12;
  test::WriteFile(photos[1], test::BuildLayoutRaw(orf, w, h, test::LayoutData(orf, w, h, SensorValues(w, h, 4000))));
  for (const std::string& photo : photos) WriteDopEdit(photo, EveryKernelEdit());

  TExportSettings jpeg = DefaultExportSettings();
  jpeg.Format = efJpeg;
  jpeg.Folder = xfCustom;
  jpeg.Quality = 90;
  jpeg.Sharpen = shScreen;
  TExportSettings tiff = jpeg;
  tiff.Format = efTiff;
  tiff.BitDepth = 16;
  tiff.Space = osAdobeRgb;

  // Everything one target makes, in one list of byte strings.
  const auto make = [&](TCpuTarget target) {
    const TCpuTargetCap cap(target);
    std::vector<std::string> out;
    for (const TExportSettings* settings : {&jpeg, &tiff}) {
      TExportSettings s = *settings;
      s.CustomFolder = dir.File(std::string(CpuTargetName(target)) + "-" + std::string(ExportExtensions[s.Format]));
      for (const std::string& photo : photos) {
        const TExportOutcome done = ExportPhoto(photo, 1, 1, s, {}, {}, nullptr);
        EXPECT_EQ(done.Kind, okDone) << done.Message;
        out.push_back(test::ReadFile(done.Target));
      }
    }
    TDevelopedSource source = DevelopSource(photos[1], nullptr);
    IBgraPicture picture;
    EXPECT_TRUE(RenderEditedPicture(source.Image, EveryKernelEdit(), source.WhiteBalance, 300, picture));
    if (picture)
      out.emplace_back(reinterpret_cast<const char*>(picture->Row(0)),
                       static_cast<std::size_t>(picture->Pitch()) * picture->Height());
    return out;
  };
  const std::vector<std::string> top = make(CpuTargets().front());
  // Their digests, to compare with those another build prints (GCC, clang, the portable build).
  for (std::size_t i = 0; i < top.size(); ++i) {
    std::uint64_t digest = 14695981039346656037ull;  // FNV-1a
    for (const char byte : top[i]) digest = (digest ^ static_cast<unsigned char>(byte)) * 1099511628211ull;
    std::printf("output %zu: %zu bytes, digest %016llx\n", i, top[i].size(), static_cast<unsigned long long>(digest));
  }
  if (CpuTargets().size() < 2) GTEST_SKIP() << "this build or processor runs one target only";
  ExpectEveryLowerTargetMakes(top, make);
}

// A turned 16:9 crop through a lens that bends the picture, moves red and blue apart and darkens
// the corners, exported to an 8-bit JPEG and a 16-bit TIFF: the rows sampled through the geometry
// and the lens give the same bytes at every target.
TEST(CpuLevels, TurnedCropThroughALensGivesTheSameBytes) {
  if (CpuTargets().size() < 2) GTEST_SKIP() << "this build or processor runs one target only";
  test::TTempDir dir;
  const std::string photo = dir.File("photo.dng");
  test::WriteFile(photo, SensorDng(600, 400));
  WriteDopEdit(photo, EmptyEditState()->Apply({
                          TEditChange::Number("g.angle", 2.5),
                          TEditChange::Number("g.cropAspect", 4),
                          TEditChange::Number("g.cropL", 0.05),
                          TEditChange::Number("g.cropT", 0.1),
                          TEditChange::Number("g.cropR", 0.95),
                          TEditChange::Number("g.cropB", 0.85),
                          TEditChange::Number("g.lensManDist", 30),
                          TEditChange::Number("g.lensManCaR", 80),
                          TEditChange::Number("g.lensManCaB", -60),
                          TEditChange::Number("g.lensManVig", 40),
                      }));
  TExportSettings jpeg = DefaultExportSettings();
  jpeg.Format = efJpeg;
  jpeg.Folder = xfCustom;
  jpeg.Quality = 95;
  TExportSettings tiff = jpeg;
  tiff.Format = efTiff;
  tiff.BitDepth = 16;
  const auto make = [&](TCpuTarget target) {
    const TCpuTargetCap cap(target);
    std::vector<std::string> out;
    for (const TExportSettings* settings : {&jpeg, &tiff}) {
      TExportSettings s = *settings;
      s.CustomFolder = dir.File("lens-" + std::string(CpuTargetName(target)) + "-" + std::string(ExportExtensions[s.Format]));
      const TExportOutcome done = ExportPhoto(photo, 1, 1, s, {}, {}, nullptr);
      EXPECT_EQ(done.Kind, okDone) << done.Message;
      out.push_back(test::ReadFile(done.Target));
    }
    return out;
  };
  ExpectEveryLowerTargetMakes(make(CpuTargets().front()), make);
}

}  // namespace
}  // namespace orvid
