#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/UErrors.h"
#include "decode/ULibRawTypes.h"
#include "develop/ULinearImage.h"

namespace orvid {

// ---------------------------------------------------------------------------------------------
// The RAW library, loaded once at run time and bound by name.

// Why the RAW library cannot be used.
enum class TLibRawProblem { lrpNotFound, lrpWrongVersion, lrpBadLibrary };

class ELibRawUnavailable : public EOrvidError {
 public:
  ELibRawUnavailable(TLibRawProblem problem, std::string foundVersion, const std::string& detail)
      : EOrvidError(detail), FProblem(problem), FFoundVersion(std::move(foundVersion)) {}
  TLibRawProblem Problem() const { return FProblem; }
  const std::string& FoundVersion() const { return FFoundVersion; }

 private:
  TLibRawProblem FProblem;
  std::string FFoundVersion;
};

// The entry points of the library's C interface, each bound to the export of the same name with
// "libraw_" in front. Only unpack_thumb_ex may be missing (older versions lack it): then it is null.
struct TLibRawApi {
  libraw_data_t* (*init)(unsigned int flags) = nullptr;
  void (*close)(libraw_data_t*) = nullptr;
  const char* (*strerror)(int code) = nullptr;
  const char* (*version)() = nullptr;
  int (*versionNumber)() = nullptr;
  int (*open_file)(libraw_data_t*, const char* path) = nullptr;
  int (*unpack)(libraw_data_t*) = nullptr;
  int (*unpack_thumb)(libraw_data_t*) = nullptr;
  int (*unpack_thumb_ex)(libraw_data_t*, int index) = nullptr;
  int (*dcraw_process)(libraw_data_t*) = nullptr;
  libraw_processed_image_t* (*dcraw_make_mem_image)(libraw_data_t*, int* errcode) = nullptr;
  libraw_processed_image_t* (*dcraw_make_mem_thumb)(libraw_data_t*, int* errcode) = nullptr;
  void (*dcraw_clear_mem)(libraw_processed_image_t*) = nullptr;
  int (*get_decoder_info)(libraw_data_t*, libraw_decoder_info_t*) = nullptr;
  libraw_iparams_t* (*get_iparams)(libraw_data_t*) = nullptr;
  libraw_imgother_t* (*get_imgother)(libraw_data_t*) = nullptr;
  libraw_lensinfo_t* (*get_lensinfo)(libraw_data_t*) = nullptr;
  int (*get_raw_width)(libraw_data_t*) = nullptr;
  int (*get_raw_height)(libraw_data_t*) = nullptr;
  int (*get_iwidth)(libraw_data_t*) = nullptr;
  int (*get_iheight)(libraw_data_t*) = nullptr;
  float (*get_cam_mul)(libraw_data_t*, int index) = nullptr;
  float (*get_pre_mul)(libraw_data_t*, int index) = nullptr;
  float (*get_rgb_cam)(libraw_data_t*, int row, int col) = nullptr;
  void (*set_demosaic)(libraw_data_t*, int value) = nullptr;
  void (*set_output_color)(libraw_data_t*, int value) = nullptr;
  void (*set_output_bps)(libraw_data_t*, int value) = nullptr;
  void (*set_gamma)(libraw_data_t*, int index, float value) = nullptr;
  void (*set_no_auto_bright)(libraw_data_t*, int value) = nullptr;
  void (*set_user_mul)(libraw_data_t*, int index, float value) = nullptr;
  void (*set_bright)(libraw_data_t*, float value) = nullptr;
  void (*set_highlight)(libraw_data_t*, int value) = nullptr;
  void (*set_progress_handler)(libraw_data_t*, progress_callback cb, void* data) = nullptr;
  void (*set_dataerror_handler)(libraw_data_t*, data_callback cb, void* data) = nullptr;
};

// File name of the thread-safe library build that matches the headers we compile against.
extern const char* const kLibRawFileName;

// The files tried, in order: beside the program, in its "libs" folder, in "libs/linux64" of up to
// six ancestor folders (nearest first), and last the bare name, which the system's loader resolves.
std::vector<std::string> LibRawCandidatePaths(const std::string& programFolder);

// Whether a library file found by path may be loaded: the file (behind any symbolic link), the
// folder the path names and the folder holding the file itself must belong to root or to the
// user running the program and be writable by their owner alone, so that nobody else can have
// planted it. When it may, realPath is the file's own path, the one to load; when not, reason
// says why. A bare name is left to the system's loader and not checked here.
bool TrustedLibraryFile(const std::string& path, std::string& reason, std::string& realPath);

// One load attempt over a list of candidates; its outcome stands for the life of the object.
// Candidates that fail TrustedLibraryFile are passed over; the log names the file loaded.
// The program uses one process-wide instance (LibRawApi, LibRawStatus); tests make their own.
// A loaded library is never unloaded: images may still wrap memory it handed out.
class TLibRawLoader {
 public:
  // A quiet loader (`log` false) writes nothing to the log: the open helper's, run once a photo.
  explicit TLibRawLoader(std::vector<std::string> candidates, bool log = true)
      : candidates_(std::move(candidates)), log_(log) {}
  TLibRawLoader(const TLibRawLoader&) = delete;
  TLibRawLoader& operator=(const TLibRawLoader&) = delete;

