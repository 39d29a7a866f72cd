#include "render/UDevelopedCache.h"

#include <sys/stat.h>

#include <cassert>
#include <filesystem>
#include <system_error>

#include "core/UAppFolder.h"
#include "core/UErrors.h"
#include "core/UFileUtil.h"
#include "core/UMd5.h"
#include "core/UNumText.h"
#include "core/UVirtualCopy.h"
#include "decode/UJpegCodec.h"
#include "develop/UBgraPicture.h"
#include "render/UEditedPicture.h"

namespace orvid {

namespace {

// Milliseconds from 1899-12-30 to 1970-01-01.
constexpr std::int64_t kEpochOffsetMs = INT64_C(2209161600000);
constexpr std::int64_t kNsPerMs = 1000000;

// Serialises every write and deletion in the developed folder, in this process. Held only around
// file work: a render inside it would let the thread pool stack another store's wait on it.
std::mutex& FolderLock() {
  static std::mutex lock;
  return lock;
}

struct TFileFacts {
  std::int64_t Size = 0;
  std::int64_t MtimeNs = 0;
};

std::optional<TFileFacts> RegularFileFacts(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return TFileFacts{static_cast<std::int64_t>(st.st_size),
                    static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

}  // namespace

std::string DevelopedFolder() { return JoinPath(AppDataFolder(), "developed"); }

std::string PhotoKeyPrefix(const std::string& key) { return PhotoKeyHash(key) + "-"; }

std::string PhotoKeyHash(const std::string& key) {
  std::string full = key;
  if (!key.empty()) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(key, ec);
    if (!ec) full = absolute.lexically_normal().string();
  }
  return Md5Hex(full);
}

std::int64_t FileStampFromNs(std::int64_t mtimeNs) {
  std::int64_t ms = mtimeNs / kNsPerMs;
  std::int64_t rest = mtimeNs % kNsPerMs;
  if (rest < 0) {
    rest += kNsPerMs;
    --ms;
  }
  if (rest > kNsPerMs / 2 || (rest == kNsPerMs / 2 && (ms & 1) != 0)) ++ms;
  return ms + kEpochOffsetMs;
}

std::optional<std::int64_t> FileStamp(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStampFromNs(static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
}

std::string EditFingerprint(const IEditState& state) {
  if (!state || state->IsEmpty()) return {};
  std::string lines;
  for (const std::string& key : state->Keys()) {
    TEditValue value;
    if (!state->ValueOf(key, value)) continue;
    lines += key;
    lines += '=';
    // Numbers as up to 15 significant digits, in exponent form below 0.00001.
    lines += value.Kind == TEditValueKind::evNumber ? FormatGeneral(value.Num, 15, -5) : value.Text;
    lines += '\n';
  }
  return Md5Hex(lines);
}

std::string PhotoFileState(const std::string& key) {
  if (key.empty()) return {};
  const auto facts = RegularFileFacts(KeyPath(key));
  if (!facts) return {};
  return std::to_string(facts->Size) + "|" + std::to_string(FileStampFromNs(facts->MtimeNs));
}

std::string DevelopedFileName(const std::string& key, const IEditState& state) {
  const std::string fingerprint = EditFingerprint(state);
  if (fingerprint.empty()) return {};
  const std::string fileState = PhotoFileState(key);
  if (fileState.empty()) return {};
  const std::string version = fingerprint + "|" + fileState + "|v1";
  return JoinPath(DevelopedFolder(), PhotoKeyPrefix(key) + Md5Hex(version).substr(0, 16) + ".jpg");
}

std::vector<std::uint8_t> ReadDevelopedJpeg(const std::string& key, const IEditState& state) {
  try {
    const std::string name = DevelopedFileName(key, state);
    if (name.empty()) return {};
    const auto bytes = TryReadFileBytes(name, kDevelopedMaxBytes);
    if (!bytes) return {};
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
  } catch (...) {
    return {};
  }
}

void ForgetDeveloped(const std::string& key) {
  try {
    if (key.empty()) return;
    const std::string folder = DevelopedFolder();
    if (!DirectoryExists(folder)) return;
    std::lock_guard<std::mutex> guard(FolderLock());
    DeleteMatchingFiles(folder, PhotoKeyPrefix(key), ".jpg");
  } catch (...) {
    // What could not be deleted stays; its name never matches a current edit again.
  }
}

bool StoreDeveloped(const std::string& key, const IEditState& state, const ILinearImage& linear,
                    const TWhiteBalanceInfo& whiteBalance) {
  try {
    const std::string name = DevelopedFileName(key, state);
    if (name.empty()) return false;
    {
      std::lock_guard<std::mutex> guard(FolderLock());
      if (FileExists(name)) return true;
    }
    IBgraPicture picture;
    if (!RenderEditedPicture(linear, state, whiteBalance, kDevelopedLongSide, picture, nullptr, nullptr, nullptr, key))
      return false;
    const std::vector<std::uint8_t> jpeg = EncodeJpeg(*picture, kDevelopedQuality);
    if (jpeg.empty()) return false;

    std::lock_guard<std::mutex> guard(FolderLock());
    // Another store may have written the same picture meanwhile.
    if (FileExists(name)) return true;
    // The photo's JPEGs of earlier edits or file states go once the new one has its name, so that
    // a stop in between leaves one more picture, never none. One that cannot be deleted stays; its
    // name never matches a current edit again.
    SaveCacheFile(name, jpeg);
    DeleteMatchingFiles(ExtractFileDir(name), PhotoKeyPrefix(key), ".jpg", ExtractFileName(name));
    return true;
  } catch (...) {
    return false;
  }
}

// ---- TDevelopedStore ----

TDevelopedStore::TDevelopedStore(IMainQueue* queue)
    : FLink(std::make_shared<TLink>()), queue_(queue), owner_(std::this_thread::get_id()) {
  if (queue == nullptr) throw EArgumentException("The developed-image store needs a main-thread queue");
  worker_ = std::thread([this] { Execute(); });
}

TDevelopedStore::~TDevelopedStore() {
  CheckThread();
  FLink->Alive = false;
  FOnStored = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void TDevelopedStore::Store(const std::string& key, const IEditState& state, const ILinearImage& linear,
                            const TWhiteBalanceInfo& whiteBalance) {
  CheckThread();
  if (!linear || !state) return;
  {
    std::lock_guard<std::mutex> guard(lock_);
    jobs_.push_back(TJob{key, state, linear, whiteBalance, FOnStored});
  }
  wake_.notify_all();
}

const TDevelopedStored& TDevelopedStore::OnStored() const {
  CheckThread();
  return FOnStored;
}

void TDevelopedStore::SetOnStored(TDevelopedStored handler) {
  CheckThread();
  FOnStored = std::move(handler);
}

void TDevelopedStore::Execute() {
  for (;;) {
    TJob job;
    {
      std::unique_lock<std::mutex> lock(lock_);
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      // Stores asked for before the end still run.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    const bool stored = StoreDeveloped(job.Key, job.State, job.Linear, job.WhiteBalance);
    job.State.reset();
    job.Linear.reset();
    try {
      queue_->Post([link = FLink, handler = std::move(job.Handler), key = std::move(job.Key), stored] {
        if (link->Alive && handler) handler(key, stored);
      });
    } catch (...) {
      // No notice without memory for it; the JPEG is there or not all the same.
    }
  }
}

void TDevelopedStore::CheckThread() const { assert(std::this_thread::get_id() == owner_); }

}  // namespace orvid
