#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <future>
#include <map>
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
using test::QuietListing;
using test::RunNotes;
using test::SweepRuns;
using test::SweepRunsTwice;
using test::TOtherComputer;
using test::TPausedRun;
using test::TTempDir;
using test::WriteFile;

using TFiles = std::map<std::string, std::string>;

class RenameRun : public ::testing::Test {
 protected:
  void SetUp() override {
    SetRenameRetryPause(1);
    ::setenv("ORVID_CHECK_WATCH_MS", "100", 1);
  }
  void TearDown() override { SetRenameRetryPause(150); }
  // Watches of 100 ms, a run offered after 60 ms of silence.
  const test::TRunPace pace{std::chrono::milliseconds(10), 10, std::chrono::milliseconds(60)};
};

// The calls a run of the plan makes on its own thread (a rename counted once).
int CallsOf(const TRenamePlan& plan, bool onShare) {
  int calls = 0;
  const std::thread::id self = std::this_thread::get_id();
  SetFileFaultHook([&](TFileCall call, const std::string&) {
    if (onShare && call == fcRenameNoReplace) return EINVAL;
    if (onShare && call == fcLink) return EPERM;
    if (std::this_thread::get_id() == self && call != fcRenameNoReplace) ++calls;
    return 0;
  });
  std::string error;
  EXPECT_TRUE(ExecuteRenamePlan(plan, error)) << error;
  SetFileFaultHook({});
  return calls;
}

// What the second computer, a process of its own under another boot id, says of a look.
std::string OtherProcess(const std::string& what, const std::string& folder) {
  const std::string command = std::string("'") + ORVID_RENAME_OTHER + "' " + what + " '" + folder + "'";
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return "cannot start";
  char line[256] = {};
  const bool read = std::fgets(line, sizeof line, out) != nullptr;
  ::pclose(out);
  return read ? line : "";
}

// A run stopped (its process, or its share: the run and its beat wait) at points over both phases
// while another computer looks at the folder again and again, in this process and as a process
// of its own: it moves, removes and renames nothing (every name and byte as the run left them),
// shows the run's photos under their old names, and offers the run once it is silent. Let go, the
// run finishes whole.
TEST_F(RenameRun, AnotherComputerMovesNothingOfAStoppedRunThatThenFinishesWhole) {
  for (const bool onShare : {false, true}) {
    SCOPED_TRACE(onShare ? "on a share" : "in a local folder");
    TFiles after;
    int total = 0;
    {
      const TTempDir folder(test::MemoryTempRoot());
      total = CallsOf(Photos(folder, 2, true), onShare);
      after = Listing(folder.Path());
    }
    for (int k = 0; k < 6; ++k) {
      const int at = k * total / 6;
      SCOPED_TRACE(testing::Message() << "stopped at call " << at << " of " << total);
      const TTempDir folder(test::MemoryTempRoot());
      const TRenamePlan plan = Photos(folder, 2, true);
      TPausedRun run(plan, test::NthCall(at), {onShare, std::chrono::microseconds(0), true});
      ASSERT_TRUE(run.Paused());
      const TFiles still = QuietListing(folder.Path());
      if (RunNotes(folder.Path()).empty()) continue;  // stopped before its note took its name
      TRunsSeen seen;
      {
        const TOtherComputer elsewhere;
        for (int look = 0; look < 2; ++look) {
          seen = {};
          EXPECT_EQ(SweepRunsTwice(folder.Path(), &seen), 0);
          EXPECT_EQ(QuietListing(folder.Path()), still);
        }
      }
      EXPECT_EQ(OtherProcess("show", folder.Path()), "foreign 1 silent 0 settled 0 left 0 bad 0 moves 0\n");
      EXPECT_EQ(QuietListing(folder.Path()), still);
      ASSERT_EQ(seen.Foreign.size(), 1u);
      const TForeignRun& shown = seen.Foreign[0];
      EXPECT_TRUE(shown.Silent);
      EXPECT_FALSE(shown.ThisComputer);
      ASSERT_EQ(shown.Photos.size(), 2u);
      EXPECT_EQ(shown.Photos[0].Old, plan.Items[0].OldPath);
      EXPECT_EQ(shown.Photos[1].Files.size(), 4u);  // the photo, its ".dop", its copy's and its ".xmp"
      for (const TForeignPhoto& photo : shown.Photos) {
        EXPECT_TRUE(RunsHoldPhoto(seen, photo.Old));
        for (const TRunFileAt& file : photo.Files) EXPECT_TRUE(test::Exists(file.Now)) << file.Old;
      }
      EXPECT_TRUE(run.Done());
      EXPECT_EQ(Listing(folder.Path()), after);
    }
  }
}

