/*
 * Gives preset tests a fixture whose XDG_DATA_HOME points at a temporary folder, plus small
 * helpers for snapshot values and file times.
 */
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fixtures/TempDir.h"
#include "presets/UPresets.h"

namespace orvid::test {

// Every test gets an application folder of its own.
class TPresetFolderTest : public ::testing::Test {
 protected:
  TTempDir Dir;
  // Must stay below Dir: members are built in declaration order and this initializer calls
  // Dir.Path(). Destruction runs the other way round, so this object goes before the folder does.
  TScopedEnv Profile{"XDG_DATA_HOME", Dir.Path().c_str()};

  static std::string CategoryFile(TPresetCategory c, const std::string& rel) {
    return PresetCategoryFolder(c) + "/" + rel;
  }
};

inline TSnapshotValue NumberValue(std::string key, double v) {
  TSnapshotValue s;
  s.Key = std::move(key);
  s.Value.Num = v;
  return s;
}

inline TSnapshotValue JsonValue(std::string key, std::string text) {
  TSnapshotValue s;
  s.Key = std::move(key);
  s.Value.Kind = TEditValueKind::evJson;
  s.Value.Text = std::move(text);
  return s;
}

inline std::filesystem::file_time_type MTime(const std::string& path) {
  return std::filesystem::last_write_time(path);
}

}  // namespace orvid::test
