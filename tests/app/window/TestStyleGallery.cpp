// The style gallery: its sample content, and the develop panel the switches put in.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include <string>
#include <vector>

#include "app/UBrandMark.h"
#include "app/UFormStyleGallery.h"
#include "controls/UOrvidSlider.h"
#include "controls/USwitch.h"
#include "core/UEditParams.h"
#include "panels/UDevelopPanel.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

// Builds the gallery form from a list of switches, shows it and checks the widgets that result.
// The helper here gathers the sliders of the host, and the first test pairs them by position with
// a table of expected rows. The second test runs several switch lists and checks whether a develop
// panel takes the place of the sliders. The last one passes three variants to the screenshot
// helper under fixed names. Each form is a local object, built anew for every switch list.
std::vector<TOrvidSlider*> Sliders(const TFormStyleGallery& g) {
  std::vector<TOrvidSlider*> list;
  // Qt lists only direct children here, in the order they were added, so a slider nested deeper
  // would be missed and a changed creation order would break the pairing with the rows.
  for (QObject* child : g.HostSliders()->children())
    if (auto* s = qobject_cast<TOrvidSlider*>(child)) list.push_back(s);
  return list;
}

TEST(StyleGallery, PlainMockUp) {
  TFormStyleGallery g({"-gallery"});
  ASSERT_TRUE(test::ShowActive(&g));
  EXPECT_EQ(g.windowTitle(), "Orvid - Style gallery");
  EXPECT_TRUE(g.ModeDevelop()->isChecked());
  EXPECT_FALSE(g.ModeLibrary()->isChecked());
  // The brand mark comes first on the bar, before the module buttons.
  EXPECT_LT(g.BrandLogo()->geometry().right(), g.ModeLibrary()->geometry().left());
  // QRect::right() is left + width - 1, so the + 1 lets the two buttons share one pixel column:
  // with the second button at 100, a right edge of 100 passes and 101 fails.
  EXPECT_LT(g.ModeLibrary()->geometry().right(), g.ModeDevelop()->geometry().left() + 1);
  EXPECT_TRUE(g.ButtonExport()->isDefault());

  // Four sliders, one below the other, with the ranges, steps and colours of their keys' rows.
  const auto sliders = Sliders(g);
  // Must stop the test on a mismatch, because the loop below indexes four sliders.
  ASSERT_EQ(sliders.size(), 4u);
  struct TRow {
    const char* caption;
    const TEditKeyDef* key;
    int decimals;
  };
  // Range, default, step and track colours are read from the key table, so a change there needs no
  // edit here; captions and decimals are written out.
  const TRow rows[] = {{"Temperatura", FindEditKey("wbKelvin"), 0},
                       {"Tinta", FindEditKey("wbTint"), 0},
                       {"Esposizione", FindEditKey("exposure"), 2},
                       {"Contrasto", FindEditKey("contrast"), 0}};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(rows[i].caption);
    ASSERT_NE(rows[i].key, nullptr);
    EXPECT_EQ(sliders[i]->Caption().toStdString(), rows[i].caption);
    EXPECT_EQ(sliders[i]->Min(), rows[i].key->Min);
    EXPECT_EQ(sliders[i]->Max(), rows[i].key->Max);
    EXPECT_EQ(sliders[i]->Value(), rows[i].key->Default);
    EXPECT_EQ(sliders[i]->Step(), rows[i].key->Step);
    EXPECT_EQ(sliders[i]->TrackFrom(), rows[i].key->TrackFrom);
    EXPECT_EQ(sliders[i]->TrackTo(), rows[i].key->TrackTo);
    EXPECT_EQ(sliders[i]->Decimals(), rows[i].decimals);
    EXPECT_TRUE(sliders[i]->isVisible());
    if (i > 0) {
      // Touching is allowed, overlapping is not: after a slider at y 10 with height 30, the next
      // must start at 40 or lower down.
      EXPECT_GE(sliders[i]->y(), sliders[i - 1]->y() + sliders[i - 1]->height());
    }
  }

  // The sample controls: a selected file of four, five folders with two levels open, the rest.
  EXPECT_EQ(g.ListFilmstrip()->count(), 4);
  EXPECT_EQ(g.ListFilmstrip()->currentRow(), 0);
  EXPECT_EQ(g.TreeFolders()->topLevelItemCount(), 2);
  EXPECT_TRUE(g.TreeFolders()->topLevelItem(0)->isExpanded());
  EXPECT_TRUE(g.TreeFolders()->topLevelItem(1)->isExpanded());
  // Counts each top-level item plus its direct children, so two roots and a total of 5 mean three
  // subfolders; deeper levels would not be counted.
  int folders = 0;
  for (int i = 0; i < g.TreeFolders()->topLevelItemCount(); ++i)
    folders += 1 + g.TreeFolders()->topLevelItem(i)->childCount();
  EXPECT_EQ(folders, 5);
  EXPECT_TRUE(g.findChild<QCheckBox*>("CheckAutoWB")->isChecked());
  EXPECT_TRUE(g.findChild<QRadioButton*>("RadioBayer")->isChecked());
  EXPECT_FALSE(g.findChild<QRadioButton*>("RadioXTrans")->isChecked());
  EXPECT_EQ(g.findChild<QComboBox*>("ComboProfile")->currentIndex(), 0);
  EXPECT_FALSE(g.findChild<QLineEdit*>("EditName")->text().isEmpty());
  EXPECT_TRUE(g.SwitchGrid()->IsChecked());
  EXPECT_EQ(g.findChild<QProgressBar*>("ProgressDemo")->value(), 60);
  EXPECT_EQ(g.DevelopPanel(), nullptr);
  EXPECT_FALSE(g.LabelStatus()->text().isEmpty());
}

