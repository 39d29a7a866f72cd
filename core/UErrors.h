#pragma once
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

}  // namespace orvid
