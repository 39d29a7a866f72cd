#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <malloc.h>
#include <spawn.h>
#include <gnu/libc-version.h>
#include <sys/auxv.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/UHugePages.h"
#include "fixtures/TempDir.h"

extern char** environ;
// glibc's own malloc, which the sanitizer's does not replace.
extern "C" void* __libc_malloc(std::size_t bytes);
extern "C" void __libc_free(void* block);
extern "C" struct mallinfo __libc_mallinfo();

namespace orvid {
namespace {

TEST(HugePages, OnlyTheAdviceIsLeftToTheEnvironmentAndAChoiceMadeOutsideStands) {
  struct TCase {
    const char* current;
    bool hugePages;
    std::optional<std::string> tunables;  // of the second start; none: no second start
    std::vector<int> options;             // what mallopt sets
  };
  const std::vector<int> both = {M_MMAP_THRESHOLD, M_TRIM_THRESHOLD};
  const TCase cases[] = {
      {nullptr, true, "glibc.malloc.hugetlb=1", both},
      {"", true, "glibc.malloc.hugetlb=1", both},
      {nullptr, false, std::nullopt, both},
      {"glibc.malloc.arena_max=2", true, "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1", both},
      {"glibc.malloc.arena_max=2:glibc.malloc.tcache_count=0", true,
       "glibc.malloc.arena_max=2:glibc.malloc.tcache_count=0:glibc.malloc.hugetlb=1", both},
      // A value set outside stands; the others are still set.
      {"glibc.malloc.hugetlb=0", true, std::nullopt, both},
      {"glibc.malloc.mmap_threshold=1048576", true, "glibc.malloc.mmap_threshold=1048576:glibc.malloc.hugetlb=1",
       {M_TRIM_THRESHOLD}},
      {"glibc.malloc.trim_threshold=0", false, std::nullopt, {M_MMAP_THRESHOLD}},
      {"glibc.malloc.arena_max=2:glibc.malloc.hugetlb=2:glibc.malloc.trim_threshold=0:glibc.malloc.mmap_threshold=0",
       true, std::nullopt, {}},
      // Only the whole name counts.
      {"glibc.malloc.hugetlbx=0:glibc.malloc.mmap_threshold_=1", true,
       "glibc.malloc.hugetlbx=0:glibc.malloc.mmap_threshold_=1:glibc.malloc.hugetlb=1", both},
  };
  for (const TCase& c : cases) {
    const std::string given = std::string(c.current ? c.current : "(unset)") + (c.hugePages ? " with" : " without") +
                              " huge pages";
    EXPECT_EQ(ProgramTunables(c.current, c.hugePages), c.tunables) << given;
    std::vector<int> params;
    for (const TMallocOption& o : ProgramMallocOptions(c.current)) {
      params.push_back(o.Param);
      EXPECT_EQ(o.Value, o.Param == M_MMAP_THRESHOLD ? 8 << 20 : 16 << 20) << given;
    }
    EXPECT_EQ(params, c.options) << given;
  }
}

// The second start takes the running program's own file, which keeps its name; a file that is
// no longer the one running (replaced or deleted) leaves the link.
TEST(HugePages, TheProgramStartsAgainFromItsOwnFileWhileItIsStillThere) {
  EXPECT_EQ(RestartPath(), std::filesystem::read_symlink("/proc/self/exe").string());
  test::TTempDir dir;
  const std::string program = dir.File("own-program");
  std::filesystem::copy_file("/bin/sleep", program);
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  std::string path = program, seconds = "60";
  char* args[] = {path.data(), seconds.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, args, environ), 0);
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  EXPECT_EQ(RestartPath(link.c_str()), program);
  // Another file under its name.
  test::WriteFile(dir.File("other"), "#!/bin/sh\n");
  std::filesystem::rename(dir.File("other"), program);
  EXPECT_EQ(RestartPath(link.c_str()), link);
  std::filesystem::remove(program);
  EXPECT_EQ(RestartPath(link.c_str()), link);
  // The link of a file gone reads "<path> (deleted)": a file of that name is another one.
  test::WriteFile(program + " (deleted)", "#!/bin/sh\n");
  EXPECT_EQ(RestartPath(link.c_str()), link);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(RestartPath(dir.File("no-such-link").c_str()), dir.File("no-such-link"));
}

TEST(HugePages, KernelAndGlibcThatCanUseTheAdvice) {
  EXPECT_TRUE(HugePagesOnAdvice("always [madvise] never\n"));
  EXPECT_TRUE(HugePagesOnAdvice("[always] madvise never\n"));
  EXPECT_FALSE(HugePagesOnAdvice("always madvise [never]\n"));
  EXPECT_FALSE(HugePagesOnAdvice(""));  // no such file: a kernel without them

  EXPECT_TRUE(GlibcKnowsHugePageTunable("2.35"));
  EXPECT_TRUE(GlibcKnowsHugePageTunable("2.36"));
  EXPECT_TRUE(GlibcKnowsHugePageTunable("3.0"));
  EXPECT_FALSE(GlibcKnowsHugePageTunable("2.34"));
  EXPECT_FALSE(GlibcKnowsHugePageTunable("2.4"));
  EXPECT_FALSE(GlibcKnowsHugePageTunable("2"));
  EXPECT_FALSE(GlibcKnowsHugePageTunable(""));
}

// ---- The start itself, in a process of its own ----

constexpr const char* kReportVariable = "ORVID_TEST_HUGE_PAGE_REPORT";
constexpr const char* kChildFilter = "--gtest_filter=HugePagesChild.DISABLED_Start";

void Append(const std::string& path, const std::string& line) { std::ofstream(path, std::ios::app) << line << "\n"; }

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "(unset)";
}

