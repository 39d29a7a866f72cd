#include "decode/ULibRaw.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <libraw/libraw.h>
#include <link.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <unordered_set>

#include "core/UAppFolder.h"
#include "core/UByteReader.h"
#include "core/UFileSeam.h"
#include "core/UFileUtil.h"
#include "core/UFormat.h"
#include "core/UParallel.h"
#include "core/ULog.h"
#include "core/UText.h"
#include "decode/UBayerDevelop.h"
#include "decode/UDngLosslessRaw.h"
#include "decode/UMetadata.h"
#include "decode/URawDataCheck.h"
#include "decode/URawOpenChild.h"
#include "develop/UMemoryRoom.h"
#include "develop/UPerceptual.h"
#include "develop/UPixelBufferPool.h"

namespace orvid {

static_assert(LIBRAW_MAJOR_VERSION == 0 && LIBRAW_MINOR_VERSION == 20,
              "kLibRawFileName names the run-time file of LibRaw 0.20; update it with the headers");
const char* const kLibRawFileName = "libraw_r.so.20";

// Every entry point, in binding order; unpack_thumb_ex is bound on its own because it is optional.
#define ORVID_LIBRAW_REQUIRED(X)                                                                          \
  X(init) X(close) X(strerror) X(version) X(versionNumber) X(open_file) X(unpack) X(unpack_thumb)          \
  X(dcraw_process) X(dcraw_make_mem_image) X(dcraw_make_mem_thumb) X(dcraw_clear_mem) X(get_decoder_info) \
  X(get_iparams) X(get_imgother) X(get_lensinfo) X(get_raw_width) X(get_raw_height) X(get_iwidth)         \
  X(get_iheight) X(get_cam_mul) X(get_pre_mul) X(get_rgb_cam) X(set_demosaic) X(set_output_color)         \
  X(set_output_bps) X(set_gamma) X(set_no_auto_bright) X(set_user_mul) X(set_bright) X(set_highlight)     \
  X(set_progress_handler) X(set_dataerror_handler)

// The fields must have exactly the types the headers declare.
#define ORVID_LIBRAW_SAME_TYPE(name) \
  static_assert(std::is_same_v<decltype(TLibRawApi::name), decltype(&::libraw_##name)>, #name);
ORVID_LIBRAW_REQUIRED(ORVID_LIBRAW_SAME_TYPE)
#undef ORVID_LIBRAW_SAME_TYPE

const char* const kRawOpenTimedOutText = "The RAW library did not finish opening the file in time";
const char* const kRawDataEndText = "The file ends before its picture data do";
const char* const kRawDataIncompleteText = "The picture data of this file is incomplete";
const char* const kRawDataDamagedText = "The picture data of this file are damaged";
const char* const kRawNotLinearText = "The develop did not give a 16-bit RGB image";
const char* const kRawDataTooManyPartsText = "The picture data are divided into more parts than can be read";

namespace {

constexpr char kLogSource[] = "photo";

// Texts of the library come in its 8-bit code: keep valid UTF-8, read anything else as Latin-1.
std::string LibText(const char* p, std::size_t maxLen) {
  if (p == nullptr) return {};
  std::size_t n = 0;
  while (n < maxLen && p[n] != '\0') ++n;
  const std::string_view raw(p, n);
  std::string out;
  for (std::size_t pos = 0; pos < raw.size();) AppendUtf8(out, DecodeUtf8(raw, pos));
  if (out != raw) {
    out.clear();
    for (unsigned char c : raw) AppendUtf8(out, c);
  }
  return Trim(out);
}

std::string LibText(const char* p) { return LibText(p, SIZE_MAX); }

template <std::size_t N>
std::string FixedText(const char (&field)[N]) {
  return LibText(field, N);
}

}  // namespace

std::vector<std::string> LibRawCandidatePaths(const std::string& programFolder) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  if (!programFolder.empty()) {
    const fs::path dir(programFolder);
    out.push_back((dir / kLibRawFileName).string());
    out.push_back((dir / "libs" / kLibRawFileName).string());
    fs::path current = dir.lexically_normal();
    if (current.has_filename() == false && current.has_parent_path()) current = current.parent_path();
    for (int i = 0; i < 6; ++i) {
      const fs::path parent = current.parent_path();
      if (parent.empty() || parent == current) break;
      out.push_back((parent / "libs" / "linux64" / kLibRawFileName).string());
      current = parent;
    }
  }
  out.push_back(kLibRawFileName);
  return out;
}

namespace {

// Only root and the user running the program may own it, and only its owner may write it.
bool SafeOwnerAndMode(const struct stat& st, const char* what, std::string& reason) {
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
    reason = Fmt("the %s belongs to another user", what);
    return false;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    reason = Fmt("the %s is writable by others than its owner", what);
    return false;
  }
  return true;
}

bool SafeFolderOf(const std::filesystem::path& file, std::string& reason) {
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    reason = "its folder cannot be examined";
    return false;
  }
  return SafeOwnerAndMode(st, "folder", reason);
}

// The file the system's loader took, for the log.
std::string ModuleFile(void* module, const std::string& fallback) {
  struct link_map* map = nullptr;
  if (::dlinfo(module, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr && map->l_name[0] != 0)
    return map->l_name;
  return fallback;
}

}  // namespace

bool TrustedLibraryFile(const std::string& path, std::string& reason, std::string& realPath) {
  namespace fs = std::filesystem;
  reason.clear();
  realPath.clear();
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  struct stat st {};
  if (ec || ::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    reason = "it is not a file";
    return false;
  }
  // The folder the path names and, behind a link, the folder of the file itself.
  if (!SafeOwnerAndMode(st, "file", reason) || !SafeFolderOf(path, reason) || !SafeFolderOf(real, reason)) return false;
  realPath = real.string();
  return true;
}

void TLibRawLoader::Load() {
  if (attempted_) return;
  attempted_ = true;
  problem_ = TLibRawProblem::lrpNotFound;
  detail_ = std::string(kLibRawFileName) + " not found";
  void* module = nullptr;
  for (const std::string& candidate : candidates_) {
    const bool systemName = candidate.find('/') == std::string::npos;
    std::string toOpen = candidate;
    if (!systemName) {
      if (!FileExists(candidate)) continue;
      std::string reason;
      // The file checked is the one loaded, even if a link is changed meanwhile.
      if (!TrustedLibraryFile(candidate, reason, toOpen)) {
        if (log_) LogWarn(kLogSource, Fmt("%s passed over, %s: %s", kLibRawFileName, reason, candidate));
        continue;
      }
    }
    module = ::dlopen(toOpen.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module != nullptr) {
      loadedPath_ = candidate;
      break;
    }
  }
  if (module == nullptr) return;

  auto api = std::make_unique<TLibRawApi>();
  std::string missing;
#define ORVID_LIBRAW_BIND(name)                                                            \
  api->name = reinterpret_cast<decltype(api->name)>(::dlsym(module, "libraw_" #name)); \
  if (api->name == nullptr) missing += " libraw_" #name;
  ORVID_LIBRAW_REQUIRED(ORVID_LIBRAW_BIND)
#undef ORVID_LIBRAW_BIND
  api->unpack_thumb_ex = reinterpret_cast<decltype(api->unpack_thumb_ex)>(::dlsym(module, "libraw_unpack_thumb_ex"));
  if (!missing.empty()) {
    loadedPath_.clear();
    problem_ = TLibRawProblem::lrpBadLibrary;
    detail_ = std::string(kLibRawFileName) + " does not export:" + missing;
    if (log_) LogWarn(kLogSource, Fmt("%s: %s", detail_, ModuleFile(module, "")));
    ::dlclose(module);
    return;
  }

  const int number = api->versionNumber();
  foundVersion_ = LibText(api->version());
  const bool accepted = number >= 0 && (number >> 16) == LIBRAW_MAJOR_VERSION &&
                        ((number >> 8) & 0xFF) == LIBRAW_MINOR_VERSION;
  if (!accepted) {
    loadedPath_.clear();
    problem_ = TLibRawProblem::lrpWrongVersion;
    detail_ = Fmt("LibRaw %s found, %d.%d.x needed", foundVersion_, LIBRAW_MAJOR_VERSION, LIBRAW_MINOR_VERSION);
    if (log_) LogWarn(kLogSource, Fmt("%s: %s", detail_, ModuleFile(module, "")));
    ::dlclose(module);
    return;
  }
  api_ = std::move(api);
  detail_.clear();
  if (log_) LogInfo(kLogSource, Fmt("LibRaw %s loaded from %s", foundVersion_, ModuleFile(module, loadedPath_)));
}

const TLibRawApi& TLibRawLoader::Api() {
  std::lock_guard<std::mutex> guard(lock_);
  Load();
  if (!api_) throw ELibRawUnavailable(problem_, foundVersion_, detail_);
  return *api_;
}

bool TLibRawLoader::Status(TLibRawProblem& problem, std::string& foundVersion) {
  std::lock_guard<std::mutex> guard(lock_);
  Load();
  problem = problem_;
  foundVersion = foundVersion_;
  return api_ != nullptr;
}

bool TLibRawLoader::Holds(const TLibRawApi* api) {
  std::lock_guard<std::mutex> guard(lock_);
  return api_ && api_.get() == api;
}

std::string TLibRawLoader::LoadedPath() {
  std::lock_guard<std::mutex> guard(lock_);
  return loadedPath_;
}

namespace {
TLibRawLoader& ProcessLoader() {
  // Never destroyed: the library stays loaded until the process ends.
  static TLibRawLoader* loader = new TLibRawLoader(LibRawCandidatePaths(ProgramFolder()));
  return *loader;
}
}  // namespace

const TLibRawApi& LibRawApi() { return ProcessLoader().Api(); }

bool IsProcessLibRaw(const TLibRawApi& api) { return ProcessLoader().Holds(&api); }

bool LibRawStatus(TLibRawProblem& problem, std::string& foundVersion) {
  return ProcessLoader().Status(problem, foundVersion);
}

// ---------------------------------------------------------------------------------------------

TRawProcessedImage::~TRawProcessedImage() {
  if (FPtr == nullptr) return;
  if (FApi != nullptr)
    FApi->dcraw_clear_mem(FPtr);
  else
    std::free(FPtr);
}

TRawPicture NewRawPicture(int width, int height, int colors, int bits) {
  if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF || colors < 1 || (bits != 8 && bits != 16))
    return nullptr;
  const std::size_t bytes =
      static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * static_cast<std::size_t>(colors) * (bits / 8);
  if (bytes > 0xFFFFFFFFu) return nullptr;
  constexpr std::size_t kHugePage = std::size_t(2) << 20;
  const std::size_t total = sizeof(libraw_processed_image_t) + bytes;
  const std::size_t rounded = (total + kHugePage - 1) / kHugePage * kHugePage;
  auto* out = static_cast<libraw_processed_image_t*>(total >= 2 * kHugePage ? std::aligned_alloc(kHugePage, rounded)
                                                                              : std::malloc(total));
  if (out == nullptr) return nullptr;
#ifdef __linux__
  if (total >= 2 * kHugePage) madvise(out, rounded, MADV_HUGEPAGE);
#endif
  std::memset(out, 0, sizeof(libraw_processed_image_t));
  out->type = LIBRAW_IMAGE_BITMAP;
  out->width = static_cast<ushort>(width);
  out->height = static_cast<ushort>(height);
  out->colors = static_cast<ushort>(colors);
  out->bits = static_cast<ushort>(bits);
  out->data_size = static_cast<unsigned>(bytes);
  return std::make_unique<TRawProcessedImage>(out);
}

bool TRawProcessedImage::HasValidBitmap() const {
  if (!IsBitmap() || Width() <= 0 || Height() <= 0 || Colors() < 1 || (Bits() != 8 && Bits() != 16)) return false;
  std::uint64_t bytes = 0;
  return CheckedMul(std::uint64_t(Width()) * std::uint64_t(Height()), std::uint64_t(Colors()) * (Bits() / 8), bytes) &&
         bytes <= DataSize();
}

ILinearImage RawLinearImage(TRawPicture picture, int nativeWidth, int nativeHeight) {
  if (!picture || !picture->IsBitmap() || picture->Colors() != 3 || picture->Bits() != 16)
    throw ERawError(LIBRAW_NOT_IMPLEMENTED, "Only 16-bit RGB images can be used as linear images");
  // The image is read by its stated size: the data must cover it.
  if (!picture->HasValidBitmap()) throw ERawError(LIBRAW_DATA_ERROR, "The decoded image holds less data than its size needs");
  const int width = picture->Width();
  const int height = picture->Height();
  auto* pixels = reinterpret_cast<std::uint16_t*>(picture->DataPointer());
  return TLinearImage::CreateExternal(width, height, nativeWidth, nativeHeight, pixels,
                                      MakeImageOwner(std::move(picture)));
}

bool JpegSize(const std::uint8_t* data, std::size_t length, int& width, int& height) {
  width = 0;
  height = 0;
  if (data == nullptr || length < 4) return false;
  const TByteReader r(data, length, true);
  if (r.U8At(0) != 0xFF || r.U8At(1) != 0xD8) return false;
  std::uint64_t pos = 2;
  while (pos + 4 <= length) {
    if (r.U8At(pos) != 0xFF) {
      pos += 1;
      continue;
    }
    const std::uint8_t marker = r.U8At(pos + 1);
    if (marker == 0xFF) {
      pos += 1;
    } else if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
    } else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      if (pos + 9 > length) return false;
      height = r.U16At(pos + 5);
      width = r.U16At(pos + 7);
      return width > 0 && height > 0;
    } else {
      pos += std::uint64_t(r.U16At(pos + 2)) + 2;
    }
  }
  return false;
}

