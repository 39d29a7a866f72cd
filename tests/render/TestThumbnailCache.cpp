/*
 * Exercises the on-disk thumbnail cache: how file names are derived, what a store writes and a
 * load accepts, and how old files are pruned. Each test begins with a TCacheFolder, and the cache
 * functions find their files below the folder that ThumbnailFolder() reports, so tests reach
 * stored files by calling ThumbnailFileName with the same photo, edit and size. Helpers build
 * pictures, raw headers and file times, which lets a test compare bytes and ages exactly. A name
 * depends on the photo's file time, so it must be taken again once that changes.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "core/UAppFolder.h"
#include "core/UEditState.h"
#include "core/UFileUtil.h"
#include "core/UMd5.h"
#include "decode/UJpegCodec.h"
#include "fixtures/FileFaults.h"
#include "fixtures/RasterBuilder.h"
#include "fixtures/TempDir.h"
#include "render/UDevelopedCache.h"
#include "render/UThumbnailCache.h"

namespace orvid {
namespace {

using test::WriteFile;

constexpr std::int64_t k2024 = test::k2024Seconds;

void SetMtime(const std::string& path, std::int64_t seconds) { test::SetFileTime(path, seconds); }

// Gives the modification time in whole seconds, or -1 when stat fails, so a file that vanished
// never equals the time a test set.
std::int64_t Mtime(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_mtim.tv_sec) : -1;
}

IEditState Exposure(double ev) { return EmptyEditState()->Apply({TEditChange::Number("g.exposure", ev)}); }

// A picture whose pixels differ, so that a round trip shows whether they survive.
IBgraPicture Gradient(int w, int h) {
  // Blue grows from left to right and green from top to bottom, so swapped axes or a flipped
  // picture would show up in the corner pixels.
  auto p = TBgraPicture::Create(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* px = p->Row(y) + 4 * x;
      // The max keeps a picture one pixel wide from dividing by zero. At width 200, x = 100 gives
      // 100 * 255 / 199 = 128, and x = 199 gives 255.
      px[0] = static_cast<std::uint8_t>(x * 255 / std::max(1, w - 1));
      px[1] = static_cast<std::uint8_t>(y * 255 / std::max(1, h - 1));
      px[2] = 128;
      px[3] = 255;
    }
  return p;
}

std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }
std::string Text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// Builds the 12 bytes in front of the JPEG by hand, independently of the encoder: four magic
// characters, then rotation and kind as 32-bit values.
std::string Header(std::int32_t rotation, std::int32_t kind, const char* magic = "OVT1") {
  std::string h(magic, 4);
  for (const std::int32_t v : {rotation, kind})
    for (int shift = 0; shift < 32; shift += 8) h += static_cast<char>(static_cast<std::uint32_t>(v) >> shift);
  return h;
}

// An application folder of its own and photo files in it.
struct TCacheFolder : test::TAppDataDir {
  // Names of every file below the thumbnail folder, relative to it, sorted.
  std::vector<std::string> Files() const {
    // A missing thumbnail folder sets ec and yields the end iterator, so the result is an empty
    // list, not an exception.
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(ThumbnailFolder(), ec);
         it != std::filesystem::recursive_directory_iterator(); ++it)
      if (!it->is_directory()) names.push_back(std::filesystem::relative(it->path(), ThumbnailFolder()).string());
    // Directory order is unspecified; sorting lets tests compare the list with a fixed one.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST(ThumbnailNames, NameCarriesKeyEditFileAndSize) {
  TCacheFolder folder;
  const std::string photo = folder.Photo("a.dng");
  const std::string hash = PhotoKeyHash(photo);

  const std::string name = ThumbnailFileName(photo, Exposure(0.5), 256);
  // The asked size and the trailing tag are part of the hashed text, so a change in either leads
  // to another file. The name keeps the first 16 of the 32 hex digits.
  const std::string version = EditFingerprint(Exposure(0.5)) + "|11|3913228800000|256|thumb v1";
  EXPECT_EQ(name, JoinPath(JoinPath(ThumbnailFolder(), hash.substr(0, 2)), hash + "-" + Md5Hex(version).substr(0, 16) + ".ovth"));
  EXPECT_EQ(ThumbnailSubfolder(photo), JoinPath(ThumbnailFolder(), hash.substr(0, 2)));
  EXPECT_EQ(JoinPath(AppDataFolder(), "thumbs"), ThumbnailFolder());

  // A null edit adds nothing before the first bar, so the hashed text starts with "|".
  const std::string plain = ThumbnailFileName(photo, nullptr, 256);
  EXPECT_EQ(plain, JoinPath(ThumbnailSubfolder(photo), hash + "-" + Md5Hex("|11|3913228800000|256|thumb v1").substr(0, 16) + ".ovth"));
  EXPECT_EQ(ThumbnailFileName(photo, EmptyEditState(), 256), plain) << "an empty edit is no edit";

  // Each entry changes one input of the name: exposure, size, the "|2" copy suffix, or the letter
  // case of the photo's file name.
  const std::string others[] = {ThumbnailFileName(photo, Exposure(0.6), 256), ThumbnailFileName(photo, Exposure(0.5), 1600),
                                ThumbnailFileName(photo + "|2", Exposure(0.5), 256),
                                ThumbnailFileName(folder.Photo("A.dng"), Exposure(0.5), 256)};
  for (const std::string& other : others) EXPECT_NE(other, name);
  // 33 characters are the 32 of the key hash and the dash, so the key can be read off a file name
  // without knowing its edit or size.
  EXPECT_EQ(ExtractFileName(others[2]).substr(0, 33), PhotoKeyHash(photo + "|2") + "-") << "a copy has its own thumbnails";
  EXPECT_NE(PhotoKeyHash(photo + "|2"), hash);

  // One second is enough to change the name. This comes after the other comparisons because from
  // here on the earlier name no longer matches the photo.
  SetMtime(photo, k2024 + 1);
  EXPECT_NE(ThumbnailFileName(photo, Exposure(0.5), 256), name) << "a touched photo";

  // With no photo file there is no name; the empty string is how callers learn that nothing can be
  // cached.
  EXPECT_EQ(ThumbnailFileName("", nullptr, 256), "");
  EXPECT_EQ(ThumbnailFileName(folder.dir.File("photos/missing.dng"), nullptr, 256), "");
}

TEST(ThumbnailCache, RoundTripKeepsPictureRotationAndKind) {
  TCacheFolder folder;
  const std::string photo = folder.Photo("a.dng");
  const IBgraPicture picture = Gradient(200, 150);
  StoreCachedThumbnail(photo, Exposure(1), 256, picture, 270, kThumbSourceDeveloped);

  const std::string name = ThumbnailFileName(photo, Exposure(1), 256);
  const std::string bytes = test::ReadFile(name);
  // Must stop the test on failure, since substr(12) below throws when the string is shorter than
  // 12 bytes.
  ASSERT_GT(bytes.size(), 12u);
  EXPECT_EQ(bytes.substr(0, 12), Header(270, 1));
  EXPECT_TRUE(DecodeJpeg(Bytes(bytes.substr(12)))) << "a JPEG follows the header";
  EXPECT_FALSE(test::Exists(name + ".part"));

  IBgraPicture back;
  // Starting at -1, a value outside those stored, shows that the load really writes both outputs.
  int rotation = -1, kind = -1;
  ASSERT_TRUE(LoadCachedThumbnail(photo, Exposure(1), 256, back, rotation, kind));
  EXPECT_EQ(rotation, 270);
  EXPECT_EQ(kind, 1);
  ASSERT_EQ(back->Width(), 200);
  ASSERT_EQ(back->Height(), 150);
  for (const auto& [x, y] : {std::pair{0, 0}, {199, 0}, {100, 75}, {0, 149}}) {
    const std::uint32_t want = picture->PixelAt(x, y), got = back->PixelAt(x, y);
    // Compares the three low bytes of each pixel and skips the top one. JPEG is lossy, so each
    // channel may be off by up to 12.
    for (int shift = 0; shift < 24; shift += 8)
      EXPECT_NEAR(int((got >> shift) & 255), int((want >> shift) & 255), 12) << x << "," << y;
  }

  // Another edit or size is a miss; a miss leaves the outputs empty.
  EXPECT_FALSE(LoadCachedThumbnail(photo, Exposure(2), 256, back, rotation, kind));
  // The picture was filled by the hit above, so this proves that a miss clears it.
  EXPECT_FALSE(back);
  EXPECT_EQ(rotation, 0);
  EXPECT_EQ(kind, 0);
  EXPECT_FALSE(LoadCachedThumbnail(photo, Exposure(1), 1600, back, rotation, kind));
  EXPECT_FALSE(LoadCachedThumbnail(folder.dir.File("photos/missing.dng"), Exposure(1), 256, back, rotation, kind));

  // Nothing is stored without a picture or a name.
  StoreCachedThumbnail(photo, Exposure(3), 256, nullptr, 0, 0);
  StoreCachedThumbnail(folder.dir.File("photos/missing.dng"), Exposure(3), 256, picture, 0, 0);
  // The one file is that of Exposure(1). A store that is refused must not remove the key's
  // existing thumbnail either.
  EXPECT_EQ(folder.Files().size(), 1u);
}

TEST(ThumbnailCache, DamagedFilesAreMissesAndStayUntouched) {
  TCacheFolder folder;
  const std::string photo = folder.Photo("a.dng");
  const std::string name = ThumbnailFileName(photo, nullptr, 256);
  const std::vector<std::uint8_t> good = EncodeThumbnailFile(*Gradient(64, 48), 90, 0);
  const std::string jpeg = Text(good).substr(12);
  test::TJpegSpec wide;
  wide.width = 300;
  wide.height = 10;
  // 300 * 10 pixels with three samples each. The height fits within 256, so the width alone makes
  // this frame too large.
  wide.samples.assign(300 * 10 * 3, 90);
  std::string huge = Header(0, 0) + jpeg;
  // Zero bytes pad an otherwise good header and JPEG to 20 MiB, so the excess length is what turns
  // this file into a miss.
  huge.resize(std::size_t{20} << 20, '\0');

  struct Case {
    const char* what;
    std::string bytes;
  };
  // Each case spoils one thing, so a failure points at one check. The rotations cover a value
  // between quarter turns, a full turn and a negative quarter turn.
  const Case cases[] = {
      {"12 bytes", Header(0, 0)},
      {"wrong magic", Header(0, 0, "OVT2") + jpeg},
      {"rotation 45", Header(45, 0) + jpeg},
      {"rotation 360", Header(360, 0) + jpeg},
      {"rotation -90", Header(-90, 0) + jpeg},
      {"truncated JPEG", Header(0, 0) + jpeg.substr(0, jpeg.size() / 2)},
      {"no JPEG", Header(0, 0) + "not a picture at all"},
      {"frame wider than the size", Header(0, 0) + test::BuildJpeg(wide)},
      {"20 MiB", huge},
  };
  // Five days is old enough for a hit to renew the time, so an unchanged time afterwards shows
  // that the load took the miss path.
  const std::int64_t old = std::time(nullptr) - 5 * 86400;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Nothing has been stored yet, so the subfolder has to be made by hand; on later rounds the
    // call does nothing.
    std::filesystem::create_directories(ExtractFileDir(name));
    WriteFile(name, c.bytes);
    // Has to follow the write, which sets the time to now.
    SetMtime(name, old);
    IBgraPicture picture;
    int rotation = -1, kind = -1;
    EXPECT_FALSE(LoadCachedThumbnail(photo, nullptr, 256, picture, rotation, kind));
    EXPECT_FALSE(picture);
    EXPECT_EQ(rotation, 0);
    EXPECT_EQ(kind, 0);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing 20 MiB of bytes.
    EXPECT_TRUE(test::ReadFile(name) == c.bytes) << "bytes unchanged";
    EXPECT_EQ(Mtime(name), old) << "a miss is not touched";
  }

  // The same checks on the bytes alone: the good file passes them.
  IBgraPicture picture;
  int rotation = 0, kind = 0;
  EXPECT_TRUE(DecodeThumbnailFile(good, 256, picture, rotation, kind));
  EXPECT_EQ(rotation, 90);
  // The frame is 64 wide, so 63 is one pixel too small.
  EXPECT_FALSE(DecodeThumbnailFile(good, 63, picture, rotation, kind)) << "a frame larger than the size asked";
  EXPECT_FALSE(DecodeThumbnailFile({}, 256, picture, rotation, kind));
}

TEST(ThumbnailCache, HitTouchesTheFileAtMostOnceADay) {
  TCacheFolder folder;
  const std::string photo = folder.Photo("a.dng");
  StoreCachedThumbnail(photo, nullptr, 256, Gradient(32, 32), 0, 0);
  const std::string name = ThumbnailFileName(photo, nullptr, 256);
  IBgraPicture picture;
  int rotation = 0, kind = 0;

  const std::int64_t now = std::time(nullptr);
  struct Case {
    std::int64_t time;
    bool touched;
  };
  // An hour old stays and two days old is renewed. A time three days ahead is renewed too, since
  // pruning by age would otherwise keep that file too long; ten minutes ahead is left alone.
  const Case cases[] = {{now - 3600, false}, {now - 2 * 86400, true}, {now + 3 * 86400, true}, {now + 600, false}};
  for (const Case& c : cases) {
    SetMtime(name, c.time);
    ASSERT_TRUE(LoadCachedThumbnail(photo, nullptr, 256, picture, rotation, kind));
    if (c.touched)
      EXPECT_NEAR(double(Mtime(name)), double(std::time(nullptr)), 5.0) << c.time - now;
    else
      EXPECT_EQ(Mtime(name), c.time) << c.time - now;
  }
}

TEST(ThumbnailCache, StoreReplacesTheKeysOtherThumbnailsOnly) {
  TCacheFolder folder;
  const std::string photo = folder.Photo("a.dng");
  // The suffix refers to the same file on disk but gives another key hash, so the copy's
  // thumbnails form a separate group.
  const std::string copy = photo + "|2";
  const IBgraPicture picture = Gradient(40, 30);
  StoreCachedThumbnail(photo, nullptr, 256, picture, 0, 0);
  // This store removes the 256 thumbnail written just before, as both carry the photo's key hash.
  // The copy's store that follows leaves the 1600 one in place.
  StoreCachedThumbnail(photo, Exposure(1), 1600, picture, 0, 0);
  StoreCachedThumbnail(copy, nullptr, 256, picture, 0, 0);
  const std::string keep = ThumbnailFileName(copy, nullptr, 256);
  ASSERT_TRUE(FileExists(keep));
  EXPECT_FALSE(FileExists(ThumbnailFileName(photo, nullptr, 256))) << "another size and edit of the key went";

  // A foreign file in the subfolder stays.
  const std::string foreign = JoinPath(ThumbnailSubfolder(photo), "notes.txt");
  WriteFile(foreign, "x");
  StoreCachedThumbnail(photo, Exposure(2), 256, picture, 0, 0);
  const std::string current = ThumbnailFileName(photo, Exposure(2), 256);
  EXPECT_TRUE(FileExists(current));
  EXPECT_FALSE(FileExists(ThumbnailFileName(photo, Exposure(1), 1600)));
  EXPECT_TRUE(FileExists(keep));
  EXPECT_TRUE(FileExists(foreign));

  // Storing the same name again replaces it.
  StoreCachedThumbnail(photo, Exposure(2), 256, Gradient(20, 10), 180, 1);
  IBgraPicture back;
  int rotation = 0, kind = 0;
  // The name is the same before and after, so the contents have to be loaded to tell the new
  // thumbnail from the old.
  ASSERT_TRUE(LoadCachedThumbnail(photo, Exposure(2), 256, back, rotation, kind));
  EXPECT_EQ(back->Width(), 20);
  EXPECT_EQ(rotation, 180);

  ForgetCachedThumbnails(photo);
  EXPECT_FALSE(FileExists(current));
  EXPECT_TRUE(FileExists(keep)) << "the copy's thumbnails are its own";
  EXPECT_TRUE(FileExists(foreign));
  // An empty key and a photo without a file or thumbnails have nothing to delete; the calls just
  // have to return.
  ForgetCachedThumbnails("");
  ForgetCachedThumbnails(folder.dir.File("photos/never.dng"));
}

TEST(ThumbnailCache, FailedStoresGiveUpSilentlyWithoutPartFiles) {
  TCacheFolder folder;
  const std::string photo = folder.Photo("a.dng");
  const IBgraPicture picture = Gradient(40, 30);
  const std::string name = ThumbnailFileName(photo, nullptr, 256);
  {
    // An older thumbnail that cannot be deleted (a folder of that name) stays beside the new one.
    const std::string blocker = JoinPath(ThumbnailSubfolder(photo), PhotoKeyHash(photo) + "-0123456789abcdef.ovth");
    std::filesystem::create_directories(blocker);
    StoreCachedThumbnail(photo, nullptr, 256, picture, 0, 0);
    EXPECT_TRUE(test::Exists(name));
    EXPECT_FALSE(test::Exists(name + ".part"));
    std::filesystem::remove(blocker);
  }
  {
    // The new file takes its name before the key's other thumbnails go, and over an old copy of
    // the same name in one step: a rename that does not happen (as when the program is stopped
    // there) leaves what was there.
    IBgraPicture back;
    int rotation = 0, kind = 0;
    {
      // The inner block ends the fault before the load that follows. One hit proves the store got
      // as far as the rename, so the test cannot pass because nothing was attempted.
      test::TFileFault fault(fcRename, EIO, ThumbnailFileName(photo, nullptr, 1600));
      StoreCachedThumbnail(photo, nullptr, 1600, picture, 0, 0);
      EXPECT_EQ(fault.Hits(), 1);
    }
    ASSERT_TRUE(LoadCachedThumbnail(photo, nullptr, 256, back, rotation, kind)) << "another size went first";
    {
      test::TFileFault fault(fcRename, EIO, name);
      // The new picture is 20 wide and the stored one 40, so the width tells which of them
      // survived.
      StoreCachedThumbnail(photo, nullptr, 256, Gradient(20, 10), 0, 0);
      EXPECT_EQ(fault.Hits(), 1);
    }
    ASSERT_TRUE(LoadCachedThumbnail(photo, nullptr, 256, back, rotation, kind)) << "the old copy went first";
    EXPECT_EQ(back->Width(), 40);
    EXPECT_FALSE(test::Exists(name + ".part"));
    // The same store without the fault goes through, so an earlier failure leaves nothing behind
    // that blocks the next attempt.
    StoreCachedThumbnail(photo, nullptr, 256, Gradient(20, 10), 0, 0);
    ASSERT_TRUE(LoadCachedThumbnail(photo, nullptr, 256, back, rotation, kind));
    EXPECT_EQ(back->Width(), 20);
  }
  {
    // A folder where the ".part" belongs.
    std::filesystem::remove(name);
    std::filesystem::create_directories(name + ".part");
    StoreCachedThumbnail(photo, nullptr, 256, picture, 0, 0);
    EXPECT_FALSE(test::Exists(name));
    std::filesystem::remove(name + ".part");
  }
  {
    // A file where the thumbnail folder belongs.
    std::filesystem::remove_all(ThumbnailFolder());
    WriteFile(ThumbnailFolder(), "in the way");
    StoreCachedThumbnail(photo, nullptr, 256, picture, 0, 0);
    EXPECT_EQ(test::ReadFile(ThumbnailFolder()), "in the way");
  }
}

TEST(ThumbnailPrune, DeletesOldestFirstAndPartFilesAlways) {
  TCacheFolder folder;
  EXPECT_EQ(PruneThumbnailCache(0), 0) << "no folder";

  struct File {
    const char* name;
    std::size_t size;
    std::int64_t time;
  };
  // The four thumbnails hold 400 bytes and the two part files 100. The part files are the newest,
  // so their deletion cannot be due to age, and one has an upper-case extension.
  const File files[] = {{"aa/aa1-x.ovth", 100, k2024 + 30}, {"aa/aa2-x.ovth", 100, k2024 + 10},
                        {"bb/bb1-x.ovth", 100, k2024 + 10}, {"bb/bb2-x.ovth", 100, k2024 + 20},
                        {"cc/cc1-x.ovth.part", 50, k2024 + 40}, {"cc/cc2-x.ovth.PART", 50, k2024 + 50}};
  // Each prune deletes files, so every case needs the whole tree rebuilt with its sizes and times.
  auto make = [&] {
    std::filesystem::remove_all(ThumbnailFolder());
    for (const File& f : files) {
      const std::string path = JoinPath(ThumbnailFolder(), f.name);
      std::filesystem::create_directories(ExtractFileDir(path));
      WriteFile(path, std::string(f.size, 'x'));
      SetMtime(path, f.time);
    }
  };

  struct Case {
    std::int64_t limit;
    int deleted;
    std::vector<std::string> left;
  };
  // The count includes the two part files. With limit 400 the rest fits exactly and stays. With
  // 150, aa2, bb1 and bb2 go in turn (300, 200, 100 bytes left), which makes five deletions.
  const Case cases[] = {
      {0, 6, {}},
      {100000, 2, {"aa/aa1-x.ovth", "aa/aa2-x.ovth", "bb/bb1-x.ovth", "bb/bb2-x.ovth"}},
      {400, 2, {"aa/aa1-x.ovth", "aa/aa2-x.ovth", "bb/bb1-x.ovth", "bb/bb2-x.ovth"}},
      // Equal times go by path: aa2 before bb1.
      {300, 3, {"aa/aa1-x.ovth", "bb/bb1-x.ovth", "bb/bb2-x.ovth"}},
      {200, 4, {"aa/aa1-x.ovth", "bb/bb2-x.ovth"}},
      {150, 5, {"aa/aa1-x.ovth"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    make();
    EXPECT_EQ(PruneThumbnailCache(c.limit), c.deleted);
    EXPECT_EQ(folder.Files(), c.left);
  }

  // A set stop flag ends the prune before its first file.
  make();
  // Limit 0 would otherwise delete all six files, so a result of 0 is the flag's doing.
  const std::atomic<bool> stop{true};
  EXPECT_EQ(PruneThumbnailCache(0, &stop), 0);
  EXPECT_EQ(folder.Files().size(), 6u);
}

TEST(ThumbnailPrune, PrunerRunsOnItsOwnThreadOneAtATime) {
  TCacheFolder folder;
  for (int i = 0; i < 20; ++i) {
    const std::string path = JoinPath(ThumbnailFolder(), "ab/f" + std::to_string(i) + ".ovth");
    std::filesystem::create_directories(ExtractFileDir(path));
    WriteFile(path, "x");
  }
  // Declared after the folder, so both pruners are destroyed before it, in reverse order of
  // declaration.
  TThumbnailPruner pruner;
  EXPECT_EQ(pruner.Wait(), 0) << "nothing ran";
  ASSERT_TRUE(pruner.Start(0));
  // Wait returns the number of files deleted, here all 20 because the limit is 0. The folder may
  // be inspected only after it, as the prune runs on another thread.
  EXPECT_EQ(pruner.Wait(), 20);
  EXPECT_TRUE(folder.Files().empty());
  // Once it ended, the next prune may start, from this pruner or another.
  TThumbnailPruner other;
  EXPECT_TRUE(other.Start(0));
  // The first prune left nothing, so this one runs and deletes no file.
  EXPECT_EQ(other.Wait(), 0);
  EXPECT_TRUE(pruner.Start(0));
}

}  // namespace
}  // namespace orvid