// A run killed at any point is left as it is by another computer, and put back whole (or on, from
// its second phase) by its own computer's next look, which proves its process gone.
TEST_F(RenameRun, AKilledRunIsPutRightByItsOwnComputerAlone) {
  TFiles before, after;
  int total = 0;
  {
    const TTempDir folder(test::MemoryTempRoot());
    const TRenamePlan plan = Photos(folder, 2);
    before = Listing(folder.Path());
    total = CallsOf(plan, false);
    after = Listing(folder.Path());
  }
  int killed = 0;
  for (int at = 0; at < total; at += 2) {
    SCOPED_TRACE(testing::Message() << "killed at call " << at);
    const TTempDir folder(test::MemoryTempRoot());
    const TRenamePlan plan = Photos(folder, 2);
    int calls = 0;
    const bool stopped = test::StoppedAt(
        [&] {
          std::string error;
          ExecuteRenamePlan(plan, error);
        },
        [&](TFileCall call, const std::string&) { return call != fcRenameNoReplace && calls++ == at; }, false);
    if (!stopped) break;
    ++killed;
    // (A draft of a note that names no owner, beside no note, is no file of a run any note names:
    // it may go.)
    const TFiles left = QuietListing(folder.Path());
    TRunsSeen seen;
    {
      const TOtherComputer elsewhere;
      SweepRunsTwice(folder.Path(), &seen);
    }
    EXPECT_EQ(QuietListing(folder.Path()), left);
    EXPECT_TRUE(seen.Settled.empty());
    SweepRunsTwice(folder.Path());
    const TFiles shown = Listing(folder.Path());
    EXPECT_TRUE(shown == before || shown == after) << testing::PrintToString(left) << " became "
                                                   << testing::PrintToString(shown);
  }
  EXPECT_GE(killed, total / 3);
}

// A process of this computer that is stopped (not gone) keeps its run: this computer's look moves
// nothing and shows the run as this computer's; once the process is killed, the next look puts
// the run right.
TEST_F(RenameRun, AStoppedProcessOfThisComputerIsNotGone) {
  const TTempDir folder(test::MemoryTempRoot());
  const TRenamePlan plan = Photos(folder, 2);
  const TFiles before = Listing(folder.Path());
  const pid_t child = ::fork();
  if (child == 0) {
    int calls = 0;
    SetFileFaultHook([&](TFileCall call, const std::string&) {
      if (call == fcRename && ++calls == 3) ::raise(SIGSTOP);
      return 0;
    });
    std::string error;
    ExecuteRenamePlan(plan, error);
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status));
  const TFiles stopped = QuietListing(folder.Path());
  TRunsSeen seen;
  SweepRunsTwice(folder.Path(), &seen);
  EXPECT_EQ(QuietListing(folder.Path()), stopped);
  ASSERT_EQ(seen.Foreign.size(), 1u);
  EXPECT_TRUE(seen.Foreign[0].ThisComputer);
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  seen = {};
  SweepRuns(folder.Path(), false, &seen);
  EXPECT_EQ(seen.Settled.size(), 1u);
  EXPECT_EQ(Listing(folder.Path()), before);
}