bool BetterThumb(const TRawThumbCandidate& a, const TRawThumbCandidate& b, bool smallest) {
  const bool fitA = a.AspectOk && a.BigEnough;
  const bool fitB = b.AspectOk && b.BigEnough;
  if (fitA != fitB) return fitA;
  if (fitA) {
    if (a.IsJpeg != b.IsJpeg) return a.IsJpeg;
    return smallest ? a.Side < b.Side : a.Side > b.Side;
  }
  if (a.AspectOk != b.AspectOk) return a.AspectOk;
  return a.Side > b.Side;
}

double RawDateTime(int year, int month, int day, int hour, int minute, int second) {
  // Days from 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's civil algorithm).
  const int y = year - (month <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long days1970 = long(era) * 146097 + doe - 719468;
  const double days = double(days1970) + 25569.0;  // 1899-12-30 to 1970-01-01
  return days + (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
}

namespace {

// What the indexed thumbnail call answers past the last picture.
constexpr int kNoMoreThumbs = -9;

int CancelProgress(void* data, enum LibRaw_progress stage, int, int) {
  const auto* context = static_cast<const TRawHandleContext*>(data);
  if (context == nullptr) return 0;
  if (context->Observer) context->Observer(TRawStep{static_cast<unsigned>(stage), nullptr});
  return context->Token && context->Token->GetCancelled() ? 1 : 0;
}

// The library calls this once per handle, at its first damaged or missing byte (offset -1).
void DataErrorSeen(void* data, const char*, const int offset) {
  auto* context = static_cast<TRawHandleContext*>(data);
  if (context == nullptr) return;
  if (offset < 0) context->EndOfData = true;
  context->DataError = true;
}

std::atomic<int> stuckOpens{0};

// The files whose open ran out of time in this run.
struct TStuckFiles {
  std::mutex Lock;
  std::vector<std::string> Keys;
};
TStuckFiles& StuckFiles() {
  static TStuckFiles* files = new TStuckFiles;  // threads given up on may outlive static destruction
  return *files;
}

// Path, size and modification time: the same file, unless it was changed since.
std::string FileKey(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return path + "|-|-";
  return path + "|" + std::to_string(st.st_size) + "|" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

void StuckOpenEnded() { stuckOpens.fetch_sub(1); }

// The files (FileKey) whose open returned in a child: later opens run in the process.
struct TOpenedFiles {
  std::mutex Lock;
  std::unordered_set<std::string> Keys;
};
TOpenedFiles& OpenedFiles() {
  static TOpenedFiles* files = new TOpenedFiles;
  return *files;
}
constexpr std::size_t kMaxOpenedFiles = 100000;

bool OpenedBefore(const std::string& fileKey) {
  TOpenedFiles& opened = OpenedFiles();
  std::lock_guard<std::mutex> guard(opened.Lock);
  return opened.Keys.contains(fileKey);
}

void RememberOpened(const std::string& fileKey) {
  TOpenedFiles& opened = OpenedFiles();
  std::lock_guard<std::mutex> guard(opened.Lock);
  // A bound on what is kept: forgotten files are only tried in a child again.
  if (opened.Keys.size() >= kMaxOpenedFiles) opened.Keys.clear();
  opened.Keys.insert(fileKey);
}

// One open of a file, shared by the caller and the thread that runs the library's open. The
// thread holds everything the library may touch (handle, path, callback data) and, when the
// caller has given up, closes the handle itself once the library returns.
struct TOpenJob {
  std::mutex Lock;
  std::condition_variable Done;
  bool Finished = false;   // the library's open returned
  bool Abandoned = false;  // the caller gave up waiting
  int Code = 0;
  pid_t Thread = 0;  // set while the thread runs the open
  libraw_data_t* Handle = nullptr;
  int (*Open)(libraw_data_t*, const char*) = nullptr;
  void (*Close)(libraw_data_t*) = nullptr;
  std::string Path;
  std::shared_ptr<TRawHandleContext> Context;
};

void RunOpen(const std::shared_ptr<TOpenJob>& job) {
  libraw_data_t* orphan = nullptr;
  {
    std::lock_guard<std::mutex> guard(job->Lock);
    if (job->Abandoned) {
      // Given up before it started: nothing to open.
      job->Finished = true;
      std::swap(orphan, job->Handle);
    } else {
      job->Thread = ::gettid();
    }
  }
  if (orphan != nullptr) {
    job->Close(orphan);
    StuckOpenEnded();
    return;
  }
  // Nothing else touches the handle until Finished is set.
  const int code = job->Open(job->Handle, job->Path.c_str());
  {
    std::lock_guard<std::mutex> guard(job->Lock);
    job->Finished = true;
    job->Code = code;
    if (job->Abandoned) std::swap(orphan, job->Handle);
  }
  job->Done.notify_all();
  if (orphan != nullptr) {
    job->Close(orphan);
    StuckOpenEnded();
  }
}

// The error of a file whose own structure shows that its picture data cannot cover its picture
// (any verdict but rdcCovered), with the reason the check gave.
[[noreturn]] void RaiseUncovered(TRawDataCover verdict, const std::string& why, const std::string& path) {
  int code = LIBRAW_NOT_IMPLEMENTED;
  const char* text = kRawDataTooManyPartsText;
  switch (verdict) {
    case TRawDataCover::rdcFileEnds: code = ERawError::kFileEndsCode, text = kRawDataEndText; break;
    case TRawDataCover::rdcIncomplete: code = ERawError::kIncompleteCode, text = kRawDataIncompleteText; break;
    case TRawDataCover::rdcDamaged: code = ERawError::kDamagedCode, text = kRawDataDamagedText; break;
    case TRawDataCover::rdcTooManyParts:
    case TRawDataCover::rdcCovered: break;
  }
  throw ERawError(code, std::string(text) + " (" + why + ")", path);
}

// Whether every byte of the file can be read, and the system's error when not.
int FileReadsWhole(const std::string& path) {
  int openError = 0;
  const int fd = SysOpenRegular(path, openError);
  if (fd < 0) return openError != 0 ? openError : EIO;
  std::vector<char> block(std::size_t(1) << 20);
  int error = 0;
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, block.data(), block.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    at += n;
  }
  ::close(fd);
  return error;
}

// The library's error for a failed call, or, when it reported damaged data on the way, ours. Its
// input/output error from a file that reads whole is data that run past the end of the file. A
// file it does not know may be one of a format it knows, cut short or damaged where the format
// shows it: then that is said. At the open (`opening`), data that end early are the file's end
// inside its header unless it holds the whole header of a format we know: no RAW photo of that
// kind, rather than one cut short.
[[noreturn]] void RaiseLibraryError(const TLibRawApi& api, int code, const TRawHandleContext* context,
                                    const std::string& path, bool opening = false) {
  const auto raiseEnded = [&] {
    if (opening && RawHeaderOf(path) != TRawHeader::rhWhole)
      throw ERawError(LIBRAW_FILE_UNSUPPORTED, LibText(api.strerror(LIBRAW_FILE_UNSUPPORTED)), path);
    throw ERawError(ERawError::kFileEndsCode, kRawDataEndText, path);
  };
  if (code != ERawError::kCancelledCode && context != nullptr && context->DataError) {
    if (context->EndOfData) raiseEnded();
    throw ERawError(ERawError::kDamagedCode, kRawDataDamagedText, path);
  }
  if (code == LIBRAW_IO_ERROR) {
    const int error = FileReadsWhole(path);
    if (error == 0) raiseEnded();
    throw ERawError(code, Fmt("Cannot read \"%s\": %s", path, std::strerror(error)), TErrorCause::System(error), path);
  }
  if (code == LIBRAW_FILE_UNSUPPORTED) {
    std::string why;
    const TRawDataCover verdict = RawFileCover(path, &why);
    if (verdict != TRawDataCover::rdcCovered && verdict != TRawDataCover::rdcTooManyParts)
      RaiseUncovered(verdict, why, path);
  }
  throw ERawError(code, LibText(api.strerror(code)), path);
}

// A photo file the library must not be given: no regular file (a named pipe would keep its open
// waiting for a writer), or one the look at the file refuses (PhotoFileMayDevelop): too short for
// its format's header, or whose own structure shows it cut short or incomplete, where the library
// may go round a loop of reads past its end that nothing stops. One that is there but cannot be
// opened is refused with the system's reason (the library would give only its own input/output
// error); one not there is the library's to report, which then says so.
TRawHeader CheckBeforeOpen(const TLibRawApi& api, const std::string& path) {
  int error = 0;
  const int fd = SysOpenRegular(path, error);
  if (fd >= 0) {
    ::close(fd);
  } else {
    if (error == ENOENT) return TRawHeader::rhUnknown;
    if (error == 0) error = EIO;
    throw ERawError(LIBRAW_IO_ERROR, Fmt("Cannot open \"%s\": %s", path, std::strerror(error)),
                    TErrorCause::System(error), path);
  }
  const TRawHeader header = RawHeaderOf(path);
  if (header == TRawHeader::rhShort)
    throw ERawError(LIBRAW_FILE_UNSUPPORTED, LibText(api.strerror(LIBRAW_FILE_UNSUPPORTED)), path);
  std::string why;
  if (const TRawDataCover verdict = RawFileCover(path, &why); verdict != TRawDataCover::rdcCovered)
    RaiseUncovered(verdict, why, path);
  return header;
}

// An open given up on keeps its thread in the library: only processor time nobody else wants.
void IdleThread(pid_t thread) {
  if (thread == 0) return;
  const struct sched_param idle {};
  if (::sched_setscheduler(thread, SCHED_IDLE, &idle) != 0) ::setpriority(PRIO_PROCESS, static_cast<id_t>(thread), 19);
}

// Whether the file's own first directory names the camera's maker, as our reader finds it.
bool FileNamesMaker(const std::string& path) {
  const std::unique_ptr<TFileMetaStream> stream = TFileMetaStream::Open(path);
  if (!stream) return false;
  TMetaSection rows(mkExif, {});
  TTiffParser parser(*stream, 0, stream->Size(), rows);
  return parser.Parse() && !Trim(parser.Make()).empty();
}

// What the decoder the library chose reads, when it reads uncompressed data.
std::optional<TFlatLayout> FlatLayoutOfHandle(const libraw_data_t& h, const std::string& decoder) {
  return FlatLayoutOf(decoder, h.sizes.raw_width, h.sizes.raw_height, static_cast<int>(h.color.raw_bps),
                      h.idata.filters == 0 ? h.idata.colors : 1);
}

}  // namespace

int StuckRawOpens() { return stuckOpens.load(); }

libraw_data_t* OpenRawHandle(const TLibRawApi& api, const std::string& path,
                             const std::shared_ptr<TRawHandleContext>& context, std::chrono::milliseconds deadline) {
  const IRawCancelToken token = context ? context->Token : nullptr;
  if (token && token->GetCancelled()) throw ERawError(ERawError::kCancelledCode, "Cancelled");
  const std::string fileKey = FileKey(path);
  {
    // A file that ran out of time once does so again: it fails at once.
    TStuckFiles& stuck = StuckFiles();
    std::lock_guard<std::mutex> guard(stuck.Lock);
    if (std::find(stuck.Keys.begin(), stuck.Keys.end(), fileKey) != stuck.Keys.end())
      throw ERawError(ERawError::kTimedOutCode, kRawOpenTimedOutText, path);
  }
  const TRawHeader header = CheckBeforeOpen(api, path);
  if (header == TRawHeader::rhUnknown && IsProcessLibRaw(api) && !OpenedBefore(fileKey)) {
    // The first open of a file of a format the checks do not know runs in a child that can be
    // ended: such a file may keep the library's open going for good, and a thread in it cannot
    // be stopped. Files of the formats known here were judged by their structure: the child's
    // start and the library's load in it cost more than their open (bench/RawOpenChild.cpp).
    switch (OpenInChild(path, deadline, token)) {
      case TChildOpen::coReturned:
        RememberOpened(fileKey);
        break;
      case TChildOpen::coNoHelper:
        break;  // our own thread, given up on at the deadline
      case TChildOpen::coCancelled:
        throw ERawError(ERawError::kCancelledCode, "Cancelled");
      case TChildOpen::coTimedOut: {
        std::lock_guard<std::mutex> guard(StuckFiles().Lock);
        StuckFiles().Keys.push_back(fileKey);
        LogWarn(kLogSource, Fmt("Opening given up after %d ms: %s", static_cast<long long>(deadline.count()), path));
        throw ERawError(ERawError::kTimedOutCode, kRawOpenTimedOutText, path);
      }
      case TChildOpen::coCrashed:
        throw ERawError(ERawError::kDamagedCode, kRawDataDamagedText, path);
    }
  }
  libraw_data_t* handle = api.init(0);
  if (handle == nullptr) throw ERawError(LIBRAW_UNSUFFICIENT_MEMORY, "libraw_init failed");
  api.set_progress_handler(handle, &CancelProgress, context.get());
  api.set_dataerror_handler(handle, &DataErrorSeen, context.get());
  auto job = std::make_shared<TOpenJob>();
  job->Handle = handle;
  job->Open = api.open_file;
  job->Close = api.close;
  job->Path = path;
  job->Context = context;
  try {
    std::thread([job] { RunOpen(job); }).detach();
  } catch (...) {
    api.close(handle);
    throw;
  }

  const auto end = std::chrono::steady_clock::now() + deadline;
  std::unique_lock<std::mutex> lock(job->Lock);
  while (!job->Finished) {
    const bool cancelled = token && token->GetCancelled();
    const auto now = std::chrono::steady_clock::now();
    if (cancelled || now >= end) {
      // The thread keeps the handle; ours is only to stop waiting for it.
      job->Abandoned = true;
      stuckOpens.fetch_add(1);
      if (!cancelled) {
        std::lock_guard<std::mutex> guard(StuckFiles().Lock);
        StuckFiles().Keys.push_back(fileKey);
      }
      IdleThread(job->Thread);
      lock.unlock();
      if (cancelled) throw ERawError(ERawError::kCancelledCode, "Cancelled");
      LogWarn(kLogSource, Fmt("Opening given up after %d ms: %s", static_cast<long long>(deadline.count()), path));
      throw ERawError(ERawError::kTimedOutCode, kRawOpenTimedOutText, path);
    }
    // Short steps, so that a cancel is seen soon.
    job->Done.wait_until(lock, std::min(end, now + std::chrono::milliseconds(20)));
  }
  const int code = job->Code;
  job->Handle = nullptr;
  lock.unlock();
  if (code != 0) {
    api.close(handle);
    RaiseLibraryError(api, code, context.get(), path, true);
  }
  return handle;
}

TRawTurn RawTurnOfFlip(int flip) {
  // The library's flip: bit 4 swaps rows and columns, then bit 2 turns the picture upside down and
  // bit 1 mirrors it left to right. As a clockwise turn and a mirror after it:
  static constexpr TRawTurn kTurns[8] = {
      {0, false},    // 0: as stored (orientation 1)
      {0, true},     // 1: mirrored (orientation 2)
      {180, true},   // 2: upside down (orientation 4)
      {180, false},  // 3: half a turn (orientation 3)
      {90, true},    // 4: rows for columns (orientation 5)
      {270, false},  // 5: a quarter left (orientation 8)
      {90, false},   // 6: a quarter right (orientation 6)
      {270, true},   // 7: rows for columns the other way (orientation 7)
  };
  return flip >= 0 && flip < 8 ? kTurns[flip] : TRawTurn{};
}

void UprightSize(const TRawMetadata& metadata, int& width, int& height) {
  const bool across = metadata.Rotation == 90 || metadata.Rotation == 270;
  width = across ? metadata.Height : metadata.Width;
  height = across ? metadata.Width : metadata.Height;
}

TRawFile::TRawFile(const std::string& path, IRawCancelToken token) : TRawFile(path, std::move(token), LibRawApi()) {}

TRawFile::TRawFile(const std::string& path, IRawCancelToken token, const TLibRawApi& api,
                   std::chrono::milliseconds openDeadline, TRawStepObserver observer)
    : FApi(&api), FToken(std::move(token)), FObserver(std::move(observer)), FOpenDeadline(openDeadline), FFileName(path) {
  OpenHandle();
  try {
    ReadRawMetadata();
    // The library decodes a file whose picture data are missing or cut to a black picture: such a
    // file is an error from the start. The decoder it chose says what flat data must hold.
    std::string why;
    if (const TRawDataCover verdict = RawDataCover(FFileName, FlatLayoutOfHandle(*FHandle, FMetadata.DecoderName), &why);
        verdict != TRawDataCover::rdcCovered)
      RaiseUncovered(verdict, why, FFileName);
  } catch (...) {
    CloseHandle();
    throw;
  }
}

TRawFile::~TRawFile() { CloseHandle(); }

void TRawFile::CloseHandle() {
  if (FHandle != nullptr) {
    FApi->close(FHandle);
    FHandle = nullptr;
  }
}

void TRawFile::RaiseCode(int code) const { throw ERawError(code, LibText(FApi->strerror(code)), FFileName); }

void TRawFile::CheckResult(int code) const {
  if (code != 0) RaiseCode(code);
}

void TRawFile::CheckDataResult(int code) const {
  if (code != 0 || (FContext && FContext->DataError)) RaiseLibraryError(*FApi, code, FContext.get(), FFileName);
}

void TRawFile::OpenHandle() {
  CloseHandle();
  // A fresh context per handle: a handle given up on may still report into its own.
  FContext = std::make_shared<TRawHandleContext>();
  FContext->Token = FToken;
  FContext->Observer = FObserver;
  FHandle = OpenRawHandle(*FApi, FFileName, FContext, FOpenDeadline);
  FThumbsScanned = false;
  FUnpacked = false;
  FUnpackFailed = false;
}

void TRawFile::ReadRawMetadata() {
  FMetadata = TRawMetadata{};
  TRawMetadata& m = FMetadata;
  if (const libraw_iparams_t* ip = FApi->get_iparams(FHandle)) {
    m.Make = FixedText(ip->make);
    // The library names a DNG without a maker "DNG": no camera's maker, for nothing to show or write.
    if (ip->dng_version != 0 && m.Make == "DNG" && !FileNamesMaker(FFileName)) m.Make.clear();
    m.Model = FixedText(ip->model);
    m.Software = FixedText(ip->software);
    m.Colors = ip->colors;
    m.IsXTrans = ip->filters == 9;
  }
  if (const libraw_lensinfo_t* li = FApi->get_lensinfo(FHandle)) m.Lens = FixedText(li->Lens);
  if (const libraw_imgother_t* other = FApi->get_imgother(FHandle)) {
    m.IsoSpeed = other->iso_speed;
    m.Shutter = other->shutter;
    m.Aperture = other->aperture;
    m.FocalLength = other->focal_len;
    // The library turns the camera's clock reading into a time stamp through the local time
    // zone; turning it back the same way gives the reading as the camera showed it.
    if (other->timestamp > 0) {
      const std::time_t stamp = other->timestamp;
      std::tm local{};
      if (::localtime_r(&stamp, &local) != nullptr)
        m.Taken = RawDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                              local.tm_sec);
    }
  }
  m.Width = FApi->get_iwidth(FHandle);
  m.Height = FApi->get_iheight(FHandle);
  m.RawWidth = FApi->get_raw_width(FHandle);
  m.RawHeight = FApi->get_raw_height(FHandle);
  ReadCameraWhiteBalance();
  libraw_decoder_info_t info{};
  if (FApi->get_decoder_info(FHandle, &info) == 0 && info.decoder_name != nullptr)
    m.DecoderName = LibText(info.decoder_name);
  m.Rotation = 0;
  const libraw_image_sizes_t& s = FHandle->sizes;
  if (s.width == m.Width && s.height == m.Height && s.raw_width == m.RawWidth && s.raw_height == m.RawHeight)
    m.Rotation = RawTurnOfFlip(s.flip).Turn;
}

void TRawFile::ReadCameraWhiteBalance() {
  TRawMetadata& m = FMetadata;
  for (int i = 0; i < 4; ++i) {
    m.CamMul[i] = FApi->get_cam_mul(FHandle, i);
    m.PreMul[i] = FApi->get_pre_mul(FHandle, i);
  }
  if (!(m.CamMul[3] > 0)) m.CamMul[3] = m.CamMul[1];
  if (!(m.PreMul[3] > 0)) m.PreMul[3] = m.PreMul[1];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m.RgbCam[i][j] = FApi->get_rgb_cam(FHandle, i, j);
  const float diagonal = std::fabs(m.RgbCam[0][0]) + std::fabs(m.RgbCam[1][1]) + std::fabs(m.RgbCam[2][2]);
  m.HasWhiteBalance = m.CamMul[0] > 0 && m.CamMul[1] > 0 && m.CamMul[2] > 0 && m.PreMul[0] > 0 && m.PreMul[1] > 0 &&
                      m.PreMul[2] > 0 && diagonal > 0.1f;
}

TRawPicture TRawFile::ExtractThumbnail(int minSide, bool& fits, bool smallest) {
  fits = false;
  const int w = FMetadata.Width;
  const int h = FMetadata.Height;
  const double ratio = (w > 0 && h > 0) ? double(std::max(w, h)) / double(std::min(w, h)) : 0.0;
  // Without the indexed call the library hands out its thumbnail once per opened file.
  if ((FApi->unpack_thumb_ex == nullptr && FThumbsScanned) || FUnpackFailed || FHandle == nullptr) OpenHandle();
  TRawPicture best;
  TRawThumbCandidate bestFacts;
  for (int index = 0; index < 8; ++index) {
    if (FToken && FToken->GetCancelled()) throw ERawError(ERawError::kCancelledCode, "Cancelled");
    FThumbsScanned = true;
    int code;
    if (FApi->unpack_thumb_ex != nullptr) {
      code = FApi->unpack_thumb_ex(FHandle, index);
    } else {
      // Without the indexed call the library offers its one preferred picture.
      code = index == 0 ? FApi->unpack_thumb(FHandle) : kNoMoreThumbs;
    }
    if (code == kNoMoreThumbs) break;
    if (code != 0) continue;
    int error = 0;
    libraw_processed_image_t* raw = FApi->dcraw_make_mem_thumb(FHandle, &error);
    if (raw == nullptr) continue;
    TRawPicture picture = std::make_unique<TRawProcessedImage>(*FApi, raw);
    int pw = 0;
    int ph = 0;
    if (picture->IsJpeg()) {
      if (!JpegSize(picture->DataPointer(), picture->DataSize(), pw, ph)) pw = ph = 0;
    } else if (picture->HasValidBitmap()) {
      pw = picture->Width();
      ph = picture->Height();
    }
    TRawThumbCandidate c;
    c.Side = std::max(pw, ph);
    c.IsJpeg = picture->IsJpeg();
    c.BigEnough = c.Side >= minSide;
    c.AspectOk = ratio == 0.0 || (pw > 0 && ph > 0 &&
                                  std::fabs((double(std::max(pw, ph)) / double(std::min(pw, ph))) / ratio - 1.0) <= 0.02);
    if (c.Side < 1) continue;
    if (!best || BetterThumb(c, bestFacts, smallest)) {
      best = std::move(picture);
      bestFacts = c;
    }
  }
  if (!best) RaiseCode(LIBRAW_NO_THUMBNAIL);
  fits = bestFacts.AspectOk && bestFacts.BigEnough;
  return best;
}

TRawPicture TRawFile::ExtractThumbnail(int minSide) {
  bool fits = false;
  return ExtractThumbnail(minSide, fits, true);
}

TRawPicture TRawFile::ExtractPreview() {
  if (FThumbsScanned || FUnpackFailed || FHandle == nullptr) OpenHandle();
  FThumbsScanned = true;
  CheckResult(FApi->unpack_thumb(FHandle));
  int error = 0;
  libraw_processed_image_t* raw = FApi->dcraw_make_mem_thumb(FHandle, &error);
  if (raw == nullptr) RaiseCode(error != 0 ? error : LIBRAW_UNSPECIFIED_ERROR);
  return std::make_unique<TRawProcessedImage>(*FApi, raw);
}

TRawPicture TRawFile::ScreenPicture(int minSide, bool smallest, bool allowDevelop, bool& upright) {
  upright = false;
  TRawPicture picture;
  bool fits = false;
  try {
    picture = ExtractThumbnail(minSide, fits, smallest);
  } catch (const ERawError& e) {
    if (e.IsCancellation() || !allowDevelop) throw;
  }
  if (picture && (fits || !allowDevelop)) return picture;
  picture.reset();
  TRawDevelopOptions quick = TRawDevelopOptions::Default();
  quick.Bits = 8;
  quick.HalfSize = true;
  quick.Linear = false;
  quick.OutputColor = 1;
  quick.Demosaic = 0;
  std::exception_ptr developFailure;
  try {
    TRawPicture developed = Develop(quick);
    upright = true;
    return developed;
  } catch (const ERawError& e) {
    // A file whose picture data are damaged says so rather than show its small embedded picture.
    if (e.IsCancellation() || e.FCode == ERawError::kDamagedCode) throw;
    developFailure = std::current_exception();
  }
  try {
    return ExtractThumbnail(minSide, fits, smallest);
  } catch (const ERawError&) {
    // Without an embedded picture either, why the picture cannot be made is what the develop met.
    std::rethrow_exception(developFailure);
  }
}

namespace {

// For a 16-bit linear develop (gamma 1 with slope 1, no brightening) the library's picture is its
// working image's first three channels turned upright: its output curve is then the identity.
// The library copies it on one thread, a good part of the whole develop for a large photo; we
// make the same picture on all cores. False (and the library's copy) for a develop of another kind.
bool LinearCopySize(const libraw_data_t& h, int& outW, int& outH) {
  const libraw_output_params_t& o = h.params;
  const libraw_image_sizes_t& s = h.sizes;
  if (h.image == nullptr || o.output_bps != 16 || o.gamm[0] != 1.0 || o.gamm[1] != 1.0 || o.no_auto_bright == 0 ||
      o.bright != 1.0f || o.half_size != 0 || h.idata.colors != 3 || s.width == 0 || s.height == 0 ||
      s.iwidth != s.width || s.iheight != s.height || h.progress_flags < LIBRAW_PROGRESS_FUJI_ROTATE)
    return false;
  outW = (s.flip & 4) != 0 ? s.height : s.width;
  outH = (s.flip & 4) != 0 ? s.width : s.height;
  return std::uint64_t(outW) * std::uint64_t(outH) * 6 <= 0xFFFFFFFFu;
}

// Rows of a picture on every core, in bands that each look at the token first: a cancel leaves
// the rest undone and raises once the bands have ended.
template <typename TRows>
void CancellableRows(const IRawCancelToken& token, std::int64_t rows, std::int64_t grain, const TRows& body) {
  std::atomic<bool> cancelled{false};
  ParallelRows(
      rows,
      [&](std::int64_t b, std::int64_t e) {
        if (cancelled.load(std::memory_order_relaxed)) return;
        if (token && token->GetCancelled()) {
          cancelled.store(true, std::memory_order_relaxed);
          return;
        }
        body(b, e);
      },
      grain);
  if (cancelled.load()) throw ERawError(ERawError::kCancelledCode, "Cancelled");
}

// The picture of LinearCopySize, outW x outH pixels of three 16-bit words, into `data`.
void CopyLinearRows(const libraw_data_t& h, std::uint8_t* data, int outW, int outH, const IRawCancelToken& token) {
  const int W = h.sizes.width, H = h.sizes.height, flip = h.sizes.flip;
  const ushort(*image)[4] = h.image;
  CancellableRows(token, outH, std::max<std::int64_t>(1, 16384 / outW), [&](std::int64_t b, std::int64_t e) {
    std::uint16_t row[3 * 1024];
    for (std::int64_t y = b; y < e; ++y)
      for (int x0 = 0; x0 < outW; x0 += 1024) {
        const int n = std::min(1024, outW - x0);
        for (int i = 0; i < n; ++i) {
          // The library's flip_index: quarter turn, then mirrors, over the working image.
          int r = static_cast<int>(y), c = x0 + i;
          if ((flip & 4) != 0) std::swap(r, c);
          if ((flip & 2) != 0) r = H - 1 - r;
          if ((flip & 1) != 0) c = W - 1 - c;
          const ushort* p = image[static_cast<std::size_t>(r) * W + c];
          row[3 * i] = p[0];
          row[3 * i + 1] = p[1];
          row[3 * i + 2] = p[2];
        }
        // A picture's data may start two bytes off a word boundary: copied as bytes.
        std::memcpy(data + (static_cast<std::size_t>(y) * outW + x0) * 6, row, static_cast<std::size_t>(n) * 6);
      }
  });
}

// Without a colour matrix for the camera the library hands out the camera's own colours in any
// output space it is asked for, and takes them as sRGB in its sRGB output. It has no matrix when
// it found none to load (all zero) and kept the identity as the camera-to-sRGB one.
bool KeepsCameraColours(const libraw_data_t& h) {
  if (h.idata.colors != 3) return false;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (h.color.cam_xyz[i][j] != 0.0f || std::fabs(h.color.rgb_cam[i][j] - (i == j ? 1.0f : 0.0f)) > 1e-6f)
        return false;
  return true;
}

// Brings w x h pixels of three 16-bit words holding sRGB colours into the working space, in place.
void SrgbPictureToWorking(std::uint8_t* data, std::int64_t w, std::int64_t h, const IRawCancelToken& token) {
  const TMatrix3& m = SrgbToWorking();
  CancellableRows(token, h, std::max<std::int64_t>(1, 16384 / std::max<std::int64_t>(1, w)),
                  [&](std::int64_t b, std::int64_t e) {
                    std::uint16_t row[3 * 1024];
                    for (std::int64_t y = b; y < e; ++y)
                      for (std::int64_t x0 = 0; x0 < w; x0 += 1024) {
                        const std::int64_t n = std::min<std::int64_t>(1024, w - x0);
                        // The data may start off a word boundary: read and written as bytes.
                        std::uint8_t* at = data + (y * w + x0) * 6;
                        std::memcpy(row, at, static_cast<std::size_t>(n) * 6);
                        for (std::int64_t i = 0; i < n; ++i) {
                          const double r = row[3 * i], g = row[3 * i + 1], bl = row[3 * i + 2];
                          for (int c = 0; c < 3; ++c) {
                            const double v = m[c][0] * r + m[c][1] * g + m[c][2] * bl;
                            row[3 * i + c] = static_cast<std::uint16_t>(std::lround(std::clamp(v, 0.0, 65535.0)));
                          }
                        }
                        std::memcpy(at, row, static_cast<std::size_t>(n) * 6);
                      }
                  });
}

// The filter's colour (0-3, 3 the second green) of the photosite at (row, col) of the picture, by
// the library's code of a pattern of 16 rows and 2 columns, two bits a photosite.
int FilterColour(unsigned filters, int row, int col) {
  return static_cast<int>(filters >> ((((row << 1) & 14) | (col & 1)) << 1) & 3);
}

// A three-colour Bayer mosaic: a 2 x 2 cell in every row pair.
bool ThreeColourBayer(const libraw_iparams_t& ip) {
  const unsigned filters = ip.filters;
  return ip.colors == 3 && filters >= 1000 && (filters & 0xFF) * 0x01010101u == filters;
}

// Whether our develop takes a photo with these facts: a three-colour Bayer mosaic, square pixels,
// white balance left to the develop.
bool OurDevelopTakesFacts(const libraw_iparams_t& ip, const libraw_image_sizes_t& sizes, const libraw_colordata_t& color) {
  return ThreeColourBayer(ip) && sizes.pixel_aspect == 1.0 && color.as_shot_wb_applied == 0;
}

// Whether our develop takes the photo the library unpacked: its facts, its values in one word a
// photosite, no rotated Fuji sensor, no per-row or per-column black of the library's own, no
// zeros it would mend. Everything else (X-Trans, four colours, Foveon, linear and reduced-size
// DNGs, the Kodak YCbCr layouts) the library develops.
bool OurDevelopTakes(const libraw_data_t& h) {
  const libraw_rawdata_t& raw = h.rawdata;
  if (raw.raw_image == nullptr || raw.color4_image != nullptr || raw.color3_image != nullptr ||
      raw.float_image != nullptr || raw.float3_image != nullptr || raw.float4_image != nullptr)
    return false;
  if (!OurDevelopTakesFacts(raw.iparams, raw.sizes, raw.color) || raw.ioparams.fuji_width != 0 ||
      raw.ioparams.zero_is_bad != 0 || raw.ph1_cblack != nullptr || raw.ph1_rblack != nullptr)
    return false;
  return raw.sizes.raw_pitch >= raw.sizes.raw_width * sizeof(ushort) && h.params.four_color_rgb == 0;
}

// A Bayer photo as our develop sees it, from the library's facts of it: those it kept of its
// unpack (which a develop of its own leaves as they were), or, where ours decoded the values,
// those of its open. The values and the white balance are the caller's.
TBayerSource BayerSourceOf(const libraw_iparams_t& ip, const libraw_image_sizes_t& sizes, const libraw_colordata_t& color) {
  TBayerSource s;
  s.RawWidth = sizes.raw_width;
  s.RawHeight = sizes.raw_height;
  s.Left = sizes.left_margin;
  s.Top = sizes.top_margin;
  s.Width = sizes.width;
  s.Height = sizes.height;
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c) s.Colour[r][c] = static_cast<std::uint8_t>(FilterColour(ip.filters, r, c));
  s.Black = color.black;
  for (int c = 0; c < 4; ++c) s.ChannelBlack[c] = color.cblack[c];
  if (color.cblack[4] > 0 && color.cblack[5] > 0 && color.cblack[4] * color.cblack[5] <= LIBRAW_CBLACK_SIZE - 6) {
    s.PatternRows = static_cast<int>(color.cblack[4]);
    s.PatternCols = static_cast<int>(color.cblack[5]);
    s.Pattern.assign(color.cblack + 6, color.cblack + 6 + color.cblack[4] * color.cblack[5]);
  }
  s.White = color.maximum;
  s.WhiteStated = ip.dng_version != 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) s.CameraToSrgb[i][j] = color.rgb_cam[i][j];
  s.Flip = sizes.flip & 7;
  return s;
}

