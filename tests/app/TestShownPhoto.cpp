// The photo on screen without a window: which picture a photo starts with, the state after each
// loader result, and the texts the viewer and the info line show.
#include <gtest/gtest.h>

#include <cerrno>

#include <QLocale>
#include <string>

#include "app/TestApp.h"
#include "app/UShownPhoto.h"
#include "core/UAppLocalization.h"
#include "core/UErrorCause.h"
#include "core/ULocalizer.h"
#include "decode/URasterSource.h"
#include "fixtures/TempDir.h"
#include "render/UPhotoLoader.h"

namespace orvid {
namespace {

using test::TTestApp;

void English() {
  Localizer().SetTextProvider(&LanguageResourceText);
  Localizer().SetLanguage(TAppLanguage::alEnglish);
}

TEST(ShownPhoto, PlanFollowsWhatTheCacheHolds) {
  // Known, Linear, Preview, PreviewChecked; then develop, keepView, viewerHasImage; then the plan.
  struct TCase {
    const char* Name;
    TCachedPhoto Cached;
    bool Develop, KeepView, ViewerHasImage;
    TShowPlan::TSource Source;
    TPhotoState State;
    bool ClearViewer, ForgetMeta, KeepViewAfter, Load, LoadDevelop, LoadHalfSize, LoadSkipPreview;
  };
  const TCachedPhoto none{}, linear{true, true, true, true}, preview{true, false, true, true},
      noPreview{true, false, false, true}, unchecked{true, false, false, false},
      noPreviewFailed{true, false, false, true, true}, previewFailed{true, false, true, true, true};
  const TCase cases[] = {
      {"develop, linear cached", linear, true, true, true, TShowPlan::spLinear, phReady, false, false, true, false, false, false, false},
      {"library, linear cached: its preview", linear, false, false, false, TShowPlan::spPreview, phReady, false, false, false, false, false, false, false},
      {"develop, preview cached: half size, no preview", preview, true, false, true, TShowPlan::spPreview, phDeveloping, false, false, false, true, true, true, true},
      {"library, preview cached", preview, false, true, true, TShowPlan::spPreview, phReady, false, false, true, false, false, false, false},
      {"library, nothing cached", none, false, false, true, TShowPlan::spLoad, phLoading, true, true, false, true, false, true, false},
      {"library, preview not yet asked", unchecked, false, false, false, TShowPlan::spLoad, phLoading, true, false, false, true, false, true, false},
      {"library, again over its picture", unchecked, false, true, true, TShowPlan::spLoad, phReady, false, false, true, true, false, true, false},
      {"develop, again over its picture", none, true, true, true, TShowPlan::spLoad, phDeveloping, false, false, true, true, true, true, false},
      {"develop, kept view but nothing on screen", none, true, true, false, TShowPlan::spLoad, phLoading, true, true, false, true, true, true, false},
      {"develop, no preview known: loads", noPreview, true, false, false, TShowPlan::spLoad, phLoading, true, false, false, true, true, true, false},
      {"library, no preview known: asks nothing", noPreview, false, false, false, TShowPlan::spNoPreview, phNoPreview, false, false, false, false, false, false, false},
      {"library, no preview and the file failed: says why", noPreviewFailed, false, true, true, TShowPlan::spFailed, phFailed, false, false, true, false, false, false, false},
      {"library, a preview of a file that failed: the preview", previewFailed, false, false, true, TShowPlan::spPreview, phReady, false, false, false, false, false, false, false},
      {"develop, the file failed: tries again", noPreviewFailed, true, false, false, TShowPlan::spLoad, phLoading, true, false, false, true, true, true, false},
  };
  for (const TCase& c : cases) {
    const TShowPlan plan = TShownPhoto::Plan(c.Cached, c.Develop, c.KeepView, c.ViewerHasImage);
    EXPECT_EQ(plan.Source, c.Source) << c.Name;
    EXPECT_EQ(plan.State, c.State) << c.Name;
    EXPECT_EQ(plan.ClearViewer, c.ClearViewer) << c.Name;
    EXPECT_EQ(plan.ForgetMeta, c.ForgetMeta) << c.Name;
    EXPECT_EQ(plan.KeepView, c.KeepViewAfter) << c.Name;
    EXPECT_EQ(plan.Load, c.Load) << c.Name;
    EXPECT_EQ(plan.LoadDevelop, c.LoadDevelop) << c.Name;
    EXPECT_EQ(plan.LoadHalfSize, c.LoadHalfSize) << c.Name;
    EXPECT_EQ(plan.LoadSkipPreview, c.LoadSkipPreview) << c.Name;
  }
}

TEST(ShownPhoto, ResultsSetTheStateAndWhyNothingIsShown) {
  TTestApp app;
  English();
  TShownPhoto shown;
  EXPECT_EQ(shown.State(), phNone);
  EXPECT_EQ(shown.Message(), "");
  EXPECT_FALSE(shown.Busy());

  // A preview: the library is done (or knows there is none), the develop module waits on.
  EXPECT_EQ(TShownPhoto::StateAfterPreview(false, true), phReady);
  EXPECT_EQ(TShownPhoto::StateAfterPreview(false, false), phNoPreview);
  EXPECT_EQ(TShownPhoto::StateAfterPreview(true, true), phDeveloping);
  EXPECT_EQ(TShownPhoto::StateAfterPreview(true, false), phDeveloping);
  // ... and without a picture the library says why, when an earlier load found the file broken.
  EXPECT_EQ(TShownPhoto::StateAfterPreview(false, false, true), phFailed);
  EXPECT_EQ(TShownPhoto::StateAfterPreview(false, true, true), phReady);
  EXPECT_EQ(TShownPhoto::StateAfterPreview(true, false, true), phDeveloping);
  for (const TPhotoState state : {phLoading, phDeveloping}) {
    shown.SetState(state);
    EXPECT_TRUE(shown.Busy()) << state;
    EXPECT_EQ(shown.Message(), "") << state;
  }
  shown.SetState(phNoPreview);
  EXPECT_FALSE(shown.Busy());
  EXPECT_EQ(shown.Message(), LocText("photo.noPreview"));

  // Failures: the RAW library's own texts, else the error, else the cause in the user's words.
  struct TCase {
    bool Unavailable;
    TLibRawProblem Problem;
    TFailure Failure;
    std::string Text;
  };
  const TCase cases[] = {
      {true, TLibRawProblem::lrpNotFound, {}, LocText("photo.libMissing")},
      {true, TLibRawProblem::lrpWrongVersion, {}, LocFormat("photo.libVersion", "0.19.1")},
      {true, TLibRawProblem::lrpBadLibrary, {}, LocText("photo.libBad")},
      {false, TLibRawProblem::lrpNotFound, {}, LocFormat("photo.error", "broken")},
      {false, TLibRawProblem::lrpNotFound, {"/photos/IMG_7.CR2", TErrorCause::RawLibrary(-100009), "broken"},
       LocFormat("photo.error", "“IMG_7.CR2”: " + LocText("cause.raw.ioError"))},
  };
  for (const TCase& c : cases) {
    TPhotoResult failed;
    failed.Stage = TPhotoStage::psFailed;
    failed.Unavailable = c.Unavailable;
    failed.Problem = c.Problem;
    failed.FoundVersion = "0.19.1";
    failed.ErrorMessage = "broken";
    failed.Failure = c.Failure;
    shown.SetState(phLoading);
    shown.Fail(failed);
    EXPECT_EQ(shown.State(), phFailed) << c.Text;
    EXPECT_FALSE(shown.Busy()) << c.Text;
    EXPECT_EQ(shown.FailureText(), c.Text);
    EXPECT_EQ(shown.Message(), c.Text);
  }
  // The failure is shown only while the photo stands failed, and goes with the next photo.
  shown.SetState(phDeveloping);
  EXPECT_EQ(shown.Message(), "");
  shown.ClearFailure();
  EXPECT_EQ(shown.FailureText(), "");
  shown.SetState(phFailed);
  EXPECT_EQ(shown.Message(), "");
}

TEST(ShownPhoto, InfoLineInTheUsersLocale) {
  TTestApp app;
  English();
  TShownPhoto shown;
  TRawMetadata m;
  m.Model = "Cam";
  m.IsoSpeed = 199.6f;
  m.Shutter = 0.00025f;
  m.Aperture = 2.8f;
  m.FocalLength = 50;
  m.Width = 6000;
  m.Height = 4000;
  m.Rotation = 270;
  shown.TakeMeta(true, m);
  EXPECT_EQ(shown.InfoText(), "Cam   \u00B7   ISO 200   \u00B7   1/4000 s   \u00B7   f/2.8   \u00B7   50 mm   \u00B7   "
                              "4000 \u00D7 6000");
  m.Rotation = 180;
  shown.TakeMeta(true, m);
  EXPECT_NE(shown.InfoText().find("6000 \u00D7 4000"), std::string::npos);
  // Developing comes first; metadata not known is not shown, even when values are left.
  shown.SetState(phDeveloping);
  EXPECT_EQ(shown.InfoText().rfind(LocText("photo.developing") + "   \u00B7   Cam", 0), 0u) << shown.InfoText();
  shown.ForgetMeta();
  EXPECT_EQ(shown.InfoText(), LocText("photo.developing"));
  shown.SetState(phReady);
  EXPECT_EQ(shown.InfoText(), "");
  // Long exposures and the decimal comma of the user's locale.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  m = TRawMetadata();
  m.Shutter = 2.5f;
  m.Aperture = 5.6f;
  shown.TakeMeta(true, m);
  EXPECT_EQ(shown.InfoText(), "2,5 s   \u00B7   f/5,6");
  QLocale::setDefault(QLocale::c());
  // No photo: nothing.
  shown.ShowNothing();
  EXPECT_FALSE(shown.HasMeta());
  EXPECT_EQ(shown.State(), phNone);
  EXPECT_EQ(shown.InfoText(), "");
}

// A failure is remembered for its file, and its copies, while the file stays as it was.
// The status line rounds the shot's numbers as the info panel's rows do ("f/3.5", not "f/3.51";
// "7.1 mm", not "7.094 mm"; "0.6 s", not "1/2 s"): the two never disagree.
TEST(ShownPhoto, InfoLineAndPanelRoundTheShotAlike) {
  TTestApp app;
  English();
  QLocale::setDefault(QLocale::c());
  struct TCase {
    float Aperture, Focal, Shutter;
  };
  const TCase cases[] = {{3.51f, 7.094f, 0.6f}, {2.8f, 50, 0.00025f}, {5.6f, 23.96f, 2.5f}, {11, 105.05f, 0.3125f}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Aperture) + " " + std::to_string(c.Focal) + " " + std::to_string(c.Shutter));
    TShownPhoto shown;
    TRawMetadata m;
    m.Aperture = c.Aperture;
    m.FocalLength = c.Focal;
    m.Shutter = c.Shutter;
    shown.TakeMeta(true, m);
    const std::string info = shown.InfoText();
    const TMetaSection facts = TShownPhoto::CameraFactsSection(m);
    for (const TMetaItem& row : facts.Items()) EXPECT_NE(info.find(row.Value), std::string::npos) << row.Value << " in " << info;
    EXPECT_EQ(facts.Count(), 3u);
  }
}

