#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/UJsonFwd.h"

namespace orvid {

// Shared by the two JSON files of the export ("export.json", "export-presets.json"): a file that
// another program or a crash damaged is kept as F + ".bad" before anything writes over it.

// Whether a parsed document has the shape its file promises.
using TJsonShapeTest = std::function<bool(const TJson&)>;

// The document of an existing file when it parses and has its shape. A file that exists but is
// damaged (does not parse, wrong shape) is copied to ".bad" first; a missing, empty or unreadable
// file gives nothing. An unreadable file is remembered: saves over it are refused until a later
// read of it succeeds, so defaults never replace values that were only out of reach. Never raises.
std::optional<TJson> ReadStoredJson(const std::string& path, const TJsonShapeTest& intact);

// Before a save: false when the file on disk is damaged and no ".bad" copy of it could be made, or
// when it cannot be read now or could not be at its last read (the save must then leave it alone).
// A missing or intact file gives true. Never raises.
bool KeepDamagedStoredJson(const std::string& path, const TJsonShapeTest& intact);

// Whether the text is well-formed UTF-8: only such texts survive a JSON file unchanged.
bool IsValidUtf8(std::string_view text);

}  // namespace orvid
