#include <gtest/gtest.h>

#include <fcntl.h>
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
#include <fstream>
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

TEST(HugePages, TunablesKeepWhatTheySayAndLeaveAChoiceMadeOutside) {
  const std::string ours = "glibc.malloc.mmap_threshold=8388608:glibc.malloc.trim_threshold=16777216";
  struct TCase {
    const char* current;
    bool hugePages;
    std::optional<std::string> expected;
  };
  const TCase cases[] = {
      {nullptr, true, "glibc.malloc.hugetlb=1:" + ours},
      {"", true, "glibc.malloc.hugetlb=1:" + ours},
      {nullptr, false, ours},
      {"glibc.malloc.arena_max=2", true, "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1:" + ours},
      {"glibc.malloc.arena_max=2:glibc.malloc.tcache_count=0", true,
       "glibc.malloc.arena_max=2:glibc.malloc.tcache_count=0:glibc.malloc.hugetlb=1:" + ours},
      // A value set outside stands; the others are still added.
      {"glibc.malloc.hugetlb=0", true, "glibc.malloc.hugetlb=0:" + ours},
      {"glibc.malloc.mmap_threshold=1048576", true,
       "glibc.malloc.mmap_threshold=1048576:glibc.malloc.hugetlb=1:glibc.malloc.trim_threshold=16777216"},
      {"glibc.malloc.arena_max=2:glibc.malloc.hugetlb=2:glibc.malloc.trim_threshold=0:glibc.malloc.mmap_threshold=0",
       true, std::nullopt},
      {"glibc.malloc.mmap_threshold=1:glibc.malloc.trim_threshold=2", false, std::nullopt},
      // Only the whole name counts.
      {"glibc.malloc.hugetlbx=0", true, "glibc.malloc.hugetlbx=0:glibc.malloc.hugetlb=1:" + ours},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(ProgramTunables(c.current, c.hugePages), c.expected)
        << (c.current ? c.current : "(unset)") << (c.hugePages ? " with" : " without") << " huge pages";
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

// Runs only in the child the tests below start (and in its second start): records each start,
// then what the environment says once the call returned, whether a 2 MiB block (a thread's
// demosaic buffer) comes from a heap (by default glibc maps anything from 128 KiB on its own),
// whether glibc's malloc asks for huge pages for a large block, and whether a 9 MiB block still
// gets a mapping of its own after a 30 MiB one was freed (by default glibc then serves it from a
// heap).
TEST(HugePagesChild, DISABLED_Start) {
  const char* report = std::getenv(kReportVariable);
  if (report == nullptr) return;
  Append(report, "start");
  std::string exe = "/proc/self/exe", filter = kChildFilter, disabled = "--gtest_also_run_disabled_tests";
  char* args[] = {exe.data(), filter.data(), disabled.data(), nullptr};
  StartWithMallocTunables(args);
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

// The child's report; `tunables` null leaves GLIBC_TUNABLES unset.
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
  std::string exe = "/proc/self/exe", filter = kChildFilter, disabled = "--gtest_also_run_disabled_tests";
  char* args[] = {exe.data(), filter.data(), disabled.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int err = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, args, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return "not started: " + std::string(std::strerror(err));
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "ended with status " + std::to_string(status);
  return test::ReadFile(report);
}

// The program starts once more with its tunables, keeping what GLIBC_TUNABLES already said:
// glibc's malloc then asks for huge pages for large blocks where the machine can use the advice,
// keeps blocks below 8 MiB in its heaps and maps larger ones on their own; once restarted the environment reads as before. A value
// chosen outside stands; with every one of them chosen there is no restart.
TEST(HugePages, TheProgramStartsOnceMoreWithItsTunables) {
  const bool machine = getauxval(AT_SECURE) == 0 && GlibcKnowsHugePageTunable(gnu_get_libc_version());
  const bool huge = HugePageAdviceUsable();
  struct TCase {
    const char* tunables;
    bool restart;
    bool advised;  // the huge-page advice, where the machine can use it
    bool own;      // a 9 MiB block mapped on its own
    bool fixed;    // the threshold chosen outside
  };
  const TCase cases[] = {
      {nullptr, true, true, true, false},
      {"glibc.malloc.arena_max=2", true, true, true, false},
      {"glibc.malloc.hugetlb=0", true, false, true, false},
      {"glibc.malloc.hugetlb=1:glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=0", false, true,
       false, true},
  };
  for (const TCase& c : cases) {
    const std::string given = c.tunables != nullptr ? c.tunables : "(unset)";
    const bool restart = machine && c.restart;
    const bool advised = huge && c.advised && (restart || !c.restart);
    const bool own = restart && c.own;
    const std::string expected = std::string(restart ? "start\nstart\n" : "start\n") + "after tunables=" + given +
                                 " before=(unset) 2MiB=" + (restart || c.fixed ? "heap" : "own") +
                                 " advised=" + (advised ? "yes" : "no") + " 9MiB=" +
                                 (own ? "own" : "heap") + "\n";
    EXPECT_EQ(RunChild(c.tunables), expected) << given;
  }
}

}  // namespace
}  // namespace orvid
