#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/UAppFolder.h"
#include "core/UDopFile.h"
#include "core/UEditState.h"
#include "core/UFileMoves.h"
#include "core/UFileUtil.h"
#include "core/ULeftovers.h"
#include "core/UNameReservation.h"
#include "core/UXmpFile.h"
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
  // At the first flush once the name is taken.
  const auto whenNameTaken = [](TFileCall call, const std::string& target) {
    return call == fcSync && test::Exists(target);
  };
  const TCase cases[] = {
      {"a file renamed into its place",
       [&](TFileCall call, const std::string&, const std::string& target) {
         if (whenNameTaken(call, target)) {
           WriteFile(target + ".theirs", "theirs");
           std::rename((target + ".theirs").c_str(), target.c_str());
         }
         return 0;
       },
       EEXIST, "theirs"},
      {"bytes written into it",
       [&](TFileCall call, const std::string&, const std::string& target) {
         if (whenNameTaken(call, target)) WriteFile(target, "written");
         return 0;
       },
       EEXIST, "written"},
      {"the name's write refused",
       [](TFileCall call, const std::string& path, const std::string& target) {
         return call == fcWrite && path == target ? ENOSPC : 0;
       },
       ENOSPC, nullptr},
      {"the name's flush refused",
       [](TFileCall call, const std::string& path, const std::string& target) {
         return call == fcSync && path == target ? EIO : 0;
       },
       EIO, nullptr},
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

// An exclusive create on a share that fails while the name is there now means the name is
// taken, whatever the share answered (sshfs gives EPERM, SFTP's generic failure, when another
// client made the name just before); where nothing is there, the refusal stays, with its reason.
TEST(FileMoves, ARefusedCreateOfANameThatIsThereNowMeansTheNameIsTaken) {
  struct TCase {
    const char* name;
    int answer;      // what the share answers the exclusive create of the name
    bool madeFirst;  // another client made the name just before
    int error;       // what the move says
  };
  const TCase cases[] = {
      {"made by another client, EPERM", EPERM, true, EEXIST},
      {"made by another client, EIO", EIO, true, EEXIST},
      {"made by another client, EACCES", EACCES, true, EEXIST},
      {"nothing there, EPERM", EPERM, false, EPERM},
      {"nothing there, EACCES", EACCES, false, EACCES},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir dir;
    const std::string source = dir.File("t.jpg.part"), target = dir.File("t.jpg");
    WriteFile(source, "ours");
    const THookGone gone;
    SetFileFaultHook([&](TFileCall call, const std::string& path) {
      if (call == fcRenameNoReplace) return EINVAL;
      if (call == fcLink) return EPERM;
      if (call != fcOpen || path != target) return 0;
      if (c.madeFirst) WriteFile(target, "theirs");
      return c.answer;
    });
    errno = 0;
    EXPECT_FALSE(TryMoveFileNoReplace(source, target));
    EXPECT_EQ(errno, c.error) << std::strerror(errno);
    SetFileFaultHook({});
    EXPECT_EQ(ReadFile(source), "ours");
    if (c.madeFirst) {
      EXPECT_EQ(ReadFile(target), "theirs");
      EXPECT_EQ(SortedFileNames(dir.Path()), (Names{"t.jpg", "t.jpg.part"}));
    } else {
      EXPECT_EQ(SortedFileNames(dir.Path()), (Names{"t.jpg.part"}));
    }
  }
}

// A user other than the one the tests run as.
constexpr uid_t kOtherUser = 4242;

int SweepNow(const std::string& dir) {
  TLeftoverPlace place;
  place.Path = dir;
  // A second more than the next: a file's time may be a tick ahead of time() as a second turns.
  return ClearLeftovers(place, static_cast<std::int64_t>(std::time(nullptr)) + 2);
}

// Stops a move of "a.jpg.part" (holding "ours") to "a.jpg" on a share at each of its calls of the
// file layer in turn, each time in a fresh folder, and hands each stopped state to `check`;
// returns the number of stops.
int ForEachStop(const std::function<void(const TTempDir& dir, const std::string& source, const std::string& target)>& check) {
  for (int stopAt = 0;; ++stopAt) {
    SCOPED_TRACE(testing::Message() << "stopped at call " << stopAt);
    TTempDir dir;
    const std::string source = dir.File("a.jpg.part"), target = dir.File("a.jpg");
    WriteFile(source, "ours");
    int calls = 0;
    if (!test::MoveStoppedAt(source, target, [&](TFileCall, const std::string&) { return calls++ == stopAt; }))
      return stopAt;
    check(dir, source, target);
  }
}

// A move on a share stopped at each of its steps, as a kill stops it: once the sweep has been,
// the file is under one of its two names and nothing else is there, also when the share was
// mounted again in between (new inode numbers), or shows the program's files under another
// owner (the sweep then knows its leftovers by name, token and age).
TEST(FileMoves, AStoppedMoveLeavesWhatTheSweepClears) {
  struct TCase {
    const char* name;
    bool mountedAgain, ownersMapped;
  };
  const TCase cases[] = {
      {"on the share as it was", false, false},
      {"on the share mounted again", true, false},
      {"on a share that maps owners", false, true},
      {"on a share that maps owners, mounted again", true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int stops = ForEachStop([&](const TTempDir& dir, const std::string&, const std::string&) {
      EXPECT_LE(ReservationNotes(dir.Path()).size(), 1u);
      if (c.mountedAgain) test::MountAgain(dir.Path());
      {
        std::unique_ptr<test::TMappedOwners> mapped;
        if (c.ownersMapped) mapped = std::make_unique<test::TMappedOwners>(kOtherUser);
        SweepNow(dir.Path());
      }
      const Names left = SortedFileNames(dir.Path());
      EXPECT_EQ(left.size(), 1u) << testing::PrintToString(left);
      if (!left.empty()) {
        EXPECT_EQ(ReadFile(dir.File(left.back())), "ours") << left.back();
      }
    });
    EXPECT_GE(stops, 5);
  }
}

// A move stopped as it was about to rename its file over its reservation, and then going on while
// a sweep clears what it left: as the sweep has read the reservation, the move renames the photo
// over it. A sweep that deleted by name what it had judged would delete the photo; what is under
// the name is moved aside first and judged there, and the photo goes back under its name. So for
// the sweep of one reservation, and for a folder's sweep (a rename's, an export's, an import's).
TEST(FileMoves, ASweepDeletesOnlyWhatItSeesAsideIsTheReservation) {
  const std::function<void(const TTempDir&, const std::string&)> sweeps[] = {
      [](const TTempDir&, const std::string& note) { EXPECT_TRUE(ClearLeftReservation(note)); },
      [](const TTempDir& dir, const std::string&) {
        TLeftoverPlace place;
        place.Path = dir.Path();
        EXPECT_EQ(ClearLeftovers(place, std::time(nullptr) + kLeftoverAgeSeconds), 1);
      },
  };
  for (const auto& sweep : sweeps) {
    TTempDir dir;
    const std::string source = dir.File("b3.dng.orvid-rename-0000000A"), target = dir.File("new_03.dng");
    WriteFile(source, "photo");
    ASSERT_TRUE(test::MoveStoppedAt(source, target, [&](TFileCall call, const std::string& path) {
      return call == fcRename && path == target;
    }));
    const Names notes = ReservationNotes(dir.Path());
    ASSERT_EQ(notes.size(), 1u);
    ASSERT_TRUE(ReadFile(target).starts_with("orvid reservation "));
    const THookGone gone;
    int reads = 0;
    bool moved = false;
    SetFileFaultHook([&](TFileCall call, const std::string& path) {
      // The sweep's second read of the name finds its end: the bytes are judged by then.
      if (call == fcRead && path == target && ++reads == 2) moved = ::rename(source.c_str(), target.c_str()) == 0;
      return 0;
    });
    sweep(dir, dir.File(notes[0]));
    SetFileFaultHook({});
    EXPECT_TRUE(moved);
    EXPECT_EQ(SortedFileNames(dir.Path()), Names{"new_03.dng"});
    EXPECT_EQ(ReadFile(target), "photo");
  }
}

// After a stop, a user who deletes what holds the name and makes an empty file of that name
// keeps it, whatever inode number it got: the sweep takes only what the move wrote.
TEST(FileMoves, TheSweepLeavesAnEmptyFileAUserMadeAfterAStop) {
  ForEachStop([](const TTempDir& dir, const std::string& source, const std::string& target) {
    if (!test::Exists(source)) return;  // the move was done
    ::unlink(target.c_str());
    WriteFile(target, "");
    SweepNow(dir.Path());
    EXPECT_EQ(SortedFileNames(dir.Path()), (Names{"a.jpg", "a.jpg.part"}));
    EXPECT_EQ(ReadFile(source), "ours");
  });
}

// A share mounted again while a move waits on it: the file that holds the name has a new inode
// number, is still known as the move's, and the move ends with the file in place.
TEST(FileMoves, AMoveGoesOnAfterTheShareIsMountedAgain) {
  TTempDir dir;
  const std::string source = dir.File("a.jpg.part"), target = dir.File("a.jpg");
  WriteFile(source, "ours");
  const THookGone gone;
  bool mounted = false;
  SetFileFaultHook([&](TFileCall call, const std::string&) {
    if (call == fcRenameNoReplace) return EINVAL;
    if (call == fcLink) return EPERM;
    // At the first flush once the name is taken.
    if (call == fcSync && !mounted && test::Exists(target)) {
      test::MountAgain(dir.Path());
      mounted = true;
    }
    return 0;
  });
  EXPECT_TRUE(TryMoveFileNoReplace(source, target)) << std::strerror(errno);
  SetFileFaultHook({});
  EXPECT_TRUE(mounted);
  EXPECT_EQ(SortedFileNames(dir.Path()), Names{"a.jpg"});
  EXPECT_EQ(ReadFile(target), "ours");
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
      // A user's empty file may get the number of a file deleted before it.
      {"the number of an empty file", [&](const std::string& t) { return inodeOf(t); }, "", 0, false},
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

// A move of "a.jpg.part" (holding "ours") to "a.jpg" on a share, stopped before its first call of
// this kind about the name: the reservation's note, or nothing when the move was not stopped so.
std::string StoppedBefore(TFileCall stop, const TTempDir& dir) {
  const std::string source = dir.File("a.jpg.part"), target = dir.File("a.jpg");
  WriteFile(source, "ours");
  if (!test::MoveStoppedAt(source, target,
                           [&](TFileCall call, const std::string& path) { return call == stop && path == target; }))
    return {};
  const Names notes = ReservationNotes(dir.Path());
  return notes.size() == 1 ? dir.File(notes[0]) : std::string();
}

// A move stopped before its rename: what stands under the name instead of what the move wrote
// stays, and the note goes; while the name cannot be read, both stay.
TEST(FileMoves, TheSweepTakesOnlyWhatTheMoveWrote) {
  const std::int64_t now = std::time(nullptr);
  const auto emptyWithoutPermissions = [](const std::string& target) {
    ::unlink(target.c_str());
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    ::close(fd);
  };
  struct TCase {
    const char* name;
    std::function<void(const std::string& target, const std::string& note)> instead;
    bool noteStays = false;
  };
  std::vector<TCase> cases = {
      {"a byte more", [](const std::string& t, const std::string&) { WriteFile(t, ReadFile(t) + "x"); }},
      {"an empty file of the user",
       [](const std::string& t, const std::string&) {
         ::unlink(t.c_str());
         WriteFile(t, "");
       }},
      {"an empty file without permission bits, made long after the note",
       [&](const std::string& t, const std::string& note) {
         emptyWithoutPermissions(t);
         test::SetFileTime(note, now - 120);
       }},
      {"an empty file without permission bits, older than the note",
       [&](const std::string& t, const std::string& note) {
         emptyWithoutPermissions(t);
         test::SetFileTime(note, now + 30);
       }},
      {"what the move wrote, unreadable for a moment",
       [](const std::string& t, const std::string&) {
         SetFileFaultHook([t](TFileCall call, const std::string& path) { return call == fcRead && path == t ? EIO : 0; });
       },
       true},
  };
  if (::geteuid() == 0) {
    cases.push_back({"what the move wrote, given to another user", [](const std::string& t, const std::string&) {
                       ASSERT_EQ(::chown(t.c_str(), kOtherUser, kOtherUser), 0);
                     }});
  }
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir dir;
    const std::string source = dir.File("a.jpg.part"), target = dir.File("a.jpg");
    const std::string note = StoppedBefore(fcRename, dir);
    ASSERT_FALSE(note.empty());
    const THookGone gone;
    c.instead(target, note);
    const std::string held = FileSize(target) == 0 ? "" : ReadFile(target);
    EXPECT_EQ(ClearLeftReservation(note), !c.noteStays);
    SetFileFaultHook({});
    EXPECT_EQ(test::Exists(note), c.noteStays);
    ASSERT_TRUE(test::Exists(target)) << "the file was taken";
    EXPECT_EQ(ReadFile(target), held);
    EXPECT_EQ(ReadFile(source), "ours");
  }
}

// A move stopped after it took the name but before its token was whole in it: the file under the
// name goes only while it holds nothing but a start of the token; a user (root, as nobody else
// may write it) who wrote into it in place keeps what they wrote.
TEST(FileMoves, AReservationStoppedBeforeItsTokenGoesOnlyWhileNobodyWroteIntoIt) {
  struct TCase {
    const char* name;
    std::function<std::string(const std::string& token)> written;  // into the file, in place
    bool taken;
  };
  const TCase cases[] = {
      {"nothing", [](const std::string&) { return std::string(); }, true},
      {"a start of the token", [](const std::string& token) { return token.substr(0, 10); }, true},
      {"the user's few bytes", [](const std::string&) { return std::string("mine"); }, false},
      {"the user's bytes, as long as a token", [](const std::string& token) { return std::string(token.size(), 'u'); },
       false},
      {"the user's longer bytes", [](const std::string&) { return std::string(60, 'u'); }, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir dir;
    const std::string source = dir.File("a.jpg.part"), target = dir.File("a.jpg");
    const std::string note = StoppedBefore(fcWrite, dir);
    ASSERT_FALSE(note.empty());
    ASSERT_EQ(FileSize(target), 0);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    const std::string bytes = c.written(ReadFile(note));
    if (!bytes.empty()) {
      ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
      WriteFile(target, bytes);
      ASSERT_EQ(::chmod(target.c_str(), st.st_mode & 07777), 0);
    }
    EXPECT_TRUE(ClearLeftReservation(note));
    EXPECT_FALSE(test::Exists(note));
    EXPECT_EQ(test::Exists(target), !c.taken);
    if (!c.taken && test::Exists(target)) {
      ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
      EXPECT_EQ(ReadFile(target), bytes);
    }
    EXPECT_EQ(ReadFile(source), "ours");
  }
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

// Sidecars the program run as root makes in a user's folder are the user's, owner and group as
// the folder's, so that the user's own saves of them go through later.
TEST(FileMoves, ANewFileInAUsersFolderIsTheUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root makes files in another user's folder (the CI runs as root)";
  constexpr gid_t kOtherGroup = 4343;
  TTempDir dir;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  const std::string folder = dir.File("photos"), photo = dir.File("photos/p1.dng");
  WriteFile(photo, "raw");
  for (const std::string& path : {folder, photo}) ASSERT_EQ(::chown(path.c_str(), kOtherUser, kOtherGroup), 0);
  TPhotoMarks marks;
  marks.Rating = 3;
  const auto save = [&](double exposure) {
    WriteDopEdit(photo, EmptyEditState()->Apply({TEditChange::Number("g.exposure", exposure)}));
    marks.Rating = static_cast<std::int32_t>(exposure);
    return WriteXmpMarks(XmpPath(photo), marks) == 1;
  };
  ASSERT_TRUE(save(1));
  for (const std::string& path : {DopPath(photo), XmpPath(photo)}) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOtherUser) << path;
    EXPECT_EQ(st.st_gid, kOtherGroup) << path;
  }
  // The user saves again.
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherGroup) != 0 || ::setuid(kOtherUser) != 0) ::_exit(2);
    try {
      ::_exit(save(2) ? 0 : 3);
    } catch (...) {
      ::_exit(1);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the user's save: " << status;
  IEditState read;
  ASSERT_EQ(ReadDopEdit(photo, read), 1);
  EXPECT_EQ(read->Num("g.exposure", 0), 2);
}

// Every failure of the safe write is about the file the user knows, never about its temporary;
// the English message keeps the temporary's name for the log.
// A hard link gives the file its second name; the move is done only once the first name goes. When
// it cannot go, the second goes again and the move fails: the file is under one name.
TEST(FileMoves, ALinkWhoseFirstNameCannotGoIsNoMove) {
  TTempDir dir;
  const std::string from = dir.File("a.jpg"), to = dir.File("b.jpg");
  WriteFile(from, "ours");
  const THookGone gone;
  SetFileFaultHook([&](TFileCall call, const std::string& path) {
    if (call == fcRenameNoReplace) return EINVAL;
    return call == fcDelete && path == from ? EIO : 0;
  });
  errno = 0;
  EXPECT_FALSE(TryMoveFileNoReplace(from, to));
  EXPECT_EQ(errno, EIO) << std::strerror(errno);
  SetFileFaultHook({});
  EXPECT_EQ(SortedFileNames(dir.Path()), (Names{"a.jpg"}));
  EXPECT_EQ(ReadFile(from), "ours");
  // Without the fault the same move is done.
  EXPECT_TRUE(TryMoveFileNoReplace(from, to));
  EXPECT_EQ(SortedFileNames(dir.Path()), (Names{"b.jpg"}));
}

// What a sweep moved aside from a reservation's name, whose note the move withdrew meanwhile, is
// judged by its own bytes: a reservation's token goes; a file of anyone else goes back under the
// name it was moved from, or, where that is taken again, stays visible under its aside name. An
// aside whose note is still there is that note's sweep's to settle.
TEST(FileMoves, AnAsideWhoseNoteIsGoneIsJudgedByItsBytes) {
  const std::string token = "orvid reservation 0123456789abcdef0123456789abcdef\n";
  const std::string note = "b.xmp.reserve-d7f3db6506fa", aside = note + ".aside-414ef2f8b882";
  struct TCase {
    const char* name;
    std::map<std::string, std::string> files, after;
  };
  const TCase cases[] = {
      {"a token", {{aside, token}}, {}},
      {"a photo's sidecar", {{aside, "theirs"}}, {{"b.xmp", "theirs"}}},
      {"a sidecar whose name is taken again", {{aside, "theirs"}, {"b.xmp", "new"}}, {{aside, "theirs"}, {"b.xmp", "new"}}},
      {"a token whose note is there", {{aside, token}, {note, token}}, {{aside, token}, {note, token}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir dir;
    for (const auto& [name, bytes] : c.files) WriteFile(dir.File(name), bytes);
    TLeftoverPlace place;
    place.Path = dir.Path();
    ClearLeftovers(place, std::time(nullptr) - kLeftoverAgeSeconds);
    std::map<std::string, std::string> after;
    for (const std::string& name : SortedFileNames(dir.Path())) after[name] = ReadFile(dir.File(name));
    EXPECT_EQ(after, c.after);
  }
}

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
