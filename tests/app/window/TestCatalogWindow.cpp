#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <functional>
#include <map>
#include <sys/stat.h>

#include "app/UFormMain.h"
#include "app/ULibraryCatalog.h"
#include "app/window/WindowCatalog.h"
#include "app/window/WindowDevelop.h"
#include "app/window/WindowHome.h"
#include "controls/UOrvidSlider.h"
#include "core/UCatalogDb.h"
#include "core/UCatalogManager.h"
#include "core/UDopFile.h"
#include "core/UEditGroups.h"
#include "core/UErrorCause.h"
#include "core/UFolderIndex.h"
#include "core/UVirtualCopy.h"
#include "fixtures/TiffBuilder.h"
#include "fixtures/WindowPart.h"
#include "panels/UDevelopBinding.h"
#include "panels/UDevelopPanel.h"
#include "panels/UFolderTreeBinder.h"
#include "panels/ULibraryInfo.h"
#include "panels/UMetadataView.h"
#include "render/UPhotoLoader.h"
#include "uikit/ScriptedDialogs.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

namespace fs = std::filesystem;

std::string CatalogFile(const std::string& name) { return TCatalogManager::DefaultFolder() + "/" + name + ".json"; }

std::vector<std::string> Names(const std::vector<std::string>& paths) {
  std::vector<std::string> names;
  for (const std::string& p : paths) names.push_back(fs::path(p).filename().string());
  return names;
}

std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CatalogWindow, WithoutCatalogueOnlyANewOneCanBeMade) {
  TWindowHome home;
  TFormMain form;
  EXPECT_EQ(form.Catalog()->Index(), nullptr);
  EXPECT_FALSE(test::Part<QLabel>(form, "LabelEmpty").isHidden());
  EXPECT_EQ(test::Part<QLabel>(form, "LabelEmpty").text(), "No catalogues yet.\nUse + to create one.");
  EXPECT_FALSE(test::Part<QComboBox>(form, "ComboCatalog").isEnabled());
  EXPECT_TRUE(test::Part<QPushButton>(form, "ButtonCatalogNew").isEnabled());
  for (QPushButton* b :
       {&test::Part<QPushButton>(form, "ButtonCatalogMenu"), &test::Part<QPushButton>(form, "ButtonAddFolder"),
        &test::Part<QPushButton>(form, "ButtonRemoveFolder")})
    EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
  EXPECT_FALSE(form.MenuItem("MenuRefresh")->isEnabled());
  EXPECT_FALSE(form.MenuItem("MenuAddFolder")->isEnabled());
  EXPECT_EQ(test::Part<QLabel>(form, "LabelFolder").text(), "No folder selected");
  EXPECT_EQ(test::Part<TFilmstrip>(form, "Filmstrip").Count(), 0);
  EXPECT_EQ(AppSettings().CatalogName(), "");
  EXPECT_EQ(Status(form), "Module: Library");
}

TEST(CatalogWindow, NewCatalogueThenFoldersAddedAndRemoved) {
  TWindowHome home;
  const std::string a = home.Home().Photo("a.jpg", test::MakeJpeg(12, 8, 200, 40, 40));
  home.Home().Photo("b.jpg", test::MakeJpeg(8, 12));
  home.Home().Photo("notes.txt", "not a photo");
  const std::string folder = PhotosFolder(home);
  TFormMain form;
  ASSERT_TRUE(test::ShowActive(&form));
  test::TScriptedDialogs dialogs;

  // A name the validator refuses cannot be confirmed; a good one makes and opens the catalogue.
  dialogs.AnswerText("bad/name").AnswerText("Trip");
  form.NewCatalogClick();
  EXPECT_EQ(form.Catalog()->Index(), nullptr);
  EXPECT_EQ(dialogs.Calls()[0].Error, LocText("catalog.error.invalidChars"));
  form.NewCatalogClick();
  EXPECT_EQ(dialogs.Calls()[1].Title, "New catalogue");
  EXPECT_EQ(dialogs.Calls()[1].OkCaption, "Create");
  ASSERT_NE(form.Catalog()->Index(), nullptr);
  EXPECT_NE(form.Catalog()->Db(), nullptr);
  EXPECT_EQ(Status(form), "Catalogue created: Trip");
  EXPECT_EQ(test::Part<QComboBox>(form, "ComboCatalog").currentText(), "Trip");
  EXPECT_EQ(AppSettings().CatalogName(), "Trip");
  EXPECT_TRUE(test::Part<QPushButton>(form, "ButtonAddFolder").isEnabled());
  EXPECT_TRUE(form.MenuItem("MenuAddFolder")->isEnabled());
  EXPECT_EQ(test::Part<QLabel>(form, "LabelEmpty").text(), "No folders yet.\nUse + to add a photo folder.");
  EXPECT_FALSE(test::Part<QLabel>(form, "LabelEmpty").isHidden());

  // The chosen folder (with a trailing separator) is listed in its normal form, chosen in the
  // tree and shown in the strip; the first photo is shown.
  dialogs.AnswerFolder(folder + "/");
  form.AddFolderClick();
  EXPECT_EQ(dialogs.Calls()[2].Title, "Choose a photo folder");
  EXPECT_EQ(Status(form), "Folder added: " + folder);
  EXPECT_EQ(form.Catalog()->Index()->Folders(), std::vector<std::string>{folder});
  EXPECT_EQ(form.Binder()->SelectedPath(), folder);
  EXPECT_EQ(form.StripModel().FolderPath(), folder);
  EXPECT_EQ(Names(form.StripModel().Files()), (std::vector<std::string>{"a.jpg", "b.jpg"}));
  EXPECT_EQ(test::Part<TFilmstrip>(form, "Filmstrip").Count(), 2);
  EXPECT_EQ(test::Part<QLabel>(form, "LabelFolder").text(), "photos  \u2013  2 photos");
  EXPECT_TRUE(test::Part<QLabel>(form, "LabelEmpty").isHidden());
  EXPECT_EQ(form.PhotoPath(), a);
  // Saved at once, with the folder as the one last shown.
  {
    TFolderIndex saved(CatalogFile("Trip"));
    saved.Load();
    EXPECT_EQ(saved.Folders(), std::vector<std::string>{folder});
    EXPECT_EQ(saved.LastFolder(), folder);
  }

  dialogs.AnswerFolder(folder);
  form.AddFolderClick();
  EXPECT_EQ(Status(form), "Folder already in the catalogue: " + folder);
  EXPECT_EQ(form.Catalog()->Index()->Folders().size(), 1u);

  // Delete in the tree: nothing chosen asks to choose; a confirmed removal keeps the files.
  test::Part<QTreeWidget>(form, "TreeFolders").setCurrentItem(nullptr);
  test::Part<QTreeWidget>(form, "TreeFolders").clearSelection();
  test::PressKey(&test::Part<QTreeWidget>(form, "TreeFolders"), Qt::Key_Delete);
  EXPECT_EQ(Status(form), "Select a folder to remove");
  ASSERT_TRUE(form.Binder()->SelectPath(folder));
  dialogs.AnswerConfirm(false).AnswerConfirm(true);
  test::PressKey(&test::Part<QTreeWidget>(form, "TreeFolders"), Qt::Key_Delete);
  EXPECT_EQ(form.Catalog()->Index()->Folders().size(), 1u);
  test::PressKey(&test::Part<QTreeWidget>(form, "TreeFolders"), Qt::Key_Delete);
  ASSERT_EQ(dialogs.Calls().size(), 6u);
  EXPECT_EQ(dialogs.Calls()[5].Text, "Remove \u201cphotos\u201d from the catalogue \u201cTrip\u201d?\n"
                                     "Only the reference is removed; the files stay where they are.");
  EXPECT_EQ(Status(form), "Removed from the catalogue (files are not touched): " + folder);
  EXPECT_TRUE(form.Catalog()->Index()->Folders().empty());
  EXPECT_TRUE(test::Exists(a));
  EXPECT_EQ(form.StripModel().FolderPath(), "");
  EXPECT_EQ(test::Part<TFilmstrip>(form, "Filmstrip").Count(), 0);
  EXPECT_EQ(form.PhotoPath(), "");
  EXPECT_EQ(test::Part<QLabel>(form, "LabelFolder").text(), "No folder selected");

  // The add-folder item belongs to the library module.
  form.SelectModule(TAppModule::amDevelop);
  EXPECT_FALSE(form.MenuItem("MenuAddFolder")->isEnabled());
  EXPECT_TRUE(test::Part<QPushButton>(form, "ButtonAddFolder").isEnabled());
}

