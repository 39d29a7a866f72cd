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
  bool taken = false;
  Qt::CursorShape cursor = Qt::ArrowCursor;
  curves.ViewerMouse(TOverlayMouseKind::omMove, 300, 300, taken, cursor);
  test::MoveMouse(host.Form(), {700, 740});
  test::Shoot(host.Form(), "curve-tab-photo");

  // The red channel, a saved curve chosen and the named-curves menu open.
  curves.Disarm();
  {
    test::TScriptedDialogs dialogs;
    dialogs.AnswerText("Warm contrast");
    curves.NamedMenuPick("save");
  }
  CreateNamedCurve("Soft fade", {"[[0,0.1],[1,0.92]]", "", "", "", ""});
  test::Click(curves.Channels(), curves.Channels()->ChipRects()[2].center());
  test::Click(curves.NamedMenu()->Button(), QPointF(15, 13));
  test::MoveMouse(curves.NamedMenu()->Menu(), QPointF(40, 14));
  test::Shoot(host.Form(), "curve-tab-named-menu");
  curves.NamedMenu()->Menu()->Close();
  curves.SetSession(nullptr);
  base.SetSession(nullptr);
}

}  // namespace
}  // namespace orvid