// Whether the library's develop of the photo it unpacked may lower the white by its own rule (to
// the brightest photosite, where that lies above three quarters of the white). Where the values are
// one a photosite of a three-colour 2 x 2 filter, where ours would lower it (BayerWhiteRange: not a
// DNG, and a clip found); other filters (X-Trans, four colours), whose cells ours does not judge,
// keep the file's or the camera kind's white; values not one a photosite (the Kodak layouts, a
// rotated Fuji sensor) are left to the library's rule, except a DNG's stated white.
bool LibraryLowersWhite(const libraw_data_t& h) {
  const libraw_rawdata_t& raw = h.rawdata;
  if (raw.raw_image == nullptr || raw.ioparams.fuji_width != 0) return raw.iparams.dng_version == 0;
  if (!ThreeColourBayer(raw.iparams)) return false;
  TBayerSource s = BayerSourceOf(raw.iparams, raw.sizes, raw.color);
  s.Values = raw.raw_image;
  s.Pitch = static_cast<std::ptrdiff_t>(raw.sizes.raw_pitch / sizeof(ushort));
  if (s.Left + s.Width > s.RawWidth || s.Top + s.Height > s.RawHeight || s.Pitch < s.RawWidth) return false;
  const double ours = BayerWhiteRange(s);
  s.WhiteStated = true;
  return ours < BayerWhiteRange(s);
}

