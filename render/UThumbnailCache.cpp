#include "render/UThumbnailCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "core/UAppFolder.h"
#include "core/UByteReader.h"
#include "core/UErrors.h"
#include "core/UFileUtil.h"
#include "core/UMd5.h"
#include "decode/UJpegCodec.h"
#include "decode/ULibRaw.h"
#include "render/UDevelopedCache.h"

namespace orvid {

namespace {

constexpr char kMagic[4] = {'O', 'V', 'T', '1'};
constexpr char kExtension[] = ".ovth";
constexpr std::int64_t kSecondsPerDay = 86400;

// Set while a prune runs anywhere in the process.
std::atomic<bool>& PruneRunning() {
  static std::atomic<bool> running{false};
  return running;
}


// A hit moves the file's time to now, at most once a day, so reading usually writes nothing.
void Touch(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  const std::int64_t age = static_cast<std::int64_t>(std::time(nullptr)) - st.st_mtim.tv_sec;
  if (age < kSecondsPerDay && age > -kSecondsPerDay) return;
  const timespec now[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  ::utimensat(AT_FDCWD, path.c_str(), now, 0);
}

bool IsPartFile(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
  return ext == ".part";
}

// Every file below the folder; false when the folder cannot be listed to the end.
bool ListCacheFiles(const std::string& folder, std::vector<TCacheFile>& files) {
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(folder, ec);
  if (ec) return false;
  for (const std::filesystem::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return false;
    struct stat st {};
    // A file that vanished since it was listed is passed over.
    if (::lstat(it->path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    TCacheFile file;
    file.Path = it->path().string();
    file.Size = static_cast<std::int64_t>(st.st_size);
    file.Time = IsPartFile(it->path())
                    ? 0
                    : FileStampFromNs(static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
    files.push_back(std::move(file));
  }
  return !ec;
}

}  // namespace

std::string ThumbnailFolder() { return JoinPath(AppDataFolder(), "thumbs"); }

std::string ThumbnailSubfolder(const std::string& key) {
  return JoinPath(ThumbnailFolder(), PhotoKeyHash(key).substr(0, 2));
}

std::string ThumbnailFileName(const std::string& key, const IEditState& state, int maxSide) {
  const std::string fileState = PhotoFileState(key);
  if (fileState.empty()) return {};
  const std::string version = EditFingerprint(state) + "|" + fileState + "|" + std::to_string(maxSide) + "|thumb v1";
  return JoinPath(ThumbnailSubfolder(key), PhotoKeyPrefix(key) + Md5Hex(version).substr(0, 16) + kExtension);
}

bool DecodeThumbnailFile(std::span<const std::uint8_t> bytes, int maxSide, IBgraPicture& picture, int& rotation,
                         int& sourceKind) {
  picture = nullptr;
  rotation = 0;
  sourceKind = 0;
  try {
    if (bytes.size() <= kThumbnailHeaderBytes || maxSide < 1) return false;
    const TByteReader reader(bytes);
    const auto magic = reader.BytesAt(0, 4);
    if (!std::equal(magic.begin(), magic.end(), kMagic)) return false;
    const std::int32_t turn = reader.I32At(4);
    const std::int32_t kind = reader.I32At(8);
    if (turn < 0 || turn > 359 || turn % 90 != 0) return false;
    const auto jpeg = reader.BytesAt(kThumbnailHeaderBytes, bytes.size() - kThumbnailHeaderBytes);
    // The frame is checked before any pixel is decoded: a thumbnail is never larger than its size.
    int w = 0, h = 0;
    if (!JpegSize(jpeg.data(), jpeg.size(), w, h) || w > maxSide || h > maxSide) return false;
    TJpegLimits limits;
    limits.MaxPixels = std::int64_t{maxSide} * maxSide;
    IBgraPicture decoded = DecodeJpeg(jpeg, maxSide, limits);
    if (!decoded || decoded->Width() == 0) return false;
    picture = std::move(decoded);
    rotation = turn;
    sourceKind = kind;
    return true;
  } catch (...) {
    return false;
  }
}

std::vector<std::uint8_t> EncodeThumbnailFile(const TBgraPicture& picture, int rotation, int sourceKind) {
  const std::vector<std::uint8_t> jpeg = EncodeJpeg(picture, kThumbnailQuality);
  if (jpeg.empty()) return {};
  std::vector<std::uint8_t> bytes(kMagic, kMagic + 4);
  for (const std::int32_t value : {std::int32_t{rotation}, std::int32_t{sourceKind}})
    for (int shift = 0; shift < 32; shift += 8)
      bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> shift));
  bytes.insert(bytes.end(), jpeg.begin(), jpeg.end());
  return bytes;
}

bool LoadCachedThumbnail(const std::string& key, const IEditState& state, int maxSide, IBgraPicture& picture,
                         int& rotation, int& sourceKind) {
  picture = nullptr;
  rotation = 0;
  sourceKind = 0;
  try {
    const std::string name = ThumbnailFileName(key, state, maxSide);
    if (name.empty()) return false;
    const auto bytes = TryReadFileBytes(name, kThumbnailMaxFileBytes);
    if (!bytes) return false;
    const auto data = std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
    if (!DecodeThumbnailFile(data, maxSide, picture, rotation, sourceKind)) return false;
    Touch(name);
    return true;
  } catch (...) {
    picture = nullptr;
    rotation = 0;
    sourceKind = 0;
    return false;
  }
}

void StoreCachedThumbnail(const std::string& key, const IEditState& state, int maxSide, const IBgraPicture& picture,
                          int rotation, int sourceKind) {
  try {
    if (!picture || picture->Width() < 1) return;
    const std::string name = ThumbnailFileName(key, state, maxSide);
    if (name.empty()) return;
    const std::vector<std::uint8_t> bytes = EncodeThumbnailFile(*picture, rotation, sourceKind);
    if (bytes.empty()) return;
    // The new file takes its name over an old copy in one step, so that some thumbnail of the key
    // is always there; the key's thumbnails of other edits, file states and sizes go after. A
    // prune may delete the ".part" meanwhile: the rename then fails and this gives up.
    SaveCacheFile(name, bytes);
    DeleteMatchingFiles(ExtractFileDir(name), PhotoKeyPrefix(key), kExtension, ExtractFileName(name));
  } catch (...) {
    // A thumbnail not stored is made again next time.
  }
}

void ForgetCachedThumbnails(const std::string& key) {
  try {
    if (key.empty()) return;
    DeleteMatchingFiles(ThumbnailSubfolder(key), PhotoKeyPrefix(key), kExtension);
  } catch (...) {
    // What stays is never found again under a current name and goes with the next prune.
  }
}

int PruneThumbnailCache(std::int64_t limit, const std::atomic<bool>* stop) {
  int deleted = 0;
  try {
    const std::string folder = ThumbnailFolder();
    if (!DirectoryExists(folder)) return 0;
    std::vector<TCacheFile> files;
    if (!ListCacheFiles(folder, files)) return 0;
    std::int64_t total = 0;
    for (const TCacheFile& file : files) total += file.Size;
    std::sort(files.begin(), files.end(), [](const TCacheFile& a, const TCacheFile& b) {
      return a.Time != b.Time ? a.Time < b.Time : a.Path < b.Path;
    });
    for (const TCacheFile& file : files) {
      if (stop != nullptr && stop->load(std::memory_order_relaxed)) break;
      if (total <= limit && file.Time > 0) break;
      if (::unlink(file.Path.c_str()) != 0) continue;
      total -= file.Size;
      ++deleted;
    }
  } catch (...) {
    // The prune ends with what it deleted so far.
  }
  return deleted;
}

// ---- TThumbnailPruner ----

namespace {
std::function<void()>& PrunerTestHook() {
  static std::function<void()> hook;
  return hook;
}
}  // namespace

void TThumbnailPruner::SetTestHook(std::function<void()> hook) { PrunerTestHook() = std::move(hook); }

TThumbnailPruner::~TThumbnailPruner() {
  stop_ = true;
  Wait();
}

bool TThumbnailPruner::Start(std::int64_t limit) {
  bool idle = false;
  if (!PruneRunning().compare_exchange_strong(idle, true)) return false;
  try {
    // An earlier prune of this pruner has ended (it cleared the flag); its thread is joined here.
    if (thread_.joinable()) thread_.join();
    stop_ = false;
    deleted_ = 0;
    thread_ = std::thread([this, limit, hook = PrunerTestHook()] {
      if (hook) hook();
      deleted_ = PruneThumbnailCache(limit, &stop_);
      PruneRunning() = false;
    });
    return true;
  } catch (...) {
    PruneRunning() = false;
    return false;
  }
}

int TThumbnailPruner::Wait() {
  if (thread_.joinable()) thread_.join();
  return deleted_;
}

}  // namespace orvid
