/*
 * Builds a one-line description of the system from an os-release file and uname. OsVersionText
 * gathers the raw values and OsVersionTextOf composes them without asking the system, so that part
 * works on any given text. A value that cannot be had travels as an empty string and is left out
 * or replaced by the next choice.
 */
#include "app/UOsVersion.h"

#include <sys/utsname.h>

#include <map>

#include "core/UFileUtil.h"
#include "core/UText.h"

namespace orvid {
namespace {

// One value of an os-release file: unquoted, or in double or single quotes with backslash
// escapes; control characters are dropped.
std::string Unquote(std::string_view v) {
  std::string out;
  if (!v.empty() && (v.front() == '"' || v.front() == '\'')) {
    const char q = v.front();
    // Ends at the first unescaped quote of the opening kind; whatever follows it is dropped.
    for (std::size_t i = 1; i < v.size() && v[i] != q; ++i) {
      if (v[i] == '\\' && i + 1 < v.size()) ++i;
      out += v[i];
    }
  } else {
    out = std::string(v);
  }
  std::string clean;
  // The cast keeps UTF-8 bytes from 128 up, which would be negative and so dropped where char is
  // signed.
  for (char c : out)
    if (static_cast<unsigned char>(c) >= 32 && c != 127) clean += c;
  return Trim(clean);
}

std::map<std::string, std::string> ParseOsRelease(std::string_view text) {
  std::map<std::string, std::string> out;
  for (const std::string& raw : SplitText(text, '\n')) {
    const std::string line = Trim(raw);
    // The first equals sign splits the line, so a value may hold more of them; a repeated key
    // keeps its last value.
    const std::size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    out[line.substr(0, eq)] = TruncateUtf16(Unquote(std::string_view(line).substr(eq + 1)), 200);
  }
  return out;
}

}  // namespace

std::string OsVersionTextOf(std::string_view osRelease, const std::string& sysName, const std::string& release,
                            const std::string& machine) {
  const auto values = ParseOsRelease(osRelease);
  auto get = [&](const char* k) {
    const auto it = values.find(k);
    return it == values.end() ? std::string() : it->second;
  };
  std::string name = get("PRETTY_NAME");
  // Trimmed because either part may be missing: NAME=Debian alone gives "Debian" without a
  // trailing blank.
  if (name.empty()) name = Trim(get("NAME") + " " + get("VERSION"));
  if (name.empty()) name = sysName.empty() ? "Linux" : sysName;
  std::string details;
  if (!release.empty()) details = "Kernel " + release;
  if (!machine.empty()) details += (details.empty() ? "" : ", ") + machine;
  return details.empty() ? name : name + " (" + details + ")";
}

std::string OsVersionText() {
  std::string text;
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    if (auto bytes = TryReadFileBytes(path, 64 * 1024)) {
      text = std::move(*bytes);
      break;
    }
  }
  struct utsname u {};
  if (::uname(&u) != 0) return OsVersionTextOf(text, "", "", "");
  return OsVersionTextOf(text, u.sysname, u.release, u.machine);
}

}  // namespace orvid
