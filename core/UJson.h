#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/UErrors.h"
#include "core/UJsonFwd.h"

namespace orvid {

class EJsonError : public EReadError {
 public:
  using EReadError::EReadError;
};

std::string WriteJson(const TJson& value, const TJsonWriteOptions& options = {});
// Appends `text` as a quoted JSON string.
void AppendJsonString(std::string& out, std::string_view text, bool escapeNonAscii);

// Parses a document written by anyone: a leading byte-order mark is skipped, nesting deeper
// than maxDepth is refused. Raises EJsonError with a readable message.
TJson ParseJson(std::string_view text, int maxDepth = 64);
std::optional<TJson> TryParseJson(std::string_view text, int maxDepth = 64);

// A JSON number read as an integer only when it is integral and within [minimum, maximum]
// (2.0 is 2; 2.5, 1e300 and texts are refused).
std::optional<std::int64_t> JsonToInt(const TJson& value, std::int64_t minimum, std::int64_t maximum);
// A JSON number as a finite double.
std::optional<double> JsonToDouble(const TJson& value);

// Strips a UTF-8 byte-order mark.
std::string_view StripBom(std::string_view text);

}  // namespace orvid