TEST(CatalogWindow, CatalogueAndIndexStatesAtOpening) {
  struct TCase {
    const char* Name;
    std::function<void(const std::string& catalogFile, const std::string& dbFile)> Spoil;
    const char* Status;  // its start; the module's status when nothing was reported
    bool HasDb;
  };
  const TCase cases[] = {
      {"sound", [](const std::string&, const std::string&) {}, "Module: Library", true},
      {"index too new",
       [](const std::string&, const std::string& db) {
         TCatalogDb index(db);
         index.Open();
         index.ExecSQL("PRAGMA user_version = 99");
       },
       "The catalogue index was made by a newer version of Orvid and will not be used", false},
      {"index damaged", [](const std::string&, const std::string& db) { test::WriteFile(db, std::string(8192, 'x')); },
       "The catalogue index was damaged and has been recreated; a copy was kept (.damaged)", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TWindowHome home;
    home.Home().Photo("a.jpg", test::MakeJpeg(8, 8));
    MakeCatalog("Trip", {PhotosFolder(home)});
    const std::string list = CatalogFile("Trip"), db = TCatalogDb::DatabaseFileFor(list);
    c.Spoil(list, db);
    const std::string dbBytes = test::Exists(db) ? test::ReadFile(db) : std::string();
    {
      TFormMain form;
      EXPECT_EQ(Status(form).rfind(c.Status, 0), 0u) << Status(form);
      ASSERT_NE(form.Catalog()->Index(), nullptr);
      EXPECT_EQ(form.Catalog()->Db() != nullptr, c.HasDb);
      EXPECT_EQ(test::Part<QComboBox>(form, "ComboCatalog").currentText(), "Trip");
      EXPECT_EQ(AppSettings().CatalogName(), "Trip");
      // Photos can be browsed in every state.
      EXPECT_EQ(test::Part<TFilmstrip>(form, "Filmstrip").Count(), 1);
    }
    const std::vector<std::string> files = ListFolder(TCatalogManager::DefaultFolder());
    auto has = [&](const std::string& prefix) {
      return std::any_of(files.begin(), files.end(), [&](const std::string& f) { return f.rfind(prefix, 0) == 0; });
    };
    if (std::string(c.Name) == "index too new") {
      EXPECT_EQ(test::ReadFile(db), dbBytes);  // left to the newer program, byte for byte
      EXPECT_NE(home.Log().find("ERROR status: status.indexTooNew"), std::string::npos);
    }
    if (std::string(c.Name) == "index damaged") {
      EXPECT_TRUE(has("Trip.db.damaged-")) << testing::PrintToString(files);
      TFormMain again;  // the new index opens without a word
      EXPECT_EQ(Status(again), "Module: Library");
      EXPECT_NE(again.Catalog()->Db(), nullptr);
    }
  }
}

TEST(CatalogWindow, ListSpoiledWhileListedOpensEmptyAndKeepsACopy) {
  TWindowHome home;
  MakeCatalog("Home", {});
  MakeCatalog("Trip", {home.Home().dir.Path()});
  AppSettings().SetCatalogName("Home");
  TFormMain form;
  ASSERT_EQ(test::Part<QComboBox>(form, "ComboCatalog").count(), 2);
  EXPECT_EQ(test::Part<QComboBox>(form, "ComboCatalog").currentText(), "Home");
  const std::string spoiled = "{\"folders\": [";
  test::WriteFile(CatalogFile("Trip"), spoiled);
  test::Part<QComboBox>(form, "ComboCatalog").setCurrentIndex(1);
  ASSERT_NE(form.Catalog()->Index(), nullptr);
  EXPECT_EQ(form.Catalog()->Index()->Name(), "Trip");
  EXPECT_TRUE(form.Catalog()->Index()->Folders().empty());
  EXPECT_EQ(Status(form).rfind("Catalogue unreadable, opened empty; a copy was kept (.bad): ", 0), 0u) << Status(form);
  EXPECT_EQ(test::ReadFile(CatalogFile("Trip") + ".bad"), spoiled);
  EXPECT_EQ(AppSettings().CatalogName(), "Trip");
}

TEST(CatalogWindow, CatalogueRenamedAndDeleted) {
  TWindowHome home;
  MakeCatalog("Trip", {});
  TFormMain form;
  test::TScriptedDialogs dialogs;
  // The same name and a cancel change nothing, not even the status.
  form.SetStatusKey("status.removeSelect");
  dialogs.AnswerText("Trip").AnswerText(std::nullopt);
  form.RenameCatalogClick();
  form.RenameCatalogClick();
  EXPECT_EQ(Status(form), "Select a folder to remove");
  // Letter case alone is a new name.
  dialogs.AnswerText("TRIP");
  form.RenameCatalogClick();
  EXPECT_EQ(dialogs.Calls()[2].DefaultText, "Trip");
  EXPECT_EQ(dialogs.Calls()[2].Error, "");
  EXPECT_EQ(Status(form), "Catalogue renamed: TRIP");
  EXPECT_EQ(test::Part<QComboBox>(form, "ComboCatalog").currentText(), "TRIP");
  EXPECT_EQ(AppSettings().CatalogName(), "TRIP");
  EXPECT_TRUE(test::Exists(CatalogFile("TRIP")));
  EXPECT_FALSE(test::Exists(CatalogFile("Trip")));
  EXPECT_NE(form.Catalog()->Db(), nullptr);  // reopened

  // Filling the list by program opens nothing.
  form.FillCatalogCombo("trip");
  EXPECT_EQ(test::Part<QComboBox>(form, "ComboCatalog").currentText(), "TRIP");
  EXPECT_EQ(Status(form), "Catalogue renamed: TRIP");

  dialogs.AnswerConfirm(true);
  form.DeleteCatalogClick();
  EXPECT_EQ(Status(form), "Catalogue deleted (photos untouched): TRIP");
  EXPECT_EQ(form.Catalog()->Index(), nullptr);
  EXPECT_FALSE(test::Exists(CatalogFile("TRIP")));
  EXPECT_EQ(test::Part<QLabel>(form, "LabelEmpty").text(), "No catalogues yet.\nUse + to create one.");
  EXPECT_EQ(test::Part<QComboBox>(form, "ComboCatalog").count(), 0);
  EXPECT_FALSE(test::Part<QPushButton>(form, "ButtonAddFolder").isEnabled());
  EXPECT_EQ(AppSettings().CatalogName(), "");
}

// A settings file the user made read-only is kept as it is, and each save it refuses says why,
// in the language shown: when the catalogue opens, when the language changes.
TEST(CatalogWindow, ReadOnlySettingsSayWhyTheyAreNotSaved) {
  TWindowHome home;
  MakeCatalog("Trip", {});
  const std::string settings = AppSettings().FileName();
  const std::string kept = test::ReadFile(settings);
  ASSERT_EQ(::chmod(settings.c_str(), 0444), 0);
  TFormMain form;
  EXPECT_EQ(Status(form),
            "Could not save the settings: “settings.json”: Access is denied: you do not have permission for this file or "
            "folder.");
  form.LanguageClick(4);
  ASSERT_EQ(Localizer().Language(), TAppLanguage::alGerman);
  EXPECT_EQ(Status(form), LocFormat("status.settingsSaveFailed",
                                    LocFormat("error.onFile", "settings.json", LocText("cause.noAccess"))));
  EXPECT_NE(Status(form).find("settings.json"), std::string::npos);
  EXPECT_EQ(test::ReadFile(settings), kept);
  ::chmod(settings.c_str(), 0644);
}

TEST(CatalogWindow, FailedSaveOfTheListHidesTheSuccess) {
  TWindowHome home;
  home.Home().Photo("a.jpg", test::MakeJpeg(8, 8));
  MakeCatalog("Trip", {});
  TFormMain form;
  // A folder where the list's file should be written.
  const std::string list = CatalogFile("Trip");
  fs::remove(list);
  fs::create_directories(list + "/x");
  test::TScriptedDialogs dialogs;
  dialogs.AnswerFolder(PhotosFolder(home));
  form.AddFolderClick();
  EXPECT_EQ(Status(form).rfind("Could not save the catalogue: ", 0), 0u) << Status(form);
  EXPECT_EQ(form.StripModel().FolderPath(), PhotosFolder(home));  // shown all the same
  // The failure hides only the success of the command that failed: a later command that saves
  // nothing, or saves well, shows its own status.
  dialogs.AnswerText("Later");
  form.NewCatalogClick();
  EXPECT_EQ(Status(form), "Catalogue created: Later");
  fs::remove_all(list);
}

TEST(CatalogWindow, MissingFolderShowsNotFound) {
  TWindowHome home;
  const std::string gone = home.Home().dir.File("gone");
  MakeCatalog("Trip", {gone});
  TFormMain form;
  EXPECT_TRUE(form.StripModel().FolderMissing());
  EXPECT_EQ(test::Part<QLabel>(form, "LabelFolder").text().toStdString(), "Folder not found: " + gone);
  EXPECT_EQ(test::Part<TFilmstrip>(form, "Filmstrip").Count(), 0);
  EXPECT_FALSE(form.StripModel().FactsBusy());
}

// ---------------------------------------------------------------------------------------------
// The strip's view

void Rate(const std::string& path, int rating) {
  TPhotoMarks marks;
  marks.Rating = rating;
  WriteDopMarks(path, marks, 0);
}

TEST(CatalogWindow, StripSearchFilterAndSort) {
  TWindowHome home;
  const std::string jpeg = test::MakeJpeg(8, 8);
  const std::string alpha = home.Home().Photo("alpha.jpg", jpeg), alpine = home.Home().Photo("alpine.jpg", jpeg),
                    beta = home.Home().Photo("beta.jpg", jpeg), gamma = home.Home().Photo("gamma.jpg", jpeg);
  Rate(alpha, 2);
  Rate(beta, 5);
  Rate(gamma, 3);
  MakeCatalog("Trip", {PhotosFolder(home)});
  TFormMain form;
  ASSERT_TRUE(test::ShowActive(&form));
  const std::vector<std::string> all{"alpha.jpg", "alpine.jpg", "beta.jpg", "gamma.jpg"};
  ASSERT_EQ(Names(form.StripModel().Shown()), all);
  EXPECT_FALSE(test::Part<QTimer>(form, "SearchTimer").isActive());  // the program's own text is not typing
  EXPECT_FALSE(form.StripModel().FactsBusy());       // nothing needs facts yet

  // Three quick keys: one refresh, when the timer fires.
  test::Part<QLineEdit>(form, "SearchEdit").setFocus();
  test::TypeText(&test::Part<QLineEdit>(form, "SearchEdit"), "alp");
  EXPECT_TRUE(test::Part<QTimer>(form, "SearchTimer").isActive());
  EXPECT_EQ(form.StripModel().View().Search, "");
  form.SearchTimerFired();
  EXPECT_FALSE(test::Part<QTimer>(form, "SearchTimer").isActive());
  EXPECT_EQ(form.StripModel().View().Search, "alp");
  EXPECT_EQ(Names(form.StripModel().Shown()), all);  // every file in folder order until the facts are read
  EXPECT_EQ(Status(form), "Reading the data of the photos\u2026");
  ASSERT_TRUE(test::Pump([&] { return form.StripModel().FactsReady(); }));
  EXPECT_EQ(Status(form), "Filter and order of the strip updated");
  EXPECT_EQ(Names(form.StripModel().Shown()), (std::vector<std::string>{"alpha.jpg", "alpine.jpg"}));
  EXPECT_EQ(test::Part<QLabel>(form, "LabelFolder").text(), "photos  \u2013  2 of 4 photos");
  EXPECT_EQ(test::Part<TFilmstrip>(form, "Filmstrip").Count(), 2);

  // Rating sort both ways; the shown photo keeps its place in the selection.
  test::Part<QLineEdit>(form, "SearchEdit").setText("");
  form.SearchTimerFired();
  form.FilmstripChange();
  const std::string shown = form.PhotoPath();
  EXPECT_EQ(fs::path(shown).filename(), "alpha.jpg");
  form.SortMenuPicked("rating");
  EXPECT_EQ(Names(form.StripModel().Shown()), (std::vector<std::string>{"alpine.jpg", "alpha.jpg", "gamma.jpg", "beta.jpg"}));
  form.SortMenuPicked("down");
  EXPECT_EQ(Names(form.StripModel().Shown()), (std::vector<std::string>{"beta.jpg", "gamma.jpg", "alpha.jpg", "alpine.jpg"}));
  EXPECT_EQ(form.PhotoPath(), shown);
  EXPECT_EQ(test::Part<TFilmstrip>(form, "Filmstrip").PathAt(test::Part<TFilmstrip>(form, "Filmstrip").ItemIndex()),
            shown);
  const std::vector<TContextMenuItem> items = form.SortMenuItems();
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[2].Text, "\u2713  Rating");
  EXPECT_EQ(items[0].Text, "      File name");
  EXPECT_TRUE(items[3].Separator);
  EXPECT_EQ(items[5].Text, "\u2713  Descending");

  // A new rating moves the photo at once.
  TPhotoMarks top;
  top.Rating = 5;
  form.UpdateFactsMarks(alpine, top);
  EXPECT_EQ(Names(form.StripModel().Shown()).front(), "alpine.jpg");

  // A filter that hides the shown photo shows the first one left; one that hides all clears it.
  TPhotoFilter filter;
  filter.MinRating = 3;
  form.FilterPanelChanged(filter, {});
  EXPECT_TRUE(test::Part<QWidget>(form, "FilterDot").isVisibleTo(&test::Part<QPushButton>(form, "FilterButton")));
  EXPECT_EQ(Names(form.StripModel().Shown()), (std::vector<std::string>{"alpine.jpg", "beta.jpg", "gamma.jpg"}));
  EXPECT_EQ(fs::path(form.PhotoPath()).filename(), "alpine.jpg");
  filter.MinRating = 5;
  form.FilterPanelChanged(filter, {"nowhere"});
  EXPECT_TRUE(form.StripModel().Shown().empty());
  EXPECT_EQ(form.PhotoPath(), "");
  EXPECT_FALSE(test::Part<TImageViewer>(form, "Viewer").HasImage());
  // The tag alone lights the dot.
  form.FilterPanelChanged(TPhotoFilter(), {"nowhere"});
  EXPECT_TRUE(test::Part<QWidget>(form, "FilterDot").isVisibleTo(&test::Part<QPushButton>(form, "FilterButton")));
  form.FilterPanelChanged(TPhotoFilter(), {});
  EXPECT_FALSE(test::Part<QWidget>(form, "FilterDot").isVisibleTo(&test::Part<QPushButton>(form, "FilterButton")));
  // The view was saved for the folder.
  EXPECT_EQ(LoadStripView(PhotosFolder(home)).Sort, ssRating);
}

