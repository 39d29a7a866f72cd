#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/UFileSeam.h"
#include "core/UFileUtil.h"
#include "core/ULeftovers.h"
#include "core/URenameClaim.h"
#include "core/URenamePlan.h"
#include "core/URenameRun.h"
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

class RenameClaim : public ::testing::Test {
 protected:
  void SetUp() override { SetRenameRetryPause(1); }
  void TearDown() override {
    SetRenameRetryPause(150);
    SetFileInodeHook({});
  }
  // Watches last 150 ms.
  const test::TRunPace pace{std::chrono::milliseconds(15), 10};
};

// The client that took a run's note over (tests/core/helpers/RenameTaker.cpp), a program of its
// own: at call `at` of its putting back it stops its process, for the test to kill or continue.
// It writes the files it names as waiting under passing names to `words`.
pid_t StartTaker(const std::string& folder, const std::string& words, int at, bool onShare) {
  const TRunTiming timing = RunTiming();
  std::vector<std::string> args = {ORVID_RENAME_TAKER,
                                   folder,
                                   words,
                                   std::to_string(at),
                                   onShare ? "share" : "local",
                                   std::to_string(timing.Beat.count()),
                                   std::to_string(timing.Watch)};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// A child a failed check leaves behind is killed and reaped, not left stopped.
struct TReaped {
  pid_t pid;
  bool reaped = false;
  ~TReaped() {
    if (pid > 0 && !reaped) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // Waits for a change of the child's (WUNTRACED: a stop too).
  int Wait(int options = 0) {
    int status = 0;
    if (::waitpid(pid, &status, options) != pid) return -1;
    reaped = WIFEXITED(status) || WIFSIGNALED(status);
    return status;
  }
};

// The run stands down in its first phase (its note taken over by another client, every file under
// a passing name) while the client that took it over puts the photo's group back; that client is
// killed, or stopped for longer than a watch, at each call of its putting back in turn. The run
// then puts the group back itself, under the claim the client left: the name it recorded, never
// "(2)" for a name the client's own reservation holds, never the photo apart from its sidecars.
// What the run, the client and the next show say is what is on disk when they say it.
TEST_F(RenameClaim, ATakerKilledOrStoppedWhilePuttingBackLeavesTheGroupWhole) {
  struct TMode {
    bool onShare, kill;
    int stride;
  };
  // Every few calls, so that the table stays quick: some 55 kill points and 50 stop points. A
  // member's move on a share takes seven calls, its reservation held over two of them: a stride
  // of seven's multiple would never stop the taker while it holds one.
  const TMode modes[] = {{true, true, 3}, {false, true, 3}, {true, false, 4}, {false, false, 4}};
  for (const TMode& mode : modes) {
    int points = 0;
    for (int at = 0;; at += mode.stride) {
      SCOPED_TRACE(testing::Message() << (mode.onShare ? "on a share" : "in a local folder") << ", taker "
                                      << (mode.kill ? "killed" : "stopped") << " at call " << at);
      const TTempDir aside;
      std::unique_ptr<TTempDir> folder;
      std::unique_ptr<TPausedRun> run;
      TRenamePlan plan;
      std::map<std::string, std::string> before;
      for (int tries = 1;; ++tries) {
        run.reset();
        folder = std::make_unique<TTempDir>(test::MemoryTempRoot());
        plan = Photos(*folder, 1);
        before = Listing(folder->Path());
        run = std::make_unique<TPausedRun>(plan, test::CallAbout({fcRename}, ".finish"),
                                           TPausedRun::TOptions{mode.onShare, {}, true});
        if (run->Paused()) break;
        // A run whose beat a busy machine starved for a watch stands down before any taker
        // comes: nothing this table is about, and the point is tried afresh.
        TRenameFailure early;
        run->Done(&early);
        ASSERT_LT(tries, 3) << "the run ended before its turn: " << early.Failure.Message;
      }
      const std::string words = aside.File("words");
      TReaped taker{StartTaker(folder->Path(), words, at, mode.onShare)};
      ASSERT_GT(taker.pid, 0);
      int status = taker.Wait(WUNTRACED);
      const bool stopped = WIFSTOPPED(status);
      // Without a stop it ended before the call: the table's last point.
      const bool ended = !stopped;
      if (!stopped) {
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "taker ended with " << status;
      }
      if (stopped && mode.kill) {
        ASSERT_EQ(::kill(taker.pid, SIGKILL), 0);
        status = taker.Wait();
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "taker ended with " << status;
      }
      TRenameFailure failure;
      EXPECT_FALSE(run->Done(&failure));
      if (stopped && !mode.kill) {
        ASSERT_EQ(::kill(taker.pid, SIGCONT), 0);
        status = taker.Wait();
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << "taker ended with " << status;
        // The client's words, true as it says them.
        const std::string said = test::Exists(words) ? test::ReadFile(words) : "";
        for (std::size_t at = 0, end; (end = said.find('\n', at)) != std::string::npos; at = end + 1) {
          const std::string name = said.substr(at, end - at);
          EXPECT_TRUE(test::Exists(name)) << name << " said to wait under a passing name";
        }
      }
      ++points;
      EXPECT_TRUE(failure.StoodDown);
      EXPECT_TRUE(failure.Renamed.empty());
      EXPECT_EQ(failure.Kept, std::vector<std::string>{plan.Items[0].OldPath});
      EXPECT_TRUE(failure.Aside.empty()) << testing::PrintToString(failure.Aside);
      EXPECT_TRUE(failure.Stuck.empty()) << testing::PrintToString(failure.Stuck);
      // The next show.
      TRunsSeen seen;
      {
        const TSecondClient client;
        SweepRuns(folder->Path(), false, &seen);
      }
      for (const TRunOutcome& o : seen.Settled) {
        EXPECT_TRUE(o.Stuck.empty()) << testing::PrintToString(o.Stuck);
        EXPECT_TRUE(o.Aside.empty()) << testing::PrintToString(o.Aside);
      }
      EXPECT_EQ(Listing(folder->Path()), before);
      EXPECT_TRUE(RunNotes(folder->Path()).empty());
      if (ended || HasFailure()) break;
    }
    EXPECT_GE(points, 4);
  }
}

// Two shows of one folder at once (two computers) find a photo and its ".dop" under passing names
// with no note, the photo's old name taken by another file meanwhile. The first puts the photo
// beside it as "(2)"; the second, meeting the group after the photo went, follows the first's
// claim: the ".dop" goes beside its photo, never beside the other file.
TEST_F(RenameClaim, TwoSweepsAtOnceMoveAGroupToOneName) {
  const TTempDir folder(test::MemoryTempRoot());
  const std::string mark = ".orvid-rename-00C0FFEE";
  WriteFile(folder.File("p1.dng"), "theirs");
  WriteFile(folder.File("p1.dng" + mark), "p1");
  WriteFile(folder.File("p1.dng" + mark + ".dop"), "p1 dop");
  std::mutex lock;
  std::condition_variable changed;
  std::thread::id first, second;
  bool secondDone = false;
  SetFileFaultHook([&](TFileCall call, const std::string& path) {
    std::unique_lock<std::mutex> guard(lock);
    const std::thread::id self = std::this_thread::get_id();
    // The second lists the folder once the first has moved the photo.
    if (self == second && call == fcList)
      changed.wait_for(guard, std::chrono::seconds(10), [&] { return test::Exists(folder.File("p1 (2).dng")); });
    // The first moves the ".dop" once the second is done.
    if (self == first && call == fcRenameNoReplace && path.ends_with("p1 (2).dng.dop"))
      changed.wait_for(guard, std::chrono::seconds(10), [&] { return secondDone; });
    return 0;
  });
  TRunsSeen a, b;
  std::thread one([&] {
    {
      std::lock_guard<std::mutex> guard(lock);
      first = std::this_thread::get_id();
    }
    SweepRuns(folder.Path(), false, &a);
  });
  std::thread two([&] {
    {
      std::lock_guard<std::mutex> guard(lock);
      second = std::this_thread::get_id();
    }
    SweepRuns(folder.Path(), false, &b);
    std::lock_guard<std::mutex> guard(lock);
    secondDone = true;
    changed.notify_all();
  });
  // The second waits on the photo's move, which nothing notifies: it looks again.
  for (int i = 0; i < 2000 && !test::Exists(folder.File("p1 (2).dng")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  for (int i = 0; i < 100; ++i) {
    changed.notify_all();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  one.join();
  two.join();
  SetFileFaultHook({});
  EXPECT_EQ(Listing(folder.Path()), (std::map<std::string, std::string>{
                                        {"p1.dng", "theirs"}, {"p1 (2).dng", "p1"}, {"p1 (2).dng.dop", "p1 dop"}}));
  // The next show has nothing to say.
  TRunsSeen seen;
  SweepRuns(folder.Path(), false, &seen);
  EXPECT_TRUE(seen.Settled.empty());
}

// A call of the run's second phase (a passing name to a new name) that lands as the client that
// took the run over turns its note to undo: the putting back finds the photo under its new name
// and brings it back with its sidecars; nothing is left under a new name.
TEST_F(RenameClaim, ALateSecondPhaseMoveIsFollowedToTheNewName) {
  const TTempDir folder(test::MemoryTempRoot());
  const TRenamePlan plan = Photos(folder, 1);
  const auto before = Listing(folder.Path());
  // Another file takes the ".dop"'s new name, so that the client goes back.
  TPausedRun* running = nullptr;
  std::atomic<bool> landed{false};
  test::TPausedRun::TOptions options{false, {}, true};
  // Only the run's own note's beat waits with the run; the client's threads go on.
  options.Held = [](TFileCall, const std::string& path) {
    const std::string name = ExtractFileName(path);
    return IsRenameRunNoteName(name) && name.size() == kRenameRunMarkSize + std::string(".finish").size();
  };
  options.Others = [&](TFileCall call, const std::string& path) {
    // The client turns its note to undo: the run's late call lands first.
    if (call == fcRename && path.ends_with(".undo") && !landed.exchange(true)) {
      running->Resume([](TFileCall, const std::string&) { return true; });
      running->Paused();
    }
  };
  TPausedRun run(plan, test::CallAbout({fcRename}, "/new_01.dng"), options);
  running = &run;
  ASSERT_TRUE(run.Paused());
  WriteFile(folder.File("new_01.dng.dop"), "theirs");
  TRunsSeen seen;
  std::thread client([&] {
    run.Exempt();
    const TSecondClient second;
    SweepRuns(folder.Path(), false, &seen);
  });
  client.join();
  EXPECT_TRUE(landed);
  ASSERT_EQ(seen.Settled.size(), 1u);
  EXPECT_FALSE(seen.Settled[0].Finished);
  EXPECT_TRUE(seen.Settled[0].Stuck.empty()) << testing::PrintToString(seen.Settled[0].Stuck);
  auto expected = before;
  expected["new_01.dng.dop"] = "theirs";
  EXPECT_EQ(Listing(folder.Path()), expected);
  TRenameFailure failure;
  EXPECT_FALSE(run.Done(&failure));
  EXPECT_EQ(failure.Kept, std::vector<std::string>{plan.Items[0].OldPath});
  EXPECT_TRUE(failure.Renamed.empty());
  EXPECT_EQ(Listing(folder.Path()), expected);
}

// A run killed between the link of a file's second name and the unlink of its first (a move by a
// hard link, as on NFS): the next show settles it, the file under its old name alone and the note
// gone. Where a free lock proves the run gone the passing name goes at once; seen from another
// client it stays, hidden, while a late unlink of the old name could still land, and a show after
// the leftover age drops it.
TEST_F(RenameClaim, ARunKilledBetweenLinkAndUnlinkIsSettled) {
  for (const bool client : {false, true}) {
    SCOPED_TRACE(client ? "seen from another client" : "in a local folder");
    const TTempDir folder(test::MemoryTempRoot());
    const TRenamePlan plan = Photos(folder, 2);
    const auto before = Listing(folder.Path());
    const pid_t pid = ::fork();
    if (pid == 0) {
      SetFileFaultHook([&](TFileCall call, const std::string& path) {
        if (call == fcRenameNoReplace) return EINVAL;
        if (call == fcDelete && path == plan.Items[1].OldPath) ::_exit(7);
        return 0;
      });
      TRenameFailure failure;
      ExecuteRenamePlan(plan, failure);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
    TRunsSeen seen;
    if (client) {
      const TSecondClient second;
      SweepRuns(folder.Path(), false, &seen);
    } else {
      SweepRuns(folder.Path(), false, &seen);
    }
    ASSERT_EQ(seen.Settled.size(), 1u);
    EXPECT_TRUE(seen.Settled[0].Stuck.empty()) << testing::PrintToString(seen.Settled[0].Stuck);
    EXPECT_TRUE(seen.Settled[0].Aside.empty());
    EXPECT_TRUE(RunNotes(folder.Path()).empty());
    auto shown = Listing(folder.Path());
    std::erase_if(shown, [](const auto& e) { return IsRenameRunPassingName(e.first); });
    EXPECT_EQ(shown, before);
    EXPECT_EQ(Listing(folder.Path()).size(), before.size() + (client ? 1 : 0));
    SweepRuns(folder.Path(), true);
    EXPECT_EQ(Listing(folder.Path()), before);
    EXPECT_TRUE(test::Claims(folder.Path()).empty());
  }
}

// Where the share gives two names of one file different inode numbers (sshfs without use_ino) and
// the first name of a move by a hard link cannot go: the second goes again, the run says the real
// cause, and every file is under its old name alone, with no note left.
TEST_F(RenameClaim, AFailedUnlinkWithInodeNumbersThatDifferHeals) {
  const TTempDir folder(test::MemoryTempRoot());
  const TRenamePlan plan = Photos(folder, 2);
  const auto before = Listing(folder.Path());
  SetFileInodeHook([](const std::string& path, std::uint64_t) { return std::hash<std::string>{}(path) | 1u; });
  SetFileFaultHook([&](TFileCall call, const std::string& path) {
    if (call == fcRenameNoReplace) return EINVAL;
    if (call == fcDelete && path == plan.Items[1].OldPath) return EBUSY;
    return 0;
  });
  TRenameFailure failure;
  const bool done = ExecuteRenamePlan(plan, failure);
  SetFileFaultHook({});
  SetFileInodeHook({});
  EXPECT_FALSE(done);
  EXPECT_NE(failure.Failure.Message.find(std::strerror(EBUSY)), std::string::npos) << failure.Failure.Message;
  EXPECT_EQ(failure.Failure.Message.find(std::strerror(EEXIST)), std::string::npos) << failure.Failure.Message;
  EXPECT_TRUE(failure.Stuck.empty()) << testing::PrintToString(failure.Stuck);
  EXPECT_EQ(Listing(folder.Path()), before);
  EXPECT_TRUE(RunNotes(folder.Path()).empty());
}

// A claim is made once: whoever comes later follows what it records, waits while it beats, and
// takes it over (the recorded name, not a new one) once a watch shows no beat; a record of a group
// back goes with a sweep once it is older than the leftover age.
TEST_F(RenameClaim, AClaimRecordsOneDecision) {
  const TTempDir folder(test::MemoryTempRoot());
  const std::string mark = ".orvid-rename-00C0FFEE", photo = folder.File("p1.dng");
  auto first = TGroupClaim::Take(photo, mark, [&] { return folder.File("p1 (2).dng"); });
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->Fresh());
  // While it beats, another party waits and then gives up.
  auto waiting = TGroupClaim::Take(photo, mark, [&] { return photo; }, 2);
  EXPECT_FALSE(waiting);
  // Its holder stops beating (the claim left as a stop leaves it): taken over, as recorded.
  first.reset();
  auto taker = TGroupClaim::Take(photo, mark, [&] { return photo; });
  ASSERT_TRUE(taker);
  EXPECT_FALSE(taker->Fresh());
  EXPECT_EQ(taker->Photo(), folder.File("p1 (2).dng"));
  taker->Done();
  EXPECT_FALSE(taker->Lost());
  auto late = TGroupClaim::Take(photo, mark, [&] { return photo; });
  ASSERT_TRUE(late);
  EXPECT_TRUE(late->Record());
  EXPECT_EQ(late->Photo(), folder.File("p1 (2).dng"));
  SweepRuns(folder.Path());
  EXPECT_EQ(test::Claims(folder.Path()).size(), 1u);
  SweepRuns(folder.Path(), true);
  EXPECT_TRUE(test::Claims(folder.Path()).empty());
}

// A claim whose holder a free lock proves gone (it locked the claim on this machine: a killed run,
// or a party of this process that is over) is taken over at first sight, with no watch; one whose
// holder lives, or may live on another client whose locks this machine does not see, is not.
TEST_F(RenameClaim, AClaimWhoseHolderAFreeLockProvesGoneIsTakenOverAtOnce) {
  const TTempDir folder(test::MemoryTempRoot());
  const std::string mark = ".orvid-rename-00C0FFEE", photo = folder.File("p1.dng");
  const auto decide = [&] { return folder.File("p1 (2).dng"); };
  const auto rival = [&] { return photo; };
  // Patience 0: a party that may not take the claim over at once gives up.
  const auto takenAtOnce = [&] { return TGroupClaim::Take(photo, mark, rival, 0); };
  {
    SCOPED_TRACE("a holder killed");
    const pid_t pid = ::fork();
    if (pid == 0) {
      auto held = TGroupClaim::Take(photo, mark, decide);
      ::_exit(held && held->Fresh() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto taker = takenAtOnce();
    ASSERT_TRUE(taker);
    EXPECT_FALSE(taker->Fresh());
    EXPECT_EQ(taker->Photo(), folder.File("p1 (2).dng"));
    // Its lock is held by the taker now: a third party waits again.
    EXPECT_FALSE(takenAtOnce());
    taker.reset();
    ASSERT_TRUE(SysUnlink(RenameClaimPath(photo, mark)) == 0);
  }
  {
    SCOPED_TRACE("a holder of this process, live and then over");
    auto held = TGroupClaim::Take(photo, mark, decide);
    ASSERT_TRUE(held);
    EXPECT_FALSE(takenAtOnce());
    held.reset();
    auto taker = takenAtOnce();
    ASSERT_TRUE(taker);
    EXPECT_EQ(taker->Photo(), folder.File("p1 (2).dng"));
    taker.reset();
    ASSERT_TRUE(SysUnlink(RenameClaimPath(photo, mark)) == 0);
  }
  {
    SCOPED_TRACE("a holder on another client");
    std::thread([&] {
      const TSecondClient client;
      auto held = TGroupClaim::Take(photo, mark, decide);
      EXPECT_TRUE(held);
    }).join();
    EXPECT_FALSE(takenAtOnce());
    // After a watch with no beat it is taken over all the same.
    auto taker = TGroupClaim::Take(photo, mark, rival);
    ASSERT_TRUE(taker);
    EXPECT_EQ(taker->Photo(), folder.File("p1 (2).dng"));
  }
}

}  // namespace
}  // namespace orvid
