// An export takes no picture the process cannot have: a photo that claims more fails at once, with
// its size, nothing written for it, and the run goes on with the next photo.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/UFileUtil.h"
#include "develop/UDetailFilter.h"
#include "develop/UPixelBufferPool.h"
#include "export/UExportImage.h"
#include "export/UExportRender.h"
#include "export/UExporter.h"
#include "fixtures/DirList.h"
#include "fixtures/MemoryRoom.h"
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
  // 2000 x 2000 pixels of 8 bits (12 MB) fit; their detail filters, on the picture whole (some
  // 144 MB of planes), do not.
  InitExportBitmap(bitmap, 2000, 2000, 8);
  TDetailSettings sharpen = DefaultDetailSettings();
  sharpen.SharpAmount = 50;
  try {
    ApplyDetailInStrips(bitmap, sharpen, 1.0, nullptr, ExportStripLimits());
    ADD_FAILURE() << "filtered";
  } catch (const EPictureTooLarge& e) {
    EXPECT_EQ(e.Cause(), TErrorCause::TooLarge(2000, 2000));
  }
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

}  // namespace
}  // namespace orvid
