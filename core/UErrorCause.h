#pragma once
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace orvid {

// Why an action failed, kept as data rather than as a sentence: the sentence is made where it is
// shown (on the main thread, in the language shown then), while the failure may have happened on
// a worker and be stored or queued in between.
enum class TCauseKind {
  ckNone,        // nothing more is known than the error's English message
  ckSystem,      // a system call failed: Code is its error number (errno)
  ckRawLibrary,  // the RAW library (or our wrapper of it) failed: Code is its error code
  ckTimeOut,     // the work did not finish in the time allowed and was given up
  ckUnreadable,  // the file could not be decoded as a picture (no finer cause is known)
  ckTooLarge,    // a picture of Width x Height would take more memory than the process can have
};

struct TErrorCause {
  TCauseKind Kind = TCauseKind::ckNone;
  int Code = 0;
  int Width = 0, Height = 0;  // of the picture, with ckTooLarge
  bool operator==(const TErrorCause&) const = default;

  static TErrorCause System(int error) { return {TCauseKind::ckSystem, error}; }
  static TErrorCause RawLibrary(int code) { return {TCauseKind::ckRawLibrary, code}; }
  static TErrorCause TimeOut() { return {TCauseKind::ckTimeOut, 0}; }
  static TErrorCause Unreadable() { return {TCauseKind::ckUnreadable, 0}; }
  static TErrorCause TooLarge(int width, int height) { return {TCauseKind::ckTooLarge, 0, width, height}; }
};

// Codes of our own among the RAW library's (whose own lie between -1 and -100099).
constexpr int kRawCodeOpenTimedOut = -100100;  // the library did not finish opening the file in time
constexpr int kRawCodeDataEnd = -100101;       // the file ends before its picture data do (cut short)
constexpr int kRawCodeIncomplete = -100102;    // the file declares less picture data than its size needs
constexpr int kRawCodeDamaged = -100103;       // the picture data cannot be decoded whole

// The language key that puts a cause in the user's words; empty when no key covers it (an
// unusual system error, an unknown library code), in which case the English message stands.
std::string CauseKey(const TErrorCause& cause);
// Every cause that has words of its own (the language tables must hold each one's key).
std::vector<TErrorCause> WordedCauses();

// A failure as it travels from where it happened to where it is shown: the file it is about, the
// cause, and the English message for the log and for causes that have no words of their own.
struct TFailure {
  std::string File;  // full path; empty when no file is known
  TErrorCause Cause;
  std::string Message;
  bool Failed() const { return !Message.empty() || Cause.Kind != TCauseKind::ckNone; }
};

// What an exception says about its failure: our own errors carry their cause and file, a failed
// allocation is a lack of memory, a system error its number. `file` names the file when the error
// itself names none (the photo or target the caller was working on). Any thread.
TFailure FailureOf(const std::exception& error, const std::string& file = {});

// Main thread (the localiser): the cause in the current language, or the English message when no
// key covers it.
std::string CauseText(const TFailure& failure);
// The file's name and the cause in the current language ("“IMG_1.CR2”: The disk is full."), or
// the cause alone when no file is known.
std::string FailureText(const TFailure& failure);

}  // namespace orvid
