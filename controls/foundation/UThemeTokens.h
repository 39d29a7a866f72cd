#pragma once
#include <array>
#include <cstdint>

#include "core/UMarkTypes.h"

namespace orvid {

// The fixed palette of everything the program paints itself, as ARGB values (QColor::fromRgba
// takes them as they are). Standard Qt widgets take their look from the style sheet instead.
// There is one dark look and no switching at run time.

// Backgrounds behind the photo ("image.background" 0, 1, 2) and of the histogram.
inline constexpr std::uint32_t ThemeImageDark = 0xFF1C1C1C;
inline constexpr std::uint32_t ThemeImageGrey = 0xFF6E6E6E;
inline constexpr std::uint32_t ThemeImageBlack = 0xFF000000;
// Panels and strips, the slider's well, the splash.
inline constexpr std::uint32_t ThemeSurface = 0xFF202020;
// Popups and cards: menus, pickers, grid cells.
inline constexpr std::uint32_t ThemeRaised = 0xFF303030;
// Chip faces, the highlighted menu row, caption-button faces, the window border.
inline constexpr std::uint32_t ThemeControl = 0xFF404040;
// Hovered chips, popup borders and separators, the slider's default marker, star outlines.
inline constexpr std::uint32_t ThemeHover = 0xFF505050;
// Dark outlines (chips, slider thumb), lines of the tab strip.
inline constexpr std::uint32_t ThemeOutline = 0xFF222222;
inline constexpr std::uint32_t ThemeText = 0xFFE0E0E0;
// Text on the selected chip or the current tab.
inline constexpr std::uint32_t ThemeTextStrong = 0xFFF4F4F4;
// Captions, labels, disabled rows and icons, the unset review status.
inline constexpr std::uint32_t ThemeTextDim = 0xFF9A9A9A;
// How much of a disabled painted control shows: its symbols drawn at this opacity.
inline constexpr double ThemeDisabledOpacity = 0.45;
// The one accent: slider fill, current-tab underline, set stars; lighter while active, darker
// behind a selected chip.
inline constexpr std::uint32_t ThemeAccent = 0xFFF28C28;
inline constexpr std::uint32_t ThemeAccentLight = 0xFFF5A24A;
inline constexpr std::uint32_t ThemeAccentDark = 0xFF8A5A26;
// Review statuses.
inline constexpr std::uint32_t ThemeStatusApproved = 0xFF3FC16B;
inline constexpr std::uint32_t ThemeStatusInProgress = 0xFF3AA9F5;
inline constexpr std::uint32_t ThemeStatusApproval = 0xFFF2D13B;
inline constexpr std::uint32_t ThemeStatusRejected = 0xFFE5484D;
// The close caption button under the mouse and pressed.
inline constexpr std::uint32_t ThemeCloseHover = 0xFFC42B1C;
inline constexpr std::uint32_t ThemeClosePressed = 0xFF8F2016;

// The colour of each TMarkColor, by its ordinal. mcNone is fully transparent: a "none" label
// is drawn as a grey ring instead.
inline constexpr std::array<std::uint32_t, 8> ThemeMarkColors{
    0x00000000,  // mcNone
    0xFFF2D13B,  // mcYellow
    0xFFE5484D,  // mcRed
    0xFFF26A2A,  // mcOrange
    0xFF3FC16B,  // mcGreen
    0xFF3AA9F5,  // mcAzure
    0xFFA06BF0,  // mcPurple
    0xFFF4F4F4,  // mcWhite
};

// The colour of a review status; the dim text colour for rsUnset (and for a value out of range).
constexpr std::uint32_t StatusColor(TReviewStatus status) {
  switch (status) {
    case rsApproved: return ThemeStatusApproved;
    case rsInProgress: return ThemeStatusInProgress;
    case rsApproval: return ThemeStatusApproval;
    case rsRejected: return ThemeStatusRejected;
    case rsUnset: break;
  }
  return ThemeTextDim;
}

}  // namespace orvid
