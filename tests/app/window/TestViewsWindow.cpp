#include <gtest/gtest.h>

#include <QLabel>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/UFormMain.h"
#include "app/window/WindowCatalog.h"
#include "app/window/WindowEditGroups.h"
#include "app/window/WindowHome.h"
#include "controls/UChipBar.h"
#include "core/UDopFile.h"
#include "core/UEditSession.h"
#include "core/UVirtualCopy.h"
#include "fixtures/TiffBuilder.h"
#include "fixtures/WindowPart.h"
#include "panels/UDevelopBinding.h"
#include "panels/UTagBox.h"
#include "panels/ULibraryInfo.h"
#include "uikit/ScriptedDialogs.h"
#include "uikit/ShotCheck.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

// A window on a catalogue of JPEGs of the given size, shown, with the first photo on screen.
struct TViewsWindow {
  TWindowHome home;
  std::vector<std::string> photos;
  std::unique_ptr<TFormMain> form;

  TViewsWindow(int count, int width = 24, int height = 16, const std::function<void(TViewsWindow&)>& before = {}) {
    for (int i = 0; i < count; ++i) {
      const auto shade = static_cast<std::uint8_t>(40 + 20 * i);
      photos.push_back(home.Home().Photo(std::string(1, static_cast<char>('a' + i)) + ".jpg",
                                         test::MakeJpeg(width, height, shade, 120, static_cast<std::uint8_t>(200 - shade))));
    }
    if (before) before(*this);
    MakeCatalog("Trip", {PhotosFolder(home)});
    form = std::make_unique<TFormMain>();
    EXPECT_TRUE(test::ShowActive(form.get()));
    WaitShown();
  }
  TFilmstrip& Strip() const { return test::Part<TFilmstrip>(*form, "Filmstrip"); }
  void WaitShown() const {
    EXPECT_TRUE(test::Pump([&] { return form->Shown().State() == phReady; }));
  }
  void Show(int index) const {
    Strip().SelectIndex(index, true);
    WaitShown();
  }
  // The user ctrl-clicks an item (the first ctrl-click also picks the current one).
  void CtrlClick(int index) const {
    test::Click(&Strip(), Strip().ThumbRect(index).center(), Qt::LeftButton, Qt::ControlModifier);
  }
  std::string Name(int index) const { return CopyDisplayName(photos[static_cast<std::size_t>(index)]); }
};

std::string Text(const QLabel* label) { return label->text().toStdString(); }

// The keys E, C and N choose views 0, 1 and 2 of the library.
TEST(ViewsWindow, SwitchingTableByKeyAndState) {
  TViewsWindow w(3);
  TFormMain& form = *w.form;
  struct TCase {
    char key;
    bool photo;
    int view;  // the view that results
    bool status;  // "Choose a photo first"
  };
  const TCase cases[] = {
      {'C', true, 1, false}, {'N', true, 2, false}, {'E', true, 0, false}, {'N', true, 2, false},
      {'C', true, 1, false}, {'C', false, 0, true}, {'N', false, 0, true}, {'E', false, 0, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(1, c.key) + (c.photo ? " with a photo" : " without a photo"));
    if (!c.photo) form.ShowPhoto(std::string(), false);
    form.SetStatus([] { return std::string("idle"); });
    form.SetLibView(c.key == 'E' ? 0 : c.key == 'C' ? 1 : 2);
    EXPECT_EQ(form.Views().View(), c.view);
    EXPECT_EQ(Status(form) == "Choose a photo first", c.status) << Status(form);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(test::Part<TChipBar>(form, "LibChips").Selected(i), i == c.view);
    EXPECT_EQ(test::Part<TImageViewer>(form, "CompareViewer").isVisibleTo(&form), c.view == 1);
    EXPECT_EQ(test::Part<TChipBar>(form, "CompareChips").isVisibleTo(&form), c.view == 1);
    EXPECT_EQ(test::Part<QLabel>(form, "CompareNameL").isVisibleTo(&form), c.view == 1);
    EXPECT_EQ(test::Part<QLabel>(form, "CompareNameR").isVisibleTo(&form), c.view == 1);
    EXPECT_EQ(form.Survey()->isVisibleTo(&form), c.view == 2);
    EXPECT_EQ(test::Part<TImageViewer>(form, "Viewer").isVisibleTo(&form), c.view != 2);
  }

  // The chips choose the same way; the develop module goes back to one photo.
  w.Show(0);
  test::Part<TChipBar>(form, "LibChips").OnPick(2);
  EXPECT_EQ(form.Views().View(), 2);
  form.SelectModule(TAppModule::amDevelop);
  EXPECT_EQ(form.Views().View(), 0);
  EXPECT_FALSE(form.Survey()->isVisibleTo(&form));
  EXPECT_TRUE(test::Part<TImageViewer>(form, "Viewer").isVisibleTo(&form));
  EXPECT_FALSE(test::Part<TChipBar>(form, "LibChips").isVisibleTo(&form));
  form.SelectModule(TAppModule::amLibrary);
  EXPECT_EQ(form.Views().View(), 0);
  EXPECT_TRUE(test::Part<TChipBar>(form, "LibChips").Selected(0));
}

