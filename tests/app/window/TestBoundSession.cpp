// The shown photo's edit session under commands that touch many sessions or the photo itself:
// a sync whose targets already hold the values, a sync while the shown photo has unsaved edits,
// deleting and renaming the shown photo. Every later edit of the shown photo must reach its
// sidecar, and switching photos must not touch a freed session (the sanitizers watch).
#include <QLineEdit>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/UEditAutosave.h"
#include "app/UFormMain.h"
#include "app/window/WindowCatalog.h"
#include "app/window/WindowEditGroups.h"
#include "app/window/WindowHome.h"
#include "controls/UOrvidSlider.h"
#include "core/UDopFile.h"
#include "core/UEditParams.h"
#include "core/UEditSessionCache.h"
#include "fixtures/TiffBuilder.h"
#include "fixtures/WindowPart.h"
#include "panels/UDevelopBinding.h"
#include "panels/UFormRename.h"
#include "uikit/ScriptedDialogs.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

namespace fs = std::filesystem;

void WriteEdits(const std::string& id, const std::vector<TEditChange>& changes) {
  WriteDopEdit(id, EmptyEditState()->Apply(changes));
}

double SavedNum(const std::string& id, const std::string& key) {
  IEditState state;
  if (ReadDopEdit(id, state) != DopRead || !state) return -99;
  return state->Num(key, 0);
}

// A catalogue of tiny JPEGs named p00.jpg, p01.jpg, ...; the window shows the first one in the
// develop module.
struct TBoundWindow {
  TWindowHome home;
  std::vector<std::string> photos;
  std::unique_ptr<TFormMain> form;

  explicit TBoundWindow(int count, double exposure) {
    const std::string jpeg = test::MakeJpeg(8, 6);
    for (int i = 0; i < count; ++i) {
      const std::string name = std::string("p") + (i < 10 ? "0" : "") + std::to_string(i) + ".jpg";
      photos.push_back(home.Home().Photo(name, jpeg));
      std::vector<TEditChange> changes = {TEditChange::Number("g.exposure", exposure)};
      // Only the first one has a contrast, so the first sync of its tone changes every other photo.
      if (i == 0) changes.push_back(TEditChange::Number("g.contrast", 20));
      WriteEdits(photos.back(), changes);
    }
    MakeCatalog("Bound", {PhotosFolder(home)});
    form = std::make_unique<TFormMain>();
    form->resize(1280, 800);
    EXPECT_TRUE(test::ShowActive(form.get()));
    EXPECT_TRUE(test::Pump([&] { return form->PhotoPath() == photos[0]; }));
    form->SelectModule(TAppModule::amDevelop);
    EXPECT_EQ(form->Edit().EditPath(), photos[0]);
  }

  TOrvidSlider* Exposure() const {
    for (std::size_t i = 0; i < kBaseParams.size(); ++i)
      if (kBaseParams[i].Name == "exposure") return form->Edit().DevelopBinding()->Sliders()[i];
    return nullptr;
  }
  void Select(int index) const { test::Part<TFilmstrip>(*form, "Filmstrip").SelectIndex(index, true); }
  int IndexOf(const std::string& id) const {
    for (int i = 0; i < test::Part<TFilmstrip>(*form, "Filmstrip").Count(); ++i)
      if (test::Part<TFilmstrip>(*form, "Filmstrip").PathAt(i) == id) return i;
    return -1;
  }
  void SyncTone(test::TModalDriver& driver) const {
    driver.Then([](QWidget* d) { ChooseGroupsAndGo(d, {TEditGroup::egTone}); });
    form->MenuSyncEditsClick();
  }
  std::string Status() const { return orvid::Status(*form); }
};

}  // namespace

TEST(BoundSession, ASyncWhoseTargetsHoldTheValuesKeepsTheShownPhotosSessionAndItsLaterEdits) {
  TBoundWindow w(25, 0.75);
  TFormMain& form = *w.form;
  TEditSession* bound = form.Edit().DevelopBinding()->Session();
  ASSERT_NE(bound, nullptr);

  test::TModalDriver driver;
  w.SyncTone(driver);
  EXPECT_EQ(w.Status(), "Edits applied to 24 photos");
  // The same again changes nothing, yet reads every target: more sessions than the cache keeps.
  w.SyncTone(driver);
  EXPECT_EQ(w.Status(), "Nothing to change: the 24 photos already have these edits");
  EXPECT_EQ(driver.Answered(), 2);
  // The shown photo's session is still the cached one for its id.
  EXPECT_EQ(form.Edit().Sessions()->Find(w.photos[0]).get(), bound);
  EXPECT_EQ(form.Edit().DevelopBinding()->Session(), bound);

  // An edit of the shown photo: the export preview sees it, the switch writes it.
  w.Exposure()->SetValue(1.5);
  EXPECT_DOUBLE_EQ(form.Edit().StateOf(form.PhotoPath())->Num("g.exposure", 0), 1.5);
  w.Select(1);
  ASSERT_EQ(form.Edit().EditPath(), w.photos[1]);
  EXPECT_DOUBLE_EQ(SavedNum(w.photos[0], "g.exposure"), 1.5);

  // And once more on the next photo, written by the close.
  w.Exposure()->SetValue(-1);
  w.form.reset();
  EXPECT_DOUBLE_EQ(SavedNum(w.photos[1], "g.exposure"), -1);
}

