// A RAW file's claims on memory are bounded before the memory is taken: a file of a few kilobytes
// that claims a picture of gigabytes fails at once, with the picture's size, and the process goes on.
#include <gtest/gtest.h>

#include <libraw/libraw.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "decode/ULibRaw.h"
#include "fixtures/MemoryRoom.h"
#include "fixtures/RunProgram.h"
#include "fixtures/TempDir.h"
#include "fixtures/TiffBuilder.h"

namespace orvid {
namespace {

using test::TTempDir;

std::string WriteClaim(const TTempDir& dir, int width, int height) {
  const std::string path = dir.File(std::to_string(width) + "x" + std::to_string(height) + ".dng");
  test::WriteFile(path, test::BuildDng(test::ClaimingDngOptions(width, height)));
  return path;
}

TRawDevelopOptions LinearOptions(bool half) {
  TRawDevelopOptions o = TRawDevelopOptions::Default();
  o.Linear = true;
  o.OutputColor = 4;
  o.HalfSize = half;
  return o;
}

// What the library's own unpack answers for the file.
int LibraryUnpack(const std::string& path) {
  const TLibRawApi& api = LibRawApi();
  libraw_data_t* h = api.init(0);
  int code = api.open_file(h, path.c_str());
  if (code == 0) code = api.unpack(h);
  api.close(h);
  return code;
}

// Our decoder refuses the sensor data the library's unpack would refuse as too big, before taking
// any memory for them, with the picture's size; up to that limit it goes on to read them.
TEST(RawRoom, OurDecoderRefusesWhatTheLibrarysWould) {
  TTempDir dir;
  // As much room as a large machine has, so that only the library's limit speaks.
  const test::TScopedMemoryRoom room(std::int64_t{64} << 30);
  struct TCase {
    int Width, Height;
    bool Refused;
  };
  // The library's limit lies between 32768 x 32760 and 32768 x 32761 photosites.
  const TCase cases[] = {{40000, 40000, true}, {32768, 32761, true}, {32768, 32760, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Width) + " x " + std::to_string(c.Height));
    const std::string path = WriteClaim(dir, c.Width, c.Height);
    if (c.Refused) {
      EXPECT_EQ(LibraryUnpack(path), LIBRAW_TOO_BIG);
    }
    const IRawCancelToken token = std::make_shared<TRawCancelToken>();
    bool decodeBegan = false;
    TRawFile file(path, token, LibRawApi(), kRawOpenDeadline, [&](const TRawStep& step) {
      // Stopped as soon as it begins: reading the values takes minutes.
      if (step.Ours != nullptr && std::string(step.Ours) == kRawStepDecode) {
        decodeBegan = true;
        token->Cancel();
      }
    });
    for (const bool half : {true, false}) {
      try {
        file.DevelopLinear(LinearOptions(half));
        ADD_FAILURE() << "developed";
      } catch (const ERawError& e) {
        if (c.Refused) {
          EXPECT_EQ(e.FCode, LIBRAW_TOO_BIG);
          EXPECT_EQ(e.Cause(), TErrorCause::TooLarge(c.Width, c.Height));
          EXPECT_EQ(e.File(), path);
          EXPECT_EQ(std::string(e.what()), "The picture is too large to develop here: " + std::to_string(c.Width) +
                                               " x " + std::to_string(c.Height));
        } else {
          EXPECT_TRUE(e.IsCancellation()) << e.what();
        }
      }
    }
    EXPECT_EQ(decodeBegan, !c.Refused);
  }
}

// Whatever the library's limit allows, the develop takes no more than the process can have: the
// sensor values and the picture together. The embedded picture still shows.
TEST(RawRoom, ADevelopTakesNoMoreThanTheProcessCanHave) {
  TTempDir dir;
  const std::string path = WriteClaim(dir, 30000, 20000);
  // 1.2 GB of sensor values, 0.9 GB for the half-size picture, 3.6 GB for the full-size one.
  const test::TScopedMemoryRoom room(std::int64_t{1} << 30);
  TRawFile file(path, nullptr);
  for (const bool half : {true, false}) {
    try {
      file.DevelopLinear(LinearOptions(half));
      ADD_FAILURE() << "developed";
    } catch (const ERawError& e) {
      EXPECT_EQ(e.Cause(), TErrorCause::TooLarge(30000, 20000));
    }
  }
  bool upright = true;
  const TRawPicture shown = file.ScreenPicture(1024, false, true, upright);
  ASSERT_TRUE(shown);
  EXPECT_FALSE(upright) << "the embedded picture, not a develop";
}

// Run by TheClaimOfAFewKilobytesFailsAtOnce in a process of its own: opens ORVID_ROOM_PHOTO as the
// photo loader and the Library do and says how each ended, and its peak of memory.
TEST(RawRoom, ClaimChild) {
  const char* photo = std::getenv("ORVID_ROOM_PHOTO");
  if (photo == nullptr) GTEST_SKIP() << "run by TheClaimOfAFewKilobytesFailsAtOnce";
  TRawFile file(photo, std::make_shared<TRawCancelToken>());
  bool upright = true;
  const TRawPicture shown = file.ScreenPicture(1024, false, true, upright);
  std::printf("shown: %s\n", shown && !upright ? "embedded" : "other");
  try {
    file.DevelopLinear(LinearOptions(true));
    std::printf("developed\n");
  } catch (const ERawError& e) {
    std::printf("refused: %s\n", e.what());
  }
  test::TellPeakMemory();
}

// The file: 206 KB that claim 40000 x 40000 photosites, every tile the same 8 KB. It once
// made the Library's half-size picture in half a minute at a peak of 4.3 GB; now it fails at once,
// its embedded picture shown, the whole process within a few hundred megabytes.
TEST(RawRoom, TheClaimOfAFewKilobytesFailsAtOnce) {
  TTempDir dir;
  const std::string path = WriteClaim(dir, 40000, 40000);
  const test::TProgramRun run = test::RunThisTestProgram("RawRoom.ClaimChild", {"ORVID_ROOM_PHOTO=" + path});
  std::printf("peak %ld KiB, %.1f s\n", run.PeakKiB, run.Seconds);
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_NE(run.Output.find("shown: embedded\n"), std::string::npos) << run.Output;
  EXPECT_NE(run.Output.find("refused: The picture is too large to develop here: 40000 x 40000\n"), std::string::npos)
      << run.Output;
  EXPECT_GT(run.PeakKiB, 0);
  EXPECT_LT(run.PeakKiB, 512 * 1024);
  EXPECT_LT(run.Seconds, 20.0);
}

}  // namespace
}  // namespace orvid
