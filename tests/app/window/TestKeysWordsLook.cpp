// Pictures of the real window in German and French, for a person to look at: the strip's sort
// menu and filter panel, the mask tools with the brush and the linear gradient chosen, a
// straighten step in the history, and the words of the menus, the preferences, the name prompts,
// the copy and sync dialogs, the import report and a preset's tile.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/UFormMain.h"
#include "app/UFormPreferences.h"
#include "app/window/WindowCatalog.h"
#include "app/window/WindowHome.h"
#include "controls/UChipBar.h"
#include "controls/UMenuButton.h"
#include "controls/UOrvidSlider.h"
#include "core/UEditState.h"
#include "fixtures/TiffBuilder.h"
#include "fixtures/WindowPart.h"
#include "panels/UDevelopBinding.h"
#include "panels/UDevelopPanel.h"
#include "panels/UGeometryBinding.h"
#include "panels/UMaskBinding.h"
#include "presets/UPresetImport.h"
#include "presets/UPresets.h"
#include "presets/ui/UFormImportReport.h"
#include "presets/ui/UPresetPanel.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

// The second member ends each picture's name, as in "keys-sort-menu-de". English is missing here
// because both tests go back to it after their last loop.
const std::pair<TAppLanguage, const char*> kLanguages[] = {{TAppLanguage::alGerman, "de"},
                                                           {TAppLanguage::alFrench, "fr"}};

// No test here asserts anything; the result is the pictures. `home` is declared before `form`, so
// the window is destroyed first, while the folder and catalogue it was opened on still have their
// owner.
struct TLookWindow {
  TWindowHome home;
  std::unique_ptr<TFormMain> form;

  TLookWindow() {
    // Writes a.jpg, b.jpg and c.jpg with 60, 100 and 140 as the first colour value, so the three
    // thumbnails can be told apart.
    for (int i = 0; i < 3; ++i)
      home.Home().Photo(std::string(1, static_cast<char>('a' + i)) + ".jpg",
                        test::MakeJpeg(480, 320, static_cast<std::uint8_t>(60 + 40 * i), 120, 90));
    // The catalogue has to exist before the window is built, since nothing later tells the window
    // to open one; the wait below is for the photo it then shows by itself.
    MakeCatalog("Look", {PhotosFolder(home)});
    form = std::make_unique<TFormMain>();
    form->resize(1280, 800);
    test::ShowActive(form.get());
    test::Pump([&] { return form->Shown().State() == phReady; }, 20000);
  }
  // The photo may be ready already from the library module, so readiness alone would end the wait
  // too soon; the bound session is what the mask and geometry steps edit.
  void Develop() const {
    form->SelectModule(TAppModule::amDevelop);
    test::Pump([&] { return form->Shown().State() == phReady && form->Edit().BoundSession() != nullptr; }, 20000);
  }
};

// One window serves both languages and is relabelled while open. Each popup is closed before the
// next one opens, or it would cover the following picture.
TEST(KeysWordsLook, StripPopupsMenusAndDialogs) {
  TLookWindow w;
  TFormMain& form = *w.form;
  TMenuButton& sort = test::Part<TMenuButton>(form, "SortMenu");
  for (const auto& [language, code] : kLanguages) {
    form.LanguageClick(static_cast<int>(language));
    test::PumpEvents();
    sort.ButtonClick();
    test::PumpEvents();
    test::Shoot(&form, QString("keys-sort-menu-") + code);
    test::PressKey(&form, Qt::Key_Escape);
    test::Shoot(&form, QString("keys-sort-menu-escaped-") + code);
    test::Part<QPushButton>(form, "FilterButton").click();
    test::PumpEvents();
    test::Shoot(&form, QString("keys-filter-panel-") + code);
    test::PressKey(&form, Qt::Key_Escape);
    // The filmstrip's menu and the main menu: one verb for the virtual copy.
    form.StripContextMenu(0, QPointF(60, 40));
    test::PumpEvents();
    test::Shoot(&form, QString("words-strip-menu-") + code);
    test::PressKey(&form, Qt::Key_Escape);
    // popup() returns at once, where exec() would block, so the picture can be taken while the
    // menu is up. The menu is a window of its own and is shot itself instead of the form.
    if (auto* menu = form.findChild<QMenu*>("PopupMain")) {
      menu->popup(form.MainMenuPoint());
      test::PumpEvents();
      test::Shoot(menu, QString("words-main-menu-") + code);
      menu->close();
    }
    // The preferences' performance page, the copy dialog and the snapshot's name prompt.
    {
      // The handler is set before the click because the dialog is modal: the click returns only
      // once the handler has closed it. The braces end this driver before the next dialog gets its
      // own.
      test::TModalDriver driver;
      // `code` is a structured binding, which C++17 lambdas cannot capture through [&]; the
      // init-capture copies it.
      driver.Then([&, code = code](QWidget* d) {
        auto* prefs = qobject_cast<TFormPreferences*>(d);
        const auto& s = prefs->Sections();
        // The list's rows follow Sections(), so the position found is the row: an entry at begin()
        // + 2 selects row 2.
        prefs->ListSections()->setCurrentRow(static_cast<int>(std::find(s.begin(), s.end(), "performance") - s.begin()));
        test::PumpEvents();
        test::Shoot(d, QString("words-prefs-performance-") + code);
        d->close();
      });
      form.MenuPreferencesClick();
    }
    {
      test::TModalDriver driver;
      driver.Then([&, code = code](QWidget* d) {
        test::Shoot(d, QString("words-copy-") + code);
        d->close();
      });
      form.MenuCopyEditsClick();
    }
  }
  form.LanguageClick(static_cast<int>(TAppLanguage::alEnglish));
}

