/*
 * Turns a picture file into a linear image and gathers the facts shown beside it.
 * LoadRasterLinearPolled opens the file, picks the codec by its first bytes and runs one
 * TDecodeJob through it; the other loaders only adapt a key or a cancel token to it. Its
 * TRasterInfo is what RasterLoadFailure later reads to name the cause of a failure, and what
 * RasterMetadataSummary combines with the EXIF rows. The colour and size helpers settle the
 * profile and the scaled dimensions.
 */
#include "decode/URasterSource.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include <unistd.h>

#include "core/UFileSeam.h"
#include "core/UFileUtil.h"
#include "core/UFormat.h"
#include "core/UNumText.h"
#include "core/UPhotoFolder.h"
#include "core/UText.h"
#include "core/UVirtualCopy.h"
#include "decode/UMetadata.h"
#include "decode/URasterJpeg.h"
#include "decode/URasterPipeline.h"
#include "decode/URasterPng.h"
#include "decode/URasterTiff.h"
#include "develop/UMemoryRoom.h"

namespace orvid {

namespace {

// Exactly 563/256, the gamma of Adobe RGB (1998).
constexpr double kAdobeGamma = 2.19921875;

// The matrix is adapted to the D50 white of ICC profiles: its rows add up to about 0.9642, 1.0 and
// 0.8252, the XYZ of that white. All the curves share one gamma.
TIccDisplayProfile AdobeRgbProfile() {
  TIccDisplayProfile p;
  p.RgbToXyz = {0.6097559, 0.2052401, 0.149224, 0.3111242, 0.625656, 0.0632197, 0.0194811, 0.0608902, 0.7448387};
  for (TIccCurve& c : p.Curves) {
    c.Kind = icGamma;
    c.Gamma = kAdobeGamma;
  }
  return p;
}

}  // namespace

// Goes by the extension alone, in any letter case, without opening the file. The codec is chosen
// later from the content, so a PNG named .jpg still decodes as a PNG.
bool IsRasterFile(std::string_view key) {
  const std::string ext = LowerAZ(PhotoExtension(KeyPath(key)));
  return std::find(RasterExtensions.begin(), RasterExtensions.end(), ext) != RasterExtensions.end();
}

// Each side is checked against the limit before the multiplication, which bounds the product for
// absurd header values.
bool RasterSizeAllowed(std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0 || width > RasterMaxPixels || height > RasterMaxPixels) return false;
  return width * height <= RasterMaxPixels;
}

// Fits the longer side to maxSide and never enlarges; a maxSide of 0 or less means full size. 6000
// x 4000 with maxSide 1500 gives s = 0.25 and 1500 x 1000. The floor of 1 keeps thin pictures
// alive: 10000 x 3 at maxSide 100 would otherwise round to a height of 0.
void RasterScaledSize(int width, int height, int maxSide, int& outWidth, int& outHeight) {
  outWidth = width;
  outHeight = height;
  const int longer = std::max(width, height);
  if (maxSide <= 0 || maxSide >= longer) return;
  const double s = static_cast<double>(maxSide) / longer;
  outWidth = std::max(1, static_cast<int>(std::nearbyint(width * s)));
  outHeight = std::max(1, static_cast<int>(std::nearbyint(height * s)));
}

// An embedded profile that parses wins over the EXIF colour space; one that does not parse falls
// through to it. False means neither named a space, and the outputs then hold the sRGB default set
// at the top.
bool ReadColorContext(std::span<const std::uint8_t> icc, int exifColorSpace, TIccDisplayProfile& profile,
                      std::string& name) {
  name = "sRGB";
  profile = TIccDisplayProfile();
  if (!icc.empty()) {
    TIccDisplayProfile parsed;
    if (ParseDisplayProfile(icc, parsed)) {
      profile = std::move(parsed);
      name = profile.Description.empty() ? "ICC" : profile.Description;
      return true;
    }
  }
  // 2 is the value cameras commonly write for Adobe RGB.
  if (exifColorSpace == 2) {
    profile = AdobeRgbProfile();
    name = "Adobe RGB (1998)";
    return true;
  }
  return false;
}

