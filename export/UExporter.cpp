#include "export/UExporter.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "core/UDopFile.h"
#include "core/UErrors.h"
#include "core/UFileMoves.h"
#include "core/UFileUtil.h"
#include "core/ULeftovers.h"
#include "core/UVirtualCopy.h"
#include "decode/ULensProfile.h"
#include "decode/URasterSource.h"
#include "develop/ULinearImage.h"
#include "develop/UMemoryRoom.h"
#include "develop/UPixelBufferPool.h"
#include "export/UAvifJxlWriter.h"
#include "export/UColorOut.h"
#include "export/UExifWriter.h"
#include "export/UGifWriter.h"
#include "export/UHeicWriter.h"
#include "export/UJpegWriter.h"
#include "export/UPngWriter.h"
#include "export/UTiffWriter.h"
#include "export/UWebpWriter.h"

namespace orvid {
namespace fs = std::filesystem;

namespace {

using TClock = std::chrono::steady_clock;

double Since(TClock::time_point start) { return std::chrono::duration<double>(TClock::now() - start).count(); }

bool IsBlank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); });
}

std::string Trimmed(const std::string& s) {
  const auto blank = [](unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); };
  std::size_t a = 0, b = s.size();
  while (a < b && blank(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && blank(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// Anything at the path, a dangling link too: a name that is taken.
bool NameTaken(const std::string& path) {
  std::error_code ec;
  return fs::symlink_status(fs::path(path), ec).type() != fs::file_type::not_found;
}

// The photo's own file, by its exact path or as the same file (a link to it, another spelling on
// a mount that ignores letter case).
bool IsOwnFile(const std::string& target, const std::string& sourceKey) {
  if (sourceKey.empty()) return false;
  const std::string source = KeyPath(sourceKey);
  std::error_code ea, eb, ec;
  const fs::path a = fs::absolute(fs::path(target), ea).lexically_normal();
  const fs::path b = fs::absolute(fs::path(source), eb).lexically_normal();
  if (!ea && !eb && a == b) return true;
  const bool same = fs::equivalent(fs::path(target), fs::path(source), ec);
  return !ec && same;
}

std::string NumberedName(const std::string& folder, const std::string& base, int n, const std::string& ext) {
  return JoinPath(folder, base + " (" + std::to_string(n) + ")." + ext);
}

constexpr int kLastNumber = 9999;

// Every name the file could take is there already.
[[noreturn]] void RaiseNoFreeName(const std::string& folder, const std::string& base, const std::string& ext) {
  throw EFileError("Every name from \"" + base + " (2)." + ext + "\" to \"" + base + " (" +
                       std::to_string(kLastNumber) + ")." + ext + "\" is taken in \"" + folder + "\"",
                   TErrorCause::System(EEXIST), JoinPath(folder, base + "." + ext));
}

bool IsCancellation(const std::exception& e) {
  if (dynamic_cast<const EExportCancelled*>(&e) != nullptr) return true;
  const auto* raw = dynamic_cast<const ERawError*>(&e);
  return raw != nullptr && raw->IsCancellation();
}

// A progress that maps the renderer's fraction into [from, from + span].
TExportProgress MappedProgress(const TExportProgress& progress, double from, double span) {
  if (!progress) return nullptr;
  return [progress, from, span](double x) { return progress(from + span * std::clamp(x, 0.0, 1.0)); };
}

// Exported pictures are written to "<target>.part-<random letters>" and then moved into place.
constexpr char kPartInfix[] = ".part-";

// The ".part" of an exported picture, with the owner the picture is to have: an export the
// program run as root writes among a user's photos is the user's, as its sidecars are.
std::unique_ptr<TNewFile> NewPartFile(const std::string& target) {
  std::unique_ptr<TNewFile> part = NewFileBeside(target, kPartInfix);
  OwnLikeTarget(*part, target);
  return part;
}

std::uint8_t ClampByte(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// One file of a photo: target chosen, picture encoded into the ".part", then moved into place.
struct TFileJob {
  std::string Folder, Base, Ext, Target;
  bool Replace = false;
};

}  // namespace

bool IsExportPartName(std::string_view name) {
  if (!IsNameBeside(name, kPartInfix)) return false;
  const std::string_view target = name.substr(0, name.rfind(kPartInfix));
  return std::any_of(ExportExtensions.begin(), ExportExtensions.end(), [&](std::string_view ext) {
    return target.size() > ext.size() + 1 && target.ends_with(ext) && target[target.size() - ext.size() - 1] == '.';
  });
}

int ClearExportLeftovers(const std::string& folder) {
  TLeftoverPlace place;
  place.Path = folder;
  place.IsFile = IsExportPartName;
  return ClearLeftovers(place, static_cast<std::int64_t>(std::time(nullptr)) - kLeftoverAgeSeconds);
}

TExportSettings NormalizeForExport(const TExportSettings& settings) {
  TExportSettings s = NormalizeExportSettings(settings);
  if (s.Format == efGif) s.Space = osSrgb;
  return s;
}

bool EncoderAvailable(TExportFormat format, std::string& message) {
  message.clear();
  switch (format) {
    case efJpeg:
    case efPng:
    case efTiff:
    case efGif:
      return true;
    case efWebp:
      return WebpEncoderStatus(message);
    case efAvif:
      return EncoderProgramStatus(AvifProgramName, message);
    case efJxl:
      return EncoderProgramStatus(JxlProgramName, message);
    case efHeic:
      return ProbeHeicEncoder(message);
  }
  message = "Export: unknown format";
  return false;
}

std::string ExportFolderFor(const std::string& key, const TExportSettings& settings) {
  const std::string photoFolder = PhotoFolderOf(key);
  switch (settings.Folder) {
    case xfSameFolder:
      return photoFolder;
    case xfSubfolder: {
      std::string name = settings.Subfolder;
      for (char& c : name)
        if (c == '\\' || c == '/' || c == ':') c = '_';
      const std::string t = Trimmed(name);
      if (t.empty() || t == "." || t == "..") name = "Export";
      return JoinPath(photoFolder, name);
    }
    case xfCustom:
      if (IsBlank(settings.CustomFolder)) return photoFolder;
      if (settings.CustomFolder.front() != '/')
        throw EFileError("The export folder \"" + settings.CustomFolder + "\" is not a full path");
      return settings.CustomFolder;
  }
  return photoFolder;
}

bool TargetPathFor(const std::string& folder, const std::string& baseName, const std::string& extension,
                   TExportConflict rule, const std::string& sourceKey, std::string& target, bool* replace) {
  if (replace != nullptr) *replace = false;
  target = JoinPath(folder, baseName + "." + extension);
  if (!NameTaken(target)) return true;
  if (IsOwnFile(target, sourceKey)) rule = xcRename;
  switch (rule) {
    case xcOverwrite:
      if (replace != nullptr) *replace = true;
      return true;
    case xcSkip:
      return false;
    case xcRename:
      break;
  }
  for (int n = 2; n <= kLastNumber; ++n) {
    const std::string candidate = NumberedName(folder, baseName, n, extension);
    if (!NameTaken(candidate)) {
      target = candidate;
      return true;
    }
  }
  RaiseNoFreeName(folder, baseName, extension);
}

bool TargetPathFor(const std::string& folder, const std::string& baseName, const std::string& extension,
                   TExportConflict rule, const std::string& sourceKey, std::string& target) {
  return TargetPathFor(folder, baseName, extension, rule, sourceKey, target, nullptr);
}

std::string CommitExportFile(const std::string& part, const std::string& folder, const std::string& baseName,
                             const std::string& extension, const std::string& target, bool replace) {
  if (replace) {
    RenameFileOver(part, target);
    SyncFolder(ExtractFileDir(target));
    return target;
  }
  std::string name = target;
  int n = 1;
  // A name taken since the check stays as it is: the file takes the next free number.
  while (!TryMoveFileNoReplace(part, name)) {
    const int error = errno;
    if (error != EEXIST) RaiseFileError("Cannot move \"" + part + "\" to", name, error);
    do {
      if (++n > kLastNumber) RaiseNoFreeName(folder, baseName, extension);
      name = NumberedName(folder, baseName, n, extension);
    } while (NameTaken(name));
  }
  SyncFolder(ExtractFileDir(name));
  return name;
}

TRawDevelopOptions ExportDevelopOptions() {
  TRawDevelopOptions options = TRawDevelopOptions::Default();
  options.Bits = 16;
  options.Linear = true;
  options.OutputColor = 4;
  options.HalfSize = false;
  return options;
}

TPreparedSource PrepareSource(const std::string& key, const IRawCancelToken& token) {
  return PrepareSource(key, token, nullptr);
}

TPreparedSource PrepareSource(const std::string& key, const IRawCancelToken& token, TRawStepObserver observer) {
  TPreparedSource prepared;
  prepared.Key = key;
  if (IsRasterFile(key)) return prepared;
  // The render asks for the photo's lens facts first thing: the file's lens data and, the first
  // time, the whole lens database, whose files are read on the pool's idle cores. Found meanwhile,
  // beside the read and the develop, they wait in the cache.
  prepared.LensFactsFound = std::make_shared<std::atomic<bool>>(false);
  prepared.LensFacts = std::make_shared<std::jthread>([key, found = prepared.LensFactsFound] {
    try {
      LensInfoOf(key);
    } catch (...) {
      // the render meets the same trouble and reports it
    }
    found->store(true, std::memory_order_release);
  });
  prepared.Raw = std::make_shared<TRawFile>(KeyPath(key), token, LibRawApi(), kRawOpenDeadline, std::move(observer));
  prepared.Raw->Prepare(ExportDevelopOptions());
  return prepared;
}

std::optional<TPixelBox> ExportReadBoxOfRun(int width, int height, const IEditState& state,
                                            const TExportSettings& settings, const std::string& key) {
  // The frames of an animation are sized their own way.
  if (settings.Format == efGif && settings.GifAnimated) return std::nullopt;
  std::optional<TPixelBox> box;
  try {
    for (const double s : ValidScales(settings)) {
      TExportSettings scaled = settings;
      scaled.ScaleFactor = s;
      const std::optional<TPixelBox> b = ExportReadBox(width, height, state, scaled, key);
      if (!b) return std::nullopt;
      box = box ? TPixelBox{std::min(box->Left, b->Left), std::min(box->Top, b->Top), std::max(box->Right, b->Right),
                            std::max(box->Bottom, b->Bottom)}
                : *b;
    }
  } catch (const std::exception&) {
    // The render meets the same trouble and reports it.
    return std::nullopt;
  }
  return box;
}

TDevelopedSource DevelopSource(TPreparedSource prepared, const IRawCancelToken& token) {
  const std::string& key = prepared.Key;
  TDevelopedSource source;
  IEditState edit;
  try {
    ReadDopEdit(key, edit);
  } catch (const std::exception&) {
    edit = nullptr;
  }
  source.State = edit ? edit : EmptyEditState();
  // The blocks the pool keeps while the sensor data live: the linear picture's, and the bands'.
  std::vector<std::size_t> leanSizes;
  if (prepared.Raw && prepared.Export) {
    // The whole export asks before the develop begins: the develop, or the steps after it as they
    // run where the pool keeps none of their blocks idle, whichever holds more. The steps after the
    // develop ask again once it is done (ExportPhotoFrom).
    const TRawMetadata& m = prepared.Raw->Metadata();
    const TExportPeak peak = ExportStepPeak(m.Width, m.Height, prepared.Raw->DevelopRoomBytes(ExportDevelopOptions()),
                                            source.State, *prepared.Export, prepared.PhotosInRun);
    RequireRoom(m.Width, m.Height, peak.Peak(false), 0, KeyPath(key));
    leanSizes.assign(static_cast<std::size_t>(peak.BandBlocks), static_cast<std::size_t>(peak.BandBlockBytes));
  }
  if (!prepared.Raw) {
    // An image file's decode asks, once it has read the picture's size, for the whole export's
    // peak where the pool keeps none of its blocks, before it decodes a pixel.
    TRasterRoomAsk ask;
    if (prepared.Export)
      ask = [&source, &prepared](int width, int height, std::uint64_t decodeBytes) {
        return ExportStepPeak(width, height, decodeBytes, source.State, *prepared.Export, prepared.PhotosInRun)
            .Peak(false);
      };
    TRasterInfo info;
    source.Image = LoadRasterLinear(key, 0, info, token, ask);
    if (!source.Image) {
      if (token && token->GetCancelled()) throw EExportCancelled();
      if (info.TooLarge) throw EPictureTooLarge(info.Width, info.Height, KeyPath(key));
      const TFailure failure = RasterLoadFailure(KeyPath(key), info);
      throw EOrvidError(failure.Message, failure.Cause, failure.File);
    }
    source.Metadata = RasterMetadataSummary(key, info);
  } else {
    // While the sensor data live, the largest buffers of the run but the picture, the pool keeps
    // only a block for this photo's linear picture and the blocks of its detail filters' bands:
    // what else a photo written beside this develop (or the one before) gives back, its picture
    // and the encoder's whole components, is freed, not kept idle beside them. A band's blocks
    // are a few rows each and were held already; freed, the next photo's bands would take their
    // pages from the system afresh. Ends after the RAW file.
    std::optional<TPixelBufferPool::TLean> lean;
    // The RAW file and its decoder's buffers close at the end of this block.
    const std::shared_ptr<TRawFile> raw = std::move(prepared.Raw);
    source.Metadata = raw->Metadata();
    leanSizes.push_back(TLinearImage::BufferBytes(source.Metadata.Width, source.Metadata.Height));
    lean.emplace(PixelBufferPool(), std::move(leanSizes));
    // Where the export reads only part of the picture (a crop, a turn), only that part is
    // developed. Asked once the sensor values are read, and only if the lens facts, looked up
    // beside, are known by then: the first lookup of a run reads the whole lens database, which
    // takes longer than the develop would save.
    TRawFile::TNeededOf needed;
    if (prepared.Export)
      needed = [&source, &prepared, &key](int width, int height) -> std::optional<TPixelBox> {
        if (prepared.LensFactsFound && !prepared.LensFactsFound->load(std::memory_order_acquire)) return std::nullopt;
        return ExportReadBoxOfRun(width, height, source.State, *prepared.Export, key);
      };
    source.Image = raw->DevelopLinear(ExportDevelopOptions(), nullptr, needed);
  }
  source.WhiteBalance = WhiteBalanceInfoFor(key, true, source.Metadata);
  return source;
}

TDevelopedSource DevelopSource(const std::string& key, const IRawCancelToken& token) {
  return DevelopSource(PrepareSource(key, token), token);
}

void PrepareForExport(TPreparedSource& prepared, const TExportSettings& settings, int photosInRun) {
  prepared.Export = std::make_shared<const TExportSettings>(NormalizeForExport(settings));
  prepared.PhotosInRun = photosInRun;
}

void LoadDevelopSource(const std::string& key, const TExportProgress& progress, const IRawCancelToken& token,
                       ILinearImage& image, TRawMetadata& metadata, IEditState& state,
                       TWhiteBalanceInfo& whiteBalance) {
  image.reset();
  metadata = {};
  TDevelopedSource source = DevelopSource(key, token);
  if (progress && !progress(0.12)) throw EExportCancelled();
  image = std::move(source.Image);
  metadata = std::move(source.Metadata);
  state = std::move(source.State);
  whiteBalance = source.WhiteBalance;
}

TExportBitmap RenderPhotoFrom(TDevelopedSource source, const std::string& key, const TExportSettings& settings,
                              const TTextRasterizer& rasterizer, const TExportProgress& progress,
                              TRawMetadata& metadata) {
  if (progress && !progress(0.12)) throw EExportCancelled();
  metadata = std::move(source.Metadata);
  return RenderExport(source.Image, source.State, source.WhiteBalance, settings, rasterizer,
                      MappedProgress(progress, 0.12, 0.8), key);
}

TExportBitmap RenderPhoto(const std::string& key, const TExportSettings& settings, const TTextRasterizer& rasterizer,
                          const TExportProgress& progress, const IRawCancelToken& token, TRawMetadata& metadata) {
  return RenderPhotoFrom(DevelopSource(key, token), key, settings, rasterizer, progress, metadata);
}

TEncodeInfo EncodeInfoFor(const TExportSettings& settings, const TRawMetadata& metadata, int width, int height) {
  TEncodeInfo info;
  const TOutputSpace space = EffectiveOutputSpace(settings);
  if (settings.EmbedProfile && FormatEmbedsProfile(settings.Format)) info.IccProfile = BuildIccProfile(space);
  info.Dpi = FormatStoresDpi(settings.Format) ? settings.Dpi : 0;
  TExifData& x = info.ExifData;
  x.Make = metadata.Make;
  x.Model = metadata.Model;
  x.Lens = metadata.Lens;
  x.Software = "Orvid";
  x.Artist = settings.Author;
  x.Copyright = settings.Copyright;
  x.Taken = metadata.Taken;
  x.ExposureTime = metadata.Shutter;
  x.FNumber = metadata.Aperture;
  x.FocalLength = metadata.FocalLength;
  x.Iso = static_cast<std::int32_t>(std::lround(std::clamp(static_cast<double>(metadata.IsoSpeed), 0.0, 2.0e9)));
  x.Width = width;
  x.Height = height;
  x.SpaceIsSrgb = space == osSrgb;
  x.Dpi = settings.Dpi;
  info.Metadata = settings.Format == efGif ? xmNone : settings.Metadata;
  // HEVC stores Y Cb Cr samples, as JPEG does.
  const bool ycbcr = settings.Format == efJpeg || settings.Format == efHeic;
  info.Exif = BuildExifBlock(info.ExifData, info.Metadata, ycbcr ? esYCbCr : esRgb);
  return info;
}

void EncodeToStream(const TExportBitmap& bitmap, const TEncodeInfo& info, const TExportSettings& settings,
                    TByteSink& stream, const TProcessCancel& cancel) {
  TEncoderRun run;
  run.Cancel = cancel;
  switch (settings.Format) {
    case efJpeg:
      EncodeJpeg(bitmap, info, settings.Quality, settings.Chroma, stream,
                 JpegOptions(settings.JpegOptimize, settings.JpegProgressive));
      return;
    case efPng:
      EncodePng(bitmap, info, settings.PngLevel, stream);
      return;
    case efTiff:
      EncodeTiff(bitmap, info, settings.TiffCompression, stream);
      return;
    case efGif:
      EncodeGif(bitmap, settings.GifColors, settings.GifDither, stream);
      return;
    case efWebp:
      EncodeWebp(bitmap, info, settings.Quality, settings.Lossless, stream, run);
      return;
    case efAvif:
      EncodeAvif(bitmap, info, settings.Quality, settings.Lossless, settings.AvifSpeed, settings.AvifDepth,
                 settings.Chroma, stream, run);
      return;
    case efJxl:
      EncodeJxl(bitmap, info, settings.Quality, settings.Lossless, settings.JxlEffort, stream, run);
      return;
    case efHeic:
      WriteHeic(bitmap, info, settings.Quality, stream);
      return;
  }
  throw EOrvidError("Export: unknown format");
}

std::vector<std::uint8_t> FitQuality(int startQuality, std::int64_t limit,
                                     const std::function<std::vector<std::uint8_t>(int quality)>& encodeAt,
                                     int& quality, bool& overLimit) {
  const auto fits = [limit](const std::vector<std::uint8_t>& bytes) {
    return static_cast<std::int64_t>(bytes.size()) <= limit;
  };
  overLimit = false;
  const int q0 = std::clamp(startQuality, 1, 100);
  std::vector<std::uint8_t> bytes = encodeAt(q0);
  if (fits(bytes)) {
    quality = q0;
    return bytes;
  }
  quality = 1;
  std::vector<std::uint8_t> best = q0 == 1 ? std::move(bytes) : encodeAt(1);
  if (!fits(best)) {
    overLimit = true;
    return best;
  }
  int lo = 1, hi = q0 - 1;
  while (lo < hi) {
    const int mid = (lo + hi + 1) / 2;
    std::vector<std::uint8_t> trial = encodeAt(mid);
    if (fits(trial)) {
      best = std::move(trial);
      quality = mid;
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return best;
}

std::vector<std::uint8_t> FitToMaxSize(const TExportBitmap& bitmap, const TEncodeInfo& info,
                                       const TExportSettings& settings, std::int64_t limit, int& quality,
                                       bool& overLimit, const TProcessCancel& cancel) {
  TExportSettings s = settings;
  return FitQuality(
      settings.Quality, limit,
      [&](int q) {
        s.Quality = q;
        TMemorySink sink;
        EncodeToStream(bitmap, info, s, sink, cancel);
        return sink.Take();
      },
      quality, overLimit);
}

TExportBitmap FitFrame(const TExportBitmap& picture, int width, int height) {
  if (picture.Bits != 8 || picture.Width < 1 || picture.Height < 1 ||
      picture.Pixels.size() != static_cast<std::size_t>(picture.Width) * static_cast<std::size_t>(picture.Height) * 3)
    throw EOrvidError("GIF: needs an 8 bit picture");
  TExportBitmap out;
  InitExportBitmap(out, width, height, 8);
  if (picture.Width == width && picture.Height == height) {
    out.Pixels = picture.Pixels;
    return out;
  }
  const int pw = picture.Width, ph = picture.Height;
  const double e = std::min(static_cast<double>(width) / pw, static_cast<double>(height) / ph);
  const int w = std::clamp(static_cast<int>(std::lround(pw * e)), 1, width);
  const int h = std::clamp(static_cast<int>(std::lround(ph * e)), 1, height);
  const int left = (width - w) / 2, top = (height - h) / 2;
  if (e < 1) {
    // Box average over the source block each output pixel covers.
    const auto span = [](int i, int src, int dst, int& from, int& to) {
      from = static_cast<int>(static_cast<std::int64_t>(i) * src / dst);
      to = std::min(std::max(static_cast<int>(static_cast<std::int64_t>(i + 1) * src / dst), from + 1), src);
    };
    std::vector<int> x0(static_cast<std::size_t>(w)), x1(static_cast<std::size_t>(w));
    for (int x = 0; x < w; ++x) span(x, pw, w, x0[static_cast<std::size_t>(x)], x1[static_cast<std::size_t>(x)]);
    for (int y = 0; y < h; ++y) {
      int y0 = 0, y1 = 0;
      span(y, ph, h, y0, y1);
      std::uint8_t* dst = out.Row(top + y) + 3 * static_cast<std::size_t>(left);
      for (int x = 0; x < w; ++x) {
        const int a = x0[static_cast<std::size_t>(x)], b = x1[static_cast<std::size_t>(x)];
        std::int64_t sum[3] = {0, 0, 0};
        for (int sy = y0; sy < y1; ++sy) {
          const std::uint8_t* p = picture.Row(sy) + 3 * static_cast<std::size_t>(a);
          for (int sx = a; sx < b; ++sx, p += 3)
            for (int c = 0; c < 3; ++c) sum[c] += p[c];
        }
        const std::int64_t count = static_cast<std::int64_t>(y1 - y0) * (b - a);
        for (int c = 0; c < 3; ++c) dst[3 * x + c] = static_cast<std::uint8_t>((sum[c] + count / 2) / count);
      }
    }
    return out;
  }
  // Bilinear, neighbours clamped to the picture.
  for (int y = 0; y < h; ++y) {
    const double sy = std::clamp((y + 0.5) / e - 0.5, 0.0, static_cast<double>(ph - 1));
    const int ya = static_cast<int>(sy), yb = std::min(ya + 1, ph - 1);
    const double fy = sy - ya;
    std::uint8_t* dst = out.Row(top + y) + 3 * static_cast<std::size_t>(left);
    for (int x = 0; x < w; ++x) {
      const double sx = std::clamp((x + 0.5) / e - 0.5, 0.0, static_cast<double>(pw - 1));
      const int xa = static_cast<int>(sx), xb = std::min(xa + 1, pw - 1);
      const double fx = sx - xa;
      const std::uint8_t* p00 = picture.Row(ya) + 3 * static_cast<std::size_t>(xa);
      const std::uint8_t* p01 = picture.Row(ya) + 3 * static_cast<std::size_t>(xb);
      const std::uint8_t* p10 = picture.Row(yb) + 3 * static_cast<std::size_t>(xa);
      const std::uint8_t* p11 = picture.Row(yb) + 3 * static_cast<std::size_t>(xb);
      for (int c = 0; c < 3; ++c) {
        const double top0 = p00[c] + (p01[c] - p00[c]) * fx;
        const double bottom = p10[c] + (p11[c] - p10[c]) * fx;
        dst[3 * x + c] = ClampByte(top0 + (bottom - top0) * fy);
      }
    }
  }
  return out;
}

void ExportOutcomeFromException(TExportOutcome& outcome, const std::exception& error) {
  outcome.Kind = IsCancellation(error) ? okCancelled : okFailed;
  // The pool hands on the first exception of a parallel loop as it was raised.
  outcome.Message = dynamic_cast<const std::bad_alloc*>(&error) != nullptr ? "Out of memory" : error.what();
  // An error that names no file of its own is about the photo.
  outcome.Failure = FailureOf(error, outcome.Source.empty() ? std::string() : KeyPath(outcome.Source));
}

TExportOutcome ExportPhoto(const std::string& key, int sequence, int count, const TExportSettings& settings,
                           const TTextRasterizer& rasterizer, const TExportProgress& progress,
                           const IRawCancelToken& token, TExportStageTimes* times) {
  const auto develop = [&key, &token, &settings, count, times] {
    const TClock::time_point start = TClock::now();
    bool read = false;
    // Where the time of the develop went: its first step tells when the read of the data ended.
    TRawStepObserver observer;
    if (times != nullptr)
      observer = [&read, start, times](const TRawStep& step) {
        if (!read && RawStepDevelops(step)) {
          read = true;
          times->Decode = Since(start);
        }
      };
    TPreparedSource prepared = PrepareSource(key, token, std::move(observer));
    PrepareForExport(prepared, settings, count);
    return DevelopSource(std::move(prepared), token);
  };
  return ExportPhotoFrom(key, sequence, count, settings, rasterizer, progress, token, develop, times);
}

TExportOutcome ExportPhotoFrom(const std::string& key, int sequence, int count, const TExportSettings& settings,
                               const TTextRasterizer& rasterizer, const TExportProgress& progress,
                               const IRawCancelToken& token, const TSourceOfPhoto& source, TExportStageTimes* times) {
  TExportOutcome out;
  out.Source = key;
  TExportStageTimes local;
  TExportStageTimes& t = times != nullptr ? *times : local;
  t = {};
  try {
    const TExportSettings S = NormalizeForExport(settings);
    std::string message;
    if (!EncoderAvailable(S.Format, message)) throw EOrvidError(message);
    const std::string folder = ExportFolderFor(key, S);
    ForceDirectoriesAsTheirs(folder);

    auto start = TClock::now();
    TDevelopedSource developed = source();
    if (progress && !progress(0.12)) throw EExportCancelled();
    t.Develop = Since(start) - t.Decode;
    ILinearImage image = std::move(developed.Image);
    const TRawMetadata& metadata = developed.Metadata;
    const IEditState& state = developed.State;
    const TWhiteBalanceInfo& whiteBalance = developed.WhiteBalance;
    // The steps after the develop ask for what they hold at their peak beside the linear picture
    // before the first of them takes any: the output picture, the strips, the encoder's buffers.
    // Where there is room for them only if the pool keeps none of their blocks idle for the next
    // photo, it keeps none until this photo is written.
    std::optional<TPixelBufferPool::TLean> lean;
    if (image) {
      const int w = image->NativeWidth(), h = image->NativeHeight();
      const TExportPeak peak = ExportStepPeak(w, h, 0, state, S, count);
      // A RAW file's develop read the lens database beside it; an image file's render reads it.
      const bool slackHeld = !IsRasterFile(key);
      if (!RoomFor(peak.AfterDevelop(true, slackHeld))) {
        lean.emplace(PixelBufferPool(), 0);
        RequireRoom(w, h, peak.AfterDevelop(false, slackHeld), 0, KeyPath(key));
      }
    }

    // Scales that give a size of their own.
    std::vector<double> kept;
    std::vector<std::pair<int, int>> sizes;
    for (const double s : ValidScales(S)) {
      TExportSettings scaled = S;
      scaled.ScaleFactor = s;
      int w = 0, h = 0;
      double factor = 1;
      ExportSizeFor(image->NativeWidth(), image->NativeHeight(), state, scaled, w, h, factor);
      if (std::find(sizes.begin(), sizes.end(), std::make_pair(w, h)) != sizes.end()) continue;
      sizes.emplace_back(w, h);
      kept.push_back(s);
    }
    const std::string stem =
        ExpandNameTemplate(S.NameTemplate, CopyFileBaseName(key), metadata.Model, sequence, count, metadata.Taken);
    const std::string ext(ExportExtensions[S.Format]);

    const std::size_t n = kept.size();
    for (std::size_t i = 0; i < n; ++i) {
      TExportSettings scaled = S;
      scaled.ScaleFactor = kept[i];
      const TExportProgress fileProgress = MappedProgress(progress, 0.12 + 0.83 * static_cast<double>(i) / n, 0.83 / n);
      TFileJob job{folder, stem + ScaleSuffix(kept[i]), ext, {}, false};
      if (!TargetPathFor(folder, job.Base, ext, S.Conflict, key, job.Target, &job.Replace)) {
        if (out.Target.empty()) out.Target = job.Target;
        continue;
      }
      // The last file takes the exporter's own reference, so the full-size image goes once its
      // rows are rendered.
      ILinearImage source = i + 1 == n ? std::move(image) : image;
      // A plain JPEG is rendered a row of blocks at a time as the encoder takes them: no whole
      // picture is made, and the rows and the encoder share their passes over it.
      TClock::time_point rowsStart = TClock::now();
      // Finding the output sharpening and the watermark have nothing to do is all that is left of them.
      const bool inStrips = ExportRendersInStrips(state, scaled);
      if (inStrips) t.Render.Detail += Since(rowsStart);
      rowsStart = TClock::now();
      std::optional<TExportRows> rows;
      TExportBitmap picture;
      if (inStrips)
        rows.emplace(source, state, whiteBalance, scaled, fileProgress, key, ExportStripLimits(count));
      else
        picture = RenderExport(source, state, whiteBalance, scaled, rasterizer, fileProgress, key,
                               ExportStripLimits(count), &t.Render);
      const int width = rows ? rows->Width() : picture.Width;
      const int height = rows ? rows->Height() : picture.Height;
      const TEncodeInfo info = EncodeInfoFor(scaled, metadata, width, height);

      // An encoder program runs for a while: the user's stop reaches it through this.
      const TProcessCancel cancel = [&token, &fileProgress] {
        return (token && token->GetCancelled()) || (fileProgress && !fileProgress(1.0));
      };
      // A ".part" of this run's own: another run aiming at the same name writes its own.
      std::string part;
      std::string written;
      double encodeShare = 0;
      try {
        start = TClock::now();
        // The size-limit search encodes in memory first, so the ".part" is made once its bytes are
        // ready: a leftover sweep takes only a ".part" nobody has written for a while.
        const bool limited = SizeLimitApplies(scaled);
        std::vector<std::uint8_t> fitted;
        if (limited) {
          int quality = 0;
          bool over = false;
          fitted = FitToMaxSize(picture, info, scaled, static_cast<std::int64_t>(scaled.MaxSizeKB) * 1024, quality,
                                over, cancel);
          out.Quality = quality;
          if (over) ++out.OverLimit;
        }
        {
          TFileSink sink(NewPartFile(job.Target));
          part = sink.Path();
          if (limited) {
            sink.Write(fitted);
          } else if (rows) {
            const auto setup = Since(rowsStart);
            // With the edit's detail filters the encoder takes the rows a filtered band at a time.
            const TJpegBands bands{rows->BandRows(), [&rows](int first, int count) { rows->MakeBand(first, count); }};
            EncodeJpegRows(
                width, height, [&rows](int first, int count, std::uint8_t* o) { rows->Render(first, count, o); },
                info, scaled.Quality, scaled.Chroma, sink, JpegOptions(scaled.JpegOptimize, scaled.JpegProgressive),
                bands);
            // The rows' share of the pass is until their last one was rendered (with bands, the time
            // spent rendering and filtering them); the rest is the encoder's.
            t.Render.Rows += rows->RowsSeconds();
            t.Render.Detail += rows->DetailSeconds();
            encodeShare = setup - rows->RowsSeconds() - rows->DetailSeconds();
            rows.reset();
          } else {
            EncodeToStream(picture, info, scaled, sink, cancel);
          }
          sink.Finish();
          out.Bytes += static_cast<std::int64_t>(sink.Size());
        }
        t.Encode += Since(start) + encodeShare;
        start = TClock::now();
        written = CommitExportFile(part, folder, job.Base, ext, job.Target, job.Replace);
        t.Write += Since(start);
      } catch (const EOrvidError& e) {
        if (!part.empty()) DeleteFileIfExists(part);
        // An error about the ".part" is, for the user, about the file it was to become.
        RaiseAboutTarget(e, job.Target + kPartInfix, job.Target);
      } catch (...) {
        if (!part.empty()) DeleteFileIfExists(part);
        throw;
      }
      if (out.Files == 0) {
        out.Target = written;
        out.Width = width;
        out.Height = height;
      }
      ++out.Files;
    }
    if (progress) progress(1.0);
    out.Kind = out.Files >= 1 ? okDone : okSkipped;
  } catch (const std::exception& e) {
    ExportOutcomeFromException(out, e);
  } catch (...) {
    out.Kind = okFailed;
    out.Message = "Export: an unknown error";
    out.Failure = {KeyPath(key), {}, out.Message};
  }
  return out;
}

std::vector<TExportOutcome> ExportAnimatedGif(const std::vector<std::string>& keys, const TExportSettings& settings,
                                              const TTextRasterizer& rasterizer,
                                              const TExportFrameProgress& frameProgress, const IRawCancelToken& token) {
  return ExportAnimatedGifFrom(keys, settings, rasterizer, frameProgress,
                               [&keys, &token](std::size_t i) { return DevelopSource(keys[i], token); });
}

std::vector<TExportOutcome> ExportAnimatedGifFrom(const std::vector<std::string>& keys,
                                                  const TExportSettings& settings, const TTextRasterizer& rasterizer,
                                                  const TExportFrameProgress& frameProgress,
                                                  const TSourceOfFrame& source) {
  if (keys.empty()) return {};
  TExportSettings animation = settings;
  animation.Format = efGif;
  animation.GifAnimated = true;
  const TExportSettings S = NormalizeForExport(animation);
  TExportOutcome summary;
  summary.Source = keys.front();
  std::vector<TExportOutcome> failures;

  std::string part;
  std::unique_ptr<TFileSink> sink;
  std::unique_ptr<TGifAnimationWriter> writer;
  try {
    const std::string folder = ExportFolderFor(keys.front(), S);
    ForceDirectoriesAsTheirs(folder);
    const std::string stem = ExpandNameTemplate(S.NameTemplate, CopyFileBaseName(keys.front()), "", 1, 1, 0);
    std::string target;
    bool replace = false;
    if (!TargetPathFor(folder, stem, "gif", S.Conflict, "", target, &replace)) {
      summary.Kind = okSkipped;
      summary.Target = target;
      return {summary};
    }
    int frameW = 0, frameH = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const int frame = static_cast<int>(i);
      TExportProgress progress;
      if (frameProgress) progress = [&frameProgress, frame](double x) { return frameProgress(frame, x); };
      TExportBitmap picture;
      try {
        TRawMetadata metadata;
        picture = RenderPhotoFrom(source(i), keys[i], S, rasterizer, progress, metadata);
      } catch (const std::exception& e) {
        if (IsCancellation(e)) throw;
        TExportOutcome failed;
        failed.Source = keys[i];
        ExportOutcomeFromException(failed, e);
        failures.push_back(std::move(failed));
        continue;
      }
      if (!writer) {
        frameW = picture.Width;
        frameH = picture.Height;
        const int longer = std::max(frameW, frameH);
        if (longer > 2048) {
          const double f = 2048.0 / longer;
          frameW = std::max(1, static_cast<int>(std::lround(frameW * f)));
          frameH = std::max(1, static_cast<int>(std::lround(frameH * f)));
        }
        sink = std::make_unique<TFileSink>(NewPartFile(target));
        part = sink->Path();
        writer = std::make_unique<TGifAnimationWriter>(*sink, frameW, frameH, S.GifLoop);
      }
      writer->AddFrame(FitFrame(picture, frameW, frameH), S.GifColors, S.GifDither, S.GifDelayMs);
      if (frameProgress && !frameProgress(frame, 1.0)) throw EExportCancelled();
    }
    if (!writer) throw EOrvidError("No photo could be made");
    writer->Finish();
    sink->Finish();
    summary.Bytes = static_cast<std::int64_t>(sink->Size());
    writer.reset();
    sink.reset();
    summary.Target = CommitExportFile(part, folder, stem, "gif", target, replace);
    part.clear();
    summary.Kind = okDone;
    summary.Width = frameW;
    summary.Height = frameH;
  } catch (const std::exception& e) {
    ExportOutcomeFromException(summary, e);
  } catch (...) {
    summary.Kind = okFailed;
    summary.Message = "Export: an unknown error";
    summary.Failure = {KeyPath(summary.Source), {}, summary.Message};
  }
  writer.reset();
  sink.reset();
  if (!part.empty()) DeleteFileIfExists(part);
  std::vector<TExportOutcome> result;
  result.reserve(failures.size() + 1);
  result.push_back(std::move(summary));
  for (TExportOutcome& f : failures) result.push_back(std::move(f));
  return result;
}

}  // namespace orvid
