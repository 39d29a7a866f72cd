#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/UErrorCause.h"
#include "core/UJsonFwd.h"
#include "export/UExportTypes.h"

namespace orvid {

// The font of a new watermark: the program's own, which every Linux machine with it has. A stored
// family the machine lacks (one named on another system) gets a stand-in from fontconfig.
inline constexpr const char* kWatermarkDefaultFont = "DejaVu Sans";

// The watermark options of an export. Fields in the order of their JSON keys.
struct TWatermarkSettings {
  bool Enabled = false;                          // "on"; off whenever the mark has nothing to show
  TWatermarkKind Kind = wkText;                  // "kind"
  std::string Text;                              // "text"
  std::string ImagePath;                         // "image": full path of a picture file
  std::string FontName = kWatermarkDefaultFont;  // "font"
  bool Bold = false;                             // "bold"
  bool Italic = false;                           // "italic"
  double SizePct = 4.0;                          // "size": 0.5..40, percent of the picture's shorter side
  std::int32_t Opacity = 55;                     // "opacity": 0..100
  std::uint32_t ColorRgb = 0xFFFFFF;             // "color": 0xRRGGBB
  bool Shadow = true;                            // "shadow"
  TWatermarkPlace Place = wpBottomRight;         // "place"
  TWatermarkDirection Direction = wdHorizontal;  // "direction"
  double MarginPct = 3.0;                        // "margin": 0..25, percent of the shorter side
  bool Tiled = false;                            // "tiled"
};

// Every choice of one export: a plain value that callers copy freely. Every consumer passes it
// through NormalizeExportSettings before use. Fields in the order of their JSON keys; the ones
// marked "not stored" never reach a file.
struct TExportSettings {
  TExportFormat Format = efJpeg;             // "format"
  std::int32_t Quality = 90;                 // "quality": 1..100
  bool MaxSizeOn = false;                    // "maxSize"
  std::int32_t MaxSizeKB = 500;              // "maxSizeKB": 10..100000, units of 1024 bytes
  TJpegChroma Chroma = jcFull;               // "chroma"
  bool JpegOptimize = true;                  // "jpegOptimize"
  bool JpegProgressive = false;              // "jpegProgressive"
  bool Lossless = false;                     // "lossless" (older files: "webpLossless")
  std::int32_t AvifSpeed = 6;                // "avifSpeed": 0..10
  std::int32_t AvifDepth = 10;               // "avifDepth": 8, 10 or 12
  std::int32_t JxlEffort = 7;                // "jxlEffort": 1..9
  std::int32_t BitDepth = 8;                 // "bits": 8, or 16 for PNG, TIFF and JPEG XL
  std::int32_t PngLevel = 6;                 // "pngLevel": 1..9
  TTiffCompression TiffCompression = tcZip;  // "tiffCompression"
  std::int32_t GifColors = 256;              // "gifColors": 2..256
  TGifDither GifDither = gdFloydSteinberg;   // "gifDither"
  bool GifAnimated = false;                  // "gifAnimated": only with efGif
  std::int32_t GifDelayMs = 1500;            // "gifDelay": 20..60000 ms a frame
  bool GifLoop = true;                       // "gifLoop"
  TOutputSpace Space = osSrgb;               // "space"
  TRenderIntent Intent = riRelative;         // "intent"
  // Set only by the dialog's gamut preview; not stored. The counter belongs to the caller, who
  // keeps it alive for the render; rendering threads add to it concurrently.
  bool GamutWarn = false;
  TOutputSpace GamutSpace = osSrgb;
  std::atomic<std::int32_t>* GamutCounter = nullptr;
  bool EmbedProfile = true;                   // "embedProfile"
  bool Resize = false;                        // "resize"
  TResizeMode ResizeMode = rmLongSide;        // "resizeMode"
  std::int32_t LongSide = 2048;               // "longSide": 16..65000 pixels
  std::int32_t ShortSide = 1080;              // "shortSide"
  std::int32_t FitWidth = 1920;               // "fitWidth"
  std::int32_t FitHeight = 1080;              // "fitHeight"
  double Percent = 50.0;                      // "percent": 1..100
  double Megapixels = 12.0;                   // "megapixels": 0.05..400
  std::vector<double> Scales{1.0};            // "scales": entries of the scale table
  double ScaleFactor = 1.0;                   // not stored: the one scale being exported
  TOutputSharpen Sharpen = shNone;            // "sharpen"
  TSharpenAmount SharpenAmount = saStandard;  // "sharpenAmount"
  std::int32_t Dpi = 240;                     // "dpi": 1..2400
  TWatermarkSettings Watermark;               // "watermark" (written last)
  TExportMetadata Metadata = xmCamera;        // "metadata"
  std::string Author;                         // "author"
  std::string Copyright;                      // "copyright"
  TExportFolder Folder = xfSubfolder;         // "folder"
  std::string Subfolder = "Export";           // "subfolder"
  std::string CustomFolder;                   // "customFolder"
  std::string NameTemplate = "{name}";        // "nameTemplate"
  TExportConflict Conflict = xcRename;        // "conflict"
  bool OpenFolderAtEnd = false;               // "openFolder"
  std::int32_t FilterStatuses = 31;           // "filterStatuses": bit i admits review status i
  std::int32_t FilterColors = 255;            // "filterColors": bit i admits colour label i
  std::int32_t FilterMinRating = 0;           // "filterRating": 0..5
};

TWatermarkSettings DefaultWatermarkSettings();
TExportSettings DefaultExportSettings();

// A repaired copy: every value brought into its range, dependent choices made consistent.
TExportSettings NormalizeExportSettings(const TExportSettings& settings);

// Output size of a source of srcWidth x srcHeight pixels (the photo after crop and rotation) and
// the scale from source to output. Never enlarges; rounds halves to even; a fixed side (the long
// side, the short side or a side of the box) comes out exact.
void ComputeOutputSize(int srcWidth, int srcHeight, const TExportSettings& settings, int& outWidth, int& outHeight,
                       double& outScale);

// The output scales a user may choose ("@2x" copies).
inline constexpr double ScaleTable[] = {0.5, 1.0, 1.5, 2.0, 3.0, 4.0};
// The settings' scales reduced to the scale table, in table order; never empty.
std::vector<double> ValidScales(const TExportSettings& settings);
// "" for 1, else "@" + the scale with a point + "x" ("@1.5x", "@2x").
std::string ScaleSuffix(double scale);

// A file name that also works on Windows and FAT media: \ / : * ? " < > | and control characters
// become "_", blanks are trimmed, trailing points and blanks removed.
std::string SanitizeFileName(std::string_view text);
// The file name (no folder, suffix or extension) of one photo: "{name}", "{seq}", "{date}" and
// "{model}" (any letter case) replaced, the whole made safe; "photo" when nothing is left.
// `date` counts days since 1899-12-30 (the metadata's clock); at or before 0, today.
std::string ExpandNameTemplate(std::string_view nameTemplate, std::string_view name, std::string_view model,
                               int sequence, int count, double date);

// "export.json": compact, plain ASCII, keys in field order with "watermark" last.
std::string ExportSettingsToJson(const TExportSettings& settings);
TJson ExportSettingsToJsonValue(const TExportSettings& settings);
// Normalised settings; anything unusable keeps its default, a text that is no JSON object gives
// the defaults.
TExportSettings ExportSettingsFromJson(std::string_view text);
TExportSettings ExportSettingsFromJsonValue(const TJson& value);

// False when a text is not well-formed UTF-8: a JSON file would change it, and a path would no
// longer name its file, so such settings are not stored.
bool ExportSettingsStorable(const TExportSettings& settings);

std::string ExportSettingsPath();
// The stored settings, or the defaults. A file that does not parse is first copied to ".bad".
TExportSettings LoadExportSettings();
// Stores the settings through the safe write; never raises. False when nothing was written
// (a failed write, or a damaged old file that could not be kept as ".bad"), with why in `failure`
// when one is given.
bool SaveExportSettings(const TExportSettings& settings, TFailure* failure = nullptr);

// Bits a channel the renderer produces for the settings' format.
int ExportBitDepth(const TExportSettings& settings);
// The space pixels are converted to: sRGB for GIF, else the chosen one.
TOutputSpace EffectiveOutputSpace(const TExportSettings& settings);
// Whether the size limit is on and the format can honour it.
bool SizeLimitApplies(const TExportSettings& settings);
// "850 KB", "1.5 MB" (units of 1024) in the current language; the decimal separator comes from
// the caller, which knows the user's locale.
std::string FormatKilobytes(std::int64_t kilobytes, std::string_view decimalSeparator);

// True when the marks filter lets every photo through.
bool ExportFilterIsOpen(const TExportSettings& settings);
// Whether a photo with these marks (colour and status as ordinals) passes the marks filter.
bool ExportFilterAccepts(const TExportSettings& settings, int rating, int colorLabel, int reviewStatus);

}  // namespace orvid
