/*
 * Checks how photo ids, copies and sidecar files map to each other. An id is a photo's path, and a
 * final "|n" makes it the key of copy n; the name tests split and build such keys and the
 * ".vN.dop" names that go with them. The folder tests then write real files, list the photos with
 * their copies, and delete them. Copy 1 stands for the photo itself, so the copies proper run from
 * 2 to 3999.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include <sys/stat.h>

#include "core/UFileUtil.h"
#include "core/UPhotoFolder.h"
#include "core/UVirtualCopy.h"
#include "fixtures/TempDir.h"

namespace orvid {
using test::Exists;
using test::TTempDir;
using test::WriteFile;

TEST(VirtualCopy, IdsTable) {
  struct Case {
    const char* id;
    bool isCopy;
    const char* path;
    int copy;
    const char* folder;
  };
  // "|0" and a number too large both have the form of a copy key, so IsVirtualKey says true, yet
  // KeyCopy falls back to 1. A true answer therefore does not promise a copy number of 2 or more.
  const Case cases[] = {
      {"/a/b.nef|3", true, "/a/b.nef", 3, "/a"},
      {"/a/b.nef", false, "/a/b.nef", 1, "/a"},
      {"/a/b.nef|0", true, "/a/b.nef", 1, "/a"},
      {"/a/b.nef|3999", true, "/a/b.nef", 3999, "/a"},
      {"/a/b.nef|99999999999", true, "/a/b.nef", 1, "/a"},
      // "|" is an ordinary character in names: only a final "|digits" is a copy number.
      {"/a/b.nef|x", false, "/a/b.nef|x", 1, "/a"},
      {"/a/b.nef|", false, "/a/b.nef|", 1, "/a"},
      {"/a/b.nef|-2", false, "/a/b.nef|-2", 1, "/a"},
      {"/a|b/IMG.CR2", false, "/a|b/IMG.CR2", 1, "/a|b"},
      {"/a|2/IMG.CR2", false, "/a|2/IMG.CR2", 1, "/a|2"},
      {"/a|2/IMG.CR2|4", true, "/a|2/IMG.CR2", 4, "/a|2"},
      {"/a.b|c.d/IMG.v2.CR2|12", true, "/a.b|c.d/IMG.v2.CR2", 12, "/a.b|c.d"},
      // A photo in the root keeps the root as its folder.
      {"/IMG.CR2|2", true, "/IMG.CR2", 2, "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(IsVirtualKey(c.id), c.isCopy);
    EXPECT_EQ(KeyPath(c.id), c.path);
    EXPECT_EQ(KeyCopy(c.id), c.copy);
    EXPECT_EQ(PhotoFolderOf(c.id), c.folder);
  }
  // A number already in the key is stripped first, so "|5" with 7 gives "|7" and not "|5|7"; 0 and
  // 1 both give the bare path.
  EXPECT_EQ(MakeKey("/a|b/IMG.CR2", 1), "/a|b/IMG.CR2");
  EXPECT_EQ(MakeKey("/a|b/IMG.CR2", 2), "/a|b/IMG.CR2|2");
  EXPECT_EQ(MakeKey("/a|b/IMG.CR2|5", 0), "/a|b/IMG.CR2");
  EXPECT_EQ(MakeKey("/a|b/IMG.CR2|5", 7), "/a|b/IMG.CR2|7");
  // The number passed in wins over the one in the key: 5 there and 2 here give ".v2.dop".
  EXPECT_EQ(CopyDopPath("/a|b/IMG.CR2|5", 2), "/a|b/IMG.CR2.v2.dop");
  EXPECT_EQ(CopyDopPath("/x.y/IMG.CR2", 3999), "/x.y/IMG.CR2.v3999.dop");
}

TEST(VirtualCopy, OriginalsOnlyKeepsThePhotosInOrder) {
  // A "|" inside a folder name is no copy; copies go wherever they stand.
  const std::vector<std::string> ids = {"/p/b.nef|2", "/p/b.nef", "/a|2/c.nef", "/p/a.nef", "/p/a.nef|3", "/p/d.nef"};
  EXPECT_EQ(OriginalsOnly(ids), (std::vector<std::string>{"/p/b.nef", "/a|2/c.nef", "/p/a.nef", "/p/d.nef"}));
  EXPECT_TRUE(OriginalsOnly({"/p/a.nef|2"}).empty());
  EXPECT_TRUE(OriginalsOnly({}).empty());
}

TEST(VirtualCopy, CopySidecarNames) {
  struct Case {
    const char* name;
    bool ok;
    const char* photo;
    int n;
  };
  // Refused numbers are 1, which is the photo itself, 02 for its leading zero, and 4000 and up,
  // past the last copy. Something has to stand before ".v2.dop", while the letter case of the
  // ending is ignored.
  const Case cases[] = {
      {"IMG_0001.CR2.v7.dop", true, "IMG_0001.CR2", 7},
      {"IMG_0001.CR2.V7.DOP", true, "IMG_0001.CR2", 7},
      {"a.b.c.nef.v3999.dop", true, "a.b.c.nef", 3999},
      {"x.v2.dop", true, "x", 2},
      {"IMG.CR2.v1.dop", false, "", 0},
      {"IMG.CR2.v02.dop", false, "", 0},
      {"IMG.CR2.v4000.dop", false, "", 0},
      {"IMG.CR2.v10000.dop", false, "", 0},
      {"IMG.CR2.v.dop", false, "", 0},
      {"IMG.CR2.v2x.dop", false, "", 0},
      {"IMG.CR2.w2.dop", false, "", 0},
      {"IMG.CR2.dop", false, "", 0},
      {".v2.dop", false, "", 0},
      {"IMG.CR2.v2.xmp", false, "", 0},
      {"dop", false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string photo;
    std::int32_t n = 0;
    EXPECT_EQ(ParseCopyDop(c.name, photo, n), c.ok);
    if (c.ok) {
      EXPECT_EQ(photo, c.photo);
      EXPECT_EQ(n, c.n);
    }
  }
}

TEST(VirtualCopy, RomanAndDisplayNames) {
  // The numerals cover 1 to 3999, the same end as the copy numbers; 0 and 4000 give an empty text.
  const std::pair<int, const char*> roman[] = {{0, ""},   {1, "I"},          {4, "IV"},          {9, "IX"},
                                               {14, "XIV"}, {1994, "MCMXCIV"}, {3999, "MMMCMXCIX"}, {4000, ""}};
  for (const auto& [n, text] : roman) EXPECT_EQ(RomanNumeral(n), text) << n;
  EXPECT_EQ(CopyDisplayName("/p/b.nef|4"), "b.nef (IV)");
  EXPECT_EQ(CopyDisplayName("/p/b.nef"), "b.nef");
  EXPECT_EQ(CopyFileBaseName("/p/b.nef|4"), "b-IV");
  // Only the last extension goes, so b.c.nef gives b.c, and the dot in the folder p.q does not
  // count.
  EXPECT_EQ(CopyFileBaseName("/p.q|r/b.c.nef"), "b.c");
  EXPECT_EQ(CopyFileBaseName("/p/noext|2"), "noext-II");
}

TEST(PhotoFolder, IsPhotoFile) {
  for (const char* yes : {"a.NEF", "a.cr3", "b.JpEg", "c.tiff", "d.3fr", "x.y.sti"}) EXPECT_TRUE(IsPhotoFile(yes)) << yes;
  // A name needs something before the dot, so ".nef" fails, and the extension has to match to the
  // very end, so "a.jpg " with its blank fails too.
  for (const char* no : {"a.txt", "a.nef.dop", "a.xmp", "nef", ".nef", "a.nef|2", "a.jpg "}) EXPECT_FALSE(IsPhotoFile(no)) << no;
}

TEST(PhotoFolder, ListsPhotosWithCopies) {
  TTempDir tmp;
  const std::string dir = tmp.File("shoot|2.d");
  ForceDirectories(dir + "/sub");
  // b.nef and B.NEF are two photos, so copy 6 belongs to B.NEF alone. b.nef.V7.DOP has a form that
  // ParseCopyDop accepts, yet the listing leaves it out, as it does a copy sidecar whose photo is
  // gone and the photo inside sub.
  for (const char* f : {"b.nef", "b.nef.v3.dop", "b.nef.v2.dop", "b.nef.v5.dop", "b.nef.V7.DOP", "b.nef.v02.dop",
                        "a.jpg", "a.txt", "a.NEF", "B.NEF", "B.NEF.v6.dop", "gone.nef.v2.dop", "b.nef.dop",
                        "sub/c.nef"})
    WriteFile(dir + "/" + f, "x");
  const std::string p = dir + "/";
  // Plain byte order: capitals come before small letters, and with copies asked for, each photo is
  // followed by its own in order of number.
  EXPECT_EQ(ListPhotoFiles(dir, false), (std::vector<std::string>{p + "B.NEF", p + "a.NEF", p + "a.jpg", p + "b.nef"}));
  EXPECT_EQ(ListPhotoFiles(dir, true),
            (std::vector<std::string>{p + "B.NEF", p + "B.NEF|6", p + "a.NEF", p + "a.jpg", p + "b.nef", p + "b.nef|2",
                                      p + "b.nef|3", p + "b.nef|5"}));
  EXPECT_EQ(ListCopies(p + "b.nef|3"), (std::vector<std::int32_t>{2, 3, 5}));
  EXPECT_EQ(CopyKeys(p + "b.nef"), (std::vector<std::string>{p + "b.nef|2", p + "b.nef|3", p + "b.nef|5"}));
  // One past the highest number, 5, and not the free 4; the upper-case V7 is not counted. A photo
  // without copies starts at 2.
  EXPECT_EQ(NextCopy(p + "b.nef"), 6);
  EXPECT_EQ(NextCopy(p + "a.jpg"), 2);
  EXPECT_TRUE(ListPhotoFiles(tmp.File("missing"), true).empty());
  EXPECT_TRUE(ListCopies(tmp.File("missing/b.nef")).empty());
}

TEST(PhotoFolder, DeletesCopyOrPhotoWithSidecars) {
  TTempDir tmp;
  const std::string p = tmp.Path() + "/";
  for (const char* f : {"IMG.CR2", "IMG.CR2.dop", "IMG.CR2.v2.dop", "IMG.CR2.v3.dop", "IMG.xmp", "IMG.JPG", "IMG.JPG.dop",
                        "IMG.JPG.v2.dop", "OTHER.CR2", "OTHER.xmp"})
    WriteFile(p + f, "x");
  TFailure error{"stale", TErrorCause::System(EIO), "stale"};

  // A copy: only its own sidecar goes.
  EXPECT_TRUE(DeletePhotoFiles(p + "IMG.CR2|2", error));
  // The failure was filled in beforehand, so this shows that a successful call clears it.
  EXPECT_FALSE(error.Failed());
  EXPECT_FALSE(Exists(p + "IMG.CR2.v2.dop"));
  for (const char* f : {"IMG.CR2", "IMG.CR2.dop", "IMG.CR2.v3.dop", "IMG.xmp"}) EXPECT_TRUE(Exists(p + f)) << f;
  EXPECT_TRUE(DeletePhotoFiles(p + "IMG.CR2|9", error)) << "a missing copy is already gone";

  // The RAW of a RAW+JPEG pair: its sidecars go, the ".xmp" the JPEG still uses stays.
  EXPECT_TRUE(DeletePhotoFiles(p + "IMG.CR2", error));
  for (const char* f : {"IMG.CR2", "IMG.CR2.dop", "IMG.CR2.v3.dop"}) EXPECT_FALSE(Exists(p + f)) << f;
  for (const char* f : {"IMG.xmp", "IMG.JPG", "IMG.JPG.dop", "IMG.JPG.v2.dop"}) EXPECT_TRUE(Exists(p + f)) << f;

  // The last photo of the pair takes the ".xmp" with it.
  EXPECT_TRUE(DeletePhotoFiles(p + "IMG.JPG", error));
  for (const char* f : {"IMG.JPG", "IMG.JPG.dop", "IMG.JPG.v2.dop", "IMG.xmp"}) EXPECT_FALSE(Exists(p + f)) << f;
  EXPECT_TRUE(Exists(p + "OTHER.CR2"));
  EXPECT_TRUE(Exists(p + "OTHER.xmp"));
}

TEST(PhotoFolder, FailedPhotoDeletionKeepsSidecars) {
  TTempDir tmp;
  const std::string p = tmp.Path() + "/";
  // A folder under the photo's name cannot be unlinked, whoever runs the test.
  ForceDirectories(p + "IMG.CR2/inner");
  for (const char* f : {"IMG.CR2.dop", "IMG.CR2.v2.dop", "IMG.xmp"}) WriteFile(p + f, "x");
  TFailure error;
  EXPECT_FALSE(DeletePhotoFiles(p + "IMG.CR2", error));
  // The file and the system's cause, for the user's words.
  EXPECT_EQ(error.File, p + "IMG.CR2");
  EXPECT_EQ(error.Cause, TErrorCause::System(EISDIR));
  EXPECT_NE(error.Message.find("IMG.CR2"), std::string::npos) << error.Message;
  // The photo has to go before its sidecars: with the order turned round, this failure would
  // already have cost the files that belong to a photo still there.
  for (const char* f : {"IMG.CR2.dop", "IMG.CR2.v2.dop", "IMG.xmp"}) EXPECT_TRUE(Exists(p + f)) << f;
}

}  // namespace orvid
