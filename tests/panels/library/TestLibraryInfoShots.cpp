// Screenshots of the library info panel, checked for what they show (suite "...Shots").
#include <gtest/gtest.h>

#include <set>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <cmath>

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
  const ILinearImage linear = test::DevelopedTestRaw();
  if (!linear) return {};
  const int w = linear->Width(), h = linear->Height();
  const double zoom = 480.0 / w;
  QImage photo(480, static_cast<int>(std::lround(h * zoom)), QImage::Format_RGB32);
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
  panel->SetTagSuggestions({"family", "sea", "sunset", "Canon", "cat", "vacation", "camping", "mountain"});
  test::Click(panel->Metadata(), {100, 14});  // EXIF unfolded
  ASSERT_FALSE(panel->Metadata()->IsFolded(mkExif));
  test::Shoot(host.Form(), "library-info-top");

  panel->Notes()->setFocus();
  test::PumpEvents();
  test::TypeText(panel->Notes(), "Shot from the boat at dawn.");
  test::PressKey(panel->Notes(), Qt::Key_Return);
  test::TypeText(panel->Notes(), "Ask Anna for the RAW.");
  panel->TagBox()->Edit()->setFocus();
  test::PumpEvents();
  test::TypeText(panel->TagBox()->Edit(), "ca");
  ASSERT_TRUE(panel->TagBox()->Suggestions()->isVisible());
  panel->verticalScrollBar()->setValue(panel->verticalScrollBar()->maximum());
  test::PumpEvents();
  test::MoveMouse(panel->TagBox()->Suggestions(), {40, 1 + 22 + 8});
  test::Shoot(host.Form(), "library-info-marks");
}

TEST(LibraryInfoShots, NoMetadata) {
  test::TFormHost host(QSize(340, 860));
  auto* panel = new TLibraryInfo;
  host.Dock(panel, TAlign::Client);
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
  // The photo's preview shows the grey ramp (a wide run of grey levels); without a photo it is
  // gone, and so are its name and marks.
  auto greys = [](const QImage& shot) {
    std::set<int> levels;
    const QImage rgb = shot.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); y += 2)
      for (int x = 0; x < rgb.width(); ++x) {
        const QRgb p = rgb.pixel(x, y);
        if (qRed(p) == qGreen(p) && qGreen(p) == qBlue(p)) levels.insert(qRed(p));
      }
    return levels.size();
  };
  EXPECT_GT(greys(none), greys(blank) + 100);
  EXPECT_FALSE(test::ChangedBox(none, blank).isEmpty());
}

}  // namespace
}  // namespace orvid
