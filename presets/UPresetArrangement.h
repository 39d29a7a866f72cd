#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "core/UJsonFwd.h"
#include "presets/UPresets.h"

namespace orvid {

// Favourites and the user's orders of presets, kept in "arrangement.json" beside the preset
// folders. Every load reads the file anew and every save starts from a fresh read, so a change of
// favourites never undoes a change of order made meanwhile.

// "filter:<id>" for a colour filter, else "<category>/[<collection>/]<id>". Compared exactly.
std::string PresetKey(const TPreset& preset);
// "" for colour filters and built-in presets (never reordered), "custom", or "imported/<collection>".
std::string PresetOrderScope(const TPreset& preset);

std::string ArrangementFile();
// The arrangement held in a file text: a JSON object, or a new empty one for anything else.
TJson ArrangementFromText(std::string_view text);
// The file's object; an empty object when the file is missing or unreadable.
TJson LoadArrangement();
// Writes the object (adding "format" 1 when missing) through the safe write with a byte-order
// mark. A file that cannot be read is first copied to ".bad"; when even that fails the file is
// left alone. Failures are not reported.
void SaveArrangement(TJson& arrangement);

// The string elements of "favorites", in order.
std::vector<std::string> LoadFavorites(const TJson& arrangement);
std::vector<std::string> LoadFavorites();
void SaveFavorites(const std::vector<std::string>& keys);
// Removes the preset's key from the favourites and, when `favorite`, appends it at the end.
void SetPresetFavorite(const TPreset& preset, bool favorite);

// The string elements of the scope's member of "order", in order.
std::vector<std::string> LoadPresetOrder(const TJson& arrangement, std::string_view scope);
std::vector<std::string> LoadPresetOrder(std::string_view scope);
// Does nothing for an empty scope.
void SavePresetOrder(std::string_view scope, const std::vector<std::string>& keys);

// The presets named by the keys first, in the keys' order, then the others in their order.
std::vector<TPreset> ApplyPresetOrder(const std::vector<TPreset>& presets, const std::vector<std::string>& keys);
// The trimmed name, or the trimmed name with " 2", " 3", ... when a custom preset has it.
std::string FreePresetName(std::string_view name);
// A new custom preset holding the preset's groups and values under a free name; its source is the
// copied preset's key. Raises EInvalidOperation "A colored filter is not a preset file" for a
// colour filter.
TPreset DuplicatePreset(const TPreset& preset, std::string_view name);

}  // namespace orvid
