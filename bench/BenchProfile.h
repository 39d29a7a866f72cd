#pragma once
// A private application folder for a benchmark, removed with the object.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace orvid::bench {

struct TBenchProfile {
  std::string Path;
  TBenchProfile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvid-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    Path = pattern;
    ::setenv("XDG_DATA_HOME", Path.c_str(), 1);
  }
  ~TBenchProfile() {
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
  }
  TBenchProfile(const TBenchProfile&) = delete;
  TBenchProfile& operator=(const TBenchProfile&) = delete;
};

}  // namespace orvid::bench