// The photographer's take-over on another computer, with the run stopped in either phase: the run
// is put back whole, and the owner, let go, moves nothing more and says who took it.
TEST_F(RenameRun, ATakeOverPutsTheRunRightAndTheOwnerLetGoMovesNothingMore) {
  TFiles renamed;
  {
    const TTempDir folder(test::MemoryTempRoot());
    CallsOf(Photos(folder, 3, true), false);
    renamed = Listing(folder.Path());
  }
  // Before a move of its first phase (put back), and of its second (put on, as its phase says).
  for (const int noteRead : {3, 12}) {
    SCOPED_TRACE(testing::Message() << "stopped at its read of its note number " << noteRead);
    const TTempDir folder(test::MemoryTempRoot());
    const TRenamePlan plan = Photos(folder, 3, true);
    const TFiles before = Listing(folder.Path()), whole = noteRead == 3 ? before : renamed;
    int reads = 0;
    TPausedRun run(plan,
                   [&](TFileCall call, const std::string& path) {
                     return call == fcOpen && IsRenameRunNoteName(ExtractFileName(path)) && ++reads == noteRead;
                   },
                   {false, std::chrono::microseconds(0), true});
    ASSERT_TRUE(run.Paused());
    {
      const TOtherComputer elsewhere("studio-pc");
      TRunsSeen seen;
      SweepRunsTwice(folder.Path(), &seen);
      ASSERT_EQ(seen.Foreign.size(), 1u);
      ASSERT_TRUE(seen.Foreign[0].Silent);
      // Shown again after the look: the note is as it was.
      const TTakeOver taken = TakeOverRun(seen.Foreign[0]);
      ASSERT_EQ(taken.State, TTakeOver::tkDone) << taken.Error;
      EXPECT_TRUE(taken.Outcome.Stuck.empty());
      EXPECT_EQ(taken.Outcome.Finished, noteRead != 3);
      EXPECT_EQ(Listing(folder.Path()), whole);
      // Taken over once, the run is gone: a second take-over of what was shown finds nothing.
      EXPECT_EQ(TakeOverRun(seen.Foreign[0]).State, TTakeOver::tkGone);
    }
    // Its note gone with the run put right elsewhere.
    TRenameFailure failure;
    EXPECT_FALSE(run.Done(&failure));
    EXPECT_TRUE(failure.StoodDown);
    EXPECT_EQ(failure.TakenBy, "");
    EXPECT_EQ(Listing(folder.Path()), whole);
  }
  // Let go while the new owner is at work: the note names it.
  const TTempDir folder(test::MemoryTempRoot());
  const TRenamePlan plan = Photos(folder, 2);
  TPausedRun run(plan, test::CallAbout({fcRename}, ".dng.dop"), {false, std::chrono::microseconds(0), true});
  ASSERT_TRUE(run.Paused());
  const std::string note = folder.File(RunNotes(folder.Path()).at(0));
  std::string text = test::ReadFile(note);
  const std::size_t owner = text.find("\nowner "), end = text.find('\n', owner + 1);
  text.replace(owner + 1, end - owner - 1, "owner 00000000-1111-2222-3333-444444444444 1 1 studio-pc");
  WriteFile(note + ".new", text);
  ASSERT_EQ(::rename((note + ".new").c_str(), note.c_str()), 0);
  const TFiles taken = Listing(folder.Path());
  TRenameFailure failure;
  EXPECT_FALSE(run.Done(&failure));
  EXPECT_EQ(failure.TakenBy, "studio-pc");
  // The rename it waited in landed; nothing after it.
  EXPECT_EQ(Listing(folder.Path()).size(), taken.size());
  EXPECT_TRUE(test::Exists(folder.File(RunNotes(folder.Path()).at(0))));
}

// A take-over of a run that beat since it was shown moves nothing.
TEST_F(RenameRun, ATakeOverOfARunThatGoesOnMovesNothing) {
  const TTempDir folder(test::MemoryTempRoot());
  const TRenamePlan plan = Photos(folder, 2);
  TPausedRun run(plan, test::CallAbout({fcRename}, ".dng.dop"), {false, std::chrono::microseconds(0), false});
  ASSERT_TRUE(run.Paused());
  TRunsSeen seen;
  {
    const TOtherComputer elsewhere;
    SweepRuns(folder.Path(), false, &seen);
  }
  ASSERT_EQ(seen.Foreign.size(), 1u);
  EXPECT_FALSE(seen.Foreign[0].Silent);
  // The beat goes on while the run waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const TFiles meanwhile = QuietListing(folder.Path());
  {
    const TOtherComputer elsewhere;
    EXPECT_EQ(TakeOverRun(seen.Foreign[0]).State, TTakeOver::tkAlive);
  }
  EXPECT_EQ(QuietListing(folder.Path()), meanwhile);
  EXPECT_TRUE(run.Done());
}