// Zero in either output means nothing was found. An exception also resets both, so a half-read
// structure leaves no stray value behind.
void ReadExifFacts(std::span<const std::uint8_t> tiff, int& orientation, int& colorSpace) {
  orientation = 0;
  colorSpace = 0;
  try {
    TMemoryMetaStream stream(std::vector<std::uint8_t>(tiff.begin(), tiff.end()));
    ReadExifFactsAt(stream, 0, tiff.size(), orientation, colorSpace);
  } catch (const std::exception&) {
    orientation = 0;
    colorSpace = 0;
  }
}

namespace {

enum class TRasterFormat { Unknown, Jpeg, Png, Tiff };

// Rewinds after the look, because the codec reads the same stream from byte 0. The count read is
// tested before the bytes, so a shorter file cannot match by its zero filling.
TRasterFormat SniffFormat(std::FILE* file) {
  unsigned char head[8] = {};
  const std::size_t got = std::fread(head, 1, sizeof head, file);
  std::rewind(file);
  if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return TRasterFormat::Jpeg;
  if (got >= 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0) return TRasterFormat::Png;
  // Both byte orders are accepted, II for little-endian and MM for big-endian, with 42 for classic
  // TIFF and 43 for BigTIFF.
  if (got >= 4 && ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
                   (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43))))
    return TRasterFormat::Tiff;
  return TRasterFormat::Unknown;
}

struct TFileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

// Returns null on every failure and leaves the reason in info: SystemError for a failed open,
// TooLarge for refused memory, neither for a damaged file or a cancel. No exception leaves the
// function body's try block.
ILinearImage LoadRasterLinearPolled(const std::string& path, int maxSide, TRasterInfo& info,
                                    const TRasterCancel& cancelled, std::uint64_t workLimit,
                                    const TRasterRoomAsk& ask) {
  info = TRasterInfo();
  try {
    // Only regular files: a named pipe would wait for a writer. Why the file could not be opened
    // is the failure's cause, not the picture's.
    int error = 0;
    const int fd = SysOpenRegular(path, error);
    if (fd < 0) {
      info.SystemError = error;
      return nullptr;
    }
    // From here the stream owns the descriptor and closes it; only when fdopen fails must it be
    // closed by hand.
    std::unique_ptr<std::FILE, TFileCloser> file(::fdopen(fd, "rb"));
    if (!file) {
      ::close(fd);
      return nullptr;
    }
    auto job = std::make_unique<TDecodeJob>();
    job->Path = path;
    job->MaxSide = maxSide;
    // The job keeps pointers to the caller's flag and ask, which is fine because it ends with this
    // call.
    job->Progress = TRasterProgress(&cancelled, workLimit);
    job->Ask = &ask;
    bool ok = false;
    switch (SniffFormat(file.get())) {
      case TRasterFormat::Jpeg: ok = DecodeJpeg(*job, file.get()); break;
      case TRasterFormat::Png: ok = DecodePng(*job, file.get()); break;
      case TRasterFormat::Tiff:
        // The TIFF decoder gets only the job, with its Path, and not this stream, so the stream is
        // closed first.
        file.reset();
        ok = DecodeTiff(*job);
        break;
      default: break;
    }
    // A cancelled decode is not reported as too large, even when a buffer was refused on the way.
    if (!ok && job->Refused() && !job->Progress.Poll()) {
      // The picture's own size, as turned, for the message that it is too large.
      const bool turned = job->Orientation >= 5;
      info.Width = turned ? job->FrameH : job->FrameW;
      info.Height = turned ? job->FrameW : job->FrameH;
      info.TooLarge = true;
      return nullptr;
    }
    // The second poll drops a finished picture when the cancel came after its last row.
    if (!ok || job->Progress.Poll()) return nullptr;
    std::shared_ptr<TLinearImage> image = job->Pipe.Image();
    if (!image) return nullptr;
    TRasterInfo result;
    result.Width = image->NativeWidth();
    result.Height = image->NativeHeight();
    result.Profile = job->ProfileName;
    info = std::move(result);
    return image;
  } catch (...) {
    // Only the system error survives, so the caller never sees half-filled facts.
    const int error = info.SystemError;
    info = TRasterInfo();
    info.SystemError = error;
    return nullptr;
  }
}