TEST(ViewsWindow, ComparePanesPickingSwapKeepAndLinkedZoom) {
  TViewsWindow w(4);
  TFormMain& form = *w.form;
  // Two picks: the shown one left, the other right.
  w.CtrlClick(2);
  ASSERT_EQ(w.Strip().SelectedPaths(), (std::vector<std::string>{w.photos[0], w.photos[2]}));
  w.Show(0);
  form.SetLibView(1);
  EXPECT_EQ(form.Views().CompareLeft(), w.photos[0]);
  EXPECT_EQ(form.PhotoPath(), w.photos[2]);
  EXPECT_EQ(Text(&test::Part<QLabel>(form, "CompareNameL")), w.Name(0));
  EXPECT_EQ(Text(&test::Part<QLabel>(form, "CompareNameR")), w.Name(2));
  EXPECT_TRUE(test::Part<TImageViewer>(form, "CompareViewer").HasImage());
  EXPECT_EQ(test::Part<TImageViewer>(form, "CompareViewer").width(),
            std::lround(test::Part<QWidget>(form, "RectCanvas").width() / 2.0) - 1);
  w.WaitShown();

  // Swap exchanges the panes; the chip does not stay selected.
  test::Part<TChipBar>(form, "CompareChips").OnPick(0);
  EXPECT_FALSE(test::Part<TChipBar>(form, "CompareChips").Selected(0));
  EXPECT_EQ(form.Views().CompareLeft(), w.photos[2]);
  EXPECT_EQ(form.PhotoPath(), w.photos[0]);
  EXPECT_EQ(Text(&test::Part<QLabel>(form, "CompareNameL")), w.Name(2));
  EXPECT_EQ(Text(&test::Part<QLabel>(form, "CompareNameR")), w.Name(0));
  w.WaitShown();
  // Keep makes the right photo the left one and leaves the right pane as it is.
  form.ComparePicked(1);
  EXPECT_EQ(form.Views().CompareLeft(), w.photos[0]);
  EXPECT_EQ(form.PhotoPath(), w.photos[0]);
  // The next photo chosen in the strip comes to the right.
  w.Show(3);
  EXPECT_EQ(Text(&test::Part<QLabel>(form, "CompareNameL")), w.Name(0));
  EXPECT_EQ(Text(&test::Part<QLabel>(form, "CompareNameR")), w.Name(3));

  // Zoom and position are linked both ways.
  test::Part<TImageViewer>(form, "Viewer").Zoom100();
  EXPECT_FALSE(test::Part<TImageViewer>(form, "CompareViewer").IsFit());
  EXPECT_DOUBLE_EQ(test::Part<TImageViewer>(form, "CompareViewer").Zoom(),
                   test::Part<TImageViewer>(form, "Viewer").Zoom());
  test::Part<TImageViewer>(form, "CompareViewer").ZoomIn();
  EXPECT_DOUBLE_EQ(test::Part<TImageViewer>(form, "Viewer").Zoom(),
                   test::Part<TImageViewer>(form, "CompareViewer").Zoom());
  test::Part<TImageViewer>(form, "CompareViewer").ZoomFit();
  EXPECT_TRUE(test::Part<TImageViewer>(form, "Viewer").IsFit());
  // Outside the compare view the viewers go their own ways.
  form.SetLibView(0);
  test::Part<TImageViewer>(form, "Viewer").Zoom100();
  EXPECT_TRUE(test::Part<TImageViewer>(form, "CompareViewer").IsFit());

  // Without picks the next photo of the strip comes right; on the last one nothing else is
  // chosen and both panes show it.
  w.Strip().ClearPicked();
  w.Show(1);
  form.SetLibView(1);
  EXPECT_EQ(form.Views().CompareLeft(), w.photos[1]);
  EXPECT_EQ(form.PhotoPath(), w.photos[2]);
  form.SetLibView(0);
  w.Show(3);
  form.SetLibView(1);
  EXPECT_EQ(form.Views().CompareLeft(), w.photos[3]);
  EXPECT_EQ(form.PhotoPath(), w.photos[3]);
  EXPECT_EQ(Text(&test::Part<QLabel>(form, "CompareNameL")), Text(&test::Part<QLabel>(form, "CompareNameR")));
}

