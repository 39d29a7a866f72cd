// The problem report's text: path anonymising, the facts of the system, the mail link's encoding
// and the LibRaw version line.
#include <gtest/gtest.h>

#include <clocale>
#include <spawn.h>
#include <sys/wait.h>

#include "app/UFormAbout.h"
#include "app/UFormReport.h"
#include "app/UProblemReport.h"
#include "core/ULog.h"
#include "decode/ULibRaw.h"
#include "fixtures/TempDir.h"

extern char** environ;

namespace orvid {
namespace {

TEST(ProblemReport, AnonymisePathCutsFoldersAndTheProfile) {
  struct TCase {
    const char* Text;
    const char* Profile;
    const char* Expected;
  };
  const TCase cases[] = {
      // The profile is found without regard to case, then the path is cut to its file name.
      {R"(Cannot read C:\Users\Anna\Pictures\2024\IMG_1.CR2)", R"(C:\Users\anna)", "Cannot read …\\IMG_1.CR2"},
      {R"(D:\Photos\IMG_2.NEF)", R"(C:\Users\anna)", "…\\IMG_2.NEF"},
      {R"(\\nas\share\raw\x.dng)", R"(C:\Users\anna)", "…\\x.dng"},
      // A profile of three characters or fewer is not replaced; the paths are still cut.
      {R"(C:\a\b.jpg)", R"(C:\)", "…\\b.jpg"},
      {"nothing to hide here", "/home/anna", "nothing to hide here"},
      // Forward slashes: the profile, written either way, then POSIX paths anywhere.
      {"C:/Users/anna/Pictures/y.jpg", R"(C:\Users\anna\)", "…/y.jpg"},
      {"open /home/anna/raw/2024/x.nef failed", "/home/anna", "open …/x.nef failed"},
      {"/home/bob/raw/x.nef", "/home/anna", "…/x.nef"},
      {"\"/media/usb disk/DCIM/100/P1.ORF\": damaged", "/home/anna", "\"…/P1.ORF\": damaged"},
      {"moved /mnt/a/x.jpg to /mnt/b/y.jpg", "/home/anna", "moved …/x.jpg to …/y.jpg"},
      {"file=/tmp/q/z.tif", "/home/anna", "file=…/z.tif"},
      // The profile alone, and one that is only the start of a longer folder name.
      {"home is /home/anna", "/home/anna", "home is %USERPROFILE%"},
      {"/home/annabel/p.jpg", "/home/anna", "…/p.jpg"},
      // Not paths: fractions, a lone slash, a web address, a file name at the root.
      {"1/2 of 3000/4000 a / b", "/home/anna", "1/2 of 3000/4000 a / b"},
      {"see https://orvid.app/latest.json", "/home/anna", "see https://orvid.app/latest.json"},
      {"/x.dng", "/home/anna", "/x.dng"},
  };
  for (const TCase& c : cases) EXPECT_EQ(AnonymisePath(c.Text, c.Profile), c.Expected) << c.Text;
}

TEST(ProblemReport, ProfileFolderIsUserProfileElseHome) {
  test::TScopedEnv home("HOME", "/home/anna");
  {
    test::TScopedEnv profile("USERPROFILE", "/srv/profiles/anna");
    EXPECT_EQ(ReportProfileFolder(), "/srv/profiles/anna");
    EXPECT_EQ(AnonymisePath("/srv/profiles/anna/a.jpg in /srv/profiles/anna, not /home/anna"),
              "…/a.jpg in %USERPROFILE%, not …/anna");
  }
  test::TScopedEnv profile("USERPROFILE", nullptr);
  EXPECT_EQ(ReportProfileFolder(), "/home/anna");
  EXPECT_EQ(AnonymisePath("in /home/anna"), "in %USERPROFILE%");
}

TEST(ProblemReport, ProcessorAndGraphicsLines) {
  EXPECT_EQ(ProcessorTextOf("processor\t: 0\nmodel name\t: AMD Ryzen 7 5800X 8-Core Processor  \nflags\t: fpu\n", 16),
            "AMD Ryzen 7 5800X 8-Core Processor, 16 threads");
  EXPECT_EQ(ProcessorTextOf("processor\t: 0\nBogoMIPS\t: 48.00\n", 4), "unknown, 4 threads");
  EXPECT_EQ(ProcessorTextOf("", 1), "unknown, 1 threads");
  EXPECT_NE(ProcessorText().find(" threads"), std::string::npos);

  EXPECT_EQ(GraphicsCardLine("AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)", "4.6 (Core Profile) Mesa 22.3.6"),
            "AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49), OpenGL 4.6 (Core Profile) Mesa 22.3.6");
  EXPECT_EQ(GraphicsCardLine("llvmpipe (LLVM 15.0.6, 256 bits)", "4.5 (Core Profile) Mesa 22.3.6"),
            "llvmpipe (LLVM 15.0.6, 256 bits), OpenGL 4.5 (Core Profile) Mesa 22.3.6, software renderer");
  EXPECT_EQ(GraphicsCardLine("softpipe", ""), "softpipe, software renderer");
  // The machine's own device (Mesa here): one line naming its OpenGL version.
  const std::vector<std::string> cards = GraphicsCardsText();
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_NE(cards[0].find(", OpenGL "), std::string::npos) << cards[0];
}

// Compiles the German locale into a folder of its own and makes the C library use it for numbers.
class TGermanNumbers {
 public:
  TGermanNumbers() : env_("LOCPATH", dir_.Path().c_str()) {
    const std::string target = dir_.File("de_DE.UTF-8");
    const char* argv[] = {"localedef", "-i", "de_DE", "-f", "UTF-8", target.c_str(), nullptr};
    pid_t pid = 0;
    int status = -1;
    if (posix_spawnp(&pid, "localedef", nullptr, nullptr, const_cast<char**>(argv), environ) == 0)
      waitpid(pid, &status, 0);
    previous_ = std::setlocale(LC_NUMERIC, nullptr);
    ok_ = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  }
  ~TGermanNumbers() { std::setlocale(LC_NUMERIC, previous_.c_str()); }
  bool Ok() const { return ok_; }