// Our develop gives linear 16-bit pictures and 8-bit ones on the sRGB curve, in sRGB or the
// working space.
bool OurDevelopGives(const TRawDevelopOptions& o) {
  return !o.LibraryDevelop && (o.OutputColor == 1 || o.OutputColor == 4) &&
         ((o.Bits == 16 && o.Linear) || (o.Bits == 8 && !o.Linear));
}

// The sensor values as the library's unpack holds them: a 16-bit word a photosite of a colour
// filter, four a pixel otherwise.
std::uint64_t SensorBytes(const libraw_data_t& h) {
  return std::uint64_t(h.sizes.raw_width) * h.sizes.raw_height * (h.idata.filters != 0 ? 2 : 8);
}

// What the library's unpack takes for the values of a colour filter, and the most it takes: room
// for 8 rows more than the sensor's, within its limit (by trial: 32768 x 32760 photosites unpack,
// 32768 x 32761 are "too big"). Our decoder refuses what it would.
std::uint64_t LibraryUnpackBytes(const libraw_data_t& h) {
  return std::uint64_t(h.sizes.raw_width) * (h.sizes.raw_height + 8u) * sizeof(std::uint16_t);
}
std::uint64_t LibraryUnpackLimit(const libraw_data_t& h) { return std::uint64_t(h.params.max_raw_memory_mb) << 20; }