TEST(ViewsWindow, SurveyFeedingRemoveAndActivate) {
  // Pictures larger than the strip keeps, so the survey's own loader has something to add.
  TViewsWindow w(10, 1200, 800);
  TFormMain& form = *w.form;
  TSurveyGrid& grid = *form.Survey();
  ASSERT_TRUE(test::Pump([&] {
    for (int i = 0; i < w.Strip().Count(); ++i)
      if (w.Strip().Thumbnail(i) == nullptr) return false;
    return true;
  }, 20000));

  // One photo only: the grid shows it and the hint says how to choose more.
  form.SetLibView(2);
  EXPECT_EQ(grid.Paths(), std::vector<std::string>{w.photos[0]});
  EXPECT_EQ(grid.EmptyText().toStdString(), "Choose photos in the strip");
  EXPECT_EQ(Status(form),
            "Survey: choose more photos with Ctrl + click or Shift + click in the strip (Ctrl+A: all)");
  // A second photo picked: the hint gives way to what the survey shows, and follows the picks.
  w.CtrlClick(1);
  ASSERT_EQ(grid.Paths().size(), 2u);
  EXPECT_EQ(Status(form), "Survey: 2 photos");
  w.CtrlClick(2);
  EXPECT_EQ(Status(form), "Survey: 3 photos");
  w.CtrlClick(2);
  w.CtrlClick(1);
  EXPECT_EQ(Status(form),
            "Survey: choose more photos with Ctrl + click or Shift + click in the strip (Ctrl+A: all)");

  // All ten: the strip's thumbnails at once, then the larger pictures. The survey showed the first
  // three before, and its loader may have brought their larger pictures meanwhile.
  form.SetStatus([] { return std::string("idle"); });
  w.Strip().PickAll();
  ASSERT_EQ(grid.Paths(), w.photos);
  EXPECT_EQ(grid.Active(), form.PhotoPath());
  for (std::size_t i = 0; i < w.photos.size(); ++i) {
    EXPECT_TRUE(grid.HasPicture(w.photos[i])) << w.photos[i];
    if (i >= 3) {
      EXPECT_LT(grid.PictureSide(w.photos[i]), 1000) << w.photos[i];
    }
  }
  EXPECT_EQ(Status(form), "idle");
  ASSERT_TRUE(test::Pump([&] {
    for (const std::string& id : w.photos)
      if (grid.PictureSide(id) < 1000) return false;
    return true;
  }, 30000));

  // Its empty text follows the language.
  form.LanguageClick(static_cast<int>(TAppLanguage::alItalian));
  EXPECT_EQ(grid.EmptyText().toStdString(), "Scegli le foto nella striscia");
  form.LanguageClick(static_cast<int>(TAppLanguage::alEnglish));

  // The cross leaves a photo out: it is unpicked and the grid shrinks.
  form.SurveyRemove(w.photos[4]);
  EXPECT_FALSE(w.Strip().IsPicked(4));
  EXPECT_EQ(grid.Paths().size(), 9u);
  // A click on a cell shows that photo.
  form.SurveyActivate(w.photos[7]);
  EXPECT_EQ(form.PhotoPath(), w.photos[7]);
  EXPECT_EQ(grid.Active(), w.photos[7]);
  // The grid's clicks reach the window.
  ASSERT_TRUE(grid.OnActivate && grid.OnRemove);
}

