// The strip's model without a window: real photo folders and sidecars in a temporary application
// folder, the real facts reader through the Qt main-thread queue.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/TestApp.h"
#include "app/UStripModel.h"
#include "app/window/WindowHome.h"
#include "app/window/WindowRename.h"
#include "core/UAppLocalization.h"
#include "core/UDopFile.h"
#include "core/UEditState.h"
#include "core/ULeftovers.h"
#include "core/UVirtualCopy.h"
#include "fixtures/TempDir.h"
#include "fixtures/TiffBuilder.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

namespace fs = std::filesystem;

using test::TTestApp;

std::vector<std::string> Names(const std::vector<std::string>& paths) {
  std::vector<std::string> names;
  for (const std::string& p : paths) names.push_back(fs::path(KeyPath(p)).filename().string() + (IsVirtualKey(p) ? "+" : ""));
  return names;
}

TPhotoFacts Rated(int rating) {
  TPhotoFacts facts;
  facts.Marks.Rating = rating;
  return facts;
}

// The program's own texts, in Italian while it lives. Italian, as no other test of this program
// reads it: a language table is loaded once, and one read before the texts were provided stays
// empty.
struct TItalianTexts {
  TItalianTexts() {
    Localizer().SetTextProvider(&LanguageResourceText);
    Localizer().SetLanguage(TAppLanguage::alItalian);
  }
  ~TItalianTexts() { Localizer().SetLanguage(TAppLanguage::alEnglish); }
};

TEST(StripModel, FolderItsViewAndTheLine) {
  TTestApp app;
  TWindowHome home;
  const std::string jpeg = test::MakeJpeg(8, 8);
  home.Home().Photo("b.jpg", jpeg);
  home.Home().Photo("a.jpg", jpeg);
  home.Home().Photo("notes.txt", "not a photo");
  const std::string folder = PhotosFolder(home);
  TStripView stored = DefaultStripView();
  stored.Search = "a";
  SaveStripView(folder, stored);
  TItalianTexts italian;

  TStripModel model;
  EXPECT_EQ(model.FolderLabel(), "Nessuna cartella selezionata");
  model.ShowFolder(folder, nullptr);
  EXPECT_FALSE(model.FolderMissing());
  EXPECT_EQ(Names(model.Files()), (std::vector<std::string>{"a.jpg", "b.jpg"}));
  EXPECT_EQ(model.View().Search, "a");  // the folder's own view
  EXPECT_TRUE(model.Shown().empty());   // until the refresh
  EXPECT_TRUE(model.Refresh());
  // The search reads the facts too (camera, lens): every photo until they are there.
  EXPECT_EQ(Names(model.Shown()), (std::vector<std::string>{"a.jpg", "b.jpg"}));
  EXPECT_FALSE(model.Filtered());
  ASSERT_TRUE(model.TakeFacts(std::vector<TPhotoFacts>(2)));
  EXPECT_TRUE(model.Refresh());
  EXPECT_EQ(Names(model.Shown()), (std::vector<std::string>{"a.jpg"}));
  EXPECT_FALSE(model.Refresh());  // the same list again
  EXPECT_TRUE(model.Filtered());
  EXPECT_EQ(model.FolderLabel(), "photos  \u2013  1 di 2 foto");
  EXPECT_EQ(model.ShownIndexOf(folder + "/a.jpg"), 0);
  EXPECT_EQ(model.ShownIndexOf(folder + "/A.jpg"), -1);  // ids compare exactly

  // A sort is stored for the folder; a command the menu does not have changes nothing.
  EXPECT_FALSE(model.PickSort("size"));
  EXPECT_TRUE(model.PickSort("down"));
  EXPECT_TRUE(LoadStripView(folder).Descending);
  EXPECT_EQ(LoadStripView(folder).Search, "a");

  // A folder that is gone: no files, the line says so, the view is the default.
  model.ShowFolder(folder + "/gone", nullptr);
  EXPECT_TRUE(model.FolderMissing());
  EXPECT_TRUE(model.Files().empty());
  EXPECT_EQ(model.View(), DefaultStripView());
  model.Refresh();
  EXPECT_EQ(model.FolderLabel(), "Cartella non trovata: " + folder + "/gone");
  model.ShowFolder(std::string(), nullptr);
  EXPECT_FALSE(model.FolderMissing());
  EXPECT_EQ(model.FolderLabel(), "Nessuna cartella selezionata");
}

