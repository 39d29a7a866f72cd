// Screenshots of the colour tab on a real RAW photo, as the main window shows it: the narrow view
// with a saturated shadows zone and the mixer with marked bands, and the wide four-wheel view
// with black and white on.
#include <gtest/gtest.h>

#include <algorithm>

#include "controls/UChipBar.h"
#include "controls/UColorWheel.h"
#include "controls/USwatchBar.h"
#include "core/UEditParams.h"
#include "decode/ULibRaw.h"
#include "decode/URasterSource.h"
#include "panels/UColorBinding.h"
#include "panels/UDevelopBinding.h"
#include "panels/UDevelopPanel.h"
#include "panels/UPanelSection.h"
#include "render/ui/UImageViewer.h"
#include "uikit/ShotCheck.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

struct TColorShotRig {
  ILinearImage linear;
  int w = 0, h = 0;
  test::TFormHost host{QSize(1200, 860)};
  TDevelopPanel* panel = new TDevelopPanel;
  TImageViewer* viewer = new TImageViewer;
  TEditSession session{EmptyEditState(), 200};
  std::unique_ptr<TDevelopBinding> base;
  std::unique_ptr<TColorBinding> color;

  explicit TColorShotRig(std::vector<TEditChange> edits) {
    TRawFile raw(std::string(ORVID_TEST_DATA) + "/KODAK_C330.raw", nullptr);
    TRawDevelopOptions options = TRawDevelopOptions::Default();
    options.Linear = true;
    options.OutputColor = 4;
    TRawPicture picture = raw.Develop(options);
    EXPECT_TRUE(picture && picture->HasValidBitmap());
    w = picture->Width();
    h = picture->Height();
    linear = RawLinearImage(std::move(picture), w, h);
    panel->resize(300, 860);
    host.Dock(panel, TAlign::Right);
    host.Dock(viewer, TAlign::Client);
    base = std::make_unique<TDevelopBinding>(panel);
    base->SetWhiteBalance(WhiteBalanceInfoFor("KODAK_C330.raw", true, raw.Metadata()));
    color = std::make_unique<TColorBinding>(panel);
    links += base->OnLookChanged.Connect([this] { Rebuild(); });
    links += color->OnLookChanged.Connect([this] { Rebuild(); });
    links += panel->OnExpandedChange.Connect([this] {
      panel->SetBounds(panel->x(), panel->y(), panel->Expanded() ? 560 : 300, panel->height());
      color->ExpandedChanged();
    });
    session.Apply("x", {}, edits, "");
    base->SetSession(&session);
    color->SetSession(&session);
    viewer->SetLinear(linear, false);
    panel->SetTab(TDevelopTab::dtColor);
    Rebuild();
  }
  ~TColorShotRig() {
    color->SetSession(nullptr);
    base->SetSession(nullptr);
  }
  void Rebuild() {
    const IDevelopLookRef look = base->BuildLook(w, h, 0);
    viewer->SetLook(look);
    panel->ShowImage(linear, look, nullptr);
  }
  TConnections links;
};

TEST(ColorTabShots, NarrowGradingAndMixer) {
  TColorShotRig rig({TEditChange::Number("g.gradeMidtonesLum", 6), TEditChange::Number("g.gradeHighlightsHue", 45),
                     TEditChange::Number("g.gradeHighlightsSat", 20), TEditChange::Number("g.mixBlueSat", 35),
                     TEditChange::Number("g.mixGreenHue", -40), TEditChange::Number("g.mixGreenLum", -20)});
  // A drag on the wheel saturates the shadows towards teal.
  TColorWheel* wheel = rig.color->Wheel();
  const QImage plain = test::Grab(rig.viewer), idleWheel = test::Grab(wheel);
  test::DragMouse(wheel, wheel->MarkerPos(190, 20), wheel->MarkerPos(195, 70), 5);
  rig.viewer->RefineTimerTick();
  EXPECT_EQ(rig.session.State()->Num("g.gradeShadowsSat", 0), 70);
  test::Shoot(rig.host.Form(), "develop-color-grading");
  // The marker moved out along its hue, and the photo took the tint.
  const QRectF moved = test::ChangedBox(idleWheel, test::Grab(wheel));
  EXPECT_TRUE(moved.contains(wheel->MarkerPos(195, 70))) << test::Describe(moved);
  EXPECT_FALSE(test::ChangedBox(plain, test::Grab(rig.viewer)).isEmpty());
  // The mixer alone, on the green band.
  rig.panel->FocusTo("color/mixer");
  rig.panel->Section(TDevelopTab::dtColor, "grading")->SetExpanded(false);
  test::Click(rig.color->Bands(), rig.color->Bands()->DiscRect(3).center());
  const QImage picked = test::Grab(rig.color->Bands());
  test::MoveMouse(rig.color->Bands(), rig.color->Bands()->DiscRect(5).center());
  test::Shoot(rig.host.Form(), "develop-color-mixer");
  // The hovered disc is drawn so, and only it.
  EXPECT_TRUE(test::Inside(test::ChangedBox(picked, test::Grab(rig.color->Bands())),
                           rig.color->Bands()->DiscRect(5).adjusted(-5, -5, 5, 5)));
}

TEST(ColorTabShots, WideViewWithBlackAndWhite) {
  std::vector<TEditChange> edits = {TEditChange::Number("g.gradeShadowsHue", 210), TEditChange::Number("g.gradeShadowsSat", 45),
                                    TEditChange::Number("g.gradeHighlightsHue", 40), TEditChange::Number("g.gradeHighlightsSat", 30),
                                    TEditChange::Number("g.gradeGlobalLum", -8), TEditChange::Number("g.gradeBlend", 70)};
  TColorShotRig rig(edits);
  rig.panel->FocusTo("color/mixer");
  rig.panel->SetExpanded(true);
  // How far the viewer's pixels lie from grey, on average over a grid of points.
  auto spread = [&] {
    const QImage shown = test::Grab(rig.viewer);
    double sum = 0;
    int n = 0;
    for (double fy = 0.2; fy < 0.85; fy += 0.15)
      for (double fx = 0.2; fx < 0.85; fx += 0.15) {
        const QColor c = test::PixelAt(shown, {rig.viewer->width() * fx, rig.viewer->height() * fy});
        sum += std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()});
        ++n;
      }
    return sum / n;
  };
  rig.viewer->RefineTimerTick();
  const double coloured = spread();
  test::Click(rig.color->Mono(), rig.color->Mono()->ChipRects()[0].center());
  rig.viewer->RefineTimerTick();
  test::Shoot(rig.host.Form(), "develop-color-wide");
  // Black and white: the split toning leaves a tint, but the photo's own colours are gone.
  EXPECT_LT(spread(), coloured * 0.5);
}

}  // namespace
}  // namespace orvid
