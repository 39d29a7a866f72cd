#include "Support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace orvid::fuzz {

namespace {

std::string gFolder;

void RemoveFolder() {
  std::error_code ec;
  std::filesystem::remove_all(gFolder, ec);
}

}  // namespace

const std::string& WorkFolder() {
  static const bool made = [] {
    // The run's own folder when the fuzz script gives one (it removes it whatever happens), else
    // one in memory; either way this process's folder goes when it ends.
    const char* given = std::getenv("ORVID_FUZZ_WORK");
    const char* shm = "/dev/shm";
    std::string base = given != nullptr && *given != '\0' ? given
                       : std::filesystem::is_directory(shm) ? shm
                                                           : std::filesystem::temp_directory_path().string();
    gFolder = base + "/orvid-fuzz-" + std::to_string(::getpid());
    std::filesystem::create_directories(gFolder);
    std::atexit(RemoveFolder);
    // Readers that look for the application folder stay inside the work folder.
    ::setenv("XDG_DATA_HOME", gFolder.c_str(), 1);
    return true;
  }();
  (void)made;
  return gFolder;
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
