#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/UErrorCause.h"
#include "decode/ULibRaw.h"
#include "decode/UMetadata.h"
#include "develop/UIccProfile.h"
#include "develop/ULinearImage.h"
#include "develop/UWhiteBalance.h"

namespace orvid {

// JPEG, PNG and TIFF files ("raster files") decoded into 16-bit linear images in the working
// space, so that the develop pipeline treats them like a developed RAW file. The file's own
// orientation and colour space are applied here; the codecs never turn anything themselves.
//
// Image files are outside input: every size is checked in 64-bit arithmetic from the header
// before anything is allocated, rows are converted straight into the result while they are
// decoded, and any damage gives no image rather than a crash or a partial picture.

// What a decode learned about the file: its full size after the orientation is applied (not the
// decoded size) and the name of the colour space taken. All zero or empty after a failure, but for
// a picture refused because the process cannot have the memory its decode takes: then TooLarge,
// with the picture's size; and for a file that could not be opened: then the system's error.
struct TRasterInfo {
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::string Profile;
  bool TooLarge = false;
  int SystemError = 0;  // ENOENT, EACCES, EISDIR, ...: the file was not there to decode
};

inline constexpr std::array<std::string_view, 5> RasterExtensions = {".jpg", ".jpeg", ".png", ".tif", ".tiff"};

// Frames with more pixels than this are refused.
inline constexpr std::int64_t RasterMaxPixels = 400000000;

// Polled between bands of rows (and inside long codec steps); true stops the decode.
using TRasterCancel = std::function<bool()>;

// Asked once the file's header is read, before any pixel is decoded, with the picture's size as
// turned by its orientation and the bytes its decode holds at its peak (with the linear picture it
// makes): the bytes to ask the room for, where the caller goes on to hold more than the decode
// (an export asks for its whole peak). The decode is refused as TooLarge when they cannot be had.
using TRasterRoomAsk = std::function<std::uint64_t(int width, int height, std::uint64_t decodeBytes)>;

// The extension of the id's file (a virtual copy counts as its master) is a raster extension,
// compared ignoring the case of A to Z.
bool IsRasterFile(std::string_view key);

// `maxSide` 0 or less means full size; otherwise the longer side of the result is at most
// `maxSide`. Never raises: every failure (and a cancel through `token`) gives nullptr and an
// empty info, or one that says TooLarge. Without `ask` the decode asks the room for its own bytes.
ILinearImage LoadRasterLinear(const std::string& key, int maxSide, TRasterInfo& info,
                              const IRawCancelToken& token = nullptr, const TRasterRoomAsk& ask = nullptr);
ILinearImage LoadRasterLinearFile(const std::string& path, int maxSide, TRasterInfo& info,
                                  const IRawCancelToken& token = nullptr, const TRasterRoomAsk& ask = nullptr);

// Why a decode of the file at `path` gave no picture, from what it learned: the system's error when
// the file could not be opened, a picture too large for the memory the process can have, else a
// file that does not read as a picture. Not for a cancelled decode.
TFailure RasterLoadFailure(const std::string& path, const TRasterInfo& info);

// The white balance a photo starts from: relative for a raster file (its colours are already
// balanced); for others the camera's as-shot light when metadata with it is given, else neutral.
TWhiteBalanceInfo WhiteBalanceInfoFor(std::string_view key, bool hasMetadata, const TRawMetadata& metadata);

// The camera facts of a raster file from its EXIF rows, with the decoded size, 3 colours and the
// colour-space name as decoder name. Never raises; what cannot be read stays empty.
TRawMetadata RasterMetadataSummary(const std::string& key, const TRasterInfo& info);

// ---- steps of the decode, exposed for tests ----

// LoadRasterLinearFile with any poll in place of the token. With `workLimit` above 0 the decode
// also stops, at its next poll, once it has handled that many bytes of decoded samples and codec
// data: a bound on the work that is the same on every run.
ILinearImage LoadRasterLinearPolled(const std::string& path, int maxSide, TRasterInfo& info,
                                    const TRasterCancel& cancelled, std::uint64_t workLimit = 0,
                                    const TRasterRoomAsk& ask = nullptr);

// The summary's reading of the rows of an EXIF section (the later of two equal names wins; a
// date that does not exist ends the reading, keeping what was read before it).
void SummariseExifRows(const std::vector<TMetaItem>& rows, TRawMetadata& metadata);

// A frame of w x h pixels may be decoded: both above 0 and at most RasterMaxPixels in all.
bool RasterSizeAllowed(std::int64_t width, std::int64_t height);

// The size a frame is scaled to before it is turned: unchanged when `maxSide` is 0 or less or not
// below the longer side; otherwise each side times maxSide / longer side, rounded to the nearest
// integer (halves to even), at least 1.
void RasterScaledSize(int width, int height, int maxSide, int& outWidth, int& outHeight);

// The colour space of a file from its embedded ICC profile (empty when none) and its EXIF colour
// space (0 when none). A usable ICC profile wins ("ICC" names one without a description); a
// broken one is passed over; EXIF colour space 2 gives the built-in Adobe RGB (1998) profile.
// False with the name "sRGB" when neither gives a profile.
bool ReadColorContext(std::span<const std::uint8_t> icc, int exifColorSpace, TIccDisplayProfile& profile,
                      std::string& name);

// The orientation (1..8, 0 when none) and colour space (0 when none) recorded in a TIFF
// structure of EXIF data (what follows "Exif\0\0" in a JPEG, a PNG eXIf chunk).
void ReadExifFacts(std::span<const std::uint8_t> tiff, int& orientation, int& colorSpace);

}  // namespace orvid
