#pragma once
// The JSON document type and the write options, without the JSON library's full header: a header
// that only names them includes this one, its source includes "core/UJson.h".
#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace orvid {

// Document model of every JSON file: members keep their order.
using TJson = nlohmann::ordered_json;

// How one file writes its JSON: indentation, escaping and its own number format.
struct TJsonWriteOptions {
  int Indent = 2;                // spaces per level; < 0 writes the compact form
  bool EscapeNonAscii = false;   // characters above 127 as \uXXXX (surrogate pairs above U+FFFF)
  // Floating-point members; integer members are always written as integers.
  std::function<std::string(double)> FormatFloat;
};

}  // namespace orvid