// A batch rename a kill stopped half way is put right on the sweeper's thread once its folder is
// shown: the folder is listed at once, without the photos under passing names (an edit saved
// there would be left behind), and listed again with them under their names once the sweeper
// tells the run is put right.
TEST(StripModel, AStoppedRenameIsPutRightOffTheWindowsThreadAndTheFolderListedAgain) {
  TTestApp app;
  TWindowHome home;
  const std::string folder = FolderWithAStoppedRename(home);
  std::mutex lock;
  std::vector<std::string> told;
  TLeftoverSweeper sweeper([&](const std::string& place, const TRunsSeen& runs) {
    std::lock_guard<std::mutex> guard(lock);
    if (runs.Settled.size() == 1 && runs.Settled[0].Finished) told.push_back(place);
  });
  TStripModel model;
  model.ShowFolder(folder, &sweeper);
  EXPECT_EQ(Names(model.Files()), (std::vector<std::string>{"e.jpg"}));
  sweeper.Wait();
  {
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(told, std::vector<std::string>{folder});
  }
  model.ShowFolder(folder, &sweeper);
  EXPECT_EQ(Names(model.Files()), (std::vector<std::string>{"c.jpg", "d.jpg", "e.jpg"}));
  EXPECT_TRUE(test::Exists(folder + "/c.jpg.dop"));
}

TEST(StripModel, AViewThatNeedsFactsWaitsForThem) {
  TTestApp app;
  TWindowHome home;
  const std::string jpeg = test::MakeJpeg(8, 8);
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) home.Home().Photo(name, jpeg);
  TStripModel model;
  model.ShowFolder(PhotosFolder(home), nullptr);
  EXPECT_TRUE(model.CanStartFacts());
  EXPECT_TRUE(model.PickSort("rating"));
  EXPECT_TRUE(model.PickSort("down"));
  EXPECT_TRUE(model.View().NeedsFacts());
  model.Refresh();
  EXPECT_EQ(Names(model.Shown()), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));  // folder order
  // Facts that are not one per file are not taken.
  EXPECT_FALSE(model.TakeFacts({Rated(1), Rated(2)}));
  EXPECT_FALSE(model.FactsReady());
  ASSERT_TRUE(model.TakeFacts({Rated(3), Rated(1), Rated(2)}));
  EXPECT_FALSE(model.CanStartFacts());
  EXPECT_TRUE(model.Refresh());
  EXPECT_EQ(Names(model.Shown()), (std::vector<std::string>{"a.jpg", "c.jpg", "b.jpg"}));
  EXPECT_TRUE(model.DependsOnMarks());
  model.PickSort("name");
  EXPECT_FALSE(model.DependsOnMarks());
}

TEST(StripModel, TheReaderFindsTheMarksAndANewFolderDropsItsResult) {
  TTestApp app;
  TWindowHome home;
  const std::string jpeg = test::MakeJpeg(8, 8);
  const std::string a = home.Home().Photo("a.jpg", jpeg), b = home.Home().Photo("b.jpg", jpeg);
  TPhotoMarks marks;
  marks.Rating = 4;
  WriteDopMarks(b, marks, 0);
  TStripModel model;
  model.ShowFolder(PhotosFolder(home), nullptr);
  int done = 0;
  auto take = [&](std::vector<TPhotoFacts> facts) {
    ++done;
    model.TakeFacts(std::move(facts));
  };
  model.StartFacts(take);
  ASSERT_TRUE(test::Pump([&] { return done > 0; }));
  ASSERT_TRUE(model.FactsReady());
  EXPECT_EQ(model.Facts()[0].Marks.Rating, 0);
  EXPECT_EQ(model.Facts()[1].Marks.Rating, 4);
  EXPECT_FALSE(model.FactsBusy());

  // The facts of the last folder are not this one's, and a reader still running is dropped.
  model.StartFacts(take);
  model.ShowFolder(PhotosFolder(home), nullptr);
  EXPECT_FALSE(model.FactsReady());
  EXPECT_TRUE(model.Facts().empty());
  test::Pump([] { return false; }, 300);
  EXPECT_EQ(done, 1);
  // After the take-down's end nothing starts.
  model.EndFacts();
  model.StartFacts(take);
  EXPECT_FALSE(model.FactsBusy());
}