TBayerDevelopOptions OurDevelopOptions(const TRawDevelopOptions& o) {
  TBayerDevelopOptions d;
  d.HalfSize = o.HalfSize;
  d.Bits = o.Bits;
  if (o.OutputColor == 4) d.SrgbToOutput = SrgbToWorking();
  return d;
}

}  // namespace

bool TRawFile::OurDecoderMayRead() const {
  return !FUnpacked && !FOurMosaic && FHandle != nullptr && !FUnpackFailed;
}

const TDngLosslessRaw* TRawFile::OurDecoderLayout() {
  if (!FOurLayoutLooked) {
    FOurLayoutLooked = true;
    const libraw_data_t& h = *FHandle;
    if (OurDevelopTakesFacts(h.idata, h.sizes, h.color)) {
      std::optional<TDngLosslessRaw> layout = FindDngLosslessRaw(FFileName, h.sizes.raw_width, h.sizes.raw_height);
      if (layout && !layout->LinearRaw && layout->SamplesPerPixel == 1)
        FOurLayout = std::make_shared<const TDngLosslessRaw>(std::move(*layout));
    }
  }
  return FOurLayout.get();
}

void TRawFile::RequireRoom(std::uint64_t bytes, std::uint64_t limitBytes) const {
  if (RoomFor(bytes, limitBytes)) return;
  const int w = FHandle->sizes.width, h = FHandle->sizes.height;
  throw ERawError(LIBRAW_TOO_BIG, TooLargeMessage(w, h), TErrorCause::TooLarge(w, h), FFileName);
}

