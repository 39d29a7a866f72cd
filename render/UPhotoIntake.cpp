#include "render/UPhotoIntake.h"

#include <mutex>
#include <unordered_map>

#include "core/UVirtualCopy.h"
#include "decode/URasterSource.h"
#include "decode/URawDataCheck.h"
#include "develop/UWhiteBalance.h"
#include "render/UDevelopedCache.h"

namespace orvid {
namespace {

// Files judged before; a folder holds rarely more, and a full table starts again.
constexpr std::size_t kJudgedLimit = 8192;

struct TJudgement {
  std::string FileState;  // PhotoFileState when judged
  bool Develops = true;
};

struct TJudged {
  std::mutex Lock;
  std::unordered_map<std::string, TJudgement> Files;  // by the file's path
};

TJudged& Judged() {
  static TJudged judged;
  return judged;
}

void Remember(const std::string& file, TJudgement judgement) {
  TJudged& j = Judged();
  std::lock_guard<std::mutex> guard(j.Lock);
  if (j.Files.size() >= kJudgedLimit && !j.Files.count(file)) j.Files.clear();
  j.Files[file] = std::move(judgement);
}

}  // namespace

TEditKind TPhotoIntake::KindOf(const std::string& id) {
  return EditKindOf(WhiteBalanceInfoFor(id, false, TRawMetadata{}));
}

bool TPhotoIntake::Develops(const std::string& id) {
  if (id.empty()) return false;
  const std::string file = KeyPath(id);
  const std::string state = PhotoFileState(id);
  if (!state.empty()) {
    TJudged& j = Judged();
    std::lock_guard<std::mutex> guard(j.Lock);
    const auto it = j.Files.find(file);
    if (it != j.Files.end() && it->second.FileState == state) return it->second.Develops;
  }
  // Judged outside the lock: two threads judging one new file come to the same.
  const bool develops = PhotoFileMayDevelop(id);
  // A file that cannot be examined is looked at again each time (it may come back).
  if (!state.empty()) Remember(file, {state, develops});
  return develops;
}

std::optional<bool> TPhotoIntake::Known(const std::string& id) {
  TJudged& j = Judged();
  std::lock_guard<std::mutex> guard(j.Lock);
  const auto it = j.Files.find(KeyPath(id));
  if (it == j.Files.end()) return std::nullopt;
  return it->second.Develops;
}

void TPhotoIntake::Learned(const std::string& id, bool develops) {
  const std::string state = PhotoFileState(id);
  if (!id.empty() && !state.empty()) Remember(KeyPath(id), {state, develops});
}

}  // namespace orvid
