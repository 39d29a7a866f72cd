// Pictures of the heal tool on a photo cropped to 16:9, in the real window: the grey bands above
// and below the kept picture take no spot; the one click on the picture makes the one spot.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "app/UFormMain.h"
#include "app/window/WindowCatalog.h"
#include "app/window/WindowDevelop.h"
#include "app/window/WindowHome.h"
#include "controls/UChipBar.h"
#include "core/UEditParams.h"
#include "fixtures/TempDir.h"
#include "fixtures/WindowPart.h"
#include "panels/UDevelopPanel.h"
#include "panels/USpotBinding.h"
#include "render/ui/UImageViewer.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

TEST(SpotCropLook, AHealClickInTheBandUnderA16To9CropPlacesNoSpot) {
  TWindowHome home;
  // A 2560 x 1600 photo; the crop keeps 2560 x 1440 of it, from 5 % to 95 % of its height.
  const std::string photo = home.Home().Photo("street.dng", test::ReadFile(std::string(ORVID_TEST_DATA) + "/photo_path.dng"));
  MakeCatalog("Street", {std::filesystem::path(photo).parent_path().string()});
  WriteDopEdit(photo, EmptyEditState()->Apply({TEditChange::Number("g.cropT", 0.05), TEditChange::Number("g.cropB", 0.95)}));
  TFormMain form;
  OpenInDevelop(form);
  TDevelopPanel& panel = test::Part<TDevelopPanel>(form, "Develop");
  TImageViewer& viewer = test::Part<TImageViewer>(form, "Viewer");
  panel.SetTab(TDevelopTab::dtRetouch);
  ASSERT_TRUE(test::Pump([&] { return !form.Edit().LookQueued(); }));
  const IGeometry geometry = viewer.GeometryForLinear();
  ASSERT_TRUE(geometry);
  const double w = geometry->OutputWidth(), h = geometry->OutputHeight();
  ASSERT_NEAR(w / h, 16.0 / 9.0, 0.01);
  TSpotBinding& spots = *form.Edit().SpotBinding();
  spots.Tools()->OnPick(TSpotBinding::kHealChip);
  ASSERT_TRUE(spots.Armed());

  const QPointF bottom = viewer.PictureToLocal(w * 0.6, h), below = bottom + QPointF(0, 12);
  ASSERT_LT(below.y(), viewer.height());
  test::Click(&viewer, below);
  test::Click(&viewer, viewer.PictureToLocal(w * 0.3, 0) - QPointF(0, 12));
  test::PumpEvents();
  EXPECT_TRUE(spots.Spots().empty());
  test::Click(&viewer, viewer.PictureToLocal(w * 0.35, h * 0.85));
  ASSERT_TRUE(test::Pump([&] { return !form.Edit().LookQueued(); }));
  ASSERT_EQ(spots.Spots().size(), 1u);
  EXPECT_LT(spots.Spots()[0].Y, 0.95);

  for (const auto& [language, code] : {std::pair{TAppLanguage::alEnglish, "en"}, std::pair{TAppLanguage::alGerman, "de"}}) {
    form.LanguageClick(static_cast<int>(language));
    test::PumpEvents();
    viewer.RefineTimerTick();
    test::PumpEvents();
    test::Shoot(&form, QString("spot-crop-") + code);
  }
  form.LanguageClick(static_cast<int>(TAppLanguage::alEnglish));
}

}  // namespace
}  // namespace orvid