TEST(ShownPhoto, AFailureIsRememberedForItsFileUntilTheFileChanges) {
  TTestApp app;
  English();
  test::TTempDir dir;
  const std::string raw = dir.File("IMG_7.CR2"), other = dir.File("IMG_8.CR2");
  test::WriteFile(raw, std::string(64, 'x'));
  test::WriteFile(other, std::string(64, 'x'));
  TShownPhoto shown;
  EXPECT_FALSE(shown.KnowsFailure(raw));
  EXPECT_FALSE(shown.RecallFailure(raw));
  TPhotoResult failed;
  failed.Path = raw;
  failed.Stage = TPhotoStage::psFailed;
  failed.ErrorMessage = "The picture data of this file are damaged";
  failed.Failure = {raw, TErrorCause::RawLibrary(-100008), failed.ErrorMessage};
  shown.SetState(phDeveloping);
  shown.Fail(failed);
  const std::string text = shown.FailureText();
  EXPECT_EQ(text, LocFormat("photo.error", "“IMG_7.CR2”: " + LocText("cause.raw.damaged")));
  // Another photo comes and goes; the failure is known again for this file and its copies.
  shown.ClearFailure();
  shown.SetState(phReady);
  EXPECT_TRUE(shown.KnowsFailure(raw));
  EXPECT_TRUE(shown.KnowsFailure(raw + "|2"));
  EXPECT_FALSE(shown.KnowsFailure(other));
  EXPECT_TRUE(shown.RecallFailure(raw));
  EXPECT_EQ(shown.State(), phFailed);
  EXPECT_EQ(shown.Message(), text);
  // A file written anew is tried afresh; one that opened is no longer failed.
  test::WriteFile(raw, std::string(80, 'y'));
  EXPECT_FALSE(shown.KnowsFailure(raw));
  failed.Path = other;
  shown.Fail(failed);
  EXPECT_TRUE(shown.KnowsFailure(other));
  shown.ForgetFailure(other + "|3");
  EXPECT_FALSE(shown.KnowsFailure(other));
  // A failure that is not the file's own (no access, the disk, the memory) is said but not
  // remembered, and takes the place of one remembered before: the next show tries the file again.
  shown.Fail(failed);
  for (const TErrorCause cause : {TErrorCause::System(EACCES), TErrorCause::System(EIO), TErrorCause::System(ENOENT),
                                  TErrorCause::TooLarge(40000, 40000)}) {
    TPhotoResult passing = failed;
    passing.Failure.Cause = cause;
    shown.Fail(passing);
    EXPECT_EQ(shown.State(), phFailed);
    EXPECT_FALSE(shown.FailureText().empty());
    EXPECT_FALSE(shown.KnowsFailure(other)) << CauseKey(cause);
  }
}