TEST(StripModel, NewMarksReachThePhotoAndItsCopiesOnly) {
  TTestApp app;
  TWindowHome home;
  const std::string jpeg = test::MakeJpeg(8, 8);
  const std::string lower = home.Home().Photo("img_1.jpg", jpeg), upper = home.Home().Photo("IMG_1.JPG", jpeg);
  CreateCopyDop(MakeKey(upper, 2), EmptyEditState());
  TStripModel model;
  model.ShowFolder(PhotosFolder(home), nullptr);
  ASSERT_EQ(model.Files().size(), 3u);
  TPhotoMarks marks;
  marks.Rating = 4;
  EXPECT_FALSE(model.UpdateMarks(upper, marks));  // no facts yet
  ASSERT_TRUE(model.TakeFacts(std::vector<TPhotoFacts>(3)));
  EXPECT_TRUE(model.UpdateMarks(MakeKey(upper, 2), marks));
  for (std::size_t i = 0; i < model.Files().size(); ++i)
    EXPECT_EQ(model.Facts()[i].Marks.Rating, model.Files()[i] == lower ? 0 : 4) << model.Files()[i];
}

// Marks saved while the facts are read (the other photo of a RAW+JPEG pair, marked meanwhile)
// are newer than what the reader found: the facts it brings take them.
TEST(StripModel, MarksSavedWhileTheFactsAreReadWinOverTheirResult) {
  TTestApp app;
  TWindowHome home;
  const std::string jpeg = test::MakeJpeg(8, 8);
  const std::string a = home.Home().Photo("IMG_1.dng", jpeg), b = home.Home().Photo("IMG_1.jpg", jpeg);
  TPhotoMarks stored;
  stored.Rating = 4;
  WriteDopMarks(b, stored, 0);
  TStripModel model;
  model.ShowFolder(PhotosFolder(home), nullptr);
  int done = 0;
  model.StartFacts([&](std::vector<TPhotoFacts> facts) {
    ++done;
    model.TakeFacts(std::move(facts));
  });
  TPhotoMarks newer;
  newer.Rating = 2;
  newer.Color = mcRed;
  EXPECT_FALSE(model.UpdateMarks(a, newer));
  EXPECT_FALSE(model.UpdateMarks(b, newer));
  ASSERT_TRUE(test::Pump([&] { return done > 0; }));
  ASSERT_TRUE(model.FactsReady());
  for (const TPhotoFacts& facts : model.Facts()) EXPECT_TRUE(facts.Marks == newer);
  // A new read of the folder starts from the files.
  done = 0;
  model.ShowFolder(PhotosFolder(home), nullptr);
  model.StartFacts([&](std::vector<TPhotoFacts> facts) {
    ++done;
    model.TakeFacts(std::move(facts));
  });
  ASSERT_TRUE(test::Pump([&] { return done > 0; }));
  EXPECT_EQ(model.Facts()[1].Marks.Rating, 4);
}

TEST(StripModel, CopiesJoinAndForgottenPhotosLeaveBothLists) {
  TTestApp app;
  TWindowHome home;
  const std::string jpeg = test::MakeJpeg(8, 8);
  const std::string a = home.Home().Photo("a.jpg", jpeg), b = home.Home().Photo("b.jpg", jpeg),
                    c = home.Home().Photo("c.jpg", jpeg);
  CreateCopyDop(MakeKey(a, 2), EmptyEditState());
  TItalianTexts italian;
  TStripModel model;
  model.ShowFolder(PhotosFolder(home), nullptr);
  ASSERT_EQ(Names(model.Files()), (std::vector<std::string>{"a.jpg", "a.jpg+", "b.jpg", "c.jpg"}));
  ASSERT_TRUE(model.TakeFacts({Rated(1), Rated(1), Rated(2), Rated(3)}));
  // Descending by rating: c, b, a, a's copy.
  model.PickSort("rating");
  model.PickSort("down");
  model.Refresh();
  ASSERT_EQ(Names(model.Shown()), (std::vector<std::string>{"c.jpg", "b.jpg", "a.jpg", "a.jpg+"}));

  // A copy made of a copy goes after the photo's last entry in both lists, with its facts.
  const std::string copy = MakeKey(a, 3);
  EXPECT_EQ(model.InsertCopy(MakeKey(a, 2), copy), 4);
  EXPECT_EQ(model.Files()[2], copy);
  EXPECT_EQ(model.Shown()[4], copy);
  ASSERT_EQ(model.Facts().size(), 5u);
  EXPECT_EQ(model.Facts()[2].Marks.Rating, 1);
  EXPECT_EQ(model.Facts()[3].Marks.Rating, 2);  // b's stay b's
  // A photo the folder does not hold is not shown.
  EXPECT_EQ(model.InsertCopy(home.Home().dir.File("elsewhere/d.jpg"), MakeKey(home.Home().dir.File("elsewhere/d.jpg"), 2)), -1);
  EXPECT_EQ(model.Files().size(), 5u);

  // A deleted photo and its copies leave; a name in other letter case is another photo.
  model.Forget({a, MakeKey(a, 2), MakeKey(a, 3), PhotosFolder(home) + "/B.jpg"});
  EXPECT_EQ(Names(model.Files()), (std::vector<std::string>{"b.jpg", "c.jpg"}));
  EXPECT_EQ(Names(model.Shown()), (std::vector<std::string>{"c.jpg", "b.jpg"}));
  ASSERT_EQ(model.Facts().size(), 2u);
  EXPECT_EQ(model.Facts()[0].Marks.Rating, 2);
  EXPECT_EQ(model.Facts()[1].Marks.Rating, 3);
  EXPECT_FALSE(model.Refresh());  // the lists still agree with the view
  EXPECT_EQ(model.FolderLabel(), "photos  \u2013  2 foto");
}

