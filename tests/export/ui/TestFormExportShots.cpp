/*
 * Builds the export dialog over made-up pictures, puts it into several states and saves a shot of
 * each. Most checks compare two grabs: the box of changed pixels has to lie inside the widget that
 * was meant to change. Settings that shape the dialog go in before it is constructed, later
 * changes go through its controls, and events are pumped before a comparison so that pending
 * repaints are in the picture. The fixture's main queue is in place before a test body creates its
 * form.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QScrollBar>

#include "controls/UChipBar.h"
#include "controls/USwitch.h"
#include "controls/foundation/UDockLayout.h"
#include "controls/foundation/UQtMainQueue.h"
#include "core/UMainQueue.h"
#include "export/UExportPresets.h"
#include "export/ui/UFormExport.h"
#include "export/ui/UPlacePicker.h"
#include "uikit/ShotCheck.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

// A photo-like thumbnail: a sky-to-ground gradient with a warm sun.
TExportRequest ShotRequest() {
  TExportRequest r;
  for (int i = 0; i < 24; ++i) r.FolderPaths.push_back("/photos/DSC_" + std::to_string(4100 + i) + ".nef");
  // Index 3 is DSC_4103.nef, so the current photo is one of the 24 in the list.
  r.CurrentPath = r.FolderPaths[3];
  r.PreviewWidth = 300;
  r.PreviewHeight = 200;
  r.PreviewBgra.resize(300 * 200 * 4);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; ++x) {
      // Rows are packed without padding: pixel (10, 2) starts at byte (2 * 300 + 10) * 4 = 2440.
      std::uint8_t* p = r.PreviewBgra.data() + (y * 300 + x) * 4;
      const bool ground = y > 130;
      const double d = std::hypot(x - 210.0, y - 70.0);
      // The sky runs from (90, 130, 210) in row 0 to (155, 173, 167) in row 130; ground red rises
      // from 92 to 109.
      int red = ground ? 60 + y / 4 : 90 + y / 2, green = ground ? 80 : 130 + y / 3, blue = ground ? 40 : 210 - y / 3;
      // The commas keep all three assignments under the one if; the disc spans rows 49 to 91, so
      // it stays in the sky.
      if (d < 22) red = 250, green = 200, blue = 90;
      // Bytes are stored blue first, then green, red and an opaque alpha.
      p[0] = static_cast<std::uint8_t>(std::min(blue, 255));
      p[1] = static_cast<std::uint8_t>(std::min(green, 255));
      p[2] = static_cast<std::uint8_t>(std::min(red, 255));
      p[3] = 255;
    }
  return r;
}

// Saturated bands a screen's sRGB cannot hold beside calm ones.
ILinearImage SaturatedPhoto() {
  auto img = TLinearImage::Create(600, 400, 600, 400);
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 600; ++x) {
      std::uint16_t* p = img->Row(y) + 3 * x;
      const int band = x / 100;
      // The ramp goes from 8000 in row 0 to 8000 + 399 * 60 = 31940, which fits 16 bits.
      const std::uint16_t v = static_cast<std::uint16_t>(8000 + y * 60);
      switch (band) {
        case 0: p[0] = 60000, p[1] = 0, p[2] = 0; break;
        case 1: p[0] = 0, p[1] = 50000, p[2] = 0; break;
        case 2: p[0] = 0, p[1] = 0, p[2] = v; break;
        case 3: p[0] = v, p[1] = v / 2, p[2] = v / 4; break;
        // Bands 4 and 5 both land here, giving a neutral grey area 200 pixels wide.
        default: p[0] = p[1] = p[2] = v / 2; break;
      }
    }
  return img;
}

class ExportDialogShots : public ::testing::Test {
 protected:
  // queue_ is already constructed when this body runs, and the destructor's body clears the
  // pointer before queue_ is destroyed, so the global never points at a dead queue.
  ExportDialogShots() { SetMainQueue(&queue_); }
  ~ExportDialogShots() override { SetMainQueue(nullptr); }
  TQtMainQueue queue_;
};

TEST_F(ExportDialogShots, JpegFormatAndFiles) {
  TExportSettings s = DefaultExportSettings();
  TFormExport form(nullptr, ShotRequest(), s);
  ASSERT_TRUE(test::ShowActive(&form));
  const QImage top = test::Shoot(&form, "export-dialog-jpeg");
  form.FPage->verticalScrollBar()->setValue(form.FPage->verticalScrollBar()->maximum());
  test::PumpEvents();
  const QImage files = test::Shoot(&form, "export-dialog-jpeg-files");
  // The page scrolls inside its own area; the preview and the buttons stay.
  EXPECT_GT(form.FPage->verticalScrollBar()->maximum(), 0);
  EXPECT_TRUE(test::Inside(test::ChangedBox(top, files), test::Placed(form.FPage, &form)));
}

TEST_F(ExportDialogShots, EverySectionOpen) {
  TExportSettings s = DefaultExportSettings();
  s.Resize = true;
  s.Watermark.Enabled = true;
  s.Watermark.Text = "© Orvid";
  TFormExport form(nullptr, ShotRequest(), s);
  // Toggling an open section would close it, so only the closed ones among the seven are toggled.
  for (int i = 0; i < 7; ++i)
    if (!form.SectionOpen(i)) form.ToggleSection(i);
  ASSERT_TRUE(test::ShowActive(&form));
  // Shoots the scrolled content widget itself, not the window, so the picture isn't cut to the
  // visible part.
  test::Shoot(form.FPage->Content(), "export-dialog-all-sections");
  // The same page as the window shows it, a screen at a time.
  QScrollBar* bar = form.FPage->verticalScrollBar();
  QImage last = test::Grab(&form);
  for (int part = 1; part <= 4; ++part) {
    // Multiplying before dividing makes part 4 land exactly on the maximum; with a maximum of 1000
    // the stops are 250, 500, 750 and 1000.
    bar->setValue(bar->maximum() * part / 4);
    test::PumpEvents();
    const QImage shot = test::Shoot(&form, "export-dialog-all-sections-" + QString::number(part));
    // Each step shows another part of the page, in the page's area alone.
    EXPECT_TRUE(test::Inside(test::ChangedBox(last, shot), test::Placed(form.FPage, &form))) << part;
    last = shot;
  }
}

TEST_F(ExportDialogShots, GamutWarningAdobeRgb) {
  TExportSettings s = DefaultExportSettings();
  s.Space = osAdobeRgb;
  TExportRequest r = ShotRequest();
  r.PreviewLinear = SaturatedPhoto();
  r.PreviewWhiteBalance = NeutralWhiteBalance();
  TFormExport form(nullptr, r, s);
  form.ToggleSection(3);
  ASSERT_TRUE(test::ShowActive(&form));
  form.FPage->ensureWidgetVisible(form.FGamutWarn);
  test::PumpEvents();
  // The baseline has to be taken while the warning is still off, or the wait below would have no
  // difference to find.
  const QImage plain = test::Grab(form.FPreview);
  form.FGamutWarn->SetChecked(true);
  form.ControlChange(form.FGamutWarn);
  test::PumpEvents();
  test::Shoot(&form, "export-dialog-gamut");
  // The saturated photo has colours outside Adobe RGB: the preview marks them.
  ASSERT_TRUE(test::Pump([&] { return !test::ChangedBox(plain, test::Grab(form.FPreview)).isEmpty(); }));
}

TEST_F(ExportDialogShots, TiledDiagonalTextWatermark) {
  TExportSettings s = DefaultExportSettings();
  s.Watermark.Enabled = true;
  s.Watermark.Text = "© Orvid";
  s.Watermark.Tiled = true;
  s.Watermark.Direction = wdDiagonalUp;
  s.Watermark.SizePct = 8;
  s.Watermark.Opacity = 60;
  TFormExport form(nullptr, ShotRequest(), s);
  form.ToggleSection(1);
  form.ToggleSection(4);
  ASSERT_TRUE(test::ShowActive(&form));
  test::Shoot(&form, "export-dialog-watermark");
  // The place picker with a hovered cell, in the dialog.
  form.FMarkTiled->SetChecked(false);
  form.ControlChange(form.FMarkTiled);
  form.FPage->ensureWidgetVisible(form.FPlace);
  test::PumpEvents();
  // Taken after the scroll and the switch change, so the later comparison sees the hover alone.
  const QImage idle = test::Grab(form.FPlace);
  test::MoveMouse(form.FPlace, form.FPlace->CellRect(wpCenter).center());
  test::Shoot(&form, "export-dialog-place-hover");
  EXPECT_TRUE(test::Inside(test::ChangedBox(idle, test::Grab(form.FPlace)), form.FPlace->CellRect(wpCenter)));
}

}  // namespace
}  // namespace orvid
