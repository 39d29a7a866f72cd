// Screenshots of the library info panel, checked for what they show (suite "...Shots").
#include <gtest/gtest.h>


#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <cmath>

#include "controls/UHistogramView.h"
#include "controls/foundation/UThemeTokens.h"
#include "decode/ULibRaw.h"
#include "decode/UMetadata.h"
#include "panels/ULibraryInfo.h"
#include "panels/UMetadataView.h"
#include "panels/UTagBox.h"
#include "render/UViewRender.h"
#include "fixtures/TestRaw.h"
#include "uikit/ShotCheck.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

// A real RAW file developed and rendered 480 wide, as the preview the panel is given.
QImage RenderedPhoto() {
  // Without a developed picture a null image is returned, which the caller has to check before
  // using it.
  const ILinearImage linear = test::DevelopedTestRaw();
  if (!linear) return {};
  const int w = linear->Width(), h = linear->Height();
  // Scales to a width of 480 and keeps the proportions: a picture 4800 by 3200 would get a zoom of
  // 0.1 and a height of 320.
  const double zoom = 480.0 / w;
  QImage photo(480, static_cast<int>(std::lround(h * zoom)), QImage::Format_RGB32);
  // Draws straight into the memory of the image, so the stride and the size passed along must be
  // those of this very image.
  RenderLinearView(linear, zoom, 0, 0, photo.bits(), photo.bytesPerLine(), photo.width(), photo.height(),
                   ThemeImageDark);
  return photo;
}

TEST(LibraryInfoShots, CanonPhoto) {
  const TPhotoMetadata metadata = ReadPhotoMetadata(std::string(ORVID_TEST_DATA) + "/metadata/Canon.jpg");
  ASSERT_FALSE(metadata.Sections().empty());
  const QImage photo = RenderedPhoto();
  ASSERT_FALSE(photo.isNull());

  test::TFormHost host(QSize(340, 860));
  auto* panel = new TLibraryInfo;
  host.Dock(panel, TAlign::Client);
  panel->ShowPhoto("Canon.jpg", photo);
  panel->ShowMetadata(&metadata);
  TPhotoMarks marks;
  marks.Rating = 4;
  marks.Color = mcGreen;
  marks.Status = rsApproved;
  marks.Tags = {"holiday", "Canada", "lake"};
  panel->ShowMarks(marks, true);
  // At least two of these have to match the "ca" typed below, because the pointer is later moved
  // onto the second suggestion.
  panel->SetTagSuggestions({"family", "sea", "sunset", "Canon", "cat", "vacation", "camping", "mountain"});
  // Taken before the click, as the picture the unfolded state is compared with.
  const QImage folded = test::Grab(host.Form());
  test::Click(panel->Metadata(), {100, 14});  // EXIF unfolded
  ASSERT_FALSE(panel->Metadata()->IsFolded(mkExif));
  const QImage top = test::Shoot(host.Form(), "library-info-top");
  // The EXIF rows are drawn under its heading.
  const QRectF meta = test::Placed(panel->Metadata(), host.Form());
  // Leaves out the top 28, where the heading is, so that a change in the heading itself does not
  // count as rows being drawn.
  const QRectF rows = test::ChangedBox(folded, top, meta.adjusted(0, 28, 0, 0));
  EXPECT_GT(rows.height(), 60) << test::Describe(rows);

  panel->Notes()->setFocus();
  test::PumpEvents();
  test::TypeText(panel->Notes(), "Shot from the boat at dawn.");
  test::PressKey(panel->Notes(), Qt::Key_Return);
  test::TypeText(panel->Notes(), "Ask Anna for the RAW.");
  panel->TagBox()->Edit()->setFocus();
  test::PumpEvents();
  test::TypeText(panel->TagBox()->Edit(), "ca");
  ASSERT_TRUE(panel->TagBox()->Suggestions()->isVisible());
  // The maximum is read only after the edits and the events they caused, when the content has its
  // final height.
  panel->verticalScrollBar()->setValue(panel->verticalScrollBar()->maximum());
  test::PumpEvents();
  QWidget* suggestions = panel->TagBox()->Suggestions();
  const QImage unhovered = test::Grab(suggestions);
  // A row is 22 high below an edge of 1, so the second one covers y 23 to 45 and the pointer, at 1
  // + 22 + 8 = 31, is inside it.
  test::MoveMouse(suggestions, {40, 1 + 22 + 8});
  test::Shoot(host.Form(), "library-info-marks");
  // The second suggestion lights up under the pointer, and only it.
  const QRectF lit = test::ChangedBox(unhovered, test::Grab(suggestions));
  EXPECT_TRUE(test::Inside(lit, QRectF(0, 1 + 22, suggestions->width(), 22))) << test::Describe(lit);
}

TEST(LibraryInfoShots, NoMetadata) {
  test::TFormHost host(QSize(340, 860));
  auto* panel = new TLibraryInfo;
  host.Dock(panel, TAlign::Client);
  // Each column x has the grey level x, so the levels 0 to 199 are equally frequent and those from
  // 200 up are absent. The format is RGB32 although the picture is grey, as the panel makes no
  // histogram from a greyscale format.
  QImage grey(200, 150, QImage::Format_RGB32);
  for (int y = 0; y < grey.height(); ++y)
    for (int x = 0; x < grey.width(); ++x) grey.setPixel(x, y, qRgb(x, x, x));
  panel->ShowPhoto("scan-0042.png", grey);
  const TPhotoMetadata empty;
  panel->ShowMetadata(&empty);
  panel->ShowMarks(TPhotoMarks::None(), true);
  const QImage none = test::Shoot(host.Form(), "library-info-none");
  panel->ShowPhoto("", QImage());
  panel->ShowMetadata(nullptr);
  panel->ShowMarks(TPhotoMarks::None(), false);
  const QImage blank = test::Shoot(host.Form(), "library-info-empty");
  // The ramp's levels 0..199 fill the histogram across about 200/256 of its width; without a
  // photo the histogram is empty and the name is gone.
  const QRectF hist = test::Placed(panel->Histogram(), host.Form());
  const QRectF across(hist.left() + 1, hist.center().y(), hist.width() - 2, 1);
  // The centre is at about level 128, below 200, so it lies in the filled part and gives the
  // colour to look for.
  const std::uint32_t fill = test::PixelAt(none, hist.center()).rgba();
  // Measured along a line one pixel high through the middle: 200 / 256 is about 0.78, with 0.05
  // allowed for edges.
  EXPECT_NEAR(test::ShareNear(none, across, fill, 20), 200.0 / 256, 0.05);
  EXPECT_LT(test::ShareNear(blank, hist, fill, 20), 0.01);
  const QRectF name = test::Placed(panel->NameLabel(), host.Form());
  // The background is taken from the picture without a name, where no letter can cover the corner.
  const std::uint32_t ground = test::PixelAt(blank, name.topLeft()).rgba();
  EXPECT_GT(test::InkBox(none, name, ground).width(), 40);
  EXPECT_TRUE(test::InkBox(blank, name, ground).isEmpty());
}

}  // namespace
}  // namespace orvid
