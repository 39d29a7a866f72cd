// Screenshots for a person to look at: the detail tab with the 100 % chip, the geometry tab with
// a mirror selected and the angle at +2.5, the lens section with its information line, the lens
// picker filtered, and the viewer in crop mode on a real photo with a 3:2 crop and a straighten
// line being drawn.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>

#include "BindingRig.h"
#include "GeometryViewerHost.h"
#include "controls/UChipBar.h"
#include "controls/UOrvidSlider.h"
#include "fixtures/TestRaw.h"
#include "panels/UDetailBinding.h"
#include "panels/UFormLensPicker.h"
#include "panels/ULensBinding.h"
#include "panels/UPanelSection.h"
#include "uikit/ShotCheck.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

TEST(DetailGeometryShots, DetailGeometryAndLensTabs) {
  test::TFormHost host(QSize(3 * 330, 1000));
  auto* back = new TOrvidControl;
  host.Dock(back, TAlign::Client);
  TEditSession session(EmptyEditState(), 200);
  session.Apply("x", {},
                {TEditChange::Number("g.sharpAmount", 60), TEditChange::Number("g.sharpRadius", 1.4),
                 TEditChange::Number("g.noiseLum", 20), TEditChange::Number("g.flipH", 1),
                 TEditChange::Number("g.angle", 2.5), TEditChange::Number("g.perspV", 12),
                 TEditChange::Number("g.lensManDist", -8)},
                "");
  std::vector<TDevelopPanel*> panels;
  for (int i = 0; i < 3; ++i) {
    auto* panel = new TDevelopPanel(back);
    panel->SetBounds(i * 330, 0, 320, 1000);
    panel->show();
    panels.push_back(panel);
  }
  TDetailBinding detail(panels[0]);
  detail.SetSession(&session);
  panels[0]->SetTab(TDevelopTab::dtDetail);
  TGeometryBinding geometry(panels[1]);
  geometry.SetSession(&session);
  geometry.SetSourceSize(1216, 912);
  panels[1]->SetTab(TDevelopTab::dtGeometry);
  TLensBinding lens(panels[2]);
  lens.SetSession(&session);
  lens.SetPhotoPath(std::string(ORVID_TEST_DATA) + "/KODAK_C330.raw");
  panels[2]->SetTab(TDevelopTab::dtGeometry);
  test::PumpEvents();
  const QImage geometryTop = test::Grab(panels[2]);
  panels[2]->FocusTo("geometry/lens");
  EXPECT_DOUBLE_EQ(geometry.Sliders()[0]->Value(), 2.5);
  test::Shoot(host.Form(), "develop-detail-geometry-lens");
  // The detail and geometry tabs differ below the tab row, and the third panel moved to the lens
  // section.
  const QRectF body(0, 80, 320, 900);
  EXPECT_GT(test::ChangedBox(test::Grab(panels[0]), test::Grab(panels[1]), body).height(), 300);
  EXPECT_FALSE(test::ChangedBox(geometryTop, test::Grab(panels[2])).isEmpty());
  detail.SetSession(nullptr);
  geometry.SetSession(nullptr);
  lens.SetSession(nullptr);
}

TEST(LensPickerLook, Filtered) {
  const TLensfunDb* db = LensfunDatabase();
  ASSERT_NE(db, nullptr) << "the lensfun data of the system are needed";
  TLfCamera camera;
  const bool hasCamera = db->FindCamera("Canon", "Canon EOS 5D Mark II", camera);
  TFormLensPicker form(*db, camera, hasCamera, "Canon EOS 5D Mark II");
  form.FillList("");
  form.FSearch->setText("35 f/2");
  if (form.FList->count() > 1) form.FList->setCurrentRow(1);
  ASSERT_TRUE(test::ShowActive(&form));
  test::Shoot(&form, "lens-picker-filtered");
}

TEST(DetailGeometryShots, ViewerCropModeOnARealPhoto) {
  const ILinearImage linear = test::DevelopedTestRaw();
  ASSERT_TRUE(linear);
  test::TPanelRig rig;
  rig.host.Form()->resize(1200, 800);
  rig.host.Layout()->SetAlign(rig.panel, TAlign::Right);
  rig.panel->resize(330, rig.panel->height());
  auto* viewer = new TImageViewer;
  rig.host.Dock(viewer, TAlign::Client);
  TGeometryBinding binding(rig.panel);
  binding.SetSession(&rig.session);
  test::TGeometryViewerHost wiring(rig.panel, viewer, &binding, linear);
  rig.panel->SetTab(TDevelopTab::dtGeometry);
  binding.Shapes()->OnPick(3);  // 3:2
  rig.Later();
  binding.Sliders()[0]->SetValue(2.5);
  test::PumpEvents();
  const TRectD crop = binding.CropRectPx();
  EXPECT_NEAR(crop.Width() / crop.Height(), 1.5, 1e-6);
  // A straighten line held down (Ctrl + drag) along the picture.
  const QPointF a = viewer->PictureToLocal(crop.L + crop.Width() * 0.15, crop.T + crop.Height() * 0.6);
  const QPointF b = viewer->PictureToLocal(crop.L + crop.Width() * 0.85, crop.T + crop.Height() * 0.52);
  viewer->RefineTimerTick();
  const QImage idle = test::Grab(viewer);
  test::PressMouse(viewer, a, Qt::LeftButton, Qt::ControlModifier);
  test::MoveMouse(viewer, (a + b) / 2, Qt::ControlModifier);
  test::MoveMouse(viewer, b, Qt::ControlModifier);
  viewer->RefineTimerTick();
  test::Shoot(rig.host.Form(), "develop-viewer-crop");
  // The line is drawn through its ends and its middle.
  const QImage held = test::Grab(viewer);
  for (const QPointF& p : {a + (b - a) * 0.1, (a + b) / 2, a + (b - a) * 0.9})
    EXPECT_FALSE(test::ChangedBox(idle, held, QRectF(p - QPointF(4, 4), QSizeF(8, 8))).isEmpty())
        << p.x() << "," << p.y();
  test::ReleaseMouse(viewer, b, Qt::LeftButton, Qt::ControlModifier);
  binding.SetSession(nullptr);
}

}  // namespace
}  // namespace orvid