ILinearImage LoadRasterLinearFile(const std::string& path, int maxSide, TRasterInfo& info,
                                  const IRawCancelToken& token, const TRasterRoomAsk& ask) {
  if (!token) return LoadRasterLinearPolled(path, maxSide, info, {}, 0, ask);
  const TRawCancelToken* t = token.get();
  // The lambda holds a bare pointer; the caller's token reference keeps the object alive for the
  // length of the call. The 0 sets no work limit.
  return LoadRasterLinearPolled(path, maxSide, info, [t] { return t->GetCancelled(); }, 0, ask);
}

ILinearImage LoadRasterLinear(const std::string& key, int maxSide, TRasterInfo& info,
                              const IRawCancelToken& token, const TRasterRoomAsk& ask) {
  return LoadRasterLinearFile(KeyPath(key), maxSide, info, token, ask);
}

// The order matters: a file that never opened has no size to report. A cancelled load also has
// blank info and would come out as Unreadable, so callers must tell a cancel apart themselves.
TFailure RasterLoadFailure(const std::string& path, const TRasterInfo& info) {
  if (info.SystemError != 0)
    return {path, TErrorCause::System(info.SystemError), Fmt("Cannot open \"%s\": %s", path, std::strerror(info.SystemError))};
  if (info.TooLarge) return {path, TErrorCause::TooLarge(info.Width, info.Height), TooLargeMessage(info.Width, info.Height)};
  return {path, TErrorCause::Unreadable(), "The picture could not be read"};
}

// Raster files get the relative scale whatever their metadata says; other files need the camera's
// own multipliers and fall back to neutral without them.
TWhiteBalanceInfo WhiteBalanceInfoFor(std::string_view key, bool hasMetadata, const TRawMetadata& metadata) {
  if (IsRasterFile(key)) return RelativeWhiteBalance();
  if (hasMetadata && metadata.HasWhiteBalance)
    return CameraWhiteBalance(metadata.CamMul, metadata.PreMul,
                              std::span<const float>(&metadata.RgbCam[0][0], 9));
  return NeutralWhiteBalance();
}