TEST(StyleGallery, DevelopSwitchesPutARealPanelIn) {
  struct TCase {
    std::vector<std::string> args;
    bool panel;
    std::string target;
  };
  // The second case expects a slash and capitals to work like "-develop".
  const TCase cases[] = {
      {{"-gallery", "-develop-mask"}, false, ""},  // without "develop" nothing changes
      {{"-gallery", "/DEVELOP"}, true, "g"},
      {{"-gallery", "-develop", "-develop-mask"}, true, MaskScope(1)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.args.back());
    TFormStyleGallery g(c.args);
    ASSERT_TRUE(test::ShowActive(&g));
    // Ends the whole test on a mismatch, which keeps the dereference below from meeting a null
    // panel.
    ASSERT_EQ(g.DevelopPanel() != nullptr, c.panel);
    EXPECT_EQ(g.HostSliders()->isVisible(), !c.panel);
    if (!c.panel) continue;
    TDevelopPanel& panel = *g.DevelopPanel();
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(panel.geometry(), g.PanelRight()->rect()) << "fills the panel, no padding";
    // Both masks are expected with "-develop" alone too; the mask switch changes only the target,
    // from "g" to the scope of mask 1.
    ASSERT_EQ(panel.Masks().size(), 2u);
    EXPECT_EQ(panel.Masks()[0].Id, 1);
    EXPECT_EQ(panel.Masks()[0].Name, "Cielo");
    EXPECT_EQ(panel.Masks()[1].Id, 2);
    EXPECT_EQ(panel.Masks()[1].Name, "");
    EXPECT_EQ(panel.Target(), c.target);
  }
}

TEST(StyleGalleryLook, PlainDevelopAndMask) {
  const std::pair<std::vector<std::string>, const char*> shots[] = {
      {{"-gallery"}, "gallery"},
      {{"-gallery", "-develop"}, "gallery-develop"},
      {{"-gallery", "-develop", "-develop-mask"}, "gallery-develop-mask"}};
  for (const auto& [args, name] : shots) {
    TFormStyleGallery g(args);
    ASSERT_TRUE(test::ShowActive(&g));
    test::Shoot(&g, name);
  }
}

}  // namespace
}  // namespace orvid
