// The window as a second computer sees a batch rename another computer owns: the run's photos
// under their old names with the mark, nothing written for them, a silent run offered to be put
// back here, the click that does it; a file whose old name is taken, listed and named.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/UFormMain.h"
#include "app/URenameElsewhere.h"
#include "app/window/WindowCatalog.h"
#include "app/window/WindowElsewhere.h"
#include "app/window/WindowHome.h"
#include "controls/UFilmstrip.h"
#include "core/UAppLocalization.h"
#include "core/UEditState.h"
#include "core/UFileUtil.h"
#include "core/UVirtualCopy.h"
#include "fixtures/TempDir.h"
#include "fixtures/TiffBuilder.h"
#include "fixtures/WindowPart.h"
#include "panels/UFormRename.h"
#include "panels/ULibraryInfo.h"
#include "uikit/ShotCheck.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

namespace fs = std::filesystem;

// Every file of the folder with its bytes: what nothing may change.
std::map<std::string, std::string> Listing(const std::string& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.is_regular_file()) out[e.path().filename().string()] = test::ReadFile(e.path().string());
  return out;
}

std::vector<std::string> StripNames(TFormMain& form) {
  TFilmstrip& strip = test::Part<TFilmstrip>(form, "Filmstrip");
  std::vector<std::string> names;
  for (int i = 0; i < strip.Count(); ++i) names.push_back(strip.NameAt(i));
  return names;
}

std::vector<std::string> StripMarks(TFormMain& form) {
  TFilmstrip& strip = test::Part<TFilmstrip>(form, "Filmstrip");
  std::vector<std::string> marks;
  for (int i = 0; i < strip.Count(); ++i) marks.push_back(strip.MarkAt(i));
  return marks;
}

// Shows the strip's item with that name.
void Select(TFormMain& form, const std::string& name) {
  TFilmstrip& strip = test::Part<TFilmstrip>(form, "Filmstrip");
  for (int i = 0; i < strip.Count(); ++i)
    if (strip.NameAt(i) == name) {
      strip.SelectIndex(i, true);
      break;
    }
  ASSERT_TRUE(test::Pump([&] { return form.StripModel().KnownName(form.PhotoPath()) == name; }));
}

const std::string kMark = "Being renamed on studio-pc";

TEST(ElsewhereWindow, ARunsPhotosShowUnderTheirOldNamesWithTheMark) {
  TWindowHome home;
  const TOtherComputerRun run = PlantOtherComputerRun(home);
  TFormMain form;
  ASSERT_TRUE(test::ShowActive(&form) && SeenByTheWindow(form, run));
  // Nothing hidden: a, b (whose file has its new name, c.jpg, already) and e; a under its passing name.
  EXPECT_EQ(StripNames(form), (std::vector<std::string>{"a.jpg", "b.jpg", "e.jpg"}));
  EXPECT_EQ(StripMarks(form), (std::vector<std::string>{kMark, kMark, ""}));
  EXPECT_EQ(form.StatusLineText().toStdString(),
            "2 photos of this folder are being renamed on studio-pc: they show under their old names and take no "
            "changes until then.");
  EXPECT_FALSE(form.PutBackButton()->isVisible());
  // The info panel says it under the name.
  Select(form, "b.jpg");
  EXPECT_EQ(form.PhotoPath(), run.Folder + "/c.jpg");
  TLibraryInfo& info = test::Part<TLibraryInfo>(form, "Info");
  EXPECT_EQ(info.NameLabel()->FullText().toStdString(), "b.jpg");
  EXPECT_TRUE(info.RenamingLabel()->isVisible());
  EXPECT_EQ(info.RenamingLabel()->FullText().toStdString(),
            "Being renamed on studio-pc: marks, edits and exports wait until the renaming is over.");
  Select(form, "e.jpg");
  EXPECT_FALSE(info.RenamingLabel()->isVisible());
}