TEST(CatalogWindow, DateSortPutsUndatedPhotosLast) {
  TWindowHome home;
  test::TDngOptions options;
  options.dateTimeOriginal = "2021:06:15 09:30:45";
  home.Home().Photo("a.dng", test::BuildDng(options));
  options.dateTimeOriginal = "";
  home.Home().Photo("b.dng", test::BuildDng(options));
  options.dateTimeOriginal = "2020:01:01 10:00:00";
  home.Home().Photo("c.dng", test::BuildDng(options));
  MakeCatalog("Trip", {PhotosFolder(home)});
  TFormMain form;
  form.SortMenuPicked("date");
  ASSERT_TRUE(test::Pump([&] { return form.StripModel().FactsReady(); }));
  EXPECT_EQ(Names(form.StripModel().Shown()), (std::vector<std::string>{"c.dng", "a.dng", "b.dng"}));
  form.SortMenuPicked("down");
  EXPECT_EQ(Names(form.StripModel().Shown()), (std::vector<std::string>{"a.dng", "c.dng", "b.dng"}));
}

// ---------------------------------------------------------------------------------------------
// The photo on screen

TEST(CatalogWindow, PhotosShownInTheLibraryAndDevelopModules) {
  TWindowHome home;
  const std::string jpeg = home.Home().Photo("a.jpg", test::MakeJpeg(12, 8, 30, 160, 60));
  const std::string broken = home.Home().Photo("b.cr2", std::string("II*\0\x08\0\0\0", 8));
  test::TDngOptions options;
  options.width = 96;
  options.height = 64;
  const std::string dng = home.Home().Photo("c.dng", test::BuildDng(options));
  MakeCatalog("Trip", {PhotosFolder(home)});
  TFormMain form;

  // A JPEG: waiting, then its picture, name and metadata.
  EXPECT_EQ(form.PhotoPath(), jpeg);
  EXPECT_EQ(form.Shown().State(), phLoading);
  EXPECT_TRUE(test::Part<TImageViewer>(form, "Viewer").Busy());
  ASSERT_TRUE(test::Pump([&] { return form.Shown().State() == phReady; }));
  EXPECT_TRUE(test::Part<TImageViewer>(form, "Viewer").HasImage());
  EXPECT_FALSE(test::Part<TImageViewer>(form, "Viewer").Busy());
  EXPECT_EQ(test::Part<TLibraryInfo>(form, "Info").NameLabel()->FullText(), "a.jpg");
  EXPECT_NE(test::Part<QLabel>(form, "LabelPhotoInfo").text().indexOf("12 \u00D7 8"), -1)
      << test::Part<QLabel>(form, "LabelPhotoInfo").text().toStdString();
  // Thumbnails arrive in the strip.
  ASSERT_TRUE(test::Pump([&] { return test::Part<TFilmstrip>(form, "Filmstrip").Thumbnail(0) != nullptr; }));

  // A RAW file the library cannot open: its failure on screen and in the log; browsing goes on.
  test::Part<TFilmstrip>(form, "Filmstrip").SelectIndex(1, true);
  EXPECT_EQ(form.PhotoPath(), broken);
  ASSERT_TRUE(test::Pump([&] { return form.Shown().State() == phFailed; }));
  EXPECT_EQ(test::Part<TImageViewer>(form, "Viewer").Message().toStdString().rfind("Could not open this photo: ", 0),
            0u);
  EXPECT_NE(home.Log().find("ERROR photo: " + broken + ": "), std::string::npos);

  // Back to the JPEG: its cached preview is shown at once, without a load.
  test::Part<TFilmstrip>(form, "Filmstrip").SelectIndex(0, true);
  EXPECT_EQ(form.Shown().State(), phReady);
  EXPECT_TRUE(test::Part<TImageViewer>(form, "Viewer").HasImage());
  EXPECT_EQ(test::Part<TImageViewer>(form, "Viewer").Message(), "");

  // A DNG in the develop module: the preview, then the developed picture. The view shows the
  // small photo past half size, so the half-size develop asks for the full size at once: the photo
  // is ready only with that one.
  test::Part<TFilmstrip>(form, "Filmstrip").SelectIndex(2, true);
  ASSERT_TRUE(test::Pump([&] { return form.Shown().State() == phReady; }));
  form.SelectModule(TAppModule::amDevelop);
  EXPECT_EQ(form.Shown().State(), phDeveloping);
  EXPECT_NE(test::Part<QLabel>(form, "LabelPhotoInfo").text().indexOf("Developing"), -1);
  EXPECT_TRUE(test::Part<TImageViewer>(form, "Viewer").HasImage());  // the preview stays while the develop runs
  ASSERT_TRUE(test::Pump([&] { return form.Shown().State() == phReady; }, 20000));
  ASSERT_NE(test::Part<TImageViewer>(form, "Viewer").Linear(), nullptr);
  EXPECT_GT(test::Part<TImageViewer>(form, "Viewer").Zoom(), 0.5);
  EXPECT_GT(test::Part<TImageViewer>(form, "Viewer").Linear()->Scale(), 0.999);
  form.NeedFullSize();  // already full: nothing asked
  EXPECT_EQ(form.Shown().State(), phReady);
  // Its linear image is cached: shown again at once.
  test::Part<TFilmstrip>(form, "Filmstrip").SelectIndex(0, true);
  test::Part<TFilmstrip>(form, "Filmstrip").SelectIndex(2, true);
  EXPECT_EQ(form.Shown().State(), phReady);
}

