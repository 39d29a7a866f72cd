/*
 * Decides how a photo is shown from what the cache holds, and keeps its state, metadata and
 * failure for the viewer, the info panel and the info line. Plan chooses the picture to show and
 * the load still needed. As results arrive, the setters store them and call ComposePanel, which
 * joins the file's own metadata with the decoder's camera facts. Fail also remembers faults of the
 * file itself, which RecallFailure can show again while the file is unchanged.
 */
#include "app/UShownPhoto.h"

#include <QLocale>
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/UErrorCause.h"
#include "core/UFileUtil.h"
#include "core/ULocalizer.h"
#include "core/UPhotoFolder.h"
#include "core/UVirtualCopy.h"
#include "decode/UExifTags.h"
#include "export/UExifWriter.h"
#include "render/UDevelopedCache.h"
#include "render/UPhotoIntake.h"
#include "render/UPhotoLoader.h"

namespace orvid {

namespace {

// What a failure says; the pictures and the metadata stay behind.
std::unique_ptr<TPhotoResult> FailureOnly(const TPhotoResult& result) {
  // Copied field by field: anything more that FailureText comes to need must be added here, or it
  // is lost from both the shown and the remembered failure.
  auto failure = std::make_unique<TPhotoResult>();
  failure->Path = result.Path;
  failure->Stage = TPhotoStage::psFailed;
  failure->ErrorMessage = result.ErrorMessage;
  failure->Failure = result.Failure;
  failure->Unavailable = result.Unavailable;
  failure->Problem = result.Problem;
  failure->FoundVersion = result.FoundVersion;
  return failure;
}

}  // namespace

TShownPhoto::TShownPhoto() = default;
TShownPhoto::~TShownPhoto() = default;

// The order of the cases matters, from the best cached picture down to none. With a preview cached
// and no linear image, the library is ready at once, while develop shows the preview and loads the
// linear image behind it.
TShowPlan TShownPhoto::Plan(const TCachedPhoto& cached, bool develop, bool keepView, bool viewerHasImage) {
  TShowPlan plan;
  plan.KeepView = keepView;
  if (develop && cached.Linear) {
    // Ready before the viewer takes the picture: a view past the picture's size asks for the full
    // size at once, which then runs.
    plan.Source = TShowPlan::spLinear;
    plan.State = phReady;
  } else if (cached.Preview) {
    // The develop module needs the linear image; the library has what it shows.
    plan.Source = TShowPlan::spPreview;
    plan.State = develop ? phDeveloping : phReady;
    plan.Load = develop;
    plan.LoadDevelop = plan.LoadHalfSize = plan.LoadSkipPreview = develop;
  } else if (!cached.Known || !cached.PreviewChecked || develop) {
    // Develop without a cached picture always ends here, even after a failure, so the two cases
    // below belong to the library.
    plan.Source = TShowPlan::spLoad;
    // A picture on screen stays while the same photo loads again.
    plan.ClearViewer = !keepView || !viewerHasImage;
    // Metadata of a photo the cache knows is kept even when the viewer is cleared.
    plan.ForgetMeta = plan.ClearViewer && !cached.Known;
    // With keepView asked but no image in the viewer, there is nothing to keep: the viewer is
    // cleared, KeepView turns false and the state is phLoading. With an image it stays, and the
    // state is phReady, or phDeveloping in develop.
    plan.KeepView = keepView && !plan.ClearViewer;
    plan.State = !plan.KeepView ? phLoading : develop ? phDeveloping : phReady;
    plan.Load = true;
    plan.LoadDevelop = develop;
    plan.LoadHalfSize = true;
  } else if (cached.Failed) {
    // No preview is no news when the file could not be opened at all.
    plan.Source = TShowPlan::spFailed;
    plan.State = phFailed;
  } else {
    plan.Source = TShowPlan::spNoPreview;
    plan.State = phNoPreview;
  }
  return plan;
}

TPhotoState TShownPhoto::StateAfterPreview(bool develop, bool hasPicture, bool failed) {
  // In develop the end of the preview settles nothing, even if it failed. Elsewhere a picture
  // outweighs a failure: hasPicture and failed together give phReady.
  return develop ? phDeveloping : hasPicture ? phReady : failed ? phFailed : phNoPreview;
}

void TShownPhoto::SetState(TPhotoState state) {
  state_ = state;
  ComposePanel();
}

// failure_ is left as it is; Message reads it in the state phFailed alone, so nothing of it shows
// here.
void TShownPhoto::ShowNothing() {
  libHist_ = nullptr;
  hasMeta_ = false;
  state_ = phNone;
  ComposePanel();
}

void TShownPhoto::TakeMeta(bool has, const TRawMetadata& metadata) {
  meta_ = metadata;
  hasMeta_ = has;
  ComposePanel();
}

void TShownPhoto::ForgetMeta() {
  // The values in meta_ stay behind, so every reader must test hasMeta_ first, as ComposePanel and
  // InfoText do.
  hasMeta_ = false;
  ComposePanel();
}

void TShownPhoto::TakeFileMetadata(std::shared_ptr<const TPhotoMetadata> metadata) {
  fileMeta_ = std::move(metadata);
  ComposePanel();
}

TMetaSection TShownPhoto::CameraFactsSection(const TRawMetadata& m) {
  TMetaSection section(mkExif, std::string(kMetaTitleCamera));
  auto text = [&section](const char* name, const std::string& value) {
    if (!value.empty()) section.Add(name, value);
  };
  auto number = [&section](const char* name, double value, const std::string& shown) {
    // Zero, negative, infinite and NaN values add no row. An aperture of 3.5 is shown as "f/3.5"
    // with the plain number kept beside it.
    if (std::isfinite(value) && value > 0 && !shown.empty()) section.Add(name, shown, value);
  };
  text("Make", m.Make);
  text("Model", m.Model);
  text("Software", m.Software);
  number("Exposure Time", m.Shutter, FormatExposureTime(m.Shutter));
  number("F Number", m.Aperture, "f/" + FormatDecimal(m.Aperture, 1));
  number("ISO", m.IsoSpeed, FormatDecimal(m.IsoSpeed, 0));
  if (m.Taken > 0) text("Date/Time Original", ExifDateText(m.Taken));
  number("Focal Length", m.FocalLength, FormatDecimal(m.FocalLength, 1) + " mm");
  text("Lens Model", m.Lens);
  // The software alone says nothing about the camera or the shot.
  if (section.Count() == 1 && section.HasRow("Software")) section.RemoveRows("Software");
  // The section may be empty, which ComposePanel takes to mean that the decoder had nothing to
  // add.
  return section;
}

bool TShownPhoto::FactsUnreadable() const {
  // No panel yet is not the same as an empty one: here nothing can be said, so the answer is
  // false.
  if (!panel_ || !panel_->Sections().empty()) return false;
  // An empty panel counts as unreadable after a failure, when the reader could not read the file,
  // or when the name is that of a raw file. For another file it just means there is no metadata.
  return state_ == phFailed || panel_->IsUnread() || IsRawFile(ExtractFileName(KeyPath(metaPath_)));
}

bool TShownPhoto::FileMetadataUnread() const { return fileMeta_ && fileMeta_->IsUnread(); }

// With the path cleared, the next AskMetadata for the same photo returns true again.
void TShownPhoto::AskMetadataAgain() { metaPath_.clear(); }

void TShownPhoto::ComposePanel() {
  // Without file metadata the panel becomes null; with an EXIF section the file's own rows are
  // used and the decoder's facts are not mixed in.
  if (!fileMeta_ || fileMeta_->Find(mkExif) != nullptr) {
    panel_ = fileMeta_;
    return;
  }
  // The file's reader found no EXIF rows; the decoder may have found the camera's facts.
  if (!hasMeta_) {
    // While the photo is busy the decoder may still bring facts, so no panel is given yet rather
    // than one that lacks them.
    panel_ = Busy() ? nullptr : fileMeta_;
    return;
  }
  TMetaSection facts = CameraFactsSection(meta_);
  if (facts.Count() == 0) {
    panel_ = fileMeta_;
    return;
  }
  // Kept while the same rows would be shown.
  if (panel_ && panel_ != fileMeta_ && composedFrom_ == fileMeta_) {
    const std::vector<TMetaItem>& shown = panel_->Sections().front().Items();
    // Both ends are passed, so a different number of rows also counts as a difference. When the
    // rows match, panel_ keeps the same object.
    const bool same = std::equal(shown.begin(), shown.end(), facts.Items().begin(), facts.Items().end(),
                                 [](const TMetaItem& a, const TMetaItem& b) { return a.Name == b.Name && a.Value == b.Value; });
    if (same) return;
  }
  // fileMeta_ is shared and const, so a new object is built: the camera facts first, then copies
  // of the file's sections. composedFrom_ notes which metadata it was made from, so that a later
  // replacement is noticed.
  auto composed = std::make_shared<TPhotoMetadata>();
  composed->AddSection(std::move(facts));
  for (const TMetaSection& section : fileMeta_->Sections()) composed->AddSection(section);
  panel_ = std::move(composed);
  composedFrom_ = fileMeta_;
}

void TShownPhoto::Fail(const TPhotoResult& result) {
  state_ = phFailed;
  // Kept for display whatever the cause; the test below decides only whether it is remembered as
  // well.
  failure_ = FailureOnly(result);
  // Only a fault of the file itself is remembered for it: a file that could not be opened this
  // time (no permission, a share away) is tried again when it is shown again.
  ForgetFailure(result.Path);
  if (!result.Path.empty() && !result.Unavailable && TPhotoIntake::IsFileFault(result.Failure.Cause)) {
    // New entries go to the end and ForgetFailure has removed any older one for this file, so the
    // first entry is the one recorded longest ago.
    if (knownFailures_.size() >= kKnownFailures) knownFailures_.erase(knownFailures_.begin());
    // The file's present state is stored too, so that a changed file no longer matches and can be
    // tried again.
    knownFailures_.push_back({KeyPath(result.Path), PhotoFileState(result.Path), FailureOnly(result)});
  }
  ComposePanel();
}

void TShownPhoto::ClearFailure() { failure_.reset(); }

bool TShownPhoto::KnowsFailure(const std::string& id) const {
  const std::string file = KeyPath(id);
  // Fail keeps one entry for each file, so the first match decides. The file's state is looked up
  // anew at every call.
  for (const TKnownFailure& known : knownFailures_)
    if (known.File == file) return known.FileState == PhotoFileState(id);
  return false;
}

bool TShownPhoto::RecallFailure(const std::string& id) {
  if (!KnowsFailure(id)) return false;
  const std::string file = KeyPath(id);
  // A copy is taken, so the shown failure stays when its entry is later pushed out of the list.
  for (const TKnownFailure& known : knownFailures_)
    if (known.File == file) failure_ = FailureOnly(*known.Failure);
  state_ = phFailed;
  ComposePanel();
  return true;
}

void TShownPhoto::ForgetFailure(const std::string& id) {
  // Ids with the same KeyPath share one entry, so forgetting one forgets it for all of them.
  const std::string file = KeyPath(id);
  std::erase_if(knownFailures_, [&](const TKnownFailure& known) { return known.File == file; });
}

bool TShownPhoto::AskMetadata(const std::string& path) {
  // True once for each change of path, so a caller that reads on true does not read the same file
  // twice in a row.
  if (path == metaPath_) return false;
  metaPath_ = path;
  return true;
}

IBgraPicture TShownPhoto::InfoPicture(bool viewerHasImage, const IBgraPicture& viewerBitmap, bool develop) const {
  if (!viewerHasImage) return nullptr;
  // The library's picture stands in when the viewer has an image but no bitmap, outside develop.
  // In develop the result can therefore be null.
  return viewerBitmap || !libHist_ || develop ? viewerBitmap : libHist_;
}

std::string TShownPhoto::Message() const {
  if (state_ == phNoPreview) return LocText("photo.noPreview");
  if (state_ == phFailed) return FailureText();
  return {};
}

std::string TShownPhoto::InfoText() const {
  // The numbers rounded as the info panel's rows round them, so that the two never disagree
  // ("f/3.5", "7.1 mm", "1/125"), with the decimal point of the user's locale; the language's
  // words put the unit.
  const QString point = QLocale().decimalPoint();
  auto local = [&point](std::string text) {
    if (text.ends_with(" s")) text.resize(text.size() - 2);
    // With a decimal comma, "7.1 mm" is shown with 7,1, while "1/125" has no point and stays as it
    // is.
    return point == QStringLiteral(".") ? text : QString::fromStdString(text).replace(QChar('.'), point).toStdString();
  };
  std::vector<std::string> parts;
  if (state_ == phDeveloping) parts.push_back(LocText("photo.developing"));
  if (hasMeta_) {
    const TRawMetadata& m = meta_;
    if (!m.Model.empty()) parts.push_back(m.Model);
    if (m.IsoSpeed > 0) parts.push_back(LocFormat("photo.iso", static_cast<std::int64_t>(std::lround(m.IsoSpeed))));
    if (m.Shutter > 0 && std::isfinite(m.Shutter))
      parts.push_back(LocFormat("photo.shutter", local(FormatExposureTime(m.Shutter))));
    if (m.Aperture > 0 && std::isfinite(m.Aperture))
      parts.push_back(LocFormat("photo.aperture", local(FormatDecimal(m.Aperture, 1))));
    if (m.FocalLength > 0 && std::isfinite(m.FocalLength))
      parts.push_back(LocFormat("photo.focal", local(FormatDecimal(m.FocalLength, 1))));
    if (m.Width > 0 && m.Height > 0) {
      // Width and Height are those before turning: 6000 by 4000 with a Rotation of 90 is shown as
      // 4000 × 6000.
      const bool turned = m.Rotation == 90 || m.Rotation == 270;
      const int w = turned ? m.Height : m.Width, h = turned ? m.Width : m.Height;
      parts.push_back(std::to_string(w) + " \u00D7 " + std::to_string(h));
    }
  }
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : "   \u00B7   ") + part;
  return text;
}

std::string TShownPhoto::FailureText() const {
  if (!failure_) return {};
  // A decoder library that cannot be used is told before any fault of the file. A problem not
  // listed in the switch goes on to the general words below.
  if (failure_->Unavailable) {
    switch (failure_->Problem) {
      case TLibRawProblem::lrpNotFound:
        return LocText("photo.libMissing");
      case TLibRawProblem::lrpWrongVersion:
        return LocFormat("photo.libVersion", failure_->FoundVersion);
      case TLibRawProblem::lrpBadLibrary:
        return LocText("photo.libBad");
    }
  }
  // Without a recorded cause, the raw error message is all there is to show.
  if (!failure_->Failure.Failed()) return LocFormat("photo.error", failure_->ErrorMessage);
  // The namespace must be written out: inside this class the plain name finds the member function,
  // which takes no argument.
  return LocFormat("photo.error", orvid::FailureText(failure_->Failure));
}

}  // namespace orvid
