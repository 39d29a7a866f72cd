#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/UAppFolder.h"
#include "core/UDopFile.h"
#include "core/UEditState.h"
#include "core/UFileUtil.h"
#include "core/ULeftovers.h"
#include "fixtures/DirList.h"
#include "fixtures/FileFaults.h"
#include "fixtures/TempDir.h"

namespace orvid {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;
using test::ReadFile;
using test::SortedFileNames;
using test::TRefusedCalls;
using test::TTempDir;
using test::WriteFile;

// Ends the hook's reign however a test ends.
struct THookGone {
  ~THookGone() { SetFileFaultHook({}); }
};

// The note names in a folder of a move by reservation.
Names ReservationNotes(const std::string& dir) {
  Names notes;
  for (const std::string& name : SortedFileNames(dir))
    if (IsReservationNoteName(name)) notes.push_back(name);
  return notes;
}

// How each kind of share refuses the no-replace rename and the hard link: the move rests on a
// plain rename and still never replaces a file that is there, an empty one included.
TEST(FileMoves, WithoutNoReplaceRenameOrLinksAMoveStillNeverReplaces) {
  const std::pair<int, int> refusals[] = {{EINVAL, EPERM},  {EINVAL, ENOSYS},         {EINVAL, EOPNOTSUPP},
                                          {ENOSYS, ENOSYS}, {EOPNOTSUPP, EOPNOTSUPP}, {EPERM, EPERM}};
  for (const auto& [rename, link] : refusals) {
    SCOPED_TRACE(testing::Message() << "renameat2: " << std::strerror(rename) << ", link: " << std::strerror(link));
    TTempDir dir;
    WriteFile(dir.File("a.part"), "A");
    WriteFile(dir.File("c.part"), "C");
    WriteFile(dir.File("taken.jpg"), "theirs");
    WriteFile(dir.File("empty.jpg"), "");
    const TRefusedCalls share({{fcRenameNoReplace, rename}, {fcLink, link}});

    MoveFileNoReplace(dir.File("a.part"), dir.File("a.jpg"));
    EXPECT_EQ(ReadFile(dir.File("a.jpg")), "A");
    for (const char* taken : {"taken.jpg", "empty.jpg"}) {
      errno = 0;
      EXPECT_FALSE(TryMoveFileNoReplace(dir.File("c.part"), dir.File(taken))) << taken;
      EXPECT_EQ(errno, EEXIST) << taken;
    }
    EXPECT_EQ(ReadFile(dir.File("taken.jpg")), "theirs");
    EXPECT_EQ(ReadFile(dir.File("empty.jpg")), "");
    EXPECT_EQ(ReadFile(dir.File("c.part")), "C");
    EXPECT_EQ(share.Hits(fcRenameNoReplace), 3);
    EXPECT_EQ(share.Hits(fcLink), 3);
    // Nothing of the reservations stays.
    EXPECT_EQ(SortedFileNames(dir.Path()), (Names{"a.jpg", "c.part", "empty.jpg", "taken.jpg"}));
  }
}

// Between taking the name and renaming over it, the reservation is checked: a file put in its
// place, or bytes written into it, belong to someone else now and stay; the move says the name
// is taken. A refused step leaves the source and removes the reservation and its note.
TEST(FileMoves, TheReservationIsRenamedOverOnlyWhileItIsOurs) {
  struct TCase {
    const char* name;
    std::function<int(TFileCall, const std::string&, const std::string& target)> meanwhile;
    int error;
    const char* left;  // what the target holds afterwards; nullptr: nothing is there
  };
  const auto whenNoteFlushed = [](TFileCall call, const std::string& path) {
    return call == fcSync && path.find(".reserve-") != std::string::npos;
  };
  const TCase cases[] = {
      {"a file renamed into its place",
       [&](TFileCall call, const std::string& path, const std::string& target) {
         if (whenNoteFlushed(call, path)) {
           WriteFile(target + ".theirs", "theirs");
           std::rename((target + ".theirs").c_str(), target.c_str());
         }
         return 0;
       },
       EEXIST, "theirs"},
      {"bytes written into it",
       [&](TFileCall call, const std::string& path, const std::string& target) {
         if (whenNoteFlushed(call, path)) WriteFile(target, "written");
         return 0;
       },
       EEXIST, "written"},
      {"the rename refused",
       [](TFileCall call, const std::string&, const std::string&) { return call == fcRename ? EIO : 0; }, EIO,
       nullptr},
      {"the note refused",
       [](TFileCall call, const std::string& path, const std::string&) {
         return call == fcOpen && path.find(".reserve-") != std::string::npos ? EACCES : 0;
       },
       EACCES, nullptr},
      {"the name refused",
       [](TFileCall call, const std::string& path, const std::string& target) {
         return call == fcOpen && path == target ? EROFS : 0;
       },
       EROFS, nullptr},
      {"the note's flush refused",
       [&](TFileCall call, const std::string& path, const std::string&) {
         return whenNoteFlushed(call, path) ? EIO : 0;
       },
       EIO, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir dir;
    const std::string source = dir.File("a.jpg.part"), target = dir.File("a.jpg");
    WriteFile(source, "ours");
    const THookGone gone;
    SetFileFaultHook([&](TFileCall call, const std::string& path) {
      if (call == fcRenameNoReplace) return EINVAL;
      if (call == fcLink) return EPERM;
      return c.meanwhile(call, path, target);
    });
    errno = 0;
    EXPECT_FALSE(TryMoveFileNoReplace(source, target));
    EXPECT_EQ(errno, c.error) << std::strerror(errno);
    SetFileFaultHook({});
    EXPECT_EQ(ReadFile(source), "ours");
    if (c.left != nullptr) {
      EXPECT_EQ(ReadFile(target), c.left);
      EXPECT_EQ(SortedFileNames(dir.Path()), (Names{"a.jpg", "a.jpg.part"}));
    } else {
      EXPECT_EQ(SortedFileNames(dir.Path()), (Names{"a.jpg.part"}));
    }
  }
}

// Runs the move in a child process that ends (exit code 7) at the first call `stop` picks, as a
// kill would end it; true when it ended there.
bool MoveStoppedAt(const std::string& from, const std::string& to,
                   const std::function<bool(TFileCall, const std::string&)>& stop) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    SetFileFaultHook([&](TFileCall call, const std::string& path) {
      if (call == fcRenameNoReplace) return EINVAL;
      if (call == fcLink) return EPERM;
      if (stop(call, path)) ::_exit(7);
      return 0;
    });
    TryMoveFileNoReplace(from, to);
    ::_exit(0);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 7;
}

// A move stopped at each of its steps leaves at most an empty file under the final name and a
// note; the sweep clears both and leaves the source to its own rules.
TEST(FileMoves, AStoppedMoveLeavesWhatTheSweepClears) {
  struct TCase {
    const char* name;
    TFileCall call;
    const char* pathPart;  // the call about the path that ends with this
    Names left;            // before the sweep, but the note
  };
  const TCase cases[] = {
      {"before the name is taken", fcOpen, "/a.jpg", {"a.jpg.part"}},
      {"before the note holds the reservation", fcWrite, "", {"a.jpg", "a.jpg.part"}},
      {"before the rename", fcRename, "/a.jpg", {"a.jpg", "a.jpg.part"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir dir;
    const std::string source = dir.File("a.jpg.part"), target = dir.File("a.jpg");
    WriteFile(source, "ours");
    ASSERT_TRUE(MoveStoppedAt(source, target, [&](TFileCall call, const std::string& path) {
      const bool note = path.find(".reserve-") != std::string::npos;
      return call == c.call && (c.call == fcWrite ? note : path.ends_with(c.pathPart));
    }));
    Names left = SortedFileNames(dir.Path());
    const Names notes = ReservationNotes(dir.Path());
    ASSERT_EQ(notes.size(), 1u);
    left.erase(std::find(left.begin(), left.end(), notes[0]));
    EXPECT_EQ(left, c.left);
    if (test::Exists(target)) {
      EXPECT_EQ(ReadFile(target), "") << "the reservation is empty";
    }

    TLeftoverPlace place;
    place.Path = dir.Path();
    EXPECT_EQ(ClearLeftovers(place, static_cast<std::int64_t>(std::time(nullptr)) + 1), 1);
    EXPECT_EQ(SortedFileNames(dir.Path()), Names{"a.jpg.part"});
    EXPECT_EQ(ReadFile(source), "ours");
  }
}

// What the sweep finds beside a note but never takes: files that were there before it, came
// long after it, are not the reservation it recorded, or hold bytes. A note that holds anything
// but a number is no note of ours and stays too.
TEST(FileMoves, TheSweepNeverTakesAFileThatIsNotTheReservation) {
  const std::int64_t now = std::time(nullptr);
  struct TCase {
    const char* name;
    std::function<std::string(const std::string& target)> note;  // what the note holds
    const char* target;                                           // what the target holds
    std::int64_t noteTime;                                        // 0: as made
    bool noteStays;
  };
  const auto inodeOf = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return std::to_string(st.st_ino);
  };
  const TCase cases[] = {
      {"a file older than the note", [](const std::string&) { return ""; }, "", now + 30, false},
      {"a file made long after the note", [](const std::string&) { return ""; }, "", now - 120, false},
      {"another file's number", [&](const std::string& t) { return inodeOf(t + ".other"); }, "", 0, false},
      {"the number, but bytes in it", [&](const std::string& t) { return inodeOf(t); }, "bytes", 0, false},
      {"not a number", [&](const std::string& t) { return inodeOf(t) + "x"; }, "", 0, true},
      {"more than a number", [](const std::string&) { return std::string(40, '1'); }, "", 0, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir dir;
    const std::string target = dir.File("IMG 1.jpg");
    WriteFile(target, c.target);
    WriteFile(target + ".other", "");
    const std::string note = target + ".reserve-0123456789ab";
    WriteFile(note, c.note(target));
    if (c.noteTime != 0) test::SetFileTime(note, c.noteTime);
    EXPECT_EQ(ClearLeftReservation(note), !c.noteStays);
    if (!test::Exists(target)) {
      ADD_FAILURE() << "the file was taken";
      continue;
    }
    EXPECT_EQ(ReadFile(target), c.target);
    EXPECT_EQ(test::Exists(note), c.noteStays);
  }
  // Neither a folder nor a link under the name, nor a look-alike note.
  TTempDir dir;
  fs::create_directory(dir.File("f.jpg"));
  WriteFile(dir.File("elsewhere"), "");
  fs::create_symlink(dir.File("elsewhere"), dir.File("l.jpg"));
  for (const char* name : {"f.jpg", "l.jpg"}) {
    WriteFile(dir.File(name) + ".reserve-0123456789ab", "");
    EXPECT_TRUE(ClearLeftReservation(dir.File(name) + ".reserve-0123456789ab"));
  }
  EXPECT_TRUE(fs::is_directory(dir.File("f.jpg")));
  EXPECT_TRUE(fs::is_symlink(dir.File("l.jpg")));
  WriteFile(dir.File("n.jpg"), "");
  for (const char* lookAlike : {"n.jpg.reserve-0123456789AB", "n.jpg.reserve-0123", "n.jpg.reserved-0123456789ab"}) {
    WriteFile(dir.File(lookAlike), "");
    EXPECT_FALSE(IsReservationNoteName(lookAlike)) << lookAlike;
    EXPECT_FALSE(ClearLeftReservation(dir.File(lookAlike))) << lookAlike;
  }
  EXPECT_TRUE(test::Exists(dir.File("n.jpg")));
}

// A user's file saved by the program run as root stays the user's: owner, group and mode, also
// the bits a change of owner clears.
TEST(FileMoves, AReplacementKeepsTheOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a file of another user to replace";
  struct TOwner {
    uid_t uid;
    gid_t gid;
    mode_t mode;
  };
  const TOwner owners[] = {{4242, 4343, 0640}, {4242, 0, 0600}, {0, 4343, 02664}};
  const std::pair<const char*, std::function<void(const std::string&)>> writers[] = {
      {"text with a backup", [](const std::string& f) { SaveTextAtomic(f + ".dop", "new", true, false); }},
      {"text", [](const std::string& f) { SaveTextAtomic(f + ".dop", "new", false, true); }},
      {"sidecar", [](const std::string& f) {
         WriteDopEdit(f, EmptyEditState()->Apply({TEditChange::Number("g.exposure", 1)}));
       }},
  };
  for (const auto& [name, write] : writers) {
    for (const TOwner& o : owners) {
      SCOPED_TRACE(testing::Message() << name << " " << o.uid << ":" << o.gid << " " << std::oct << o.mode);
      TTempDir dir;
      const std::string photo = dir.File("p1.dng");
      WriteFile(photo, "raw");
      WriteFile(photo + ".dop", "{}");
      ASSERT_EQ(::chown((photo + ".dop").c_str(), o.uid, o.gid), 0);
      ASSERT_EQ(::chmod((photo + ".dop").c_str(), o.mode), 0);
      write(photo);
      struct stat st {};
      ASSERT_EQ(::stat((photo + ".dop").c_str(), &st), 0);
      EXPECT_NE(ReadFile(photo + ".dop"), "{}");
      EXPECT_EQ(st.st_uid, o.uid);
      EXPECT_EQ(st.st_gid, o.gid);
      EXPECT_EQ(st.st_mode & 07777, o.mode);
    }
  }
}

// Every failure of the safe write is about the file the user knows, never about its temporary;
// the English message keeps the temporary's name for the log.
TEST(FileMoves, FailuresOfTheTemporaryAreAboutTheTarget) {
  const std::pair<TFileCall, int> faults[] = {{fcOpen, EACCES}, {fcWrite, ENOSPC}, {fcSync, EIO}};
  const std::pair<const char*, std::function<void(const std::string&)>> writers[] = {
      {"text", [](const std::string& f) { SaveTextAtomic(f, "new", false, true); }},
      {"part", [](const std::string& f) { SavePartFile(f, "new", true); }},
  };
  for (const auto& [name, write] : writers) {
    for (const auto& [call, error] : faults) {
      SCOPED_TRACE(testing::Message() << name << " " << call << " " << std::strerror(error));
      TTempDir dir;
      const std::string target = dir.File("p1.dng.dop");
      WriteFile(target, "old");
      const test::TFileFault fault(call, error, target + ".");
      try {
        write(target);
        ADD_FAILURE() << "no error";
      } catch (const EFileError& e) {
        EXPECT_EQ(e.File(), target);
        EXPECT_EQ(e.Cause(), TErrorCause::System(error));
        EXPECT_NE(std::string(e.what()).find(target + "."), std::string::npos) << e.what();
      }
      EXPECT_EQ(fault.Hits(), 1);
      EXPECT_EQ(ReadFile(target), "old");
    }
  }
}

// A folder below another is reached without following a link anywhere on the way, with the
// kernel's one call and without it.
TEST(FileMoves, FolderBelowIsReachedWithoutFollowingLinks) {
  TTempDir dir, outside;
  const std::string root = dir.File("presets");
  fs::create_directories(root + "/a/b");
  fs::create_directories(outside.File("victim"));
  WriteFile(root + "/a/file", "x");
  fs::create_directory_symlink(outside.Path(), root + "/link");
  fs::create_directory_symlink(outside.Path(), root + "/a/link");
  fs::create_directory_symlink("b", root + "/a/near");
  struct TCase {
    const char* below;
    const char* reached;  // nullptr: refused
  };
  const TCase cases[] = {
      {"a", "a"},          {"a/b", "a/b"},      {"link", nullptr},  {"link/victim", nullptr}, {"a/link", nullptr},
      {"a/near", nullptr}, {"a/file", nullptr}, {"a/none", nullptr}, {"../presets/a", nullptr},
  };
  const int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(rootFd, 0);
  for (const bool oneCall : {true, false}) {
    std::unique_ptr<TRefusedCalls> oldKernel;
    if (!oneCall) oldKernel = std::make_unique<TRefusedCalls>(std::initializer_list<std::pair<TFileCall, int>>{{fcOpenBeneath, ENOSYS}});
    for (const TCase& c : cases) {
      SCOPED_TRACE(testing::Message() << c.below << (oneCall ? "" : " (one name at a time)"));
      const int fd = OpenFolderBeneath(rootFd, c.below);
      if (c.reached == nullptr) {
        EXPECT_LT(fd, 0);
      } else {
        ASSERT_GE(fd, 0) << std::strerror(errno);
        struct stat got {}, want {};
        ASSERT_EQ(::fstat(fd, &got), 0);
        ASSERT_EQ(::stat((root + "/" + c.reached).c_str(), &want), 0);
        EXPECT_EQ(got.st_ino, want.st_ino);
        ::close(fd);
      }
    }
    if (oldKernel) {
      EXPECT_EQ(oldKernel->Hits(fcOpenBeneath), static_cast<int>(std::size(cases)));
    }
  }
  ::close(rootFd);
}

}  // namespace
}  // namespace orvid