// RAWs whose picture data are damaged (one seen at the open, one only by the decode) say so with
// the cause in the viewer, in both modules, and their thumbnails are the failed sign, never the
// tiny embedded picture.
TEST(CatalogWindow, DamagedRawPictureDataSayWhy) {
  TWindowHome home;
  const std::string marker = home.Home().Photo("a.dng", test::DamagedLosslessDng(test::TDngDamage::ScanMarkerGone));
  const std::string zeros = home.Home().Photo("b.dng", test::DamagedLosslessDng(test::TDngDamage::ZerosInData));
  MakeCatalog("Trip", {PhotosFolder(home)});
  TFormMain form;
  TFilmstrip& strip = test::Part<TFilmstrip>(form, "Filmstrip");
  const TImageViewer& viewer = test::Part<TImageViewer>(form, "Viewer");
  ASSERT_TRUE(test::Pump([&] { return strip.ThumbState(0) != tsNone && strip.ThumbState(1) != tsNone; }));
  EXPECT_EQ(strip.ThumbStateOf(marker), tsFailed);
  EXPECT_EQ(strip.ThumbStateOf(zeros), tsFailed);
  for (const TAppModule module : {TAppModule::amLibrary, TAppModule::amDevelop}) {
    form.SelectModule(module);
    for (const auto& [index, name] : {std::pair<int, const char*>{0, "a.dng"}, {1, "b.dng"}}) {
      SCOPED_TRACE(name);
      strip.SelectIndex(index, true);
      ASSERT_TRUE(test::Pump([&] { return form.Shown().State() == phFailed; }, 20000));
      EXPECT_EQ(viewer.Message().toStdString(),
                LocFormat("photo.error", std::string("“") + name + "”: " + LocText("cause.raw.damaged")));
      EXPECT_FALSE(viewer.HasImage());
    }
  }
}

