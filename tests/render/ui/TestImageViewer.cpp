// The viewer's own behaviour: pictures, zoom commands and their events, the zoom note and the
// busy spinner on the test's clock, the wheel, and ready pictures in the monitor's colours.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "develop/UDisplayTransform.h"
#include "develop/UIccProfile.h"
#include "fixtures/IccBuilder.h"
#include "render/ui/UPictureImage.h"
#include "render/ui/ViewerKit.h"

namespace orvid {
namespace {

using test::TViewerHost;

// Pixels are stored as whole 32-bit words, so on a little-endian machine 0xFF102030 lies in memory
// as the bytes 30 20 10 FF, blue first. Going through Row(y) for each line avoids assuming how far
// apart the rows are.
IBgraPicture Solid(int w, int h, std::uint32_t argb) {
  auto p = TBgraPicture::Create(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) reinterpret_cast<std::uint32_t*>(p->Row(y))[x] = argb;
  return p;
}

// A picture whose left half is one colour and right half another.
IBgraPicture Halves(int w, int h, std::uint32_t left, std::uint32_t right) {
  auto p = TBgraPicture::Create(w, h);
  // The split is at w / 2 in whole numbers: width 6 gives columns 0 to 2 the left colour and 3 to
  // 5 the right one, and an odd width gives its middle column to the right.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) reinterpret_cast<std::uint32_t*>(p->Row(y))[x] = x < w / 2 ? left : right;
  return p;
}

// Callers need a transform that is not taken for sRGB, hence the IsSrgb check. The checks are
// EXPECT and not ASSERT because GoogleTest's ASSERT macros return without a value, which a
// function with a result can't do.
IDisplayTransform WideDisplay() {
  TIccDisplayProfile profile;
  const auto bytes = test::TIccBuilder::SrgbLike("Gamma 2.2 monitor", 2.2).Build();
  EXPECT_TRUE(ParseDisplayProfile(bytes, profile));
  const IDisplayTransform d = DisplayFromProfile(profile, "/tmp/g22.icc|1|1");
  EXPECT_FALSE(d->IsSrgb());
  return d;
}

// The argument is passed by value, so the in-place conversion of this one pixel leaves the
// caller's colour alone. The result is what the viewer should show for that colour.
std::uint32_t Converted(const IDisplayTransform& d, std::uint32_t argb) {
  d->ConvertSrgb(reinterpret_cast<std::uint8_t*>(&argb), 1);
  return argb;
}

TEST(PictureImage, WrapsWithoutACopyAndKeepsThePicture) {
  IBgraPicture picture = Halves(6, 3, 0xFF102030, 0xFFA0B0C0);
  const std::uint8_t* bits = picture->Bits();
  QImage image = WrapBgraPicture(picture);
  // The test gives up its own reference here, so the pixel reads below only hold if the image
  // keeps the picture alive.
  picture.reset();
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.format(), QImage::Format_RGB32);
  // constBits is needed for this comparison: QImage's non-const bits() may detach and return the
  // address of a fresh copy.
  EXPECT_EQ(image.constBits(), bits);
  EXPECT_EQ(image.size(), QSize(6, 3));
  EXPECT_EQ(image.pixel(0, 2), 0xFF102030u);
  EXPECT_EQ(image.pixel(5, 0), 0xFFA0B0C0u);
  // A write goes to Qt's own copy, never to the shared picture.
  QImage copy = image;
  copy.setPixel(0, 0, 0xFFFFFFFF);
  EXPECT_EQ(image.pixel(0, 0), 0xFF102030u);
  EXPECT_TRUE(WrapBgraPicture(nullptr).isNull());
}

TEST(Viewer, SetImageKeepsQuarterTurnsAndSwapsTheSize) {
  TViewerHost host(200, 200);
  const IBgraPicture p = Solid(40, 20, 0xFF808080);
  // Any multiple of 90 is accepted and stored as 0 to 270: -90 + 360 = 270, 450 - 360 = 90, and
  // -720 becomes 0. The native size swaps at 90 and 270 only, so 40 x 20 is then reported as 20 x
  // 40.
  struct TCase {
    int Rotation, Stored;
    double W, H;
  } cases[] = {{0, 0, 40, 20}, {-90, 270, 20, 40}, {450, 90, 20, 40}, {180, 180, 40, 20}, {-720, 0, 40, 20}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Rotation);
    host.Viewer->SetImage(p, c.Rotation, false);
    EXPECT_EQ(host.Viewer->Rotation(), c.Stored);
    EXPECT_EQ(host.Viewer->State().NativeW(), c.W);
    EXPECT_EQ(host.Viewer->State().NativeH(), c.H);
    EXPECT_TRUE(host.Viewer->HasImage());
  }
  host.Viewer->SetImage(nullptr, 0, false);
  EXPECT_FALSE(host.Viewer->HasImage());
  EXPECT_EQ(host.Viewer->State().NativeW(), 0);
}

