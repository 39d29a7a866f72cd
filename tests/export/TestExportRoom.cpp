// An export takes no picture the process cannot have: a photo that claims more fails at once, with
// its size, nothing written for it, and the run goes on with the next photo.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "core/UDopFile.h"
#include "core/UFileUtil.h"
#include "core/UParallel.h"
#include "develop/UDetailFilter.h"
#include "develop/UPixelBufferPool.h"
#include "export/UExportImage.h"
#include "export/UExportRender.h"
#include "export/UExporter.h"
#include "export/UPngWriter.h"
#include "export/UJpegWriter.h"
#include "export/UTiffWriter.h"
#include "export/UGifWriter.h"
#include "export/UByteSink.h"
#include "fixtures/DirList.h"
#include "fixtures/ExportPeakOf.h"
#include "fixtures/HeapPeak.h"
#include "fixtures/MemoryRoom.h"
#include "fixtures/RasterBuilder.h"
#include "fixtures/RunProgram.h"
#include "fixtures/TempDir.h"
#include "fixtures/TiffBuilder.h"

namespace orvid {
namespace {

// As the export: a 16-bit TIFF beside the photo.
TExportSettings TiffSettings() {
  TExportSettings s = DefaultExportSettings();
  s.Format = efTiff;
  s.BitDepth = 16;
  s.Folder = xfSameFolder;
  s.Conflict = xcRename;
  return s;
}

// The export's picture and the detail filters' strips each ask for their memory before they take
// it: refused with the picture's size where the process cannot have it, the bitmap left as it was.
TEST(ExportRoom, ThePicturesOfAnExportAskFirst) {
  PixelBufferPool().Clear();
  const test::TScopedMemoryRoom room(std::int64_t{64} << 20);
  TExportBitmap bitmap;
  InitExportBitmap(bitmap, 64, 48, 8);
  try {
    InitExportBitmapUnset(bitmap, 20000, 15000, 16);
    ADD_FAILURE() << "a picture of 1.8 GB";
  } catch (const EPictureTooLarge& e) {
    EXPECT_EQ(e.Cause(), TErrorCause::TooLarge(20000, 15000));
    EXPECT_STREQ(e.what(), "The picture is too large to develop here: 20000 x 15000");
  }
  EXPECT_EQ(bitmap.Width, 64);
  EXPECT_TRUE(bitmap.HasPicture());
  // 2000 x 2000 pixels of 8 bits (12 MB) fit; their detail filters, on the picture whole (80 MB of
  // BGRA rows and four planes of floats), do not.
  InitExportBitmap(bitmap, 2000, 2000, 8);
  TDetailSettings sharpen = DefaultDetailSettings();
  sharpen.SharpAmount = 50;
  sharpen.NoiseColor = 25;
  try {
    ApplyDetailInStrips(bitmap, sharpen, 1.0, nullptr, ExportStripLimits());
    ADD_FAILURE() << "filtered";
  } catch (const EPictureTooLarge& e) {
    EXPECT_EQ(e.Cause(), TErrorCause::TooLarge(2000, 2000));
  }
}

// A flat grey picture of w x h as "wide.png", a TIFF (turned by `orientation`) and "photo.jpg".
void WriteGreyImageFiles(const test::TTempDir& dir, int w, int h, const std::string& tiffName, int orientation = 1) {
  const std::vector<std::uint16_t> grey(static_cast<std::size_t>(w) * h * 3, 90);
  test::WriteFile(dir.File("wide.png"), test::BuildPng(test::PngSpec(w, h, 8, 3, grey)));
  test::TTiffSpec tiff;
  tiff.width = w;
  tiff.height = h;
  tiff.orientation = orientation;
  tiff.samples = grey;
  test::WriteTiffFile(dir.File(tiffName), tiff);
  test::TJpegSpec jpeg;
  jpeg.width = w;
  jpeg.height = h;
  jpeg.samples.assign(grey.size(), 90);
  test::WriteFile(dir.File("photo.jpg"), test::BuildJpeg(jpeg));
}

// An image file whose picture the process has no memory for fails as a RAW file does: with its
// size (as turned by its orientation), not as a file that could not be read; nothing is written.
TEST(ExportRoom, AnImageFileTooLargeSaysItsSize) {
  test::TTempDir dir;
  const int w = 3000, h = 2000;  // 36 MB as a linear picture
  WriteGreyImageFiles(dir, w, h, "turned.tif", 8);
  PixelBufferPool().Clear();
  const test::TScopedMemoryRoom room(std::int64_t{8} << 20);
  TExportSettings settings = TiffSettings();
  settings.Format = efPng;
  settings.BitDepth = 8;
  for (const auto& [name, cause] : {std::pair{"wide.png", TErrorCause::TooLarge(w, h)},
                                    std::pair{"turned.tif", TErrorCause::TooLarge(h, w)},
                                    std::pair{"photo.jpg", TErrorCause::TooLarge(w, h)}}) {
    SCOPED_TRACE(name);
    const TExportOutcome o = ExportPhoto(dir.File(name), 1, 1, settings, {}, {}, nullptr);
    EXPECT_EQ(o.Kind, okFailed);
    EXPECT_EQ(o.Failure.Cause, cause);
    EXPECT_EQ(o.Failure.File, dir.File(name));
    EXPECT_EQ(o.Message, TooLargeMessage(cause.Width, cause.Height));
  }
  EXPECT_EQ(test::SortedFileNames(dir.Path()), (std::vector<std::string>{"photo.jpg", "turned.tif", "wide.png"}));
}

// A DNG of w x h whose data are as noisy as a photo's, with the edit an export typically has:
// sharpening and colour noise reduction.
void WriteNoisyPhoto(const std::string& path, int w, int h) {
  test::WriteFile(path, test::BuildDng(test::NoisyDngOptions(w, h)));
  WriteDopEdit(path, EmptyEditState()->Apply({TEditChange::Number("g.exposure", 0.35),
                                              TEditChange::Number("g.sharpAmount", 40),
                                              TEditChange::Number("g.noiseColor", 25)}));
}

TExportSettings FormatSettings(TExportFormat format, int bits, const std::string& folder) {
  TExportSettings s = DefaultExportSettings();
  s.Format = format;
  s.BitDepth = bits;
  s.Quality = 90;
  s.Folder = xfCustom;
  s.CustomFolder = folder;
  s.Conflict = xcOverwrite;
  return s;
}

// An image file asks for its export's whole peak once its header is read, before a pixel is
// decoded, as a RAW file does before its develop: in a process that may take only so much more heap,
// enough for the decode but not for the export's picture beside it, the photo is refused with its
// size without the heap growing by its linear picture; with room for the whole export it is written.
TEST(ExportRoom, AnImageFileAsksForItsWholeExportBeforeItsDecode) {
  test::TTempDir dir;
  const int w = 3000, h = 2000;  // 36 MB as a linear picture, 18 MB as the export's picture
  WriteGreyImageFiles(dir, w, h, "photo.tif");
  TExportSettings settings = FormatSettings(efJpeg, 8, dir.File("out"));
  const std::uint64_t linear = std::uint64_t{w} * h * 6;
  for (const char* name : {"wide.png", "photo.tif", "photo.jpg"}) {
    SCOPED_TRACE(name);
    const std::string photo = dir.File(name);
    const TExportPeak peak = test::ExportPeakOf(photo, settings);
    // The decode alone fits below the whole peak.
    ASSERT_GT(peak.Develop, linear);
    ASSERT_GT(peak.Peak(false), peak.Develop + (8 << 20));
    for (const bool room : {false, true}) {
      PixelBufferPool().Clear();
      TExportOutcome o;
      std::int64_t held = 0;
      {
        // Room for the decode and more, not for the whole export; or for all of it.
        const test::TScopedHeapBudget budget(room ? static_cast<std::int64_t>(peak.Peak()) + (16 << 20)
                                                  : static_cast<std::int64_t>(peak.Peak(false)) - (4 << 20));
        const test::THeapPeak meter;
        o = ExportPhoto(photo, 1, 1, settings, {}, {}, nullptr);
        held = meter.PeakBytes();
      }
      PixelBufferPool().Clear();
      if (room) {
        EXPECT_EQ(o.Kind, okDone) << o.Message;
        continue;
      }
      EXPECT_EQ(o.Kind, okFailed);
      EXPECT_EQ(o.Failure.Cause, TErrorCause::TooLarge(w, h)) << o.Message;
      EXPECT_EQ(o.Failure.File, photo);
      EXPECT_LT(held, static_cast<std::int64_t>(linear / 4)) << "decoded before it was refused";
    }
  }
  EXPECT_EQ(test::SortedFileNames(dir.File("out")), (std::vector<std::string>{"photo.jpg", "wide.jpg"}));
}

// What an export asks for before its steps, against the most it holds at once (its heap beyond
// what the process held before): within a quarter either way, at two sizes (12 MP, and 3.8 MP,
// whose filters work on the picture whole), as JPEG and as 16-bit PNG. The figure is of the steps' buffers, so the heap is the measure; bench/ExportPeak sets the
// process's resident peak against it in a Release build.
TEST(ExportRoom, AnExportAsksForWhatItHoldsAtItsPeak) {
  test::TTempDir dir;
  struct TCase {
    int Width, Height;
    TExportFormat Format;
    int Bits;
  };
  const TCase cases[] = {
      {4000, 3000, efJpeg, 8},
      {4000, 3000, efPng, 16},
      {2400, 1600, efJpeg, 8},
      {2400, 1600, efPng, 16},
  };
  for (const TCase& c : cases) {
    const std::string photo = dir.File("photo.dng");
    WriteNoisyPhoto(photo, c.Width, c.Height);
    const TExportSettings s = FormatSettings(c.Format, c.Bits, dir.File("out"));
    const double estimate = static_cast<double>(test::ExportPeakOf(photo, s).Peak());
    PixelBufferPool().Clear();
    std::int64_t held = 0;
    TExportOutcome o;
    {
      const test::THeapPeak meter;
      o = ExportPhoto(photo, 1, 1, s, {}, {}, nullptr);
      held = meter.PeakBytes();
    }
    PixelBufferPool().Clear();
    const double ratio = estimate / static_cast<double>(held);
    std::printf("%d x %d %s: held %.0f MiB, asked %.0f MiB (%.2f)\n", c.Width, c.Height,
                c.Format == efJpeg ? "JPEG" : "PNG 16", static_cast<double>(held) / (1 << 20), estimate / (1 << 20),
                ratio);
    EXPECT_EQ(o.Kind, okDone) << o.Message;
    EXPECT_NEAR(ratio, 1.0, 0.25) << c.Width << " x " << c.Height;
  }
}

// An export asks for its whole peak before the develop and for the rest once the develop is done.
// In a process that may take only so much more heap (as in a control group of that size): a photo
// whose export does not fit is refused with its size and nothing written, rather than going on
// until the system stops it; one that fits only if the pool keeps none of its blocks idle for the
// next photo is written so; with room for those too, the pool keeps them.
TEST(ExportRoom, AnExportAsksForItsPeakBeforeItTakesIt) {
  test::TTempDir dir;
  const std::string photo = dir.File("photo.dng");
  WriteNoisyPhoto(photo, 3000, 2000);
  const TExportSettings s = FormatSettings(efPng, 16, dir.File("out"));
  const TExportPeak peak = test::ExportPeakOf(photo, s);
  // The develop: its sensor data and linear picture. The rows: the linear picture and the output
  // one. The file: its picture and the writer's pieces in flight.
  const std::uint64_t picture = std::uint64_t{3000} * 2000 * 6;
  EXPECT_GE(peak.Develop, peak.Slack + peak.Linear + std::uint64_t{3000} * 2000 * 2);
  EXPECT_EQ(peak.Rows, peak.Slack + peak.Linear + picture);
  EXPECT_EQ(peak.Encode, peak.Slack + peak.Kept + picture + ExportEncoderBytes(NormalizeForExport(s), 3000, 2000).Held);
  EXPECT_EQ(peak.Kept, peak.Detail - peak.Slack - picture);  // the linear picture and the strips
  EXPECT_EQ(peak.Peak(), peak.Encode);
  EXPECT_EQ(peak.Peak(false), peak.Encode - peak.Kept);
  ASSERT_LT(peak.Peak(false) + (16 << 20), peak.Peak());
  struct TCase {
    const char* Name;
    std::int64_t Budget;
    bool Written, Kept;
  };
  const auto bytes = [](std::uint64_t b, int mib) { return static_cast<std::int64_t>(b) + std::int64_t{mib} * (1 << 20); };
  const TCase cases[] = {
      {"no room", bytes(peak.Peak(false), -8), false, false},
      {"room if nothing is kept", bytes(peak.Peak(false), 8), true, false},
      {"room for all", bytes(peak.Peak(), 16), true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    PixelBufferPool().Clear();
    TExportOutcome o;
    {
      const test::TScopedHeapBudget budget(c.Budget);
      o = ExportPhoto(photo, 1, 1, s, {}, {}, nullptr);
    }
    EXPECT_EQ(o.Kind, c.Written ? okDone : okFailed) << o.Message;
    EXPECT_EQ(FileExists(dir.File("out/photo.png")), c.Written);
    if (!c.Written) {
      EXPECT_EQ(o.Failure.Cause, TErrorCause::TooLarge(3000, 2000)) << o.Message;
      EXPECT_EQ(o.Failure.File, photo);
    }
    // What the pool keeps of the photo's blocks beyond the last one given back (the picture's).
    EXPECT_EQ(PixelBufferPool().KeptBytes() > picture, c.Kept) << PixelBufferPool().KeptBytes();
    DeleteFileIfExists(dir.File("out/photo.png"));
  }
  PixelBufferPool().Clear();
}

// A plain JPEG's rows go straight into the encoder: no step counts an output picture, and the
// encoder's buffers grow beside the linear picture while the rows are rendered. The edit's detail
// filters add their bands beside them (at 24 MP, a fraction of the picture they no longer need);
// output sharpening brings the picture back.
TEST(ExportRoom, APlainJpegCountsNoOutputPicture) {
  test::TTempDir dir;
  const std::string photo = dir.File("photo.dng");
  WriteNoisyPhoto(photo, 1200, 800);
  TExportSettings s = FormatSettings(efJpeg, 8, dir.File("out"));
  const std::uint64_t encoder = ExportEncoderBytes(NormalizeForExport(s), 1200, 800).Held;
  const std::uint64_t picture = std::uint64_t{1200} * 800 * 3;
  IEditState edit;
  ReadDopEdit(photo, edit);
  ASSERT_TRUE(edit);
  const TDetailSettings detail = ReadDetailSettings(edit);
  const TExportPeak filtered = test::ExportPeakOf(photo, s);
  const TBandPlan bands = PlanExportBands(1200, 800, detail, 1, ExportStripLimits());
  ASSERT_GT(bands.Bytes, 0u);
  EXPECT_EQ(filtered.Rows, filtered.Slack + filtered.Linear + encoder + bands.Bytes);
  EXPECT_EQ(filtered.Encode, filtered.Slack + filtered.Kept + encoder);
  EXPECT_LE(filtered.Peak(), filtered.Rows);
  const TBandPlan large = PlanExportBands(6000, 4000, detail, 1, ExportStripLimits());
  EXPECT_LT(large.Bytes, std::uint64_t{6000} * 4000 * 3 * 3 / 4) << large.Rows << " rows a band";
  EXPECT_EQ(large.Rows % 16, 0);
  DeleteFileIfExists(DopPath(photo));  // no edit: no detail filters
  const TExportPeak plain = test::ExportPeakOf(photo, s);
  EXPECT_EQ(plain.Rows, plain.Slack + plain.Linear + encoder);
  EXPECT_EQ(plain.Encode, plain.Slack + plain.Kept + encoder);
  s.Sharpen = shScreen;
  const TExportPeak sharpened = test::ExportPeakOf(photo, s);
  EXPECT_EQ(sharpened.Rows, sharpened.Slack + sharpened.Linear + picture);
  EXPECT_EQ(sharpened.Encode, sharpened.Slack + sharpened.Kept + picture + encoder);
}

// Run by AClaimOfAFewKilobytesFailsAndTheRunGoesOn in a process of its own, on a machine of 2 GB
// to spare: exports ORVID_ROOM_PHOTOS (the claim, then a sound photo) and says how each ended, and
// its peak of memory.
TEST(ExportRoom, ClaimChild) {
  const char* photos = std::getenv("ORVID_ROOM_PHOTOS");
  if (photos == nullptr) GTEST_SKIP() << "run by AClaimOfAFewKilobytesFailsAndTheRunGoesOn";
  const test::TScopedMemoryRoom room(std::int64_t{2} << 30);
  const std::string list = photos;
  for (const std::string& photo : {list.substr(0, list.find('|')), list.substr(list.find('|') + 1)}) {
    const TExportOutcome o = ExportPhoto(photo, 1, 2, TiffSettings(), {}, {}, nullptr);
    std::printf("%s: %d %s %d %d\n", ExtractFileName(photo).c_str(), static_cast<int>(o.Kind), o.Message.c_str(),
                o.Failure.Cause.Width, o.Failure.Cause.Height);
  }
  test::TellPeakMemory();
}

// The second file: 200 KB that claim 30000 x 20000 photosites. Its export once took 100 s
// and 7 GB and wrote a TIFF of 3.6 GB; on a machine with 2 GB to spare it now fails at once and
// writes nothing, and the photo after it is exported.
TEST(ExportRoom, AClaimOfAFewKilobytesFailsAndTheRunGoesOn) {
  test::TTempDir dir;
  const std::string claim = dir.File("claim.dng"), sound = dir.File("sound.dng");
  test::WriteFile(claim, test::BuildDng(test::ClaimingDngOptions(30000, 20000)));
  test::WriteFile(sound, test::BuildDng(test::TDngOptions{}));
  const test::TProgramRun run =
      test::RunThisTestProgram("ExportRoom.ClaimChild", {"ORVID_ROOM_PHOTOS=" + claim + "|" + sound});
  std::printf("peak %ld KiB, %.1f s\n", run.PeakKiB, run.Seconds);
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_NE(run.Output.find("claim.dng: " + std::to_string(okFailed) +
                            " The picture is too large to develop here: 30000 x 20000 30000 20000\n"),
            std::string::npos)
      << run.Output;
  EXPECT_NE(run.Output.find("sound.dng: " + std::to_string(okDone)), std::string::npos) << run.Output;
  EXPECT_EQ(test::SortedFileNames(dir.Path()), (std::vector<std::string>{"claim.dng", "sound.dng", "sound.tif"}));
  EXPECT_GT(run.PeakKiB, 0);
  EXPECT_LT(run.PeakKiB, 512 * 1024);
  EXPECT_LT(run.Seconds, 20.0);
}

// A sink that keeps nothing: what a writer holds is its own.
class TDiscardSink final : public TByteSink {
 public:
  TDiscardSink() : TByteSink(TFileSink::BlockBytes) { buffer_.reserve(TFileSink::BlockBytes); }

 protected:
  void Spill(const std::uint8_t*, std::size_t) override {}
};

// Each writer's figure, which the export's peak counts, against the most heap it holds while it
// writes a photo's picture (the typical edit of a noisy photo, 6 MP): never much below it,
// which could let the system stop the process, nor far above, which would refuse photos that fit.
// A JPEG's coded bytes are figured for a noisier photo than this one, and a PNG's pieces in flight
// at their most, where the file takes them slower than the cores compress the next ones: up to 2.5
// times for those.
TEST(ExportRoom, EachWriterHoldsWhatItsFigureSays) {
  test::TTempDir dir;
  const std::string photo = dir.File("photo.dng");
  WriteNoisyPhoto(photo, 3000, 2000);
  TRawMetadata metadata;
  const TExportBitmap p8 = RenderPhoto(photo, NormalizeForExport(FormatSettings(efJpeg, 8, dir.Path())), {}, {},
                                       nullptr, metadata);
  const TExportBitmap p16 = RenderPhoto(photo, NormalizeForExport(FormatSettings(efPng, 16, dir.Path())), {}, {},
                                        nullptr, metadata);
  const int w = p8.Width, h = p8.Height;
  struct TCase {
    const char* Name;
    std::function<void(TByteSink&)> Write;
    std::function<TEncoderBytes()> Figure;  // asked under the run's limit of threads
    double Most = 1.5;
  };
  const unsigned optimize = JpegOptionOptimize, progressive = JpegOptionProgressive;
  const TCase cases[] = {
      {"JPEG", [&](TByteSink& k) { EncodeJpeg(p8, {}, 90, jcFull, k, 0); },
       [&] { return JpegEncoderBytes(w, h, 90, jcFull, 0); }, 2.5},
      {"JPEG, built tables", [&](TByteSink& k) { EncodeJpeg(p8, {}, 90, jcFull, k, optimize); },
       [&] { return JpegEncoderBytes(w, h, 90, jcFull, optimize); }, 2.5},
      {"JPEG 4:2:0, built tables", [&](TByteSink& k) { EncodeJpeg(p8, {}, 95, jcHalf, k, optimize); },
       [&] { return JpegEncoderBytes(w, h, 95, jcHalf, optimize); }, 2.5},
      {"JPEG, progressive", [&](TByteSink& k) { EncodeJpeg(p8, {}, 90, jcFull, k, progressive); },
       [&] { return JpegEncoderBytes(w, h, 90, jcFull, progressive); }},
      {"PNG", [&](TByteSink& k) { EncodePng(p8, {}, 6, k); }, [&] { return PngEncoderBytes(w, h, 8, 6); }, 2.5},
      {"PNG 16", [&](TByteSink& k) { EncodePng(p16, {}, 6, k); }, [&] { return PngEncoderBytes(w, h, 16, 6); },
       2.5},
      {"PNG 16, level 1", [&](TByteSink& k) { EncodePng(p16, {}, 1, k); },
       [&] { return PngEncoderBytes(w, h, 16, 1); }, 2.5},
      {"TIFF 16, Deflate", [&](TByteSink& k) { EncodeTiff(p16, {}, tcZip, k); },
       [&] { return TiffEncoderBytes(w, h, 16, tcZip); }},
      {"GIF", [&](TByteSink& k) { EncodeGif(p8, 256, gdFloydSteinberg, k); }, [&] { return GifEncoderBytes(w, h); }},
  };
  for (const TCase& c : cases) {
    // With every core, what the writer holds never passes its figure. With one, what it holds no
    // longer hangs on how many of its tasks a loaded machine lets run at once, so there the figure
    // must not stand far above it either.
    for (const int threads : {0, 1}) {
      std::unique_ptr<TParallelLimit> limit;
      if (threads > 0) limit = std::make_unique<TParallelLimit>(threads);
      PixelBufferPool().Clear();
      std::int64_t held = 0;
      {
        TDiscardSink sink;
        const test::THeapPeak meter;
        c.Write(sink);
        held = meter.PeakBytes();
      }
      PixelBufferPool().Clear();
      const TEncoderBytes figure = c.Figure();
      const double ratio = static_cast<double>(figure.Held) / static_cast<double>(std::max<std::int64_t>(1, held));
      std::printf("%s, %s: held %.1f MiB, figure %.1f MiB (%.2f)\n", c.Name,
                  threads > 0 ? "one thread" : "every core", static_cast<double>(held) / (1 << 20),
                  static_cast<double>(figure.Held) / (1 << 20), ratio);
      EXPECT_GE(ratio, 0.85) << c.Name << ", " << threads << " threads";
      if (threads > 0) {
        EXPECT_LE(ratio, c.Most) << c.Name;
      }
    }
  }
}

}  // namespace
}  // namespace orvid
