#pragma once
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/UEditState.h"
#include "core/UErrorCause.h"
#include "core/UProcess.h"
#include "decode/ULibRaw.h"
#include "develop/ULinearImage.h"
#include "develop/UWhiteBalance.h"
#include "export/UByteSink.h"
#include "export/UExportImage.h"
#include "export/UExportPeak.h"
#include "export/UExportRender.h"
#include "export/UExportSettings.h"
#include "export/UWatermark.h"

namespace orvid {

// Turns photo keys into files: one file per output scale, or many photos into one animated GIF.
// Every file is written to a ".part" of its own run ("<target>.part-<random letters>", made
// exclusively), flushed, and only then takes its name.

enum TExportOutcomeKind : std::uint8_t { okDone, okSkipped, okFailed, okCancelled };

struct TExportOutcome {
  TExportOutcomeKind Kind = okDone;
  std::string Source;   // the photo key (the first key for an animation)
  std::string Target;   // the first file written; for a skipped photo the file that blocked it
  std::string Message;  // for okFailed and okCancelled (English, for the log)
  TFailure Failure;     // for okFailed: the file and the cause, to be put in the user's words
  std::int64_t Bytes = 0;
  std::int32_t Width = 0;  // of the first file written
  std::int32_t Height = 0;
  std::int32_t Files = 0;      // one per scale; 0 for an animation
  std::int32_t OverLimit = 0;  // files above the size limit even at quality 1
  std::int32_t Quality = 0;    // chosen by the last size-limit search; 0 when none ran
};

// The frame index in the key list and the fraction done of that frame; false asks to stop.
using TExportFrameProgress = std::function<bool(int frame, double fraction)>;

// Where the time of one ExportPhoto went, in seconds (all scales together).
struct TExportStageTimes {
  double Decode = 0;   // the read of a RAW file's sensor data (when asked for at ExportPhoto)
  double Develop = 0;  // the develop of the source (with the decode of an image file)
  TRenderTimes Render;  // rows, detail filters and sharpening, watermark
  double Encode = 0;    // encoding, written into the ".part" as it goes, and its flush
  double Write = 0;     // moving the finished file into place
};

// What the develop of one photo gives its export: the full-size linear image, the camera facts,
// the edit and the white balance.
struct TDevelopedSource {
  ILinearImage Image;
  TRawMetadata Metadata;
  IEditState State;
  TWhiteBalanceInfo WhiteBalance;
};

// A photo opened and its sensor data read, ready for its develop: for a RAW file the library's
// unpack (on one core) or our own decode is done; an image file's decode is its develop.
struct TPreparedSource {
  std::string Key;
  std::shared_ptr<TRawFile> Raw;  // null for an image file
  // The photo's lens facts, looked up beside the read and the develop; joined when the last copy
  // goes.
  std::shared_ptr<std::jthread> LensFacts;
  // Set once they are found (or their lookup failed).
  std::shared_ptr<std::atomic<bool>> LensFactsFound;
  // The export the develop is for, when known: the develop (a RAW file's, or an image file's decode
  // once its header is read) then asks first for what the whole export of the photo holds at its
  // peak (ExportStepPeak), not only for its own buffers.
  std::shared_ptr<const TExportSettings> Export;
  int PhotosInRun = 1;
};

// The pixels of a picture of width x height that the files of an export of `settings` (each of its
// scales) read (ExportReadBox); nullopt for all of them, and for an animation.
std::optional<TPixelBox> ExportReadBoxOfRun(int width, int height, const IEditState& state,
                                            const TExportSettings& settings, const std::string& key);

// The developed source of a photo: the RAW develop (the file closed again) or the decoded
// picture, the edit of its sidecar (the empty edit when it has none or it cannot be read) and
// its white balance. Raises what the decode raises.
TDevelopedSource DevelopSource(const std::string& key, const IRawCancelToken& token);
// The same in two steps: the first reads the sensor data, the second develops them. The
// observer hears the RAW file's steps as they begin.
TPreparedSource PrepareSource(const std::string& key, const IRawCancelToken& token);
TPreparedSource PrepareSource(const std::string& key, const IRawCancelToken& token, TRawStepObserver observer);
TDevelopedSource DevelopSource(TPreparedSource prepared, const IRawCancelToken& token);
// Says what export the develop of `prepared` is for: these settings, in a run of `photosInRun`
// (TPreparedSource::Export).
void PrepareForExport(TPreparedSource& prepared, const TExportSettings& settings, int photosInRun);

// The develop an export takes: full size, 16-bit linear, in the working space.
TRawDevelopOptions ExportDevelopOptions();

// Gives the developed source of the photo under way, or raises what its develop raised: a batch
// takes it from the photos it developed ahead.
using TSourceOfPhoto = std::function<TDevelopedSource()>;
// The same for the frame at an index of an animation's key list.
using TSourceOfFrame = std::function<TDevelopedSource(std::size_t index)>;

// One photo: every kept scale as its own file. Never raises; every failure, out of memory too,
// ends in the outcome. `times`, when given, receives the stage times.
TExportOutcome ExportPhoto(const std::string& key, int sequence, int count, const TExportSettings& settings,
                           const TTextRasterizer& rasterizer, const TExportProgress& progress,
                           const IRawCancelToken& token, TExportStageTimes* times = nullptr);
// The same with the develop done by `source` (its time is the develop time of `times`).
TExportOutcome ExportPhotoFrom(const std::string& key, int sequence, int count, const TExportSettings& settings,
                               const TTextRasterizer& rasterizer, const TExportProgress& progress,
                               const IRawCancelToken& token, const TSourceOfPhoto& source,
                               TExportStageTimes* times = nullptr);

// The photos as frames of one animated GIF: the outcome of the animation, then one okFailed
// outcome for each photo that could not be made a frame, in key order. Empty for no keys.
std::vector<TExportOutcome> ExportAnimatedGif(const std::vector<std::string>& keys, const TExportSettings& settings,
                                              const TTextRasterizer& rasterizer,
                                              const TExportFrameProgress& frameProgress, const IRawCancelToken& token);
// The same with the frames' develops done by `source`, asked for each index in order.
std::vector<TExportOutcome> ExportAnimatedGifFrom(const std::vector<std::string>& keys,
                                                  const TExportSettings& settings, const TTextRasterizer& rasterizer,
                                                  const TExportFrameProgress& frameProgress,
                                                  const TSourceOfFrame& source);

// NormalizeExportSettings, with sRGB forced for GIF.
TExportSettings NormalizeForExport(const TExportSettings& settings);

// Whether the format's writer can run here, with the text to show when not.
bool EncoderAvailable(TExportFormat format, std::string& message);

// The output folder of a photo. Raises EFileError for a custom folder that is not a full path:
// it would land wherever the program happens to run.
std::string ExportFolderFor(const std::string& key, const TExportSettings& settings);

// The file to write for base name and extension in a folder under the conflict rule; false when
// the photo is to be skipped (target then names the file that blocked it). The photo's own file
// is never overwritten or skipped over: it is renamed around. Raises EFileError when every
// numbered name up to 9999 is taken.
bool TargetPathFor(const std::string& folder, const std::string& baseName, const std::string& extension,
                   TExportConflict rule, const std::string& sourceKey, std::string& target);
// The same, telling whether the target exists and is to be replaced.
bool TargetPathFor(const std::string& folder, const std::string& baseName, const std::string& extension,
                   TExportConflict rule, const std::string& sourceKey, std::string& target, bool* replace);

// Gives the finished ".part" file the target's name: over the old file in one step when `replace`
// (the target existed and is to be overwritten), else only where no file is: a name taken since
// the check is left alone and the next free name "<baseName> (n).<extension>" in the folder is
// taken. Returns the name the file got; raises EFileError.
std::string CommitExportFile(const std::string& part, const std::string& folder, const std::string& baseName,
                             const std::string& extension, const std::string& target, bool replace);

// The developed full-size source of a photo. The RAW develop is wrapped without a copy and the
// RAW file is closed before this returns.
void LoadDevelopSource(const std::string& key, const TExportProgress& progress, const IRawCancelToken& token,
                       ILinearImage& image, TRawMetadata& metadata, IEditState& state,
                       TWhiteBalanceInfo& whiteBalance);

// One photo rendered with the settings (the animation's frames).
TExportBitmap RenderPhoto(const std::string& key, const TExportSettings& settings, const TTextRasterizer& rasterizer,
                          const TExportProgress& progress, const IRawCancelToken& token, TRawMetadata& metadata);
// The same from its developed source.
TExportBitmap RenderPhotoFrom(TDevelopedSource source, const std::string& key, const TExportSettings& settings,
                              const TTextRasterizer& rasterizer, const TExportProgress& progress,
                              TRawMetadata& metadata);

// What the writers embed for one file of a photo.
TEncodeInfo EncodeInfoFor(const TExportSettings& settings, const TRawMetadata& metadata, int width, int height);

// One complete file of the settings' format. Cancel is asked while an encoder program runs
// (EExportCancelled when it says so).
void EncodeToStream(const TExportBitmap& bitmap, const TEncodeInfo& info, const TExportSettings& settings,
                    TByteSink& stream, const TProcessCancel& cancel = nullptr);

// The file at the highest quality that fits `limit` bytes (at most 2 + 7 encodes, all in
// memory); quality 1 with overLimit set when even that is too large.
std::vector<std::uint8_t> FitToMaxSize(const TExportBitmap& bitmap, const TEncodeInfo& info,
                                       const TExportSettings& settings, std::int64_t limit, int& quality,
                                       bool& overLimit, const TProcessCancel& cancel = nullptr);

// The search of FitToMaxSize over any encoder of a quality: the start quality (clamped to 1..100)
// when it fits, else quality 1 when even that does not fit (overLimit), else the highest fitting
// quality by bisection.
std::vector<std::uint8_t> FitQuality(int startQuality, std::int64_t limit,
                                     const std::function<std::vector<std::uint8_t>(int quality)>& encodeAt,
                                     int& quality, bool& overLimit);

// A name a file has while the export writes it: "<name>.<ext>.part-" and twelve lower-case hex
// digits, <ext> an export format's. What a killed export leaves behind.
bool IsExportPartName(std::string_view name);
// Deletes such files in the folder, when they are regular files of the running user older than
// kLeftoverAgeSeconds (a running export's own is newer); links and look-alikes stay. The number
// deleted; never raises.
int ClearExportLeftovers(const std::string& folder);

// The picture letterboxed into a black 8-bit width x height picture.
TExportBitmap FitFrame(const TExportBitmap& picture, int width, int height);

// Kind and Message for what ended an export.
void ExportOutcomeFromException(TExportOutcome& outcome, const std::exception& error);

}  // namespace orvid
