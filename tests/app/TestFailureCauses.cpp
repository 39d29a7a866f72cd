// Failures the system refuses keep its error number on their way to the user, so that the window
// says why in the user's language instead of the system's English: each row makes the failure
// really happen in a temporary folder.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "core/UCatalogDb.h"
#include "core/UErrorCause.h"
#include "core/UFileUtil.h"
#include "export/UExporter.h"
#include "fixtures/TempDir.h"
#include "presets/UPresetImport.h"
#include "presets/UPresets.h"

namespace orvid {
namespace {

namespace fs = std::filesystem;

// What an action raised, as the window receives it.
TFailure Raised(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return FailureOf(e);
  }
  return {};
}

// One preset that joins the stored collection "Imported", as a loose file's does.
TImportResult LoosePreset() {
  TImportedPreset p;
  p.Name = "Warm";
  TImportResult r;
  r.Source = "/somewhere/Warm.xmp";
  r.Collections = {{"Imported", {p}, true}};
  return r;
}

// No descriptor is left while the object lives: the next file or folder opened fails with
// EMFILE, as it does in a process that has too many open.
class TNoDescriptorLeft {
 public:
  TNoDescriptorLeft() {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    const int lowestFree = ::dup(0);
    ::close(lowestFree);
    rlimit none = old_;
    none.rlim_cur = static_cast<rlim_t>(lowestFree);
    ::setrlimit(RLIMIT_NOFILE, &none);
  }
  ~TNoDescriptorLeft() { ::setrlimit(RLIMIT_NOFILE, &old_); }

 private:
  rlimit old_{};
};

TEST(FailureCauses, TheSystemsReasonReachesTheUser) {
  test::TAppDataDir home;
  const std::string d = home.dir.Path();
  struct TCase {
    const char* Name;
    std::function<TFailure()> Fail;
    int Error;
  };
  const TCase cases[] = {
      {"an exported picture's part file gone before its move",
       [&] { return Raised([&] { CommitExportFile(d + "/gone.jpg.part-0123456789ab", d, "a", "jpg", d + "/a.jpg", false); }); },
       ENOENT},
      {"every name an exported picture could take is taken",
       [&] {
         fs::create_directories(d + "/full");
         for (int n = 2; n <= 9999; ++n) test::WriteFile(d + "/full/a (" + std::to_string(n) + ").jpg", "");
         test::WriteFile(d + "/full/a.jpg", "");
         std::string target;
         return Raised([&] { TargetPathFor(d + "/full", "a", "jpg", xcRename, "", target); });
       },
       EEXIST},
      {"a chosen preset archive that is a folder",
       [&] {
         fs::create_directories(d + "/Looks.zip");
         return ImportPresets(d + "/Looks.zip").Unreadable.at(0);
       },
       EISDIR},
      {"a chosen preset archive that is not there", [&] { return ImportPresets(d + "/none/Looks.zip").Unreadable.at(0); },
       ENOENT},
      {"a file where the imported presets' folder goes",
       [&] {
         test::WriteFile(PresetCategoryFolder(TPresetCategory::pcImported), "not a folder");
         const TFailure f = SaveImportResults({LoosePreset()}).Collections.at(0).Failure;
         fs::remove(PresetCategoryFolder(TPresetCategory::pcImported));
         return f;
       },
       ENOTDIR},
      {"the stored collection a preset joins cannot be listed",
       [&] {
         SaveImportResults({LoosePreset()});
         const TNoDescriptorLeft full;
         return SaveImportResults({LoosePreset()}).Collections.at(0).Failure;
       },
       EMFILE},
      {"a catalogue file that is a folder deleted",
       [&] {
         fs::create_directories(d + "/Travel.json");
         return Raised([&] { DeleteCatalogFile(d + "/Travel.json"); });
       },
       EISDIR},
      {"a catalogue renamed in letter case onto a name that is taken",
       [&] {
         test::WriteFile(d + "/trip.json", "{}");
         fs::create_directories(d + "/Trip.json");
         return Raised([&] { MoveCatalogFile(d + "/trip.json", d + "/Trip.json", false); });
       },
       EEXIST},
      {"a damaged index copy in the way of a catalogue's index",
       [&] {
         test::WriteFile(d + "/A.db.damaged-20240101-101010", "a's");
         test::WriteFile(d + "/B.db.damaged-20240101-101010", "b's");
         return Raised([&] { TCatalogDb::MoveFiles(d + "/A.db", d + "/B.db"); });
       },
       EEXIST},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TFailure f = c.Fail();
    ASSERT_TRUE(f.Failed());
    EXPECT_EQ(f.Cause, TErrorCause::System(c.Error)) << f.Message;
    EXPECT_FALSE(CauseKey(f.Cause).empty()) << "the cause has words of its own";
  }
}

}  // namespace
}  // namespace orvid
