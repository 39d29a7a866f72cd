#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <mutex>
#include <thread>

#include "core/UAppFolder.h"
#include "core/UFileSeam.h"
#include "core/UFileUtil.h"
#include "core/ULeftovers.h"
#include "core/URenamePlan.h"
#include "core/URenameRun.h"
#include "fixtures/DirList.h"
#include "fixtures/FileFaults.h"
#include "fixtures/TempDir.h"
#include "RenameTestSupport.h"

extern char** environ;

namespace orvid {
using test::Exists;
using test::Listing;
using test::ReadFile;
using test::RunNotes;
using test::SweepRuns;
using test::TTempDir;
using test::WriteFile;

namespace {

TRenameFacts FactsAt(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, std::string camera = "") {
  TRenameFacts f;
  f.Taken = {y, mo, d, h, mi, s};
  f.Camera = camera;
  f.Model = StripMakeFromModel(camera);
  return f;
}

TRenameFactsFunc SameFacts(const TRenameFacts& facts) {
  return [facts](const std::string&) { return facts; };
}

TRenameScheme Scheme(std::string tmpl, int start = 1, int digits = 0) {
  TRenameScheme s;
  s.Template = std::move(tmpl);
  s.Start = start;
  s.Digits = digits;
  return s;
}

// The program that runs plans, each in a child it forks and a kill ends at a given call
// (tests/core/helpers/RenameStopper.cpp): small, where a fork of this program, large under the
// sanitiser, cost more than the run in the child.
class TStopper {
 public:
  TStopper() {
    // A socket, not pipes: a write to a stopper that died fails, where a pipe would end this
    // program with SIGPIPE.
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    char* argv[] = {const_cast<char*>(ORVID_RENAME_STOPPER), nullptr};
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    socket_ = ends[0];
  }
  ~TStopper() {
    if (socket_ >= 0) ::close(socket_);
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
  }
  TStopper(const TStopper&) = delete;
  TStopper& operator=(const TStopper&) = delete;

