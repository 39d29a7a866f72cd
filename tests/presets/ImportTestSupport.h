#pragma once
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "PresetTestSupport.h"
#include "fixtures/ZipBuilder.h"
#include "presets/UPresetImport.h"

namespace orvid::test {

// A preset file of our own format, named, setting the exposure.
inline std::string PresetText(const std::string& name, double exposure = 0.5) {
  TPreset p;
  p.Category = TPresetCategory::pcCustom;
  p.Name = name;
  p.Snapshot.Groups = MakeEditGroups({TEditGroup::egTone});
  p.Snapshot.Values = {NumberValue("g.exposure", exposure)};
  return PresetToJson(p);
}

// A preset file that sets nothing and owns no group: imported as skipped.
inline std::string EmptyPresetText(const std::string& name) {
  TPreset p;
  p.Category = TPresetCategory::pcCustom;
  p.Name = name;
  return PresetToJson(p);
}

// Names of the files and folders under a folder, relative, sorted; empty when it is missing.
inline std::vector<std::string> TreeOf(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    out.push_back(std::filesystem::relative(it->path(), folder).string());
  std::sort(out.begin(), out.end());
  return out;
}

// The English messages of the files and entries an import could not use, in order.
inline std::vector<std::string> Messages(const TImportResult& r) {
  std::vector<std::string> out;
  for (const TFailure& f : r.Unreadable) out.push_back(f.Message);
  return out;
}

// An application folder of its own and a temporary folder ($TMPDIR) of its own, so a test sees
// everything an import leaves behind.
class TImportTest : public TPresetFolderTest {
 protected:
  TTempDir Work;  // where the chosen files lie
  TTempDir Tmp;
  TScopedEnv TmpDir{"TMPDIR", Tmp.Path().c_str()};

  std::string Chosen(const std::string& name, const std::string& bytes) {
    const std::string path = Work.File(name);
    WriteFile(path, bytes);
    return path;
  }

  static std::vector<std::string> CollectionNames(const TImportResult& r) {
    std::vector<std::string> out;
    for (const TImportedCollection& c : r.Collections) out.push_back(c.Name);
    return out;
  }

  static std::vector<std::string> PresetNames(const TImportedCollection& c) {
    std::vector<std::string> out;
    for (const TImportedPreset& p : c.Presets) out.push_back(p.Name);
    return out;
  }
};

}  // namespace orvid::test
