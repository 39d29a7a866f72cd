/*
 * Turns the entries of one camera maker's note into row names and readable values, working from
 * constant tables. A tag number is looked up in kNames for its name, and CodeTable separately maps
 * it to a list of code and text pairs. FormatFujiValue tries that list first and otherwise goes
 * through a switch of rules for measured quantities such as kelvins, millimetres and percentages.
 * An empty string tells the caller that nothing here fits. No state is kept between calls, so
 * names and values may be asked for in any order.
 */
#include "decode/UFujiNote.h"

#include <span>

#include "core/UNumText.h"
#include "decode/UMakerNotes.h"

namespace orvid {

namespace {

// FindTagName takes the first match, so the lookup does not depend on the ascending order, and a
// second row with the same tag would not be reached. A name does not imply a formatting rule:
// 0x100E is named here, but neither CodeTable nor FormatFujiValue handles it, so its value is left
// to the general text.
constexpr TTagName kNames[] = {
    {0x0000, "Version"},
    {0x0010, "Internal Serial Number"},
    {0x1000, "Quality"},
    {0x1001, "Sharpness"},
    {0x1002, "White Balance"},
    {0x1003, "Saturation"},
    {0x1004, "Contrast"},
    {0x1005, "Color Temperature"},
    {0x100A, "White Balance Fine Tune"},
    {0x100B, "Noise Reduction"},
    {0x100E, "High ISO Noise Reduction"},
    {0x1010, "Flash Mode"},
    {0x1011, "Flash Exposure Comp"},
    {0x1020, "Macro"},
    {0x1021, "Focus Mode"},
    {0x1022, "AF Mode"},
    {0x1023, "Focus Pixel"},
    {0x1030, "Slow Sync"},
    {0x1031, "Picture Mode"},
    {0x1050, "Shutter Type"},
    {0x1100, "Auto Bracketing"},
    {0x1101, "Sequence Number"},
    {0x1103, "Drive Settings"},
    {0x1300, "Blur Warning"},
    {0x1301, "Focus Warning"},
    {0x1302, "Exposure Warning"},
    {0x1304, "GE Image Size"},
    {0x1400, "Dynamic Range"},
    {0x1401, "Film Simulation"},
    {0x1402, "Dynamic Range Setting"},
    {0x1403, "Development Dynamic Range"},
    {0x1404, "Min Focal Length"},
    {0x1405, "Max Focal Length"},
    {0x1406, "Max Aperture At Min Focal"},
    {0x1407, "Max Aperture At Max Focal"},
    {0x140B, "Auto Dynamic Range"},
    {0x1422, "Image Stabilization"},
    {0x1425, "Scene Recognition"},
    {0x1431, "Rating"},
    {0x1436, "Image Generation"},
    {0x1438, "Image Count"},
    {0x4100, "Faces Detected"},
    {0x8000, "File Source"},
    {0x8002, "Order Number"},
    {0x8003, "Frame Number"},
    {0xB211, "Parallax"},
};

// The codes do not rise with the strength: 3 is the neutral setting, 130 belongs between 2 and 3,
// and 132 between 3 and 4. The text has to come from the table, not from arithmetic on the code.
constexpr TCode kSharpness[] = {{0, "-4 (softest)"}, {1, "-3 (very soft)"}, {2, "-2 (soft)"}, {3, "0 (normal)"},
                                {4, "+2 (hard)"}, {5, "+3 (very hard)"}, {6, "+4 (hardest)"},
                                {130, "-1 (medium soft)"}, {132, "+1 (medium hard)"}, {32768, "Film simulation"},
                                {65535, "n/a"}};
// "Kelvin" only names the mode; the temperature itself is another entry, 0x1005, which
// FormatFujiValue formats as a number.
constexpr TCode kWhiteBalance[] = {{0, "Auto"},
                                   {1, "Auto (white priority)"},
                                   {2, "Auto (ambiance priority)"},
                                   {256, "Daylight"},
                                   {512, "Cloudy"},
                                   {768, "Daylight fluorescent"},
                                   {769, "Day white fluorescent"},
                                   {770, "White fluorescent"},
                                   {771, "Warm white fluorescent"},
                                   {772, "Living room warm white fluorescent"},
                                   {1024, "Incandescent"},
                                   {1280, "Flash"},
                                   {1536, "Underwater"},
                                   {3840, "Custom"},
                                   {3841, "Custom 2"},
                                   {3842, "Custom 3"},
                                   {3843, "Custom 4"},
                                   {3844, "Custom 5"},
                                   {4080, "Kelvin"}};
// Black-and-white modes share this tag with the saturation steps, from 768 to 784. The codes are
// not in order of strength here either: 960 means -5 although it is smaller than 1024 for -3 and
// 1216 for -4.
constexpr TCode kSaturation[] = {{0, "0 (normal)"},        {128, "+1 (medium high)"}, {256, "+2 (high)"},
                                 {384, "-1 (medium low)"}, {512, "-2 (low)"},         {768, "None (B&W)"},
                                 {769, "B&W red filter"},  {770, "B&W yellow filter"}, {771, "B&W green filter"},
                                 {784, "B&W sepia"},       {1024, "-3 (lowest)"},     {1216, "-4 (lowest)"},
                                 {960, "-5 (lowest)"},     {32768, "Film simulation"}};
// These six rows carry the same codes and texts as their counterparts in kSaturation.
constexpr TCode kContrast[] = {{0, "0 (normal)"}, {128, "+1 (medium high)"}, {256, "+2 (high)"},
                               {384, "-1 (medium low)"}, {512, "-2 (low)"}, {32768, "Film simulation"}};
constexpr TCode kNoiseReduction[] = {{64, "Low"}, {128, "Normal"}, {256, "n/a"}};
constexpr TCode kFlashMode[] = {{0, "Auto"},     {1, "On"},         {2, "Off"},          {3, "Red-eye reduction"},
                                {4, "External"}, {16, "Commander"}, {32768, "Not attached"}};
constexpr TCode kOffOn[] = {{0, "Off"}, {1, "On"}};
// Codes are held as unsigned 16-bit numbers, so the movie setting stands as 65535 and not as -1.
constexpr TCode kFocusMode[] = {{0, "Auto"}, {1, "Manual"}, {65535, "Movie"}};
constexpr TCode kAfMode[] = {{0, "No"}, {1, "Single point"}, {256, "Zone"}, {512, "Wide / tracking"}};
// The numbering has gaps, for example at 21 and between 28 and 48, so the rows cannot become an
// array indexed by the code.
constexpr TCode kPictureMode[] = {{0, "Auto"},
                                  {1, "Portrait"},
                                  {2, "Landscape"},
                                  {3, "Macro"},
                                  {4, "Sports"},
                                  {5, "Night scene"},
                                  {6, "Program AE"},
                                  {7, "Natural light"},
                                  {8, "Anti-blur"},
                                  {9, "Beach & snow"},
                                  {10, "Sunset"},
                                  {11, "Museum"},
                                  {12, "Party"},
                                  {13, "Flower"},
                                  {14, "Text"},
                                  {15, "Natural light & flash"},
                                  {16, "Beach"},
                                  {17, "Snow"},
                                  {18, "Fireworks"},
                                  {19, "Underwater"},
                                  {20, "Portrait with skin correction"},
                                  {22, "Panorama"},
                                  {23, "Night (tripod)"},
                                  {24, "Pro low-light"},
                                  {25, "Pro focus"},
                                  {26, "Portrait 2"},
                                  {27, "Dog face detection"},
                                  {28, "Cat face detection"},
                                  {48, "HDR"},
                                  {64, "Advanced filter"},
                                  {256, "Aperture-priority AE"},
                                  {512, "Shutter speed priority AE"},
                                  {768, "Manual"}};
constexpr TCode kShutterType[] = {{0, "Mechanical"}, {1, "Electronic"}, {2, "Electronic (long shutter speed)"},
                                  {3, "Electronic front curtain"}};
constexpr TCode kAutoBracketing[] = {{0, "Off"}, {1, "On"}, {2, "No flash & flash"}};
constexpr TCode kBlurWarning[] = {{0, "None"}, {1, "Blur warning"}};
constexpr TCode kFocusWarning[] = {{0, "Good"}, {1, "Out of focus"}};
constexpr TCode kExposureWarning[] = {{0, "Good"}, {1, "Bad exposure"}};
constexpr TCode kDynamicRange[] = {{1, "Standard"}, {3, "Wide"}};
// Zero is a real setting here, so a zero value must not be taken for an absent one. The
// black-and-white looks are not in this list; they are found in kSaturation.
constexpr TCode kFilmSimulation[] = {{0, "Provia (standard)"},
                                     {256, "Studio portrait"},
                                     {272, "Studio portrait, enhanced saturation"},
                                     {288, "Astia (soft)"},
                                     {304, "Studio portrait, increased sharpness"},
                                     {512, "Fujichrome"},
                                     {768, "Studio portrait Ex"},
                                     {1024, "Velvia (vivid)"},
                                     {1280, "Pro Neg. Std"},
                                     {1281, "Pro Neg. Hi"},
                                     {1536, "Classic Chrome"},
                                     {1792, "Eterna"},
                                     {2048, "Classic Neg."},
                                     {2304, "Eterna Bleach Bypass"},
                                     {2560, "Nostalgic Neg."},
                                     {2816, "Reala Ace"}};
constexpr TCode kDynamicRangeSetting[] = {{0, "Auto"},           {1, "Manual"},          {256, "Standard (100%)"},
                                          {512, "Wide 1 (230%)"}, {513, "Wide 2 (400%)"}, {32768, "Film simulation"}};
constexpr TCode kImageGeneration[] = {{0, "Original image"}, {1, "Re-developed from RAW"}};

// The first numerator over the first denominator, or the first integer; floats do not count.
bool TryNumber(const TTagValue& value, double& out) {
  // Gives the caller a defined result even on the early return for floats.
  out = 0;
  // A float under 0x1005, say 5600.0, therefore gets no text from FormatFujiValue, and the walker
  // shows its general text.
  if (value.Kind == tvFloat) return false;
  return TryFirstFloat(value, out);
}

// The tables have static storage, so the returned span stays valid after the call. An empty span
// means that the tag has no table, which is why a table must have at least one row.
std::span<const TCode> CodeTable(std::uint16_t tag) {
  switch (tag) {
    case 0x1001: return kSharpness;
    case 0x1002: return kWhiteBalance;
    case 0x1003: return kSaturation;
    case 0x1004: return kContrast;
    case 0x100B: return kNoiseReduction;
    case 0x1010: return kFlashMode;
    case 0x1020:
    case 0x1030: return kOffOn;
    case 0x1021: return kFocusMode;
    case 0x1022: return kAfMode;
    case 0x1031: return kPictureMode;
    case 0x1050: return kShutterType;
    case 0x1100: return kAutoBracketing;
    case 0x1300: return kBlurWarning;
    case 0x1301: return kFocusWarning;
    case 0x1302: return kExposureWarning;
    case 0x1400: return kDynamicRange;
    case 0x1401: return kFilmSimulation;
    case 0x1402: return kDynamicRangeSetting;
    case 0x1436: return kImageGeneration;
    // Tags with a rule in FormatFujiValue's switch end here. Giving one of them a table would
    // disable its rule, because the table is tried first.
    default: return {};
  }
}

}  // namespace

std::string FujiTagName(std::uint16_t tag) {
  return FindTagName(kNames, tag);
}

std::string FormatFujiValue(std::uint16_t tag, const TTagValue& value) {
  std::int64_t v = 0;
  // Both readings are taken up front, and v and x count only where their flag is true.
  const bool integer = TryFirstInt(value, v);
  double x = 0;
  const bool number = TryNumber(value, x);
  const std::span<const TCode> codes = CodeTable(tag);
  // A tag with a table never reaches the switch below: a value without an integer gives the empty
  // string at once.
  if (!codes.empty()) return integer ? LookupCode(v, codes) : std::string();
  switch (tag) {
    // No decimals are kept, so 5600 becomes "5600 K".
    case 0x1005: return number ? FormatDecimal(x, 0) + " K" : std::string();
    case 0x100A:
      // The kind is checked as well as the count, because a rational also fills Ints, with its
      // numerators, and those would be misread as steps.
      if (value.Kind != tvInt || value.Ints.size() < 2) return {};
      // Twenty stored units make one displayed step: 40 and -10 give "Red 2, Blue -0.5". The cast
      // comes before the division, since an integer division would turn -10 / 20 into 0.
      return "Red " + FormatDecimal(static_cast<double>(value.Ints[0]) / 20, 2) + ", Blue " +
             FormatDecimal(static_cast<double>(value.Ints[1]) / 20, 2);
    case 0x1011:
      if (!number) return {};
      // A negative number brings its own sign, so only the plus has to be added: 1/3 gives "+0.33
      // EV", -2/3 gives "-0.67 EV" and 0 gives "0 EV".
      return std::string(x > 0 ? "+" : "").append(FormatDecimal(x, 2)).append(" EV");
    case 0x1023:
      // Two plain integers are needed, since both are read below; 960 and 640 become "960, 640".
      if (value.Kind != tvInt || value.Ints.size() < 2) return {};
      return FormatInt(value.Ints[0]) + ", " + FormatInt(value.Ints[1]);
    case 0x1403: return integer ? FormatInt(v) + "%" : std::string();
    case 0x1404:
    // One decimal at most, with a trailing zero cut: 18.5 gives "18.5 mm" and 23 gives "23 mm".
    case 0x1405: return number ? FormatDecimal(x, 1) + " mm" : std::string();
    case 0x1406:
    // Works like the focal lengths above, so 2.8 gives "f/2.8" and 4 gives "f/4".
    case 0x1407: return number ? "f/" + FormatDecimal(x, 1) : std::string();
    // Named tags without a rule, such as 0x0000, also end here, and their rows get the general
    // text.
    default: return {};
  }
}

}  // namespace orvid