  // Runs the plan on a share or in a local folder, ended before its call `at` of those that may
  // change the folder; `appears` is written at the first call on a path holding `when` (never when
  // it is empty). The child's exit code: 7 when it stopped, 0 when the run went to its end.
  int Run(const TRenamePlan& plan, int at, bool onShare, const std::string& appears, const std::string& when) {
    if (pid_ <= 0) return -1;
    std::string line = std::to_string(at) + (onShare ? "\tshare\t" : "\tlocal\t") + appears + "\t" + when;
    for (const TRenameItem& item : plan.Items) line += "\t" + item.OldPath + "\t" + item.NewPath;
    line += "\n";
    for (std::size_t sent = 0; sent < line.size();) {
      const ssize_t n = ::send(socket_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return -1;
      sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    char c = 0;
    for (;;) {
      const ssize_t n = ::read(socket_, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return -1;
      if (c == '\n') return std::atoi(answer.c_str());
      answer += c;
    }
  }

 private:
  pid_t pid_ = -1;
  int socket_ = -1;
};

class RenameFiles : public ::testing::Test {
 protected:
  void SetUp() override { SetRenameRetryPause(1); }
  void TearDown() override { SetRenameRetryPause(150); }
  // Watches last 300 ms, not ten seconds.
  const test::TRunPace pace{std::chrono::milliseconds(20)};
  std::string Put(const std::string& name) {
    WriteFile(dir.File(name), name);
    return dir.File(name);
  }
  TTempDir dir;
};

}  // namespace

TEST(RenameTemplate, ExpansionTable) {
  const TRenameFacts jan5 = FactsAt(2024, 1, 5, 7, 8, 9, "Canon EOS R5");
  struct Case {
    const char* tmpl;
    int start, digits, index, count;
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {"{date}_{seq}", 1, 0, 0, 12, "/p/IMG_1.CR2", "20240105_01.CR2"},
      {"{date}_{seq}", 1, 0, 11, 12, "/p/IMG_1.CR2", "20240105_12.CR2"},
      {"{seq}", 1, 0, 0, 100, "/p/a.jpg", "001.jpg"},
      {"{seq}", 1, 5, 0, 3, "/p/a.jpg", "00001.jpg"},
      {"{seq}", 123, 2, 0, 1, "/p/a.jpg", "123.jpg"},  // never cut
      {"{seq}", 5, 0, 0, 0, "/p/a.jpg", "05.jpg"},     // no photos counts as one
      {"{NAME}-{Name}-{name}", 1, 0, 0, 1, "/p/x.y.NEF", "x.y-x.y-x.y.NEF"},
      {"{year}{month}{day}-{time}", 1, 0, 0, 1, "/p/a.jpg", "20240105-070809.jpg"},
      {"{camera}|{model}", 1, 0, 0, 1, "/p/a.jpg", "Canon EOS R5_EOS R5.jpg"},
      {"{foo} {seq}", 1, 0, 2, 3, "/p/a.jpg", "{foo} 03.jpg"},
      {" ..  ", 1, 0, 0, 1, "/p/a.jpg", ""},
      {"..", 1, 0, 0, 1, "/p/a.jpg", ""},
      {"../../etc/x", 1, 0, 0, 1, "/p/a.jpg", ".._.._etc_x.jpg"},
      {"a\\b:c*d?e\"f<g>h\ti. .", 1, 0, 0, 1, "/p/z.TIF", "a_b_c_d_e_f_g_h_i.TIF"},
      {"{name}", 1, 0, 0, 1, "/p/noext", "noext"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpl);
    EXPECT_EQ(ExpandRenameTemplate(Scheme(c.tmpl, c.start, c.digits), c.path, jan5, c.index, c.count), c.expected);
  }
  // A field name inside the photo's own name is replaced by the later fields too.
  EXPECT_EQ(ExpandRenameTemplate(Scheme("{name}"), "/p/x{seq}.jpg", jan5, 0, 1), "x01.jpg");
}

TEST(RenameTemplate, ModelFromCamera) {
  const std::pair<const char*, const char*> cases[] = {
      {"Canon EOS R5", "EOS R5"},       {"Canon Canon EOS R5", "EOS R5"},
      {"NIKON CORPORATION NIKON D850", "D850"}, {" X100V ", "X100V"},
      {"", ""},                          {"SONY ILCE-7M3", "ILCE-7M3"},
  };
  for (const auto& [camera, model] : cases) EXPECT_EQ(StripMakeFromModel(camera), model) << camera;
}

TEST(RenameTemplate, FactsFromExifDate) {
  TTempDir dir;
  const std::string file = dir.File("a.jpg");
  WriteFile(file, "x");
  test::SetFileTime(file, test::k2024Seconds + 12 * 3600);  // noon UTC: 1 January in every zone
  const TRenameFacts good = RenameFactsOf(file, "2023:06:07 08:09:10", " Canon EOS R5 ");
  EXPECT_EQ(good.Taken.Year, 2023);
  EXPECT_EQ(good.Taken.Month, 6);
  EXPECT_EQ(good.Taken.Second, 10);
  EXPECT_EQ(good.Camera, "Canon EOS R5");
  EXPECT_EQ(good.Model, "EOS R5");
  for (const char* bad : {"0000:00:00 00:00:00", "2023:04:31 00:00:00", "2023:13:01 00:00:00", "2023:01:01 24:00:00",
                          "short"}) {
    SCOPED_TRACE(bad);
    const TRenameFacts f = RenameFactsOf(file, bad, "");
    EXPECT_EQ(f.Taken.Year, 2024);
    EXPECT_EQ(f.Taken.Month, 1);
    EXPECT_EQ(f.Taken.Day, 1);
  }
  // Missing file: the current time.
  EXPECT_GE(RenameFactsOf(dir.File("gone.jpg"), "", "").Taken.Year, 2024);
}

TEST_F(RenameFiles, PlanProblems) {
  const std::string a = Put("a.jpg"), b = Put("b.jpg"), c = Put("c.jpg");
  const TRenameFacts day = FactsAt(2024, 1, 5);
  // Empty name: the photo keeps its path, the problem names its current file.
  TRenamePlan plan = BuildRenamePlan(Scheme(" . "), {a, b}, SameFacts(day));
  EXPECT_EQ(plan.Problem, rpEmpty);
  EXPECT_EQ(plan.ProblemName, "a.jpg");
  EXPECT_EQ(plan.Items[0].NewPath, a);
  EXPECT_EQ(plan.Changes(), 0);
  // Same second without a counter.
  plan = BuildRenamePlan(Scheme("{date}_{time}"), {a, b}, SameFacts(day));
  EXPECT_EQ(plan.Problem, rpDuplicate);
  EXPECT_EQ(plan.ProblemName, "20240105_000000.jpg");
  // a -> b, b -> c, c -> d: each name is freed by the batch.
  const std::map<std::string, std::string> next = {{a, "b"}, {b, "c"}, {c, "d"}};
  TRenameFactsFunc none = SameFacts(TRenameFacts{});
  // One template for the batch: the names come through {camera} from a table.
  TRenameFactsFunc byNext = [&next](const std::string& p) {
    TRenameFacts f;
    f.Camera = next.at(p);
    return f;
  };
  plan = BuildRenamePlan(Scheme("{camera}"), {a, b, c}, byNext);
  EXPECT_EQ(plan.Problem, rpNone);
  EXPECT_EQ(plan.Changes(), 3);
  plan = BuildRenamePlan(Scheme("{camera}"), {a}, byNext);
  EXPECT_EQ(plan.Problem, rpExists);
  EXPECT_EQ(plan.ProblemName, "b.jpg");
  // A lone sidecar, and a folder, take a name too.
  WriteFile(dir.File("d.jpg.dop"), "{}");
  plan = BuildRenamePlan(Scheme("{camera}"), {c}, byNext);
  EXPECT_EQ(plan.Problem, rpExists);
  ASSERT_EQ(::mkdir(dir.File("e.jpg").c_str(), 0755), 0);
  plan = BuildRenamePlan(Scheme("e"), {a}, none);
  EXPECT_EQ(plan.Problem, rpExists);
  // Another photo's ".xmp" takes the name; the photo's own does not.
  WriteFile(dir.File("x.xmp"), "<x/>");
  EXPECT_EQ(BuildRenamePlan(Scheme("x"), {a}, none).Problem, rpExists);
  WriteFile(dir.File("a.xmp"), "<x/>");
  EXPECT_EQ(BuildRenamePlan(Scheme("A"), {a}, none).Problem, rpNone);
  // A change of letter case only: a change, no problem; unless another file holds that name.
  plan = BuildRenamePlan(Scheme("A"), {a}, none);
  EXPECT_EQ(plan.Changes(), 1);
  Put("B.jpg");
  EXPECT_EQ(BuildRenamePlan(Scheme("B"), {b}, none).Problem, rpExists);
  // Only the first problem counts.
  plan = BuildRenamePlan(Scheme(""), {a, b}, none);
  EXPECT_EQ(plan.ProblemName, "a.jpg");
}

TEST_F(RenameFiles, MovesSidecarsAndCopiesAndUndoes) {
  const std::string cr2 = Put("IMG_1.CR2"), jpg = Put("IMG_1.JPG"), other = Put("IMG_2.CR2");
  Put("IMG_1.CR2.dop");
  Put("IMG_1.CR2.v2.dop");
  Put("IMG_1.CR2.v3.dop");
  Put("IMG_1.xmp");
  Put("IMG_1.CR2.xmp");  // another program's sidecar: never touched
  const auto before = Listing(dir.Path());
  const TRenamePlan plan = BuildRenamePlan(Scheme("{date}_{seq}"), {cr2, jpg, other}, SameFacts(FactsAt(2024, 1, 5)));
  ASSERT_EQ(plan.Problem, rpNone);
  std::string error;
  ASSERT_TRUE(ExecuteRenamePlan(plan, error)) << error;
  EXPECT_EQ(error, "");
  const std::map<std::string, std::string> expected = {
      {"20240105_01.CR2", "IMG_1.CR2"},         {"20240105_01.CR2.dop", "IMG_1.CR2.dop"},
      {"20240105_01.CR2.v2.dop", "IMG_1.CR2.v2.dop"}, {"20240105_01.CR2.v3.dop", "IMG_1.CR2.v3.dop"},
      {"20240105_01.xmp", "IMG_1.xmp"},         {"20240105_02.JPG", "IMG_1.JPG"},
      {"20240105_03.CR2", "IMG_2.CR2"},         {"IMG_1.CR2.xmp", "IMG_1.CR2.xmp"},
  };
  EXPECT_EQ(Listing(dir.Path()), expected);
  ASSERT_TRUE(ExecuteRenamePlan(InvertRenamePlan(plan), error)) << error;
  EXPECT_EQ(Listing(dir.Path()), before);
}

TEST_F(RenameFiles, SwapAndCaseOnlyChange) {
  const std::string a = Put("a.jpg"), b = Put("b.jpg"), c = Put("c.jpg");
  Put("a.jpg.dop");
  TRenamePlan plan;
  plan.Items = {{a, b}, {b, a}, {c, dir.File("C.jpg")}};
  std::string error;
  ASSERT_TRUE(ExecuteRenamePlan(plan, error)) << error;
  const std::map<std::string, std::string> expected = {
      {"b.jpg", "a.jpg"}, {"b.jpg.dop", "a.jpg.dop"}, {"a.jpg", "b.jpg"}, {"C.jpg", "c.jpg"}};
  EXPECT_EQ(Listing(dir.Path()), expected);
}

TEST_F(RenameFiles, RollbackWhenThirdOfFiveFails) {
  std::vector<std::string> paths;
  for (int i = 1; i <= 5; ++i) {
    paths.push_back(Put("p" + std::to_string(i) + ".jpg"));
    Put("p" + std::to_string(i) + ".jpg.dop");
  }
  Put("p1.xmp");
  const TRenamePlan plan = BuildRenamePlan(Scheme("n{seq}"), paths, SameFacts(TRenameFacts{}));
  ASSERT_EQ(plan.Problem, rpNone);
  const auto before = Listing(dir.Path());
  // After the plan, a folder appears where the third photo's new name goes.
  ASSERT_EQ(::mkdir(dir.File("n03.jpg").c_str(), 0755), 0);
  auto withFolder = before;
  withFolder["n03.jpg"] = "<dir>";
  std::string error;
  EXPECT_FALSE(ExecuteRenamePlan(plan, error));
  EXPECT_NE(error.find("n03.jpg"), std::string::npos) << error;
  EXPECT_NE(error.find("File exists"), std::string::npos) << error;
  EXPECT_EQ(Listing(dir.Path()), withFolder);
}

TEST_F(RenameFiles, PassingFaultIsRetriedAndStuckUndoIsNamed) {
  std::vector<std::string> paths;
  for (int i = 1; i <= 3; ++i) paths.push_back(Put("p" + std::to_string(i) + ".jpg"));
  Put("p1.jpg.dop");
  Put("p1.xmp");
  const TRenamePlan plan = BuildRenamePlan(Scheme("n{seq}"), paths, SameFacts(TRenameFacts{}));
  std::string error;
  {
    const test::TFileFault passing(fcRename, EBUSY, "", 0, 3);
    ASSERT_TRUE(ExecuteRenamePlan(plan, error)) << error;
    EXPECT_EQ(passing.Hits(), 3);
  }
  ASSERT_TRUE(ExecuteRenamePlan(InvertRenamePlan(plan), error)) << error;
  ASSERT_EQ(::mkdir(dir.File("n03.jpg").c_str(), 0755), 0);
  auto before = Listing(dir.Path());
  {
    // The first photo's three moves to its temporary names go through; every later move to a
    // name of the first photo (its undo) fails.
    const test::TFileFault stuck(fcRename, EIO, "/p1.jpg", 3);
    EXPECT_FALSE(ExecuteRenamePlan(plan, error));
  }
  // The files that could not be moved back are named where they are: the first photo's under its
  // new names; the others wait for it under their passing names (the old names are given back
  // once every file has its passing name again).
  EXPECT_NE(error.find("could not move back: \"" + dir.File("n01.xmp") + "\", \"" + dir.File("n01.jpg.dop") +
                       "\", \"" + dir.File("n01.jpg") + "\""),
            std::string::npos)
      << error;
  // Nothing is lost: every file is still there, under some name it is named by, and the run's
  // note stays.
  const auto left = Listing(dir.Path());
  EXPECT_EQ(left.size(), 7u);
  for (const auto& [name, bytes] : left) {
    if (!before.count(name) && !IsRenameRunNoteName(name)) {
      EXPECT_NE(error.find(dir.File(name)), std::string::npos) << name << " is not named in " << error;
    }
  }
  EXPECT_EQ(RunNotes(dir.Path()).size(), 1u);
  // Once the fault is gone, the sweep gives every photo its names back.
  EXPECT_EQ(SweepRuns(dir.Path()), 1);
  EXPECT_EQ(Listing(dir.Path()), before);
}

// A file that appears under a new name while the rename runs stops it, all of it undone; the
// failure names the user's file, never the passing name it had meanwhile.
TEST_F(RenameFiles, AFailureNamesTheUsersFileNotItsPassingName) {
  struct TCase {
    const char* appears;  // under the new name, once the photos are under their passing names
    const char* named;
  };
  // The new name that is taken is named too.
  const TCase cases[] = {{"q2.jpg", "p2.jpg"}, {"q2.jpg.dop", "p2.jpg.dop"}, {"q1.jpg", "p1.jpg"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.appears);
    const TTempDir folder;
    const auto put = [&](const std::string& name) {
      WriteFile(folder.File(name), name);
      return folder.File(name);
    };
    TRenamePlan plan;
    plan.Items = {{put("p1.jpg"), folder.File("q1.jpg")}, {put("p2.jpg"), folder.File("q2.jpg")}};
    put("p2.jpg.dop");
    auto expected = Listing(folder.Path());
    expected[c.appears] = "theirs";
    bool appeared = false;
    SetFileFaultHook([&](TFileCall call, const std::string& path) {
      if (call == fcRename && !appeared && path.find(".orvid-rename-") == std::string::npos) {
        WriteFile(folder.File(c.appears), "theirs");
        appeared = true;
      }
      return 0;
    });
    TRenameFailure failure;
    const bool done = ExecuteRenamePlan(plan, failure);
    SetFileFaultHook({});
    EXPECT_FALSE(done);
    EXPECT_EQ(failure.Failure.File, folder.File(c.named));
    EXPECT_EQ(failure.Failure.Cause, TErrorCause::System(EEXIST));
    EXPECT_EQ(failure.NewName, folder.File(c.appears));
    EXPECT_TRUE(failure.Stuck.empty());
    EXPECT_EQ(Listing(folder.Path()), expected);
  }
}

// Three photos, each with its ".dop" and ".xmp" (in a local folder the second with a virtual
// copy), renamed in a run that a kill stops at each of its calls of the file layer in turn, in a
// fresh folder each time; then the folder is shown again. Every photo and sidecar is then under its old name or its
// new one, as a set: the whole run undone or the whole run finished, nothing replaced.
TEST_F(RenameFiles, ARunStoppedAtAnyStepIsPutRightWhenTheFolderIsShownAgain) {
  struct TCase {
    const char* name;
    bool onShare;        // no no-replace rename, no hard links: the names are reserved
    bool swap;           // the first two photos swap names
    bool nameTaken;      // the last photo's new name is taken once the run gives new names
    bool mountedAgain;   // the share is mounted again after the stop (new inode numbers)
    bool otherClient;    // the folder is shown through another client: its locks prove nothing
  };
  const TCase cases[] = {
      {"in a local folder", false, false, false, false, false},
      {"in a local folder, two photos swapping names", false, true, false, false, false},
      {"in a local folder, a run that meets a taken name and undoes itself", false, false, true, false, false},
      {"in a local folder, two photos swapping names in a run that meets a taken name", false, true, true, false,
       false},
      {"on a share", true, false, false, false, false},
      {"on a share mounted again, two photos swapping names", true, true, false, true, false},
      {"on a share, a run that meets a taken name and undoes itself", true, false, true, false, false},
      {"on a share shown through another client", true, false, false, false, true},
  };
  // A kill costs a process: on a share, where each move takes several calls, two photos.
  const auto Photos = [](const TCase& c) { return c.onShare && !c.swap ? 2 : 3; };
  const auto setUp = [&](const TTempDir& folder, const TCase& c) {
    TRenamePlan plan;
    for (int i = 1; i <= Photos(c); ++i) {
      const std::string photo = folder.File("p" + std::to_string(i) + ".dng");
      for (const std::string& path : {photo, photo + ".dop", folder.File("p" + std::to_string(i) + ".xmp")})
        WriteFile(path, ExtractFileName(path));
      const std::string renamed = c.swap && i <= 2 ? folder.File(i == 1 ? "p2.dng" : "p1.dng")
                                                  : folder.File("new_0" + std::to_string(i) + ".dng");
      plan.Items.push_back({photo, renamed});
    }
    if (!c.onShare) WriteFile(folder.File("p2.dng.v2.dop"), "p2.dng.v2.dop");
    return plan;
  };
  TStopper stopper;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // What the run gives without a stop.
    std::map<std::string, std::string> before, after;
    {
      const TTempDir folder(test::MemoryTempRoot());
      const TRenamePlan plan = setUp(folder, c);
      before = Listing(folder.Path());
      SetRunTiming({});
      std::string error;
      ASSERT_TRUE(ExecuteRenamePlan(plan, error)) << error;
      after = Listing(folder.Path());
      ASSERT_NE(before, after);
    }
    auto beforeAndTaken = before;
    const std::string taken = "new_0" + std::to_string(Photos(c)) + ".dng";
    beforeAndTaken[taken] = "theirs";
    int stops = 0;
    // Shown through another client, the stops at every second call: a kill costs a process.
    for (int stopAt = 0;; stopAt += c.otherClient ? 2 : 1) {
      SCOPED_TRACE(testing::Message() << "stopped at call " << stopAt);
      const TTempDir folder(test::MemoryTempRoot());
      const TRenamePlan plan = setUp(folder, c);
      // The last photo's new name is taken at the first call on a new name. A stop before a call
      // that changes nothing in the folder leaves what a stop before the next call leaves (a rename
      // is asked about twice, as no-replace rename first): those calls are not counted.
      const int ended = stopper.Run(plan, stopAt, c.onShare, c.nameTaken ? folder.File(taken) : "",
                                    c.nameTaken ? "new_" : "");
      ASSERT_TRUE(ended == 0 || ended == 7) << ended;
      const bool stopped = ended == 7;
      // Nothing beats after a kill: a short watch tells as much as a long one (long enough for the
      // sweep's own beat to come while a loaded machine runs the tests).
      SetRunTiming({std::chrono::milliseconds(20), 10});
      const auto left = Listing(folder.Path());
      if (!stopped) {
        EXPECT_EQ(left, c.nameTaken ? beforeAndTaken : after);
        break;
      }
      ++stops;
      if (c.mountedAgain) test::MountAgain(folder.Path());
      {
        std::optional<test::TSecondClient> client;
        if (c.otherClient) client.emplace();
        test::SweepRunsTwice(folder.Path());
      }
      auto shown = Listing(folder.Path());
      // Even a note the run was stopped in while it wrote it is gone: its process is.
      EXPECT_TRUE(RunNotes(folder.Path()).empty());
      const bool whole = shown == before || shown == after || (c.nameTaken && shown == beforeAndTaken);
      EXPECT_TRUE(whole) << testing::PrintToString(left) << " became " << testing::PrintToString(shown);
      if (!whole) break;
    }
    EXPECT_GE(stops, c.onShare ? (c.otherClient ? 15 : 30) : 20);
  }
}

// A run that is going is never touched by a sweep of this machine, though its note is there: the
// run holds a lock on it (which a sweep of the same program meets too). A note of a run on another
// machine is acted on once a watch shows it unchanged, whatever its age.
TEST_F(RenameFiles, TheSweepLeavesARunThatMayStillGo) {
  const std::string a = Put("a.dng"), b = Put("b.dng");
  Put("a.dng.dop");
  const TRenamePlan plan = BuildRenamePlan(Scheme("n{seq}"), {a, b}, SameFacts(TRenameFacts{}));
  ASSERT_EQ(plan.Problem, rpNone);
  const auto before = Listing(dir.Path());
  // The run waits at its first move to a new name, with every file under its passing name.
  std::mutex lock;
  std::condition_variable changed;
  bool waiting = false, go = false;
  SetFileFaultHook([&](TFileCall call, const std::string& path) {
    if (call == fcRenameNoReplace && path == dir.File("n01.dng")) {
      std::unique_lock<std::mutex> guard(lock);
      waiting = true;
      changed.notify_all();
      // Bounded, so that a sweep that took the run over (and waits here itself) fails the test.
      changed.wait_for(guard, std::chrono::seconds(10), [&] { return go; });
    }
    return 0;
  });
  std::string error;
  bool done = false;
  std::thread run([&] { done = ExecuteRenamePlan(plan, error); });
  {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [&] { return waiting; });
  }
  const auto meanwhile = test::QuietListing(dir.Path());
  EXPECT_EQ(SweepRuns(dir.Path(), true), 0);
  EXPECT_EQ(test::QuietListing(dir.Path()), meanwhile);
  {
    std::lock_guard<std::mutex> guard(lock);
    go = true;
  }
  changed.notify_all();
  run.join();
  SetFileFaultHook({});
  EXPECT_TRUE(done) << error;
  EXPECT_TRUE(Exists(dir.File("n01.dng")));
  EXPECT_TRUE(Exists(dir.File("n01.dng.dop")));
  EXPECT_TRUE(RunNotes(dir.Path()).empty());

