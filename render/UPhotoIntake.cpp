#include "render/UPhotoIntake.h"

#include <mutex>
#include <unordered_map>

#include "core/UVirtualCopy.h"
#include "decode/ULibRaw.h"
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

// A look's judgement, unless a decode's of the same file state came meanwhile: what a decode found
// knows more than a look. The judgement that stands.
bool RememberLook(const std::string& file, TJudgement judgement) {
  TJudged& j = Judged();
  std::lock_guard<std::mutex> guard(j.Lock);
  const auto it = j.Files.find(file);
  if (it != j.Files.end() && it->second.FileState == judgement.FileState) return it->second.Develops;
  if (j.Files.size() >= kJudgedLimit && it == j.Files.end()) j.Files.clear();
  j.Files[file] = judgement;
  return judgement.Develops;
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
  const TFileLook look = LookAtPhotoFile(id);
  // A file that cannot be examined or read is looked at again each time (it may come back).
  if (look == TFileLook::flUnknown || state.empty()) return look != TFileLook::flNoPicture;
  return RememberLook(file, {state, look == TFileLook::flDevelops});
}

std::optional<bool> TPhotoIntake::Known(const std::string& id) {
  TJudged& j = Judged();
  std::lock_guard<std::mutex> guard(j.Lock);
  const auto it = j.Files.find(KeyPath(id));
  if (it == j.Files.end()) return std::nullopt;
  return it->second.Develops;
}

void TPhotoIntake::Developed(const std::string& id) {
  const std::string state = PhotoFileState(id);
  if (!id.empty() && !state.empty()) Remember(KeyPath(id), {state, true});
}

void TPhotoIntake::Failed(const std::string& id, const TErrorCause& cause) {
  if (!IsFileFault(cause)) return;
  const std::string state = PhotoFileState(id);
  if (!id.empty() && !state.empty()) Remember(KeyPath(id), {state, false});
}

bool TPhotoIntake::IsFileFault(const TErrorCause& cause) {
  switch (cause.Kind) {
    case TCauseKind::ckUnreadable:
      return true;
    case TCauseKind::ckRawLibrary:
      switch (cause.Code) {
        // The process's memory, the time given, the disk, a cancel: not the file's.
        case kRawCodeOpenTimedOut:
        case LIBRAW_UNSUFFICIENT_MEMORY:
        case LIBRAW_IO_ERROR:
        case LIBRAW_CANCELLED_BY_CALLBACK:
        case LIBRAW_TOO_BIG:
        case LIBRAW_MEMPOOL_OVERFLOW:
        case LIBRAW_INPUT_CLOSED:
        case LIBRAW_OUT_OF_ORDER_CALL:
          return false;
        default:
          return true;
      }
    case TCauseKind::ckNone:
    case TCauseKind::ckSystem:
    case TCauseKind::ckTimeOut:
    case TCauseKind::ckTooLarge:
      return false;
  }
  return false;
}

}  // namespace orvid
