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

// A call that is not allowed for the object it is made on, such as changing a built-in preset.
class EInvalidOperation : public EOrvidError {
 public:
  using EOrvidError::EOrvidError;
};

}  // namespace orvid
