#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <ctime>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "core/UFileSeam.h"
#include "core/UFileUtil.h"
#include "core/ULeftovers.h"
#include "core/URenamePlan.h"
#include "core/URenameRun.h"
#include "fixtures/FileFaults.h"
#include "fixtures/TempDir.h"
#include "RenameTestSupport.h"

namespace orvid {
namespace {

using test::Listing;
using test::RunNotes;
using test::SweepRuns;
using test::TPausedRun;
using test::TSecondClient;
using test::TTempDir;
using test::WriteFile;

// Photos p1, p2, ... each with its ".dop" and ".xmp" (the second also with a virtual copy's
// sidecar), to be called new_01, new_02, ...
TRenamePlan Photos(const TTempDir& folder, int count) {
  TRenamePlan plan;
  for (int i = 1; i <= count; ++i) {
    const std::string photo = folder.File("p" + std::to_string(i) + ".dng");
    for (const std::string& path : {photo, photo + ".dop", folder.File("p" + std::to_string(i) + ".xmp")})
      WriteFile(path, ExtractFileName(path));
    if (i == 2) WriteFile(photo + ".v2.dop", "p2.dng.v2.dop");
    plan.Items.push_back({photo, folder.File("new_0" + std::to_string(i) + ".dng")});
  }
  return plan;
}

class RenameRun : public ::testing::Test {
 protected:
  void SetUp() override { SetRenameRetryPause(1); }
  void TearDown() override { SetRenameRetryPause(150); }
  // Watches last 300 ms, not ten seconds.
  const test::TRunPace pace{std::chrono::milliseconds(20)};
};

// A run that waits at every second call of the file layer in turn while the folder is shown
// through a second client, which sees no lock of the run and takes every file for old (as a
// machine whose clock runs ten minutes ahead does): the run's beat shows it lives, so nothing of
// it is touched; it then goes on to its end, every photo under its new name with its sidecars.
TEST_F(RenameRun, AWaitingRunIsLeftAloneByAClientThatSeesNoLocks) {
  struct TCase {
    const char* name;
    bool onShare;
    int photos;
  };
  const TCase cases[] = {{"in a local folder", false, 3}, {"on a share", true, 2}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> after;
    {
      const TTempDir folder(test::MemoryTempRoot());
      const TRenamePlan plan = Photos(folder, c.photos);
      std::string error;
      ASSERT_TRUE(ExecuteRenamePlan(plan, error)) << error;
      after = Listing(folder.Path());
    }
    int pauses = 0;
    for (int at = 0;; at += 2) {
      SCOPED_TRACE(testing::Message() << "waiting at call " << at);
      const TTempDir folder(test::MemoryTempRoot());
      TPausedRun run(Photos(folder, c.photos), at, c.onShare);
      if (!run.Paused()) {
        EXPECT_TRUE(run.Done());
        EXPECT_EQ(Listing(folder.Path()), after);
        break;
      }
      ++pauses;
      const auto meanwhile = test::QuietListing(folder.Path());
      // The note's own time says nothing: an hour old here.
      for (const std::string& note : RunNotes(folder.Path()))
        test::SetFileTime(folder.File(note), std::time(nullptr) - 3600);
      TRunsSeen seen;
      {
        const TSecondClient client;
        SweepRuns(folder.Path(), true, &seen);
      }
      EXPECT_TRUE(seen.Settled.empty());
      EXPECT_EQ(seen.Cleared, 0);
      EXPECT_EQ(test::QuietListing(folder.Path()), meanwhile);
      TRenameFailure failure;
      EXPECT_TRUE(run.Done(&failure)) << failure.Failure.Message;
      EXPECT_EQ(Listing(folder.Path()), after);
      if (HasFailure()) break;
    }
    EXPECT_GE(pauses, c.onShare ? 40 : 10);
  }
}

// A slowed run while the folder is shown again and again, at random moments, through a second
// client: the run ends whole and nothing is left.
TEST_F(RenameRun, ShowsAtRandomMomentsOfASlowedRunLeaveItWhole) {
  for (const bool onShare : {false, true}) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(testing::Message() << (onShare ? "on a share" : "in a local folder") << ", round " << round);
      std::map<std::string, std::string> after;
      {
        const TTempDir folder(test::MemoryTempRoot());
        std::string error;
        ASSERT_TRUE(ExecuteRenamePlan(Photos(folder, 3), error)) << error;
        after = Listing(folder.Path());
      }
      const TTempDir folder(test::MemoryTempRoot());
      TPausedRun run(Photos(folder, 3), -1, onShare, std::chrono::microseconds(1500));
      std::atomic<bool> ended{false};
      int shows = 0;
      std::thread shower([&] {
        const TSecondClient client;
        std::mt19937 random(static_cast<unsigned>(round));
        while (!ended.load()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(random() % 25));
          TRunsSeen seen;
          SweepRuns(folder.Path(), random() % 2 == 0, &seen);
          EXPECT_TRUE(seen.Settled.empty());
          ++shows;
        }
      });
      TRenameFailure failure;
      EXPECT_TRUE(run.Done(&failure)) << failure.Failure.Message;
      ended = true;
      shower.join();
      EXPECT_GT(shows, 0);
      {
        const TSecondClient client;
        SweepRuns(folder.Path(), true);
      }
      EXPECT_EQ(Listing(folder.Path()), after);
    }
  }
}

