#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace orvid {

// glibc's malloc advises transparent huge pages for its large blocks only when told so by the
// GLIBC_TUNABLES variable, which it reads once, when the process starts. LibRaw's buffers (a
// develop touches some 400 MB of fresh memory) come from that malloc, so the program starts once
// more with the variable set: the first touch of such memory then takes one page fault per 2 MiB
// instead of one per 4 KiB.

// The tunable that switches the advice on (with the value 1).
inline constexpr std::string_view HugePageTunable = "glibc.malloc.hugetlb";

// The GLIBC_TUNABLES text that adds the advice to `current` (null when the variable is not set),
// keeping what it already says; nothing when `current` sets that tunable already, whatever the
// value: a choice made outside stands.
std::optional<std::string> TunablesWithHugePages(const char* current);

// Whether the kernel gives huge pages where they are advised, from the text of
// /sys/kernel/mm/transparent_hugepage/enabled ("always [madvise] never": the bracketed one holds).
bool HugePagesOnAdvice(std::string_view enabledText);

// Whether a glibc of this version ("2.36") knows the tunable: 2.35 and later.
bool GlibcKnowsHugePageTunable(std::string_view version);

// Both of the above, for this machine's kernel and glibc.
bool HugePageAdviceUsable();

// Starts the program again, once, with the advice switched on, when it is not yet, the kernel
// and glibc can use it and the process is not privileged. Call first thing in main, before any
// thread or file exists, with main's own argv. Returns when there is nothing to do, after the
// second start (the environment then reads as it did before the first: programs started from
// here see the user's own), or when the new start failed (nothing changed).
void StartWithHugePageMalloc(char** argv);

}  // namespace orvid
