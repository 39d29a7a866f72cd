// Screenshots of the develop column, checked for what they show where that is one thing (the
// panels' texts are checked by the layout sweep; the tabs side by side are a "...Look" suite): the base tab with edits, the other
// tabs with their placeholders, a mask target with the picker open, the history with snapshots,
// and the viewer beside the panel on a real RAW file after an exposure drag.
#include <gtest/gtest.h>

#include <QLabel>

#include "panels/DevelopViewerHost.h"
#include "controls/UHistogramView.h"
#include "controls/UOrvidSlider.h"
#include "controls/foundation/UThemeTokens.h"
#include "core/UEditParams.h"
#include "core/ULocalizer.h"
#include "decode/ULibRaw.h"
#include "decode/URasterSource.h"
#include "panels/UDevelopBinding.h"
#include "panels/UDevelopPanel.h"
#include "panels/UHistoryPanel.h"
#include "panels/UPanelSection.h"
#include "render/ui/UImageViewer.h"
#include "uikit/ShotCheck.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

// A soft gradient photo, the same on every run.
ILinearImage GradientPhoto(int w, int h) {
  auto img = TLinearImage::Create(w, h, w, h);
  std::uint16_t* p = img->Pixels();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x, p += 3) {
      p[0] = static_cast<std::uint16_t>(4000 + 30000.0 * x / w);
      p[1] = static_cast<std::uint16_t>(3000 + 26000.0 * y / h);
      p[2] = static_cast<std::uint16_t>(9000 + 12000.0 * (x + y) / (w + h));
    }
  return img;
}

TEST(DevelopPanelLook, BaseTabAndOtherTabs) {
  test::TFormHost host(QSize(4 * 330, 860));
  auto* back = new TOrvidControl;
  host.Dock(back, TAlign::Client);
  TEditSession session(EmptyEditState(), 200);
  session.Apply("x", {}, {TEditChange::Number("g.exposure", 0.6), TEditChange::Number("g.vibrance", 25)}, "base/tone");
  const ILinearImage photo = GradientPhoto(600, 400);
  std::vector<TDevelopPanel*> panels;
  for (int i = 0; i < 4; ++i) {
    auto* panel = new TDevelopPanel(back);
    panel->SetBounds(i * 330, 0, 320, 860);
    panel->show();
    panels.push_back(panel);
  }
  TDevelopBinding binding(panels[0]);
  binding.SetSession(&session);
  binding.SetWhiteBalance(TWhiteBalanceInfo{true, false, 5200, 0});
  panels[0]->Section(TDevelopTab::dtBase, "color")->SetEffectOn(false);
  panels[0]->ShowImage(photo, binding.BuildLook(600, 400, 0), nullptr);
  panels[1]->SetTab(TDevelopTab::dtDetail);
  panels[2]->SetTab(TDevelopTab::dtMasks);
  panels[3]->SetTab(TDevelopTab::dtRetouch);
  for (int i = 1; i < 4; ++i) panels[static_cast<std::size_t>(i)]->ShowImage(photo, nullptr, nullptr);
  test::Shoot(host.Form(), "develop-panel-tabs");
  binding.SetSession(nullptr);
}

TEST(DevelopPanelShots, MaskTargetWithPickerOpen) {
  // Left: the banner of a mask target; right: the same with the target picker open over it.
  test::TFormHost host(QSize(680, 640));
  std::vector<TDevelopPanel*> panels;
  for (int i = 0; i < 2; ++i) {
    auto* panel = new TDevelopPanel;
    panel->move(i * 340, 0);
    panel->resize(330, panel->height());
    host.Dock(panel, TAlign::Left, QMarginsF(0, 0, 10, 0));
    panel->SetMasks({{1, "Sky"}, {2, ""}, {3, "Face and a rather long mask name"}});
    panel->ShowImage(GradientPhoto(300, 200), nullptr, nullptr);
    panels.push_back(panel);
  }
  panels[0]->SetTarget("m3");
  panels[1]->SetTarget("m1");
  test::Click(panels[1]->Bar(), panels[1]->Bar()->BoxRect().center());
  ASSERT_TRUE(panels[1]->Picker()->isVisible());
  test::PumpEvents();
  const QImage idle = test::Grab(panels[1]->Picker());
  test::MoveMouse(panels[1]->Picker(), panels[1]->Picker()->RowRect(2).center());
  test::Shoot(host.Form(), "develop-panel-mask-picker");
  // The row under the pointer lights up, and only it.
  EXPECT_TRUE(test::Inside(test::ChangedBox(idle, test::Grab(panels[1]->Picker())), panels[1]->Picker()->RowRect(2)));
}

