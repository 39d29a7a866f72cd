#pragma once
#include <cerrno>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/UErrorCause.h"

namespace orvid {

// Base of every error the program raises on purpose. The message is English (the log); the cause
// and the file it is about, when known, are what the user is shown, in their language
// (FailureOf, FailureText).
class EOrvidError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  EOrvidError(const std::string& message, TErrorCause cause, std::string file = {})
      : std::runtime_error(message), cause_(cause), file_(std::move(file)) {}
  const TErrorCause& Cause() const noexcept { return cause_; }
  // Full path of the file the error is about; empty when it names none.
  const std::string& File() const noexcept { return file_; }

 private:
  TErrorCause cause_;
  std::string file_;
};

// A file could not be read, written, moved or created.
class EFileError : public EOrvidError {
 public:
  using EOrvidError::EOrvidError;
};

// The system refused to open, examine or read a file that may be sound: this try failed, the
// bytes were not judged. Error() is the system's error number (ENOENT: nothing is there).
class EFileIoError : public EFileError {
 public:
  EFileIoError(const std::string& message, int error, std::string file = {})
      : EFileError(message, TErrorCause::System(error), std::move(file)), error_(error) {}
  int Error() const noexcept { return error_; }
  // Nothing at the path (or a part of it is no folder): the file is missing rather than unreadable.
  bool Missing() const noexcept { return error_ == ENOENT || error_ == ENOTDIR; }

 private:
  int error_;
};

// Bytes we did not write did not hold what their format promised.
class EReadError : public EOrvidError {
 public:
  using EOrvidError::EOrvidError;
};

// A caller asked for something that does not exist, such as an unknown preference key.
class EArgumentException : public EOrvidError {
 public:
  using EOrvidError::EOrvidError;
};

// A call that is not allowed for the object it is made on, such as changing a built-in preset.
class EInvalidOperation : public EOrvidError {
 public:
  using EOrvidError::EOrvidError;
};

}  // namespace orvid
