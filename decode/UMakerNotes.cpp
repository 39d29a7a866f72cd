/*
 * Turns the values of Canon, Sony, Panasonic and Olympus maker-note tags into names and short
 * English text. Each make has a table of tag names and a formatter that looks at the value's kind,
 * reduces most numeric values to their first integer and then picks a code table or a calculation
 * by tag number. Canon's camera settings differ: they come as one array, and its elements are
 * handed out as separate rows through a callback. An empty string means that there is no text for
 * the value, while a code without a table row still shows as its number. The tables are constant
 * and nothing is remembered between calls, so the functions can be called in any order.
 */
#include "decode/UMakerNotes.h"

#include <cmath>

#include "core/UFormat.h"
#include "core/UNumText.h"
#include "core/UText.h"

namespace orvid {

namespace {

// A 16-bit entry of a Canon array read as a signed number.
std::int64_t SignedWord(std::int64_t v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); }
// Keeps the low 32 bits and reads them as two's complement, so 4294967289 becomes -7. A value that
// was already negative comes out the same, so it does not matter which form the caller holds.
std::int64_t SignedLong(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

// At most one decimal ("0.#").
std::string OneDecimal(double v) { return FormatFixedTrim(v, 1); }

// One or two decimals ("0.0#").
std::string OneOrTwoDecimals(double v) {
  // Trailing zeros are trimmed, so 2.80 arrives here as "2.8" but 4.00 as "4".
  std::string s = FormatFixedTrim(v, 2);
  // A whole number has lost its point as well and gets one decimal back: "4" becomes "4.0", the
  // usual way to write an f-number.
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

// Each half of the byte is one decimal digit: 0x70 gives 7 * 10 + 0 = 70. Halves above 9 are not
// rejected; the largest result, for 0xFF, is 15 * 10 + 15 = 165 and still fits the byte.
std::uint8_t BcdByte(std::uint8_t b) { return static_cast<std::uint8_t>((b >> 4) * 10 + (b & 0x0F)); }

// ---- Canon ----

constexpr TTagName kCanonNames[] = {
    {0x0006, "Image Type"},    {0x0007, "Firmware Version"}, {0x0008, "File Number"},
    {0x0009, "Owner Name"},    {0x000C, "Serial Number"},    {0x0010, "Model ID"},
    {0x0028, "Image Unique ID"}, {0x0095, "Lens Model"},     {0x0096, "Internal Serial Number"},
};

// Code tables are matched by exact value from the first row on, so rows need no order and may
// leave gaps. If a value stood twice, the earlier row would hide the later one.
constexpr TCode kCanonMacro[] = {{1, "Macro"}, {2, "Normal"}};
constexpr TCode kCanonQuality[] = {{1, "Economy"}, {2, "Normal"}, {3, "Fine"}, {4, "RAW"}, {5, "Superfine"},
                                   {7, "CRAW"}, {130, "Light (RAW)"}, {131, "Standard (RAW)"}};
// The codes are whole values, not bits to combine: 16 is found as a row of its own, and 17 would
// show as the number 17.
constexpr TCode kCanonFlash[] = {{0, "Off"}, {1, "Auto"}, {2, "On"}, {3, "Red-eye reduction"}, {4, "Slow-sync"},
                                 {5, "Red-eye reduction (Auto)"}, {6, "Red-eye reduction (On)"},
                                 {16, "External flash"}};
constexpr TCode kCanonDrive[] = {{0, "Single"}, {1, "Continuous"}, {2, "Movie"}, {3, "Continuous, Speed Priority"},
                                 {4, "Continuous, Low"}, {5, "Continuous, High"}, {6, "Silent Single"},
                                 {9, "Single, Silent"}, {10, "Continuous, Silent"}};
// Different codes may share a text: 3 and 6 both read "Manual Focus". The text therefore cannot be
// turned back into the code.
constexpr TCode kCanonFocus[] = {{0, "One-shot AF"}, {1, "AI Servo AF"}, {2, "AI Focus AF"}, {3, "Manual Focus"},
                                 {4, "Single"}, {5, "Continuous"}, {6, "Manual Focus"}, {16, "Pan Focus"},
                                 {256, "One-shot AF (Live View)"}, {257, "AI Servo AF (Live View)"},
                                 {258, "AI Focus AF (Live View)"}, {512, "Movie Snap Focus"},
                                 {519, "Movie Servo AF"}};
constexpr TCode kCanonRecord[] = {{1, "JPEG"}, {2, "CRW+THM"}, {3, "AVI+THM"}, {4, "TIF"}, {5, "TIF+JPEG"},
                                  {6, "CR2"}, {7, "CR2+JPEG"}, {9, "MOV"}, {10, "MP4"}, {11, "CRM"},
                                  {12, "CR3"}, {13, "CR3+JPEG"}, {14, "HIF"}, {15, "CR3+HIF"}};
constexpr TCode kCanonMetering[] = {{0, "Default"}, {1, "Spot"}, {2, "Average"}, {3, "Evaluative"}, {4, "Partial"},
                                    {5, "Center-weighted average"}};
constexpr TCode kCanonExposure[] = {{0, "Easy"}, {1, "Program AE"}, {2, "Shutter speed priority AE"},
                                    {3, "Aperture-priority AE"}, {4, "Manual"}, {5, "Depth-of-field AE"},
                                    {6, "M-Dep"}, {7, "Bulb"}, {8, "Flexible-priority AE"}};
// Codes 256 to 260 repeat the texts of 0 to 4 in the same order; both runs have to be kept in step
// when a text changes.
constexpr TCode kCanonStabilizer[] = {{0, "Off"}, {1, "On"}, {2, "Shoot Only"}, {3, "Panning"}, {4, "Dynamic"},
                                      {256, "Off"}, {257, "On"}, {258, "Shoot Only"}, {259, "Panning"},
                                      {260, "Dynamic"}};

// ---- Sony ----

constexpr TTagName kSonyNames[] = {
    {0x0102, "Quality"},
    {0x0104, "Flash Exposure Compensation"},
    {0x0112, "White Balance Fine Tune"},
    {0x2004, "Contrast"},
    {0x2005, "Saturation"},
    {0x2006, "Sharpness"},
    {0x200B, "Multi Frame Noise Reduction"},
    {0x2011, "Vignetting Correction"},
    {0x2012, "Lateral Chromatic Aberration"},
    {0x2013, "Distortion Correction"},
    {0x201B, "Focus Mode"},
    {0xB020, "Creative Style"},
    {0xB021, "Color Temperature"},
    {0xB025, "Dynamic Range Optimizer"},
    {0xB026, "Image Stabilization"},
    {0xB027, "Lens Type"},
    {0xB029, "Color Mode"},
    {0xB02A, "Lens Spec"},
    {0xB041, "Exposure Mode"},
    {0xB054, "White Balance"},
};

constexpr TCode kSonyQuality[] = {{0, "RAW"}, {1, "Super Fine"}, {2, "Fine"}, {3, "Standard"}, {4, "Economy"},
                                  {5, "Extra Fine"}, {6, "RAW + JPEG/HEIF"}, {7, "Compressed RAW"},
                                  {8, "Compressed RAW + JPEG"}, {9, "Light"}};
// The 255 here is a row of this table; the wider fillers 65535 and 4294967295 are caught in
// FormatSonyValue before any table is searched.
constexpr TCode kSonyMultiFrame[] = {{0, "Off"}, {1, "On"}, {255, "n/a"}};
// Shared by the three lens correction tags. There is no row for 1, so that value shows as "1".
constexpr TCode kSonyCorrection[] = {{0, "Off"}, {2, "Auto"}};
constexpr TCode kSonyFocus[] = {{0, "Manual"}, {2, "AF-S"}, {3, "AF-C"}, {4, "AF-A"}, {6, "DMF"}};
// Two runs of five levels: 8 to 12 are the advanced ones, 16 to 20 the plain ones. Codes between
// the runs show as numbers.
constexpr TCode kSonyDro[] = {{0, "Off"}, {1, "Standard"}, {2, "Advanced Auto"}, {3, "Auto"}, {8, "Advanced Lv1"},
                              {9, "Advanced Lv2"}, {10, "Advanced Lv3"}, {11, "Advanced Lv4"}, {12, "Advanced Lv5"},
                              {16, "Lv1"}, {17, "Lv2"}, {18, "Lv3"}, {19, "Lv4"}, {20, "Lv5"}};
constexpr TCode kSonyOffOn[] = {{0, "Off"}, {1, "On"}};
constexpr TCode kSonyColorMode[] = {{0, "Standard"}, {1, "Vivid"}, {2, "Portrait"}, {3, "Landscape"}, {4, "Sunset"},
                                    {5, "Night View/Portrait"}, {6, "B&W"}, {7, "Adobe RGB"}, {12, "Neutral"},
                                    {13, "Clear"}, {14, "Deep"}, {15, "Light"}, {16, "Autumn Leaves"},
                                    {17, "Sepia"}};
constexpr TCode kSonyExposure[] = {{0, "Program AE"}, {1, "Portrait"}, {2, "Beach"}, {3, "Sports"}, {4, "Snow"},
                                   {5, "Landscape"}, {6, "Auto"}, {7, "Aperture-priority AE"},
                                   {8, "Shutter speed priority AE"}, {9, "Night Scene / Twilight"},
                                   {10, "Hi-Speed Shutter"}, {11, "Twilight Portrait"}, {12, "Soft Snap/Portrait"},
                                   {13, "Fireworks"}, {14, "Smile Shutter"}, {15, "Manual"},
                                   {18, "High Sensitivity"}};
constexpr TCode kSonyWhiteBalance[] = {{0, "Auto"}, {4, "Custom"}, {5, "Daylight"}, {6, "Cloudy"},
                                       {7, "Cool White Fluorescent"}, {8, "Day White Fluorescent"},
                                       {9, "Daylight Fluorescent"}, {10, "Incandescent2"},
                                       {11, "Warm White Fluorescent"}, {14, "Incandescent"}, {15, "Flash"},
                                       {17, "Underwater 1 (Blue Water)"}, {18, "Underwater 2 (Green Water)"},
                                       {19, "Underwater Auto"}};

// ---- Panasonic ----

constexpr TTagName kPanasonicNames[] = {
    {0x0001, "Image Quality"},          {0x0002, "Firmware Version"},      {0x0003, "White Balance"},
    {0x0007, "Focus Mode"},             {0x001A, "Image Stabilization"},   {0x001C, "Macro Mode"},
    {0x001F, "Shooting Mode"},          {0x0025, "Internal Serial Number"}, {0x0051, "Lens Type"},
    {0x0052, "Lens Serial Number"},     {0x0053, "Accessory Type"},        {0x0054, "Accessory Serial Number"},
    {0x0089, "Photo Style"},
};

constexpr TCode kPanaQuality[] = {{1, "TIFF"}, {2, "High"}, {3, "Normal"}, {6, "Very High"}, {7, "RAW"},
                                  {9, "Motion Picture"}, {11, "Full HD Movie"}, {12, "4k Movie"}};
constexpr TCode kPanaWhiteBalance[] = {{1, "Auto"}, {2, "Daylight"}, {3, "Cloudy"}, {4, "Incandescent"},
                                       {5, "Manual"}, {8, "Flash"}, {10, "Black & White"}, {11, "Manual 2"},
                                       {12, "Shade"}, {13, "Kelvin"}, {14, "Manual 3"}, {15, "Manual 4"},
                                       {19, "Auto (cool)"}};
constexpr TCode kPanaFocus[] = {{1, "Auto"}, {2, "Manual"}, {4, "Auto, Focus button"}, {5, "Auto, Continuous"},
                                {6, "AF-S"}, {7, "AF-C"}, {8, "AF-F"}};
constexpr TCode kPanaStabilizer[] = {{2, "On, Optical"}, {3, "Off"}, {4, "On, Mode 2"}, {5, "On, Optical Panning"},
                                     {6, "On, Body-only"}, {7, "On, Body-only Panning"}, {9, "Dual IS"},
                                     {10, "Dual IS Panning"}, {11, "Dual2 IS"}, {12, "Dual2 IS Panning"}};
// The values above 255 are compared whole, so 257 is "Tele-Macro" and is not reduced to its low
// byte, which would read "On".
constexpr TCode kPanaMacro[] = {{1, "On"}, {2, "Off"}, {257, "Tele-Macro"}, {513, "Macro Zoom"}};
constexpr TCode kPanaShooting[] = {
    {1, "Normal"},         {2, "Portrait"},          {3, "Scenery"},          {4, "Sports"},
    {5, "Night Portrait"}, {6, "Program"},           {7, "Aperture Priority"}, {8, "Shutter Priority"},
    {9, "Macro"},          {10, "Spot"},             {11, "Manual"},          {12, "Movie Preview"},
    {13, "Panning"},       {14, "Simple"},           {15, "Color Effects"},   {18, "Fireworks"},
    {19, "Party"},         {20, "Snow"},             {21, "Night Scenery"},   {22, "Food"},
    {23, "Baby"},          {24, "Soft Skin"},        {25, "Candlelight"},     {26, "Starry Night"},
    {27, "High Sensitivity"}, {29, "Underwater"},    {30, "Beach"},           {33, "Pet"},
    {34, "Intelligent Auto"}, {38, "Photo Frame"},   {40, "Sunset"},          {41, "Creative Control"},
    {45, "Intelligent ISO"},  {51, "HDR"}};
constexpr TCode kPanaPhotoStyle[] = {{0, "Auto"},        {1, "Standard or Custom"}, {2, "Vivid"},
                                     {3, "Natural"},     {4, "Monochrome"},         {5, "Scenery"},
                                     {6, "Portrait"},    {8, "Cinelike D"},         {9, "Cinelike V"},
                                     {11, "L. Monochrome"}, {12, "Like709"},        {15, "L. Monochrome D"},
                                     {17, "V-Log"},      {18, "Cinelike D2"}};

// ---- Olympus ----

constexpr std::uint16_t kOlympusEquipment = 0x2010;
// Tag numbers have a meaning only within their directory: 0x0202 is the lens serial number under
// the equipment directory and the metering mode under this one. That is why the Olympus functions
// take the directory's tag along with the tag itself.
constexpr std::uint16_t kOlympusCameraSettings = 0x2020;

// The first five tags have no numeric case in FormatOlympusValue, so they give text only when the
// value itself is text; the apertures and focal lengths are worked out from integers.
constexpr TTagName kOlympusEquipmentNames[] = {
    {0x0100, "Camera Type"},        {0x0101, "Serial Number"},          {0x0102, "Internal Serial Number"},
    {0x0202, "Lens Serial Number"}, {0x0203, "Lens Model"},             {0x0205, "Max Aperture At Min Focal"},
    {0x0206, "Max Aperture At Max Focal"}, {0x0207, "Min Focal Length"}, {0x0208, "Max Focal Length"},
};
constexpr TTagName kOlympusSettingsNames[] = {
    {0x0200, "Exposure Mode"}, {0x0202, "Metering Mode"},           {0x0301, "Focus Mode"},
    {0x0500, "White Balance"}, {0x0501, "White Balance Temperature"}, {0x0507, "Color Space"},
    {0x0520, "Picture Mode"},  {0x0600, "Drive Mode"},              {0x0604, "Image Stabilization"},
};

constexpr TCode kOlyExposure[] = {{1, "Manual"}, {2, "Program"}, {3, "Aperture-priority AE"},
                                  {4, "Shutter speed priority AE"}, {5, "Program-shift"}};
// 261, 515 and 1027 are matched as complete values. A combination without a row is not taken apart
// but shown as its number.
constexpr TCode kOlyMetering[] = {{2, "Center-weighted average"}, {3, "Spot"}, {5, "ESP"}, {261, "Pattern+AF"},
                                  {515, "Spot+Highlight control"}, {1027, "Spot+Shadow control"}};
constexpr TCode kOlyFocus[] = {{0, "Single AF"}, {1, "Sequential shooting AF"}, {2, "Continuous AF"},
                               {3, "Multi AF"}, {4, "Face detect"}, {10, "MF"}};
// 21 and 48 carry the same text on purpose of the lookup being by code alone; neither row can
// stand in for the other.
constexpr TCode kOlyWhiteBalance[] = {{0, "Auto"},
                                      {1, "Auto (Keep Warm Color Off)"},
                                      {16, "7500K (Fine Weather with Shade)"},
                                      {17, "6000K (Cloudy)"},
                                      {18, "5300K (Fine Weather)"},
                                      {20, "3000K (Tungsten light)"},
                                      {21, "3600K (Tungsten light-like)"},
                                      {22, "Auto Setup"},
                                      {23, "5500K (Flash)"},
                                      {33, "6600K (Daylight fluorescent)"},
                                      {34, "4500K (Neutral white fluorescent)"},
                                      {35, "4000K (Cool white fluorescent)"},
                                      {36, "White Fluorescent"},
                                      {48, "3600K (Tungsten light-like)"},
                                      {67, "Underwater"},
                                      {256, "One Touch WB 1"},
                                      {257, "One Touch WB 2"},
                                      {258, "One Touch WB 3"},
                                      {259, "One Touch WB 4"},
                                      {512, "Custom WB 1"},
                                      {513, "Custom WB 2"},
                                      {514, "Custom WB 3"},
                                      {515, "Custom WB 4"}};
constexpr TCode kOlyColorSpace[] = {{0, "sRGB"}, {1, "Adobe RGB"}, {2, "Pro Photo RGB"}};
constexpr TCode kOlyPictureMode[] = {{1, "Vivid"},
                                     {2, "Natural"},
                                     {3, "Muted"},
                                     {4, "Portrait"},
                                     {5, "i-Enhance"},
                                     {6, "e-Portrait"},
                                     {7, "Color Creator"},
                                     {9, "Color Profile 1"},
                                     {10, "Color Profile 2"},
                                     {11, "Color Profile 3"},
                                     {12, "Monochrome Profile 1"},
                                     {13, "Monochrome Profile 2"},
                                     {14, "Monochrome Profile 3"},
                                     {256, "Monotone"},
                                     {512, "Sepia"}};
constexpr TCode kOlyDrive[] = {{0, "Single Shot"}, {1, "Continuous Shooting"}, {2, "Exposure Bracketing"},
                               {3, "White Balance Bracketing"}, {4, "Exposure+WB Bracketing"}};
constexpr TCode kOlyStabilizer[] = {{0, "Off"}, {1, "On, S-IS1 (All Direction Shake)"},
                                    {2, "On, S-IS2 (Vertical Shake)"}, {3, "On, S-IS3 (Horizontal Shake)"},
                                    {4, "On, S-IS Auto"}};

}  // namespace

// The fallback for unknown codes is the number itself, so a value that a newer camera writes is
// still visible instead of dropped. With kPanaMacro, 2 gives "Off" and 3 gives "3".
std::string LookupCode(std::int64_t value, std::span<const TCode> table) {
  for (const TCode& row : table)
    if (row.Value == value) return row.Text;
  return FormatInt(value);
}

// For a rational this yields the numerator alone; a caller that needs the fraction must read Dens
// itself, as the Sony flash compensation does. Success also guarantees that Ints[0] exists. On
// failure `out` is 0, which is a valid code in many tables, so the result has to be checked before
// `out` is used.
bool TryFirstIntOrNumerator(const TTagValue& value, std::int64_t& out) {
  out = 0;
  if ((value.Kind != tvInt && value.Kind != tvRational) || value.Ints.empty()) return false;
  out = value.Ints[0];
  return true;
}

// ---- Canon ----

std::string CanonTagName(std::uint16_t tag) { return FindTagName(kCanonNames, tag); }

// Text is settled first, whatever the tag. After that a tag gives text only in the kind it
// expects: an integer for the file number, serial number and model, bytes for the image's unique
// ID.
std::string FormatCanonValue(std::uint16_t tag, const TTagValue& value) {
  if (value.Kind == tvText) {
    // Only the first of the NUL-separated parts the walker joined.
    const std::size_t cut = value.Text.find(", ");
    // Without a separator `cut` is npos, and substr then keeps the whole text. The view points
    // into value.Text, so no copy is made before Trim.
    return Trim(std::string_view(value.Text).substr(0, cut));
  }
  std::int64_t v = 0;
  const bool integer = TryFirstIntOrNumerator(value, v);
  // The last four decimal digits are the file's number, those before them the folder's: 1000123
  // gives 100 and 123, shown as "100-0123". The padding keeps the zeros that the remainder loses.
  if (tag == 0x0008 && integer) return Fmt("%d-%.4d", v / 10000, v % 10000);
  if (tag == 0x000C && integer) return FormatInt(v);
  // Padded to eight hex digits, so 2147484177 shows as "0x80000211".
  if (tag == 0x0010 && integer) return Fmt("0x%.8x", v);
  // Two hex digits a byte, in stored order, so the text is twice as long as the value has bytes.
  if (tag == 0x0028 && value.Kind == tvBytes && !value.Bytes.empty()) {
    std::string hex;
    bool allZero = true;
    for (std::uint8_t b : value.Bytes) {
      hex += Fmt("%.2x", b);
      allZero = allZero && b == 0;
    }
    // An ID of zero bytes alone counts as not set and gives no text, rather than a long row of
    // zeros.
    return allZero ? std::string() : hex;
  }
  return {};
}

// The position in the array is the setting, so the indices below must stay as they are. Arrays may
// be shorter than the highest index used here: a setting beyond the end adds no row, and the
// others are still shown.
void AddCanonCameraSettings(const TTagValue& value, const TAddRowProc& addRow) {
  if (value.Kind != tvInt) return;
  const auto& ints = value.Ints;
  // Returns false and leaves `out` untouched when the array is too short, so the `&&` after each
  // call must come before any use of the value. The sign conversion turns 65535 into -1, which the
  // range tests below then drop.
  auto setting = [&](std::size_t i, std::int64_t& out) {
    if (ints.size() <= i) return false;
    out = SignedWord(ints[i]);
    return true;
  };
  std::int64_t s = 0;
  // Settings whose table starts at 1 are tested with `> 0`, so a zero adds no row. Where 0 is a
  // real choice, such as "Off" or "Single", the test is `>= 0`. A new setting has to follow its
  // table in this.
  if (setting(1, s) && s > 0) addRow("Macro Mode", LookupCode(s, kCanonMacro));
  // The low 14 bits are the delay in tenths of a second; the mask drops bit 14, which would
  // otherwise add 1638.4 seconds. So 100 gives "10 s", and 16404 (0x4014) leaves 20 and gives "2
  // s".
  if (setting(2, s) && s >= 0)
    addRow("Self Timer", s == 0 ? std::string("Off") : OneDecimal(static_cast<double>(s & 0x3FFF) / 10) + " s");
  if (setting(3, s) && s > 0) addRow("Quality", LookupCode(s, kCanonQuality));
  if (setting(4, s) && s >= 0) addRow("Flash Mode", LookupCode(s, kCanonFlash));
  if (setting(5, s) && s >= 0) addRow("Drive Mode", LookupCode(s, kCanonDrive));
  if (setting(7, s) && s >= 0) addRow("Focus Mode", LookupCode(s, kCanonFocus));
  if (setting(9, s) && s > 0) addRow("Record Mode", LookupCode(s, kCanonRecord));
  if (setting(17, s) && s >= 0) addRow("Metering Mode", LookupCode(s, kCanonMetering));
  if (setting(20, s) && s >= 0) addRow("Exposure Mode", LookupCode(s, kCanonExposure));
  std::int64_t longest = 0, shortest = 0, units = 0;
  // The long end comes before the short one in the array, and both are divided by the units per
  // millimetre. 550, 180 and 10 give "18-55 mm"; equal ends give a single length such as "50 mm".
  // The test on `units` also keeps the division from having a zero divisor.
  if (setting(23, longest) && setting(24, shortest) && setting(25, units) && units > 0 && longest > 0) {
    const double u = static_cast<double>(units);
    const std::string tele = OneDecimal(static_cast<double>(longest) / u);
    addRow("Lens Focal Range", shortest == longest
                                   ? tele + " mm"
                                   : OneDecimal(static_cast<double>(shortest) / u) + "-" + tele + " mm");
  }
  if (setting(34, s) && s >= 0) addRow("Image Stabilization", LookupCode(s, kCanonStabilizer));
}

// ---- Sony ----

std::string SonyTagName(std::uint16_t tag) { return FindTagName(kSonyNames, tag); }

// Reads bytes 1 to 6 of at least eight: two for each focal length, one for each aperture. The
// bytes 00 00 24 00 70 28 28 00 (hex) give "24-70mm F2.8". Bytes 0 and 7 do not enter the text.
std::string SonyLensSpecText(std::span<const std::uint8_t> b) {
  if (b.size() < 8) return {};
  // The first byte of a pair counts hundreds: 0x01 0x05 is 1 * 100 + 5 = 105 mm.
  const int shortest = BcdByte(b[1]) * 100 + BcdByte(b[2]);
  const int longest = BcdByte(b[3]) * 100 + BcdByte(b[4]);
  // Apertures are in tenths: 0x28 reads as 28 and gives 2.8.
  const double fs = BcdByte(b[5]) / 10.0;
  const double fl = BcdByte(b[6]) / 10.0;
  if (shortest == 0) return {};
  // A long end that is equal, smaller or zero is left out, so a fixed lens shows one length,
  // "50mm".
  std::string text = shortest < longest ? Fmt("%d-%dmm", shortest, longest) : Fmt("%dmm", shortest);
  if (fs > 0) {
    text += " F" + OneOrTwoDecimals(fs);
    // Comparing the doubles exactly is fine here: both are a small whole number divided by 10.0,
    // so equal numbers give equal results. 3.5 and 5.6 give "F3.5-5.6", twice 2.8 gives just
    // "F2.8".
    if (fl > 0 && fl != fs) text.append("-").append(OneOrTwoDecimals(fl));
  }
  return text;
}

// The lens specification is dealt with before the integer step, which would refuse its byte form
// and keep just the first element of its integer form.
std::string FormatSonyValue(std::uint16_t tag, const TTagValue& value) {
  if (tag == 0xB02A) {
    if (value.Kind == tvBytes) return SonyLensSpecText(value.Bytes);
    if (value.Kind == tvInt) {
      std::vector<std::uint8_t> low;
      low.reserve(value.Ints.size());
      // In the integer form each element stands for one byte of the specification, so the low 8
      // bits are gathered into the same layout as the byte form.
      for (std::int64_t v : value.Ints) low.push_back(static_cast<std::uint8_t>(v & 0xFF));
      return SonyLensSpecText(low);
    }
    return {};
  }
  std::int64_t v = 0;
  if (!TryFirstIntOrNumerator(value, v)) return {};
  // Must stay ahead of the next test: for the lens type 65535 has a meaning, for the other tags it
  // stands for no value.
  if (tag == 0xB027 && v == 65535) return "E-mount";
  // These are the 16-bit and 32-bit values with every bit set. They are caught before the switch,
  // so neither the tables nor the " K" case get to see them.
  if (v == 4294967295LL || v == 65535) return "n/a";
  switch (tag) {
    case 0x0102: return LookupCode(v, kSonyQuality);
    case 0x0104: {
      // The integer step above also lets plain integers through, and a fraction needs its
      // denominator, so both the kind and Dens are checked before the division.
      if (value.Kind != tvRational || value.Dens.empty() || value.Dens[0] == 0) return {};
      // Both halves are read as signed 32-bit numbers, since a negative step may arrive as a large
      // unsigned one: 4294967289 / 10 becomes -7 / 10 and shows as "-0.7 EV".
      const double ev = static_cast<double>(SignedLong(value.Ints[0])) / static_cast<double>(SignedLong(value.Dens[0]));
      // "+0.0#;-0.0#;0": a value that rounds to zero shows as a bare "0".
      const std::string magnitude = FormatFixedTrim(std::fabs(ev), 2);
      // The test is on the rounded text, not on `ev`: 1/300 is above zero but rounds to "0", and
      // would otherwise show as "+0.0 EV".
      if (magnitude == "0" || magnitude.empty()) return "0 EV";
      return (ev > 0 ? "+" : "-") + OneOrTwoDecimals(std::fabs(ev)) + " EV";
    }
    // These four are adjustments around zero, so the sign is restored before printing: 4294967293
    // shows as "-3".
    case 0x0112:
    case 0x2004:
    case 0x2005:
    case 0x2006: return FormatInt(SignedLong(v));
    case 0x200B: return LookupCode(v, kSonyMultiFrame);
    case 0x2011:
    case 0x2012:
    case 0x2013: return LookupCode(v, kSonyCorrection);
    case 0x201B: return LookupCode(v, kSonyFocus);
    case 0xB021: return v == 0 ? std::string("Auto") : FormatInt(v) + " K";
    case 0xB025: return LookupCode(v, kSonyDro);
    case 0xB026: return LookupCode(v, kSonyOffOn);
    // The value 65535 has already returned "E-mount" above; other lens types show as their number,
    // without a lookup.
    case 0xB027: return FormatInt(v);
    case 0xB029: return LookupCode(v, kSonyColorMode);
    case 0xB041: return LookupCode(v, kSonyExposure);
    case 0xB054: return LookupCode(v, kSonyWhiteBalance);
    default: return {};
  }
}

// ---- Panasonic ----

std::string PanasonicTagName(std::uint16_t tag) { return FindTagName(kPanasonicNames, tag); }

// All or nothing: zero bytes at the end are taken as padding and cut, but a single byte outside 32
// to 126 in what is left, a zero in the middle included, empties the whole result. So binary data
// do not show up as a broken serial number. Empty or all-zero input gives an empty text.
std::string FixedAsciiText(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty() && bytes.back() == 0) bytes = bytes.first(bytes.size() - 1);
  std::string out;
  for (std::uint8_t b : bytes) {
    if (b < 32 || b >= 127) return {};
    out += static_cast<char>(b);
  }
  return Trim(out);
}

// Bytes are accepted for two tags, the firmware version and the internal serial number; for the
// rest, the first integer is looked up.
std::string FormatPanasonicValue(std::uint16_t tag, const TTagValue& value) {
  if (value.Kind == tvBytes) {
    if (tag == 0x0002) {
      std::string out;
      for (std::size_t i = 0; i < value.Bytes.size(); ++i) {
        if (i > 0) out += '.';
        const std::uint8_t b = value.Bytes[i];
        // Raw numbers, not digits, show as numbers; so do bytes that are no printable character.
        if (b < 48 || b > 126) out += FormatInt(b);
        else AppendUtf8(out, b);
      }
      return out;
    }
    if (tag == 0x0025) return FixedAsciiText(value.Bytes);
    return {};
  }
  std::int64_t v = 0;
  if (!TryFirstIntOrNumerator(value, v)) return {};
  switch (tag) {
    case 0x0001: return LookupCode(v, kPanaQuality);
    case 0x0003: return LookupCode(v, kPanaWhiteBalance);
    case 0x0007: return LookupCode(v, kPanaFocus);
    case 0x001A: return LookupCode(v, kPanaStabilizer);
    case 0x001C: return LookupCode(v, kPanaMacro);
    case 0x001F: return LookupCode(v, kPanaShooting);
    case 0x0089: return LookupCode(v, kPanaPhotoStyle);
    default: return {};
  }
}

// ---- Olympus ----

bool IsOlympusSubIfd(std::uint16_t tag) { return tag == kOlympusEquipment || tag == kOlympusCameraSettings; }

// A directory other than the two gives an empty name, even for a tag number that one of the tables
// has.
std::string OlympusTagName(std::uint16_t subIfd, std::uint16_t tag) {
  if (subIfd == kOlympusEquipment) return FindTagName(kOlympusEquipmentNames, tag);
  if (subIfd == kOlympusCameraSettings) return FindTagName(kOlympusSettingsNames, tag);
  return {};
}

// Text is returned trimmed before the directory or tag is looked at. Numbers need both, as the
// same tag number can be in either directory.
std::string FormatOlympusValue(std::uint16_t subIfd, std::uint16_t tag, const TTagValue& value) {
  if (value.Kind == tvText) return Trim(value.Text);
  std::int64_t v = 0;
  if (!TryFirstIntOrNumerator(value, v)) return {};
  if (subIfd == kOlympusEquipment) {
    switch (tag) {
      case 0x0205:
      case 0x0206:
        // Stored as APEX steps of 1/256.
      {
        // Zero would work out as f/1.0, so it has to be dropped before the formula.
        if (v <= 0) return {};
        // Each 256 units is one stop, a factor of the square root of 2: 768 is three stops, 1.414
        // to the third power or 2.83, shown as "f/2.8".
        const double f = std::pow(std::sqrt(2.0), static_cast<double>(v) / 256.0);
        // From about 524288 up the power overflows a double to infinity; such a value gives no
        // text.
        return std::isfinite(f) ? "f/" + FormatFixed(f, 1) : std::string();
      }
      case 0x0207:
      case 0x0208: return v > 0 ? FormatInt(v) + " mm" : std::string();
      default: return {};
    }
  }
  if (subIfd == kOlympusCameraSettings) {
    switch (tag) {
      case 0x0200: return LookupCode(v, kOlyExposure);
      case 0x0202: return LookupCode(v, kOlyMetering);
      case 0x0301: return LookupCode(v, kOlyFocus);
      case 0x0500: return LookupCode(v, kOlyWhiteBalance);
      // Zero means that the camera chose the temperature, so it must not appear as "0 K".
      case 0x0501: return v == 0 ? std::string("Auto") : FormatInt(v) + " K";
      case 0x0507: return LookupCode(v, kOlyColorSpace);
      case 0x0520: return LookupCode(v, kOlyPictureMode);
      case 0x0600: return LookupCode(v, kOlyDrive);
      case 0x0604: return LookupCode(v, kOlyStabilizer);
      default: return {};
    }
  }
  return {};
}

}  // namespace orvid