// Each command that writes for a photo of the run is refused, with the words why; nothing in the
// folder changes. The same command on a photo of no run does write.
TEST(ElsewhereWindow, WritesForARunsPhotosAreRefusedAndNothingIsWritten) {
  TWindowHome home;
  const TOtherComputerRun run = PlantOtherComputerRun(home);
  TFormMain form;
  ASSERT_TRUE(test::ShowActive(&form) && SeenByTheWindow(form, run));
  struct TCase {
    const char* name;
    std::function<void(TFormMain&, const std::string& id)> command;
  };
  const TCase cases[] = {
      {"rating from the strip",
       [](TFormMain& f, const std::string&) {
         TFilmstrip& strip = test::Part<TFilmstrip>(f, "Filmstrip");
         f.StripMarkEdit(strip.ItemIndex(), mfRating, 4);
       }},
      {"rotate", [](TFormMain& f, const std::string& id) { f.RotatePhoto(id, true); }},
      {"virtual copy", [](TFormMain& f, const std::string& id) { f.MakeVirtualCopy(id); }},
      {"delete", [](TFormMain& f, const std::string& id) { f.DeletePhoto(id); }},
      {"edits applied", [](TFormMain& f, const std::string& id) {
         f.ApplyChangesTo(id, {TEditChange::Number("Exposure", 1)}, "develop.edit.paste", {});
       }},
  };
  for (const char* photo : {"a.jpg", "b.jpg"}) {
    Select(form, photo);
    const std::string id = form.PhotoPath();
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(photo) + ": " + c.name);
      const auto before = Listing(run.Folder);
      form.SetStatus(nullptr);
      // Refused before anything is asked (the delete's question would wait here, and the test fail
      // on its time-out).
      c.command(form, id);
      test::PumpEvents();
      EXPECT_EQ(Listing(run.Folder), before);
      EXPECT_EQ(form.StatusLineText().toStdString(),
                "\u201c" + std::string(photo) + "\u201d is being renamed on studio-pc: nothing is written for it "
                "until the renaming is over.");
    }
  }
  // The rating of a photo of no run is written.
  Select(form, "e.jpg");
  TFilmstrip& strip = test::Part<TFilmstrip>(form, "Filmstrip");
  form.StripMarkEdit(strip.ItemIndex(), mfRating, 4);
  EXPECT_TRUE(test::Pump([&] { return test::Exists(run.Folder + "/e.xmp"); }));
}

// The offer: shown only for a run of another computer that has said nothing for long, on the
// status line with its button and in the rename window; the click takes that run over.
TEST(ElsewhereWindow, ASilentRunIsOfferedAndOnlyTheClickTakesItOver) {
  std::mutex lock;
  std::vector<std::string> taken;
  SetPutBackHereCall([&](const TElsewhereRun& r, const std::atomic<bool>*) {
    std::lock_guard<std::mutex> guard(lock);
    taken.push_back(r.Note);
    TPutBackHereOutcome outcome;
    outcome.State = TPutBackHereOutcome::phDone;
    outcome.Photos = static_cast<int>(r.Photos.size());
    return outcome;
  });
  struct TEngineAgain {
    ~TEngineAgain() { SetPutBackHereCall({}); }
  } again;
  const auto takenCount = [&] {
    std::lock_guard<std::mutex> guard(lock);
    return taken.size();
  };

  for (const bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "silent" : "beating");
    TWindowHome home;
    const TQuickSilence quiet(silent ? std::chrono::milliseconds(300) : std::chrono::minutes(2));
    const TOtherComputerRun run = PlantOtherComputerRun(home);
      TFormMain form;
    ASSERT_TRUE(test::ShowActive(&form));
    ASSERT_TRUE(SeenByTheWindow(form, run, 3, silent));
    EXPECT_EQ(form.PutBackButton()->isVisible(), silent);
    const std::string line = form.StatusLineText().toStdString();
    EXPECT_EQ(line.starts_with("A renaming started on studio-pc at "), silent) << line;
    if (silent)
      EXPECT_NE(line.find("has not finished. Put its photos back here? Only if studio-pc is off or its program has "
                          "stopped"),
                std::string::npos)
          << line;
    // The rename window offers it too, and leaves the run's photos out.
    bool offered = false;
    std::vector<std::string> listed;
    test::TModalDriver driver;
    driver.Then([&](QWidget* d) {
      auto* window = dynamic_cast<TFormRename*>(d);
      ASSERT_NE(window, nullptr);
      offered = window->FOffer != nullptr;
      listed = window->FAll;
      test::ClickButton(d, "close");
    });
    form.MenuRenameClick();
    EXPECT_EQ(driver.Answered(), 1);
    EXPECT_EQ(offered, silent);
    EXPECT_EQ(listed, (std::vector<std::string>{run.Folder + "/e.jpg"}));
    EXPECT_EQ(takenCount(), 0u);  // nothing without the click
    if (!silent) continue;
    test::ClickButton(&form, "ButtonPutBack");
    ASSERT_TRUE(test::Pump([&] { return !form.PuttingBack() && takenCount() == 1; }));
    test::PumpEvents();
    EXPECT_EQ(taken.front(), run.Note);
    EXPECT_EQ(form.StatusLineText().toStdString(),
              "The renaming started on studio-pc is undone here: 2 photos have their old names back.");
    EXPECT_FALSE(form.PutBackButton()->isVisible());
  }
}

// A run of another process of this very computer is never offered, silent or not: its own
// computer puts it right.
TEST(ElsewhereWindow, ARunOfThisComputerIsNeverOffered) {
  TFolderRenames renames;
  TElsewhereRun run;
  run.Silent = true;
  run.Here = true;
  renames.Runs.push_back(run);
  EXPECT_EQ(renames.Silent(), nullptr);
  renames.Runs.front().Here = false;
  EXPECT_EQ(renames.Silent(), &renames.Runs.front());
}