// A RAW file of a few kilobytes that claims a picture far too large to develop: the library shows
// its embedded picture, and the develop module says why there is no more, with the picture's size.
TEST(CatalogWindow, APictureTooLargeToDevelopSaysItsSize) {
  TWindowHome home;
  home.Home().Photo("claim.dng", test::BuildDng(test::ClaimingDngOptions(40000, 40000)));
  MakeCatalog("Trip", {PhotosFolder(home)});
  TFormMain form;
  form.resize(1280, 800);
  ASSERT_TRUE(test::ShowActive(&form));
  TFilmstrip& strip = test::Part<TFilmstrip>(form, "Filmstrip");
  const TImageViewer& viewer = test::Part<TImageViewer>(form, "Viewer");
  ASSERT_TRUE(test::Pump([&] { return strip.ThumbState(0) != tsNone && form.Shown().State() == phReady; }, 20000));
  EXPECT_NE(strip.ThumbState(0), tsFailed);
  form.SelectModule(TAppModule::amDevelop);
  ASSERT_TRUE(test::Pump([&] { return form.Shown().State() == phFailed; }, 20000));
  EXPECT_EQ(viewer.Message().toStdString(),
            LocFormat("photo.error", "“claim.dng”: " + LocFormat("cause.tooLarge", 40000, 40000)));
  test::Shoot(&form, "CatalogWindow.TooLargeToDevelop");
}