// Files under passing names with no note: each goes back to its own old name once this computer's
// watch shows it still, whichever computer looks and whatever the files' times say (a clock ten
// minutes ahead or behind); where another file holds the old name, the file stays under its
// passing name with the sidecars of its photo, and the look names both files. No "(2)".
TEST_F(RenameRun, AFileUnderAPassingNameWithNoNoteGoesBackOnItsOwn) {
  const std::string mark = ".orvid-rename-00C0FFEE";
  struct TCase {
    const char* name;
    TFiles files, after;
    std::vector<std::pair<std::string, std::string>> left;  // passing, old
    int clockAhead = 0;                                     // seconds the files' times are off
  };
  const TCase cases[] = {
      {"a photo with its sidecars",
       {{"p1.dng" + mark, "p1"}, {"p1.dng" + mark + ".dop", "p1 dop"}, {"p1.dng" + mark + ".v2.dop", "p1 v2"},
        {"p1.dng" + mark + ".xmp", "p1 xmp"}},
       {{"p1.dng", "p1"}, {"p1.dng.dop", "p1 dop"}, {"p1.dng.v2.dop", "p1 v2"}, {"p1.xmp", "p1 xmp"}},
       {}},
      {"a sidecar whose photo is back", {{"p1.dng", "p1"}, {"p1.dng" + mark + ".dop", "p1 dop"}},
       {{"p1.dng", "p1"}, {"p1.dng.dop", "p1 dop"}}, {}},
      {"a photo whose name another file holds",
       {{"p1.dng", "theirs"}, {"p1.dng" + mark, "p1"}, {"p1.dng" + mark + ".dop", "p1 dop"}},
       {{"p1.dng", "theirs"}, {"p1.dng" + mark, "p1"}, {"p1.dng" + mark + ".dop", "p1 dop"}},
       {{"p1.dng" + mark, "p1.dng"}}},
      {"a sidecar whose name another holds",
       {{"p1.dng", "p1"}, {"p1.dng.dop", "new edits"}, {"p1.dng" + mark + ".dop", "p1 dop"}},
       {{"p1.dng", "p1"}, {"p1.dng.dop", "new edits"}, {"p1.dng" + mark + ".dop", "p1 dop"}},
       {{"p1.dng" + mark + ".dop", "p1.dng.dop"}}},
      {"files dated ten minutes ahead", {{"p1.dng" + mark, "p1"}}, {{"p1.dng", "p1"}}, {}, 600},
      {"files dated ten minutes behind", {{"p1.dng" + mark, "p1"}}, {{"p1.dng", "p1"}}, {}, -600},
  };
  for (const TCase& c : cases) {
    for (const bool twoComputers : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (twoComputers ? ", two computers looking" : ""));
      const TTempDir folder(test::MemoryTempRoot());
      for (const auto& [name, bytes] : c.files) {
        WriteFile(folder.File(name), bytes);
        const timespec when[2] = {{std::time(nullptr) + c.clockAhead, 0}, {std::time(nullptr) + c.clockAhead, 0}};
        ::utimensat(AT_FDCWD, folder.File(name).c_str(), when, AT_SYMLINK_NOFOLLOW);
      }
      // The first look of each computer only begins its watch.
      TRunsSeen first;
      SweepRuns(folder.Path(), false, &first);
      EXPECT_EQ(Listing(folder.Path()), c.files);
      EXPECT_GT(first.Going, 0);
      // The other computer: a process of its own, whose watch begins with its first look.
      std::thread other;
      TRunsSeen seen;
      if (twoComputers)
        other = std::thread([&] {
          for (int look = 0; look < 3; ++look) {
            EXPECT_NE(OtherProcess("show", folder.Path()), "");
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
          }
        });
      SweepRunsTwice(folder.Path(), &seen);
      if (other.joinable()) other.join();
      EXPECT_EQ(Listing(folder.Path()), c.after);
      std::vector<std::pair<std::string, std::string>> left;
      for (const TLeftUnderPassing& l : seen.Left) left.emplace_back(ExtractFileName(l.Passing), ExtractFileName(l.Old));
      EXPECT_EQ(left, c.left);
      for (const auto& [name, bytes] : Listing(folder.Path())) EXPECT_EQ(name.find(" ("), std::string::npos) << name;
    }
  }
}