  // The bound entry points; raises ELibRawUnavailable when the library is not usable.
  const TLibRawApi& Api();
  // Never raises; true when the entry points are loaded.
  bool Status(TLibRawProblem& problem, std::string& foundVersion);
  // The file that was loaded (empty when none).
  std::string LoadedPath();
  // Whether `api` is this loader's table.
  bool Holds(const TLibRawApi* api);

 private:
  void Load();  // under lock_

  std::mutex lock_;
  std::vector<std::string> candidates_;
  bool log_ = true;
  bool attempted_ = false;
  std::unique_ptr<TLibRawApi> api_;
  TLibRawProblem problem_ = TLibRawProblem::lrpNotFound;
  std::string foundVersion_;
  std::string detail_;
  std::string loadedPath_;
};

// The process-wide entry points, loaded on first use from the program's folder, its "libs"
// folders and then the system.
const TLibRawApi& LibRawApi();
// Whether `api` is the process-wide table (not a stand-in of the tests'). Never loads.
bool IsProcessLibRaw(const TLibRawApi& api);
bool LibRawStatus(TLibRawProblem& problem, std::string& foundVersion);

// ---------------------------------------------------------------------------------------------
// RAW file access.

// Set from another thread to stop a long decode; once cancelled, cancelled for good.
class TRawCancelToken {
 public:
  void Cancel() { FCancelled.store(true, std::memory_order_relaxed); }
  bool GetCancelled() const { return FCancelled.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> FCancelled{false};
};
using IRawCancelToken = std::shared_ptr<TRawCancelToken>;

// A failure of the RAW library (its error code) or of the file wrapper.
// Its cause is the code (said in the user's words by the language tables), unless given apart.
class ERawError : public EOrvidError {
 public:
  ERawError(int code, const std::string& message, std::string file = {})
      : EOrvidError(message, TErrorCause::RawLibrary(code), std::move(file)), FCode(code) {}
  ERawError(int code, const std::string& message, TErrorCause cause, std::string file)
      : EOrvidError(message, cause, std::move(file)), FCode(code) {}
  bool IsCancellation() const { return FCode == kCancelledCode; }
  int FCode;

