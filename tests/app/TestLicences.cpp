// The licence texts next to the program cover everything it is made of: the libraries the built
// program links (its dynamic section) and the outside code it compiles in (the headers its
// objects include, any static library it links), each mapped to its Debian source package.
#include <gtest/gtest.h>

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "app/UFormAbout.h"
#include "fixtures/RunProgram.h"
#include "fixtures/TempDir.h"

namespace orvid {
namespace {

namespace fs = std::filesystem;

template <typename T>
bool ReadAt(const std::string& bytes, std::uint64_t offset, T& out) {
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return false;
  std::memcpy(&out, bytes.data() + offset, sizeof(T));
  return true;
}

// The names in the DT_NEEDED entries of a 64-bit ELF program.
std::vector<std::string> NeededLibraries(const std::string& path) {
  const std::string bytes = test::ReadFile(path);
  Elf64_Ehdr header{};
  if (!ReadAt(bytes, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64)
    return {};
  std::vector<Elf64_Phdr> segments;
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    if (!ReadAt(bytes, header.e_phoff + std::uint64_t{i} * header.e_phentsize, segment)) return {};
    segments.push_back(segment);
  }
  // The string table is named by its address: its place in the file is that of its segment.
  auto fileOffset = [&](std::uint64_t address) -> std::uint64_t {
    for (const Elf64_Phdr& s : segments)
      if (s.p_type == PT_LOAD && address >= s.p_vaddr && address - s.p_vaddr < s.p_filesz)
        return address - s.p_vaddr + s.p_offset;
    return bytes.size();
  };
  std::vector<std::uint64_t> needed;
  std::uint64_t strings = 0;
  for (const Elf64_Phdr& s : segments) {
    if (s.p_type != PT_DYNAMIC) continue;
    for (std::uint64_t at = s.p_offset; at + sizeof(Elf64_Dyn) <= s.p_offset + s.p_filesz; at += sizeof(Elf64_Dyn)) {
      Elf64_Dyn entry{};
      if (!ReadAt(bytes, at, entry) || entry.d_tag == DT_NULL) break;
      if (entry.d_tag == DT_NEEDED) needed.push_back(entry.d_un.d_val);
      if (entry.d_tag == DT_STRTAB) strings = fileOffset(entry.d_un.d_ptr);
    }
  }
  std::vector<std::string> names;
  for (std::uint64_t offset : needed) {
    if (strings + offset >= bytes.size()) return {};
    names.emplace_back(bytes.c_str() + strings + offset);
  }
  return names;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// "libz.so.1" or "/usr/include/zlib.h" to the binary packages that hold it, by "dpkg -S" (a
// name is looked for in any folder). Paths no package holds are left out.
std::map<std::string, std::set<std::string>> OwningPackages(const std::vector<std::string>& patterns) {
  std::map<std::string, std::set<std::string>> owners;
  for (std::size_t from = 0; from < patterns.size(); from += 500) {
    std::vector<std::string> argv = {"dpkg", "-S"};
    for (std::size_t i = from; i < std::min(patterns.size(), from + 500); ++i)
      argv.push_back(patterns[i].starts_with("/") ? patterns[i] : "*/" + patterns[i]);
    // "libfoo1:amd64, libfoo-dev:amd64: /usr/lib/x86_64-linux-gnu/libfoo.so.1"
    for (const std::string& line : Lines(test::RunProgram(argv).Output)) {
      const std::size_t colon = line.find(": /");
      if (colon == std::string::npos || line.starts_with("diversion") || line.starts_with("dpkg")) continue;
      const std::string file = line.substr(colon + 2);
      // A cross compiler's sysroot ("/usr/aarch64-linux-gnu/lib/libc.so.6") holds libraries of
      // the same names that this program never loads.
      if (std::regex_search(file, std::regex("^/usr/[a-z0-9_]+-linux-[a-z]+/"))) continue;
      std::string key = file;
      for (const std::string& p : patterns)
        if (!p.starts_with("/") && file.ends_with("/" + p)) key = p;
      std::istringstream packages(line.substr(0, colon));
      for (std::string package; std::getline(packages, package, ',');) {
        package.erase(0, package.find_first_not_of(' '));
        owners[key].insert(package.substr(0, package.find(':')));
      }
    }
  }
  return owners;
}

// Binary package to its source package ("zlib1g" to "zlib").
std::map<std::string, std::string> SourcePackages(const std::set<std::string>& packages) {
  std::vector<std::string> argv = {"dpkg-query", "-W", "-f=${binary:Package} ${source:Package}\\n"};
  argv.insert(argv.end(), packages.begin(), packages.end());
  std::map<std::string, std::string> sources;
  for (const std::string& line : Lines(test::RunProgram(argv).Output)) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    const std::string binary = line.substr(0, space);
    sources[binary.substr(0, binary.find(':'))] = line.substr(space + 1);
  }
  return sources;
}

// What comes with the compiler and the system itself: the C library, the C++ standard library and
// the compiler's support and sanitizer headers, under terms that ask nothing of a program using
// them (the system library exception, the GCC Runtime Library Exception), and the kernel's headers.
bool IsToolchain(const std::string& source) {
  return source == "glibc" || source == "linux" || source.starts_with("gcc-") ||
         source.starts_with("llvm-toolchain-");
}

std::vector<std::string> RunLines(const std::vector<std::string>& argv) {
  const test::TProgramRun run = test::RunProgram(argv);
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  return Lines(run.Output);
}

TEST(Licences, EveryLinkedOrCompiledInComponentHasItsText) {
  // What the program is made of: the libraries it needs at start, and the files from outside the
  // project that its objects were compiled from or linked with.
  const std::vector<std::string> needed = NeededLibraries(ORVID_EXE);
  ASSERT_GE(needed.size(), 10u);
  std::set<std::string> outside;
#ifdef ORVID_NINJA
  const fs::path build = fs::canonical(ORVID_BUILD_DIR);
  std::vector<std::string> objects;
  for (const std::string& input : RunLines({ORVID_NINJA, "-C", build.string(), "-t", "inputs", "orvid"})) {
    if (input.ends_with(".o")) objects.push_back(input);
    if (input.starts_with("/") && input.ends_with(".a")) outside.insert(input);
  }
  // Fewer objects in a build that compiles its sources in batches, but never a handful.
  ASSERT_GE(objects.size(), 50u);
  std::vector<std::string> deps = {ORVID_NINJA, "-C", build.string(), "-t", "deps"};
  deps.insert(deps.end(), objects.begin(), objects.end());
  for (const std::string& line : RunLines(deps)) {
    if (!line.starts_with("    /")) continue;
    const fs::path file = fs::path(line.substr(4)).lexically_normal();
    if (!file.string().starts_with(build.string() + "/") && !file.string().starts_with(ORVID_SOURCE_DIR "/"))
      outside.insert(file.string());
  }
  // A JSON parser of the headers, at least, is compiled in.
  ASSERT_TRUE(std::any_of(outside.begin(), outside.end(), [](const std::string& f) { return f.ends_with("/json.hpp"); }));
#else
  GTEST_SKIP() << "The headers compiled in are read from a Ninja build's dependency log.";
#endif

  std::vector<std::string> patterns(needed.begin(), needed.end());
  patterns.insert(patterns.end(), outside.begin(), outside.end());
  const std::map<std::string, std::set<std::string>> owners = OwningPackages(patterns);
  std::set<std::string> binaries;
  for (const auto& [file, packages] : owners) binaries.insert(packages.begin(), packages.end());

  // The licence texts next to the built program, each made from one package's copyright file.
  std::map<std::string, std::string> licensed;  // source package -> file in "licenses"
  const std::regex from(R"re(Debian package "([^"]+)")re");
  std::map<std::string, std::string> fileOfPackage;
  for (const auto& entry : fs::directory_iterator(fs::path(ORVID_BUILD_DIR) / "licenses")) {
    const std::string text = test::ReadFile(entry.path().string());
    std::smatch m;
    const std::string first = text.substr(0, text.find('\n'));
    ASSERT_TRUE(std::regex_search(first, m, from)) << entry.path();
    fileOfPackage[m[1]] = entry.path().filename().string();
    binaries.insert(m[1]);
  }
  const std::map<std::string, std::string> source = SourcePackages(binaries);
  // The source package of a package that holds `file`; when dpkg-query knows none, a failure that
  // names the package (once) and the first file it holds.
  std::set<std::string> unknown;
  const auto sourceOf = [&](const std::string& package, const std::string& file) -> const std::string* {
    const auto it = source.find(package);
    if (it != source.end()) return &it->second;
    if (unknown.insert(package).second)
      ADD_FAILURE() << "package " << package << " (holding " << file << "): dpkg-query gives no source package";
    return nullptr;
  };
  for (const auto& [package, file] : fileOfPackage)
    if (const std::string* src = sourceOf(package, "licenses/" + file)) licensed[*src] = file;

  // Each linked library and each package whose code is compiled in has its text.
  for (const std::string& name : needed) {
    ASSERT_TRUE(owners.count(name)) << name << ": no Debian package holds it";
    for (const std::string& package : owners.at(name)) {
      const std::string* src = sourceOf(package, name);
      if (src == nullptr) continue;
      EXPECT_TRUE(IsToolchain(*src) || licensed.count(*src))
          << name << " (package " << package << ", source " << *src << ") is linked but has no licence text";
    }
  }
  std::set<std::string> compiledIn;
  for (const std::string& file : outside) {
    ASSERT_TRUE(owners.count(file)) << file << ": no Debian package holds it";
    for (const std::string& package : owners.at(file))
      if (const std::string* src = sourceOf(package, file); src != nullptr && !IsToolchain(*src))
        compiledIn.insert(*src);
  }
  for (const std::string& src : compiledIn)
    EXPECT_TRUE(licensed.count(src)) << "code of " << src << " is compiled in but has no licence text";

  // And the about box names each text.
  std::set<std::string> named;
  for (const TAboutComponent& c : kAboutComponents) named.insert(c.LicenseFile);
  for (const auto& [src, file] : licensed) EXPECT_TRUE(named.count(file)) << file;
}

}  // namespace
}  // namespace orvid