// The survey's own status line (its hint, its count) goes when the view leaves the survey, by
// key or by chip; a status another command set meanwhile stays.
TEST(ViewsWindow, LeavingTheSurveyTakesItsStatusLineAlong) {
  TViewsWindow w(4);
  TFormMain& form = *w.form;
  const std::string hint =
      "Survey: choose more photos with Ctrl + click or Shift + click in the strip (Ctrl+A: all)";
  auto press = [&](Qt::Key key, const char* text) {
    w.Strip().setFocus();
    test::PressKey(&form, key, {}, QString::fromLatin1(text));
  };
  struct TCase {
    const char* what;
    int picks;                 // photos ctrl-clicked besides the shown one
    bool otherStatus;          // another command speaks while the survey is shown
    std::function<void()> leave;
    std::string during;        // the line while the survey is shown
    std::string after;         // the line once it is left
  };
  const TCase cases[] = {
      {"one photo, E", 0, false, [&] { press(Qt::Key_E, "e"); }, hint, ""},
      {"one photo, C", 0, false, [&] { press(Qt::Key_C, "c"); }, hint, ""},
      {"three photos, E", 2, false, [&] { press(Qt::Key_E, "e"); }, "Survey: 3 photos", ""},
      {"three photos, chip", 2, false, [&] { test::Part<TChipBar>(form, "LibChips").OnPick(0); }, "Survey: 3 photos", ""},
      {"another status, E", 0, true, [&] { press(Qt::Key_E, "e"); }, "idle", "idle"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    w.Strip().ClearPicked();
    w.Show(0);
    press(Qt::Key_N, "n");
    ASSERT_TRUE(form.Views().Surveying());
    // Picks made in the survey: its hint gives way to its count.
    for (int i = 1; i <= c.picks; ++i) w.CtrlClick(i);
    if (c.otherStatus) form.SetStatus([] { return std::string("idle"); });
    EXPECT_EQ(Status(form), c.during);
    c.leave();
    EXPECT_FALSE(form.Views().Surveying());
    EXPECT_EQ(Status(form), c.after);
    // Nor does the line come back with a change of language.
    form.LanguageClick(static_cast<int>(TAppLanguage::alGerman));
    EXPECT_EQ(Status(form), c.after);
    form.LanguageClick(static_cast<int>(TAppLanguage::alEnglish));
  }
}

// A photo whose thumbnail cannot be made shows the strip's failure mark in the survey as well.
TEST(ViewsWindow, SurveyMarksAPhotoThatCannotBeShown) {
  TWindowHome home;
  const std::string good = home.Home().Photo("a.jpg", test::MakeJpeg(24, 16));
  const std::string bad = home.Home().Photo("b.cr3", std::string("not a photo at all"));
  MakeCatalog("Trip", {PhotosFolder(home)});
  TFormMain form;
  ASSERT_TRUE(test::ShowActive(&form));
  TFilmstrip& strip = test::Part<TFilmstrip>(form, "Filmstrip");
  ASSERT_EQ(strip.Count(), 2);
  ASSERT_TRUE(test::Pump([&] { return strip.ThumbState(1) == tsFailed && strip.ThumbState(0) == tsReady; }, 20000));
  strip.PickAll();
  form.SetLibView(2);
  TSurveyGrid& grid = *form.Survey();
  ASSERT_EQ(grid.Paths(), (std::vector<std::string>{good, bad}));
  EXPECT_TRUE(grid.Failed(bad));
  EXPECT_FALSE(grid.Failed(good));
  EXPECT_TRUE(grid.HasPicture(good));
  // The survey's own loader fails on it too and the mark stays.
  test::Pump([] { return false; }, 500);
  EXPECT_TRUE(grid.Failed(bad));
  EXPECT_FALSE(grid.HasPicture(bad));
}

void WriteEdits(const std::string& id, const std::vector<TEditChange>& changes) {
  WriteDopEdit(id, EmptyEditState()->Apply(changes));
}

// The middle half of the width, the whole height: a landscape photo becomes a portrait one.
std::vector<TEditChange> MiddleCrop() {
  return {TEditChange::Number("g.cropL", 0.25), TEditChange::Number("g.cropR", 0.75),
          TEditChange::Number("g.cropAspect", 5)};
}

// Red, green and blue averaged over the picture's pixels.
double MeanLevel(const IBgraPicture& picture) {
  double sum = 0;
  for (int y = 0; y < picture->Height(); ++y) {
    const std::uint8_t* p = picture->Row(y);
    for (int x = 0; x < picture->Width(); ++x, p += 4) sum += p[0] + p[1] + p[2];
  }
  return sum / (3.0 * picture->Width() * picture->Height());
}

// The level of the picture at the middle of a viewer, as drawn (the photos are of one colour).
double ShownLevel(TImageViewer& viewer) {
  const QColor c = test::PixelAt(test::Grab(&viewer), QPointF(viewer.width() / 2.0, viewer.height() / 2.0));
  return (c.red() + c.green() + c.blue()) / 3.0;
}

// Each change of a photo's edits reaches its survey cell, whatever made it: a sync, an edit in the
// develop module, a sidecar changed on disk and read again by Refresh.
TEST(ViewsWindow, SurveyCellsFollowTheEdits) {
  // Photos so large that a cropped picture stays above the 1000 px for which the survey asks again
  // by size alone, and smaller than the uncropped one.
  TViewsWindow w(3, 3200, 2400, [](TViewsWindow& w) { WriteEdits(w.photos[1], MiddleCrop()); });
  TFormMain& form = *w.form;
  TSurveyGrid& grid = *form.Survey();
  const std::string a = w.photos[0], b = w.photos[1];
  w.CtrlClick(1);
  form.SetLibView(2);
  ASSERT_EQ(grid.Paths(), (std::vector<std::string>{a, b}));
  // The cell's own picture for the edits as they are now: of that shape and at least 1000 px.
  auto settles = [&](const std::string& id, double aspect, const std::function<bool(double)>& level = {}) {
    return test::Pump([&] {
      const IBgraPicture p = grid.Picture(id);
      return p && !grid.Outdated(id) && grid.PictureSide(id) >= 1000 &&
             std::abs(static_cast<double>(p->Width()) / p->Height() - aspect) < 0.02 && (!level || level(MeanLevel(p)));
    }, 30000);
  };
  ASSERT_TRUE(settles(a, 4.0 / 3));
  ASSERT_TRUE(settles(b, 2.0 / 3));
  const double plain = MeanLevel(grid.Picture(b));

  // b's crop synced to the others: a's cell turns into a smaller portrait.
  form.SurveyActivate(b);
  {
    test::TModalDriver driver;
    driver.Then([](QWidget* d) { ChooseGroupsAndGo(d, {TEditGroup::egGeometry}); });
    form.MenuSyncEditsClick();
    EXPECT_EQ(driver.Answered(), 1);
  }
  EXPECT_TRUE(settles(a, 2.0 / 3)) << "the survey kept a's picture from before the sync";

  // An edit in the develop module shows when the survey is back.
  form.SelectModule(TAppModule::amDevelop);
  ASSERT_TRUE(test::Pump(
      [&] { return form.Shown().State() == phReady && test::Part<TImageViewer>(form, "Viewer").Linear() != nullptr; },
      20000));
  ASSERT_TRUE(form.Edit().DevelopBinding()->Session()->Apply("develop.section.tone", {},
                                                             {TEditChange::Number("g.exposure", 1.5)}, "tone"));
  form.SelectModule(TAppModule::amLibrary);
  form.SetLibView(2);
  ASSERT_EQ(grid.Paths(), (std::vector<std::string>{a, b}));
  EXPECT_TRUE(settles(b, 2.0 / 3, [&](double level) { return level > plain + 20; }))
      << "the survey kept b's picture from before its edit";

  // Another program darkens b; Refresh reads the folder again.
  std::vector<TEditChange> darker = MiddleCrop();
  darker.push_back(TEditChange::Number("g.exposure", -1.5));
  WriteEdits(b, darker);
  form.MenuRefreshClick();
  ASSERT_EQ(form.PhotoPath(), b);
  ASSERT_EQ(grid.Paths(), std::vector<std::string>{b});
  EXPECT_TRUE(settles(b, 2.0 / 3, [&](double level) { return level < plain - 20; }))
      << "the survey kept b's picture from before its sidecar changed";
}

// The compare view's left pane shows its photo's edits as they are now, with the view linked.
TEST(ViewsWindow, ComparePaneFollowsTheEditsOfItsPhoto) {
  TViewsWindow w(3, 600, 400, [](TViewsWindow& w) {
    WriteEdits(w.photos[1], {TEditChange::Number("g.exposure", -1.5)});
  });
  TFormMain& form = *w.form;
  TImageViewer& pane = test::Part<TImageViewer>(form, "CompareViewer");
  TImageViewer& viewer = test::Part<TImageViewer>(form, "Viewer");
  // a on the left, the darker b on the right.
  form.SetLibView(1);
  w.WaitShown();
  ASSERT_EQ(form.Views().CompareLeft(), w.photos[0]);
  ASSERT_EQ(form.PhotoPath(), w.photos[1]);
  viewer.Zoom100();
  const double bright = ShownLevel(pane);
  ASSERT_LT(ShownLevel(viewer), bright - 20);

  // b's exposure synced to a: the left pane darkens and stays linked to the right one.
  {
    test::TModalDriver driver;
    driver.Then([](QWidget* d) { ChooseGroupsAndGo(d, {TEditGroup::egTone}); });
    form.MenuSyncEditsClick();
    EXPECT_EQ(driver.Answered(), 1);
  }
  EXPECT_LT(ShownLevel(pane), bright - 20) << "the left pane kept a's picture from before the sync";
  EXPECT_FALSE(pane.IsFit());
  EXPECT_DOUBLE_EQ(pane.Zoom(), viewer.Zoom());

  // Kept on both sides, then reverted: both panes show b without its edits.
  form.ComparePicked(1);
  ASSERT_EQ(form.Views().CompareLeft(), w.photos[1]);
  form.RevertPhoto(w.photos[1]);
  w.WaitShown();
  EXPECT_GT(ShownLevel(viewer), bright - 20);
  EXPECT_NEAR(ShownLevel(pane), ShownLevel(viewer), 3) << "the left pane kept b's picture from before the revert";
}

// The edit binding owns the before view; this window stands in for it.
class TBeforeForm : public TFormMain {
 public:
  bool Before = false;
  int Switches = 0;

 protected:
  bool BeforeShown() const override { return Before; }
  void ShowBefore(bool on) override {
    Before = on;
    ++Switches;
  }
};

TEST(ViewsWindow, BeforeToggleGuardAndSplitChips) {
  TWindowHome home;
  home.Home().Photo("a.jpg", test::MakeJpeg(24, 16));
  MakeCatalog("Trip", {PhotosFolder(home)});
  TBeforeForm form;
  ASSERT_TRUE(test::ShowActive(&form));
  std::int64_t now = 0;
  form.Edit().SetBeforeClock([&] { return now; });
  form.SelectModule(TAppModule::amDevelop);

  const std::string on = "Before: the photo without edits (\\ to go back)", off = "After: the photo with its edits";
  struct TStep {
    std::int64_t at;
    bool before;
    int switches;
    const std::string& status;
  };
  // A held key repeats every 30 ms or so: one toggle in every 250.
  const TStep steps[] = {{0, true, 1, on},    {30, true, 1, on},    {249, true, 1, on},   {250, false, 2, off},
                         {480, false, 2, off}, {500, true, 3, on},  {5000, false, 4, off}, {5001, false, 4, off}};
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.at);
    now = step.at;
    form.ToggleBefore();
    EXPECT_EQ(form.Before, step.before);
    EXPECT_EQ(form.Switches, step.switches);
    EXPECT_EQ(Status(form), step.status);
  }

  // The split view chosen while the before view shows: the before view ends, the split shows.
  now = 6000;
  form.ToggleBefore();
  ASSERT_TRUE(form.Before);
  test::Part<TChipBar>(form, "ViewChips").OnPick(1);
  EXPECT_FALSE(form.Before);
  EXPECT_EQ(form.Switches, 6);
  EXPECT_TRUE(form.Views().Split());
  EXPECT_TRUE(test::Part<TChipBar>(form, "ViewChips").Selected(1));
  EXPECT_FALSE(test::Part<TChipBar>(form, "ViewChips").Selected(0));
  EXPECT_TRUE(test::Part<TImageViewer>(form, "Viewer").SplitMode());
  EXPECT_DOUBLE_EQ(test::Part<TImageViewer>(form, "Viewer").SplitPos(), 0.5);
  // Chosen again without the before view: nothing else switches.
  form.ViewChipPicked(1);
  EXPECT_EQ(form.Switches, 6);

  // Outside the develop module the viewer is never split; the choice is kept for coming back.
  form.SelectModule(TAppModule::amLibrary);
  EXPECT_FALSE(test::Part<TImageViewer>(form, "Viewer").SplitMode());
  EXPECT_TRUE(form.Views().Split());
  form.ViewChipPicked(0);
  EXPECT_FALSE(form.Views().Split());
  form.ViewChipPicked(1);
  EXPECT_FALSE(test::Part<TImageViewer>(form, "Viewer").SplitMode());
  form.SelectModule(TAppModule::amDevelop);
  form.ViewChipPicked(0);
  EXPECT_FALSE(test::Part<TImageViewer>(form, "Viewer").SplitMode());
  EXPECT_TRUE(test::Part<TChipBar>(form, "ViewChips").Selected(0));
}