// A name a share's client still shows after another client removed it is no other file: the
// file waits for the next look, and nothing blames another file.
TEST_F(RenameRun, ANameTheShareStillShowsIsNoOtherFile) {
  const TTempDir folder(test::MemoryTempRoot());
  const std::string passing = folder.File("p1.dng.orvid-rename-00C0FFEE");
  WriteFile(passing, "p1");
  SweepRuns(folder.Path());
  std::this_thread::sleep_for(std::chrono::milliseconds(110));
  bool answered = false;
  SetFileFaultHook([&](TFileCall call, const std::string& path) {
    if (call == fcRenameNoReplace && path == folder.File("p1.dng") && !answered) {
      answered = true;
      return EEXIST;
    }
    return 0;
  });
  TRunsSeen seen;
  SweepRuns(folder.Path(), false, &seen);
  SetFileFaultHook({});
  EXPECT_TRUE(answered);
  EXPECT_TRUE(seen.Left.empty());
  EXPECT_TRUE(seen.Settled.empty());
  EXPECT_GT(seen.Going, 0);
  EXPECT_TRUE(test::Exists(passing));
  seen = {};
  SweepRuns(folder.Path(), false, &seen);
  EXPECT_EQ(Listing(folder.Path()), (TFiles{{"p1.dng", "p1"}}));
}

// A FIFO, a link, a folder, a note too large or cut short under a name the rename reads: the look
// ends at once, names each, and moves nothing on its say.
TEST_F(RenameRun, HostileEntriesUnderRunNamesAreNamedAndMoveNothing) {
  const std::string mark = ".orvid-rename-0BADF00D";
  const std::string head = "orvid rename note 1\nbeat 0000000000000000\nowner - 1 1 h\nphase undo\nstarted 0\n";
  struct TCase {
    const char* name;
    std::function<void(const std::string& path)> make;
  };
  const TCase cases[] = {
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a link", [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); }},
      {"a folder", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }},
      {"a note too large", [](const std::string& p) { ASSERT_EQ(::truncate((WriteFile(p, ""), p).c_str(), 65 << 20), 0); }},
      {"a note cut short", [&](const std::string& p) { WriteFile(p, head + "p1.dng\tp1.dng" + mark); }},
  };
  for (const TCase& c : cases) {
    for (const bool atNote : {true, false}) {
      if (!atNote && std::string(c.name).starts_with("a note")) continue;
      SCOPED_TRACE(testing::Message() << c.name << (atNote ? " under the note's name" : " under a passing name"));
      const TTempDir folder(test::MemoryTempRoot());
      WriteFile(folder.File("p1.dng.orvid-rename-0BADF00D.dop"), "dop");
      const std::string at = folder.File(atNote ? mark + ".note" : "p1.dng" + mark);
      c.make(at);
      const TFiles before = Listing(folder.Path());
      auto look = std::async(std::launch::async, [&] {
        TRunsSeen seen;
        SweepRunsTwice(folder.Path(), &seen);
        return seen;
      });
      ASSERT_EQ(look.wait_for(std::chrono::seconds(20)), std::future_status::ready);
      const TRunsSeen seen = look.get();
      ASSERT_EQ(seen.Bad.size(), 1u);
      EXPECT_EQ(seen.Bad[0].Path, at);
      EXPECT_FALSE(seen.Bad[0].Why.empty());
      // Under the note's name it holds the run's files where they are; under a passing name the
      // sidecar stays with it.
      EXPECT_EQ(Listing(folder.Path()), before);
    }
  }
}