TEST(KeysWordsLook, MaskToolsStraightenPromptsAndPresets) {
  TLookWindow w;
  TFormMain& form = *w.form;
  w.Develop();
  auto& panel = test::Part<TDevelopPanel>(form, "Develop");
  TMaskBinding& masks = *form.Edit().MaskBinding();
  panel.SetTab(TDevelopTab::dtMasks);
  for (const auto& [language, code] : kLanguages) {
    form.LanguageClick(static_cast<int>(language));
    test::PumpEvents();
    // The chip rectangles are asked for again at each click, as translated captions can change the
    // chips' widths and move their centres.
    test::Click(masks.Tools(), masks.Tools()->ChipRects()[TMaskBinding::kToolBrush].center());
    test::PumpEvents();
    test::Shoot(&form, QString("masks-brush-") + code);
    test::Click(masks.Tools(), masks.Tools()->ChipRects()[TMaskBinding::kToolLinear].center());
    test::PumpEvents();
    test::Shoot(&form, QString("masks-linear-") + code);
    test::Click(masks.Tools(), masks.Tools()->ChipRects()[TMaskBinding::kToolLinear].center());
  }

  // A typed straighten angle, its history step and the undo item.
  panel.SetTab(TDevelopTab::dtGeometry);
  form.LeftTabPicked(2);
  // Set once, ahead of the loop, so that both languages show the same single step and only its
  // words differ.
  form.Edit().GeoBinding()->Sliders()[0]->SetValue(2.5);
  for (const auto& [language, code] : kLanguages) {
    form.LanguageClick(static_cast<int>(language));
    test::PumpEvents();
    test::Shoot(&form, QString("words-straighten-") + code);
    if (auto* menu = form.findChild<QMenu*>("PopupMain")) {
      menu->popup(form.MainMenuPoint());
      test::PumpEvents();
      test::Shoot(menu, QString("words-straighten-menu-") + code);
      menu->close();
    }
  }

  // The name prompts of a snapshot and of a new preset.
  for (const auto& [language, code] : kLanguages) {
    form.LanguageClick(static_cast<int>(language));
    test::TModalDriver driver;
    driver.Then([&, code = code](QWidget* d) {
      test::Shoot(d, QString("words-snapshot-prompt-") + code);
      d->close();
    });
    // Returns after the handler has closed the prompt with no name typed, so the next language
    // meets the same empty prompt.
    form.SnapshotNew();
  }
  for (const auto& [language, code] : kLanguages) {
    form.LanguageClick(static_cast<int>(language));
    test::TModalDriver driver;
    driver.Then([&, code = code](QWidget* d) {
      test::Shoot(d, QString("words-preset-prompt-") + code);
      d->close();
    });
    form.PresetNew();
  }

  // Sync, and an import report that left the vignette out.
  for (const auto& [language, code] : kLanguages) {
    form.LanguageClick(static_cast<int>(language));
    {
      test::TModalDriver driver;
      driver.Then([&, code = code](QWidget* d) {
        test::Shoot(d, QString("words-sync-") + code);
        d->close();
      });
      form.MenuSyncEditsClick();
    }
    // The result and its saved counterpart are filled in by hand, with no preset file read. They
    // have to agree: one collection of the same name on both sides, holding one preset, hence 1
    // stored.
    TImportResult loose;
    TPresetImportInfo info{"Lightroom XMP", 3, 1, {"vignette", "lut"}};
    loose.Collections.push_back({std::string(kDefaultCollection), {TImportedPreset{"Warm", {}, info, false}}, true});
    TImportSaved saved;
    saved.Collections.push_back({std::string(kDefaultCollection), 1, 0, {}});
    saved.Stored = 1;
    test::TModalDriver driver;
    driver.Then([&, code = code](QWidget* d) {
      test::Shoot(d, QString("words-import-") + code);
      d->close();
    });
    TFormImportReport::Execute({loose}, saved);
  }

  // A custom preset whose name fits its tile, applied: the tile and the amount's title.
  TEditSnapshot snapshot;
  snapshot.Groups = MakeEditGroups({TEditGroup::egTone});
  snapshot.Values = {TSnapshotValue{"g.exposure", TEditValue{TEditValueKind::evNumber, 0.3, {}}}};
  // This stores the preset without going through the panel, which is why the panel has to Reload()
  // before its tile can appear.
  CreateCustomPreset(TPresetCategory::pcCustom, "Sommerlicht", "test", snapshot);
  form.LeftTabPicked(0);
  if (TPresetPanel* presets = form.Presets()) {
    presets->Reload();
    // The first line edit found in the panel is taken as its search box. "Sommer" matches the
    // start of "Sommerlicht", and a preset's name is not translated, so the filter holds for both
    // languages.
    if (auto* search = presets->findChild<QLineEdit*>()) search->setText("Sommer");
    for (const auto& [language, code] : kLanguages) {
      form.LanguageClick(static_cast<int>(language));
      test::PumpEvents();
      test::Shoot(presets, QString("words-preset-tile-") + code);
    }
  }
  form.LanguageClick(static_cast<int>(TAppLanguage::alEnglish));
}

}  // namespace
}  // namespace orvid