// ---- Screenshots ----

TEST(ViewsWindowShots, CompareAndSurvey) {
  TViewsWindow w(6, 600, 400);
  TFormMain& form = *w.form;
  ASSERT_TRUE(test::Pump([&] {
    for (int i = 0; i < w.Strip().Count(); ++i)
      if (w.Strip().Thumbnail(i) == nullptr) return false;
    return true;
  }, 20000));
  // Marks on the shown photo, from the panel and the strip.
  w.form->StripMarkEdit(0, mfRating, 4);
  w.form->StripMarkEdit(0, mfColor, mcGreen);
  w.form->StripMarkEdit(3, mfRating, 2);
  test::Part<TLibraryInfo>(form, "Info").TagBox()->AddTags("harbour, dawn");

  // Compare: the shown photo left, the one picked right.
  w.CtrlClick(3);
  w.Show(0);
  form.SetLibView(1);
  w.WaitShown();
  const QImage compare = test::Shoot(&form, "views-compare");
  // Two photos side by side, each drawn in its own viewer.
  for (TImageViewer* viewer :
       {&test::Part<TImageViewer>(form, "Viewer"), &test::Part<TImageViewer>(form, "CompareViewer")}) {
    ASSERT_TRUE(viewer->isVisible());
    const QRectF r(viewer->mapTo(&form, QPoint(0, 0)), QSizeF(viewer->size()));
    EXPECT_GT(test::InkBox(compare, r, viewer->BackColor()).width(), r.width() * 0.3);
  }

  // Survey of six, the fourth one active.
  form.SetLibView(0);
  w.Strip().PickAll();
  form.SetLibView(2);
  form.SurveyActivate(w.photos[3]);
  ASSERT_TRUE(test::Pump([&] {
    for (const std::string& id : w.photos)
      if (form.Survey()->PictureSide(id) < 400) return false;
    return true;
  }, 20000));
  test::Shoot(&form, "views-survey");
  // Six cells, side by side inside the survey.
  ASSERT_EQ(form.Survey()->Cells().size(), 6u);
  for (const QRectF& cell : form.Survey()->Cells())
    EXPECT_TRUE(test::Inside(cell, QRectF(0, 0, form.Survey()->width(), form.Survey()->height())));
}

