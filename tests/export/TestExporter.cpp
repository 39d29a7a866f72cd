#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <csignal>
#include <cstdint>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/UDopFile.h"
#include "core/UEditParams.h"
#include "core/UErrorCause.h"
#include "core/UErrors.h"
#include "core/UFileUtil.h"
#include "core/UParallel.h"
#include "develop/UPixelBufferPool.h"
#include "export/ExportPictures.h"
#include "export/GifOracle.h"
#include "export/JpegOracle.h"
#include "export/UExporter.h"
#include "fixtures/DirList.h"
#include "fixtures/ExportPeakOf.h"
#include "fixtures/FileFaults.h"
#include "fixtures/RasterBuilder.h"
#include "fixtures/RunProgram.h"
#include "fixtures/TempDir.h"
#include "fixtures/TiffBuilder.h"

namespace orvid {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const std::string kData = ORVID_TEST_DATA;

// A JPEG photo written by libjpeg-turbo: gradients, an edge and noise, or one flat colour.
std::string WriteJpegPhoto(const std::string& path, int w, int h, int flat = -1) {
  test::TJpegSpec s;
  s.width = w;
  s.height = h;
  const TExportBitmap gradient = test::GradientPicture(w, h, 8, 4);
  s.samples.assign(gradient.Pixels.begin(), gradient.Pixels.end());
  if (flat >= 0) std::fill(s.samples.begin(), s.samples.end(), static_cast<std::uint8_t>(flat));
  s.quality = 92;
  test::WriteFile(path, test::BuildJpeg(s));
  return path;
}

Bytes ReadBytes(const std::string& path) {
  const std::string s = test::ReadFile(path);
  return Bytes(s.begin(), s.end());
}

TExportSettings JpegSettings() {
  TExportSettings s = DefaultExportSettings();
  s.Format = efJpeg;
  s.Folder = xfSameFolder;
  s.Conflict = xcRename;
  s.Quality = 85;
  return s;
}

// Settings of that format that write the camera's facts into the subfolder "out".
TExportSettings CameraFactsIntoOut(TExportFormat format) {
  TExportSettings s = JpegSettings();
  s.Format = format;
  s.Folder = xfSubfolder;
  s.Subfolder = "out";
  s.Metadata = xmCamera;
  return s;
}

// What an export leaves while it writes: "<target>.part-<random letters>".
std::vector<std::string> PartFiles(const std::string& dir) {
  std::vector<std::string> out;
  for (const std::string& f : ListFolderFiles(dir))
    if (f.find(".part") != std::string::npos) out.push_back(f);
  return out;
}

TEST(Exporter, TargetPaths) {
  test::TTempDir dir;
  const std::string d = dir.Path();
  test::WriteFile(dir.File("a.jpg"), "old a");
  test::WriteFile(dir.File("a (2).jpg"), "old a2");
  fs::create_directory(dir.File("other"));
  fs::create_symlink(dir.File("a.jpg"), dir.File("other/a.jpg"));
  fs::create_symlink(dir.File("nowhere"), dir.File("dangling.jpg"));
  struct TCase {
    std::string folder, base, source;
    TExportConflict rule;
    bool proceed;
    std::string target;
    bool replace;
  };
  const TCase cases[] = {
      {d, "new", "", xcRename, true, d + "/new.jpg", false},
      {d, "a", "", xcRename, true, d + "/a (3).jpg", false},
      {d, "a", "", xcSkip, false, d + "/a.jpg", false},
      {d, "a", "", xcOverwrite, true, d + "/a.jpg", true},
      // The photo's own file is renamed around whatever the rule, by its path or through a link.
      {d, "a", d + "/a.jpg", xcOverwrite, true, d + "/a (3).jpg", false},
      {d, "a", d + "/a.jpg", xcSkip, true, d + "/a (3).jpg", false},
      {d, "a", d + "/a.jpg|2", xcOverwrite, true, d + "/a (3).jpg", false},
      {d + "/other", "a", d + "/a.jpg", xcOverwrite, true, d + "/other/a (2).jpg", false},
      {d + "/other", "a", d + "/A.jpg", xcOverwrite, true, d + "/other/a.jpg", true},
      // A link that leads nowhere still takes the name.
      {d, "dangling", "", xcRename, true, d + "/dangling (2).jpg", false},
  };
  for (const TCase& c : cases) {
    std::string target;
    bool replace = !c.replace;
    EXPECT_EQ(TargetPathFor(c.folder, c.base, "jpg", c.rule, c.source, target, &replace), c.proceed)
        << c.base << " rule " << int(c.rule) << " source " << c.source;
    EXPECT_EQ(target, c.target) << c.base << " rule " << int(c.rule) << " source " << c.source;
    EXPECT_EQ(replace, c.replace) << c.base << " rule " << int(c.rule) << " source " << c.source;
  }
  // Every number taken: a clear failure, nothing overwritten.
  for (int n = 2; n <= 9999; ++n) test::WriteFile(dir.File("full (" + std::to_string(n) + ").png"), "");
  test::WriteFile(dir.File("full.png"), "");
  std::string target;
  EXPECT_THROW(TargetPathFor(d, "full", "png", xcRename, "", target), EFileError);
}

TEST(Exporter, ExportFolders) {
  TExportSettings s = JpegSettings();
  const std::string key = "/photos/day/a.jpg";
  s.Folder = xfSubfolder;
  const std::pair<std::string, std::string> subfolders[] = {
      {"..", "/photos/day/Export"},      {".", "/photos/day/Export"},  {"   ", "/photos/day/Export"},
      {"", "/photos/day/Export"},        {"raw/jpg", "/photos/day/raw_jpg"}, {"a:b\\c", "/photos/day/a_b_c"},
      {" web ", "/photos/day/ web "}, {"../up", "/photos/day/.._up"}};
  for (const auto& [text, want] : subfolders) {
    s.Subfolder = text;
    EXPECT_EQ(ExportFolderFor(key, s), want) << text;
  }
  EXPECT_EQ(ExportFolderFor(key + "|3", s), "/photos/day/.._up");
  s.Folder = xfSameFolder;
  EXPECT_EQ(ExportFolderFor(key + "|3", s), "/photos/day");
  s.Folder = xfCustom;
  s.CustomFolder = "/out/web";
  EXPECT_EQ(ExportFolderFor(key, s), "/out/web");
  s.CustomFolder = "  ";
  EXPECT_EQ(ExportFolderFor(key, s), "/photos/day");
  // A relative folder would land wherever the program runs.
  s.CustomFolder = "out/web";
  EXPECT_THROW(ExportFolderFor(key, s), EFileError);
}

TEST(Exporter, CommitKeepsWhatAppearedMeanwhile) {
  test::TTempDir dir;
  const std::string d = dir.Path();
  // Replacing: one rename over the old file.
  test::WriteFile(dir.File("a.jpg"), "old");
  test::WriteFile(dir.File("a.jpg.part"), "new");
  EXPECT_EQ(CommitExportFile(dir.File("a.jpg.part"), d, "a", "jpg", dir.File("a.jpg"), true), dir.File("a.jpg"));
  EXPECT_EQ(test::ReadFile(dir.File("a.jpg")), "new");
  EXPECT_FALSE(FileExists(dir.File("a.jpg.part")));
  // A name taken between the check and the commit survives; the file takes the next number.
  test::WriteFile(dir.File("b.jpg"), "theirs");
  test::WriteFile(dir.File("b (2).jpg"), "theirs too");
  test::WriteFile(dir.File("b.jpg.part"), "ours");
  EXPECT_EQ(CommitExportFile(dir.File("b.jpg.part"), d, "b", "jpg", dir.File("b.jpg"), false), dir.File("b (3).jpg"));
  EXPECT_EQ(test::ReadFile(dir.File("b.jpg")), "theirs");
  EXPECT_EQ(test::ReadFile(dir.File("b (2).jpg")), "theirs too");
  EXPECT_EQ(test::ReadFile(dir.File("b (3).jpg")), "ours");
  // A failing rename leaves both files as they were.
  test::WriteFile(dir.File("c.jpg"), "old");
  test::WriteFile(dir.File("c.jpg.part"), "new");
  for (const bool replace : {true, false}) {
    test::TFileFault fault(fcRename, EIO, "c.jpg");
    EXPECT_THROW(CommitExportFile(dir.File("c.jpg.part"), d, "c", "jpg", dir.File("c.jpg"), replace), EFileError);
    EXPECT_EQ(test::ReadFile(dir.File("c.jpg")), "old");
    EXPECT_EQ(test::ReadFile(dir.File("c.jpg.part")), "new");
  }
}

// The search finds the highest quality that fits, in at most 2 + 7 encodes.
TEST(Exporter, SizeLimitSearch) {
  // Sizes that grow with the quality, with a plateau.
  const auto size = [](int q) { return static_cast<std::size_t>(1000 + 37 * q + (q > 60 ? 500 : 0)); };
  for (const int start : {1, 2, 50, 90, 100, 0, 150})
    for (std::int64_t limit = 900; limit <= 5300; limit += 53) {
      int calls = 0;
      int quality = 0;
      bool over = false;
      const Bytes bytes = FitQuality(
          start, limit, [&](int q) { ++calls; return Bytes(size(q), static_cast<std::uint8_t>(q)); }, quality, over);
      const int q0 = std::clamp(start, 1, 100);
      int best = 0;
      for (int q = 1; q <= q0; ++q)
        if (static_cast<std::int64_t>(size(q)) <= limit) best = q;
      EXPECT_EQ(quality, best == 0 ? 1 : best) << start << " " << limit;
      EXPECT_EQ(over, best == 0) << start << " " << limit;
      EXPECT_EQ(bytes, Bytes(size(quality), static_cast<std::uint8_t>(quality)));
      EXPECT_LE(calls, q0 == 1 ? 1 : 9) << start << " " << limit;
    }
  // Real JPEG files of a small picture against every quality.
  const TExportBitmap picture = test::GradientPicture(96, 64, 8, 2);
  TExportSettings s = NormalizeForExport(JpegSettings());
  std::vector<std::size_t> sizes(101);
  for (int q = 1; q <= 100; ++q) {
    TMemorySink sink;
    s.Quality = q;
    EncodeToStream(picture, {}, s, sink);
    sizes[static_cast<std::size_t>(q)] = sink.Size();
  }
  s.Quality = 90;
  for (const std::int64_t limit : {std::int64_t{1}, std::int64_t(sizes[1]), std::int64_t(sizes[40]) + 1,
                                   std::int64_t(sizes[75]), std::int64_t(sizes[90])}) {
    int quality = 0;
    bool over = false;
    const Bytes file = FitToMaxSize(picture, {}, s, limit, quality, over);
    int best = 0;
    for (int q = 1; q <= 90; ++q)
      if (static_cast<std::int64_t>(sizes[static_cast<std::size_t>(q)]) <= limit) best = q;
    EXPECT_EQ(quality, std::max(best, 1)) << limit;
    EXPECT_EQ(over, best == 0) << limit;
    EXPECT_EQ(file.size(), sizes[static_cast<std::size_t>(quality)]);
    EXPECT_TRUE(test::ReadJpegWithLibjpeg(file).Ok);
  }
}

// Exporting a JPEG over itself: the photo stays byte for byte, the export takes the next name.
TEST(Exporter, NeverOverwritesTheSource) {
  test::TTempDir dir;
  const std::string photo = WriteJpegPhoto(dir.File("a.jpg"), 120, 80);
  fs::create_directory(dir.File("links"));
  fs::create_symlink(photo, dir.File("links/a.jpg"));
  const Bytes before = ReadBytes(photo);
  TExportSettings s = JpegSettings();
  s.Conflict = xcOverwrite;
  const TExportOutcome out = ExportPhoto(photo, 1, 1, s, {}, {}, nullptr);
  ASSERT_EQ(out.Kind, okDone) << out.Message;
  EXPECT_EQ(out.Target, dir.File("a (2).jpg"));
  EXPECT_EQ(ReadBytes(photo), before);
  // The same through a link in the export folder that leads to the photo.
  s.Folder = xfCustom;
  s.CustomFolder = dir.File("links");
  const TExportOutcome linked = ExportPhoto(photo, 1, 1, s, {}, {}, nullptr);
  ASSERT_EQ(linked.Kind, okDone) << linked.Message;
  EXPECT_EQ(linked.Target, dir.File("links/a (2).jpg"));
  EXPECT_EQ(ReadBytes(photo), before);
  EXPECT_TRUE(fs::is_symlink(dir.File("links/a.jpg")));

  const Bytes file = ReadBytes(out.Target);
  const test::TJpegRead r = test::ReadJpegWithLibjpeg(file);
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(r.Warnings, 0);
  EXPECT_EQ(r.Width, 120);
  EXPECT_EQ(r.Height, 80);
  EXPECT_EQ(out.Width, 120);
  EXPECT_EQ(out.Height, 80);
  EXPECT_EQ(out.Files, 1);
  EXPECT_EQ(out.Bytes, static_cast<std::int64_t>(file.size()));
  EXPECT_EQ(out.Source, photo);
  EXPECT_TRUE(PartFiles(dir.Path()).empty());
  // Skip with the name taken: nothing written, the blocking file named.
  s.Folder = xfSameFolder;
  s.Conflict = xcSkip;
  s.NameTemplate = "a (2)";
  const TExportOutcome skipped = ExportPhoto(photo, 1, 1, s, {}, {}, nullptr);
  EXPECT_EQ(skipped.Kind, okSkipped);
  EXPECT_EQ(skipped.Target, dir.File("a (2).jpg"));
  EXPECT_EQ(skipped.Files, 0);
}

TEST(Exporter, OneFilePerScale) {
  test::TTempDir dir;
  const std::string photo = WriteJpegPhoto(dir.File("wide.jpg"), 4000, 90);
  TExportSettings s = JpegSettings();
  s.Folder = xfSubfolder;
  s.Subfolder = "out";
  s.Scales = {1.0, 2.0, 4.0};
  // Without resizing every scale gives the full size: one file.
  TExportOutcome out = ExportPhoto(photo, 1, 1, s, {}, {}, nullptr);
  ASSERT_EQ(out.Kind, okDone) << out.Message;
  EXPECT_EQ(out.Files, 1);
  EXPECT_EQ(out.Target, dir.File("out/wide.jpg"));
  EXPECT_EQ(ListFolderFiles(dir.File("out")).size(), 1u);

  s.Resize = true;
  s.ResizeMode = rmLongSide;
  s.LongSide = 1000;
  s.Subfolder = "scaled";
  std::vector<double> seen;
  out = ExportPhoto(photo, 1, 1, s, {}, [&](double f) { seen.push_back(f); return true; }, nullptr);
  ASSERT_EQ(out.Kind, okDone) << out.Message;
  EXPECT_EQ(out.Files, 3);
  EXPECT_EQ(out.Target, dir.File("scaled/wide.jpg"));
  EXPECT_EQ(out.Width, 1000);
  std::int64_t total = 0;
  const std::pair<const char*, int> files[] = {{"wide.jpg", 1000}, {"wide@2x.jpg", 2000}, {"wide@4x.jpg", 4000}};
  for (const auto& [name, width] : files) {
    const Bytes file = ReadBytes(dir.File(std::string("scaled/") + name));
    total += static_cast<std::int64_t>(file.size());
    const test::TJpegRead r = test::ReadJpegWithLibjpeg(file);
    ASSERT_TRUE(r.Ok) << name;
    EXPECT_EQ(r.Width, width) << name;
  }
  EXPECT_EQ(out.Bytes, total);
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end() - 1));
  EXPECT_DOUBLE_EQ(seen.back(), 1.0);
  EXPECT_GE(*std::min_element(seen.begin(), seen.end()), 0.12);
}

