#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/UMainQueue.h"
#include "decode/ULibRaw.h"
#include "export/UExporter.h"
#include "fixtures/RunProgram.h"
#include "fixtures/TempDir.h"
#include "render/UPhotoLoader.h"
#include "render/UThumbnailLoader.h"

namespace orvid {
namespace {

using namespace std::chrono_literals;

const std::string kData = ORVID_TEST_DATA;

// The photo loader's results for one request, run on a queue of our own.
std::vector<TPhotoResult> LoadWith(const std::string& key, bool halfSize, bool skipPreview, std::size_t count) {
  TManualMainQueue queue;
  std::vector<TPhotoResult> results;
  TPhotoLoader loader(&queue, FilePhotoReader());
  loader.SetDevelopDelayMs(0);
  loader.SetOnResult([&](TPhotoResult& r) { results.push_back(std::move(r)); });
  loader.Load(key, true, halfSize, skipPreview);
  for (auto end = std::chrono::steady_clock::now() + 60s;
       results.size() < count && std::chrono::steady_clock::now() < end;) {
    queue.RunDue();
    std::this_thread::sleep_for(1ms);
  }
  return results;
}

// The 600 x 400 test photo under every orientation a camera writes (as exiftool writes the tag):
// every develop stands for the photo's upright size, 400 x 600 for a quarter turn, mirrored or not
// (orientations 5 to 8). The half-size develop of the photo loader, its full-size develop, the
// thumbnail and the export's develop alike.
TEST(TurnedPhotos, EveryOrientationDevelopsToItsUprightSize) {
  test::TTempDir dir;
  const struct {
    int Orientation;
    int Turn;
  } cases[] = {{1, 0}, {2, 0}, {3, 180}, {4, 180}, {5, 90}, {6, 90}, {7, 270}, {8, 270}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "orientation " << c.Orientation);
    const std::string path = dir.File("o" + std::to_string(c.Orientation) + ".dng");
    const test::TProgramRun made = test::RunProgram({"exiftool", "-n", "-IFD0:Orientation=" + std::to_string(c.Orientation),
                                                     "-o", path, kData + "/portable_min.dng"});
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    const bool across = c.Turn == 90 || c.Turn == 270;
    const int uprightW = across ? 400 : 600, uprightH = across ? 600 : 400;

    {
      TRawFile file(path, nullptr);
      EXPECT_EQ(file.Metadata().Rotation, c.Turn);
      int w = 0, h = 0;
      UprightSize(file.Metadata(), w, h);
      EXPECT_EQ(w, uprightW);
      EXPECT_EQ(h, uprightH);
    }
    {
      SCOPED_TRACE("half-size develop");
      const std::vector<TPhotoResult> half = LoadWith(path, true, false, 2);
      ASSERT_EQ(half.size(), 2u);
      ASSERT_EQ(half[1].Stage, TPhotoStage::psDeveloped) << half[1].ErrorMessage;
      EXPECT_EQ(half[1].Linear->Width(), uprightW / 2);
      EXPECT_EQ(half[1].Linear->Height(), uprightH / 2);
      EXPECT_EQ(half[1].Linear->NativeWidth(), uprightW);
      EXPECT_EQ(half[1].Linear->NativeHeight(), uprightH);
      // The file holds no embedded picture: the preview brings the facts, with the photo's turn.
      EXPECT_EQ(half[0].Rotation, c.Turn);
    }
    {
      SCOPED_TRACE("full-size develop");
      const std::vector<TPhotoResult> full = LoadWith(path, false, true, 1);
      ASSERT_EQ(full.size(), 1u);
      ASSERT_EQ(full[0].Stage, TPhotoStage::psDeveloped) << full[0].ErrorMessage;
      EXPECT_EQ(full[0].Linear->Width(), uprightW);
      EXPECT_EQ(full[0].Linear->NativeWidth(), uprightW);
      EXPECT_EQ(full[0].Linear->NativeHeight(), uprightH);
    }
    {
      SCOPED_TRACE("thumbnail");
      const std::shared_ptr<TThumbnailResult> thumb = MakeThumbnail(path, 240, false, nullptr);
      ASSERT_TRUE(thumb && thumb->Surface);
      const bool turned = thumb->Rotation == 90 || thumb->Rotation == 270;
      const int shownW = turned ? thumb->Surface->Height() : thumb->Surface->Width();
      const int shownH = turned ? thumb->Surface->Width() : thumb->Surface->Height();
      EXPECT_EQ(shownW * uprightH, shownH * uprightW) << shownW << " x " << shownH;
    }
    {
      SCOPED_TRACE("export");
      const TDevelopedSource source = DevelopSource(path, nullptr);
      ASSERT_TRUE(source.Image);
      EXPECT_EQ(source.Image->Width(), uprightW);
      EXPECT_EQ(source.Image->NativeWidth(), uprightW);
      EXPECT_EQ(source.Image->NativeHeight(), uprightH);
    }
  }
}

}  // namespace
}  // namespace orvid