std::uint64_t TRawFile::DevelopRoomBytes(const TRawDevelopOptions& options) const {
  if (FHandle == nullptr) return 0;
  const libraw_data_t& h = *FHandle;
  const bool ours = OurDevelopGives(options) && OurDevelopTakesFacts(h.idata, h.sizes, h.color);
  const std::uint64_t sensor = !FUnpacked && !FOurMosaic ? SensorBytes(h) : 0;
  const std::uint64_t w = options.HalfSize ? (h.sizes.width + 1) / 2 : h.sizes.width;
  const std::uint64_t pixels = w * (options.HalfSize ? (h.sizes.height + 1) / 2 : h.sizes.height);
  // The library develops in a picture of its own, four 16-bit values a pixel, and hands out a copy.
  return sensor + pixels * (options.Bits == 8 ? 3 : 6) + (ours ? 0 : pixels * 8);
}

void TRawFile::RequireDevelopRoom(const TRawDevelopOptions& options) {
  if (FHandle == nullptr) return;
  const libraw_data_t& h = *FHandle;
  if (!FUnpacked && !FOurMosaic && OurDevelopGives(options) && OurDevelopTakesFacts(h.idata, h.sizes, h.color) &&
      OurDecoderMayRead() && OurDecoderLayout() != nullptr)
    RequireRoom(LibraryUnpackBytes(h), LibraryUnpackLimit(h));
  RequireRoom(DevelopRoomBytes(options));
}

