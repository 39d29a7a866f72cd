// A collection replaced by an import while the program is killed: at the next start the old
// collection or the new one is found, whole, and nothing of the replacement stays.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>

#include "ImportTestSupport.h"
#include "core/UFileSeam.h"
#include "core/UFileUtil.h"
#include "core/ULeftovers.h"
#include "fixtures/RunProgram.h"
#include "presets/UPresetImport.h"

namespace orvid {
namespace {

namespace fs = std::filesystem;
using test::PresetText;
using test::TZipBuilder;
using Strings = std::vector<std::string>;

constexpr char kChildFilter[] = "ImportSwap.KilledRun";

// One import in a process of its own, for the test below: ORVID_SWAP_CHOSEN is imported and
// stored in the application folder under ORVID_SWAP_HOME; with ORVID_SWAP_REFUSE 1 the exchange of
// two names is refused as a network share refuses it; the process kills itself just before the
// ORVID_SWAP_KILL_AT-th call of the file layer.
TEST(ImportSwap, KilledRun) {
  const char* chosen = std::getenv("ORVID_SWAP_CHOSEN");
  if (chosen == nullptr) GTEST_SKIP() << "run by AKilledImportLeavesTheOldCollectionOrTheNew";
  const test::TScopedEnv home("XDG_DATA_HOME", std::getenv("ORVID_SWAP_HOME"));
  const int killAt = std::atoi(std::getenv("ORVID_SWAP_KILL_AT"));
  const bool refuse = std::string(std::getenv("ORVID_SWAP_REFUSE")) == "1";
  auto calls = std::make_shared<std::atomic<int>>(0);
  SetFileFaultHook([=](TFileCall call, const std::string&) {
    if (calls->fetch_add(1) + 1 == killAt) std::raise(SIGKILL);
    return refuse && call == fcExchange ? EINVAL : 0;
  });
  const TImportSaved saved = SaveImportResults({ImportPresets(chosen)});
  SetFileFaultHook({});
  EXPECT_EQ(saved.Stored, 2);
}

class ImportSwapTest : public test::TImportTest {
 protected:
  static Strings Listed(const std::string& collection) {
    Strings names;
    for (const TPreset& p : LoadPresets(TPresetCategory::pcImported))
      if (p.Collection == collection) names.push_back(p.Name);
    std::sort(names.begin(), names.end());
    return names;
  }

  // What the start-up sweep clears once it is old enough: the safe write's temporaries and the
  // folders an import writes before it swaps them in.
  static void SweepAsIfLongAgo() {
    TLeftoverPlace place;
    place.Path = PresetsFolder();
    place.Recursive = true;
    place.IsFile = [](std::string_view name) { return IsSafeWriteTemporaryName(name); };
    place.IsFolder = [](std::string_view name) { return IsImportStagingName(name); };
    ClearLeftovers(place, std::time(nullptr) + 3600);
  }
};

TEST_F(ImportSwapTest, AKilledImportLeavesTheOldCollectionOrTheNew) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string chosen =
      Chosen("Film.zip", TZipBuilder().Add("a.ovpreset", PresetText("New A")).Add("b.ovpreset", PresetText("New B")).Build());
  const TImportResult first = ImportPresets(
      Chosen("first/Film.zip", TZipBuilder().Add("a.ovpreset", PresetText("Old A")).Add("c.ovpreset", PresetText("Old C")).Build()));
  const Strings oldNames = {"Old A", "Old C"}, newNames = {"New A", "New B"};
  const std::string live = JoinPath(PresetCategoryFolder(TPresetCategory::pcImported), "Film");
  const test::TScopedEnv chosenEnv("ORVID_SWAP_CHOSEN", chosen.c_str());
  const test::TScopedEnv homeEnv("ORVID_SWAP_HOME", Dir.Path().c_str());

  for (const bool refuse : {true, false}) {
    SCOPED_TRACE(refuse ? "the exchange refused" : "the exchange allowed");
    const test::TScopedEnv refuseEnv("ORVID_SWAP_REFUSE", refuse ? "1" : "0");
    int kills = 0, missing = 0, gotNew = 0;
    for (int step = 1;; ++step) {
      ASSERT_LT(step, 200) << "the import never finished";
      SCOPED_TRACE("killed before call " + std::to_string(step));
      // The collection as the first import stored it.
      DeleteTree(PresetsFolder());
      ASSERT_EQ(SaveImportResults({first}).Stored, 2);
      const test::TScopedEnv killEnv("ORVID_SWAP_KILL_AT", std::to_string(step).c_str());
      const test::TProgramRun run = test::RunProgram({self, std::string("--gtest_filter=") + kChildFilter});
      const bool killed = run.Signal == SIGKILL;
      if (!killed) {
        ASSERT_EQ(run.ExitCode, 0) << run.Output;
      }
      kills += killed ? 1 : 0;
      if (!fs::exists(fs::symlink_status(live))) ++missing;

      // The next start.
      RecoverImportSwaps();
      const Strings listed = Listed("Film");
      EXPECT_TRUE(listed == oldNames || listed == newNames) << ::testing::PrintToString(listed);
      gotNew += listed == newNames ? 1 : 0;
      // Nothing else stays once the sweep's age has passed: no old copy, no note, no staging.
      SweepAsIfLongAgo();
      Strings tree = {"imported", "imported/Film"};
      for (const std::string& name : listed) tree.push_back("imported/Film/" + name + ".ovpreset");
      EXPECT_EQ(test::TreeOf(PresetsFolder()), tree);
      if (!killed) {
        EXPECT_EQ(listed, newNames);
        break;
      }
    }
    // Every call of the import was a place of a kill, the moment between the two renames too where
    // the exchange is refused; the later kills find the new collection.
    EXPECT_GE(kills, 6);
    EXPECT_EQ(missing > 0, refuse);
    EXPECT_GE(gotNew, 1);
  }
}

}  // namespace
}  // namespace orvid