// A quarter turn clockwise puts the picture's left side on top.
TEST(ViewerScaled, ReadyPictureIsDrawnTurned) {
  TViewerHost host(200, 200);
  // Turned, the picture is 20 x 40 and is enlarged 5 times to fit, covering x from 50 to 150 over
  // the full height. That puts the first two points in its upper and lower halves and x = 20 on
  // the background.
  host.Viewer->SetImage(Halves(40, 20, 0xFFC00000, 0xFF0000C0), 90, false);
  const QImage grab = test::Grab(host.Viewer);
  EXPECT_EQ(test::PixelAt(grab, {100, 50}).rgb(), 0xFFC00000u);
  EXPECT_EQ(test::PixelAt(grab, {100, 150}).rgb(), 0xFF0000C0u);
  EXPECT_EQ(test::PixelAt(grab, {20, 100}).rgb(), TImageViewer::DefaultBackColor);
}

// The monitor's copy of a ready picture belongs to that picture: another picture shows its own
// colours, also when it takes the place (and perhaps the address) of the one before.
TEST(ViewerScaled, MonitorCopyFollowsThePicture) {
  TViewerHost host(100, 100);
  const IDisplayTransform display = WideDisplay();
  host.Viewer->SetDisplay(display);
  const std::uint32_t colours[] = {0xFF4080C0, 0xFFC08040, 0xFF20A020};
  for (const std::uint32_t colour : colours) {
    host.Viewer->SetImage(Solid(10, 10, colour), 0, false);  // the one before is freed here
    const QImage grab = test::Grab(host.Viewer);
    EXPECT_EQ(test::PixelAt(grab, {50, 50}).rgb(), Converted(display, colour));
  }
  // The picture stays the same and only the display goes, so the converted copy must be dropped
  // too and the last colour must come back unconverted.
  host.Viewer->SetDisplay(nullptr);
  EXPECT_EQ(test::PixelAt(test::Grab(host.Viewer), {50, 50}).rgb(), colours[2]);
}

TEST(Viewer, NeedFullSizeOncePerPicture) {
  TViewerHost host(400, 300);
  int asked = 0;
  const TConnection viewerNeedFullSizeLink = host.Viewer->OnNeedFullSize.Connect([&] { ++asked; });
  // A half-size image of an 800 x 600 photo, fitted at 0.5: it can show up to 0.5.
  host.Viewer->SetLinear(test::NoiseImage(400, 300, 800, 600), false);
  ASSERT_DOUBLE_EQ(host.Viewer->Zoom(), 0.5);
  EXPECT_EQ(asked, 0);
  // The first step passes 0.5 and raises the request. The further zooming still needs more than
  // this image has, but the picture has already asked, so the count stays at 1.
  host.Viewer->ZoomIn();
  host.Viewer->ZoomIn();
  host.Viewer->Zoom100();
  EXPECT_EQ(asked, 1);
  // Passing true keeps the current zoom, which is already above what this half-size image can
  // show. The new picture therefore asks at once, with no zoom command, and the count becomes 2.
  host.Viewer->SetLinear(test::NoiseImage(400, 300, 800, 600), true);
  EXPECT_EQ(asked, 2);
  host.Viewer->ZoomIn();
  EXPECT_EQ(asked, 2);
  // The full-size image can show anything up to 1.
  asked = 0;
  host.Viewer->SetLinear(test::NoiseImage(800, 600), false);
  host.Viewer->Zoom100();
  EXPECT_EQ(asked, 0);
}