// A photo that cannot be developed is not edited blind: the develop panel says why and takes no
// input, a command that would edit it says why it does not, nothing is recorded and no sidecar
// is written. Another photo takes edits as ever, and so does this one once it is left.
TEST(CatalogWindow, APhotoThatCannotBeDevelopedIsNotEditedBlind) {
  TWindowHome home;
  const std::string claim = home.Home().Photo("claim.dng", test::BuildDng(test::ClaimingDngOptions(40000, 40000)));
  const std::string fine = home.Home().Photo("fine.jpg", test::MakeJpeg(48, 32));
  MakeCatalog("Trip", {PhotosFolder(home)});
  TFormMain form;
  ASSERT_NO_FATAL_FAILURE(OpenInDevelopFailing(form, claim, 2));
  TFilmstrip& strip = test::Part<TFilmstrip>(form, "Filmstrip");

  TDevelopPanel& panel = test::Part<TDevelopPanel>(form, "Develop");
  EXPECT_TRUE(panel.Blocked());
  EXPECT_TRUE(panel.Notice()->isVisible());
  EXPECT_EQ(panel.Notice()->text().toStdString(), LocText("develop.blind"));
  TOrvidSlider* exposure = nullptr;
  for (TOrvidSlider* slider : form.Edit().DevelopBinding()->Sliders())
    if (slider->objectName() == "exposure") exposure = slider;
  ASSERT_NE(exposure, nullptr);
  EXPECT_FALSE(exposure->isEnabled());
  TEditSession* session = form.Edit().BoundSession();
  ASSERT_NE(session, nullptr);
  // A value that reaches the slider all the same records nothing.
  exposure->SetValue(1);
  EXPECT_EQ(session->StepCount(), 0);
  EXPECT_FALSE(session->State()->Has("g.exposure"));
  // Neither does a paste, which says why.
  CopiedEdits() = CaptureEditSnapshot(EmptyEditState()->Apply({TEditChange::Number("g.exposure", 0.7)}),
                                      MakeEditGroups({TEditGroup::egTone}), "other.jpg");
  HasCopiedEdits() = true;
  form.MenuPasteEditsClick();
  EXPECT_EQ(Status(form), LocText("develop.blindRefused"));
  EXPECT_EQ(session->StepCount(), 0);
  EXPECT_FALSE(form.MenuItem("MenuUndo")->isEnabled());
  form.FlushEdits();
  EXPECT_FALSE(fs::exists(DopPath(claim)));
  // The notice follows the language.
  Localizer().SetLanguage(TAppLanguage::alFrench);
  EXPECT_EQ(panel.Notice()->text().toStdString(), LocText("develop.blind"));
  test::Shoot(&form, "CatalogWindow.BlindFr");
  Localizer().SetLanguage(TAppLanguage::alGerman);
  test::Shoot(&form, "CatalogWindow.BlindDe");
  Localizer().SetLanguage(TAppLanguage::alEnglish);

  // Another photo takes edits.
  strip.SelectIndex(1, true);
  ASSERT_TRUE(test::Pump([&] { return form.Shown().State() == phReady; }, 20000));
  EXPECT_FALSE(panel.Blocked());
  EXPECT_FALSE(panel.Notice()->isVisible());
  EXPECT_TRUE(exposure->isEnabled());
  exposure->SetValue(0.5);
  EXPECT_DOUBLE_EQ(form.Edit().BoundSession()->State()->Num("g.exposure", 0), 0.5);
  // The photo left behind takes edits again where nothing shows it blind (a sync may reach it).
  const auto left = form.Edit().CachedSession(claim);
  ASSERT_NE(left, nullptr);
  EXPECT_FALSE(left->ReadOnly());
  HasCopiedEdits() = false;
}

// A RAW file without an embedded picture, first opened in the develop module: the library, which
// shows such a file from a quick develop of its own, shows it afterwards and never claims there is
// nothing to show.
TEST(CatalogWindow, ARawWithoutPreviewFirstDevelopedShowsInTheLibrary) {
  TWindowHome home;
  test::TDngOptions options;
  options.width = 96;
  options.height = 64;
  home.Home().Photo("A.dng", test::BuildDng(options));
  const std::string raw =
      home.Home().Photo("KODAK_C330.raw", test::ReadFile(std::string(ORVID_SOURCE_DIR "/tests/data/KODAK_C330.raw")));
  MakeCatalog("Trip", {PhotosFolder(home)});
  TFormMain form;
  form.resize(1280, 800);
  ASSERT_TRUE(test::ShowActive(&form));
  ASSERT_TRUE(test::Pump([&] { return test::Part<TFilmstrip>(form, "Filmstrip").Count() == 2; }));
  ASSERT_TRUE(test::Pump([&] { return form.Shown().State() == phReady; }));
  ASSERT_NE(form.PhotoPath(), raw) << "the library must not have loaded the RAW file yet";
  form.SelectModule(TAppModule::amDevelop);
  test::Part<TFilmstrip>(form, "Filmstrip").SelectIndex(1, true);
  ASSERT_EQ(form.PhotoPath(), raw);
  TImageViewer& viewer = test::Part<TImageViewer>(form, "Viewer");
  ASSERT_TRUE(test::Pump([&] { return form.Shown().State() == phReady && viewer.Linear() != nullptr; }, 20000));

  form.SelectModule(TAppModule::amLibrary);
  ASSERT_TRUE(test::Pump([&] { return form.Shown().State() != phLoading; }, 20000));
  EXPECT_EQ(form.Shown().State(), phReady);
  EXPECT_EQ(viewer.Message(), "");
  EXPECT_TRUE(viewer.HasImage());
  // Seen again later, it is still there.
  test::Part<TFilmstrip>(form, "Filmstrip").SelectIndex(0, true);
  test::Part<TFilmstrip>(form, "Filmstrip").SelectIndex(1, true);
  ASSERT_TRUE(test::Pump([&] { return form.Shown().State() != phLoading; }, 20000));
  EXPECT_EQ(form.Shown().State(), phReady);
  EXPECT_EQ(viewer.Message(), "");
}

// A RAW file that Develop could not open (a real CR3 whose picture data were stripped): the
// library, which found no preview in it, says why once Develop knows, not that it has no
// preview; also when the photo is shown again from the caches.
TEST(CatalogWindow, ARawDevelopCouldNotOpenShowsItsFailureInTheLibrary) {
  TWindowHome home;
  home.Home().Photo("a.jpg", test::MakeJpeg(12, 8, 30, 160, 60));
  const std::string cr3 = home.Home().Photo("b.cr3", test::ReadFile(std::string(ORVID_TEST_DATA) + "/CanonRaw.cr3"));
  MakeCatalog("Trip", {PhotosFolder(home)});
  TFormMain form;
  TFilmstrip& strip = test::Part<TFilmstrip>(form, "Filmstrip");
  const TImageViewer& viewer = test::Part<TImageViewer>(form, "Viewer");
  ASSERT_TRUE(test::Pump([&] { return strip.Count() == 2; }, 20000));
  const std::string failure = LocFormat("photo.error", "“b.cr3”: " + LocText("cause.raw.damaged"));
  const TMetadataView& facts = *test::Part<TLibraryInfo>(form, "Info").Metadata();
  // First in the library: no picture in it, and the quick develop that stands in for one fails;
  // the camera's facts the file gave are still shown.
  strip.SelectIndex(1, true);
  ASSERT_TRUE(test::Pump([&] { return !form.Shown().Busy(); }, 20000));
  EXPECT_EQ(form.Shown().State(), phFailed);
  EXPECT_EQ(viewer.Message().toStdString(), failure);
  EXPECT_TRUE(test::Pump([&] { return !facts.NoMetadata(); }, 20000));
  EXPECT_FALSE(facts.Unreadable());
  // Develop cannot open it.
  form.SelectModule(TAppModule::amDevelop);
  ASSERT_TRUE(test::Pump([&] { return form.Shown().State() == phFailed; }, 20000));
  EXPECT_EQ(viewer.Message().toStdString(), failure);
  // Back in the library: the same failure, at once and after another photo.
  form.SelectModule(TAppModule::amLibrary);
  ASSERT_TRUE(test::Pump([&] { return !form.Shown().Busy(); }, 20000));
  EXPECT_EQ(form.Shown().State(), phFailed);
  EXPECT_EQ(viewer.Message().toStdString(), failure);
  strip.SelectIndex(0, true);
  ASSERT_TRUE(test::Pump([&] { return form.Shown().State() == phReady; }, 20000));
  strip.SelectIndex(1, true);
  ASSERT_TRUE(test::Pump([&] { return !form.Shown().Busy(); }, 20000));
  EXPECT_EQ(form.PhotoPath(), cr3);
  EXPECT_EQ(form.Shown().State(), phFailed);
  EXPECT_EQ(viewer.Message().toStdString(), failure);
}