  // A run of another computer's, stopped as it began to give new names: never moved here,
  // however still its note; it is shown, its photos under their old names.
  const std::string c = Put("c.dng");
  const TRenamePlan other = BuildRenamePlan(Scheme("m{seq}"), {c}, SameFacts(TRenameFacts{}));
  ASSERT_TRUE(test::StoppedAt(
      [&] {
        test::TOtherComputer elsewhere("far-away");
        std::string e;
        ExecuteRenamePlan(other, e);
      },
      [&](TFileCall, const std::string& path) { return path == dir.File("m01.dng"); }, false));
  ASSERT_EQ(RunNotes(dir.Path()).size(), 1u);
  const auto still = Listing(dir.Path());
  test::TRunPace pace(std::chrono::milliseconds(10), 2, std::chrono::milliseconds(15));
  TRunsSeen seen;
  EXPECT_EQ(test::SweepRunsTwice(dir.Path(), &seen), 0);
  EXPECT_EQ(Listing(dir.Path()), still);
  EXPECT_TRUE(seen.Settled.empty());
  ASSERT_EQ(seen.Foreign.size(), 1u);
  EXPECT_EQ(seen.Foreign[0].Host, "far-away");
  EXPECT_TRUE(seen.Foreign[0].Silent);
  ASSERT_EQ(seen.Foreign[0].Photos.size(), 1u);
  EXPECT_EQ(seen.Foreign[0].Photos[0].Old, c);
  EXPECT_EQ(seen.Foreign[0].Photos[0].Files[0].Now, c + ExtractFileName(RunNotes(dir.Path())[0]).substr(0, 22));
  EXPECT_TRUE(RunsHoldPhoto(seen, c));
}

// A note is read only as the run wrote it: names with any bytes come back as they were; a note
// that says anything else, or leads out of its folder in a way the run never writes, is left.
TEST_F(RenameFiles, ARunsNoteHoldsAnyNameAndNothingElse) {
  const std::string odd = Put("tab\tline\nper%cent é.dng");
  Put("tab\tline\nper%cent é.dng.dop");
  TRenamePlan plan;
  plan.Items = {{odd, dir.File("plain.dng")}};
  ASSERT_TRUE(test::StoppedAt(
      [&] {
        std::string e;
        ExecuteRenamePlan(plan, e);
      },
      [&](TFileCall, const std::string& path) { return path == dir.File("plain.dng.dop"); }, false));
  ASSERT_EQ(RunNotes(dir.Path()).size(), 1u);
  EXPECT_EQ(SweepRuns(dir.Path()), 1);
  EXPECT_TRUE(Exists(dir.File("plain.dng")));
  EXPECT_TRUE(Exists(dir.File("plain.dng.dop")));
  EXPECT_EQ(Listing(dir.Path()).size(), 2u);

  const std::string mark = ".orvid-rename-0123ABCD";
  const std::string head = "orvid rename note 1\nbeat 0000000000000000\nowner - 1 1 h\nphase finish\nstarted 0\n";
  const std::pair<const char*, std::string> notes[] = {
      {"another head", "orvid renaming\nboot x\na\tb\tc\n"},
      {"two names in a line", head + "a\tb\n"},
      {"a name leading up", head + "..\tb\tc\n"},
      {"a name below the folder", head + "sub/a\tb\tc\n"},
      {"a bad escape", head + "a%4\tb\tc\n"},
      {"an unknown phase", "orvid rename note 1\nbeat 0000000000000000\nowner - 1 1 h\nphase sideways\nstarted 0\n"},
      {"cut short", head + "a\tb"},
  };
  for (const auto& [what, text] : notes) {
    SCOPED_TRACE(what);
    WriteFile(dir.File("b"), "b");
    WriteFile(dir.File("a" + mark), "a");
    WriteFile(dir.File(mark + ".note"), text);
    TRunsSeen seen;
    EXPECT_EQ(SweepRuns(dir.Path(), true, &seen), 0);
    ASSERT_EQ(seen.Bad.size(), 1u);
    EXPECT_EQ(seen.Bad[0].Path, dir.File(mark + ".note"));
    EXPECT_TRUE(Exists(dir.File(mark + ".note")));
    EXPECT_TRUE(Exists(dir.File("a" + mark)));
    EXPECT_TRUE(Exists(dir.File("b")));
    ::unlink(dir.File(mark + ".note").c_str());
    ::unlink(dir.File("a" + mark).c_str());
  }
  for (const char* name : {".orvid-rename-0123abcd.note", ".orvid-rename-0123ABC.note", "x.orvid-rename-0123ABCD.note",
                           ".orvid-rename-0123ABCD.done", ".orvid-rename-0123ABCD", ".orvid-rename-0123ABCD.undo",
                           ".orvid-rename-0123ABCD.0123abcd.note", ".orvid-rename-0123ABCD.note.tmp-0123456789ab"})
    EXPECT_FALSE(IsRenameRunNoteName(name)) << name;
  for (const char* name : {".orvid-rename-0123ABCD.note", ".orvid-rename-FFFFFFFF.note", ".orvid-rename-00000000.note"})
    EXPECT_TRUE(IsRenameRunNoteName(name)) << name;
  // A note while it is written, before it takes its name.
  EXPECT_TRUE(IsRenameRunNoteDraftName(".orvid-rename-0123ABCD.note.tmp-0123456789ab"));
  EXPECT_FALSE(IsRenameRunNoteDraftName("a.dop.tmp-0123456789ab"));
}

TEST_F(RenameFiles, NeverOverwritesAndRefusesProblemPlans) {
  const std::string a = Put("a.jpg");
  Put("b.jpg");
  TRenamePlan plan;
  plan.Items = {{a, dir.File("b.jpg")}};
  const auto before = Listing(dir.Path());
  std::string error;
  EXPECT_FALSE(ExecuteRenamePlan(plan, error));
  EXPECT_EQ(Listing(dir.Path()), before);
  // A name longer than the file system allows rolls back too.
  plan.Items = {{a, dir.File(std::string(300, 'x') + ".jpg")}};
  EXPECT_FALSE(ExecuteRenamePlan(plan, error));
  EXPECT_EQ(Listing(dir.Path()), before);
  plan.Problem = rpDuplicate;
  EXPECT_FALSE(ExecuteRenamePlan(plan, error));
  EXPECT_EQ(error, "The plan has a problem");
}

// A run tells its progress once per photo and phase (a photo's sidecars are no steps of their own),
// and asks whether to stop before each photo's first move, never between a photo and its sidecars.
TEST_F(RenameFiles, ARunIsToldOfEachPhotosProgress) {
  TRenamePlan plan;
  plan.Items = {{Put("p1.jpg"), dir.File("q1.jpg")}, {Put("p2.jpg"), dir.File("q2.jpg")},
                {Put("p3.jpg"), dir.File("p3.jpg")}, {Put("p4.jpg"), dir.File("q4.jpg")}};
  Put("p1.jpg.dop");
  Put("p2.xmp");
  std::vector<std::pair<int, int>> told;
  int asked = 0;
  std::vector<std::string> movedWhenAsked;
  TRenameWatch watch;
  watch.Progress = [&](int done, int total) { told.emplace_back(done, total); };
  watch.Stop = [&] {
    ++asked;
    // Asked with every photo's files together: none of a photo's files has moved without the rest.
    movedWhenAsked.push_back(std::to_string(Exists(dir.File("p1.jpg"))) + std::to_string(Exists(dir.File("p1.jpg.dop"))) +
                             std::to_string(Exists(dir.File("p2.jpg"))) + std::to_string(Exists(dir.File("p2.xmp"))));
    return false;
  };
  TRenameFailure failure;
  ASSERT_TRUE(ExecuteRenamePlan(plan, failure, watch)) << failure.Failure.Message;
  EXPECT_EQ(told, (std::vector<std::pair<int, int>>{{0, 6}, {1, 6}, {2, 6}, {3, 6}, {4, 6}, {5, 6}, {6, 6}}));
  EXPECT_EQ(asked, 6);
  EXPECT_EQ(movedWhenAsked, (std::vector<std::string>{"1111", "0011", "0000", "0000", "0000", "0000"}));
  EXPECT_FALSE(failure.Stopped);
  EXPECT_TRUE(Exists(dir.File("q2.xmp")));
}

// A stop asked for at each safe point of either phase: the run ends there, every file under its
// old name, no note left, and the outcome says it was stopped. A stop it cannot carry out fully
// names the file that keeps a passing name.
TEST_F(RenameFiles, AStopPutsTheRunBack) {
  const auto photos = [&](const TTempDir& folder) {
    const auto put = [&](const std::string& name) {
      WriteFile(folder.File(name), name);
      return folder.File(name);
    };
    TRenamePlan plan;
    plan.Items = {{put("p1.jpg"), folder.File("p2.jpg")}, {put("p2.jpg"), folder.File("p3.jpg")},
                  {put("p3.jpg"), folder.File("q3.jpg")}};
    put("p1.jpg.dop");
    put("p2.jpg.v2.dop");
    put("p3.xmp");
    return plan;
  };
  for (int at = 1; at <= 6; ++at) {
    SCOPED_TRACE(at);
    const TTempDir folder;
    const TRenamePlan plan = photos(folder);
    const auto before = Listing(folder.Path());
    int asked = 0, lastTold = -1;
    TRenameWatch watch;
    watch.Stop = [&] { return ++asked == at; };
    watch.Progress = [&](int done, int) { lastTold = done; };
    TRenameFailure failure;
    EXPECT_FALSE(ExecuteRenamePlan(plan, failure, watch));
    EXPECT_EQ(asked, at);
    EXPECT_EQ(lastTold, at - 1);
    EXPECT_TRUE(failure.Stopped);
    EXPECT_FALSE(failure.StoodDown);
    EXPECT_TRUE(failure.Stuck.empty());
    EXPECT_TRUE(failure.NewName.empty());
    EXPECT_EQ(Listing(folder.Path()), before);
  }
  // Stopped in the second phase with the first photo's new name unable to let go of it.
  const TTempDir folder;
  const TRenamePlan plan = photos(folder);
  int asked = 0;
  TRenameWatch watch;
  watch.Stop = [&] {
    if (++asked < 5) return false;
    // The third photo cannot take its old name back.
    SetFileFaultHook([&](TFileCall call, const std::string& path) {
      return (call == fcRename || call == fcLink) && ExtractFileName(path) == "p3.jpg" ? EACCES : 0;
    });
    return true;
  };
  TRenameFailure failure;
  EXPECT_FALSE(ExecuteRenamePlan(plan, failure, watch));
  SetFileFaultHook({});
  EXPECT_TRUE(failure.Stopped);
  ASSERT_EQ(failure.Stuck.size(), 1u);
  EXPECT_TRUE(ExtractFileName(failure.Stuck[0]).starts_with("p3.jpg.orvid-rename-")) << failure.Stuck[0];
  EXPECT_TRUE(Exists(failure.Stuck[0]));
  EXPECT_TRUE(Exists(folder.File("p1.jpg.dop")));
  // The photo's marks stay with it under its passing name, for its computer's next look.
  EXPECT_TRUE(Exists(failure.Stuck[0] + ".xmp"));
}

TEST(RenameScheme, FileRoundTripAndClamps) {
  test::TAppDataDir app;
  EXPECT_EQ(LoadRenameScheme(), TRenameScheme{});
  SaveRenameScheme(Scheme("{name}-{seq}", 7, 3));
  const std::string text = ReadFile(RenameSchemeFile());
  EXPECT_EQ(text, "\xEF\xBB\xBF{\n  \"template\": \"{name}-{seq}\",\n  \"start\": 7,\n  \"digits\": 3\n}");
  EXPECT_EQ(LoadRenameScheme(), Scheme("{name}-{seq}", 7, 3));
  const std::pair<const char*, TRenameScheme> cases[] = {
      {R"({"template":"x","start":-5,"digits":12})", Scheme("x", 0, 9)},
      {R"({"template":"   ","start":2000000})", Scheme("{date}_{seq}", 999999, 0)},
      {R"({"template":5,"start":"3","digits":null})", TRenameScheme{}},
      {R"({"start":2.5,"digits":4})", Scheme("{date}_{seq}", 1, 4)},
      {"not json", TRenameScheme{}},
      {"[1,2]", TRenameScheme{}},
  };
  for (const auto& [json, scheme] : cases) {
    SCOPED_TRACE(json);
    WriteFile(RenameSchemeFile(), json);
    EXPECT_EQ(LoadRenameScheme(), scheme);
  }
}

}  // namespace orvid