// A run whose note another process took over (as one that saw no beat of it for a whole watch
// would), or that somebody removed, moves nothing more once its beat finds it gone: it never
// moves a file back to a passing name, and says which photos have their new names and which
// keep their old ones.
TEST_F(RenameRun, ARunWhoseNoteIsGoneStandsDownAndSaysWhatIsTrue) {
  struct TCase {
    const char* name;
    int at;        // the run's call it waits at meanwhile
    bool removed;  // the note removed rather than taken over
  };
  // Three photos of 3, 4 and 3 files. On a local folder the note takes four calls of the run's
  // thread (made, written, flushed, named), a move one, the turn of the note one (its beat is the
  // beat's thread's): the second photo's sidecar goes to its passing name at call 8, the second
  // photo to its new name at call 18.
  const TCase cases[] = {
      {"taken over as the second photo goes to its passing names", 8, false},
      {"removed as the second photo goes to its passing names", 8, true},
      {"taken over as the photos get their new names", 18, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TTempDir folder(test::MemoryTempRoot());
    const TRenamePlan plan = Photos(folder, 3);
    TPausedRun run(plan, c.at);
    ASSERT_TRUE(run.Paused());
    const std::vector<std::string> notes = RunNotes(folder.Path());
    ASSERT_EQ(notes.size(), 1u);
    const std::string note = folder.File(notes[0]);
    const std::string taken = note.substr(0, note.rfind('.')) + ".0123abcd" + note.substr(note.rfind('.'));
    ASSERT_EQ(c.removed ? ::unlink(note.c_str()) : ::rename(note.c_str(), taken.c_str()), 0);
    // Its beat finds the note gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    TRenameFailure failure;
    EXPECT_FALSE(run.Done(&failure));
    EXPECT_TRUE(failure.StoodDown);
    // What it says is what is there; the rest lies under passing names, for the taker.
    const auto left = Listing(folder.Path());
    for (const TRenameItem& item : failure.Renamed) {
      EXPECT_TRUE(left.count(ExtractFileName(item.NewPath))) << item.NewPath;
      EXPECT_TRUE(left.count(ExtractFileName(item.NewPath) + ".dop")) << item.NewPath;
    }
    for (const std::string& old : failure.Kept) {
      EXPECT_TRUE(left.count(ExtractFileName(old))) << old;
      EXPECT_TRUE(left.count(ExtractFileName(old) + ".dop")) << old;
    }
    EXPECT_LT(failure.Renamed.size() + failure.Kept.size(), plan.Items.size());
    if (c.at < 10) {
      EXPECT_TRUE(failure.Renamed.empty());
      EXPECT_EQ(failure.Kept, std::vector<std::string>{plan.Items[2].OldPath});
    } else {
      ASSERT_EQ(failure.Renamed.size(), 1u);
      EXPECT_EQ(failure.Renamed[0].NewPath, plan.Items[0].NewPath);
    }
    // Removed, nobody takes the run on: what lies under passing names is named.
    for (const auto& [name, bytes] : left)
      if (name.find(".orvid-rename-") != std::string::npos && !IsRenameRunNoteName(name))
        EXPECT_EQ(std::count(failure.Stuck.begin(), failure.Stuck.end(), folder.File(name)), c.removed ? 1 : 0) << name;
    // It left the note as it was: the taker's.
    EXPECT_EQ(test::Exists(taken), !c.removed);
    EXPECT_TRUE(RunNotes(folder.Path()).size() == (c.removed ? 0u : 1u));
    // The taker puts the run right, the whole batch one way.
    if (!c.removed) {
      TRunsSeen seen;
      EXPECT_EQ(SweepRuns(folder.Path(), false, &seen), 1);
      const auto settled = Listing(folder.Path());
      int renamed = 0, kept = 0;
      for (const TRenameItem& item : plan.Items) {
        renamed += settled.count(ExtractFileName(item.NewPath)) ? 1 : 0;
        kept += settled.count(ExtractFileName(item.OldPath)) ? 1 : 0;
      }
      EXPECT_TRUE((renamed == 3 && kept == 0) || (renamed == 0 && kept == 3)) << testing::PrintToString(settled);
      EXPECT_EQ(settled.size(), 10u);
    }
  }
}

// A run that has to go back and finds its note gone as it turns it says so of its photo, never
// of the note.
TEST_F(RenameRun, ANoteGoneAsTheRunGoesBackIsNoPhoto) {
  const TTempDir folder(test::MemoryTempRoot());
  const TRenamePlan plan = Photos(folder, 2);
  // The second photo's new name is taken once the photos are under their passing names; the note
  // goes as the run turns back.
  bool appeared = false;
  SetFileFaultHook([&](TFileCall call, const std::string& path) {
    if (!appeared && call == fcRename && path == folder.File("new_01.dng")) {
      WriteFile(folder.File("new_02.dng"), "theirs");
      appeared = true;
    }
    if (call == fcRename && path.ends_with(".back"))
      for (const std::string& note : RunNotes(folder.Path())) ::unlink(folder.File(note).c_str());
    return 0;
  });
  TRenameFailure failure;
  EXPECT_FALSE(ExecuteRenamePlan(plan, failure));
  SetFileFaultHook({});
  EXPECT_TRUE(failure.StoodDown);
  EXPECT_FALSE(failure.NoteFailed);
  EXPECT_EQ(failure.Failure.File, folder.File("p2.dng"));
  EXPECT_FALSE(IsRenameRunNoteName(ExtractFileName(failure.Failure.File)));
}

// A note a kill left empty, or half written, before its run moved a file goes once a watch shows
// it unchanged; one that is written meanwhile has a run behind it and stays.
TEST_F(RenameRun, AnUnwrittenNoteGoesOnlyOnceWatchingShowsNoRunBehindIt) {
  const TTempDir folder(test::MemoryTempRoot());
  WriteFile(folder.File("p1.dng"), "p1.dng");
  for (const char* text : {"", "orvid rename r", "orvid rename run\nbeat 00"}) {
    SCOPED_TRACE(testing::PrintToString(text));
    const std::string note = folder.File(".orvid-rename-0000ABCD.undo");
    WriteFile(note, text);
    TRunsSeen seen;
    {
      // Where locks prove nothing, and where they do.
      const TSecondClient client;
      EXPECT_EQ(SweepRuns(folder.Path(), false, &seen), 1);
    }
    EXPECT_EQ(seen.Cleared, 1);
    EXPECT_FALSE(test::Exists(note));
    WriteFile(note, text);
    EXPECT_EQ(SweepRuns(folder.Path()), 1);
    EXPECT_FALSE(test::Exists(note));
    // A run that writes its note while the watch goes.
    WriteFile(note, text);
    std::thread writer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      WriteFile(note, std::string(text) + "x");
    });
    seen = {};
    EXPECT_EQ(SweepRuns(folder.Path(), true, &seen), 0);
    writer.join();
    EXPECT_EQ(seen.Going, 1);
    EXPECT_TRUE(test::Exists(note));
    ::unlink(note.c_str());
  }
  EXPECT_EQ(Listing(folder.Path()).size(), 1u);
}

