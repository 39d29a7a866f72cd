#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/UErrors.h"
#include "core/UFileSeam.h"
#include "core/UFileUtil.h"
#include "core/UFolderSwap.h"
#include "fixtures/TempDir.h"

namespace orvid {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Every file and folder below `folder` with what each file holds, sorted.
Strings TreeWithContent(const std::string& folder) {
  Strings out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string line = fs::relative(it->path(), folder).string();
    if (it->is_symlink()) line += " -> " + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file()) line += ": " + test::ReadFile(it->path().string());
    out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The presets folder's layout in small: a collection, the folder that is to replace it.
class FolderSwap : public ::testing::Test {
 protected:
  test::TTempDir Dir;
  std::string Fresh = Dir.File(".import-AbC123"), Target = Dir.File("imported/Film");

  void SetUp() override {
    test::WriteFile(Target + "/old.ovpreset", "old");
    test::WriteFile(Fresh + "/new.ovpreset", "new");
  }
  void TearDown() override { SetFileFaultHook({}); }
};

// The file system refuses the one-step exchange, then renames fail: the target keeps the old
// folder, and no note is left but where the old folder could not go back (the next start puts it
// back then).
TEST_F(FolderSwap, AFailedSwapKeepsTheOldFolder) {
  struct TCase {
    const char* Name;
    std::string FailingTo;  // the renames onto this path fail
    int Times;              // this many of them; 0: all
    Strings Left;           // before the next start
  };
  const Strings untouched = {".import-AbC123", ".import-AbC123/new.ovpreset: new", "imported", "imported/Film",
                             "imported/Film/old.ovpreset: old"};
  const TCase cases[] = {
      {"the old folder cannot be moved aside", Fresh + "-old", 0, untouched},
      {"the new folder cannot take its place", Target, 1, untouched},
      {"neither the new folder nor the old one can go there", Target, 0,
       {".import-AbC123", ".import-AbC123-old", ".import-AbC123-old/old.ovpreset: old",
        ".import-AbC123-swap: imported/Film", ".import-AbC123/new.ovpreset: new", "imported"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(Dir.Path());
    SetUp();
    int failed = 0;
    SetFileFaultHook([&](TFileCall call, const std::string& path) {
      if (call == fcExchange) return EINVAL;
      if (call != fcRename || path != c.FailingTo || (c.Times > 0 && failed >= c.Times)) return 0;
      ++failed;
      return EIO;
    });
    try {
      SwapInFolder(Fresh, Target);
      ADD_FAILURE() << "no error";
    } catch (const EFileError& e) {
      EXPECT_EQ(e.Cause(), TErrorCause::System(EIO));
    }
    SetFileFaultHook({});
    EXPECT_EQ(TreeWithContent(Dir.Path()), c.Left);
    const bool stuck = c.Left != untouched;
    EXPECT_EQ(RecoverFolderSwaps(Dir.Path(), ".import-"), stuck ? 1 : 0);
    if (stuck) {
      EXPECT_EQ(TreeWithContent(Dir.Path()), (Strings{"imported", "imported/Film", "imported/Film/old.ovpreset: old"}));
    }
  }
}

// The note of a stopped swap is read as what it names: only a path below its folder, and only
// beside a folder of the prefix asked for; anything else is left as it is.
TEST_F(FolderSwap, RecoveryActsOnlyOnItsOwnNotes) {
  struct TCase {
    const char* Name;
    std::string NoteName, Note;
  };
  const TCase cases[] = {
      {"a path out of the folder", ".import-AbC123-swap", "../Film"},
      {"a full path", ".import-AbC123-swap", Dir.File("imported/Film")},
      {"an empty note", ".import-AbC123-swap", ""},
      {"an empty part", ".import-AbC123-swap", "imported//Film"},
      {"another prefix", ".other-AbC123-swap", "imported/Film"},
      {"not a private folder's name", ".import-AbC-swap", "imported/Film"},
      {"a line break at the end", ".import-AbC123-swap", "imported/Film\n"},
      {"a control character inside", ".import-AbC123-swap", "imported/Fi\tlm"},
      {"a delete character", ".import-AbC123-swap", "imported/Film\x7f"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(Dir.Path());
    // Stopped between the two renames: the old folder is aside, the target missing.
    test::WriteFile(Fresh + "/new.ovpreset", "new");
    test::WriteFile(Fresh + "-old/old.ovpreset", "old");
    test::WriteFile(Dir.File(".other-AbC123/x"), "x");
    test::WriteFile(Dir.File(".import-AbC/x"), "x");
    fs::create_directories(Dir.File("imported"));
    test::WriteFile(Dir.File(c.NoteName), c.Note);
    const Strings before = TreeWithContent(Dir.Path());
    EXPECT_EQ(RecoverFolderSwaps(Dir.Path(), ".import-"), 0);
    EXPECT_EQ(TreeWithContent(Dir.Path()), before);
  }
  // A link in the note's place is no note either.
  fs::remove_all(Dir.Path());
  test::WriteFile(Fresh + "-old/old.ovpreset", "old");
  test::WriteFile(Dir.File("elsewhere"), "imported/Film");
  fs::create_symlink(Dir.File("elsewhere"), Fresh + "-swap");
  EXPECT_EQ(RecoverFolderSwaps(Dir.Path(), ".import-"), 0);
  EXPECT_TRUE(fs::exists(Fresh + "-old/old.ovpreset"));
  EXPECT_FALSE(fs::exists(Target));
}

// A link inside the folder, where the note's path goes, leads out of it: the old folder is never
// moved through it, with the kernel's one call that resolves without links and without it.
TEST_F(FolderSwap, RecoveryNeverFollowsALinkOutOfTheFolder) {
  struct TCase {
    const char* Name;
    std::string Link, Note;  // the link made in the folder, to a folder outside; the note
  };
  const TCase cases[] = {
      {"a link at the top", "link", "link/victim"},
      {"a link further down", "imported/inner", "imported/inner/Film"},
      {"a link as the collections' folder", "imported", "imported/Film"},
  };
  for (const bool oneCall : {true, false}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(testing::Message() << c.Name << (oneCall ? "" : ", one name at a time"));
      fs::remove_all(Dir.Path());
      test::TTempDir outside;
      test::WriteFile(outside.File("theirs"), "theirs");
      test::WriteFile(Fresh + "-old/old.ovpreset", "old");
      fs::create_directories(Dir.File("imported"));
      if (c.Link == "imported") fs::remove_all(Dir.File("imported"));
      fs::create_directory_symlink(outside.Path(), Dir.File(c.Link));
      test::WriteFile(Fresh + "-swap", c.Note);
      const Strings before = TreeWithContent(Dir.Path());
      int refused = 0;
      SetFileFaultHook([&](TFileCall call, const std::string&) {
        if (oneCall || call != fcOpenBeneath) return 0;
        ++refused;
        return ENOSYS;
      });
      EXPECT_EQ(RecoverFolderSwaps(Dir.Path(), ".import-"), 0);
      SetFileFaultHook({});
      EXPECT_EQ(refused, oneCall ? 0 : 1);
      EXPECT_EQ(TreeWithContent(outside.Path()), Strings{"theirs: theirs"});
      EXPECT_EQ(TreeWithContent(Dir.Path()), before);
    }
  }
  // Without a link on the way the old folder goes back, either way.
  for (const bool oneCall : {true, false}) {
    fs::remove_all(Dir.Path());
    test::WriteFile(Fresh + "-old/old.ovpreset", "old");
    fs::create_directories(Dir.File("imported"));
    test::WriteFile(Fresh + "-swap", "imported/Film");
    SetFileFaultHook([&](TFileCall call, const std::string&) { return !oneCall && call == fcOpenBeneath ? ENOSYS : 0; });
    EXPECT_EQ(RecoverFolderSwaps(Dir.Path(), ".import-"), 1);
    SetFileFaultHook({});
    EXPECT_EQ(TreeWithContent(Dir.Path()), (Strings{"imported", "imported/Film", "imported/Film/old.ovpreset: old"}));
  }
}

// A swap in two steps never writes a note that the next start would not trust: a target whose
// path holds a control character is refused, and stays as it was.
TEST_F(FolderSwap, ATargetWithControlCharactersIsRefusedWhereTwoStepsAreNeeded) {
  const std::string target = Dir.File("imported/Fi\tlm");
  test::WriteFile(target + "/old.ovpreset", "old");
  SetFileFaultHook([](TFileCall call, const std::string&) { return call == fcExchange ? EINVAL : 0; });
  try {
    SwapInFolder(Fresh, target);
    ADD_FAILURE() << "no error";
  } catch (const EFileError& e) {
    EXPECT_EQ(e.Cause(), TErrorCause::System(EINVAL));
    EXPECT_EQ(e.File(), target);
  }
  SetFileFaultHook({});
  EXPECT_EQ(test::ReadFile(target + "/old.ovpreset"), "old");
  EXPECT_FALSE(fs::exists(Fresh + "-swap"));
  EXPECT_FALSE(fs::exists(Fresh + "-old"));
}

}  // namespace
}  // namespace orvid