  static constexpr int kCancelledCode = -100010;
  // Ours: the library did not finish opening the file within the deadline.
  static constexpr int kTimedOutCode = kRawCodeOpenTimedOut;
  // Ours: the picture data the file declares do not cover the picture.
  static constexpr int kIncompleteCode = kRawCodeIncomplete;
  // Ours: the file ends before its picture data do (a cut file).
  static constexpr int kFileEndsCode = kRawCodeDataEnd;
  // Ours: the picture data cannot be decoded whole.
  static constexpr int kDamagedCode = kRawCodeDamaged;
};

extern const char* const kRawOpenTimedOutText;  // "The RAW library did not finish opening the file in time"
extern const char* const kRawDataEndText;        // "The file ends before its picture data do"
extern const char* const kRawDataIncompleteText;  // "The picture data of this file is incomplete"
extern const char* const kRawDataDamagedText;     // "The picture data of this file are damaged"
extern const char* const kRawNotLinearText;       // "The develop did not give a 16-bit RGB image"
// "The picture data are divided into more parts than can be read"
extern const char* const kRawDataTooManyPartsText;

// How long the library may take to open a file. Some damaged files make it loop for ever inside
// its open, where no cancel token reaches.
constexpr std::chrono::milliseconds kRawOpenDeadline{10000};

struct TBayerSource;
struct TDngLosslessRaw;

// A step of a decode or develop as it begins: one of the library's progress stages (its
// LibRaw_progress value), or one of ours, by name. Told to an observer before the cancel token is
// looked at, so that a test can cancel a develop at any step.
struct TRawStep {
  unsigned LibraryStage = 0;  // 0 for a step of ours
  const char* Ours = nullptr;  // null for a library stage
};
using TRawStepObserver = std::function<void(const TRawStep& step)>;
// Our steps, as the observer is told them.
inline constexpr char kRawStepDecode[] = "decode";
// The step begins the develop: the sensor data are read by then (a step of ours but the decode,
// or a stage of the library past its read of the data).
inline bool RawStepDevelops(const TRawStep& step) {
  return step.Ours != nullptr ? std::string_view(step.Ours) != kRawStepDecode
                              : step.LibraryStage > LIBRAW_PROGRESS_LOAD_RAW;
}

// What the library reports through the callbacks of one decoder handle. The library may call back
// for as long as the handle lives, so whoever holds the handle holds this too.
struct TRawHandleContext {
  IRawCancelToken Token;  // may be null
  TRawStepObserver Observer;  // may be null
  std::atomic<bool> DataError{false};
  std::atomic<bool> EndOfData{false};  // the data ended early (else they are corrupted)
};

// A new decoder handle with the file at path opened in it, its progress callback polling the
// context's token and its data-error callback recording into the context. A file that cannot be
// read, or that the look at the file refuses (too short for its header, cut short, incomplete),
// fails before the library sees it. The first open with the process's library of a file that
// begins like no format known here (RawHeaderOf) runs in the open helper first (OpenInChild), which the deadline or a cancel ends: a file whose open does not
// end there fails as below without a thread left in the library, one whose open ended the helper
// is damaged. Without the helper, and for files it opened before, the library's open runs on a
// thread of its own while the caller waits until it ends, the token is
// cancelled or the deadline passes; in the last two cases the caller gets ERawError (a
// cancellation, or kTimedOutCode with kRawOpenTimedOutText) and the open's thread keeps the
// handle, the path and the context, and closes the handle itself once the library returns. Its
// interface gives no way to stop an open, so such a thread runs on at the idle priority, taking
// only processor time nobody else wants. A failed open raises the library's error; the caller
// closes the handle it gets. A file whose open ran out of time (same path, size and modification
// time) fails at once for the rest of the run.
libraw_data_t* OpenRawHandle(const TLibRawApi& api, const std::string& path,
                             const std::shared_ptr<TRawHandleContext>& context, std::chrono::milliseconds deadline);

// Opens given up on whose thread is still inside the library.
int StuckRawOpens();

// The camera facts of one photo; each zero or empty when the file does not give it.
struct TRawMetadata {
  std::string Make;
  std::string Model;
  std::string Lens;
  std::string Software;
  std::string DecoderName;
  float IsoSpeed = 0;
  float Shutter = 0;   // seconds
  float Aperture = 0;  // f-number
  float FocalLength = 0;
  // The camera's clock reading at capture as days since 1899-12-30 00:00 (fraction = time of
  // day), 0 when the file gives none.
  double Taken = 0;
  int Width = 0;  // decoded image before rotation
  int Height = 0;
  int RawWidth = 0;
  int RawHeight = 0;
  int Colors = 0;
  bool IsXTrans = false;
  int Rotation = 0;  // clockwise turn that shows the image upright: 0, 90, 180, 270
  bool HasWhiteBalance = false;
  float CamMul[4] = {0, 0, 0, 0};
  float PreMul[4] = {0, 0, 0, 0};
  float RgbCam[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
};

// What a flip code of the RAW library (0-7, as it reads a file's orientation) does to the decoded
// image to show it upright: a clockwise turn, then, when Mirror is set, a mirror left to right.
// Codes 4 and 7 (orientations 5 and 7) turn by a quarter as 6 and 5 do, and change the sides alike.
struct TRawTurn {
  int Turn = 0;  // 0, 90, 180, 270
  bool Mirror = false;
};
TRawTurn RawTurnOfFlip(int flip);

// The photo's size as it stands upright: the metadata's decoded size with its sides swapped for a
// turn of 90 or 270.
void UprightSize(const TRawMetadata& metadata, int& width, int& height);

struct TRawDevelopOptions {
  int Demosaic = 3;  // 0 linear, 3 AHD
  bool UseCameraWB = true;
  int Bits = 16;  // 8 or 16
  bool HalfSize = false;
  int OutputColor = 1;  // 1 sRGB, 4 ProPhoto
  bool Linear = false;
  // The 16-bit linear picture through the library's own single-threaded copy rather than ours
  // (the tests compare the two).
  bool LibraryCopy = false;
  // The library's own develop even of a photo ours takes (the tests compare the two).
  bool LibraryDevelop = false;
  static TRawDevelopOptions Default() { return {}; }
};

// One picture handed out by the library, given back to it on destruction; or one of ours in the
// same layout (from NewRawPicture), freed by us.
class TRawProcessedImage {
 public:
  TRawProcessedImage(const TLibRawApi& api, TLibRawProcessedImage* ptr) : FApi(&api), FPtr(ptr) {}
  // Takes a block of NewRawPictureBlock.
  explicit TRawProcessedImage(TLibRawProcessedImage* ours) : FApi(nullptr), FPtr(ours) {}
  ~TRawProcessedImage();
  TRawProcessedImage(const TRawProcessedImage&) = delete;
  TRawProcessedImage& operator=(const TRawProcessedImage&) = delete;

