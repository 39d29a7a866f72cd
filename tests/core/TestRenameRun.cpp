#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <ctime>
#include <map>
#include <optional>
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
using test::Photos;
using test::RunNotes;
using test::SweepRuns;
using test::TPausedRun;
using test::TSecondClient;
using test::TTempDir;
using test::WriteFile;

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
      const TRenamePlan plan = Photos(folder, c.photos, true);
      std::string error;
      ASSERT_TRUE(ExecuteRenamePlan(plan, error)) << error;
      after = Listing(folder.Path());
    }
    int pauses = 0;
    for (int at = 0;; at += 2) {
      SCOPED_TRACE(testing::Message() << "waiting at call " << at);
      const TTempDir folder(test::MemoryTempRoot());
      TPausedRun run(Photos(folder, c.photos, true), at, c.onShare);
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
        ASSERT_TRUE(ExecuteRenamePlan(Photos(folder, 3, true), error)) << error;
        after = Listing(folder.Path());
      }
      const TTempDir folder(test::MemoryTempRoot());
      TPausedRun run(Photos(folder, 3, true), -1, onShare, std::chrono::microseconds(1500));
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

// The call of a run that moves this old name (a photo's, or a sidecar's) to its passing name, or
// a file to this new name; a rename on a local disk.
test::TCallPick RenameOf(const std::string& old, const std::string& after = "") {
  return [old, after](TFileCall call, const std::string& path) {
    return call == fcRename && path.find("/" + old + ".orvid-rename-") != std::string::npos && path.ends_with(after);
  };
}
test::TCallPick RenameTo(const std::string& fresh) {
  return [fresh](TFileCall call, const std::string& path) { return call == fcRename && path.ends_with("/" + fresh); };
}