// The pictures' blocks come back from the pixel-buffer pool holding another photo's pixels: the
// files are byte for byte those made in fresh memory.
TEST(Exporter, FilesDoNotDependOnTheMemoryTheyReuse) {
  test::TTempDir dir;
  std::vector<std::string> photos;
  for (int variant = 0; variant < 2; ++variant) {
    test::TDngOptions dng;
    dng.width = 1200;
    dng.height = 800;
    dng.pixels.resize(static_cast<std::size_t>(dng.width) * dng.height);
    std::uint32_t noise = 3u + static_cast<std::uint32_t>(variant);
    for (std::size_t i = 0; i < dng.pixels.size(); ++i) {
      noise = noise * 1664525u + 1013904223u;
      const std::size_t x = i % 1200, y = i / 1200;
      dng.pixels[i] = static_cast<std::uint16_t>((variant ? 40000 - 30 * x : 20 * (x + y)) + (noise >> 22));
    }
    photos.push_back(dir.File("photo" + std::to_string(variant) + ".dng"));
    test::WriteFile(photos.back(), test::BuildDng(dng));
  }
  TExportSettings s = JpegSettings();
  s.Folder = xfCustom;
  s.Sharpen = shScreen;
  const std::pair<TExportFormat, int> formats[] = {{efJpeg, 8}, {efTiff, 16}};
  for (const auto& [format, depth] : formats) {
    SCOPED_TRACE(ExportExtensions[format]);
    s.Format = format;
    s.BitDepth = depth;
    PixelBufferPool().Clear();
    const std::string ext(ExportExtensions[format]);
    s.CustomFolder = dir.File("fresh-" + ext);
    const TExportOutcome fresh = ExportPhoto(photos[1], 1, 1, s, {}, {}, nullptr);
    ASSERT_EQ(fresh.Kind, okDone) << fresh.Message;
    s.CustomFolder = dir.File("reused-" + ext);
    ASSERT_EQ(ExportPhoto(photos[0], 1, 1, s, {}, {}, nullptr).Kind, okDone);
    EXPECT_GT(PixelBufferPool().KeptCount(), 0);
    // And a linear image of the photo's size, every byte set, comes first; a picture too, given
    // back once the develop is done (during it the pool keeps only linear images).
    {
      std::shared_ptr<TLinearImage> image = TLinearImage::Create(1200, 800, 1200, 800);
      std::fill(image->Pixels(), image->Pixels() + image->Bytes() / 2, std::uint16_t{0x5A5A});
    }
    const int bits = depth;
    const TExportOutcome reused = ExportPhotoFrom(photos[1], 1, 1, s, {}, {}, nullptr, [&] {
      TDevelopedSource source = DevelopSource(photos[1], nullptr);
      TExportBitmap scribbled;
      InitExportBitmapUnset(scribbled, 1200, 800, bits);
      std::fill(scribbled.Pixels.begin(), scribbled.Pixels.end(), std::uint8_t{0x5A});
      return source;
    });
    ASSERT_EQ(reused.Kind, okDone) << reused.Message;
    EXPECT_TRUE(ReadBytes(fresh.Target) == ReadBytes(reused.Target));
  }
}

