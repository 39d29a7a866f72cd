/*
 * Reads and writes the settings as one JSON object and holds the instance the process shares. Load
 * resets the values to defaults, then takes over the members that pass their type and range
 * checks; Save builds the object afresh from memory. The two are tied by readFailed_: a Load that
 * could not read the file makes Save raise until another Load clears it.
 */
#include "core/UJson.h"
#include "core/USettings.h"

#include <limits>
#include <memory>

#include "core/UAppFolder.h"
#include "core/UFileMoves.h"
#include "core/UFileUtil.h"

namespace orvid {
namespace {

constexpr std::int64_t kIntMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kIntMax = std::numeric_limits<std::int32_t>::max();

// Null when the member is absent, so callers can test presence and type in one condition.
const TJson* Member(const TJson& object, const char* name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::unique_ptr<TAppSettings>& Instance() {
  static std::unique_ptr<TAppSettings> instance;
  return instance;
}

}  // namespace

TAppSettings::TAppSettings(std::string fileName) : fileName_(std::move(fileName)) {}

std::string TAppSettings::DefaultFileName() { return JoinPath(AppDataFolder(), "settings.json"); }

void TAppSettings::ReadMembers(const TJson& root) {
  if (const TJson* v = Member(root, "language"); v && v->is_string()) languageCode_ = v->get<std::string>();
  if (const TJson* v = Member(root, "catalog"); v && v->is_string()) catalogName_ = v->get<std::string>();
  if (const TJson* v = Member(root, "thumbSize")) {
    // A value that does not convert within the 32-bit range gives 0, as an absent member does.
    const auto n = JsonToInt(*v, kIntMin, kIntMax);
    thumbSize_ = n ? static_cast<std::int32_t>(*n) : 0;
  }
  if (const TJson* w = Member(root, "window"); w && w->is_object()) {
    std::int64_t box[4] = {};
    bool ok = true;
    const char* names[4] = {"x", "y", "w", "h"};
    for (int i = 0; i < 4 && ok; ++i) {
      const TJson* v = Member(*w, names[i]);
      const auto n = v ? JsonToInt(*v, kIntMin, kIntMax) : std::nullopt;
      ok = n.has_value();
      if (ok) box[i] = *n;
    }
    // The four numbers count only together: with w 150 and h 800 the whole box is dropped and
    // Valid stays false. x and y may be negative.
    ok = ok && box[2] >= 200 && box[2] <= 20000 && box[3] >= 200 && box[3] <= 20000;
    if (ok) {
      window_.Valid = true;
      window_.Left = static_cast<std::int32_t>(box[0]);
      window_.Top = static_cast<std::int32_t>(box[1]);
      window_.Width = static_cast<std::int32_t>(box[2]);
      window_.Height = static_cast<std::int32_t>(box[3]);
      const TJson* m = Member(*w, "maximized");
      window_.Maximized = m && m->is_boolean() && m->get<bool>();
    }
  }
  if (const TJson* p = Member(root, "prefs"); p && p->is_object()) prefs_.LoadFrom(p);
}

void TAppSettings::Load() {
  languageCode_.clear();
  catalogName_.clear();
  thumbSize_ = 0;
  window_ = TSavedWindow{};
  prefs_.Clear();
  firstRun_ = false;
  readFailed_.clear();
  std::string text;
  try {
    text = ReadFileBytes(fileName_, 16u << 20);
  } catch (const EFileIoError& e) {
    // An absent file leaves readFailed_ empty, so Save may create it; other I/O errors block
    // saving.
    if (e.Missing()) firstRun_ = true;
    else readFailed_ = e.what();
    return;
  } catch (const EFileError& e) {
    // No regular file, or far too large to be ours: nothing to judge, nothing to replace.
    readFailed_ = e.what();
    return;
  }
  try {
    const std::optional<TJson> root = TryParseJson(text);
    if (!root || !root->is_object()) {
      // readFailed_ stays empty here, so a later Save may replace the damaged file.
      QuarantineFile(fileName_);
      return;
    }
    ReadMembers(*root);
  } catch (const std::exception&) {
    QuarantineFile(fileName_);
    languageCode_.clear();
  }
}

void TAppSettings::Save() const {
  // Defaults in memory must never take the place of settings that were only unreadable for a moment.
  if (!readFailed_.empty())
    throw EFileError(readFailed_ + "; the settings of this session are not saved over it");
  // Built from nothing: members of the old file that are not written here do not reach the new
  // one.
  TJson root = TJson::object();
  root["version"] = 1;
  root["language"] = languageCode_;
  root["catalog"] = catalogName_;
  root["thumbSize"] = thumbSize_;
  if (window_.Valid) {
    TJson w = TJson::object();
    w["x"] = window_.Left;
    w["y"] = window_.Top;
    w["w"] = window_.Width;
    w["h"] = window_.Height;
    w["maximized"] = window_.Maximized;
    root["window"] = std::move(w);
  }
  root["prefs"] = prefs_.ToJson();
  SaveTextAtomic(fileName_, WriteJson(root), /*keepBackup=*/true, /*withBom=*/true);
}

void MigrateOldSettings(const std::string& fileName) {
  try {
    const std::string old = JoinPath(UserProfileFolder(), "Orvid-settings.json");
    if (FileExists(fileName) || !FileExists(old)) return;
    ForceDirectories(ExtractFileDir(fileName));
    MoveFileNoReplace(old, fileName);
    // Reached only when the move raised nothing, so a failed move keeps the old backup too.
    DeleteFileIfExists(old + ".bak");
  } catch (const std::exception&) {
    // The old file stays where it is; the program starts with what it finds.
  }
}

TAppSettings& AppSettings() {
  auto& instance = Instance();
  if (!instance) {
    const std::string name = TAppSettings::DefaultFileName();
    instance = std::make_unique<TAppSettings>(name);
    // Must come before Load: otherwise Load could find no file, report a first run and leave the
    // old values unread.
    MigrateOldSettings(name);
    instance->Load();
  }
  return *instance;
}

// Changes not saved are lost, and references taken from AppSettings() dangle after this.
void FreeAppSettings() { Instance().reset(); }

}  // namespace orvid
