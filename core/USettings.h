#pragma once
#include <cstdint>
#include <string>

#include "core/UPreferences.h"

namespace orvid {

// The main window's normal bounds as last saved.
struct TSavedWindow {
  bool Valid = false;
  std::int32_t Left = 0;
  std::int32_t Top = 0;
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  bool Maximized = false;
};

// The settings of the process, kept in "settings.json" in the application folder.
// Belongs to the main thread.
class TAppSettings {
 public:
  explicit TAppSettings(std::string fileName);

  static std::string DefaultFileName();

  // Reads the file; never raises. A file that was read but is not a JSON object is copied to
  // ".bad" and the values stay (or, for a bad value part way, become) the defaults. A file the
  // system could not read leaves the defaults for this session and is never saved over.
  void Load();
  // Writes the file through the safe write, keeping the previous one as ".bak"; raises EFileError,
  // also when the last Load could not read the file.
  void Save() const;

  const std::string& FileName() const { return fileName_; }
  const std::string& LanguageCode() const { return languageCode_; }
  void SetLanguageCode(const std::string& code) { languageCode_ = code; }
  const std::string& CatalogName() const { return catalogName_; }
  void SetCatalogName(const std::string& name) { catalogName_ = name; }
  std::int32_t ThumbSize() const { return thumbSize_; }
  void SetThumbSize(std::int32_t size) { thumbSize_ = size; }
  const TSavedWindow& Window() const { return window_; }
  void SetWindow(const TSavedWindow& window) { window_ = window; }
  TPreferences& Prefs() { return prefs_; }
  const TPreferences& Prefs() const { return prefs_; }
  // True when no settings file existed when it was loaded; stays so for the whole process.
  bool FirstRun() const { return firstRun_; }

 private:
  void ReadMembers(const TJson& root);

  std::string fileName_;
  std::string languageCode_;
  std::string catalogName_;
  std::int32_t thumbSize_ = 0;
  TSavedWindow window_;
  TPreferences prefs_;
  bool firstRun_ = false;
  std::string readFailed_;  // why the file could not be read at the last Load
};

// Moves the settings file an older version kept in the profile folder ("Orvid-settings.json")
// to fileName, when fileName does not exist yet; never overwrites, never raises.
void MigrateOldSettings(const std::string& fileName);

// The process-wide settings, created, migrated and loaded on first use.
TAppSettings& AppSettings();
// Frees the process-wide settings; the next AppSettings() loads them again (process end, tests).
void FreeAppSettings();

}  // namespace orvid