TEST(ShownPhoto, MetadataIsAskedOncePerPhoto) {
  TShownPhoto shown;
  EXPECT_TRUE(shown.AskMetadata("/p/a.jpg"));
  EXPECT_FALSE(shown.AskMetadata("/p/a.jpg"));
  EXPECT_TRUE(shown.AskMetadata("/p/A.jpg")) << "ids are compared exactly";
  EXPECT_TRUE(shown.AskMetadata(""));
  EXPECT_FALSE(shown.AskMetadata(""));
  EXPECT_TRUE(shown.AskMetadata("/p/a.jpg"));
}

// The file's own metadata, and the decoder's camera facts where the file gave no EXIF rows.
TEST(ShownPhoto, PanelMetadataTakesTheDecodersFactsWhereTheFileHasNoExif) {
  TShownPhoto shown;
  TRawMetadata m;
  m.Make = "Canon";
  m.Model = "EOS M50";
  m.Software = "Firmware 1.0.2";
  m.IsoSpeed = 12800;
  m.Shutter = 0.0125f;
  m.Aperture = 5.6f;
  m.FocalLength = 45;
  m.Taken = RawDateTime(2021, 6, 15, 9, 30, 45);
  m.Lens = "EF-M15-45mm f/3.5-6.3 IS STM";
  m.Width = 6000;
  m.Height = 4000;
  const TMetaSection facts = TShownPhoto::CameraFactsSection(m);
  EXPECT_EQ(facts.Kind(), mkExif);
  EXPECT_EQ(facts.Title(), "CAMERA");
  std::vector<std::pair<std::string, std::string>> rows;
  for (const TMetaItem& item : facts.Items()) rows.emplace_back(item.Name, item.Value);
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{
                      {"Make", "Canon"},
                      {"Model", "EOS M50"},
                      {"Software", "Firmware 1.0.2"},
                      {"Exposure Time", "1/80 s"},
                      {"F Number", "f/5.6"},
                      {"ISO", "12800"},
                      {"Date/Time Original", "2021:06:15 09:30:45"},
                      {"Focal Length", "45 mm"},
                      {"Lens Model", "EF-M15-45mm f/3.5-6.3 IS STM"}}));
  // Read back as the reader's rows are, the same facts.
  TRawMetadata back;
  SummariseExifRows(facts.Items(), back);
  EXPECT_FLOAT_EQ(back.Shutter, m.Shutter);
  EXPECT_FLOAT_EQ(back.Aperture, m.Aperture);
  EXPECT_FLOAT_EQ(back.IsoSpeed, m.IsoSpeed);
  EXPECT_DOUBLE_EQ(back.Taken, m.Taken);
  // A size, a colour count or the software alone are no camera facts.
  TRawMetadata picture;
  picture.Width = 12;
  picture.Height = 8;
  picture.Software = "GIMP";
  EXPECT_EQ(TShownPhoto::CameraFactsSection(picture).Count(), 0u);

  auto empty = std::make_shared<const TPhotoMetadata>();
  auto withExif = std::make_shared<TPhotoMetadata>();
  TMetaSection exif(mkExif, "EXIF");
  exif.Add("Model", "From the file");
  withExif->AddSection(exif);
  auto iccOnly = std::make_shared<TPhotoMetadata>();
  TMetaSection icc(mkIcc, "ICC");
  icc.Add("Profile Description", "sRGB");
  iccOnly->AddSection(icc);

  // Nothing until the reader answered.
  shown.SetState(phLoading);
  EXPECT_EQ(shown.PanelMetadata(), nullptr);
  // No EXIF rows in the file while the decoder has not answered: nothing yet, not "none".
  shown.TakeFileMetadata(empty);
  EXPECT_EQ(shown.PanelMetadata(), nullptr);
  shown.TakeMeta(true, m);
  shown.SetState(phReady);
  ASSERT_NE(shown.PanelMetadata(), nullptr);
  const std::shared_ptr<const TPhotoMetadata> composed = shown.PanelMetadata();
  ASSERT_EQ(composed->Sections().size(), 1u);
  EXPECT_EQ(composed->Sections()[0].Title(), "CAMERA");
  // The same facts again keep the same object (the panel is not rebuilt).
  shown.TakeMeta(true, m);
  EXPECT_EQ(shown.PanelMetadata(), composed);
  // The file's other sections follow the facts.
  shown.TakeFileMetadata(iccOnly);
  ASSERT_EQ(shown.PanelMetadata()->Sections().size(), 2u);
  EXPECT_EQ(shown.PanelMetadata()->Sections()[1].Kind(), mkIcc);
  // A file with EXIF rows is shown as it is.
  shown.TakeFileMetadata(withExif);
  EXPECT_EQ(shown.PanelMetadata(), withExif);
  // A photo that failed, or whose decoder found no facts: the file's metadata, "none" included.
  shown.TakeFileMetadata(empty);
  shown.ForgetMeta();
  shown.SetState(phLoading);
  EXPECT_EQ(shown.PanelMetadata(), nullptr);
  shown.Fail(TPhotoResult{});
  EXPECT_EQ(shown.PanelMetadata(), empty);
  shown.TakeMeta(true, picture);
  EXPECT_EQ(shown.PanelMetadata(), empty);
}