  bool IsJpeg() const { return FPtr->type == LIBRAW_IMAGE_JPEG; }
  bool IsBitmap() const { return FPtr->type == LIBRAW_IMAGE_BITMAP; }
  int Width() const { return FPtr->width; }
  int Height() const { return FPtr->height; }
  int Colors() const { return FPtr->colors; }
  int Bits() const { return FPtr->bits; }
  std::uint32_t DataSize() const { return FPtr->data_size; }
  const std::uint8_t* DataPointer() const { return FPtr->data; }
  std::uint8_t* DataPointer() { return FPtr->data; }
  // A bitmap of 8- or 16-bit channels whose data hold at least Height rows of Width pixels.
  bool HasValidBitmap() const;

 private:
  const TLibRawApi* FApi;
  TLibRawProcessedImage* FPtr;
};
using TRawPicture = std::unique_ptr<TRawProcessedImage>;

// A bitmap picture of ours in the library's layout (its header, then the rows), zero-filled header;
// null when the memory cannot be had. Large blocks are aligned to huge pages with the advice to use
// them, so that their first touch faults once per 2 MiB.
TRawPicture NewRawPicture(int width, int height, int colors, int bits);

// A linear image over a 16-bit RGB develop's own memory, without copying; the picture is given
// back to the library when the last reference to the image goes.
ILinearImage RawLinearImage(TRawPicture picture, int nativeWidth, int nativeHeight);

// The pixel size of a JPEG held in memory, from its start-of-frame header.
bool JpegSize(const std::uint8_t* data, std::size_t length, int& width, int& height);

// The choice among embedded pictures.
struct TRawThumbCandidate {
  int Side = 0;  // longer side in pixels
  bool AspectOk = false;
  bool BigEnough = false;
  bool IsJpeg = false;
};
bool BetterThumb(const TRawThumbCandidate& a, const TRawThumbCandidate& b, bool smallest);

// One RAW file open in a decoder handle; used by one thread at a time.
class TRawFile {
 public:
  // Opens the file at path (a photo key's file part) and reads its camera facts, through the
  // process-wide library unless another entry-point table is given.
  TRawFile(const std::string& path, IRawCancelToken token);
  TRawFile(const std::string& path, IRawCancelToken token, const TLibRawApi& api,
           std::chrono::milliseconds openDeadline = kRawOpenDeadline, TRawStepObserver observer = nullptr);
  ~TRawFile();
  TRawFile(const TRawFile&) = delete;
  TRawFile& operator=(const TRawFile&) = delete;

  const TRawMetadata& Metadata() const { return FMetadata; }

