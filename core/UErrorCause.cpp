/*
 * Failures are boiled down to plain data where they are caught and worded later. FailureOf sorts
 * an exception by its type into a TFailure, which can then wait or change threads. FailureText and
 * CauseText turn it into a sentence through CauseKey, which searches one of two code tables.
 * WordedCauses walks those same tables, so a new row reaches both the lookup and the list of keys
 * the languages must hold.
 */
#include "core/UErrorCause.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

#include "core/UErrors.h"
#include "core/UFileUtil.h"
#include "core/ULocalizer.h"

namespace orvid {
namespace {

struct TCodeKey {
  int Code;
  const char* Key;
};

// System errors worth words of their own; several numbers may share one sentence.
constexpr TCodeKey kSystemKeys[] = {
    {ENOENT, "cause.notFound"},      {EACCES, "cause.noAccess"},      {EPERM, "cause.noAccess"},
    {EROFS, "cause.readOnly"},       {ENOSPC, "cause.diskFull"},      {EDQUOT, "cause.diskFull"},
    {EIO, "cause.ioError"},          {EMFILE, "cause.tooManyFiles"}, {ENFILE, "cause.tooManyFiles"},
    {EISDIR, "cause.isFolder"},      {ENOTDIR, "cause.notFolder"},    {ENOMEM, "cause.outOfMemory"},
    {EEXIST, "cause.exists"},
};

// The RAW library's codes (its published values) and ours among them.
constexpr TCodeKey kRawKeys[] = {
    {-1, "cause.raw.unspecified"},
    {-2, "cause.raw.unsupported"},
    {-3, "cause.raw.noSuchImage"},
    {-4, "cause.raw.outOfOrder"},
    {-5, "cause.raw.noThumbnail"},
    {-6, "cause.raw.badThumbnail"},
    {-7, "cause.raw.inputClosed"},
    {-8, "cause.raw.notImplemented"},
    {-100007, "cause.outOfMemory"},
    {-100008, "cause.raw.damaged"},  // one wording for damaged picture data, the library's or ours
    {-100009, "cause.raw.ioError"},
    {-100010, "cause.raw.cancelled"},
    {-100011, "cause.raw.badCrop"},
    {-100012, "cause.raw.tooBig"},
    {-100013, "cause.raw.memPool"},
    {kRawCodeOpenTimedOut, "cause.raw.openTimedOut"},
    {kRawCodeDataEnd, "cause.raw.fileEnds"},
    {kRawCodeIncomplete, "cause.raw.incomplete"},
    {kRawCodeDamaged, "cause.raw.damaged"},
};

// The first matching row wins, and null means the code has no row. ENFILE, for example, runs past
// EMFILE's row to its own and gives the same "cause.tooManyFiles".
template <std::size_t N>
const char* KeyOf(const TCodeKey (&table)[N], int code) {
  for (const TCodeKey& k : table)
    if (k.Code == code) return k.Key;
  return nullptr;
}

}  // namespace

std::string CauseKey(const TErrorCause& cause) {
  const char* key = nullptr;
  switch (cause.Kind) {
    case TCauseKind::ckNone:
      break;
    case TCauseKind::ckSystem:
      key = KeyOf(kSystemKeys, cause.Code);
      break;
    case TCauseKind::ckRawLibrary:
      key = KeyOf(kRawKeys, cause.Code);
      break;
    case TCauseKind::ckTimeOut:
      key = "cause.timeOut";
      break;
    case TCauseKind::ckUnreadable:
      key = "cause.unreadable";
      break;
    case TCauseKind::ckTooLarge:
      key = "cause.tooLarge";
      break;
  }
  // Key is still null for ckNone and for codes without a row; building a std::string from a null
  // pointer is undefined, so it becomes the empty text here.
  return key != nullptr ? key : "";
}

// Causes are distinct but their keys may repeat: EACCES and EPERM both lead to "cause.noAccess".
// The 1 x 1 size only fills the arguments, since CauseKey ignores it.
std::vector<TErrorCause> WordedCauses() {
  std::vector<TErrorCause> out;
  for (const TCodeKey& k : kSystemKeys) out.push_back(TErrorCause::System(k.Code));
  for (const TCodeKey& k : kRawKeys) out.push_back(TErrorCause::RawLibrary(k.Code));
  out.push_back(TErrorCause::TimeOut());
  out.push_back(TErrorCause::Unreadable());
  out.push_back(TErrorCause::TooLarge(1, 1));
  return out;
}

TFailure FailureOf(const std::exception& error, const std::string& file) {
  TFailure out;
  out.File = file;
  if (const auto* own = dynamic_cast<const EOrvidError*>(&error)) {
    out.Cause = own->Cause();
    // The error knows best which file failed, so the caller's `file` stands only when it names
    // none.
    if (!own->File().empty()) out.File = own->File();
    out.Message = own->what();
  } else if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) {
    out.Cause = TErrorCause::System(ENOMEM);
    out.Message = "Out of memory";
  } else if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
    // Only these categories hold errno numbers. A stream failure carries std::io_errc::stream,
    // whose value 1 would otherwise be read as EPERM; it keeps ckNone and its message.
    if (system->code().category() == std::generic_category() || system->code().category() == std::system_category())
      out.Cause = TErrorCause::System(system->code().value());
    out.Message = system->what();
  } else {
    out.Message = error.what();
  }
  // With ckNone and an empty message, Failed() would report that nothing went wrong.
  if (out.Message.empty()) out.Message = "Unknown error";
  return out;
}

std::string CauseText(const TFailure& failure) {
  const std::string key = CauseKey(failure.Cause);
  // This must come before the general lookup: its sentence takes the picture's width and height as
  // arguments, which LocText is not given.
  if (failure.Cause.Kind == TCauseKind::ckTooLarge) return LocFormat(key, failure.Cause.Width, failure.Cause.Height);
  if (!key.empty()) return LocText(key);
  // An unusual system error is said as the system says it.
  if (failure.Cause.Kind == TCauseKind::ckSystem) return std::strerror(failure.Cause.Code);
  // Reached with ckNone and with library codes that have no row.
  return failure.Message;
}

std::string FailureText(const TFailure& failure) {
  const std::string cause = CauseText(failure);
  if (failure.File.empty()) return cause;
  return LocFormat("error.onFile", ExtractFileName(failure.File), cause);
}

}  // namespace orvid
