#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvid {

// The program's settings of glibc's malloc:
// - huge-page advice for large blocks: LibRaw's buffers (a develop touches some 400 MB of fresh
//   memory) come from that malloc, and the first touch of such memory then takes one page fault
//   per 2 MiB instead of one per 4 KiB. Only the GLIBC_TUNABLES variable switches it on, and
//   glibc reads that once, when the process starts: for it alone the program starts once more;
// - a fixed threshold for blocks mapped on their own. By default glibc raises it to the largest
//   block freed (up to 32 MiB) and keeps freed blocks below it in the heap of the thread that
//   freed them, where nothing counts them: a session of photo switches kept some 130 MB there.
//   From 8 MiB up (the pictures of the pixel-buffer pool, which keeps them within the photo
//   cache's budget, and LibRaw's picture buffers) a block is mapped on its own and goes back when
//   freed; smaller ones, as LibRaw's demosaic buffers of 6.8 MB a thread, stay in the heaps for
//   the next develop, with up to 16 MiB kept free on top of a heap. mallopt sets both thresholds
//   in the running process.
// A tunable the user names in GLIBC_TUNABLES stands, whatever its value.

// The tunable that switches the advice on (with the value 1).
inline constexpr std::string_view HugePageTunable = "glibc.malloc.hugetlb";
// The tunables of the two thresholds, which mallopt sets instead unless the user named them.
inline constexpr std::string_view MmapThresholdTunable = "glibc.malloc.mmap_threshold";
inline constexpr std::string_view TrimThresholdTunable = "glibc.malloc.trim_threshold";
inline constexpr std::size_t ProgramMmapThreshold = std::size_t(8) << 20;
inline constexpr std::size_t ProgramTrimThreshold = std::size_t(16) << 20;

// Whether a GLIBC_TUNABLES text ("name=value:name=value") names the tunable, whatever its value.
bool NamesTunable(std::string_view tunables, std::string_view name);

// The GLIBC_TUNABLES text of the second start: `current` (null when the variable is not set)
// with the huge-page advice added. Nothing when there is nothing to add (no `hugePages`, or
// `current` names it already): then there is no second start.
std::optional<std::string> ProgramTunables(const char* current, bool hugePages);

// A mallopt parameter (M_MMAP_THRESHOLD...) and its value.
struct TMallocOption {
  int Param = 0;
  int Value = 0;
};
// What mallopt sets: each threshold that `current`, the user's GLIBC_TUNABLES, does not name.
std::vector<TMallocOption> ProgramMallocOptions(const char* current);

// Whether the kernel gives huge pages where they are advised, from the text of
// /sys/kernel/mm/transparent_hugepage/enabled ("always [madvise] never": the bracketed one holds).
bool HugePagesOnAdvice(std::string_view enabledText);

// Whether a glibc of this version ("2.36") knows the huge-page tunable: 2.35 and later.
bool GlibcKnowsHugePageTunable(std::string_view version);

// Both of the above, for this machine's kernel and glibc.
bool HugePageAdviceUsable();

// ProgramTunables for this machine.
std::optional<std::string> ProgramTunablesHere(const char* current);

// The file to start the program from again: the one the link to the running program (`link`,
// /proc/self/exe) names, so that the new start keeps the program's name in ps, top and pgrep,
// while that path still holds the very file that runs (same device and inode); else the link
// itself (the file was replaced or deleted since the start).
std::string RestartPath(const char* link = "/proc/self/exe");

// Sets the program's malloc options with mallopt and starts the program once more, keeping its
// arguments, when the huge-page advice is usable and not set yet and the process is not
// privileged. Call first thing in main, before any thread or file exists, with main's own argv.
// Returns when there is no second start, after the second start (the environment then reads as
// it did before the first: programs started from here see the user's own), or when the new start
// failed (nothing changed but the options).
void StartWithMallocTunables(char** argv);

}  // namespace orvid
