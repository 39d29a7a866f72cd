#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "decode/ULibRaw.h"
#include "decode/UMetadata.h"
#include "develop/UBgraPicture.h"

namespace orvid {

struct TPhotoResult;

// The loading state of the photo on screen.
enum TPhotoState { phNone, phLoading, phDeveloping, phReady, phNoPreview, phFailed };

// What the photo cache holds of the photo about to be shown.
struct TCachedPhoto {
  bool Known = false;           // it has an entry
  bool Linear = false;          // its developed linear image
  bool Preview = false;         // its preview picture
  bool PreviewChecked = false;  // a preview result arrived, with or without a picture
  bool Failed = false;          // an earlier load of its file failed (in either module)
};

// How showing a photo starts: the picture the viewer takes from the cache, the state, and what the
// loader is asked for.
struct TShowPlan {
  enum TSource : std::uint8_t {
    spLinear,     // the cached linear image (the develop module)
    spPreview,    // the cached preview, with the photo's edits in the library
    spLoad,       // nothing usable cached: the loader brings it
    spNoPreview,  // the library knows the photo has no preview
    spFailed,     // the library has nothing to show and knows why: the file could not be opened
  };
  TSource Source = spLoad;
  TPhotoState State = phLoading;
  // For spLoad: the viewer is cleared and the view not kept; without a cache entry the last
  // photo's metadata is forgotten too.
  bool ClearViewer = false;
  bool ForgetMeta = false;
  bool KeepView = false;
  // The loader's request; when Load is false the running one is cancelled.
  bool Load = false;
  bool LoadDevelop = false;
  bool LoadHalfSize = false;
  bool LoadSkipPreview = false;
};

// The photo on screen without its window: its loading state, its metadata, why it failed, the
// small edited picture the library's histogram counts, and the texts the viewer and the info line
// show for it. The window owns it, asks the cache and the loaders and drives the viewer. Main
// thread only.
class TShownPhoto {
 public:
  TShownPhoto();
  ~TShownPhoto();
  TShownPhoto(const TShownPhoto&) = delete;
  TShownPhoto& operator=(const TShownPhoto&) = delete;

  // How to start showing a photo given what the cache holds; `viewerHasImage` counts only with
  // `keepView` (a picture on screen may stay while the loader brings the new one).
  static TShowPlan Plan(const TCachedPhoto& cached, bool develop, bool keepView, bool viewerHasImage);
  // The state once a preview result arrived: the develop module still waits for its develop; the
  // library without a picture says why when an earlier load of the file failed.
  static TPhotoState StateAfterPreview(bool develop, bool hasPicture, bool failed = false);

  TPhotoState State() const { return state_; }
  void SetState(TPhotoState state);
  // No photo: no state, no metadata, no edited picture.
  void ShowNothing();

  // The metadata the cache or a result brought; `has` false keeps the values but shows none.
  void TakeMeta(bool has, const TRawMetadata& metadata);
  void ForgetMeta();
  bool HasMeta() const { return hasMeta_; }
  const TRawMetadata& Meta() const { return meta_; }

  // What the metadata reader found in the photo's file; null until it has answered.
  void TakeFileMetadata(std::shared_ptr<const TPhotoMetadata> metadata);
  // What the info panel shows: null until the reader answered; else the file's metadata, and
  // where the file gave no EXIF rows but the RAW decoder gave camera facts, those facts first as
  // a "CAMERA" section of EXIF rows. Null while a photo without EXIF rows is still loading, so
  // the panel never says the file has none before the decoder had its say. The same object
  // while what it shows stays the same.
  const std::shared_ptr<const TPhotoMetadata>& PanelMetadata() const { return panel_; }
  // The panel has nothing to show of a file that has facts: a RAW file (every camera writes
  // its facts into one) or a photo that could not be opened. Its facts cannot be read, which
  // is not the same as a file without any.
  bool FactsUnreadable() const;
  // The camera facts of the decoder as EXIF rows (names and value texts as the reader writes
  // them); no rows without a fact about the camera or the shot.
  static TMetaSection CameraFactsSection(const TRawMetadata& metadata);

  // The loader's failure, kept for its text; the state becomes phFailed. A fault of the file
  // itself (TPhotoIntake::IsFileFault) is also remembered for the photo's file, for as long as the
  // file stays as it is; a passing one (no access, the disk) is not.
  void Fail(const TPhotoResult& result);
  void ClearFailure();
  // Whether a failure of the photo's file is remembered and the file has not changed since.
  bool KnowsFailure(const std::string& id) const;
  // Shows the remembered failure of the photo's file (state phFailed); false when none is known.
  bool RecallFailure(const std::string& id);
  // The photo's file opened after all.
  void ForgetFailure(const std::string& id);

  // True when the photo's metadata is not yet asked for (and now counts as asked).
  bool AskMetadata(const std::string& path);
  // The reader could not open the photo's file: what it gave tells nothing of the file.
  bool FileMetadataUnread() const;
  // The next AskMetadata asks again, for the same photo too.
  void AskMetadataAgain();

  // The library's small picture of the photo with its edits, for the info panel's histogram.
  const IBgraPicture& LibHist() const { return libHist_; }
  void SetLibHist(IBgraPicture picture) { libHist_ = std::move(picture); }
  // What the info panel's histogram counts: nothing without an image on screen; the viewer's
  // picture, or the small edited one where the library draws the edits on a linear image.
  IBgraPicture InfoPicture(bool viewerHasImage, const IBgraPicture& viewerBitmap, bool develop) const;

  // Over the viewer: why nothing is shown (no preview, the failure); empty otherwise.
  std::string Message() const;
  bool Busy() const { return state_ == phLoading || state_ == phDeveloping; }
  // The info line: "Developing", the camera and the exposure in the user's locale, the size as
  // shown (a turned photo gives its height first).
  std::string InfoText() const;
  // The failure in the user's words; empty without one.
  std::string FailureText() const;

 private:
  void ComposePanel();

  TPhotoState state_ = phNone;
  TRawMetadata meta_;
  bool hasMeta_ = false;
  std::unique_ptr<TPhotoResult> failure_;
  // Failures of files loaded before, newest last: the file, its size and time then, the failure.
  struct TKnownFailure {
    std::string File;
    std::string FileState;
    std::shared_ptr<const TPhotoResult> Failure;
  };
  static constexpr std::size_t kKnownFailures = 64;
  std::vector<TKnownFailure> knownFailures_;
  std::string metaPath_;  // the photo whose metadata was last asked for
  IBgraPicture libHist_;
  std::shared_ptr<const TPhotoMetadata> fileMeta_;
  std::shared_ptr<const TPhotoMetadata> panel_;
  std::shared_ptr<const TPhotoMetadata> composedFrom_;  // the file's metadata under panel_'s facts
};

}  // namespace orvid