TEST(DevelopPanelShots, HistoryWithSnapshots) {
  test::TFormHost host(QSize(300, 520));
  auto* panel = new THistoryPanel;
  host.Dock(panel, TAlign::Client);
  TEditSession session(EmptyEditState(), 200);
  const char* labels[] = {"develop.param.exposure", "develop.param.contrast", "develop.param.shadows",
                          "develop.param.vibrance", "develop.param.temperature"};
  for (int i = 0; i < 5; ++i)
    session.Apply(labels[i], {SignedValueText(i * 7 + 5, 0)}, {TEditChange::Number("g.n" + std::to_string(i), i + 1)}, "");
  session.Undo();
  session.Undo();
  panel->StepText = [](const std::string& key, const std::vector<std::string>& args) {
    return LocText(key) + (args.empty() ? "" : " " + args[0]);
  };
  panel->SetSession(&session);
  panel->SetSnapshots({{"Before", "2024-05-01T09:30:00.000Z", EmptyEditState()},
                       {"Current look", "2024-05-02T17:05:00.000Z", session.State()}});
  test::PumpEvents();
  const QImage idle = test::Grab(panel->List());
  test::MoveMouse(panel->List(), {60, 13});
  test::Shoot(host.Form(), "develop-history");
  // The first row lights up under the pointer, and only it.
  EXPECT_TRUE(test::Inside(test::ChangedBox(idle, test::Grab(panel->List())),
                           QRectF(0, 0, panel->List()->width(), TRowsList::kRowHeight)));
}

// The whole path on a real photo: a mouse drag on Exposure, the look rebuilt into the viewer and
// the histogram, as the main window will do it.
TEST(DevelopPanelShots, ViewerAndPanelAfterExposureDrag) {
  TRawFile raw(std::string(ORVID_TEST_DATA) + "/KODAK_C330.raw", nullptr);
  TRawDevelopOptions options = TRawDevelopOptions::Default();
  options.Linear = true;
  options.OutputColor = 4;
  TRawPicture picture = raw.Develop(options);
  ASSERT_TRUE(picture && picture->HasValidBitmap());
  const int w = picture->Width(), h = picture->Height();
  const ILinearImage linear = RawLinearImage(std::move(picture), w, h);

  test::TDevelopViewerHost shot;
  test::TFormHost& host = shot.host;
  TDevelopPanel* panel = shot.panel;
  TImageViewer* viewer = shot.viewer;
  TEditSession session(EmptyEditState(), 200);
  TDevelopBinding binding(panel);
  binding.SetWhiteBalance(WhiteBalanceInfoFor("KODAK_C330.raw", true, raw.Metadata()));
  auto rebuild = [&] {
    const IDevelopLookRef look = binding.BuildLook(w, h, 0);
    viewer->SetLook(look);
    panel->ShowImage(linear, look, nullptr);
  };
  const TConnection bindingLookChangedLink = binding.OnLookChanged.Connect(rebuild);
  binding.SetSession(&session);
  viewer->SetLinear(linear, false);
  rebuild();
  const THistogramCurves before = panel->Histogram()->Curves();
  viewer->RefineTimerTick();
  const QImage dim = test::Grab(viewer), dimHistogram = test::Grab(panel->Histogram());
  TOrvidSlider* exposure = binding.Sliders()[2];
  const double y = exposure->TrackRect().center().y();
  test::DragMouse(exposure, {exposure->ValueToX(0), y}, {exposure->ValueToX(1.2), y}, 6);
  viewer->RefineTimerTick();
  ASSERT_EQ(session.StepCount(), 1);
  EXPECT_GT(session.State()->Num("g.exposure", 0), 1.0);
  EXPECT_NE(panel->Histogram()->Curves(), before);
  test::Shoot(host.Form(), "develop-viewer-exposure");
  // The whole photo and the histogram are drawn anew.
  EXPECT_GT(test::ChangedBox(dim, test::Grab(viewer)).width(), viewer->width() * 0.6);
  EXPECT_GT(test::ChangedBox(dimHistogram, test::Grab(panel->Histogram())).width(), panel->Histogram()->width() * 0.5);
  binding.SetSession(nullptr);
}

}  // namespace
}  // namespace orvid