// One file under its passing and its old name (a move by a link cut short by a kill): its own
// computer's put-back compares the two names once, reading each at most once, and keeps one.
TEST_F(RenameRun, OneFileUnderTwoNamesIsComparedOnce) {
  const TTempDir folder(test::MemoryTempRoot());
  const std::string old = folder.File("p1.dng"), passing = old + ".orvid-rename-00C0FFEE";
  WriteFile(old, std::string(3 << 20, 'x'));
  ASSERT_EQ(::link(old.c_str(), passing.c_str()), 0);
  // A note of a process of this computer that is gone.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const TRunOwner me = ThisRunOwner();
  WriteFile(folder.File(".orvid-rename-00C0FFEE.note"),
            "orvid rename note 1\nbeat 0000000000000000\nowner " + me.Boot + " " + std::to_string(gone) +
                " 1 " + me.Host + "\nphase undo\nstarted 0\np1.dng\tp1.dng.orvid-rename-00C0FFEE\tq.dng\n");
  // A share's client numbers the two names apart: the bytes tell.
  SetFileInodeHook([&](const std::string& path, std::uint64_t inode) { return path == passing ? inode + 1 : inode; });
  int reads = 0;
  SetFileFaultHook([&](TFileCall call, const std::string& path) {
    if (call == fcRead && (path == old || path == passing)) ++reads;
    return 0;
  });
  TRunsSeen seen;
  SweepRuns(folder.Path(), false, &seen);
  SetFileFaultHook({});
  SetFileInodeHook({});
  EXPECT_EQ(seen.Settled.size(), 1u);
  EXPECT_EQ(Listing(folder.Path()), (TFiles{{"p1.dng", std::string(3 << 20, 'x')}}));
  // Two names of 3 MiB, read a mebibyte at a time, once each (and the end of each seen).
  EXPECT_LE(reads, 8);
}

// The beat rewrites its counter in the note while the run rewrites the whole note at each turn:
// a reader never meets a note torn between the two.
TEST_F(RenameRun, TheBeatNeverTearsANoteTheRunRewrites) {
  const test::TRunPace fast{std::chrono::milliseconds(1)};
  const TTempDir folder(test::MemoryTempRoot());
  const TRenamePlan plan = Photos(folder, 8);
  int torn = 0, read = 0;
  const std::thread::id self = std::this_thread::get_id();
  SetFileFaultHook([&](TFileCall call, const std::string&) {
    if (std::this_thread::get_id() != self || call != fcRename) return 0;
    for (const std::string& name : RunNotes(folder.Path())) {
      const std::optional<std::string> text = TryReadFileBytes(folder.File(name));
      if (!text) continue;
      ++read;
      const std::size_t owner = text->find("\nowner ");
      if (!text->starts_with("orvid rename note 1\nbeat ") || owner != 41 || !text->ends_with("\n")) ++torn;
    }
    return 0;
  });
  std::string error;
  EXPECT_TRUE(ExecuteRenamePlan(plan, error)) << error;
  SetFileFaultHook({});
  EXPECT_GT(read, 8);
  EXPECT_EQ(torn, 0);
}

// The sweeper tells its owner of what the runs in a place show as it changes: a run it saw going
// that ended, with nothing put right, is told too.
TEST_F(RenameRun, TheSweeperTellsWhenWhatARunShowsChanges) {
  const TTempDir folder(test::MemoryTempRoot());
  const TRenamePlan plan = Photos(folder, 2);
  TPausedRun run(plan, test::CallAbout({fcRename}, ".dng.dop"), {false, std::chrono::microseconds(0), false});
  ASSERT_TRUE(run.Paused());
  std::mutex lock;
  std::vector<TRunsSeen> told;
  TLeftoverSweeper sweeper([&](const std::string&, const TRunsSeen& runs) {
    std::lock_guard<std::mutex> guard(lock);
    told.push_back(runs);
  });
  sweeper.Sweep(RenameRunPlace(folder.Path()));
  sweeper.Wait();
  {
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].Foreign.size(), 1u);
  }
  EXPECT_TRUE(run.Done());
  sweeper.Sweep(RenameRunPlace(folder.Path()));
  sweeper.Wait();
  std::lock_guard<std::mutex> guard(lock);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_TRUE(told[1].Foreign.empty());
}

}  // namespace
}  // namespace orvid
