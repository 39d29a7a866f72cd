#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvid {

class TMapper;

// ON1 presets carry their filter stack as an XML property list; this is the small reader of it.
enum class TPlistKind : std::uint8_t { pkDict, pkArray, pkString, pkNumber, pkData, pkBool };

class TPlist {
 public:
  explicit TPlist(TPlistKind kind) : Kind(kind) {}

  TPlistKind Kind;
  std::string Text;                  // pkString
  double Number = 0;                 // pkNumber; 1 or 0 for pkBool
  std::vector<std::uint8_t> Bytes;   // pkData
  std::vector<std::string> Keys;     // pkDict: key i belongs to item i
  std::vector<std::unique_ptr<TPlist>> Items;  // pkDict and pkArray

  // The item of the first key equal to `key` ignoring letter case; only a dict answers.
  const TPlist* Get(std::string_view key) const;
  double Real(std::string_view key, double defaultValue) const;
  bool Flag(std::string_view key, bool defaultValue) const;
  std::string Str(std::string_view key) const;
};

// Nesting of dicts and arrays deeper than this is refused.
inline constexpr int kMaxPlistDepth = 64;

// The document's value, or null when the text holds no value. Raises EReadError ("plist: ...")
// on malformed content.
std::unique_ptr<TPlist> ParsePlist(std::string_view text);
// A colour: a data node of at least 12 bytes, three little-endian floats red, green, blue, all finite.
bool PlistColor(const TPlist* node, double& r, double& g, double& b);
void MapOn1Filters(const TPlist& root, TMapper& mapper);

}  // namespace orvid
