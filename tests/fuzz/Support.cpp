#include "Support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace orvid::fuzz {

const std::string& WorkFolder() {
  static const std::string folder = [] {
    const char* shm = "/dev/shm";
    std::string base = std::filesystem::is_directory(shm) ? shm : std::filesystem::temp_directory_path().string();
    std::string dir = base + "/orvid-fuzz-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    // Readers that look for the application folder stay inside the work folder.
    ::setenv("USERPROFILE", dir.c_str(), 1);
    return dir;
  }();
  return folder;
}

std::string WriteInput(const std::string& name, const std::uint8_t* data, std::size_t size) {
  const std::string path = WorkFolder() + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f != nullptr) {
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  return path;
}

}  // namespace orvid::fuzz