// Two viewers of one 800 x 600 photo, one holding it at full size and one at half size, are linked
// through the host's moved event. Both write to one log, so the order of events across the two is
// checked as well.
TEST(Viewer, ViewEventsAndTheLink) {
  TViewerHost host(400, 300);
  TViewerHost other(400, 300);
  host.Viewer->SetLinear(test::NoiseImage(800, 600), false);
  other.Viewer->SetLinear(test::NoiseImage(400, 300, 800, 600), false);
  std::vector<std::string> log;
  const TConnection hostZoomLink = host.Viewer->OnZoomChanged.Connect([&] { log.push_back("zoom"); });
  const TConnection hostMovedLink = host.Viewer->OnViewMoved.Connect([&] {
    log.push_back("moved");
    bool fit;
    double zoom, cx, cy;
    host.Viewer->GetViewLink(fit, zoom, cx, cy);
    // This runs inside the host's event, so the other viewer's entry follows "moved". SetViewLink
    // raises the zoom event but not the moved one, so two viewers linked both ways would not keep
    // answering each other.
    other.Viewer->SetViewLink(fit, zoom, cx, cy);
  });
  const TConnection otherZoomLink = other.Viewer->OnZoomChanged.Connect([&] { log.push_back("other zoom"); });
  const TConnection otherMovedLink = other.Viewer->OnViewMoved.Connect([&] { log.push_back("other moved"); });
  host.Viewer->Zoom100();
  EXPECT_EQ(log, (std::vector<std::string>{"zoom", "moved", "other zoom"}));
  EXPECT_FALSE(other.Viewer->IsFit());
  EXPECT_DOUBLE_EQ(other.Viewer->Zoom(), 1);
  log.clear();
  // The drag is made in 2 steps, and each gives one "moved". The host's zoom does not change, so
  // it logs no "zoom", while the other viewer reports a zoom event for each link update even
  // though its zoom stays at 1.
  test::DragMouse(host.Viewer, {200, 150}, {100, 100}, 2);
  EXPECT_EQ(log, (std::vector<std::string>{"moved", "other zoom", "moved", "other zoom"}));
  bool fit;
  double zoom, cx, cy, ocx, ocy;
  host.Viewer->GetViewLink(fit, zoom, cx, cy);
  other.Viewer->GetViewLink(fit, zoom, ocx, ocy);
  EXPECT_DOUBLE_EQ(ocx, cx);
  EXPECT_DOUBLE_EQ(ocy, cy);
}

