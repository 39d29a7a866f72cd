#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "Support.h"
#include "presets/UPresetImport.h"
#include "presets/UZipArchive.h"

// ZIP archives as anyone may have made them: the reader on its own, then the whole import, which
// opens nested archives in temporary folders of the work folder.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("TMPDIR", orvid::fuzz::WorkFolder().c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvid;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    const TZipReader zip(std::make_unique<TZipMemorySource>(bytes));
    for (const TZipEntry& e : zip.Entries()) {
      try {
        const std::string content = zip.Read(e, 1u << 20);
        if (content.size() != e.Size) std::abort();
      } catch (const EZipError&) {
      }
    }
  } catch (const EZipError&) {
  }
  const TImportResult r = ImportPresets(fuzz::WriteInput("input.zip", data, size));
  if (r.Collections.size() > static_cast<std::size_t>(kMaxImportPresets)) std::abort();
  return 0;
}