bool TRawFile::DecodeOurs() {
  const libraw_data_t& h = *FHandle;
  const TDngLosslessRaw* layout = OurDecoderLayout();
  if (layout == nullptr) return false;
  RequireRoom(LibraryUnpackBytes(h), LibraryUnpackLimit(h));
  Step(kRawStepDecode);
  if (FToken && FToken->GetCancelled()) throw ERawError(ERawError::kCancelledCode, "Cancelled");
  const std::size_t bytes = std::size_t(h.sizes.raw_width) * h.sizes.raw_height * sizeof(std::uint16_t);
  std::shared_ptr<std::uint16_t> mosaic(static_cast<std::uint16_t*>(PixelBufferPool().Take(bytes)),
                                        [bytes](std::uint16_t* p) { PixelBufferPool().Give(p, bytes); });
  const IRawCancelToken token = FToken;
  TDecodeEnd end = TDecodeEnd::Done;
  try {
    end = DecodeDngLosslessRaw(*layout, FFileName, mosaic.get(), h.sizes.raw_width,
                               [&token] { return token && token->GetCancelled(); });
  } catch (const ELosslessJpegError& e) {
    // Damaged, cut or incomplete picture data, each in the words the library's findings get.
    const int code = e.Cause().Kind == TCauseKind::ckRawLibrary ? e.Cause().Code : kRawCodeDamaged;
    const char* text = code == kRawCodeDataEnd     ? kRawDataEndText
                       : code == kRawCodeIncomplete ? kRawDataIncompleteText
                                                    : kRawDataDamagedText;
    throw ERawError(code, std::string(text) + " (" + e.what() + ")", FFileName);
  } catch (const EFileError& e) {
    throw ERawError(LIBRAW_IO_ERROR, e.what(), e.Cause(), FFileName);
  }
  if (end == TDecodeEnd::Cancelled) throw ERawError(ERawError::kCancelledCode, "Cancelled");
  FOurMosaic = std::move(mosaic);
  FOurSource = std::make_shared<TBayerSource>(BayerSourceOf(h.idata, h.sizes, h.color));
  FOurSource->Values = FOurMosaic.get();
  FOurSource->Pitch = h.sizes.raw_width;
  return true;
}

bool TRawFile::OursDevelops(const TRawDevelopOptions& options, TBayerSource& source) {
  if (!OurDevelopGives(options)) return false;
  // A DNG our decoder takes is decoded every tile or strip on every core, where the library would
  // decode one after another.
  if (OurDecoderMayRead()) DecodeOurs();
  if (FOurMosaic) {
    source = *FOurSource;
  } else {
    Unpack();
    if (!OurDevelopTakes(*FHandle)) return false;
    const libraw_rawdata_t& raw = FHandle->rawdata;
    source = BayerSourceOf(raw.iparams, raw.sizes, raw.color);
    source.Values = raw.raw_image;
    source.Pitch = static_cast<std::ptrdiff_t>(raw.sizes.raw_pitch / sizeof(ushort));
  }
  // The camera's white balance where asked for and known, else the library's daylight.
  const float* mul = options.UseCameraWB && FMetadata.CamMul[0] > 0 ? FMetadata.CamMul : FMetadata.PreMul;
  std::copy(mul, mul + 4, source.Multipliers);
  return BayerSourceUsable(source);
}