// Whether the kernel was asked for huge pages for the mapping that holds `address`: its "hg" flag.
bool HugePagesAdvised(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  bool inside = false;
  std::string line;
  while (std::getline(smaps, line)) {
    unsigned long long from = 0, to = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx ", &from, &to) == 2) {
      inside = at >= from && at < to;
    } else if (inside && line.starts_with("VmFlags:")) {
      return (line + " ").find(" hg ") != std::string::npos;
    }
  }
  return false;
}

// The running program's name as ps shows it, and its first argument.
std::string OwnName() {
  std::string name = test::ReadFile("/proc/self/comm");
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

std::vector<std::string> OwnArguments() {
  const std::string text = test::ReadFile("/proc/self/cmdline");
  std::vector<std::string> args;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\0', start), text.size());
    args.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

// Runs only in the child the tests below start (and in its second start): records each start
// with its name, its first argument and the GLIBC_TUNABLES it was started with, then what the
// environment says once the call returned, whether a 2 MiB block (a thread's demosaic buffer)
// comes from a heap (by default glibc maps anything from 128 KiB on its own), whether glibc's
// malloc asks for huge pages for a large block, and whether a 9 MiB block still gets a mapping of
// its own after a 30 MiB one was freed (by default glibc then serves it from a heap).
TEST(HugePagesChild, DISABLED_Start) {
  const char* report = std::getenv(kReportVariable);
  if (report == nullptr) return;
  std::vector<std::string> args = OwnArguments();
  Append(report, "start name=" + OwnName() + " argv0=" + args.at(0) + " tunables=" + Variable("GLIBC_TUNABLES"));
  // Its own arguments, as main passes them.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  StartWithMallocTunables(argv.data());
  const int before = __libc_mallinfo().hblks;
  void* small = __libc_malloc(std::size_t(2) << 20);
  const bool smallOwn = __libc_mallinfo().hblks > before;
  __libc_free(small);
  void* block = __libc_malloc(std::size_t(64) << 20);
  const bool advised = HugePagesAdvised(block);
  __libc_free(block);
  __libc_free(__libc_malloc(std::size_t(30) << 20));
  const int mapped = __libc_mallinfo().hblks;
  void* middle = __libc_malloc(std::size_t(9) << 20);
  const bool own = __libc_mallinfo().hblks > mapped;
  __libc_free(middle);
  Append(report, "after tunables=" + Variable("GLIBC_TUNABLES") + " before=" + Variable("ORVID_TUNABLES_BEFORE") +
                     " 2MiB=" + (smallOwn ? "own" : "heap") + " advised=" + (advised ? "yes" : "no") +
                     " 9MiB=" + (own ? "own" : "heap"));
}

// The child's report; `tunables` null leaves GLIBC_TUNABLES unset. It is started from the test
// program's own file under the first argument "orvid-child".
std::string RunChild(const char* tunables) {
  test::TTempDir dir;
  const std::string report = dir.File("report.txt");
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string item = *e;
    // Its results must not overwrite this program's.
    if (item.starts_with("GTEST_OUTPUT=") || item.starts_with("GLIBC_TUNABLES=") ||
        item.starts_with("ORVID_TUNABLES_BEFORE="))
      continue;
    env.push_back(item);
  }
  env.push_back(std::string(kReportVariable) + "=" + report);
  if (tunables != nullptr) env.push_back(std::string("GLIBC_TUNABLES=") + tunables);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string name = "orvid-child", filter = kChildFilter, disabled = "--gtest_also_run_disabled_tests";
  char* args[] = {name.data(), filter.data(), disabled.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int err = posix_spawn(&pid, exe.c_str(), &actions, nullptr, args, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return "not started: " + std::string(std::strerror(err));
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "ended with status " + std::to_string(status);
  return test::ReadFile(report);
}

// The program sets its thresholds with mallopt and starts once more only for the huge-page
// advice, where the machine can use it: the second start keeps its name and arguments and gets
// only the advice added to what GLIBC_TUNABLES already said; glibc's malloc then asks for huge
// pages for large blocks, keeps blocks below 8 MiB in its heaps and maps larger ones on their
// own; once restarted the environment reads as before. A value chosen outside stands; with the
// advice chosen there is no restart.
TEST(HugePages, TheProgramStartsOnceMoreOnlyForTheAdviceAndKeepsItsName) {
  const bool huge = getauxval(AT_SECURE) == 0 && HugePageAdviceUsable();
  // What ps shows: the file's name, cut to 15 characters.
  const std::string name =
      std::filesystem::read_symlink("/proc/self/exe").filename().string().substr(0, 15);
  struct TCase {
    const char* tunables;
    bool advised;   // the huge-page advice, where the machine can use it
    bool small;     // a 2 MiB block mapped on its own
    bool own;       // a 9 MiB block mapped on its own
  };
  const TCase cases[] = {
      {nullptr, true, false, true},
      {"glibc.malloc.arena_max=2", true, false, true},
      {"glibc.malloc.hugetlb=0", false, false, true},
      {"glibc.malloc.mmap_threshold=1048576", true, true, true},
      {"glibc.malloc.hugetlb=1:glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=0", true, false,
       false},
  };
  for (const TCase& c : cases) {
    const std::string given = c.tunables != nullptr ? c.tunables : "(unset)";
    const std::optional<std::string> second = ProgramTunables(c.tunables, huge);
    std::string expected = "start name=" + name + " argv0=orvid-child tunables=" + given + "\n";
    if (second) expected += "start name=" + name + " argv0=orvid-child tunables=" + *second + "\n";
    expected += "after tunables=" + given + " before=(unset) 2MiB=" + (c.small ? "own" : "heap") +
                " advised=" + (huge && c.advised ? "yes" : "no") + " 9MiB=" + (c.own ? "own" : "heap") + "\n";
    EXPECT_EQ(RunChild(c.tunables), expected) << given;
  }
}

}  // namespace
}  // namespace orvid