// A CR3 the RAW library does not know (the same file under a brand of its box structure the
// library was not written for, as a newer body's): nothing of it can be read, which the info
// panel says rather than that the file has no metadata. A picture without any still has none.
TEST(CatalogWindow, AnUnknownCr3SaysItsMetadataCannotBeRead) {
  TWindowHome home;
  std::string bytes = test::ReadFile(std::string(ORVID_TEST_DATA) + "/CanonRaw.cr3");
  ASSERT_EQ(bytes.substr(8, 4), "crx ");
  bytes.replace(8, 4, "crz ");
  bytes.replace(16, 4, "crz ");
  home.Home().Photo("a.cr3", bytes);
  home.Home().Photo("b.jpg", test::MakeJpeg(12, 8, 30, 160, 60));
  MakeCatalog("Trip", {PhotosFolder(home)});
  TFormMain form;
  const TMetadataView& view = *test::Part<TLibraryInfo>(form, "Info").Metadata();
  ASSERT_TRUE(test::Pump([&] { return !form.Shown().Busy() && view.NoMetadata(); }, 20000));
  EXPECT_EQ(form.Shown().State(), phFailed);
  EXPECT_TRUE(view.Unreadable());
  EXPECT_EQ(view.NoMetadataText(), "The metadata of this file cannot be read");
  test::Part<TFilmstrip>(form, "Filmstrip").SelectIndex(1, true);
  ASSERT_TRUE(test::Pump([&] { return !form.Shown().Busy() && view.NoMetadata() && !view.Unreadable(); }, 20000));
  EXPECT_EQ(view.NoMetadataText(), "No metadata in the file");
}

TPhotoResult PreviewResult(const std::string& path, const TRawMetadata& metadata) {
  TPhotoResult r;
  r.Path = path;
  r.Stage = TPhotoStage::psPreview;
  r.Metadata = metadata;
  r.HasMetadata = true;
  r.Width = 2;
  r.Height = 2;
  r.Bgra.assign(16, 200);
  return r;
}

// A RAW file whose camera facts only the decoder finds (no EXIF our reader knows): the info panel
// shows those facts and the shot line from them, never "No metadata in the file"; a picture that
// really has none still says so.
TEST(CatalogWindow, InfoPanelShowsTheDecodersCameraFacts) {
  TWindowHome home;
  home.Home().Photo("a.raw", test::ReadFile(std::string(ORVID_TEST_DATA) + "/KODAK_C330.raw"));
  home.Home().Photo("b.jpg", test::MakeJpeg(12, 8, 30, 160, 60));
  MakeCatalog("Trip", {PhotosFolder(home)});
  TFormMain form;
  TLibraryInfo& info = test::Part<TLibraryInfo>(form, "Info");
  const TMetadataView& view = *info.Metadata();
  ASSERT_TRUE(test::Pump([&] { return !form.Shown().Busy() && !view.Sections().empty(); }, 20000));
  EXPECT_FALSE(view.NoMetadata());
  ASSERT_EQ(view.Sections().size(), 1u);
  const TMetadataView::TSection& camera = view.Sections().front();
  EXPECT_EQ(camera.Title, "CAMERA");
  std::map<std::string, std::string> rows;
  for (const TMetadataView::TRow& row : camera.Rows) rows[row.Name.toStdString()] = row.Value.toStdString();
  EXPECT_EQ(rows, (std::map<std::string, std::string>{{"Make", "Kodak"}, {"Model", "C330"}}));
  EXPECT_EQ(info.ShotLabel()->FullText(), "");  // nothing of the shot is known

  test::Part<TFilmstrip>(form, "Filmstrip").SelectIndex(1, true);
  ASSERT_TRUE(test::Pump([&] { return !form.Shown().Busy() && view.NoMetadata(); }, 20000));
  EXPECT_TRUE(view.Sections().empty());
  EXPECT_EQ(info.ShotLabel()->FullText(), "");
  // Back to the RAW file, from the caches: its facts again.
  test::Part<TFilmstrip>(form, "Filmstrip").SelectIndex(0, true);
  ASSERT_TRUE(test::Pump([&] { return !view.Sections().empty(); }, 20000));
  EXPECT_EQ(view.Sections().front().Title, "CAMERA");
  EXPECT_FALSE(view.NoMetadata());

  // A file whose facts the reader cannot reach (as a CR3's) and the decoder gives: the shot line
  // is made from them too.
  const std::string cr3 = home.Home().dir.File("elsewhere/IMG_0001.CR3");
  form.ShowPhoto(cr3, false);
  TRawMetadata m;
  m.Make = "Canon";
  m.Model = "EOS M50";
  m.IsoSpeed = 12800;
  m.Shutter = 0.0125f;
  TPhotoResult preview = PreviewResult(cr3, m);
  form.PhotoArrived(preview);
  ASSERT_TRUE(test::Pump([&] { return !view.Sections().empty(); }, 20000));
  EXPECT_EQ(view.Sections().front().Title, "CAMERA");
  EXPECT_EQ(info.ShotLabel()->FullText(), "ISO 12800   \u00B7   1/80 s");
  EXPECT_NE(test::Part<QLabel>(form, "LabelPhotoInfo").text().indexOf("EOS M50"), -1);
}