void TRawFile::Prepare(const TRawDevelopOptions& options) {
  // Our decoder reads on every core at the develop itself: values read ahead would only wait in
  // memory beside the photos in flight.
  if (OurDevelopGives(options) && OurDecoderMayRead() && OurDecoderLayout() != nullptr) return;
  TBayerSource source;
  if (!OursDevelops(options, source)) Unpack();
}

void TRawFile::DevelopOurs(const TBayerSource& source, const TRawDevelopOptions& options, std::uint8_t* out,
                           std::ptrdiff_t pitch, const std::optional<TPixelBox>& needed) {
  Step(kBayerStepDevelop);
  const IRawCancelToken token = FToken;
  TBayerDevelopOptions ours = OurDevelopOptions(options);
  ours.Needed = needed;
  if (!DevelopBayer(source, ours, out, pitch, [&token] { return token && token->GetCancelled(); }))
    throw ERawError(ERawError::kCancelledCode, "Cancelled");
}

void TRawFile::Step(const char* name) const {
  if (FObserver) FObserver(TRawStep{0, name});
}

void TRawFile::Unpack() {
  if (!FUnpacked) {
    // A handle whose reopening failed is opened again (and raises again if the file is gone).
    if (FThumbsScanned || FUnpackFailed || FHandle == nullptr) OpenHandle();
    RequireRoom(SensorBytes(*FHandle));
    const int code = FApi->unpack(FHandle);
    // Damage the library only reported through its callback also makes the unpacked data unusable.
    FUnpackFailed = code != 0 || FContext->DataError;
    CheckDataResult(code);
    FUnpacked = true;
  }
}

void TRawFile::Process(const TRawDevelopOptions& options) {
  Unpack();
  FApi->set_demosaic(FHandle, options.Demosaic);
  FApi->set_output_color(FHandle, options.OutputColor);
  FApi->set_output_bps(FHandle, options.Bits == 8 ? 8 : 16);
  if (options.Linear) {
    FApi->set_gamma(FHandle, 0, 1.0f);
    FApi->set_gamma(FHandle, 1, 1.0f);
  } else {
    FApi->set_gamma(FHandle, 0, static_cast<float>(1.0 / 2.4));
    FApi->set_gamma(FHandle, 1, 12.92f);
  }
  FApi->set_no_auto_bright(FHandle, 1);
  // The white ours would take: the library's own rule lowers it to the brightest value above three
  // quarters of it, and runs only where ours lowers it too; elsewhere a threshold of 0 keeps it
  // (its documentation says).
  FHandle->params.adjust_maximum_thr = LibraryLowersWhite(*FHandle) ? LIBRAW_DEFAULT_ADJUST_MAXIMUM_THRESHOLD : 0.0f;
  // The C interface has no call for half-size output; the parameter record is public.
  FHandle->params.half_size = options.HalfSize ? 1 : 0;
  if (options.UseCameraWB && FApi->get_cam_mul(FHandle, 0) > 0) {
    for (int i = 0; i < 4; ++i) {
      float m = FApi->get_cam_mul(FHandle, i);
      if (!(m > 0)) m = FApi->get_cam_mul(FHandle, 1);
      FApi->set_user_mul(FHandle, i, m);
    }
  }
  const int processed = FApi->dcraw_process(FHandle);
  if (FContext->DataError) {
    FUnpacked = false;
    FUnpackFailed = true;
  }
  CheckDataResult(processed);
}

TRawPicture TRawFile::Develop(const TRawDevelopOptions& options) {
  RequireDevelopRoom(options);
  TBayerSource source;
  if (OursDevelops(options, source)) {
    int w = 0, h = 0;
    BayerDevelopSize(source, options.HalfSize, w, h);
    TRawPicture picture = NewRawPicture(w, h, 3, options.Bits);
    if (!picture) RaiseCode(LIBRAW_UNSUFFICIENT_MEMORY);
    DevelopOurs(source, options, picture->DataPointer(), std::ptrdiff_t{w} * 3 * (options.Bits / 8));
    return picture;
  }
  Process(options);
  TRawPicture picture;
  int outW = 0, outH = 0;
  if (!options.LibraryCopy && LinearCopySize(*FHandle, outW, outH)) {
    picture = NewRawPicture(outW, outH, 3, 16);
    if (picture) {
      Step("copy");
      CopyLinearRows(*FHandle, picture->DataPointer(), outW, outH, FToken);
    }
  }
  if (!picture) {
    int error = 0;
    libraw_processed_image_t* raw = FApi->dcraw_make_mem_image(FHandle, &error);
    if (raw == nullptr) RaiseCode(error != 0 ? error : LIBRAW_UNSPECIFIED_ERROR);
    picture = std::make_unique<TRawProcessedImage>(*FApi, raw);
  }
  // Callers walk the pixels by the stated size: never hand out less memory than that promises.
  if (!picture->HasValidBitmap()) RaiseCode(LIBRAW_DATA_ERROR);
  // A working-space picture of a camera the library has no colours for would be its sRGB picture
  // read as the far wider working space: far too saturated.
  if (options.OutputColor == 4 && options.Linear && picture->Bits() == 16 && picture->Colors() == 3 &&
      KeepsCameraColours(*FHandle)) {
    Step("colour");
    SrgbPictureToWorking(picture->DataPointer(), picture->Width(), picture->Height(), FToken);
  }
  return picture;
}

ILinearImage TRawFile::DevelopLinear(const TRawDevelopOptions& options, const TNativeSizeOf& nativeOf,
                                     const TNeededOf& neededOf) {
  if (options.Bits != 16 || !options.Linear)
    throw std::invalid_argument("A linear image needs a 16-bit linear develop");
  int w = 0, h = 0, nativeW = 0, nativeH = 0;
  const auto native = [&] {
    nativeW = w;
    nativeH = h;
    if (nativeOf) nativeOf(w, h, nativeW, nativeH);
  };
  RequireDevelopRoom(options);
  TBayerSource source;
  if (OursDevelops(options, source)) {
    BayerDevelopSize(source, options.HalfSize, w, h);
    native();
    // An image of the pixel-buffer pool: the block of the photo before, warm, rather than fresh pages.
    std::shared_ptr<TLinearImage> image = TLinearImage::Create(w, h, nativeW, nativeH);
    std::optional<TPixelBox> needed;
    if (neededOf && !options.HalfSize) needed = neededOf(w, h);
    DevelopOurs(source, options, reinterpret_cast<std::uint8_t*>(image->Pixels()), std::ptrdiff_t{w} * 6, needed);
    if (needed) image->SetFilled(*needed);
    return image;
  }
  Process(options);
  // As in Develop: a camera the library has no colours for gives its sRGB picture.
  const bool workingFromSrgb = options.OutputColor == 4 && KeepsCameraColours(*FHandle);
  if (options.LibraryCopy || !LinearCopySize(*FHandle, w, h)) {
    int error = 0;
    libraw_processed_image_t* raw = FApi->dcraw_make_mem_image(FHandle, &error);
    if (raw == nullptr) RaiseCode(error != 0 ? error : LIBRAW_UNSPECIFIED_ERROR);
    TRawPicture picture = std::make_unique<TRawProcessedImage>(*FApi, raw);
    if (!picture->HasValidBitmap()) RaiseCode(LIBRAW_DATA_ERROR);
    if (picture->Bits() != 16 || picture->Colors() != 3)
      throw ERawError(LIBRAW_NOT_IMPLEMENTED, kRawNotLinearText, FFileName);
    w = picture->Width();
    h = picture->Height();
    if (workingFromSrgb) {
      Step("colour");
      SrgbPictureToWorking(picture->DataPointer(), w, h, FToken);
    }
    native();
    return RawLinearImage(std::move(picture), nativeW, nativeH);
  }
  native();
  // An image of the pixel-buffer pool: the block of the photo before, warm, rather than fresh pages.
  std::shared_ptr<TLinearImage> image = TLinearImage::Create(w, h, nativeW, nativeH);
  Step("copy");
  CopyLinearRows(*FHandle, reinterpret_cast<std::uint8_t*>(image->Pixels()), w, h, FToken);
  if (workingFromSrgb) {
    Step("colour");
    SrgbPictureToWorking(reinterpret_cast<std::uint8_t*>(image->Pixels()), w, h, FToken);
  }
  return image;
}

}  // namespace orvid