// While the RAW library's buffers live, the pool keeps no block beside them but the one the
// develop's linear picture takes: what the photo before (or one written beside it) left is freed.
TEST(Exporter, ARawDevelopLeavesNoIdleBlocksBesideTheLibrarysBuffers) {
  test::TTempDir dir;
  test::TDngOptions dng;
  dng.width = 512;
  dng.height = 384;
  dng.pixels.resize(static_cast<std::size_t>(dng.width) * dng.height);
  for (std::size_t i = 0; i < dng.pixels.size(); ++i) dng.pixels[i] = static_cast<std::uint16_t>(100 * (i % 512));
  const std::string photo = dir.File("photo.dng");
  test::WriteFile(photo, test::BuildDng(dng));
  const std::size_t linearBytes = TLinearImage::BufferBytes(512, 384);
  ASSERT_GE(linearBytes, PixelBufferPool().MinBytes());
  TPixelBufferPool& pool = PixelBufferPool();
  pool.Clear();
  void* older = pool.Take(linearBytes);
  void* picture = pool.Take(std::size_t{3} << 20);
  void* coefficients = pool.Take(2 * linearBytes);
  void* newer = pool.Take(linearBytes);
  pool.Give(older, linearBytes);
  pool.Give(picture, std::size_t{3} << 20);
  pool.Give(coefficients, 2 * linearBytes);
  pool.Give(newer, linearBytes);
  ASSERT_EQ(pool.KeptCount(), 4);
  TDevelopedSource source = DevelopSource(photo, nullptr);
  ASSERT_TRUE(source.Image);
  EXPECT_EQ(static_cast<const void*>(source.Image->Pixels()), newer);  // the warmest block, taken again
  EXPECT_EQ(pool.KeptCount(), 0);
  // Once the develop is done the pool keeps as before.
  source = TDevelopedSource();
  EXPECT_EQ(pool.KeptCount(), 1);
  pool.Clear();

  // In an export, the blocks of the photo's bands stay too, one for each the bands take: the photo
  // written beside the develop gives its own back, and this one's bands take them again.
  dng.width = 1024;
  dng.height = 768;
  dng.pixels.assign(static_cast<std::size_t>(dng.width) * dng.height, 0);
  for (std::size_t i = 0; i < dng.pixels.size(); ++i) dng.pixels[i] = static_cast<std::uint16_t>(100 * (i % 512));
  const std::string edited = dir.File("edited.dng");
  test::WriteFile(edited, test::BuildDng(dng));
  WriteDopEdit(edited, EmptyEditState()->Apply({TEditChange::Number("g.sharpAmount", 40),
                                                TEditChange::Number("g.noiseColor", 25)}));
  const TExportSettings s = JpegSettings();
  const TExportPeak peak = test::ExportPeakOf(edited, s, 2);
  ASSERT_GE(peak.BandBlocks, 2);
  const auto band = static_cast<std::size_t>(peak.BandBlockBytes);
  ASSERT_GE(band, pool.MinBytes());
  std::vector<void*> blocks;
  for (int i = 0; i <= peak.BandBlocks; ++i) blocks.push_back(pool.Take(band));
  picture = pool.Take(2 * band);
  for (void* block : blocks) pool.Give(block, band);
  pool.Give(picture, 2 * band);
  ASSERT_EQ(pool.KeptCount(), peak.BandBlocks + 2);
  TPreparedSource prepared = PrepareSource(edited, nullptr);
  PrepareForExport(prepared, s, 2);
  source = DevelopSource(std::move(prepared), nullptr);
  ASSERT_TRUE(source.Image);
  EXPECT_EQ(pool.KeptCount(), peak.BandBlocks);  // the picture and a band block too many freed
  EXPECT_EQ(pool.KeptBytes(), band * static_cast<std::size_t>(peak.BandBlocks));
  source = TDevelopedSource();
  pool.Clear();
}

// An export that reads only part of a RAW photo (a turned crop, at full size and at half) develops
// only that part once the lens facts are known, and writes the files of the whole develop.
TEST(Exporter, ACroppedExportDevelopsOnlyWhatItReads) {
  test::TTempDir dir;
  test::TDngOptions dng;
  dng.width = 1024;
  dng.height = 768;
  dng.pixels.resize(static_cast<std::size_t>(dng.width) * dng.height);
  std::uint32_t noise = 7;
  for (std::size_t i = 0; i < dng.pixels.size(); ++i) {
    noise = noise * 1664525u + 1013904223u;
    dng.pixels[i] = static_cast<std::uint16_t>(200 + 40 * (i % 1024) + (noise >> 22));
  }
  const std::string photo = dir.File("cropped.dng");
  test::WriteFile(photo, test::BuildDng(dng));
  WriteDopEdit(photo, EmptyEditState()->Apply({TEditChange::Number("g.angle", 3),
                                               TEditChange::Number("g.cropL", 0.35),
                                               TEditChange::Number("g.cropT", 0.3),
                                               TEditChange::Number("g.cropR", 0.8),
                                               TEditChange::Number("g.cropB", 0.75)}));
  TExportSettings s = JpegSettings();
  s.Folder = xfCustom;
  s.CustomFolder = dir.File("part");
  s.Scales = {1.0, 0.5};
  ASSERT_EQ(ValidScales(s).size(), 2u);

  TPreparedSource prepared = PrepareSource(photo, nullptr);
  PrepareForExport(prepared, s, 1);
  prepared.LensFacts->join();
  TDevelopedSource part = DevelopSource(std::move(prepared), nullptr);
  ASSERT_TRUE(part.Image);
  const int w = part.Image->Width(), h = part.Image->Height();
  const std::optional<TPixelBox> box = ExportReadBoxOfRun(w, h, part.State, NormalizeForExport(s), photo);
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(part.Image->Filled(), *box);
  EXPECT_FALSE(part.Image->FilledWhole());
  EXPECT_LT(std::int64_t{box->Right - box->Left} * (box->Bottom - box->Top), std::int64_t{w} * h * 2 / 3);

  const TExportOutcome fromPart = ExportPhotoFrom(photo, 1, 1, s, {}, {}, nullptr, [&part] { return std::move(part); });
  ASSERT_EQ(fromPart.Kind, okDone) << fromPart.Message;
  ASSERT_EQ(fromPart.Files, 2);
  s.CustomFolder = dir.File("whole");
  const TExportOutcome fromWhole =
      ExportPhotoFrom(photo, 1, 1, s, {}, {}, nullptr, [&photo] { return DevelopSource(photo, nullptr); });
  ASSERT_EQ(fromWhole.Kind, okDone) << fromWhole.Message;
  const std::vector<std::string> names = test::SortedFileNames(dir.File("part"));
  ASSERT_EQ(names.size(), 2u);
  for (const std::string& name : names)
    EXPECT_TRUE(ReadBytes(dir.File("part/" + name)) == ReadBytes(dir.File("whole/" + name))) << name;
}

// A limit even quality 1 cannot meet still writes the file: done, and counted over the limit.
TEST(Exporter, SizeLimitThroughTheExport) {
  test::TTempDir dir;
  const std::string photo = WriteJpegPhoto(dir.File("flat.jpg"), 1500, 1000, 128);
  TExportSettings s = JpegSettings();
  s.Folder = xfSubfolder;
  s.JpegOptimize = false;  // standard tables: every block costs at least 14 bits, 41 KB in all
  s.MaxSizeOn = true;
  s.MaxSizeKB = 10;
  TExportOutcome out = ExportPhoto(photo, 1, 1, s, {}, {}, nullptr);
  ASSERT_EQ(out.Kind, okDone) << out.Message;
  EXPECT_EQ(out.OverLimit, 1);
  EXPECT_EQ(out.Quality, 1);
  EXPECT_GT(out.Bytes, 10 * 1024);
  EXPECT_EQ(FileSize(out.Target), out.Bytes);
  s.MaxSizeKB = 100000;
  out = ExportPhoto(photo, 1, 1, s, {}, {}, nullptr);
  ASSERT_EQ(out.Kind, okDone) << out.Message;
  EXPECT_EQ(out.OverLimit, 0);
  EXPECT_EQ(out.Quality, 85);
  EXPECT_EQ(out.Target, dir.File("Export/flat (2).jpg"));
}

