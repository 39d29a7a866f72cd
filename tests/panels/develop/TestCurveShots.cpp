// Screenshots of the curve tab for a person to look at: the editor's states side by side, and
// the develop column beside the viewer on a real RAW file with curves on luma and red, a point
// selected, the probe line, then the red channel with the named-curves menu open.
#include <gtest/gtest.h>

#include "panels/DevelopViewerHost.h"
#include "controls/UChipBar.h"
#include "controls/UContextMenu.h"
#include "controls/UCurveEditor.h"
#include "controls/UMenuButton.h"
#include "decode/ULibRaw.h"
#include "decode/URasterSource.h"
#include "develop/UNamedCurves.h"
#include "fixtures/TempDir.h"
#include "fixtures/TestRaw.h"
#include "panels/UCurveBinding.h"
#include "panels/UDevelopBinding.h"
#include "panels/UDevelopPanel.h"
#include "render/ui/UImageViewer.h"
#include "uikit/ScriptedDialogs.h"
#include "uikit/ShotCheck.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

const TCurve kFour{{0, 0}, {0.25, 0.18}, {0.7, 0.82}, {1, 1}};

TEST(CurveShots, EditorStates) {
  test::TFormHost host(QSize(3 * 290 + 10, 252));
  std::vector<TCurveEditor*> editors;
  for (int i = 0; i < 3; ++i) {
    auto* e = new TCurveEditor;
    host.Dock(e, TAlign::None);
    e->SetBounds(10 + i * 290, 10, 276, 232);
    e->SetPoints(kFour);
    editors.push_back(e);
  }
  test::PumpEvents();
  const QImage plain = test::Grab(editors[0]);
  // Four points, the third one selected (its label) and the probe line.
  test::Click(editors[0], editors[0]->PointToLocal(kFour[2]));
  editors[0]->SetProbe(0.4);
  // The red channel's line.
  editors[1]->SetLineColor(0xFFE5534B);
  editors[1]->SetPoints({{0, 0.06}, {0.5, 0.56}, {1, 1}});
  // Disabled: half opacity, the label at full.
  test::Click(editors[2], editors[2]->PointToLocal(kFour[1]));
  editors[2]->setEnabled(false);
  test::MoveMouse(host.Form(), {5, 250});
  test::Shoot(host.Form(), "curve-editor-states");
  // The selection and the probe change the editor around the third point and at the probe's
  // place, inside the editor.
  const QRectF changed = test::ChangedBox(plain, test::Grab(editors[0]));
  EXPECT_TRUE(test::Inside(changed, QRectF(0, 0, editors[0]->width(), editors[0]->height())));
  EXPECT_LE(changed.left(), editors[0]->PointToLocal({0.4, 0}).x() + 1);
  EXPECT_GE(changed.right(), editors[0]->PointToLocal(kFour[2]).x());
  // The red channel's line is drawn in its colour; the disabled editor is dimmer.
  const QImage red = test::Grab(editors[1]);
  EXPECT_GT(test::ShareNear(red, editors[1]->InnerRect(), 0xFFE5534B, 40), 0.002);
  auto brightest = [](const QImage& grab, const QRectF& area) {
    int most = 0;
    for (double y = area.top(); y < area.bottom(); y += 1)
      for (double x = area.left(); x < area.right(); x += 1) most = std::max(most, test::PixelAt(grab, {x, y}).lightness());
    return most;
  };
  // Away from the disabled editor's label (at the second point) and the first's (at the third).
  const QRectF upper = QRectF(editors[2]->InnerRect()).adjusted(0, 0, 0, -editors[2]->InnerRect().height() * 0.6);
  EXPECT_GT(brightest(test::Grab(editors[0]), upper), brightest(test::Grab(editors[2]), upper) + 30);
}

TEST(CurveShots, CurveTabOnARealPhoto) {
  test::TAppDataDir app;
  const ILinearImage linear = test::DevelopedTestRaw();
  ASSERT_TRUE(linear);
  const int w = linear->Width(), h = linear->Height();
  const TRawFile raw(std::string(ORVID_TEST_DATA) + "/KODAK_C330.raw", nullptr);

  test::TDevelopViewerHost shot;
  test::TFormHost& host = shot.host;
  TDevelopPanel* panel = shot.panel;
  TImageViewer* viewer = shot.viewer;
  TEditSession session(EmptyEditState(), 200);
  session.Apply("x", {},
                {TEditChange::Json("g.curveLuma", CurveToJson(kFour)),
                 TEditChange::Json("g.curveR", "[[0,0.06],[0.5,0.56],[1,1]]")},
                "");
  TDevelopBinding base(panel);
  base.SetWhiteBalance(WhiteBalanceInfoFor("KODAK_C330.raw", true, raw.Metadata()));
  TCurveBinding curves(panel);
  auto rebuild = [&] {
    const IDevelopLookRef look = base.BuildLook(w, h, 0);
    viewer->SetLook(look);
    panel->ShowImage(linear, look, nullptr);
  };
  const TConnection baseLookChangedLink = base.OnLookChanged.Connect(rebuild);
  const TConnection curvesLookChangedLink = curves.OnLookChanged.Connect(rebuild);
  base.SetSession(&session);
  curves.SetSession(&session);
  const TConnection curvesProbeLink = curves.OnProbe.Connect([](double, double y, TCurveChannel, double& v) {
    v = 0.4;
    return true;
  });
  panel->SetTab(TDevelopTab::dtCurve);
  viewer->SetLinear(linear, false);
  rebuild();
  viewer->RefineTimerTick();

  // A point selected, the probe line from hovering the photo with the tool armed.
  test::Click(curves.Editor(), curves.Editor()->PointToLocal(kFour[2]));
  test::Click(curves.TargetBar(), curves.TargetBar()->ChipRects()[0].center());
  const QImage armed = test::Grab(curves.Editor());
  bool taken = false;
  Qt::CursorShape cursor = Qt::ArrowCursor;
  curves.ViewerMouse(TOverlayMouseKind::omMove, 300, 300, taken, cursor);
  test::MoveMouse(host.Form(), {700, 740});
  test::Shoot(host.Form(), "curve-tab-photo");
  // The probe is a thin upright line across the plot.
  const QRectF probe = test::ChangedBox(armed, test::Grab(curves.Editor()));
  EXPECT_LT(probe.width(), 8) << test::Describe(probe);
  EXPECT_GT(probe.height(), curves.Editor()->height() * 0.6) << test::Describe(probe);

  // The red channel, a saved curve chosen and the named-curves menu open.
  curves.Disarm();
  {
    test::TScriptedDialogs dialogs;
    dialogs.AnswerText("Warm contrast");
    curves.NamedMenuPick("save");
  }
  CreateNamedCurve("Soft fade", {"[[0,0.1],[1,0.92]]", "", "", "", ""});
  const QImage luma = test::Grab(curves.Editor());
  test::Click(curves.Channels(), curves.Channels()->ChipRects()[2].center());
  // The red channel's own curve replaces the four-point one across the plot.
  EXPECT_GT(test::ChangedBox(luma, test::Grab(curves.Editor())).width(), curves.Editor()->width() * 0.5);
  test::Click(curves.NamedMenu()->Button(), QPointF(15, 13));
  test::MoveMouse(curves.NamedMenu()->Menu(), QPointF(40, 14));
  test::Shoot(host.Form(), "curve-tab-named-menu");
  curves.NamedMenu()->Menu()->Close();
  curves.SetSession(nullptr);
  base.SetSession(nullptr);
}

}  // namespace
}  // namespace orvid