// Renames another computer owns: each photo of the run is listed once, by its file wherever the
// run has put it (a passing name, another photo's new name), in the place and under the name the
// user knows; a file under a passing name whose old name is taken is listed under the passing
// name; nothing is left out.
TEST(StripModel, PhotosAnotherComputerRenamesAreListedByTheirFilesUnderTheirOldNames) {
  TTestApp app;
  TWindowHome home;
  const std::string jpeg = test::MakeJpeg(8, 8);
  const std::string folder = PhotosFolder(home);
  // a -> d and b -> c, half way through the second phase: b's file has its new name already.
  const std::string aPassing = home.Home().Photo("a.jpg.orvid-rename-0000BEEF", jpeg);
  test::WriteFile(aPassing + ".v2.dop", "{}");
  const std::string bNew = home.Home().Photo("c.jpg", jpeg);
  const std::string e = home.Home().Photo("e.jpg", jpeg);
  const std::string z = home.Home().Photo("z.jpg", jpeg);
  const std::string zPassing = home.Home().Photo("z.jpg.orvid-rename-11111111", jpeg);

  TStripModel model;
  model.ShowFolder(folder, nullptr);
  // Without the look's word, the folder lists what it holds under photo names.
  EXPECT_EQ(Names(model.Files()), (std::vector<std::string>{"c.jpg", "e.jpg", "z.jpg"}));

  TFolderRenames renames;
  renames.Folder = folder;
  TElsewhereRun run;
  run.Host = "studio-pc";
  run.Note = folder + "/.orvid-rename-0000BEEF.note";
  // b's file where the look did not see it: found under its new name.
  run.Photos = {{folder + "/a.jpg", aPassing, folder + "/d.jpg"}, {folder + "/b.jpg", "", bNew}};
  renames.Runs.push_back(run);
  renames.Taken.push_back({zPassing, z});
  model.SetRenames(renames);
  model.ShowFolder(folder, nullptr);
  const std::vector<std::string> files = model.Files();
  ASSERT_EQ(files, (std::vector<std::string>{aPassing, MakeKey(aPassing, 2), bNew, e, z, zPassing}));
  const struct {
    std::string Id, Known, Host;
  } cases[] = {
      {aPassing, "a.jpg", "studio-pc"},
      {MakeKey(aPassing, 2), "a.jpg (II)", "studio-pc"},
      {bNew, "b.jpg", "studio-pc"},
      {e, "e.jpg", ""},
      {z, "z.jpg", ""},
      {zPassing, "z.jpg.orvid-rename-11111111", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Id);
    EXPECT_EQ(model.KnownName(c.Id), c.Known);
    EXPECT_EQ(model.RenamingOn(c.Id), c.Host);
  }
  // A search finds the photos by the names the user knows.
  TStripView view = DefaultStripView();
  view.Search = "b.jpg";
  model.SetView(view);
  ASSERT_TRUE(model.TakeFacts(std::vector<TPhotoFacts>(files.size())));
  model.Refresh();
  EXPECT_EQ(model.Shown(), (std::vector<std::string>{bNew}));

  // Renames of another folder change nothing here.
  renames.Folder = home.Home().dir.File("elsewhere");
  model.SetRenames(renames);
  model.SetView(DefaultStripView());
  model.ShowFolder(folder, nullptr);
  EXPECT_EQ(Names(model.Files()), (std::vector<std::string>{"c.jpg", "e.jpg", "z.jpg"}));
  EXPECT_EQ(model.RenamingOn(bNew), "");
}

}  // namespace
}  // namespace orvid
