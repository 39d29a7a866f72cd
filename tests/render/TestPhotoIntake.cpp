#include <gtest/gtest.h>

#include <libraw/libraw.h>

#include <cerrno>
#include <optional>
#include <string>

#include "core/UErrorCause.h"
#include "core/UFileSeam.h"
#include "fixtures/FileFaults.h"
#include "fixtures/TempDir.h"
#include "fixtures/TiffBuilder.h"
#include "render/UPhotoIntake.h"

namespace orvid {
namespace {

// A whole DNG, under a name no judgement has seen yet.
std::string WholeDng(const test::TTempDir& dir, const std::string& name) {
  test::TDngOptions o;
  o.width = 64;
  o.height = 48;
  const std::string path = dir.File(name);
  test::WriteFile(path, test::BuildDng(o));
  return path;
}

// Only a failure of the file itself judges a photo one that cannot be developed. A lack of memory
// ("too large to develop here"), a time-out, a share's read error, a cancel or a library that is
// not there pass: the photo stays unjudged, and the next look judges it from its file.
TEST(PhotoIntake, OnlyAFaultOfTheFileJudgesAPhoto) {
  test::TTempDir dir;
  const struct {
    const char* Name;
    TErrorCause Cause;
    bool FileFault;
  } cases[] = {
      {"too-large", TErrorCause::TooLarge(60000, 40000), false},
      {"time-out", TErrorCause::TimeOut(), false},
      {"open-timed-out", TErrorCause::RawLibrary(kRawCodeOpenTimedOut), false},
      {"read-error", TErrorCause::System(EIO), false},
      {"library-memory", TErrorCause::RawLibrary(LIBRAW_UNSUFFICIENT_MEMORY), false},
      {"library-io", TErrorCause::RawLibrary(LIBRAW_IO_ERROR), false},
      {"cancelled", TErrorCause::RawLibrary(LIBRAW_CANCELLED_BY_CALLBACK), false},
      {"no-word", TErrorCause{}, false},
      {"damaged", TErrorCause::RawLibrary(kRawCodeDamaged), true},
      {"cut-short", TErrorCause::RawLibrary(kRawCodeDataEnd), true},
      {"incomplete", TErrorCause::RawLibrary(kRawCodeIncomplete), true},
      {"unsupported", TErrorCause::RawLibrary(LIBRAW_FILE_UNSUPPORTED), true},
      {"unreadable", TErrorCause::Unreadable(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(TPhotoIntake::IsFileFault(c.Cause), c.FileFault);
    const std::string photo = WholeDng(dir, std::string(c.Name) + ".dng");
    TPhotoIntake::Failed(photo, c.Cause);
    EXPECT_EQ(TPhotoIntake::Known(photo), c.FileFault ? std::optional<bool>(false) : std::nullopt);
    EXPECT_EQ(TPhotoIntake::Develops(photo), !c.FileFault);
    EXPECT_EQ(TPhotoIntake::Known(photo), !c.FileFault) << "judged by a look at its file";
    // A passing failure after the look leaves its judgement; a virtual copy is its file.
    TPhotoIntake::Failed(photo + "|2", c.Cause);
    EXPECT_EQ(TPhotoIntake::Develops(photo), !c.FileFault);
  }
  // A develop that succeeds judges the file again, after a fault of an earlier state of it.
  const std::string photo = dir.File("damaged.dng");
  TPhotoIntake::Developed(photo);
  EXPECT_EQ(TPhotoIntake::Known(photo), true);
}

// A failure that arrives while the file is looked at stands: the look's judgement does not
// overwrite it (a thumbnail's decode failing on one thread while the window asks on another).
TEST(PhotoIntake, AFailureWhileTheFileIsLookedAtStands) {
  test::TTempDir dir;
  const std::string photo = WholeDng(dir, "photo.dng");
  bool failed = false;
  SetFileFaultHook([&](TFileCall call, const std::string& path) {
    if (call == fcOpen && path == photo && !failed) {
      failed = true;
      TPhotoIntake::Failed(photo, TErrorCause::RawLibrary(kRawCodeDamaged));
    }
    return 0;
  });
  const bool develops = TPhotoIntake::Develops(photo);
  SetFileFaultHook({});
  ASSERT_TRUE(failed) << "the look opens the file through the file layer";
  EXPECT_FALSE(develops);
  EXPECT_EQ(TPhotoIntake::Known(photo), false);
}

// A look that cannot read the file (a share's error) judges nothing: the photo is not marked as
// one that cannot be developed, and the next look, once the file reads, judges it.
TEST(PhotoIntake, ALookThatCannotReadTheFileJudgesNothing) {
  test::TTempDir dir;
  const std::string whole = WholeDng(dir, "whole.dng");
  test::TDngOptions o;
  o.width = 64;
  o.height = 48;
  o.dataCutOut = true;
  const std::string cut = dir.File("cut.dng");
  test::WriteFile(cut, test::BuildDng(o));
  for (const TFileCall call : {fcOpen, fcRead, fcStatPath}) {
    SCOPED_TRACE(testing::Message() << "call " << call);
    const std::string w = dir.File("whole-" + std::to_string(call) + ".dng");
    const std::string c = dir.File("cut-" + std::to_string(call) + ".dng");
    test::WriteFile(w, test::ReadFile(whole));
    test::WriteFile(c, test::ReadFile(cut));
    {
      test::TFileFault fault(call, EIO, dir.Path());
      EXPECT_TRUE(TPhotoIntake::Develops(w));
      EXPECT_TRUE(TPhotoIntake::Develops(c));
      EXPECT_EQ(TPhotoIntake::Known(w), std::nullopt);
      EXPECT_EQ(TPhotoIntake::Known(c), std::nullopt);
      EXPECT_GT(fault.Hits(), 0);
    }
    EXPECT_TRUE(TPhotoIntake::Develops(w));
    EXPECT_FALSE(TPhotoIntake::Develops(c));
    EXPECT_EQ(TPhotoIntake::Known(c), false);
  }
}

}  // namespace
}  // namespace orvid