TEST(ViewsWindowShots, BeforeAfterSplit) {
  TViewsWindow w(3, 600, 400);
  TFormMain& form = *w.form;
  form.SelectModule(TAppModule::amDevelop);
  ASSERT_TRUE(test::Pump(
      [&] { return form.Shown().State() == phReady && test::Part<TImageViewer>(form, "Viewer").Linear() != nullptr; },
      20000));
  // An edit made as the panel makes it; the window draws it with its next look, and the picture
  // is taken once that look is on the viewer (a rebuild still pending would replace any other).
  const int rebuilds = form.Edit().LookRebuilds();
  ASSERT_TRUE(form.Edit().DevelopBinding()->Session()->Apply(
      "develop.section.tone", {},
      {TEditChange::Number("g.exposure", 1.2), TEditChange::Number("g.saturation", 60),
       TEditChange::Number("g.vigAmount", -60)},
      "tone"));
  ASSERT_TRUE(test::Pump(
      [&] {
        return form.Edit().LookRebuilds() > rebuilds && !form.Edit().LookQueued() &&
               test::Part<TImageViewer>(form, "Viewer").Look() != nullptr;
      },
      20000));
  test::Part<TImageViewer>(form, "Viewer").RefineTimerTick();
  test::PumpEvents();
  TImageViewer* v = &test::Part<TImageViewer>(form, "Viewer");
  const QImage whole = test::Grab(v);
  form.ViewChipPicked(1);
  ASSERT_TRUE(v->SplitMode());
  v->RefineTimerTick();
  test::Shoot(&form, "views-before-after");
  // Left of the divider the photo without the edit; right of it, below the captions, the edit.
  const QImage split = test::Grab(v);
  const double x = v->SplitPos() * v->width();
  EXPECT_FALSE(test::ChangedBox(whole, split, QRectF(0, 40, x - 16, v->height() - 80)).isEmpty());
  EXPECT_TRUE(test::ChangedBox(whole, split, QRectF(x + 16, 40, v->width() - x - 16, v->height() - 40)).isEmpty());
}

}  // namespace
}  // namespace orvid