TEST(BoundSession, ASyncWhileTheShownPhotoHasUnsavedEditsCarriesThemAndKeepsEditing) {
  TBoundWindow w(25, 0.75);
  TFormMain& form = *w.form;
  w.Exposure()->SetValue(1.25);
  ASSERT_TRUE(form.Edit().Autosave()->Pending());
  test::TModalDriver driver;
  w.SyncTone(driver);
  EXPECT_EQ(w.Status(), "Edits applied to 24 photos");
  // The pending edit was written first and went to every target.
  EXPECT_DOUBLE_EQ(SavedNum(w.photos[0], "g.exposure"), 1.25);
  for (std::size_t i = 1; i < w.photos.size(); ++i) EXPECT_DOUBLE_EQ(SavedNum(w.photos[i], "g.exposure"), 1.25) << i;
  w.SyncTone(driver);
  EXPECT_EQ(w.Status(), "Nothing to change: the 24 photos already have these edits");

  // Unsaved again while a second sync runs over photos that already match.
  w.Exposure()->SetValue(2);
  w.SyncTone(driver);
  EXPECT_EQ(w.Status(), "Edits applied to 24 photos");
  w.Exposure()->SetValue(2.5);
  w.Select(3);
  ASSERT_EQ(form.Edit().EditPath(), w.photos[3]);
  EXPECT_DOUBLE_EQ(SavedNum(w.photos[0], "g.exposure"), 2.5);
  EXPECT_DOUBLE_EQ(SavedNum(w.photos[3], "g.exposure"), 2);
}

TEST(BoundSession, DeletingTheShownPhotoBindsTheNextOneWhoseEditsAreWritten) {
  TBoundWindow w(3, 0.5);
  TFormMain& form = *w.form;
  w.Exposure()->SetValue(1);
  test::TScriptedDialogs dialogs;
  dialogs.AnswerConfirm(true);
  form.DeletePhoto(w.photos[0]);
  EXPECT_FALSE(test::Exists(w.photos[0]));
  EXPECT_FALSE(test::Exists(DopPath(w.photos[0])));
  ASSERT_EQ(form.Edit().EditPath(), w.photos[1]);
  EXPECT_EQ(form.Edit().Sessions()->Find(w.photos[0]), nullptr);
  w.Exposure()->SetValue(0.25);
  form.FlushEdits();
  EXPECT_DOUBLE_EQ(SavedNum(w.photos[1], "g.exposure"), 0.25);
  w.Select(1);
  ASSERT_EQ(form.Edit().EditPath(), w.photos[2]);
  EXPECT_FALSE(test::Exists(DopPath(w.photos[0]))) << "nothing writes the deleted photo's sidecar";
}

TEST(BoundSession, RenamingTheShownPhotoBindsItUnderItsNewNameWithItsEdits) {
  TBoundWindow w(2, 0.5);
  TFormMain& form = *w.form;
  w.Exposure()->SetValue(1);
  const std::string renamed = PhotosFolder(w.home) + "/zz_p00.jpg";
  test::TModalDriver driver;
  driver.Then([&](QWidget* d) {
    auto* rename = dynamic_cast<TFormRename*>(d);
    ASSERT_NE(rename, nullptr);
    rename->PickScope(0);
    rename->FTemplate->setText("zz_{name}");
    rename->UpdatePlan();
    rename->Rename();
    // The files move on the window's own thread: its outcome is waited for.
    ASSERT_TRUE(test::Pump([&] { return !rename->Running(); }, 60000));
    test::ClickButton(d, "close");
  });
  form.MenuRenameClick();
  ASSERT_EQ(driver.Answered(), 1);
  ASSERT_EQ(form.PhotoPath(), renamed);
  ASSERT_EQ(form.Edit().EditPath(), renamed);
  // The pending edit went to the sidecar before it moved with the photo.
  EXPECT_DOUBLE_EQ(SavedNum(renamed, "g.exposure"), 1);
  EXPECT_EQ(form.Edit().Sessions()->Find(w.photos[0]), nullptr);
  w.Exposure()->SetValue(1.75);
  w.Select(w.IndexOf(w.photos[1]));
  ASSERT_EQ(form.Edit().EditPath(), w.photos[1]);
  EXPECT_DOUBLE_EQ(SavedNum(renamed, "g.exposure"), 1.75);
  EXPECT_FALSE(test::Exists(DopPath(w.photos[0]))) << "nothing writes under the old name";
}

}  // namespace orvid
