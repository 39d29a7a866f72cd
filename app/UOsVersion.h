#pragma once
#include <string>
#include <string_view>

namespace orvid {

// A description of the running operating system for the log and problem reports, such as
// "Debian GNU/Linux 12 (bookworm) (Kernel 6.1.0-18-amd64, x86_64)". Never fails: what cannot
// be read is left out.
std::string OsVersionText();

// The same from the text of an os-release file and the kernel's name, release and machine.
std::string OsVersionTextOf(std::string_view osRelease, const std::string& sysName, const std::string& release,
                            const std::string& machine);

}  // namespace orvid