TEST(ViewerScaled, ZoomNoteTextAndLifetime) {
  TViewerHost host(400, 300);
  host.Viewer->SetLinear(test::FlatImage(1600, 1200, 30000, 30000, 30000), false);
  EXPECT_FALSE(host.Viewer->NoteActive());  // a new picture shows no note
  host.Viewer->Zoom100();
  EXPECT_EQ(host.Viewer->ZoomNoteText(), "100%");
  host.Viewer->SetFitCaption("Fit");
  host.Viewer->ZoomFit();
  const QString fitText = host.Viewer->ZoomNoteText();
  // Zoom counts device pixels: 1600 fitted into 400 is 25 % at scale 1, and at scale 2 the same
  // view is 800 device pixels wide, giving 50 %.
  EXPECT_EQ(fitText, "Fit  " + QString::number(std::nearbyint(25 * test::ScaleFactor())) + "%");
  EXPECT_TRUE(host.Viewer->NoteActive());
  EXPECT_TRUE(host.Viewer->AnimationTimerActive());
  const QColor picture = test::PixelAt(test::Grab(host.Viewer), {200, 150});
  // The point lies near the bottom left corner, where the note is drawn. The picture is flat, so a
  // colour different from the one at the centre can only come from the note.
  EXPECT_NE(test::PixelAt(test::Grab(host.Viewer), {16, 300 - 23}), picture);
  // The note lasts 1400 ms from the last zoom command on the test's clock: it is still there at
  // 1399 and goes with the tick at 1400, which also stops the timer.
  host.Now += 1399;
  host.Viewer->BusyTimerTick();
  EXPECT_TRUE(host.Viewer->NoteActive());
  host.Now += 1;
  host.Viewer->BusyTimerTick();
  EXPECT_FALSE(host.Viewer->NoteActive());
  EXPECT_FALSE(host.Viewer->AnimationTimerActive());
  EXPECT_EQ(test::PixelAt(test::Grab(host.Viewer), {16, 300 - 23}), picture);
  host.Viewer->SetFitCaption("");
  EXPECT_EQ(host.Viewer->ZoomNoteText(), QString::number(std::nearbyint(25 * test::ScaleFactor())) + "%");
}

TEST(ViewerScaled, SpinnerOnlyAfterBusyLasts180Ms) {
  TViewerHost host(200, 150);
  host.Viewer->SetLinear(test::FlatImage(200, 150, 40000, 40000, 40000), false);
  const QPointF ring(100, 75 - 22);  // on the disc, outside the ring
  const QColor picture = test::PixelAt(test::Grab(host.Viewer), ring);
  host.Viewer->SetBusy(true);
  EXPECT_TRUE(host.Viewer->AnimationTimerActive());
  host.Now += 170;
  host.Viewer->BusyTimerTick();
  EXPECT_EQ(test::PixelAt(test::Grab(host.Viewer), ring), picture);
  // 170 + 9 = 179 ms, so this busy spell ends just short of the limit and must leave no trace of
  // the spinner.
  host.Now += 9;
  host.Viewer->SetBusy(false);
  EXPECT_FALSE(host.Viewer->AnimationTimerActive());
  EXPECT_EQ(test::PixelAt(test::Grab(host.Viewer), ring), picture);

  // A new spell counts from zero, without the 179 ms of the one before. No tick is called from
  // here on: the paint itself reads the clock, hiding the spinner at 179 ms and drawing it at 180.
  host.Viewer->SetBusy(true);
  host.Now += 179;
  EXPECT_EQ(test::PixelAt(test::Grab(host.Viewer), ring), picture);
  host.Now += 1;
  EXPECT_NE(test::PixelAt(test::Grab(host.Viewer), ring), picture);
  host.Viewer->SetBusy(false);
  EXPECT_EQ(test::PixelAt(test::Grab(host.Viewer), ring), picture);
}

// The wheel zooms about the pointer; over an empty viewer it goes on to the parent.
TEST(ViewerScaled, WheelZoomsAboutThePointerOrGoesToTheParent) {
  TViewerHost host(400, 300);
  EXPECT_FALSE(test::TurnWheel(host.Viewer, {100, 100}, 120));
  host.Viewer->SetLinear(test::NoiseImage(800, 600), false);
  host.Viewer->Zoom100();
  // Lets the note from Zoom100 run out, so that the active note checked further down must come
  // from the wheel.
  host.Now += 2000;
  host.Viewer->BusyTimerTick();
  double px, py, qx, qy;
  host.Viewer->LocalToPicture(150, 120, px, py);
  const double zoom = host.Viewer->Zoom();
  EXPECT_TRUE(test::TurnWheel(host.Viewer, {150, 120}, 120));
  // One notch of 120 multiplies the zoom by 1.25, and the opposite notch divides by it, so 1 goes
  // to 1.25 and back to 1.
  EXPECT_DOUBLE_EQ(host.Viewer->Zoom(), zoom * 1.25);
  host.Viewer->LocalToPicture(150, 120, qx, qy);
  EXPECT_NEAR(qx, px, 1e-9);
  EXPECT_NEAR(qy, py, 1e-9);
  EXPECT_TRUE(host.Viewer->NoteActive());
  EXPECT_TRUE(test::TurnWheel(host.Viewer, {150, 120}, -120));
  EXPECT_DOUBLE_EQ(host.Viewer->Zoom(), 1);
  host.Viewer->Clear();
  EXPECT_FALSE(test::TurnWheel(host.Viewer, {100, 100}, 120));
}

