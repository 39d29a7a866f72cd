#pragma once
#include <cerrno>
#include <stdexcept>
#include <string>

namespace orvid {

// Base of every error the program raises on purpose; the message is the English text shown to the user.
class EOrvidError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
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
  EFileIoError(const std::string& message, int error) : EFileError(message), error_(error) {}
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
