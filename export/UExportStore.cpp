#include "export/UExportStore.h"

#include "core/UAppFolder.h"
#include "core/UFileUtil.h"
#include "core/UJson.h"
#include "core/UText.h"

#include <mutex>
#include <set>

namespace orvid {
namespace {

// Far beyond any file the export writes; a larger one is not read at all.
constexpr std::uint64_t kMaxStoredBytes = UINT64_C(16) << 20;

enum class TStoredState { Missing, Intact, Damaged, Unreadable };

// Paths whose last read failed: what the caller holds are defaults, not the file's values, so no
// save may replace the file until a read of it succeeds again.
std::mutex gUnreadMutex;
std::set<std::string> gUnread;

void MarkRead(const std::string& path, bool failed) {
  std::lock_guard lock(gUnreadMutex);
  if (failed)
    gUnread.insert(path);
  else
    gUnread.erase(path);
}

bool LastReadFailed(const std::string& path) {
  std::lock_guard lock(gUnreadMutex);
  return gUnread.count(path) != 0;
}

TStoredState Inspect(const std::string& path, const TJsonShapeTest& intact, std::optional<TJson>* doc) {
  if (!FileExists(path)) return TStoredState::Missing;
  const std::optional<std::int64_t> size = FileSize(path);
  if (size && static_cast<std::uint64_t>(*size) > kMaxStoredBytes) return TStoredState::Damaged;
  const std::optional<std::string> text = TryReadFileBytes(path, kMaxStoredBytes);
  if (!text) return TStoredState::Unreadable;
  if (Trim(StripBom(*text)).empty()) return TStoredState::Missing;
  std::optional<TJson> parsed = TryParseJson(*text);
  if (!parsed || !intact(*parsed)) return TStoredState::Damaged;
  if (doc) *doc = std::move(parsed);
  return TStoredState::Intact;
}

}  // namespace

std::optional<TJson> ReadStoredJson(const std::string& path, const TJsonShapeTest& intact) {
  try {
    std::optional<TJson> doc;
    const TStoredState state = Inspect(path, intact, &doc);
    MarkRead(path, state == TStoredState::Unreadable);
    if (state == TStoredState::Damaged) QuarantineFile(path);
    return doc;
  } catch (...) {
    MarkRead(path, true);
    return std::nullopt;
  }
}

bool KeepDamagedStoredJson(const std::string& path, const TJsonShapeTest& intact) {
  try {
    if (LastReadFailed(path)) return false;
    const TStoredState state = Inspect(path, intact, nullptr);
    if (state == TStoredState::Unreadable) return false;
    if (state != TStoredState::Damaged) return true;
    return QuarantineFile(path);
  } catch (...) {
    return false;
  }
}

bool IsValidUtf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    // A replacement character stands for bad bytes unless it was written as itself.
    if (DecodeUtf8(text, pos) == 0xFFFD && text.substr(start, pos - start) != "\xEF\xBF\xBD") return false;
  }
  return true;
}

}  // namespace orvid