// A fault anywhere after the old file was found leaves it as it was and no ".part" behind.
TEST(Exporter, FailuresKeepTheOldTarget) {
  test::TTempDir dir;
  const std::string photo = WriteJpegPhoto(dir.File("p.jpg"), 300, 200);
  TExportSettings s = JpegSettings();
  s.Folder = xfSubfolder;
  s.Conflict = xcOverwrite;
  s.JpegProgressive = true;
  fs::create_directory(dir.File("Export"));
  const std::string old = dir.File("Export/p.jpg");
  test::WriteFile(old, "the old export");
  enum { Cancel, StreamFails, RenameFails, PartCannotBeMade };
  for (const int how : {Cancel, StreamFails, RenameFails, PartCannotBeMade}) {
    TExportOutcome out;
    if (how == Cancel) {
      out = ExportPhoto(photo, 1, 1, s, {}, [](double f) { return f < 0.3; }, nullptr);
      EXPECT_EQ(out.Kind, okCancelled);
      EXPECT_EQ(out.Message, "cancelled");
    } else if (how == StreamFails) {
      // The disk fills part-way through the file.
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit saved{};
      getrlimit(RLIMIT_FSIZE, &saved);
      rlimit small = saved;
      small.rlim_cur = 3000;
      setrlimit(RLIMIT_FSIZE, &small);
      out = ExportPhoto(photo, 1, 1, s, {}, {}, nullptr);
      setrlimit(RLIMIT_FSIZE, &saved);
      std::signal(SIGXFSZ, SIG_DFL);
      EXPECT_EQ(out.Kind, okFailed);
    } else if (how == RenameFails) {
      test::TFileFault fault(fcRename, EIO, "p.jpg");
      out = ExportPhoto(photo, 1, 1, s, {}, {}, nullptr);
      EXPECT_EQ(fault.Hits(), 1);
      EXPECT_EQ(out.Kind, okFailed);
    } else {
      test::TFileFault fault(fcOpen, EMFILE, "p.jpg.part-");
      out = ExportPhoto(photo, 1, 1, s, {}, {}, nullptr);
      EXPECT_GE(fault.Hits(), 1);
      EXPECT_EQ(out.Kind, okFailed);
      // The cause and the file it is about travel with the outcome.
      EXPECT_EQ(out.Failure.Cause, TErrorCause::System(EMFILE));
      // The file the user knows: the one the ".part" was to become.
      EXPECT_EQ(out.Failure.File, old) << out.Failure.File;
    }
    EXPECT_FALSE(out.Message.empty()) << how;
    EXPECT_EQ(out.Files, 0) << how;
    EXPECT_EQ(test::ReadFile(old), "the old export") << how;
    EXPECT_TRUE(PartFiles(dir.File("Export")).empty()) << how;
    EXPECT_EQ(ListFolderFiles(dir.File("Export")).size(), 1u) << how;
  }
  // What cannot be read fails with its cause: a file not there, a file that is no picture; a
  // format without an encoder too.
  TExportOutcome missing = ExportPhoto(dir.File("missing.jpg"), 1, 1, s, {}, {}, nullptr);
  EXPECT_EQ(missing.Kind, okFailed);
  EXPECT_EQ(missing.Failure.Cause, TErrorCause::System(ENOENT)) << missing.Message;
  EXPECT_EQ(missing.Failure.File, dir.File("missing.jpg"));
  test::WriteFile(dir.File("nopicture.jpg"), "no picture in here");
  missing = ExportPhoto(dir.File("nopicture.jpg"), 1, 1, s, {}, {}, nullptr);
  EXPECT_EQ(missing.Kind, okFailed);
  EXPECT_EQ(missing.Message, "The picture could not be read");
  EXPECT_EQ(missing.Failure.Cause, TErrorCause::Unreadable());
  s.Format = efAvif;
  {
    const test::TScopedEnv noPrograms("PATH", dir.Path().c_str());
    missing = ExportPhoto(photo, 1, 1, s, {}, {}, nullptr);
  }
  EXPECT_EQ(missing.Kind, okFailed);
  EXPECT_EQ(missing.Message.rfind("avifenc: not found (", 0), 0u) << missing.Message;
}

// A killed export leaves its "<target>.part-<12 hex>"; the next export into the folder takes
// exactly those once they are old, and nothing a user named alike.
TEST(Exporter, LeftoversOfKilledExportsGoAndLookAlikesStay) {
  test::TTempDir dir;
  // The name the exporter itself gives its file while it writes is one.
  std::vector<std::string> made;
  SetFileFaultHook([&](TFileCall call, const std::string& path) {
    if (call == fcOpen && path.find(".part-") != std::string::npos) made.push_back(path);
    return 0;
  });
  const std::string photo = WriteJpegPhoto(dir.File("p.jpg"), 60, 40);
  const TExportOutcome out = ExportPhoto(photo, 1, 1, JpegSettings(), {}, {}, nullptr);
  SetFileFaultHook({});
  ASSERT_EQ(out.Kind, okDone) << out.Message;
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(IsExportPartName(ExtractFileName(made[0]))) << made[0];

  const std::vector<std::string> leftovers = {"a.jpg.part-0123456789ab", "IMG 1 (2).tif.part-ffffffffffff",
                                              "x.y.webp.part-000000000000", "b.gif.part-a1b2c3d4e5f6",
                                              "c.png.part-0123456789ab",   "d.avif.part-0123456789ab",
                                              "e.jxl.part-0123456789ab",   "f.heic.part-0123456789ab"};
  const std::vector<std::string> lookAlikes = {
      "holiday.part-notes.txt",      "x.part-1234",                "x.part-0123456789ab",
      "a.jpg.part-0123456789AB",     "a.jpg.part-0123456789a",     "a.jpg.part-0123456789abc",
      "a.jpg.part-0123456789ag",     "a.jpg.part-01234567-9ab",    ".jpg.part-0123456789ab",
      "notes.txt.part-0123456789ab", "a.JPG.part-0123456789ab",    "a.jpg.part0123456789ab",
      "a.jpg.tmp-0123456789ab",      "a.jpg.part-0123456789ab.jpg"};
  for (const std::string& name : leftovers) EXPECT_TRUE(IsExportPartName(name)) << name;
  for (const std::string& name : lookAlikes) EXPECT_FALSE(IsExportPartName(name)) << name;

  const std::string folder = dir.File("out");
  const std::string elsewhere = dir.File("elsewhere");
  ForceDirectories(folder);
  ForceDirectories(elsewhere);
  const std::int64_t old = static_cast<std::int64_t>(std::time(nullptr)) - 11 * 60;
  const auto plant = [&](const std::string& path, std::int64_t time) {
    test::WriteFile(path, "half a picture");
    test::SetFileTime(path, time);
  };
  for (const std::string& name : leftovers) plant(JoinPath(folder, name), old);
  for (const std::string& name : lookAlikes) plant(JoinPath(folder, name), old);
  // Another export writing now, a folder and a link of such a name stay.
  const std::string fresh = JoinPath(folder, "g.jpg.part-0123456789ab");
  plant(fresh, static_cast<std::int64_t>(std::time(nullptr)) - 8 * 60);
  const std::string folderAlike = JoinPath(folder, "h.jpg.part-0123456789ab");
  fs::create_directory(folderAlike);
  test::SetFileTime(folderAlike, old);
  const std::string linked = JoinPath(elsewhere, "i.jpg.part-0123456789ab");
  plant(linked, old);
  const std::string link = JoinPath(folder, "i.jpg.part-0123456789ab");
  fs::create_symlink(linked, link);
  test::SetFileTime(link, old);

  EXPECT_EQ(ClearExportLeftovers(folder), static_cast<int>(leftovers.size()));
  for (const std::string& name : leftovers) EXPECT_FALSE(test::Exists(JoinPath(folder, name))) << name;
  for (const std::string& name : lookAlikes) EXPECT_TRUE(test::Exists(JoinPath(folder, name))) << name;
  EXPECT_TRUE(test::Exists(fresh));
  EXPECT_TRUE(DirectoryExists(folderAlike));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_TRUE(test::Exists(linked));
  EXPECT_EQ(ClearExportLeftovers(dir.File("missing")), 0);
}

// Shares that refuse the no-replace rename and hard links (NFS, SMB, sshfs): exports still take
// free names, never a name that was taken meanwhile, and leave nothing of the way they did it. A
// reservation an export stopped at leaves is cleared by the next export's sweep.
TEST(Exporter, OnASharePlainRenamesStillNeverReplaceAFile) {
  test::TTempDir dir;
  const std::string photo = WriteJpegPhoto(dir.File("p.jpg"), 60, 40);
  TExportSettings s = JpegSettings();
  s.Folder = xfSubfolder;
  const std::string out = dir.File("Export");
  {
    const test::TRefusedCalls share({{fcRenameNoReplace, EINVAL}, {fcLink, EPERM}});
    for (const char* want : {"p.jpg", "p (2).jpg"}) {
      const TExportOutcome done = ExportPhoto(photo, 1, 1, s, {}, {}, nullptr);
      ASSERT_EQ(done.Kind, okDone) << done.Message;
      EXPECT_EQ(done.Target, JoinPath(out, want));
      EXPECT_EQ(FileSize(done.Target), done.Bytes);
    }
    test::WriteFile(JoinPath(out, "b.jpg"), "theirs");
    test::WriteFile(JoinPath(out, "b.jpg.part"), "ours");
    EXPECT_EQ(CommitExportFile(JoinPath(out, "b.jpg.part"), out, "b", "jpg", JoinPath(out, "b.jpg"), false),
              JoinPath(out, "b (2).jpg"));
    EXPECT_EQ(share.Hits(fcRenameNoReplace), 4);
    EXPECT_EQ(share.Hits(fcLink), 4);
  }
  EXPECT_EQ(test::ReadFile(JoinPath(out, "b.jpg")), "theirs");
  EXPECT_EQ(test::ReadFile(JoinPath(out, "b (2).jpg")), "ours");
  EXPECT_EQ(test::SortedFileNames(out), (std::vector<std::string>{"b (2).jpg", "b.jpg", "p (2).jpg", "p.jpg"}));

  // Stopped before its rename: the picture's ".part", the file that holds its name and the note
  // that names that file, all left long ago.
  const std::string part = JoinPath(out, "c.jpg.part-0123456789ab"), held = JoinPath(out, "c.jpg");
  test::WriteFile(part, "half a picture");
  ASSERT_TRUE(test::MoveStoppedAt(part, held, [&](TFileCall call, const std::string& path) {
    return call == fcRename && path == held;
  }));
  const std::int64_t old = static_cast<std::int64_t>(std::time(nullptr)) - 11 * 60;
  for (const std::string& name : test::SortedFileNames(out))
    if (name.starts_with("c.jpg")) test::SetFileTime(JoinPath(out, name), old);
  EXPECT_EQ(test::SortedFileNames(out).size(), 7u);
  EXPECT_EQ(ClearExportLeftovers(out), 2);
  EXPECT_EQ(test::SortedFileNames(out), (std::vector<std::string>{"b (2).jpg", "b.jpg", "p (2).jpg", "p.jpg"}));
}

