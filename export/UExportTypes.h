#pragma once
#include <array>
#include <cstdint>
#include <string_view>

namespace orvid {

// Every enumeration of the export is stored in "export.json" as its ordinal, so the order of the
// members is fixed; each has a count for the readers' range checks.

enum TExportFormat : std::uint8_t { efJpeg, efPng, efWebp, efTiff, efGif, efAvif, efJxl, efHeic };
enum TOutputSpace : std::uint8_t { osSrgb, osDisplayP3, osAdobeRgb, osProPhoto };
enum TRenderIntent : std::uint8_t { riRelative, riPerceptual };
enum TJpegChroma : std::uint8_t { jcFull, jcHalf };  // 4:4:4, 4:2:0
enum TTiffCompression : std::uint8_t { tcNone, tcZip };
enum TGifDither : std::uint8_t { gdNone, gdFloydSteinberg };
enum TOutputSharpen : std::uint8_t { shNone, shScreen, shPrintMatte, shPrintGloss };
enum TSharpenAmount : std::uint8_t { saLow, saStandard, saHigh };
enum TExportFolder : std::uint8_t { xfSameFolder, xfSubfolder, xfCustom };
enum TExportConflict : std::uint8_t { xcRename, xcOverwrite, xcSkip };
enum TExportMetadata : std::uint8_t { xmNone, xmCopyright, xmCamera };
enum TResizeMode : std::uint8_t { rmLongSide, rmShortSide, rmFitBox, rmPercent, rmMegapixels };
enum TWatermarkKind : std::uint8_t { wkText, wkImage };
// Row by row, 3 x 3.
enum TWatermarkPlace : std::uint8_t {
  wpTopLeft,
  wpTop,
  wpTopRight,
  wpLeft,
  wpCenter,
  wpRight,
  wpBottomLeft,
  wpBottom,
  wpBottomRight
};
enum TWatermarkDirection : std::uint8_t { wdHorizontal, wdVertical, wdDiagonalUp, wdDiagonalDown };

inline constexpr int ExportFormatCount = 8;
inline constexpr int OutputSpaceCount = 4;
inline constexpr int RenderIntentCount = 2;
inline constexpr int JpegChromaCount = 2;
inline constexpr int TiffCompressionCount = 2;
inline constexpr int GifDitherCount = 2;
inline constexpr int OutputSharpenCount = 4;
inline constexpr int SharpenAmountCount = 3;
inline constexpr int ExportFolderCount = 3;
inline constexpr int ExportConflictCount = 3;
inline constexpr int ExportMetadataCount = 3;
inline constexpr int ResizeModeCount = 5;
inline constexpr int WatermarkKindCount = 2;
inline constexpr int WatermarkPlaceCount = 9;
inline constexpr int WatermarkDirectionCount = 4;

// File extensions without the dot, by format.
inline constexpr std::array<std::string_view, ExportFormatCount> ExportExtensions{"jpg", "png",  "webp", "tif",
                                                                                  "gif", "avif", "jxl",  "heic"};

// PNG, TIFF and JPEG XL can hold 16 bits a channel.
constexpr bool FormatOffersHighBitDepth(TExportFormat f) { return f == efPng || f == efTiff || f == efJxl; }
// JPEG, PNG and TIFF record a resolution.
constexpr bool FormatStoresDpi(TExportFormat f) { return f == efJpeg || f == efPng || f == efTiff; }
// Every format but GIF can carry an ICC profile.
constexpr bool FormatEmbedsProfile(TExportFormat f) { return f != efGif; }

}  // namespace orvid
