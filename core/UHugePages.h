#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvid {

// glibc's malloc reads its tunables from the GLIBC_TUNABLES variable once, when the process
// starts, so the program starts once more with its own added:
// - huge-page advice for large blocks: LibRaw's buffers (a develop touches some 400 MB of fresh
//   memory) come from that malloc, and the first touch of such memory then takes one page fault
//   per 2 MiB instead of one per 4 KiB;
// - a fixed threshold for blocks mapped on their own. By default glibc raises it to the largest
//   block freed (up to 32 MiB) and keeps freed blocks below it in the heap of the thread that
//   freed them, where nothing counts them: a session of photo switches kept some 130 MB there.
//   From 8 MiB up (the pictures of the pixel-buffer pool, which keeps them within the photo
//   cache's budget, and LibRaw's picture buffers) a block is mapped on its own and goes back when
//   freed; smaller ones, as LibRaw's demosaic buffers of 6.8 MB a thread, stay in the heaps for
//   the next develop, with up to 16 MiB kept free on top of a heap.

// The tunable that switches the advice on (with the value 1).
inline constexpr std::string_view HugePageTunable = "glibc.malloc.hugetlb";
// The threshold from which blocks are mapped on their own, and the free top a heap may keep.
inline constexpr std::string_view MmapThresholdTunable = "glibc.malloc.mmap_threshold";
inline constexpr std::string_view TrimThresholdTunable = "glibc.malloc.trim_threshold";
inline constexpr std::size_t ProgramMmapThreshold = std::size_t(8) << 20;
inline constexpr std::size_t ProgramTrimThreshold = std::size_t(16) << 20;

// The GLIBC_TUNABLES text that adds the program's tunables to `current` (null when the variable
// is not set), keeping what it says: each one that `current` does not name yet, the huge-page
// advice only with `hugePages`. Nothing when there is nothing to add: a choice made outside
// stands, whatever its value.
std::optional<std::string> ProgramTunables(const char* current, bool hugePages);

// Whether the kernel gives huge pages where they are advised, from the text of
// /sys/kernel/mm/transparent_hugepage/enabled ("always [madvise] never": the bracketed one holds).
bool HugePagesOnAdvice(std::string_view enabledText);

// Whether a glibc of this version ("2.36") knows the tunables: 2.35 and later.
bool GlibcKnowsHugePageTunable(std::string_view version);

// Both of the above, for this machine's kernel and glibc.
bool HugePageAdviceUsable();

// ProgramTunables for this machine: nothing when its glibc does not know them.
std::optional<std::string> ProgramTunablesHere(const char* current);

// Starts the program again, once, with its tunables, when they are not all set yet, glibc knows
// them and the process is not privileged. Call first thing in main, before any thread or file
// exists, with main's own argv. Returns when there is nothing to do, after the second start (the
// environment then reads as it did before the first: programs started from here see the user's
// own), or when the new start failed (nothing changed).
void StartWithMallocTunables(char** argv);

}  // namespace orvid
