/*
 * Describes the develop panel as compile-time tables: one row for each tab and one for each
 * section, with ids and title keys. The tab helpers index kDevelopTabs by the enum value, while
 * the sections sit in one flat table whose rows name their tab, so a section is found by
 * searching. Header buttons are packed into a small bit set, also built at compile time. The
 * tables are constant, so nothing here needs initialising before use.
 */
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvid {

// The tabs of the develop panel, in display order.
enum class TDevelopTab : std::uint8_t { dtBase, dtCurve, dtColor, dtDetail, dtGeometry, dtMasks, dtRetouch };
// Must equal the number of enumerators: a count too small fails to compile, one too large leaves
// blank rows at the end of kDevelopTabs.
inline constexpr int kDevelopTabCount = 7;

struct TDevelopTabDef {
  TDevelopTab Tab;
  std::string_view Id;
  std::string_view TitleKey;  // "develop.tab." + Id
  bool WholePhotoOnly;        // always edits scope "g", whatever mask is chosen
  bool MaskTarget;            // can edit the whole photo or one mask
};

// Rows stand in the enum's order because DevelopTabDef takes the enum value as the index; moving
// dtCurve in one place only would give another tab's id and title.
inline constexpr std::array<TDevelopTabDef, kDevelopTabCount> kDevelopTabs = {{
    {TDevelopTab::dtBase, "base", "develop.tab.base", false, true},
    {TDevelopTab::dtCurve, "curve", "develop.tab.curve", false, true},
    {TDevelopTab::dtColor, "color", "develop.tab.color", false, true},
    {TDevelopTab::dtDetail, "detail", "develop.tab.detail", true, false},
    {TDevelopTab::dtGeometry, "geometry", "develop.tab.geometry", true, false},
    {TDevelopTab::dtMasks, "masks", "develop.tab.masks", false, false},
    {TDevelopTab::dtRetouch, "retouch", "develop.tab.retouch", false, false},
}};

// There is no range check, so the value must be one of the enumerators. dtDetail is 3 and gives
// the fourth row.
constexpr const TDevelopTabDef& DevelopTabDef(TDevelopTab tab) { return kDevelopTabs[static_cast<std::size_t>(tab)]; }
constexpr std::string_view DevelopTabId(TDevelopTab tab) { return DevelopTabDef(tab).Id; }
constexpr std::string_view DevelopTabTitleKey(TDevelopTab tab) { return DevelopTabDef(tab).TitleKey; }
constexpr bool TabIsWholePhotoOnly(TDevelopTab tab) { return DevelopTabDef(tab).WholePhotoOnly; }
constexpr bool TabHasMaskTarget(TDevelopTab tab) { return DevelopTabDef(tab).MaskTarget; }

// Buttons of a section header: sfReset resets the section, sfEye shows or hides its effect.
enum class TDevelopSectionFlag : std::uint8_t { sfReset, sfEye };

// Holds a flag as the bit at its enum value: sfReset is bit 0 (1) and sfEye bit 1 (2). Eight flags
// fit before Bits must widen.
struct TDevelopSectionFlags {
  std::uint8_t Bits = 0;
  constexpr bool Has(TDevelopSectionFlag f) const { return (Bits >> static_cast<int>(f)) & 1u; }
  // Returns a changed copy and leaves this one as it was, which lets the constants below be built
  // from each other.
  constexpr TDevelopSectionFlags With(TDevelopSectionFlag f) const {
    return TDevelopSectionFlags{static_cast<std::uint8_t>(Bits | (1u << static_cast<int>(f)))};
  }
  constexpr bool operator==(const TDevelopSectionFlags&) const = default;
};

inline constexpr TDevelopSectionFlags kNoSectionFlags{};
inline constexpr TDevelopSectionFlags kResetOnly = kNoSectionFlags.With(TDevelopSectionFlag::sfReset);
// Bits is 3 here: 1 from kResetOnly, then 2 for the eye.
inline constexpr TDevelopSectionFlags kResetAndEye = kResetOnly.With(TDevelopSectionFlag::sfEye);

// The strings are views and own nothing, so they must point at text that outlives the row, such as
// the literals below.
struct TDevelopSectionDef {
  TDevelopTab Tab;
  std::string_view Id;  // unique within its tab
  std::string_view TitleKey;
  bool Expanded;  // at start
  TDevelopSectionFlags Flags;
};

// Within a tab the sections appear in this order.
inline constexpr std::array<TDevelopSectionDef, 20> kDevelopSections = {{
    {TDevelopTab::dtBase, "wb", "develop.section.wb", true, kResetAndEye},
    {TDevelopTab::dtBase, "tone", "develop.section.tone", true, kResetAndEye},
    {TDevelopTab::dtBase, "presence", "develop.section.presence", true, kResetAndEye},
    {TDevelopTab::dtBase, "color", "develop.section.baseColor", true, kResetAndEye},
    {TDevelopTab::dtBase, "filter", "develop.section.filter", false, kResetAndEye},
    {TDevelopTab::dtBase, "grain", "develop.section.grain", false, kResetAndEye},
    {TDevelopTab::dtBase, "vignette", "develop.section.vignette", false, kResetAndEye},
    {TDevelopTab::dtCurve, "curve", "develop.section.curve", true, kResetAndEye},
    {TDevelopTab::dtColor, "grading", "develop.section.grading", true, kResetAndEye},
    {TDevelopTab::dtColor, "mixer", "develop.section.mixer", false, kResetAndEye},
    {TDevelopTab::dtDetail, "sharpen", "develop.section.sharpen", true, kResetAndEye},
    {TDevelopTab::dtDetail, "noise", "develop.section.noise", true, kResetAndEye},
    {TDevelopTab::dtGeometry, "lens", "develop.section.lens", false, kResetAndEye},
    {TDevelopTab::dtGeometry, "crop", "develop.section.crop", true, kResetOnly},
    {TDevelopTab::dtGeometry, "perspective", "develop.section.perspective", false, kResetAndEye},
    {TDevelopTab::dtMasks, "tools", "develop.section.maskTools", true, kNoSectionFlags},
    {TDevelopTab::dtMasks, "list", "develop.section.maskList", true, kNoSectionFlags},
    {TDevelopTab::dtMasks, "components", "develop.section.maskComponents", true, kNoSectionFlags},
    {TDevelopTab::dtRetouch, "spots", "develop.section.spots", true, kResetAndEye},
    {TDevelopTab::dtRetouch, "redeye", "develop.section.redeye", true, kResetOnly},
}};

// The section row of a tab and id, or nullptr.
const TDevelopSectionDef* FindDevelopSection(TDevelopTab tab, std::string_view id);

// A mask the develop panel offers as a target; its scope is MaskScope(Id).
struct TMaskInfo {
  std::int32_t Id = 0;
  std::string Name;
};

}  // namespace orvid