TEST(CatalogWindow, LoaderResultsAndTheirTexts) {
  TWindowHome home;
  TFormMain form;
  const std::string path = "/nowhere/x.cr2";
  form.ShowPhoto(path, false);
  EXPECT_EQ(form.Shown().State(), phLoading);

  // A late result for another photo changes nothing.
  TPhotoResult other = PreviewResult("/nowhere/X.cr2", {});
  form.PhotoArrived(other);
  EXPECT_EQ(form.Shown().State(), phLoading);
  EXPECT_FALSE(test::Part<TImageViewer>(form, "Viewer").HasImage());

  // The result's metadata reaches the info line (its wording in the user's locale is the shown
  // photo's own test); a turned photo gives its height first.
  TRawMetadata m;
  m.Model = "Cam";
  m.Width = 6000;
  m.Height = 4000;
  m.Rotation = 90;
  TPhotoResult preview = PreviewResult(path, m);
  form.PhotoArrived(preview);
  EXPECT_EQ(form.Shown().State(), phReady);
  EXPECT_TRUE(test::Part<TImageViewer>(form, "Viewer").HasImage());
  EXPECT_EQ(form.PhotoInfoText(), "Cam   \u00B7   4000 \u00D7 6000");
  EXPECT_EQ(test::Part<QLabel>(form, "LabelPhotoInfo").text().toStdString(), form.PhotoInfoText());

  // Failures: the RAW library's own texts, else the error.
  struct TCase {
    bool Unavailable;
    TLibRawProblem Problem;
    const char* Text;
  };
  const TCase cases[] = {
      {true, TLibRawProblem::lrpNotFound, "photo.libMissing"},
      {true, TLibRawProblem::lrpWrongVersion, "photo.libVersion"},
      {true, TLibRawProblem::lrpBadLibrary, "photo.libBad"},
      {false, TLibRawProblem::lrpNotFound, "photo.error"},
  };
  for (const TCase& c : cases) {
    form.ShowPhoto(path, false);
    TPhotoResult failed;
    failed.Path = path;
    failed.Stage = TPhotoStage::psFailed;
    failed.Unavailable = c.Unavailable;
    failed.Problem = c.Problem;
    failed.FoundVersion = "0.19.1";
    failed.ErrorMessage = "broken";
    form.PhotoArrived(failed);
    EXPECT_EQ(form.Shown().State(), phFailed);
    EXPECT_FALSE(test::Part<TImageViewer>(form, "Viewer").Busy());
    const std::string expected = std::string(c.Text) == "photo.libVersion" ? LocFormat(c.Text, "0.19.1")
                                 : std::string(c.Text) == "photo.error"    ? LocFormat(c.Text, "broken")
                                                                           : LocText(c.Text);
    EXPECT_EQ(test::Part<TImageViewer>(form, "Viewer").Message().toStdString(), expected) << c.Text;
  }
  EXPECT_NE(form.PhotoFailureText().find("broken"), std::string::npos);
  // A failure that knows its cause names the file and says the cause in the user's words.
  {
    form.ShowPhoto(path, false);
    TPhotoResult failed;
    failed.Path = path;
    failed.Stage = TPhotoStage::psFailed;
    failed.ErrorMessage = "Cannot read: Input/output error";
    failed.Failure = {"/photos/IMG_7.CR2", TErrorCause::RawLibrary(-100009), failed.ErrorMessage};
    form.PhotoArrived(failed);
    EXPECT_EQ(test::Part<TImageViewer>(form, "Viewer").Message().toStdString(),
              LocFormat("photo.error", "“IMG_7.CR2”: " + LocText("cause.raw.ioError")));
  }

  // A preview known to be missing: the library says so without asking again; develop loads.
  const std::string bare = home.Home().Photo("bare.cr2");  // the cache keeps entries of files that exist
  form.ShowPhoto(bare, false);
  TPhotoResult none;
  none.Path = bare;
  form.PhotoArrived(none);
  EXPECT_EQ(form.Shown().State(), phNoPreview);
  EXPECT_EQ(test::Part<TImageViewer>(form, "Viewer").Message().toStdString(), LocText("photo.noPreview"));
  form.ShowPhoto(bare, false);
  EXPECT_EQ(form.Shown().State(), phNoPreview);
  form.SelectModule(TAppModule::amDevelop);
  EXPECT_EQ(form.Shown().State(), phLoading);  // nothing on screen to keep

  // Nothing shown: no message, not busy, no info line.
  form.ShowPhoto(std::string(), false);
  EXPECT_EQ(form.Shown().State(), phNone);
  EXPECT_EQ(test::Part<TImageViewer>(form, "Viewer").Message(), "");
  EXPECT_FALSE(test::Part<TImageViewer>(form, "Viewer").Busy());
  EXPECT_EQ(test::Part<QLabel>(form, "LabelPhotoInfo").text(), "");
}

TEST(CatalogWindow, RefreshKeepsTheShownPhotoWhileItIsThere) {
  TWindowHome home;
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) home.Home().Photo(name, test::MakeJpeg(16, 12));
  MakeCatalog("Trip", {PhotosFolder(home)});
  TFormMain form;
  ASSERT_EQ(test::Part<TFilmstrip>(form, "Filmstrip").Count(), 3);
  test::Part<TFilmstrip>(form, "Filmstrip").SelectIndex(1, true);
  const std::string b = form.PhotoPath();
  ASSERT_EQ(std::filesystem::path(b).filename(), "b.jpg");
  // A photo added before it moves it along the strip; the refresh still shows it.
  home.Home().Photo("0.jpg", test::MakeJpeg(16, 12));
  form.MenuRefreshClick();
  EXPECT_EQ(Status(form), LocText("status.foldersRefreshed"));
  ASSERT_EQ(test::Part<TFilmstrip>(form, "Filmstrip").Count(), 4);
  EXPECT_EQ(form.PhotoPath(), b);
  EXPECT_EQ(test::Part<TFilmstrip>(form, "Filmstrip").ItemIndex(), 2);
  // Gone from the folder: the first photo.
  std::filesystem::remove(b);
  form.MenuRefreshClick();
  ASSERT_EQ(test::Part<TFilmstrip>(form, "Filmstrip").Count(), 3);
  EXPECT_EQ(test::Part<TFilmstrip>(form, "Filmstrip").ItemIndex(), 0);
  EXPECT_EQ(std::filesystem::path(form.PhotoPath()).filename(), "0.jpg");
}

TEST(CatalogWindow, EditedPhotoShowsItsLookInTheLibrary) {
  TWindowHome home;
  const std::string jpeg = home.Home().Photo("a.jpg", test::MakeJpeg(16, 12, 120, 120, 120));
  WriteDopEdit(jpeg, EmptyEditState()->Apply({TEditChange::Number("g.exposure", 1.5)}));
  MakeCatalog("Trip", {PhotosFolder(home)});
  TFormMain form;
  ASSERT_TRUE(test::Pump([&] { return form.Shown().State() == phReady; }));
  // The preview drawn with its edit, and a small picture of it for the info panel.
  ASSERT_NE(test::Part<TImageViewer>(form, "Viewer").Linear(), nullptr);
  EXPECT_NE(test::Part<TImageViewer>(form, "Viewer").Look(), nullptr);
  ASSERT_NE(form.Shown().LibHist(), nullptr);
  EXPECT_LE(std::max(form.Shown().LibHist()->Width(), form.Shown().LibHist()->Height()), 480);
  // The next photo, developed, does not take the look of the edited one.
  home.Home().Photo("b.jpg", test::MakeJpeg(16, 12));
  form.MenuRefreshClick();
  form.SelectModule(TAppModule::amDevelop);
  test::Part<TFilmstrip>(form, "Filmstrip").SelectIndex(1, true);
  EXPECT_EQ(test::Part<TImageViewer>(form, "Viewer").Look(), nullptr);
}

}  // namespace
}  // namespace orvid