// A note an earlier version wrote (its second line the writer's boot, no beat) of a run a stop cut
// short: a watch shows it unchanged, and the run is put right as any other.
TEST_F(RenameRun, ANoteOfTheEarlierVersionIsPutRightOnceWatchingShowsNoRunBehindIt) {
  const TTempDir folder(test::MemoryTempRoot());
  const std::string mark = ".orvid-rename-0000BEEF";
  for (const char* name : {"a.dng", "a.dng.dop", "b.dng"}) WriteFile(folder.File(name), name);
  // Stopped as it gave the new names: a under its new names, b under its passing name.
  ::rename(folder.File("a.dng").c_str(), folder.File("n1.dng").c_str());
  ::rename(folder.File("a.dng.dop").c_str(), folder.File("n1.dng.dop").c_str());
  ::rename(folder.File("b.dng").c_str(), folder.File("b.dng" + mark).c_str());
  WriteFile(folder.File(mark + ".finish"), "orvid rename run\nboot 83168ef8-13fe-4e4a-bf78-422150bf02cd\n"
                                           "a.dng\ta.dng" + mark + "\tn1.dng\n"
                                           "a.dng.dop\ta.dng" + mark + ".dop\tn1.dng.dop\n"
                                           "b.dng\tb.dng" + mark + "\tn2.dng\n");
  TRunsSeen seen;
  EXPECT_EQ(SweepRuns(folder.Path(), false, &seen), 1);
  ASSERT_EQ(seen.Settled.size(), 1u);
  EXPECT_TRUE(seen.Settled[0].Finished);
  EXPECT_EQ(Listing(folder.Path()),
            (std::map<std::string, std::string>{{"n1.dng", "a.dng"}, {"n1.dng.dop", "a.dng.dop"}, {"n2.dng", "b.dng"}}));
}

// The sweeper looks again at a folder where a run still goes, and tells its owner once the run
// is over, so that the folder is listed again.
TEST_F(RenameRun, TheSweeperTellsWhenARunItSawGoingHasEnded) {
  const TTempDir folder(test::MemoryTempRoot());
  TPausedRun run(Photos(folder, 2), 6);
  ASSERT_TRUE(run.Paused());
  std::mutex lock;
  std::condition_variable told;
  std::vector<TRunsSeen> notices;
  TLeftoverSweeper sweeper([&](const std::string& place, const TRunsSeen& runs) {
    EXPECT_EQ(place, folder.Path());
    std::lock_guard<std::mutex> guard(lock);
    notices.push_back(runs);
    told.notify_all();
  });
  sweeper.Sweep(RenameRunPlace(folder.Path()));
  sweeper.Wait();
  {
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_TRUE(notices.empty());
  }
  EXPECT_TRUE(run.Done());
  std::unique_lock<std::mutex> guard(lock);
  ASSERT_TRUE(told.wait_for(guard, std::chrono::seconds(20), [&] { return !notices.empty(); }));
  EXPECT_EQ(notices.front().Going, 0);
  EXPECT_TRUE(notices.front().Settled.empty());
}

}  // namespace
}  // namespace orvid