  // The best embedded picture; fits tells whether it is big enough and in the photo's proportions.
  TRawPicture ExtractThumbnail(int minSide, bool& fits, bool smallest);
  TRawPicture ExtractThumbnail(int minSide);
  // The library's default thumbnail.
  TRawPicture ExtractPreview();
  // The best embedded picture, or a quick half-size 8-bit sRGB develop when none fits and a
  // develop is allowed; upright is true for the develop.
  TRawPicture ScreenPicture(int minSide, bool smallest, bool allowDevelop, bool& upright);
  TRawPicture Develop(const TRawDevelopOptions& options);
  // How the size of a develop's picture maps to the photo's native size.
  using TNativeSizeOf = std::function<void(int width, int height, int& nativeWidth, int& nativeHeight)>;
  // The box of a picture of width x height that will be read, where that is less than all of it.
  using TNeededOf = std::function<std::optional<TPixelBox>(int width, int height)>;
  // A 16-bit linear develop (std::invalid_argument for another kind) as a linear image whose
  // native size is its own or what `nativeOf` makes of it. Full-size develops are copied on all
  // cores into a block of the pixel-buffer pool; others wrap the library's picture. A develop
  // that gives no 16-bit RGB picture raises ERawError with kRawNotLinearText. Where our develop
  // makes the picture at full size, it asks `neededOf` once the sensor values are read and fills
  // only the box it gives (the image's Filled box).
  ILinearImage DevelopLinear(const TRawDevelopOptions& options, const TNativeSizeOf& nativeOf = nullptr,
                             const TNeededOf& neededOf = nullptr);
  // What a develop with these options asks for before it takes any memory: the sensor values unless
  // they are read, and its pictures. 0 when the file is not open.
  std::uint64_t DevelopRoomBytes(const TRawDevelopOptions& options) const;
  // Reads the sensor data that a develop with these options will take (the library's unpack, on
  // one core, or our own decode), so that the develop itself can follow later, on another thread.
  void Prepare(const TRawDevelopOptions& options);

 private:
  void OpenHandle();
  void CloseHandle();
  // Unpacks the sensor data into the handle, once.
  void Unpack();
  // Unpacks (once) and develops in the handle with the library's own develop.
  void Process(const TRawDevelopOptions& options);
  // Decodes the photo's sensor values with our own decoder, where it takes the file and our
  // develop the photo; false (nothing done) otherwise. Raises damage and the cancellation.
  bool DecodeOurs();
  // Whether our decoder may still read the values: neither it nor the library has, and the
  // handle can tell the photo's facts.
  bool OurDecoderMayRead() const;
  // The layout of the photo's values where our decoder takes them and our develop the photo,
  // found in the file once; null otherwise.
  const TDngLosslessRaw* OurDecoderLayout();
  // Whether our develop gives this picture of this photo; unpacks or decodes it, and fills
  // `source`, when it does.
  bool OursDevelops(const TRawDevelopOptions& options, TBayerSource& source);
  // Our develop into `out`, rows `pitch` bytes apart; raises the cancellation.
  void DevelopOurs(const TBayerSource& source, const TRawDevelopOptions& options, std::uint8_t* out,
                   std::ptrdiff_t pitch, const std::optional<TPixelBox>& needed = std::nullopt);
  // Raises, as the library does for a picture too big for it, when `bytes` more cannot be had
  // (RoomFor), the photo's size in the message.
  void RequireRoom(std::uint64_t bytes, std::uint64_t limitBytes = 0) const;
  // Whether a develop with these options can have what it takes, asked before it takes any: the
  // sensor values unless they are read (where our decoder reads them, within the library's limit
  // for its own unpack), and its pictures.
  void RequireDevelopRoom(const TRawDevelopOptions& options);
  // Tells the observer that a step of ours begins.
  void Step(const char* name) const;
  void CheckResult(int code) const;
  // As CheckResult, but damage the library reported through its callback raises a damaged-file error.
  void CheckDataResult(int code) const;
  void ReadRawMetadata();
  void ReadCameraWhiteBalance();
  [[noreturn]] void RaiseCode(int code) const;

  const TLibRawApi* FApi;
  libraw_data_t* FHandle = nullptr;
  IRawCancelToken FToken;
  TRawStepObserver FObserver;
  std::shared_ptr<TRawHandleContext> FContext;  // of the current handle
  std::chrono::milliseconds FOpenDeadline;
  TRawMetadata FMetadata;
  bool FUnpacked = false;
  std::string FFileName;
  bool FThumbsScanned = false;
  bool FUnpackFailed = false;  // the library refuses further work in this handle
  // The sensor values our own decoder made (in place of the library's unpack), and the photo as
  // our develop sees them.
  std::shared_ptr<std::uint16_t> FOurMosaic;
  std::shared_ptr<TBayerSource> FOurSource;
  bool FOurLayoutLooked = false;
  std::shared_ptr<const TDngLosslessRaw> FOurLayout;
};

// Days since 1899-12-30 of a civil date and time (no time zone involved).
double RawDateTime(int year, int month, int day, int hour, int minute, int second);

}  // namespace orvid