// A file left under a passing name whose old name another file has: listed under its passing
// name, the status line naming both.
TEST(ElsewhereWindow, AFileWhoseOldNameIsTakenIsListedAndBothAreNamed) {
  TWindowHome home;
  const TQuickSilence quiet(std::chrono::minutes(2));
  const TOtherComputerRun left = PlantNameTaken(home);
  TFormMain form;
  ASSERT_TRUE(test::ShowActive(&form));
  ASSERT_TRUE(SeenByTheWindow(form, left)) << testing::PrintToString(StripNames(form));
  EXPECT_EQ(StripNames(form), (std::vector<std::string>{"a.jpg", "b.jpg", "b.jpg.orvid-rename-00C0FFEE"}));
  EXPECT_EQ(StripMarks(form), (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(form.StatusLineText().toStdString(),
            "\u201cb.jpg.orvid-rename-00C0FFEE\u201d waits under a passing name: its name \u201cb.jpg\u201d belongs to "
            "another file now. Rename one of the two.");
}

// The second computer's view, in English and German: the run's photos under their old names with
// the mark, the offer once the run is silent, the outcome after the click. The mark is painted
// over the thumbnails of the run's photos only; the offer's button lies inside the status line.
TEST(ElsewhereWindowShots, TheSecondComputersView) {
  for (const auto& [language, code] : {std::pair{TAppLanguage::alEnglish, "en"}, std::pair{TAppLanguage::alGerman, "de"}}) {
    SCOPED_TRACE(code);
    TWindowHome home;
    const TOtherComputerRun run = PlantOtherComputerRun(home);
      TFormMain form;
    form.resize(1280, 800);
    ASSERT_TRUE(test::ShowActive(&form));
    form.LanguageClick(static_cast<int>(language));
    ASSERT_TRUE(SeenByTheWindow(form, run));
    Select(form, StripNames(form)[0]);
    TFilmstrip& strip = test::Part<TFilmstrip>(form, "Filmstrip");
    ASSERT_TRUE(test::Pump([&] { return strip.ThumbState(0) != tsNone && strip.ThumbState(2) != tsNone; }, 20000));
    ASSERT_TRUE(test::Pump([&] { return form.Shown().State() == phReady; }, 20000));
    test::PumpEvents();
    const QImage marks = test::Shoot(&form, QString("second-computer-marks-") + code);
    const auto blueAt = [&](int i) {
      const QRectF mark = strip.MarkRect(0);  // the same place on each item
      const double shift = strip.ItemRect(i).left() - strip.ItemRect(0).left();
      const QColor c =
          test::PixelAt(marks, test::Placed(&strip, &form).topLeft() + QPointF(mark.left() + 1.5 + shift, mark.center().y()));
      return c.blue() - c.red() > 100 && c.blue() > 150;
    };
    EXPECT_TRUE(blueAt(0));
    EXPECT_TRUE(blueAt(1));
    EXPECT_FALSE(blueAt(2));
    // Each photo's thumbnail is made from its file, wherever the run put it.
    EXPECT_EQ(strip.ThumbState(0), tsReady);
    EXPECT_EQ(strip.ThumbState(1), tsReady);

    // Its computer says nothing for long: offered.
    {
      const TQuickSilence quiet(std::chrono::milliseconds(300));
      ASSERT_TRUE(SeenByTheWindow(form, run, 3, true));
    }
    test::PumpEvents();
    ASSERT_TRUE(form.PutBackButton()->isVisible());
    EXPECT_TRUE(test::Inside(test::Placed(form.PutBackButton(), &form),
                             test::Placed(form.PutBackButton()->parentWidget(), &form)));
    test::Shoot(&form, QString("second-computer-offer-") + code);
    // The click: this computer takes the run over and puts its photos back.
    test::ClickButton(&form, "ButtonPutBack");
    ASSERT_TRUE(test::Pump([&] { return !form.PuttingBack(); }, 20000));
    ASSERT_TRUE(test::Pump([&] { return StripMarks(form) == std::vector<std::string>(3); }, 20000));
    test::PumpEvents();
    test::Shoot(&form, QString("second-computer-after-") + code);
    // The run was giving the new names: it is finished, as its owner would have.
    EXPECT_EQ(StripNames(form), (std::vector<std::string>{"c.jpg", "d.jpg", "e.jpg"}));
    for (const char* name : {"c.jpg", "d.jpg", "d.jpg.dop", "e.jpg"}) EXPECT_TRUE(test::Exists(run.Folder + "/" + name)) << name;
    EXPECT_FALSE(test::Exists(run.Note));
    if (language == TAppLanguage::alEnglish)
      EXPECT_EQ(form.StatusLineText().toStdString(),
                "The renaming started on studio-pc is finished here: 2 photos have their new names.");
    form.LanguageClick(static_cast<int>(TAppLanguage::alEnglish));
  }
}

}  // namespace
}  // namespace orvid