// A RAW file, or a photo that failed, of which nothing could be read says so; a picture without
// metadata has none.
TEST(ShownPhoto, FactsThatCannotBeReadAreNotNoFacts) {
  const auto empty = std::make_shared<const TPhotoMetadata>();
  struct TCase {
    const char* Path;
    bool Failed;
    bool Unreadable;
  };
  const TCase cases[] = {
      {"/p/IMG_0001.CR3", false, true}, {"/p/IMG_0001.cr3|2", false, true}, {"/p/a.png", false, false},
      {"/p/a.png", true, true},        {"/p/a.jpg", false, false},
  };
  for (const TCase& c : cases) {
    TShownPhoto shown;
    shown.AskMetadata(c.Path);
    shown.SetState(phLoading);
    shown.TakeFileMetadata(empty);
    EXPECT_FALSE(shown.FactsUnreadable()) << c.Path << ": nothing is shown while it loads";
    if (c.Failed)
      shown.Fail(TPhotoResult{});
    else
      shown.SetState(phNoPreview);
    ASSERT_EQ(shown.PanelMetadata(), empty) << c.Path;
    EXPECT_EQ(shown.FactsUnreadable(), c.Unreadable) << c.Path;
  }
  // Rows to show: nothing to say.
  TShownPhoto shown;
  shown.AskMetadata("/p/IMG_0001.CR3");
  auto withExif = std::make_shared<TPhotoMetadata>();
  TMetaSection exif(mkExif, "EXIF");
  exif.Add("Model", "EOS R5");
  withExif->AddSection(exif);
  shown.TakeFileMetadata(withExif);
  EXPECT_FALSE(shown.FactsUnreadable());
}

TEST(ShownPhoto, HistogramCountsTheEditedPictureOnlyOverTheLibrarysLinearImage) {
  TShownPhoto shown;
  const IBgraPicture viewer = TBgraPicture::Create(4, 4), edited = TBgraPicture::Create(2, 2);
  // Without the library's edited picture: the viewer's, or nothing.
  EXPECT_EQ(shown.InfoPicture(true, viewer, false), viewer);
  EXPECT_EQ(shown.InfoPicture(true, nullptr, false), nullptr);
  shown.SetLibHist(edited);
  EXPECT_EQ(shown.LibHist(), edited);
  // The library draws the edits on a linear image (no picture in the viewer): the edited one.
  EXPECT_EQ(shown.InfoPicture(true, nullptr, false), edited);
  EXPECT_EQ(shown.InfoPicture(true, viewer, false), viewer);
  EXPECT_EQ(shown.InfoPicture(true, nullptr, true), nullptr) << "the develop module counts its own";
  EXPECT_EQ(shown.InfoPicture(false, viewer, false), nullptr) << "nothing on screen";
  shown.ShowNothing();
  EXPECT_EQ(shown.LibHist(), nullptr);
}

}  // namespace
}  // namespace orvid
