/*
 * Checks how external image encoders are found, started and reported, with small shell scripts
 * standing in for the real programs. The first tests cover only the search: the folder list built
 * from the application folder, then which copy wins. The next group hands RunExternalEncoder a
 * stub per case and compares arguments, returned bytes and error text. The last group puts stubs
 * on PATH and drives the AVIF, JPEG XL and WebP writers, reading their command lines back from an
 * "args" file. Both groups point TMPDIR at a folder of their own, so leftovers show up as a folder
 * that is not empty.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/UErrors.h"
#include "core/UFileUtil.h"
#include "core/UText.h"
#include "export/ExportPictures.h"
#include "export/UAvifJxlWriter.h"
#include "export/UByteSink.h"
#include "export/UExportRender.h"
#include "export/UExporter.h"
#include "export/UExternalEncoder.h"
#include "export/UPngWriter.h"
#include "export/UWebpWriter.h"
#include "fixtures/TempDir.h"

namespace orvid {
namespace {

namespace fs = std::filesystem;
using test::GradientPicture;
using test::ReadFile;
using test::TScopedEnv;
using test::TTempDir;
using test::WriteScript;

// The text has to end in a newline: "a\nb\n" splits into "a", "b" and an empty piece, and pop_back
// drops that last piece. Without the final newline a real line would be lost.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out = SplitText(text, '\n');
  out.pop_back();
  return out;
}

bool FolderEmpty(const std::string& path) { return fs::is_empty(path); }

TEST(ExternalEncoder, SearchFoldersWalkUpSixLevels) {
  // The application folder and its libs come first, then libs/linux64 and src/libs/linux64 for
  // each of six parents, nearest first: 2 + 6 * 2 = 14 entries. The sixth parent is /a/b, so /a is
  // no longer listed.
  const std::vector<std::string> expected{
      "/a/b/c/d/e/f/g/app",
      "/a/b/c/d/e/f/g/app/libs",
      "/a/b/c/d/e/f/g/libs/linux64",
      "/a/b/c/d/e/f/g/src/libs/linux64",
      "/a/b/c/d/e/f/libs/linux64",
      "/a/b/c/d/e/f/src/libs/linux64",
      "/a/b/c/d/e/libs/linux64",
      "/a/b/c/d/e/src/libs/linux64",
      "/a/b/c/d/libs/linux64",
      "/a/b/c/d/src/libs/linux64",
      "/a/b/c/libs/linux64",
      "/a/b/c/src/libs/linux64",
      "/a/b/libs/linux64",
      "/a/b/src/libs/linux64",
  };
  EXPECT_EQ(EncoderSearchFolders("/a/b/c/d/e/f/g/app"), expected);
  // A trailing slash must not count as a level of its own, or the walk would end one parent too
  // early.
  EXPECT_EQ(EncoderSearchFolders("/a/b/c/d/e/f/g/app/"), expected);
  // Stops at the root.
  EXPECT_EQ(EncoderSearchFolders("/opt/app"),
            (std::vector<std::string>{"/opt/app", "/opt/app/libs", "/opt/libs/linux64", "/opt/src/libs/linux64",
                                      "/libs/linux64", "/src/libs/linux64"}));
  EXPECT_TRUE(EncoderSearchFolders("").empty());
}

// Which copy of a program wins, by where copies lie.
TEST(ExternalEncoder, SearchOrder) {
  struct TCase {
    std::vector<std::string> places;  // relative to the temporary folder
    std::string winner;
  };
  // Each row pits neighbours in the search order against each other: the folder before its libs, a
  // nearer parent before a farther one, libs before src/libs at the same level, the folders before
  // PATH, and PATH from left to right.
  const std::vector<TCase> cases{
      {{"top/app/enc", "top/app/libs/enc", "libs/linux64/enc", "bin/enc"}, "top/app/enc"},
      {{"top/app/libs/enc", "top/libs/linux64/enc", "bin/enc"}, "top/app/libs/enc"},
      {{"top/src/libs/linux64/enc", "libs/linux64/enc", "bin/enc"}, "top/src/libs/linux64/enc"},
      {{"top/libs/linux64/enc", "top/src/libs/linux64/enc"}, "top/libs/linux64/enc"},
      {{"libs/linux64/enc", "bin/enc"}, "libs/linux64/enc"},
      {{"bin/enc", "bin2/enc"}, "bin/enc"},
      {{"bin2/enc"}, "bin2/enc"},
      {{}, ""},
  };
  for (const TCase& c : cases) {
    // A new folder per case, so that copies from an earlier row cannot win in a later one.
    TTempDir dir;
    fs::create_directories(dir.File("top/app"));
    for (const std::string& place : c.places) WriteScript(dir.File(place), "exit 0\n");
    // Relative and empty entries stand for the current folder and are not searched.
    const std::string path = "relative::" + dir.File("bin") + ":" + dir.File("bin2");
    const std::string found = FindEncoderProgram("enc", EncoderSearchFolders(dir.File("top/app")), path);
    // The program is reported by its canonical path, so the expected one is resolved too;
    // otherwise a symbolic link in the temporary path would break the comparison. An empty winner
    // stays empty, which stands for nothing found.
    const std::string want = c.winner.empty() ? std::string() : fs::canonical(dir.File(c.winner)).string();
    EXPECT_EQ(found, want) << c.winner;
  }
}

TEST(ExternalEncoder, ProgramsOthersCouldHavePlantedAreNotRun) {
  TTempDir dir;
  WriteScript(dir.File("app/enc"), "exit 0\n");
  WriteScript(dir.File("app/libs/enc"), "exit 0\n");
  ::chmod(dir.File("app/enc").c_str(), 0777);            // anybody may rewrite it
  WriteScript(dir.File("app/libs/notaprogram"), "");
  ::chmod(dir.File("app/libs/notaprogram").c_str(), 0644);  // not executable
  const std::vector<std::string> folders = EncoderSearchFolders(dir.File("app"));
  // By order app/enc would win, but its mode 0777 makes the search pass over it and go on to libs.
  // PATH is empty here, so only the folders can supply a result.
  EXPECT_EQ(FindEncoderProgram("enc", folders, ""), fs::canonical(dir.File("app/libs/enc")).string());
  EXPECT_EQ(FindEncoderProgram("notaprogram", folders, ""), "");
  // Seen from app, this name leads back to app/enc, the copy with mode 0777, and the result is
  // empty.
  EXPECT_EQ(FindEncoderProgram("../app/enc", folders, ""), "");
}

// A temporary root of our own, so that what stays behind shows.
struct TTempRoot {
  // Must stay ahead of env: members are built in order of declaration, and env takes its value
  // from this path. On destruction TMPDIR is restored first and the folder goes after it.
  TTempDir dir;
  TScopedEnv env{"TMPDIR", dir.Path().c_str()};
};

class ExternalEncoderRun : public ::testing::Test {
 protected:
  // Holds the stub and its record apart from temp, so that they don't count when temp is checked
  // for being empty. It is built before temp changes TMPDIR.
  TTempDir tools;
  TTempRoot temp;
  TExportBitmap picture = GradientPicture(7, 5, 8);
  TEncodeInfo info;

  // The file name contains a space on purpose, so each run also shows that such a path reaches the
  // system in one piece. A second call replaces the earlier script, as the name is fixed.
  std::string Stub(const std::string& body) {
    const std::string path = tools.File("stub tool");
    WriteScript(path, body);
    return path;
  }
  std::string Record() const { return tools.File("args"); }
  // Writes one argument per line, so an argument with a newline in it would read back as two. The
  // single > empties the record first; whatever a stub adds to it later has to use >>.
  std::string RecordArgs() const { return "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + Record() + "'\n"; }
};

TEST_F(ExternalEncoderRun, InputIsOurPngAndOutputComesBack) {
  info.Dpi = 300;
  // After the arguments, the stub records the mode of the folder that holds the input, then copies
  // input to output. The bytes that come back are therefore the PNG the program was given.
  const std::string program = Stub(RecordArgs() + "stat -c %a \"$(dirname \"$1\")\" >> '" + Record() +
                                   "'\ncp \"$1\" \"$2\"\n");
  // Spaces, quotes and $(x) would be split or expanded if a shell took the command line apart; the
  // argument has to arrive unchanged.
  const std::string odd = "--x=a b \"c\" $(x) 'd'";
  const std::vector<std::uint8_t> bytes =
      RunExternalEncoder(program, {"%IN%", "%OUT%", odd, "pre%IN%post"}, "AVIF", "AVIF", picture, info);
  TMemorySink png;
  EncodePng(picture, info, 1, png);
  EXPECT_EQ(bytes, png.Bytes());
  const std::vector<std::string> args = Lines(ReadFile(Record()));
  // Four arguments plus the line with the folder mode. Later checks index up to args[4], hence
  // ASSERT.
  ASSERT_EQ(args.size(), 5u);
  EXPECT_EQ(ExtractFileName(args[0]), "input.png");
  // The format was passed as "AVIF", so the extension is made lower case.
  EXPECT_EQ(ExtractFileName(args[1]), "output.avif");
  EXPECT_EQ(args[2], odd);
  // The placeholder is replaced inside a longer argument as well, not just where it stands alone.
  EXPECT_EQ(args[3], "pre" + args[0] + "post");
  EXPECT_EQ(args[4], "700");
  // Two steps up from the input file is the TMPDIR root: the run works in a subfolder of its own,
  // open to the owner alone (700), and removes it before returning.
  EXPECT_EQ(ExtractFileDir(ExtractFileDir(args[0])), temp.dir.Path());
  EXPECT_TRUE(FolderEmpty(temp.dir.Path()));
}

TEST_F(ExternalEncoderRun, FailuresNameTheProgramAndCleanUp) {
  struct TCase {
    const char* body;
    const char* message;
  };
  // An exit code of 0 is not enough, since the first three stubs end with 0 and still fail for
  // lack of a usable output file. The reverse holds as well: the last stub writes a good output
  // before it is killed, and the code -1 still makes the run fail. Text from stderr follows the
  // code after a colon; without it the colon is left out.
  const std::vector<TCase> cases{
      {"exit 0\n", "JPEG XL: stub tool failed (code 0)"},                   // no output
      {": > \"$2\"\n", "JPEG XL: stub tool failed (code 0)"},               // an empty output
      {"mkdir \"$2\"\n", "JPEG XL: stub tool failed (code 0)"},             // a folder where the file belongs
      {"echo 'bad input' >&2\nexit 4\n", "JPEG XL: stub tool failed (code 4): bad input"},
      {"cp \"$1\" \"$2\"; kill -9 $$\n", "JPEG XL: stub tool failed (code -1)"},  // crashed
  };
  for (const TCase& c : cases) {
    const std::string program = Stub(c.body);
    try {
      RunExternalEncoder(program, {"%IN%", "%OUT%"}, "jxl", "JPEG XL", picture, info);
      // Reached only if the call returns instead of throwing.
      ADD_FAILURE() << c.body;
    } catch (const EOrvidError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_TRUE(FolderEmpty(temp.dir.Path())) << c.body;
  }
}

TEST_F(ExternalEncoderRun, TimeOutAndCancelStopTheProgram) {
  const std::string program = Stub("echo started >&2\nsleep 60\n");
  TEncoderRun run;
  // The message gives the limit in whole seconds, rounded up: 200 ms reads as 1 s, not 0 s. What
  // the program wrote to stderr before it was stopped is still appended.
  run.TimeoutMs = 200;
  try {
    RunExternalEncoder(program, {"%IN%", "%OUT%"}, "webp", "WebP", picture, info, run);
    ADD_FAILURE();
  } catch (const EOrvidError& e) {
    EXPECT_EQ(std::string(e.what()), "WebP: stub tool failed (code -1): no answer within 1 s: started");
  }
  EXPECT_TRUE(FolderEmpty(temp.dir.Path()));
  // The same run object is used again, so the limit is raised first; with 200 ms left in place the
  // time limit could end the run before the cancel does. Cancelling has its own exception type, so
  // callers can tell it from a failure.
  run.TimeoutMs = 60000;
  run.Cancel = [] { return true; };
  EXPECT_THROW(RunExternalEncoder(program, {"%IN%", "%OUT%"}, "webp", "WebP", picture, info, run), EExportCancelled);
  EXPECT_TRUE(FolderEmpty(temp.dir.Path()));
}

// The writers' command lines, through stubs on the PATH that record them and copy the input.
class EncoderCommandLines : public ::testing::Test {
 protected:
  TTempDir tools;
  TTempRoot temp;
  // Replaces PATH as a whole, so the stubs are the only programs it offers. It has to follow
  // tools, whose path it uses.
  TScopedEnv path{"PATH", tools.Path().c_str()};

  // One script serves the three programs although their argument orders differ: it takes the
  // argument ending in .png as input and the last one as output. cp is called by its full path
  // because PATH holds nothing but the tools folder.
  void SetUp() override {
    for (const char* name : {"avifenc", "cjxl", "cwebp"})
      WriteScript(tools.File(name), "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + tools.File("args") +
                                        "'\nfor a in \"$@\"; do case \"$a\" in *.png) in=$a;; esac; last=$a; done\n"
                                        "/bin/cp \"$in\" \"$last\"\n");
  }
  // The arguments without the two paths.
  std::vector<std::string> Args() {
    // The input and output paths contain a folder name that changes from run to run, so arguments
    // that begin with the temporary root are dropped and the others keep their order.
    std::vector<std::string> all = Lines(ReadFile(tools.File("args")));
    std::vector<std::string> out;
    for (const std::string& a : all)
      if (a.find(temp.dir.Path()) != 0) out.push_back(a);
    return out;
  }
};

TEST_F(EncoderCommandLines, Avif) {
  struct TCase {
    int bits, quality;
    bool lossless;
    int speed, depth;
    TJpegChroma chroma;
    std::vector<std::string> args;
  };
  // Speed is held to 0..10, so 12 becomes 10 and -3 becomes 0. Lossless ignores the requested
  // depth and follows the picture, 8 for 8 bits and 12 for 16, and leaves out --yuv, --min and
  // --max. Otherwise quality is held to 0..100 and turned into a 63..0 scale: 0 gives 63, 150
  // counts as 100 and gives 0, and 50 gives 31.5, rounded to 32.
  const std::vector<TCase> cases{
      {8, 80, true, 6, 12, jcFull, {"--jobs", "all", "--speed", "6", "--lossless", "--depth", "8"}},
      {16, 80, true, 12, 8, jcHalf, {"--jobs", "all", "--speed", "10", "--lossless", "--depth", "12"}},
      {8, 0, false, -3, 10, jcHalf,
       {"--jobs", "all", "--speed", "0", "--depth", "10", "--yuv", "420", "--min", "63", "--max", "63"}},
      {8, 150, false, 6, 12, jcFull,
       {"--jobs", "all", "--speed", "6", "--depth", "12", "--yuv", "444", "--min", "0", "--max", "0"}},
      {16, 50, false, 6, 8, jcFull,
       {"--jobs", "all", "--speed", "6", "--depth", "8", "--yuv", "444", "--min", "32", "--max", "32"}},
  };
  for (const TCase& c : cases) {
    const TExportBitmap picture = GradientPicture(4, 3, c.bits);
    TMemorySink out;
    EncodeAvif(picture, {}, c.quality, c.lossless, c.speed, c.depth, c.chroma, out);
    EXPECT_EQ(Args(), c.args) << c.quality;
    // Bytes 1 to 3 of a PNG signature spell "PNG". The stub copies its input, so finding them in
    // the sink shows that the output file was read back. The size test keeps the iterators in
    // range.
    EXPECT_EQ(out.Bytes().size() > 8 ? std::string(out.Bytes().begin() + 1, out.Bytes().begin() + 4) : "", "PNG");
    const std::vector<std::string> all = Lines(ReadFile(tools.File("args")));
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(ExtractFileName(all[all.size() - 2]), "input.png");
    EXPECT_EQ(ExtractFileName(all.back()), "output.avif");
  }
}

TEST_F(EncoderCommandLines, JpegXl) {
  struct TCase {
    int quality;
    bool lossless;
    int effort;
    std::vector<std::string> args;
  };
  // Quality is held to 5..100 and effort to 1..9, so 3 becomes 5 and 12 becomes 9. Lossless sends
  // -d 0 in place of -q, and the quality has no influence.
  const std::vector<TCase> cases{
      {90, false, 7, {"--quiet", "-q", "90", "-e", "7"}},
      {3, false, 0, {"--quiet", "-q", "5", "-e", "1"}},
      {150, false, 12, {"--quiet", "-q", "100", "-e", "9"}},
      {3, true, 0, {"--quiet", "-d", "0", "-e", "1"}},
  };
  for (const TCase& c : cases) {
    TMemorySink out;
    EncodeJxl(GradientPicture(4, 3, 16), {}, c.quality, c.lossless, c.effort, out);
    EXPECT_EQ(Args(), c.args) << c.quality;
    EXPECT_FALSE(out.Bytes().empty());
  }
}

TEST_F(EncoderCommandLines, CwebpWhenNoLibraryIsTaken) {
  const TWebpEncoder encoder = ResolveWebpEncoder({}, "", tools.Path());
  ASSERT_EQ(encoder.Program, tools.File("cwebp"));
  // With no library function set, encoding has to go through the program.
  EXPECT_EQ(encoder.EncodeRgb, nullptr);
  struct TCase {
    int quality;
    bool lossless;
    std::vector<std::string> args;
  };
  // Quality is held to 0..100. Lossless replaces -q, -m and -sharp_yuv, so the 40 appears nowhere.
  // The output path after -o is missing because Args() drops it.
  const std::vector<TCase> cases{
      {150, false, {"-quiet", "-mt", "-q", "100", "-m", "4", "-sharp_yuv", "-o"}},
      {-5, false, {"-quiet", "-mt", "-q", "0", "-m", "4", "-sharp_yuv", "-o"}},
      {40, true, {"-quiet", "-mt", "-lossless", "-z", "6", "-o"}},
  };
  for (const TCase& c : cases) {
    TMemorySink out;
    // The stub hands back a PNG, which the wrapper does not look into without profile and EXIF.
    EncodeWebp(encoder, GradientPicture(4, 3, 8), {}, c.quality, c.lossless, out);
    EXPECT_EQ(Args(), c.args) << c.quality;
  }
}

TEST_F(EncoderCommandLines, MissingProgramsAreReportedBeforeAnythingIsWritten) {
  // Overrides the fixture's PATH until the end of the test with a folder that holds no programs.
  const TScopedEnv empty("PATH", temp.dir.Path().c_str());
  std::string message;
  EXPECT_FALSE(EncoderAvailable(efAvif, message));
  // rfind with position 0 matches only at the start, which makes this a prefix test. The rest of
  // the message lists the folders searched, which depend on the machine.
  EXPECT_EQ(message.rfind("avifenc: not found (/", 0), 0u) << message;
  EXPECT_EQ(message.back(), ')');
  EXPECT_EQ(message.substr(message.size() - 2), "/)");
  EXPECT_FALSE(EncoderAvailable(efJxl, message));
  EXPECT_EQ(message.rfind("cjxl: not found (/", 0), 0u) << message;

  TMemorySink out;
  try {
    EncodeJxl(GradientPicture(4, 3, 8), {}, 90, false, 7, out);
    ADD_FAILURE();
  } catch (const EOrvidError& e) {
    // message still holds the cjxl text from the last EncoderAvailable call, so the encoder has to
    // throw the very words the earlier query gave.
    EXPECT_EQ(std::string(e.what()), message);
  }
  EXPECT_EQ(out.Size(), 0u);
  EXPECT_TRUE(FolderEmpty(temp.dir.Path()));

  const TWebpEncoder none = ResolveWebpEncoder({}, "", temp.dir.Path());
  EXPECT_FALSE(none.Found());
  EXPECT_EQ(none.Message.rfind("libwebp.so.7 / cwebp: not found (/", 0), 0u) << none.Message;
  // An encoder that was not found can still be passed on; the error then comes from the encode
  // call.
  EXPECT_THROW(EncodeWebp(none, GradientPicture(4, 3, 8), {}, 80, false, out), EOrvidError);
}

TEST_F(EncoderCommandLines, NoPictureIsRefusedBeforeTheProgramRuns) {
  test::ExpectNoPictureRefused(
      [](const TExportBitmap& b, TByteSink& s) { EncodeAvif(b, {}, 80, false, 6, 10, jcFull, s); }, "AVIF: no picture");
  test::ExpectNoPictureRefused([](const TExportBitmap& b, TByteSink& s) { EncodeJxl(b, {}, 80, false, 7, s); },
                               "JPEG XL: no picture");
  // The stubs write this file as their first step, so its absence shows that none of them was
  // started.
  EXPECT_FALSE(test::Exists(tools.File("args")));
}

TEST_F(EncoderCommandLines, TheExportReachesTheProgramsThroughItsSettings) {
  TExportSettings s;
  // Both formats read this one value on their own scale: 100 becomes --min 0 --max 0 for AVIF and
  // -q 100 for JPEG XL.
  s.Quality = 100;
  s.Lossless = false;
  s.AvifSpeed = 4;
  s.AvifDepth = 10;
  s.Chroma = jcHalf;
  s.JxlEffort = 3;
  std::string message;
  ASSERT_TRUE(EncoderAvailable(efAvif, message)) << message;
  s.Format = efAvif;
  TMemorySink avif;
  EncodeToStream(GradientPicture(4, 3, 8), {}, s, avif);
  EXPECT_EQ(Args(), (std::vector<std::string>{"--jobs", "all", "--speed", "4", "--depth", "10", "--yuv", "420",
                                              "--min", "0", "--max", "0"}));
  // Only the format changes. The speed, depth and chroma set for AVIF must not show in the JPEG XL
  // command, and the stub's record starts afresh with each run.
  s.Format = efJxl;
  TMemorySink jxl;
  EncodeToStream(GradientPicture(4, 3, 8), {}, s, jxl);
  EXPECT_EQ(Args(), (std::vector<std::string>{"--quiet", "-q", "100", "-e", "3"}));
}

}  // namespace
}  // namespace orvid