// Local coordinates are logical, not device, pixels, so the fitted 800 x 600 picture ends at (400,
// 300) and local (100, 75) is picture (200, 150) at every scale factor.
TEST(ViewerScaled, PictureAndLocalCoordinates) {
  TViewerHost host(400, 300);
  host.Viewer->SetLinear(test::NoiseImage(800, 600), false);
  const QPointF corner = host.Viewer->PictureToLocal(800, 600);
  EXPECT_DOUBLE_EQ(corner.x(), 400);
  EXPECT_DOUBLE_EQ(corner.y(), 300);
  double px, py;
  host.Viewer->LocalToPicture(100, 75, px, py);
  EXPECT_DOUBLE_EQ(px, 200);
  EXPECT_DOUBLE_EQ(py, 150);
}

// A double click switches between fit and 100 %. The hand cursor appears once the 800 x 600
// picture is larger than the 400 x 300 view and can be panned; fitted, the arrow stays.
TEST(Viewer, DoubleClickTogglesAndCursorShowsPanning) {
  TViewerHost host(400, 300);
  host.Viewer->SetLinear(test::NoiseImage(800, 600), false);
  EXPECT_EQ(host.Viewer->cursor().shape(), Qt::ArrowCursor);
  test::DoubleClick(host.Viewer, {100, 100});
  EXPECT_FALSE(host.Viewer->IsFit());
  EXPECT_DOUBLE_EQ(host.Viewer->Zoom(), 1);
  EXPECT_EQ(host.Viewer->cursor().shape(), Qt::PointingHandCursor);
  test::DoubleClick(host.Viewer, {100, 100});
  EXPECT_TRUE(host.Viewer->IsFit());
}

TEST(Viewer, CopyPictureFromAnotherViewer) {
  TViewerHost host(200, 150);
  TViewerHost other(200, 150);
  const IDisplayTransform display = WideDisplay();
  const ILinearImage img = test::NoiseImage(100, 80);
  TDetailSettings detail;
  detail.Texture = 30;
  other.Viewer->SetDisplay(display);
  other.Viewer->SetLinear(img, false);
  other.Viewer->SetDetail(detail);
  host.Viewer->CopyPictureFrom(other.Viewer);
  // The image itself is shared and not duplicated, and the display and detail settings come along
  // with it.
  EXPECT_EQ(host.Viewer->Linear(), img);
  EXPECT_EQ(host.Viewer->Display(), display);
  EXPECT_TRUE(SameDetailSettings(host.Viewer->Detail(), detail));
  const IBgraPicture p = Solid(10, 20, 0xFF808080);
  // A ready picture replaces the linear image, so the copy must also clear the linear image left
  // in the target by the first copy.
  other.Viewer->SetImage(p, 270, false);
  host.Viewer->CopyPictureFrom(other.Viewer);
  EXPECT_EQ(host.Viewer->Bitmap(), p);
  EXPECT_EQ(host.Viewer->Rotation(), 270);
  EXPECT_EQ(host.Viewer->Linear(), nullptr);
  other.Viewer->Clear();
  host.Viewer->CopyPictureFrom(other.Viewer);
  EXPECT_FALSE(host.Viewer->HasImage());
  // Copying from itself or from null has no result to check; the calls only have to return without
  // crashing.
  host.Viewer->CopyPictureFrom(host.Viewer);
  host.Viewer->CopyPictureFrom(nullptr);
}

}  // namespace
}  // namespace orvid
