#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "core/UEditState.h"
#include "presets/UPresets.h"

namespace orvid {

// Photographic colour filters: solid ones set the photo's filter parameters, graduated ones add a
// mask with a linear gradient and set the filter parameters of that mask.

enum class TColorFilterKind : std::uint8_t { cfSolid, cfGraduated };
enum class TFilterTransition : std::uint8_t { ftSoft, ftMedium, ftHard };
enum class TFilterPlacement : std::uint8_t { fpTop, fpBottom, fpHorizon };

struct TColorFilterDef {
  std::string_view Id;     // compared exactly
  std::string_view Group;  // caption key "filter.group." + Group
  TColorFilterKind Kind = TColorFilterKind::cfSolid;
  double Mired = 0;    // "filterMired"
  double Hue = 0;      // "filterHue", degrees
  double Density = 0;  // "filterDensity", percent
  double Nd = 0;       // "filterNd", stops
  TFilterTransition Transition = TFilterTransition::ftSoft;
  std::string_view Extra;  // "name=number;..." parameters without scope
  TFilterPlacement Placement = TFilterPlacement::fpTop;
};

inline constexpr int kColorFilterCount = 38;

// The definition of an id (exact match); false with an empty record for an unknown id.
bool FindColorFilter(std::string_view id, TColorFilterDef& out);
// Every filter as a preset record without a file, in table order.
std::vector<TPreset> ColorFilterPresets();
// The changes that apply the filter; none for an unknown id or, for a graduated filter, when the
// photo already has the most masks it can hold. The new mask is named `maskName`.
std::vector<TEditChange> ColorFilterChanges(std::string_view filterId, const IEditState& state,
                                            std::string_view maskName);
// A colour filter's changes, or a preset's values taking over its groups entirely (those that
// carry to a photo of the kind, EditSnapshotFor).
std::vector<TEditChange> PresetChanges(const TPreset& preset, const IEditState& state, std::string_view maskName,
                                       TEditKind kind = TEditKind::ekAny);

}  // namespace orvid