 private:
  test::TTempDir dir_;
  test::TScopedEnv env_;
  std::string previous_;
  bool ok_ = false;
};

TEST(ProblemReport, MemoryLineKeepsThePointUnderAGermanLocale) {
  const char* meminfo = "MemTotal:       16318508 kB\nMemFree:         1048576 kB\nMemAvailable:    5242880 kB\n";
  const char* expected = "15.6 GB, 5.0 GB free";
  EXPECT_EQ(MemoryTextOf(meminfo), expected);
  {
    TGermanNumbers german;
    ASSERT_TRUE(german.Ok()) << "the German locale could not be made";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5") << "the locale does not take effect";
    EXPECT_EQ(MemoryTextOf(meminfo), expected);
    EXPECT_EQ(MemoryText().find(','), MemoryText().find(", ")) << MemoryText();
  }
  // Old kernels without MemAvailable give the free memory; nothing readable gives "unknown".
  EXPECT_EQ(MemoryTextOf("MemTotal: 2097152 kB\nMemFree: 1048576 kB\n"), "2.0 GB, 1.0 GB free");
  EXPECT_EQ(MemoryTextOf("MemTotal: lots\n"), "unknown");
  EXPECT_EQ(MemoryTextOf(""), "unknown");
}

TEST(ProblemReport, ReportHasTheFactsThenTheAnonymisedLog) {
  test::TAppDataDir home;
  // The profile folder the report hides holds the data folder, as a home holds ~/.local/share.
  test::TScopedEnv profileHome("HOME", home.dir.Path().c_str());
  test::TScopedEnv noOtherProfile("USERPROFILE", nullptr);
  const std::string photo = home.dir.File("photos/trip/IMG_7.CR2");
  LogInfo("photo", "cannot decode " + photo);
  LogInfo("photo", "second line");
  LogClose();
  const std::string report = BuildProblemReport({"Module: Library", "Photo on screen: " + photo}, 40);
  LogClose();

  const std::string head =
      "Orvid problem report\r\n--------------------\r\nWhat I was doing: (please write it here)\r\n\r\nOrvid: ";
  ASSERT_EQ(report.substr(0, head.size()), head);
  for (const char* line : {"\r\nOS: ", "\r\nProcessor: ", "\r\nMemory: ", "\r\nGraphics card: ",
                           "\r\nModule: Library\r\nPhoto on screen: …/IMG_7.CR2\r\n\r\n",
                           "\r\nLast lines of the log (%USERPROFILE%/orvid/logs/orvid.log):\r\n"})
    EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
  EXPECT_NE(report.find("photo: cannot decode …/IMG_7.CR2\r\n"), std::string::npos) << report;
  EXPECT_NE(report.find("  "), std::string::npos);
  EXPECT_EQ(report.find(home.dir.Path()), std::string::npos) << "the profile folder shows";
  EXPECT_EQ(report.substr(report.size() - 2), "\r\n");
  // Only the last lines: one asked for, one given.
  const std::string one = BuildProblemReport({}, 1);
  LogClose();
  EXPECT_EQ(one.find("cannot decode"), std::string::npos);
  EXPECT_NE(one.find("second line\r\n"), std::string::npos);
}

TEST(ProblemReport, PercentEncodingAndTheMailLink) {
  const std::pair<const char*, const char*> cases[] = {
      {"Orvid problem report", "Orvid%20problem%20report"},
      {"a-b.c_d~e", "a-b.c_d~e"},
      {"\r\n", "%0D%0A"},
      {"é", "%C3%A9"},
      {"say \"hi\" & go?=#+/", "say%20%22hi%22%20%26%20go%3F%3D%23%2B%2F"},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(PercentEncodeUtf8(text), expected) << text;
  const std::string link = MailtoLink("support@orvid.app", "Orvid problem report", "A & B \"C\"\r\n\r\n");
  EXPECT_EQ(link, "mailto:support@orvid.app?subject=Orvid%20problem%20report&body=A%20%26%20B%20%22C%22%0D%0A%0D%0A");
  EXPECT_EQ(link.find("&body="), link.rfind('&'));
}

TEST(ProblemReport, LibRawVersionLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"0.22.1-Release", "LibRaw 0.22.1"}, {"0.20.2", "LibRaw 0.20.2"}, {"-odd", "LibRaw -odd"},
      {"", "LibRaw"},                      {nullptr, "LibRaw"},
  };
  for (const auto& [version, expected] : cases) EXPECT_EQ(LibRawVersionTextOf(version), expected);
  // The library really loaded here (Debian 12 ships 0.20), and none at all.
  EXPECT_EQ(LibRawVersionText().rfind("LibRaw 0.20", 0), 0u) << LibRawVersionText();
  test::TTempDir empty;
  TLibRawLoader missing({empty.File("libraw.so.20")});
  EXPECT_EQ(LibRawVersionText(missing), "LibRaw");
}

}  // namespace
}  // namespace orvid
