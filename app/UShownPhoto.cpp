#include "app/UShownPhoto.h"

#include <QLocale>
#include <cmath>
#include <vector>

#include "core/UErrorCause.h"
#include "core/ULocalizer.h"
#include "render/UPhotoLoader.h"

namespace orvid {

TShownPhoto::TShownPhoto() = default;
TShownPhoto::~TShownPhoto() = default;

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
    plan.Source = TShowPlan::spLoad;
    // A picture on screen stays while the same photo loads again.
    plan.ClearViewer = !keepView || !viewerHasImage;
    plan.ForgetMeta = plan.ClearViewer && !cached.Known;
    plan.KeepView = keepView && !plan.ClearViewer;
    plan.State = !plan.KeepView ? phLoading : develop ? phDeveloping : phReady;
    plan.Load = true;
    plan.LoadDevelop = develop;
    plan.LoadHalfSize = true;
  } else {
    plan.Source = TShowPlan::spNoPreview;
    plan.State = phNoPreview;
  }
  return plan;
}

TPhotoState TShownPhoto::StateAfterPreview(bool develop, bool hasPicture) {
  return develop ? phDeveloping : hasPicture ? phReady : phNoPreview;
}

void TShownPhoto::ShowNothing() {
  libHist_ = nullptr;
  hasMeta_ = false;
  state_ = phNone;
}

void TShownPhoto::TakeMeta(bool has, const TRawMetadata& metadata) {
  meta_ = metadata;
  hasMeta_ = has;
}

void TShownPhoto::Fail(const TPhotoResult& result) {
  state_ = phFailed;
  failure_ = std::make_unique<TPhotoResult>();
  failure_->ErrorMessage = result.ErrorMessage;
  failure_->Failure = result.Failure;
  failure_->Unavailable = result.Unavailable;
  failure_->Problem = result.Problem;
  failure_->FoundVersion = result.FoundVersion;
}

void TShownPhoto::ClearFailure() { failure_.reset(); }

bool TShownPhoto::AskMetadata(const std::string& path) {
  if (path == metaPath_) return false;
  metaPath_ = path;
  return true;
}

IBgraPicture TShownPhoto::InfoPicture(bool viewerHasImage, const IBgraPicture& viewerBitmap, bool develop) const {
  if (!viewerHasImage) return nullptr;
  return viewerBitmap || !libHist_ || develop ? viewerBitmap : libHist_;
}

std::string TShownPhoto::Message() const {
  if (state_ == phNoPreview) return LocText("photo.noPreview");
  if (state_ == phFailed) return FailureText();
  return {};
}

std::string TShownPhoto::InfoText() const {
  const QLocale locale;
  std::vector<std::string> parts;
  if (state_ == phDeveloping) parts.push_back(LocText("photo.developing"));
  if (hasMeta_) {
    const TRawMetadata& m = meta_;
    if (!m.Model.empty()) parts.push_back(m.Model);
    if (m.IsoSpeed > 0) parts.push_back(LocFormat("photo.iso", static_cast<std::int64_t>(std::lround(m.IsoSpeed))));
    if (m.Shutter > 0) {
      const std::string shutter =
          m.Shutter >= 1 ? locale.toString(static_cast<double>(m.Shutter), 'g', 3).toStdString()
                         : "1/" + std::to_string(std::lround(1.0 / static_cast<double>(m.Shutter)));
      parts.push_back(LocFormat("photo.shutter", shutter));
    }
    if (m.Aperture > 0)
      parts.push_back(LocFormat("photo.aperture", locale.toString(static_cast<double>(m.Aperture), 'g', 3).toStdString()));
    if (m.FocalLength > 0)
      parts.push_back(LocFormat("photo.focal", locale.toString(static_cast<double>(m.FocalLength), 'g', 4).toStdString()));
    if (m.Width > 0 && m.Height > 0) {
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
  if (!failure_->Failure.Failed()) return LocFormat("photo.error", failure_->ErrorMessage);
  return LocFormat("photo.error", orvid::FailureText(failure_->Failure));
}

}  // namespace orvid