// Two clients of a share export to one name: the second meets the name the first made just
// before, which sshfs refuses with EPERM (SFTP's generic failure), and its picture takes the next
// number. A refusal where nothing is there stays a refusal, with its reason.
TEST(Exporter, ANameRacedOnAShareTakesTheNextNumber) {
  test::TTempDir dir;
  for (const bool raced : {true, false}) {
    SCOPED_TRACE(raced ? "raced" : "refused");
    const std::string base = raced ? "t" : "u";
    const std::string target = dir.File(base + ".jpg"), part = dir.File(base + ".jpg.part");
    test::WriteFile(part, "ours");
    SetFileFaultHook([&](TFileCall call, const std::string& path) {
      if (call == fcRenameNoReplace) return EINVAL;
      if (call == fcLink) return EPERM;
      if (call != fcOpen || path != target) return 0;
      if (raced) test::WriteFile(target, "theirs");
      return EPERM;
    });
    std::string written;
    TErrorCause cause;
    try {
      written = CommitExportFile(part, dir.Path(), base, "jpg", target, false);
    } catch (const EFileError& e) {
      cause = e.Cause();
    }
    SetFileFaultHook({});
    if (raced) {
      EXPECT_EQ(written, dir.File("t (2).jpg"));
      EXPECT_EQ(test::ReadFile(target), "theirs");
      EXPECT_EQ(test::ReadFile(dir.File("t (2).jpg")), "ours");
    } else {
      EXPECT_EQ(cause, TErrorCause::System(EPERM));
      EXPECT_FALSE(test::Exists(target));
      EXPECT_EQ(test::ReadFile(part), "ours");
    }
  }
  EXPECT_EQ(test::SortedFileNames(dir.Path()), (std::vector<std::string>{"t (2).jpg", "t.jpg", "u.jpg.part"}));
}

// Exports the program run as root writes among a user's photos are the user's, as its sidecars
// are: a new file, and a folder made for it, get the folder's owner and group; a replaced file
// keeps its owner. A ".part" a stop left is the user's too, and the next export's sweep takes it.
TEST(Exporter, RootsExportsInAUsersFolderAreTheUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root makes files in another user's folder (the CI runs as root)";
  constexpr uid_t kUser = 4242;
  constexpr gid_t kGroup = 4343;
  test::TTempDir dir;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  const std::string folder = dir.File("photos");
  ForceDirectories(folder);
  const std::string photo = WriteJpegPhoto(JoinPath(folder, "p.jpg"), 60, 40);
  const std::string other = WriteJpegPhoto(JoinPath(folder, "q.jpg"), 40, 60);
  ASSERT_EQ(::chown(folder.c_str(), kUser, kGroup), 0);
  const auto owner = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return std::pair<uid_t, gid_t>(st.st_uid, st.st_gid);
  };
  const std::pair<uid_t, gid_t> users(kUser, kGroup);
  TExportSettings s = JpegSettings();
  s.Folder = xfSubfolder;
  const TExportOutcome one = ExportPhoto(photo, 1, 1, s, {}, {}, nullptr);
  ASSERT_EQ(one.Kind, okDone) << one.Message;
  EXPECT_EQ(owner(ExtractFileDir(one.Target)), users);
  EXPECT_EQ(owner(one.Target), users);
  s.Folder = xfSameFolder;
  const TExportOutcome same = ExportPhoto(other, 1, 1, s, {}, {}, nullptr);
  ASSERT_EQ(same.Kind, okDone) << same.Message;
  EXPECT_EQ(same.Target, JoinPath(folder, "q (2).jpg"));
  EXPECT_EQ(owner(same.Target), users);
  const std::vector<TExportOutcome> gif = ExportAnimatedGif({photo, other}, [] {
    TExportSettings g = DefaultExportSettings();
    g.Format = efGif;
    g.Folder = xfSameFolder;
    return g;
  }(), {}, {}, nullptr);
  ASSERT_FALSE(gif.empty());
  ASSERT_EQ(gif[0].Kind, okDone) << gif[0].Message;
  EXPECT_EQ(owner(gif[0].Target), users);
  // A replaced file keeps its owner (here another user's still).
  s.Folder = xfSubfolder;
  s.Conflict = xcOverwrite;
  ASSERT_EQ(::lchown(one.Target.c_str(), 4444, 4545), 0);
  const TExportOutcome again = ExportPhoto(photo, 1, 1, s, {}, {}, nullptr);
  ASSERT_EQ(again.Kind, okDone) << again.Message;
  EXPECT_EQ(again.Target, one.Target);
  EXPECT_EQ(owner(again.Target), (std::pair<uid_t, gid_t>(4444, 4545)));
  s.Folder = xfSameFolder;
  // Stopped as it wrote the picture.
  s.Conflict = xcRename;
  ASSERT_TRUE(test::StoppedAt([&] { ExportPhoto(photo, 1, 1, s, {}, {}, nullptr); },
                              [](TFileCall call, const std::string& path) {
                                return call == fcSync && path.find(".part-") != std::string::npos;
                              },
                              false));
  const std::vector<std::string> parts = PartFiles(folder);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(owner(parts[0]), users);
  test::SetFileTime(parts[0], static_cast<std::int64_t>(std::time(nullptr)) - 11 * 60);
  EXPECT_EQ(ClearExportLeftovers(folder), 1);
  EXPECT_TRUE(PartFiles(folder).empty());
}

// Each of the formats written by libraries or programs, from the photo to the file.
TEST(Exporter, WebpAvifJpegXlAndHeicFiles) {
  test::TTempDir dir;
  const std::string photo = WriteJpegPhoto(dir.File("p.jpg"), 120, 80);
  TExportSettings s = JpegSettings();
  s.Metadata = xmCamera;
  // Where each file's mark stands (a JPEG XL file is a bare codestream or a box file).
  const std::tuple<TExportFormat, std::size_t, std::string> formats[] = {
      {efWebp, 8, "WEBP"}, {efAvif, 4, "ftypavif"}, {efJxl, 0, std::string("\xff\x0a", 2)}, {efHeic, 4, "ftypheic"}};
  for (const auto& [format, at, magic] : formats) {
    s.Format = format;
    const TExportOutcome out = ExportPhoto(photo, 1, 1, s, {}, {}, nullptr);
    ASSERT_EQ(out.Kind, okDone) << out.Message;
    EXPECT_EQ(out.Target, dir.File("p." + std::string(ExportExtensions[format])));
    const std::string bytes = test::ReadFile(out.Target);
    const bool boxed = format == efJxl && bytes.substr(4, 4) == "JXL ";
    if (!boxed) {
      EXPECT_EQ(bytes.substr(at, magic.size()), magic) << out.Target;
    }
    EXPECT_EQ(static_cast<std::int64_t>(bytes.size()), out.Bytes);
  }
  EXPECT_TRUE(PartFiles(dir.Path()).empty());
}