namespace {

// Parts of a text split at any of the separators, empty parts dropped.
std::vector<std::string> SplitAny(std::string_view text, std::string_view separators) {
  std::vector<std::string> parts;
  std::string part;
  for (char ch : text) {
    if (separators.find(ch) != std::string_view::npos) {
      if (!part.empty()) parts.push_back(std::move(part));
      // A moved-from string has unspecified content, so it is cleared before the next part grows
      // in it.
      part.clear();
    } else {
      part += ch;
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

// The first part as a number; nothing when there is none or it is not a number.
std::optional<double> FirstNumber(std::string_view text, std::string_view separators) {
  const std::vector<std::string> parts = SplitAny(text, separators);
  if (parts.empty()) return std::nullopt;
  return ParseDouble(parts.front());
}

// A missing or non-finite value leaves the field as it was.
void SetSingle(float& field, std::optional<double> value) {
  if (value && std::isfinite(*value)) field = static_cast<float>(*value);
}

// Text that is not a number gives `otherwise`. The text must reach at least to `at`, or substr
// throws; the caller's length check sees to that.
int DatePart(const std::string& text, std::size_t at, std::size_t length, int otherwise) {
  const std::optional<std::int64_t> v = ParseDecimalInt(std::string_view(text).substr(at, length));
  return v ? static_cast<int>(*v) : otherwise;
}

bool ValidDateTime(int year, int month, int day, int hour, int minute, int second) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked here before it indexes kDays.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  // Century years are leap only when divisible by 400: 2000 is, 1900 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= days && hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60;
}

}  // namespace

// Matches rows by their display name and parses their display text. Empty values are skipped, and
// when a name occurs twice the later usable value wins.
void SummariseExifRows(const std::vector<TMetaItem>& rows, TRawMetadata& m) {
  for (const TMetaItem& row : rows) {
    const std::string value = Trim(row.Value);
    if (value.empty()) continue;
    const std::string& name = row.Name;
    if (name == "Make") {
      m.Make = value;
    } else if (name == "Model") {
      m.Model = value;
    } else if (name == "Lens Model") {
      m.Lens = value;
    } else if (name == "Software") {
      m.Software = value;
    } else if (name == "ISO") {
      // A list such as "100, 200" gives its first number, 100.
      SetSingle(m.IsoSpeed, FirstNumber(value, " ,"));
    } else if (name == "F Number") {
      std::string v = value;
      // "f/2.8" becomes "2.8"; each pass shortens the text, so the loop ends.
      for (std::size_t at = v.find("f/"); at != std::string::npos; at = v.find("f/")) v.erase(at, 2);
      SetSingle(m.Aperture, FirstNumber(v, " "));
    } else if (name == "Focal Length") {
      // With m as a separator, "50 mm" and "50mm" both give 50.
      SetSingle(m.FocalLength, FirstNumber(value, " m"));
    } else if (name == "Exposure Time") {
      // The exposure itself when the row carries it: its text is rounded for display.
      if (std::isfinite(row.Number) && row.Number > 0) {
        SetSingle(m.Shutter, row.Number);
        continue;
      }
      const std::vector<std::string> parts = SplitAny(value, " ");
      if (parts.empty()) continue;
      const std::string& part = parts.front();
      const std::size_t slash = part.find('/');
      // "1/250 s" is cut to "1/250" and gives 1 / 250 = 0.004, while "0.5 s" has no slash and is
      // read directly. The test on the denominator keeps out a division by zero.
      if (slash != std::string::npos) {
        const std::optional<double> den = ParseDouble(std::string_view(part).substr(slash + 1));
        if (den && *den > 0) SetSingle(m.Shutter, 1.0 / *den);
      } else {
        SetSingle(m.Shutter, ParseDouble(part));
      }
    } else if (name == "Date/Time Original") {
      // The fixed offsets below assume the 19 characters of "YYYY:MM:DD HH:MM:SS". An unreadable
      // part takes its default, such as 2000 for the year, and the separators are not checked.
      if (value.size() < 19) continue;
      const int year = DatePart(value, 0, 4, 2000);
      const int month = DatePart(value, 5, 2, 1);
      const int day = DatePart(value, 8, 2, 1);
      const int hour = DatePart(value, 11, 2, 0);
      const int minute = DatePart(value, 14, 2, 0);
      const int second = DatePart(value, 17, 2, 0);
      // A moment that does not exist ends the reading; what was read before it stays.
      if (!ValidDateTime(year, month, day, hour, minute, second)) return;
      m.Taken = RawDateTime(year, month, day, hour, minute, second);
    }
  }
}

// Size and profile name come from the decode, the rest from the file's metadata. A failure while
// reading that keeps the decode's facts and any fields already filled.
TRawMetadata RasterMetadataSummary(const std::string& key, const TRasterInfo& info) {
  TRawMetadata m;
  m.Width = info.Width;
  m.Height = info.Height;
  m.Colors = 3;
  m.DecoderName = info.Profile;
  try {
    const TPhotoMetadata metadata = ReadPhotoMetadata(key);
    if (const TMetaSection* exif = metadata.Find(mkExif)) SummariseExifRows(exif->Items(), m);
    // The maker note is asked only when EXIF gave no positive ISO; the negated test also catches a
    // NaN.
    if (!(m.IsoSpeed > 0)) m.IsoSpeed = static_cast<float>(MakerNoteIso(metadata));
  } catch (...) {
    // What was read stays.
  }
  return m;
}

}  // namespace orvid