// A run whose note another process took over (as one that saw no beat of it for a whole watch
// would), or that somebody removed, moves nothing more once its beat finds it gone but, in its
// first phase, back to the old names what it had moved to passing names; it never moves a file to
// a passing name again. It says which photos have their new names, which keep their old ones and
// which still lie under passing names.
TEST_F(RenameRun, ARunWhoseNoteIsGoneStandsDownAndSaysWhatIsTrue) {
  struct TCase {
    const char* name;
    test::TCallPick at;  // the run's call it waits at meanwhile
    bool removed;        // the note removed rather than taken over
    std::size_t renamed, kept, under;  // photos, photos, files
  };
  // Three photos of 3, 4 and 3 files.
  const TCase cases[] = {
      {"taken over as the second photo goes to its passing names", RenameOf("p2.dng", ".dop"), false, 0, 3, 0},
      {"removed as the second photo goes to its passing names", RenameOf("p2.dng", ".dop"), true, 0, 3, 0},
      // The second photo's own file lands under its new name as the run finds its note gone.
      {"taken over as the photos get their new names", RenameTo("new_02.dng"), false, 1, 0, 6},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TTempDir folder(test::MemoryTempRoot());
    const TRenamePlan plan = Photos(folder, 3, true);
    const auto before = Listing(folder.Path());
    TPausedRun run(plan, c.at, {});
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
    EXPECT_EQ(failure.Renamed.size(), c.renamed);
    EXPECT_EQ(failure.Kept.size(), c.kept);
    EXPECT_EQ(failure.Stuck.size(), c.under);
    EXPECT_TRUE(failure.Aside.empty());
    // What it says is what is there.
    const auto left = Listing(folder.Path());
    for (const TRenameItem& item : failure.Renamed) {
      EXPECT_TRUE(left.count(ExtractFileName(item.NewPath))) << item.NewPath;
      EXPECT_TRUE(left.count(ExtractFileName(item.NewPath) + ".dop")) << item.NewPath;
    }
    for (const std::string& old : failure.Kept) {
      EXPECT_TRUE(left.count(ExtractFileName(old))) << old;
      EXPECT_TRUE(left.count(ExtractFileName(old) + ".dop")) << old;
    }
    for (const std::string& path : failure.Stuck) EXPECT_TRUE(left.count(ExtractFileName(path))) << path;
    // It left the note as it was: the taker's.
    EXPECT_EQ(test::Exists(taken), !c.removed);
    if (c.kept == plan.Items.size()) {
      auto expected = before;
      if (!c.removed) expected[ExtractFileName(taken)] = left.at(ExtractFileName(taken));
      EXPECT_EQ(left, expected);
    }
    // The taker puts the run right, the whole batch one way.
    TRunsSeen seen;
    SweepRuns(folder.Path(), false, &seen);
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

// A run that has to go back and finds its note gone as it turns it says so of its photo, never
// of the note.
TEST_F(RenameRun, ANoteGoneAsTheRunGoesBackIsNoPhoto) {
  const TTempDir folder(test::MemoryTempRoot());
  const TRenamePlan plan = Photos(folder, 2, true);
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
  TPausedRun run(Photos(folder, 2, true), RenameOf("p1.dng", ".dop"), {});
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

// A run stopped whole (its process stopped, or its share stalled) for longer than a watch before
// one of its first-phase calls, while a second client shows the folder: the client takes the run
// over and puts it back; then the run goes on, and the call it was about to make lands late. The
// run finds its note gone and puts back what that call moved, so that every photo keeps its old
// name with its own sidecars, nothing is left under a passing name or aside, and both say what is
// true. Before each call in turn, in a local folder and on a share (where every move reserves its
// name first); every call on a share would take long, so every fourth.
TEST_F(RenameRun, ARunStoppedLongerThanAWatchPutsBackWhatItsLateCallsMoved) {
  const test::TRunPace quick{std::chrono::milliseconds(20), 10};
  for (const bool onShare : {false, true}) {
    int stops = 0;
    for (int at = 0;; at += onShare ? 4 : 1) {
      SCOPED_TRACE(testing::Message() << (onShare ? "on a share" : "in a local folder") << ", stopped before call " << at
                                      << " of the first phase");
      const TTempDir folder(test::MemoryTempRoot());
      const TRenamePlan plan = Photos(folder, 2, true);
      const auto before = Listing(folder.Path());
      // The run's calls after its note took its name, up to the note's turn to its second phase.
      bool turn = false;
      test::TCallPick pick = [&, counting = false, n = 0](TFileCall call, const std::string& path) mutable {
        if (!counting) {
          counting = call == fcRename && path.ends_with(".undo");
          return false;
        }
        turn = call == fcRename && path.ends_with(".finish");
        return turn || n++ == at;
      };
      TPausedRun run(plan, pick, {onShare, {}, true});
      ASSERT_TRUE(run.Paused());
      ++stops;
      TRunsSeen seen;
      {
        const TSecondClient client;
        SweepRuns(folder.Path(), false, &seen);
      }
      ASSERT_EQ(seen.Settled.size(), 1u);
      EXPECT_FALSE(seen.Settled[0].Finished);
      EXPECT_TRUE(seen.Settled[0].Stuck.empty());
      EXPECT_TRUE(seen.Settled[0].Aside.empty());
      TRenameFailure failure;
      EXPECT_FALSE(run.Done(&failure));
      EXPECT_TRUE(failure.StoodDown);
      EXPECT_TRUE(failure.Renamed.empty());
      EXPECT_EQ(failure.Kept.size(), plan.Items.size());
      EXPECT_TRUE(failure.Stuck.empty()) << testing::PrintToString(failure.Stuck);
      EXPECT_TRUE(failure.Aside.empty());
      EXPECT_EQ(Listing(folder.Path()), before);
      if (turn || HasFailure()) break;
    }
    EXPECT_GE(stops, onShare ? 10 : 8);
  }
}

// As above, but the run's late call lands while the client that took the run over still watches,
// and the run stops again right after it: the client puts the file back itself before it tells
// what became of the run. The client watches one watch after putting the run back; a long one, so
// that the call lands within it on a loaded machine too.
TEST_F(RenameRun, TheClientThatTookARunOverPutsBackWhatLandsLateBeforeItTells) {
  const test::TRunPace slower{std::chrono::milliseconds(50), 40};
  const TTempDir folder(test::MemoryTempRoot());
  const TRenamePlan plan = Photos(folder, 2, true);
  const auto before = Listing(folder.Path());
  TPausedRun run(plan, RenameOf("p2.dng", ".dop"), {false, {}, true});
  ASSERT_TRUE(run.Paused());
  TRunsSeen seen;
  std::thread client([&] {
    run.Exempt();
    const TSecondClient second;
    SweepRuns(folder.Path(), false, &seen);
  });
  // Once the client has put the run back (the note gone, the photos under their old names), the
  // call lands; the run stops again at its next call.
  for (int i = 0; i < 2000 && !(RunNotes(folder.Path()).empty() && test::Exists(folder.File("p1.dng"))); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  run.Resume([](TFileCall, const std::string&) { return true; });
  ASSERT_TRUE(run.Paused());
  client.join();
  ASSERT_EQ(seen.Settled.size(), 1u);
  EXPECT_FALSE(seen.Settled[0].Finished);
  EXPECT_TRUE(seen.Settled[0].Stuck.empty());
  EXPECT_EQ(Listing(folder.Path()), before);
  TRenameFailure failure;
  EXPECT_FALSE(run.Done(&failure));
  EXPECT_TRUE(failure.StoodDown);
  EXPECT_EQ(failure.Kept.size(), plan.Items.size());
  EXPECT_EQ(Listing(folder.Path()), before);
}

// A turn of the notes waits for a beat for at most a watch: a beat that does not come (its share
// does not answer) makes the run stand down, and it puts its files back, rather than wait.
TEST_F(RenameRun, ATurnWithNoBeatStandsDown) {
  const TTempDir folder(test::MemoryTempRoot());
  const TRenamePlan plan = Photos(folder, 2, true);
  const auto before = Listing(folder.Path());
  const std::thread::id runner = std::this_thread::get_id();
  std::mutex lock;
  std::condition_variable changed;
  bool over = false;
  std::optional<std::chrono::steady_clock::time_point> stalled;
  // Once every file has its passing name, the beat's calls hang (for two seconds at most).
  SetFileFaultHook([&](TFileCall call, const std::string& path) {
    std::unique_lock<std::mutex> guard(lock);
    if (std::this_thread::get_id() == runner) {
      if (call == fcRename && path.find("/p2.dng.orvid-rename-") != std::string::npos && path.ends_with(".xmp"))
        stalled = std::chrono::steady_clock::now();
      return 0;
    }
    if (stalled) changed.wait_until(guard, *stalled + std::chrono::seconds(2), [&] { return over; });
    return 0;
  });
  TRenameFailure failure;
  const bool done = ExecuteRenamePlan(plan, failure);
  {
    std::lock_guard<std::mutex> guard(lock);
    over = true;
    changed.notify_all();
  }
  SetFileFaultHook({});
  EXPECT_FALSE(done);
  EXPECT_TRUE(failure.StoodDown);
  EXPECT_EQ(failure.Kept.size(), plan.Items.size());
  auto left = Listing(folder.Path());
  // Its note stays: the run could not show it ended; a sweep clears it.
  EXPECT_EQ(RunNotes(folder.Path()).size(), 1u);
  SweepRuns(folder.Path());
  EXPECT_EQ(Listing(folder.Path()), before);
}

// Files under a run's passing names with no note of the run in the folder (a call of a run that
// had stood down, landing late) go back under the names they came from once a watch shows them
// unchanged: a photo with its sidecars, or a sidecar alone. Where another file took the name, the
// photo and its sidecars take a free name beside it, and that is told. Nothing is deleted.
TEST_F(RenameRun, APassingNameWithNoNoteGoesBackToTheNameItCarries) {
  const std::string mark = ".orvid-rename-00C0FFEE";
  struct TCase {
    const char* name;
    std::map<std::string, std::string> files, after;
    std::vector<std::pair<std::string, std::string>> aside;
  };
  const TCase cases[] = {
      {"a photo with its sidecars",
       {{"p1.dng" + mark, "p1"}, {"p1.dng" + mark + ".dop", "p1 dop"}, {"p1.dng" + mark + ".v2.dop", "p1 v2"},
        {"p1.dng" + mark + ".xmp", "p1 xmp"}},
       {{"p1.dng", "p1"}, {"p1.dng.dop", "p1 dop"}, {"p1.dng.v2.dop", "p1 v2"}, {"p1.xmp", "p1 xmp"}},
       {}},
      {"a sidecar whose photo is back",
       {{"p1.dng", "p1"}, {"p1.dng" + mark + ".dop", "p1 dop"}},
       {{"p1.dng", "p1"}, {"p1.dng.dop", "p1 dop"}},
       {}},
      {"a photo whose name another file took",
       {{"p1.dng", "theirs"}, {"p1.dng" + mark, "p1"}, {"p1.dng" + mark + ".dop", "p1 dop"}, {"p1 (2).dng.dop", "x"}},
       {{"p1.dng", "theirs"}, {"p1 (2).dng.dop", "x"}, {"p1 (3).dng", "p1"}, {"p1 (3).dng.dop", "p1 dop"}},
       {{"p1.dng", "p1 (3).dng"}}},
      {"a sidecar whose name another took",
       {{"p1.dng", "p1"}, {"p1.dng.dop", "new edits"}, {"p1.dng" + mark + ".dop", "p1 dop"}},
       {{"p1.dng", "p1"}, {"p1.dng.dop", "new edits"}, {"p1.dng (2).dop", "p1 dop"}},
       {{"p1.dng.dop", "p1.dng (2).dop"}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TTempDir folder(test::MemoryTempRoot());
    for (const auto& [name, bytes] : c.files) WriteFile(folder.File(name), bytes);
    TRunsSeen seen;
    {
      const TSecondClient client;
      SweepRuns(folder.Path(), false, &seen);
    }
    EXPECT_EQ(Listing(folder.Path()), c.after);
    ASSERT_EQ(seen.Settled.size(), 1u);
    EXPECT_TRUE(seen.Settled[0].Orphans);
    EXPECT_TRUE(seen.Settled[0].Stuck.empty());
    std::vector<std::pair<std::string, std::string>> aside;
    for (const auto& [old, now] : seen.Settled[0].Aside) aside.emplace_back(ExtractFileName(old), ExtractFileName(now));
    EXPECT_EQ(aside, c.aside);
  }
}

// A reservation's token under a passing name with no note (a move that took the name and lost its
// note) is no photo: it goes, and nothing takes the old name for it.
TEST_F(RenameRun, AReservationLeftUnderAPassingNameGoes) {
  const TTempDir folder(test::MemoryTempRoot());
  WriteFile(folder.File("p1.dng"), "p1");
  WriteFile(folder.File("p1.dng.orvid-rename-00C0FFEE.dop"), "orvid reservation 0123456789abcdef0123456789abcdef\n");
  {
    const TSecondClient client;
    SweepRuns(folder.Path());
  }
  EXPECT_EQ(Listing(folder.Path()), (std::map<std::string, std::string>{{"p1.dng", "p1"}}));
}

// A file under both its passing and its old name (a move by a hard link half done: the run's own
// late one leaving the old name, or another process's going back) is one file, not a name another
// file took: it is waited for, and ends under its old name alone.
TEST_F(RenameRun, AFileUnderBothNamesForAMomentIsWaitedFor) {
  const TTempDir folder(test::MemoryTempRoot());
  const std::string passing = folder.File("p1.dng.orvid-rename-00C0FFEE.dop"), old = folder.File("p1.dng.dop");
  WriteFile(folder.File("p1.dng"), "p1");
  WriteFile(passing, "p1 dop");
  ASSERT_EQ(::link(passing.c_str(), old.c_str()), 0);
  // The other mover ends its move, the old name going, just after the sweep first meets it.
  std::thread mover;
  SetFileFaultHook([&](TFileCall call, const std::string& path) {
    if (call == fcRenameNoReplace && path == old && !mover.joinable())
      mover = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::unlink(old.c_str());
      });
    return 0;
  });
  {
    const TSecondClient client;
    SweepRuns(folder.Path());
  }
  SetFileFaultHook({});
  if (mover.joinable()) mover.join();
  EXPECT_EQ(Listing(folder.Path()), (std::map<std::string, std::string>{{"p1.dng", "p1"}, {"p1.dng.dop", "p1 dop"}}));
}

// A file under a passing name is left as it is while its run has a note (a run that goes), while it
// changes, or while a move holds a reservation of its name.
TEST_F(RenameRun, APassingNameIsLeftWhileSomethingMayStillMoveIt) {
  const std::string mark = ".orvid-rename-00C0FFEE";
  for (const char* what : {"a note", "a change", "a reservation"}) {
    SCOPED_TRACE(what);
    const TTempDir folder(test::MemoryTempRoot());
    const std::string passing = folder.File("p1.dng" + mark);
    WriteFile(passing, "p1");
    const std::string note = folder.File(mark + ".undo");
    const std::string reservation = passing + ".reserve-0123456789ab";
    if (what == std::string("a note")) WriteFile(note, "orvid rename run\n");
    if (what == std::string("a reservation")) WriteFile(reservation, "orvid reservation ");
    std::atomic<bool> ended{false};
    std::thread changer([&] {
      for (int i = 0; !ended && what == std::string("a change"); ++i) {
        WriteFile(passing, "p1 " + std::to_string(i));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      // A note that changes all the while is a run that goes.
      for (int i = 0; !ended && what == std::string("a note"); ++i) {
        WriteFile(note, "orvid rename run\n" + std::to_string(i));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    TRunsSeen seen;
    {
      const TSecondClient client;
      SweepRuns(folder.Path(), false, &seen);
    }
    ended = true;
    changer.join();
    EXPECT_TRUE(test::Exists(passing));
    EXPECT_FALSE(test::Exists(folder.File("p1.dng")));
    EXPECT_TRUE(seen.Settled.empty());
  }
}

}  // namespace
}  // namespace orvid
