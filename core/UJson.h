#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/UErrors.h"

namespace orvid {

// Document model of every JSON file: members keep their order.
using TJson = nlohmann::ordered_json;

class EJsonError : public EReadError {
 public:
  using EReadError::EReadError;
};

// How one file writes its JSON: indentation, escaping and its own number format.
struct TJsonWriteOptions {
  int Indent = 2;                // spaces per level; < 0 writes the compact form
  bool EscapeNonAscii = false;   // characters above 127 as \uXXXX (surrogate pairs above U+FFFF)
  // Floating-point members; integer members are always written as integers.
  std::function<std::string(double)> FormatFloat;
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