// Stopping the export stops an encoder program that is still running.
TEST(Exporter, CancelReachesARunningEncoderProgram) {
  test::TTempDir dir;
  test::TTempDir tools;
  test::WriteScript(tools.File("cjxl"), ": > '" + tools.File("started") + "'\nexec /bin/sleep 60\n");
  const test::TScopedEnv path("PATH", tools.Path().c_str());
  const std::string photo = WriteJpegPhoto(dir.File("p.jpg"), 60, 40);
  TExportSettings s = JpegSettings();
  s.Format = efJxl;
  const IRawCancelToken token = std::make_shared<TRawCancelToken>();
  // The stop comes once the program runs.
  std::thread stopper([&] {
    for (int i = 0; i < 2000 && !test::Exists(tools.File("started")); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    token->Cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  const TExportOutcome out = ExportPhoto(photo, 1, 1, s, {}, {}, token);
  stopper.join();
  EXPECT_EQ(out.Kind, okCancelled) << out.Message;
  EXPECT_TRUE(test::Exists(tools.File("started")));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(ListFolderFiles(dir.Path()).size(), 1u);
}

TEST(Exporter, OutcomeFromException) {
  struct TCase {
    std::exception_ptr error;
    TExportOutcomeKind kind;
    std::string message;
  };
  const TCase cases[] = {
      {std::make_exception_ptr(EExportCancelled()), okCancelled, "cancelled"},
      {std::make_exception_ptr(ERawError(ERawError::kCancelledCode, "stopped")), okCancelled, "stopped"},
      {std::make_exception_ptr(ERawError(-2, "bad file")), okFailed, "bad file"},
      {std::make_exception_ptr(std::bad_alloc()), okFailed, "Out of memory"},
      {std::make_exception_ptr(std::runtime_error("plain")), okFailed, "plain"},
  };
  for (const TCase& c : cases) {
    TExportOutcome o;
    o.Files = 2;
    try {
      std::rethrow_exception(c.error);
    } catch (const std::exception& e) {
      ExportOutcomeFromException(o, e);
    }
    EXPECT_EQ(o.Kind, c.kind) << c.message;
    EXPECT_EQ(o.Message, c.message);
    EXPECT_EQ(o.Files, 2);
  }
}

// A generated DNG of that size whose tags name its camera.
test::TDngOptions NamedCameraDng(int width, int height) {
  test::TDngOptions dng;
  dng.width = width;
  dng.height = height;
  dng.make = "Orvid Test";
  dng.model = "Export Camera";
  return dng;
}

// RAW photos end to end: LibRaw develops, our JPEG carries the camera facts and the profile.
TEST(Exporter, RawPhotosEndToEnd) {
  test::TTempDir dir;
  test::TDngOptions dng = NamedCameraDng(256, 160);
  dng.exposure = {1, 125};
  const std::string generated = dir.File("gen.dng");
  test::WriteFile(generated, test::BuildDng(dng));
  fs::copy_file(kData + "/portable_min.dng", dir.File("portable_min.dng"));
  test::WriteFile(dir.File("gen.dng.v2.dop"), "");
  TExportSettings s = JpegSettings();
  s.Space = osAdobeRgb;
  struct TCase {
    std::string key, file;
  };
  const TCase cases[] = {{generated, "gen.jpg"},
                         {dir.File("portable_min.dng"), "portable_min.jpg"},
                         {generated + "|2", "gen-II.jpg"}};
  for (const TCase& c : cases) {
    TExportStageTimes times;
    const TExportOutcome out = ExportPhoto(c.key, 1, 1, s, {}, {}, nullptr, &times);
    ASSERT_EQ(out.Kind, okDone) << c.key << ": " << out.Message;
    EXPECT_EQ(out.Target, dir.File(c.file));
    EXPECT_GT(times.Decode, 0);
    EXPECT_GT(times.Develop, 0);
    EXPECT_GT(times.Render.Rows, 0);
    EXPECT_GT(times.Render.Detail, 0);
    EXPECT_GT(times.Encode, 0);
    EXPECT_GT(times.Write, 0);
    const test::TJpegRead r = test::ReadJpegWithLibjpeg(ReadBytes(out.Target));
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(r.Warnings, 0);
    EXPECT_EQ(r.Width, out.Width);
    const test::TProgramRun run = test::RunProgram(
        {"exiftool", "-s", "-s", "-s", "-Make", "-Model", "-ExposureTime", "-ICC_Profile:ProfileDescription",
         out.Target});
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    if (c.file.starts_with("gen"))
      EXPECT_EQ(run.Output, "Orvid Test\nExport Camera\n1/125\nAdobe RGB (1998)\n") << c.key;
    else
      EXPECT_NE(run.Output.find("Adobe RGB (1998)"), std::string::npos) << run.Output;
  }
}

// The JPEG settings a file rendered in strips is checked with (built and standard tables, 4:4:4 and
// 4:2:0, baseline and progressive with two scales): each file is the one the writer makes of the
// whole rendered picture.
void ExpectJpegsAreTheWholePicturesFiles(const std::string& photo, test::TTempDir& dir) {
  struct TCase {
    const char* what;
    void (*change)(TExportSettings&);
  };
  const TCase cases[] = {
      {"4:4:4, built tables", [](TExportSettings&) {}},
      {"4:2:0, standard tables",
       [](TExportSettings& s) {
         s.Chroma = jcHalf;
         s.JpegOptimize = false;
       }},
      {"progressive, two scales",
       [](TExportSettings& s) {
         s.JpegProgressive = true;
         s.Scales = {1.0, 0.5};
       }},
  };
  for (const TCase& c : cases) {
    TExportSettings s = JpegSettings();
    s.Folder = xfCustom;
    s.CustomFolder = dir.File(std::string("out-") + c.what);
    c.change(s);
    const TExportSettings normal = NormalizeForExport(s);
    const TExportOutcome out = ExportPhoto(photo, 1, 1, s, {}, {}, nullptr);
    ASSERT_EQ(out.Kind, okDone) << c.what << ": " << out.Message;
    ASSERT_EQ(out.Files, static_cast<int>(normal.Scales.size())) << c.what;
    // The first file, made the way every other format is: the whole picture, then its writer.
    TExportSettings first = normal;
    first.ScaleFactor = normal.Scales.front();
    TDevelopedSource source = DevelopSource(photo, nullptr);
    ASSERT_TRUE(ExportRendersInStrips(source.State, first)) << c.what;
    const TExportBitmap picture =
        RenderExport(source.Image, source.State, source.WhiteBalance, first, nullptr, nullptr, photo);
    TMemorySink sink;
    EncodeToStream(picture, EncodeInfoFor(first, source.Metadata, picture.Width, picture.Height), first, sink);
    EXPECT_EQ(out.Width, picture.Width) << c.what;
    EXPECT_TRUE(ReadBytes(out.Target) == sink.Take()) << c.what;
  }
}

// A stop while the rows are rendered (the progress between `from` and 0.9), on one thread and on
// four, leaves no file behind.
void ExpectAStopInTheRowsLeavesNoFile(const std::string& photo, test::TTempDir& dir, double from) {
  for (const int threads : {1, 4}) {
    TParallelLimit limit(threads);
    TExportSettings s = JpegSettings();
    s.Folder = xfCustom;
    s.CustomFolder = dir.File("stopped-" + std::to_string(threads));
    std::atomic<bool> rowsBegun{false};
    const TExportOutcome out = ExportPhoto(
        photo, 1, 1, s, {},
        [&](double f) {
          if (f > from && f < 0.9) rowsBegun = true;
          return !(f > from && f < 0.9);
        },
        nullptr);
    EXPECT_EQ(out.Kind, okCancelled) << out.Message;
    EXPECT_TRUE(rowsBegun);
    EXPECT_TRUE(ListFolderFiles(s.CustomFolder).empty()) << threads << " threads";
  }
}

// A plain JPEG's rows go straight into the encoder: the file is the rendered picture's, as the
// writer makes it of the whole picture; a stop while the rows are rendered leaves no file behind.
TEST(Exporter, APlainJpegIsTheRenderedPictureAndStopsWithoutAFile) {
  test::TTempDir dir;
  const std::string photo = dir.File("plain.dng");
  test::WriteFile(photo, test::BuildDng(NamedCameraDng(400, 272)));
  ExpectJpegsAreTheWholePicturesFiles(photo, dir);
  ExpectAStopInTheRowsLeavesNoFile(photo, dir, 0.12);
}

// With the edit's detail filters a JPEG's rows still go straight into the encoder, a filtered band
// at a time (the photo is large enough for several): the file is the one the writer makes of the
// whole filtered picture; a stop while the bands are made or a failed write leaves no file behind.
TEST(Exporter, AJpegWithDetailFiltersIsTheFilteredPictureAndFailsWithoutAFile) {
  test::TTempDir dir;
  const std::string photo = dir.File("detail.dng");
  test::WriteFile(photo, test::BuildDng(NamedCameraDng(2100, 2000)));
  WriteDopEdit(photo, EmptyEditState()->Apply({TEditChange::Number("g.sharpAmount", 40),
                                               TEditChange::Number("g.noiseColor", 25),
                                               TEditChange::Number("g.noiseLum", 15)}));
  ExpectJpegsAreTheWholePicturesFiles(photo, dir);
  ExpectAStopInTheRowsLeavesNoFile(photo, dir, 0.3);

  TExportSettings s = JpegSettings();
  s.Folder = xfCustom;
  s.CustomFolder = dir.File("failed");
  test::TFileFault fault(fcWrite, EIO, "detail.jpg.part-");
  const TExportOutcome out = ExportPhoto(photo, 1, 1, s, {}, {}, nullptr);
  EXPECT_GE(fault.Hits(), 1);
  EXPECT_EQ(out.Kind, okFailed) << out.Message;
  EXPECT_TRUE(ListFolderFiles(s.CustomFolder).empty());
}

// A RAW without a make or model in its tags (the real DNG) exports with none, whatever name the
// RAW library gives such a file; one with them (the generated DNG) exports with its own. exiftool
// reads every kind of file that carries EXIF.
TEST(Exporter, NoMakeOrModelWhereThePhotoHasNone) {
  test::TTempDir dir;
  const std::string named = dir.File("named.dng");
  test::WriteFile(named, test::BuildDng(NamedCameraDng(128, 96)));
  const std::string unnamed = dir.File("portable_min.dng");
  fs::copy_file(kData + "/portable_min.dng", unnamed);
  const std::pair<std::string, std::string> photos[] = {{unnamed, "-\n-\n"},
                                                        {named, "Orvid Test\nExport Camera\n"}};
  for (const TExportFormat format : {efJpeg, efTiff, efPng, efWebp, efJxl, efHeic}) {
    for (const auto& [photo, expected] : photos) {
      const TExportOutcome out = ExportPhoto(photo, 1, 1, CameraFactsIntoOut(format), {}, {}, nullptr);
      ASSERT_EQ(out.Kind, okDone) << out.Message;
      const test::TProgramRun read = test::RunProgram({"exiftool", "-s3", "-f", "-Make", "-Model", out.Target});
      ASSERT_EQ(read.ExitCode, 0) << read.Output;
      EXPECT_EQ(read.Output, expected) << out.Target;
      // The rest of the facts stay (a HEIC file carries no Software).
      if (format != efHeic) {
        EXPECT_EQ(test::RunProgram({"exiftool", "-s3", "-Software", out.Target}).Output, "Orvid\n") << out.Target;
      }
      DeleteFileIfExists(out.Target);
    }
  }
}

// A D70 JPEG's ISO stands only in its maker note: its export writes it where EXIF keeps it.
TEST(Exporter, AD70JpegExportsTheIsoOfItsMakerNote) {
  test::TTempDir dir;
  const std::string d70 = dir.File("DSC_0001.JPG");
  test::WriteFile(d70, test::NikonD70Jpeg());
  const TExportOutcome out = ExportPhoto(d70, 1, 1, CameraFactsIntoOut(efJpeg), {}, {}, nullptr);
  ASSERT_EQ(out.Kind, okDone) << out.Message;
  EXPECT_EQ(test::RunProgram({"exiftool", "-s3", "-f", "-ExifIFD:ISO", "-Model", out.Target}).Output,
            "200\nNIKON D70\n");
}

TEST(Exporter, AnimatedGif) {
  test::TTempDir dir;
  const std::string landscape = WriteJpegPhoto(dir.File("land.jpg"), 300, 200);
  const std::string portrait = WriteJpegPhoto(dir.File("port.jpg"), 100, 200, 200);
  TExportSettings s = JpegSettings();
  s.GifDelayMs = 350;
  s.GifColors = 64;
  s.GifDither = gdNone;  // diffusion would mix black dots into the grey, whose palette entry is lighter
  std::vector<int> frames;
  const std::vector<TExportOutcome> outs =
      ExportAnimatedGif({landscape, dir.File("gone.jpg"), portrait}, s, {},
                        [&](int frame, double f) { if (f == 1.0) frames.push_back(frame); return true; }, nullptr);
  ASSERT_EQ(outs.size(), 2u);
  ASSERT_EQ(outs[0].Kind, okDone) << outs[0].Message;
  EXPECT_EQ(outs[0].Source, landscape);
  EXPECT_EQ(outs[0].Target, dir.File("land.gif"));
  EXPECT_EQ(outs[0].Width, 300);
  EXPECT_EQ(outs[0].Height, 200);
  EXPECT_EQ(outs[0].Files, 0);
  EXPECT_EQ(outs[1].Kind, okFailed);
  EXPECT_EQ(outs[1].Source, dir.File("gone.jpg"));
  // A frame whose file is gone says so.
  EXPECT_EQ(outs[1].Failure.Cause, TErrorCause::System(ENOENT)) << outs[1].Message;
  EXPECT_EQ(frames, (std::vector<int>{0, 2}));
  const Bytes file = ReadBytes(outs[0].Target);
  EXPECT_EQ(outs[0].Bytes, static_cast<std::int64_t>(file.size()));
  const test::TGifRead r = test::ReadGifWithGiflib(file);
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_TRUE(r.Loops);
  ASSERT_EQ(r.Frames.size(), 2u);
  EXPECT_EQ(r.Frames[0].DelayCs, 35);
  // The portrait sits in the middle third with black bars left and right.
  const test::TGifFrameRead& f = r.Frames[1];
  for (int y = 0; y < 200; y += 17)
    for (int x = 0; x < 300; x += 7) {
      const int i = f.Indices[static_cast<std::size_t>(y) * 300 + x];
      const int red = f.Palette[3 * static_cast<std::size_t>(i)];
      if (x >= 100 && x < 200)
        EXPECT_GT(red, 150) << x << "," << y;
      else
        EXPECT_EQ(red, 0) << x << "," << y;
    }
  EXPECT_TRUE(PartFiles(dir.Path()).empty());

  // Cancelled after the first frame: nothing stays.
  const std::vector<TExportOutcome> cancelled =
      ExportAnimatedGif({portrait, landscape}, s, {}, [](int frame, double) { return frame == 0; }, nullptr);
  ASSERT_EQ(cancelled.size(), 1u);
  EXPECT_EQ(cancelled[0].Kind, okCancelled);
  EXPECT_FALSE(FileExists(dir.File("port.gif")));
  EXPECT_TRUE(PartFiles(dir.Path()).empty());
  // Nothing renders: no file.
  const std::vector<TExportOutcome> none = ExportAnimatedGif({dir.File("x.jpg")}, s, {}, {}, nullptr);
  ASSERT_EQ(none.size(), 2u);
  EXPECT_EQ(none[0].Kind, okFailed);
  EXPECT_EQ(none[0].Message, "No photo could be made");
  EXPECT_FALSE(FileExists(dir.File("x.gif")));
  EXPECT_TRUE(ExportAnimatedGif({}, s, {}, {}, nullptr).empty());
}

// A large first photo fixes frames of 2048 on the long side.
TEST(Exporter, AnimationFramesAtMost2048) {
  test::TTempDir dir;
  const std::string big = WriteJpegPhoto(dir.File("big.jpg"), 3000, 2000);
  TExportSettings s = JpegSettings();
  s.GifDither = gdNone;
  const std::vector<TExportOutcome> outs = ExportAnimatedGif({big}, s, {}, {}, nullptr);
  ASSERT_EQ(outs.size(), 1u);
  ASSERT_EQ(outs[0].Kind, okDone) << outs[0].Message;
  EXPECT_EQ(outs[0].Width, 2048);
  EXPECT_EQ(outs[0].Height, 1365);
  const test::TGifRead r = test::ReadGifWithGiflib(ReadBytes(outs[0].Target));
  ASSERT_TRUE(r.Ok);
  EXPECT_EQ(r.Width, 2048);
  EXPECT_EQ(r.Height, 1365);
}

TEST(Exporter, FitFrame) {
  // Shrinking averages blocks; enlarging interpolates; the same size is a copy.
  TExportBitmap p;
  InitExportBitmap(p, 4, 2, 8);
  for (int i = 0; i < 8; ++i)
    for (int c = 0; c < 3; ++c) p.Pixels[3 * i + c] = static_cast<std::uint8_t>(i % 4 < 2 ? 10 : 200);
  TExportBitmap f = FitFrame(p, 2, 2);
  EXPECT_EQ(f.Width, 2);
  // e = 0.5: 2 x 1 centred at row 0 (div 2 of the spare row), each pixel a 2 x 2 average.
  EXPECT_EQ((Bytes(f.Pixels.begin(), f.Pixels.begin() + 6)), (Bytes{10, 10, 10, 200, 200, 200}));
  EXPECT_EQ((Bytes(f.Pixels.begin() + 6, f.Pixels.end())), Bytes(6, 0));
  f = FitFrame(p, 4, 2);
  EXPECT_EQ(f.Pixels, p.Pixels);
  f = FitFrame(p, 8, 8);  // e = 2: 8 x 4 in the middle rows
  EXPECT_EQ(f.Row(1)[0], 0);
  EXPECT_EQ(f.Row(2)[0], 10);
  EXPECT_EQ(f.Row(2)[3 * 7], 200);
  EXPECT_EQ(f.Row(2)[3 * 3], static_cast<std::uint8_t>(std::lround(10 + (200 - 10) * 0.25)));
  EXPECT_EQ(f.Row(6)[0], 0);
}

// Exported files pass the EXIF validator: the tags EXIF requires of each kind of file, with the
// picture's own values.
TEST(Exporter, ExifPassesTheValidator) {
  test::TTempDir dir;
  const std::string photo = WriteJpegPhoto(dir.File("v.jpg"), 120, 80);
  for (const TExportMetadata level : {xmCamera, xmCopyright}) {
    for (const TExportFormat format : {efJpeg, efTiff, efPng}) {
      TExportSettings s = JpegSettings();
      s.Format = format;
      s.Folder = xfSubfolder;
      s.Subfolder = "out";
      s.Metadata = level;
      s.Author = "Zoë Test";
      s.Copyright = "(c) 2024 Orvid";
      s.Dpi = 240;
      // EXIF's rules for TIFF files know baseline compressions only (TiffWriter's test).
      s.TiffCompression = tcNone;
      const TExportOutcome out = ExportPhoto(photo, 1, 1, s, {}, {}, nullptr);
      ASSERT_EQ(out.Kind, okDone) << out.Message;
      const test::TProgramRun check = test::RunProgram({"exiftool", "-validate", "-warning", "-a", out.Target});
      EXPECT_EQ(check.Output, "Validate                        : OK\n") << out.Target << " " << level;
      const test::TProgramRun res = test::RunProgram({"exiftool", "-s3", "-XResolution", "-Copyright", out.Target});
      EXPECT_EQ(res.Output, "240\n(c) 2024 Orvid\n") << out.Target;
      DeleteFileIfExists(out.Target);
    }
  }
}

// Each exported file's EXIF says how its own samples stand, as exiftool reads it from the file:
// a JPEG's and a HEIC's are Y Cb Cr with centred chroma, the RGB pictures' R G B with no chroma
// position.
TEST(Exporter, ExifComponentsFollowTheFormat) {
  test::TTempDir dir;
  const std::string photo = WriteJpegPhoto(dir.File("c.jpg"), 120, 80);
  const std::tuple<TExportFormat, const char*, const char*> cases[] = {
      {efJpeg, "Y, Cb, Cr, -", "Centered"}, {efPng, "R, G, B, -", ""}, {efWebp, "R, G, B, -", ""},
      {efJxl, "R, G, B, -", ""}, {efHeic, "Y, Cb, Cr, -", "Centered"}};
  for (const auto& [format, components, positioning] : cases) {
    const TExportOutcome out = ExportPhoto(photo, 1, 1, CameraFactsIntoOut(format), {}, {}, nullptr);
    ASSERT_EQ(out.Kind, okDone) << out.Message;
    const test::TProgramRun read =
        test::RunProgram({"exiftool", "-s3", "-f", "-ComponentsConfiguration", "-YCbCrPositioning", out.Target});
    EXPECT_EQ(read.Output, std::string(components) + "\n" + (*positioning != 0 ? positioning : "-") + "\n")
        << out.Target;
    // Still what EXIF's rules ask of the files they know.
    if (format == efJpeg || format == efPng) {
      const test::TProgramRun check = test::RunProgram({"exiftool", "-validate", "-warning", "-a", out.Target});
      EXPECT_EQ(check.Output, "Validate                        : OK\n") << out.Target;
    }
  }
}

// A camera's RW2 without picture data, with the type of its StripOffsets or the count of its
// StripByteCounts changed: the library would decode it from past the end of the file to a picture
// of stripes. The export fails, saying the file was cut short or is damaged, and writes nothing.
TEST(Exporter, AnRw2WithAChangedStripTagIsNeverExported) {
  test::TTempDir dir;
  const std::string rw2 = test::ReadFile(kData + "/metadata/Panasonic.rw2");
  const std::pair<std::size_t, int> changes[] = {{400, 0x0B}, {440, 0x01}};
  for (const auto& [at, value] : changes) {
    std::string bytes = rw2;
    bytes[at] = static_cast<char>(value);
    const std::string photo = dir.File("p" + std::to_string(at) + ".rw2");
    test::WriteFile(photo, bytes);
    const TExportOutcome out = ExportPhoto(photo, 1, 1, CameraFactsIntoOut(efJpeg), {}, {}, nullptr);
    EXPECT_EQ(out.Kind, okFailed) << at;
    EXPECT_EQ(out.Failure.Cause, TErrorCause::RawLibrary(at == 400 ? kRawCodeDamaged : kRawCodeDataEnd))
        << at << ": " << out.Message;
    EXPECT_EQ(out.Files, 0);
  }
  EXPECT_FALSE(fs::exists(dir.File("out")) && !ListFolderFiles(dir.File("out")).empty());
}

// A HEIC export carries the EXIF of a JPEG export of the same camera photo, tag for tag as
// exiftool reads the two files (orientation, software, colour space, resolution and the camera's
// facts, not only its make and model), at both levels that write any.
TEST(Exporter, AHeicCarriesTheExifOfAJpeg) {
  test::TTempDir dir;
  const std::string photo = dir.File("canon.jpg");
  test::WriteFile(photo, test::ReadFile(kData + "/metadata/Canon.jpg"));
  for (const TExportMetadata level : {xmCamera, xmCopyright}) {
    std::string tags[2];
    for (const TExportFormat format : {efJpeg, efHeic}) {
      TExportSettings s = CameraFactsIntoOut(format);
      s.Metadata = level;
      s.Author = "Zoë Test";
      s.Copyright = "(c) 2024 Orvid";
      s.Dpi = 240;
      const TExportOutcome out = ExportPhoto(photo, 1, 1, s, {}, {}, nullptr);
      ASSERT_EQ(out.Kind, okDone) << out.Message;
      const test::TProgramRun read = test::RunProgram({"exiftool", "-S", "-a", "-EXIF:all", out.Target});
      ASSERT_EQ(read.ExitCode, 0) << read.Output;
      tags[format == efHeic] = "\n" + read.Output;
    }
    EXPECT_EQ(tags[1], tags[0]) << level;
    for (const char* tag : {"Artist: Zoë Test", "Copyright: (c) 2024 Orvid", "XResolution: 240", "ResolutionUnit: inches"})
      EXPECT_NE(tags[1].find(std::string("\n") + tag + "\n"), std::string::npos) << tag << "\n" << tags[1];
    const bool camera = level == xmCamera;
    for (const char* tag : {"Make: Canon", "Orientation: Horizontal (normal)", "Software: Orvid", "ColorSpace: sRGB",
                            "ExposureTime: ", "ExifImageWidth: "})
      EXPECT_EQ(tags[1].find(std::string("\n") + tag) != std::string::npos, camera) << tag << "\n" << tags[1];
  }
}

// ---- two runs aiming at one name ----

// Two photos of the same name in two folders, different in size, exported as PNG into one folder
// with the rename rule: where the two runs meet, each must still finish its own file.
struct TRacePhotos {
  std::string a, b, out;
  explicit TRacePhotos(const test::TTempDir& dir)
      : a(WriteJpegPhoto(dir.File("a/p.jpg"), 1200, 800)), b(WriteJpegPhoto(dir.File("b/p.jpg"), 800, 1200)),
        out(dir.File("out")) {}
};

TExportSettings RaceSettings(const std::string& out) {
  TExportSettings s = DefaultExportSettings();
  s.Format = efPng;
  s.Folder = xfCustom;
  s.CustomFolder = out;
  s.Conflict = xcRename;
  return s;
}

// The pixel size a PNG file declares.
std::pair<int, int> PngSize(const std::string& path) {
  const std::string b = test::ReadFile(path);
  if (b.size() < 24) return {0, 0};
  const auto be = [&](std::size_t i) {
    return (std::uint32_t(std::uint8_t(b[i])) << 24) | (std::uint32_t(std::uint8_t(b[i + 1])) << 16) |
           (std::uint32_t(std::uint8_t(b[i + 2])) << 8) | std::uint32_t(std::uint8_t(b[i + 3]));
  };
  return {static_cast<int>(be(16)), static_cast<int>(be(20))};
}

void ExpectOwnPictures(const TRacePhotos& p, const std::string& targetA, const std::string& targetB, int round) {
  EXPECT_NE(targetA, targetB) << round;
  EXPECT_EQ(PngSize(targetA), std::make_pair(1200, 800)) << round << " " << targetA;
  EXPECT_EQ(PngSize(targetB), std::make_pair(800, 1200)) << round << " " << targetB;
  EXPECT_TRUE(PartFiles(p.out).empty()) << round;
  EXPECT_EQ(ListFolderFiles(p.out).size(), 2u) << round;
}

TEST(Exporter, TwoThreadsToOneNameKeepTheirOwnPictures) {
  test::TTempDir dir;
  const TRacePhotos p(dir);
  ForceDirectories(p.out);
  for (int round = 0; round < 4; ++round) {
    for (const std::string& f : ListFolderFiles(p.out)) DeleteFileIfExists(f);
    std::atomic<int> ready{0};
    TExportOutcome a, b;
    const auto run = [&](const std::string& photo, TExportOutcome& out) {
      // Both start encoding together, so that their files are written at the same time.
      ++ready;
      while (ready.load() < 2) std::this_thread::yield();
      out = ExportPhoto(photo, 1, 1, RaceSettings(p.out), {}, {}, nullptr);
    };
    std::thread ta(run, std::cref(p.a), std::ref(a));
    std::thread tb(run, std::cref(p.b), std::ref(b));
    ta.join();
    tb.join();
    ASSERT_EQ(a.Kind, okDone) << a.Message;
    ASSERT_EQ(b.Kind, okDone) << b.Message;
    ExpectOwnPictures(p, a.Target, b.Target, round);
  }
}

// One run of the test below in a process of its own: once ORVID_RACE_RESULT + ".go" exists,
// exports ORVID_RACE_PHOTO into ORVID_RACE_OUT and writes the outcome's kind and target to
// ORVID_RACE_RESULT.
TEST(Exporter, RaceHelperRun) {
  const char* photo = std::getenv("ORVID_RACE_PHOTO");
  if (photo == nullptr) GTEST_SKIP() << "run by TwoProcessesToOneNameKeepTheirOwnPictures";
  const std::string result = std::getenv("ORVID_RACE_RESULT");
  test::WriteFile(result + ".ready", "");
  // Both processes start their exports together, so that their files are written at the same time.
  for (int i = 0; i < 60000 && !FileExists(ExtractFileDir(result) + "/go"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const TExportOutcome o = ExportPhoto(photo, 1, 1, RaceSettings(std::getenv("ORVID_RACE_OUT")), {}, {}, nullptr);
  test::WriteFile(std::getenv("ORVID_RACE_RESULT"), std::to_string(int(o.Kind)) + "\n" + o.Target + "\n" + o.Message);
}

TEST(Exporter, TwoProcessesToOneNameKeepTheirOwnPictures) {
  test::TTempDir dir;
  const TRacePhotos p(dir);
  ForceDirectories(p.out);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  for (int round = 0; round < 2; ++round) {
    for (const std::string& f : ListFolderFiles(p.out)) DeleteFileIfExists(f);
    for (const char* f : {"go", "result-a.ready", "result-b.ready"}) DeleteFileIfExists(dir.File(f));
    std::vector<pid_t> children;
    for (const std::string* photo : {&p.a, &p.b}) {
      const std::string result = dir.File(photo == &p.a ? "result-a" : "result-b");
      DeleteFileIfExists(result);
      const std::vector<std::string> env = {"ORVID_RACE_PHOTO=" + *photo, "ORVID_RACE_OUT=" + p.out,
                                            "ORVID_RACE_RESULT=" + result};
      std::vector<std::string> envAll(env);
      for (char** e = environ; *e != nullptr; ++e) envAll.emplace_back(*e);
      std::vector<char*> envp, argv;
      for (std::string& e : envAll) envp.push_back(e.data());
      envp.push_back(nullptr);
      std::string a0 = self, a1 = "--gtest_filter=Exporter.RaceHelperRun";
      argv = {a0.data(), a1.data(), nullptr};
      pid_t pid = 0;
      ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
      children.push_back(pid);
    }
    for (int i = 0; i < 60000 && !(FileExists(dir.File("result-a.ready")) && FileExists(dir.File("result-b.ready")));
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    test::WriteFile(dir.File("go"), "");
    for (const pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string targets[2];
    for (int i = 0; i < 2; ++i) {
      const std::string r = test::ReadFile(dir.File(i == 0 ? "result-a" : "result-b"));
      ASSERT_EQ(r.substr(0, 2), "0\n") << r;  // okDone
      targets[i] = r.substr(2, r.find('\n', 2) - 2);
    }
    ExpectOwnPictures(p, targets[0], targets[1], round);
  }
}

}  // namespace
}  // namespace orvid
