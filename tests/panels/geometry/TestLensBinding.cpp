// The lens binding on a real session and real files, and the lens picker over a small database
// and over the lensfun data of the system.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "BindingRig.h"
#include "controls/UChipBar.h"
#include "controls/UOrvidSlider.h"
#include "controls/foundation/UTextMeasure.h"
#include "core/ULocalizer.h"
#include "panels/UFormLensPicker.h"
#include "panels/ULensBinding.h"
#include "panels/UPanelSection.h"

namespace orvid {
namespace {

std::string Data(const std::string& name) { return std::string(ORVID_TEST_DATA) + "/" + name; }

// A lens binding on the rig's panel and session, with a photo already set and counters on its two
// signals. The destructor detaches the session first, because the binding is destroyed before the
// base rig that owns the session.
struct TLensRig : test::TPanelRig {
  TLensBinding binding{panel};
  int edited = 0, looks = 0;
  TLensRig() {
    links += binding.OnEdited.Connect([this] { ++edited; });
    links += binding.OnLookChanged.Connect([this] { ++looks; });
    binding.SetSession(&session);
    binding.SetPhotoPath(Data("KODAK_C330.raw"));
    // Setting the session and the photo may already have raised the signals. The tests count from
    // zero after that.
    edited = looks = 0;
  }
  ~TLensRig() { binding.SetSession(nullptr); }
  // Gives the index of the first selected source chip: 0 automatic, 1 camera, 2 database lens, 3
  // no profile. It gives -1 when none of the four is selected.
  int Chip() const {
    for (int i = 0; i < 4; ++i)
      if (binding.Source()->Selected(i)) return i;
    return -1;
  }
  std::string Line() const { return binding.Info()->text().toStdString(); }
  std::string Profile() const { return session.State()->Text("g.lensProfile"); }
  // Declared after the binding and the counters, so it is destroyed before them.
  TConnections links;
};

// The line over real files, with and without a database: a DNG, a camera JPEG, a complete RAW
// file and RAW files cut to their headers (one with the camera's own correction data).
TEST(LensInfoLine, RealFiles) {
  struct TCase {
    const char* File;
    const char* Profile;
    bool Database;
    const char* Key;
    const char* Arg = "";
  };
  // The rows pin down which rule wins. "none" gives the off line even where the camera has its own
  // data or there is no database. Camera data give the camera line with or without a database, and
  // a JPEG gets the picture line either way. For a RAW file without camera data, "camera" or an id
  // that finds no lens ends at the same line as automatic.
  const TCase cases[] = {
      {"CanonRaw.cr2", "", true, "develop.lens.info.noName"},
      {"CanonRaw.cr2", "", false, "develop.lens.info.noDatabase"},
      {"metadata/Panasonic.rw2", "", false, "develop.lens.info.camera", "Panasonic"},
      {"metadata/Panasonic.rw2", "camera", true, "develop.lens.info.camera", "Panasonic"},
      {"metadata/Panasonic.rw2", "none", true, "develop.lens.info.off"},
      {"metadata/Canon.jpg", "", true, "develop.lens.info.picture"},
      {"metadata/Canon.jpg", "", false, "develop.lens.info.picture"},
      {"metadata/Canon.jpg", "none", true, "develop.lens.info.off"},
      {"KODAK_C330.raw", "", true, "develop.lens.info.noName"},
      {"KODAK_C330.raw", "", false, "develop.lens.info.noDatabase"},
      {"KODAK_C330.raw", "camera", true, "develop.lens.info.noName"},
      {"KODAK_C330.raw", "lf:Nobody|No such lens", true, "develop.lens.info.noName"},
      {"KODAK_C330.raw", "none", false, "develop.lens.info.off"},
      {"portable_min.dng", "", false, "develop.lens.info.noDatabase"},
  };
  for (const TCase& c : cases) {
    const TPhotoLensInfo info = LensInfoOf(Data(c.File));
    IEditState state = EmptyEditState();
    // Automatic is tested as a state without the key, not as a key with empty text.
    if (*c.Profile) state = state->Apply({TEditChange::Text("g.lensProfile", c.Profile)});
    // Two stages: LensChoiceOf settles which correction applies from the file and the edits, then
    // LensInfoLineOf turns that choice into a text key and its argument.
    const TLensInfoLine line = LensInfoLineOf(info, LensChoiceOf(info, state), c.Profile, c.Database);
    EXPECT_EQ(line.Key, c.Key) << c.File << " " << c.Profile << " " << c.Database;
    EXPECT_EQ(line.Arg, c.Arg) << c.File << " " << c.Profile << " " << c.Database;
  }
  // A RAW file that names its lens gets the lens's name when no profile fits.
  TPhotoLensInfo named = LensInfoOf(Data("KODAK_C330.raw"));
  // The same file gave the noName line in the table above. With a name planted and still no
  // matching profile, the line changes to unknown and carries that name.
  named.Embedded.LensName = "Mystery 35mm f/2";
  const TLensInfoLine unknown = LensInfoLineOf(named, TLensChoice{}, "", true);
  EXPECT_EQ(unknown.Key, "develop.lens.info.unknown");
  EXPECT_EQ(unknown.Arg, "Mystery 35mm f/2");
  // The camera's own data name their maker family; a database lens its full name.
  TPhotoLensInfo sony = named;
  sony.Embedded.Kind = elkSony;
  // The database flag is false here: a correction embedded in the file does not depend on lensfun
  // data.
  const TLensInfoLine camera = LensInfoLineOf(sony, TLensChoice{lsEmbedded, nullptr, true}, "", false);
  EXPECT_EQ(camera.Key, "develop.lens.info.camera");
  EXPECT_EQ(camera.Arg, "Sony");
  TLfLens lens;
  lens.Maker = "Samyang";
  lens.Display = "35mm f/1.4";
  // The text "lf:x" names no real lens. The argument comes from the lens in the choice, as maker,
  // space and display name.
  const TLensInfoLine database = LensInfoLineOf(named, TLensChoice{lsLensfun, &lens, false}, "lf:x", true);
  EXPECT_EQ(database.Key, "develop.lens.info.database");
  EXPECT_EQ(database.Arg, "Samyang 35mm f/1.4");
}

TEST(LensBindingScaled, ChipsFollowTheProfileText) {
  struct TCase {
    const char* Text;
    int Chip;
  };
  // The prefix "lf:" is enough for chip 2, even with no id after it. The comparison minds upper
  // and lower case, so "LF:" and "Camera" fall to chip 0 like any unknown text.
  const TCase cases[] = {{"", 0}, {"camera", 1}, {"lf:Canon|EF 50mm", 2}, {"lf:", 2},
                         {"none", 3}, {"LF:Canon|EF", 0}, {"Camera", 0}, {"odd", 0}};
  for (const TCase& c : cases) EXPECT_EQ(LensSourceChip(c.Text), c.Chip) << c.Text;
  TLensRig rig;
  EXPECT_EQ(rig.Chip(), 0);
  rig.Seed({TEditChange::Text("g.lensProfile", "lf:Nobody|No such lens")});
  EXPECT_EQ(rig.Chip(), 2);
  // The unknown lens gives no profile: the line falls back to the RAW file's own lines.
  const std::string fallback = LocText(LensfunDatabase() != nullptr ? "develop.lens.info.noName" : "develop.lens.info.noDatabase");
  EXPECT_EQ(rig.Line(), fallback);
  // The stored key alone marks the section as modified, although its id finds no lens.
  EXPECT_TRUE(rig.panel->Section(TDevelopTab::dtGeometry, "lens")->Modified());
}

TEST(LensBindingScaled, PickingSources) {
  TLensRig rig;
  // Automatic while automatic: no step.
  rig.binding.Source()->OnPick(0);
  EXPECT_EQ(rig.session.StepCount(), 0);
  rig.binding.Source()->OnPick(3);
  ASSERT_EQ(rig.session.StepCount(), 1);
  EXPECT_EQ(rig.Profile(), "none");
  EXPECT_EQ(rig.Top().LabelKey, "develop.edit.lensProfile");
  // The label argument is the chip's readable text, not the stored value "none".
  EXPECT_EQ(rig.Top().LabelArgs, std::vector<std::string>{"No profile"});
  EXPECT_EQ(rig.Top().Focus, "geometry/lens");
  // Picking a source carries no merge key, unlike the sliders, which use the name of their
  // parameter.
  EXPECT_TRUE(rig.Top().MergeKey.empty());
  EXPECT_EQ(rig.Chip(), 3);
  EXPECT_EQ(rig.Line(), "No profile: only the manual sliders");
  EXPECT_EQ(rig.edited, 1);
  rig.binding.Source()->OnPick(3);  // the same again: nothing
  EXPECT_EQ(rig.session.StepCount(), 1);
  rig.Later();
  rig.binding.Source()->OnPick(1);
  EXPECT_EQ(rig.Profile(), "camera");
  rig.Later();
  rig.binding.Source()->OnPick(0);
  // Going back to automatic removes the key instead of storing an empty text, so the state is
  // again like one that was never edited.
  EXPECT_FALSE(rig.session.State()->Has("g.lensProfile"));
  EXPECT_EQ(rig.Top().LabelArgs, std::vector<std::string>{"Automatic"});
}

TEST(LensBindingScaled, ChoosingALensAppliesOnceAndIgnoresAnEmptyId) {
  TLensRig rig;
  // Without a handler the chip only refreshes.
  rig.binding.Source()->OnPick(2);
  EXPECT_EQ(rig.session.StepCount(), 0);
  EXPECT_EQ(rig.Chip(), 0);
  // The handler below stores the callback instead of calling it, so the test can answer later,
  // with an empty id, and more than once.
  std::function<void(const std::string&)> chosen;
  std::string askedPath, askedId;
  const TConnection bindingChooseLensLink = rig.binding.OnChooseLens.Connect(
      [&](const std::string& path, const std::string& current, std::function<void(const std::string&)> done) {
        askedPath = path;
        askedId = current;
        chosen = std::move(done);
      });
  rig.binding.Source()->OnPick(2);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(askedPath, Data("KODAK_C330.raw"));
  EXPECT_EQ(askedId, "");
  EXPECT_EQ(rig.Chip(), 0);  // not before a lens is chosen
  chosen("");
  // An empty id stands for a cancelled question. It makes no step and does not use up the
  // callback, since the next call still applies.
  EXPECT_EQ(rig.session.StepCount(), 0);
  chosen("Nobody|Lens A");
  ASSERT_EQ(rig.session.StepCount(), 1);
  // The picker deals in bare ids. The binding puts "lf:" in front when it stores one, and takes it
  // off again when it passes the current id to the handler, as the end of this test shows.
  EXPECT_EQ(rig.Profile(), "lf:Nobody|Lens A");
  EXPECT_EQ(rig.Top().LabelArgs, std::vector<std::string>{"Nobody|Lens A"});  // unknown: the id itself
  EXPECT_EQ(rig.Chip(), 2);
  rig.Later();
  chosen("Nobody|Lens B");  // a second answer to the same question does nothing
  EXPECT_EQ(rig.session.StepCount(), 1);
  // Asked again, the current id goes along.
  rig.binding.Source()->OnPick(2);
  EXPECT_EQ(askedId, "Nobody|Lens A");
}

TEST(LensBindingScaled, AnAnswerAfterTheBindingIsGoneDoesNothing) {
  // The plain panel rig is used because the binding has to end before the panel and the session
  // do, which the inner block arranges.
  test::TPanelRig rig;
  std::function<void(const std::string&)> chosen;
  {
    TLensBinding binding(rig.panel);
    binding.SetSession(&rig.session);
    const TConnection bindingChooseLensLink =
        binding.OnChooseLens.Connect([&](const std::string&, const std::string&,
                                         std::function<void(const std::string&)> done) { chosen = std::move(done); });
    binding.Source()->OnPick(2);
    // The binding lets go of the session while both still exist.
    binding.SetSession(nullptr);
  }
  ASSERT_TRUE(chosen);
  // The callback has outlived its binding, as it would if a picker were still open. It has to
  // notice that and leave the session alone.
  chosen("Nobody|Lens A");
  EXPECT_EQ(rig.session.StepCount(), 0);
}

TEST(LensBindingScaled, AChosenDatabaseLensIsLabelledWithItsName) {
  const TLensfunDb* db = LensfunDatabase();
  if (db == nullptr) GTEST_SKIP() << "no lensfun data on this system";
  // An empty camera with false asks for the lenses without limiting them to a mount.
  const std::vector<const TLfLens*> all = db->LensesFor(TLfCamera{}, false);
  ASSERT_FALSE(all.empty());
  TLensRig rig;
  // A lens whose name the database gives to others too: its label tells it apart.
  const auto shared = std::find_if(all.begin(), all.end(), [](const TLfLens* l) { return l->Tells != 0; });
  ASSERT_NE(shared, all.end());
  const TLfLens& lens = **shared;
  // This handler answers inside the signal call, so the step must already be there when OnPick
  // returns.
  const TConnection bindingChooseLensLink = rig.binding.OnChooseLens.Connect(
      [&](const std::string&, const std::string&, std::function<void(const std::string&)> done) { done(lens.Key); });
  rig.binding.Source()->OnPick(2);
  ASSERT_EQ(rig.session.StepCount(), 1);
  // Makes sure the two names really differ for this lens. If they were equal, the checks below
  // would pass with the plain full name as well.
  EXPECT_NE(LensShownName(lens), lens.FullName());
  EXPECT_EQ(rig.Top().LabelArgs, std::vector<std::string>{LensShownName(lens)});
  EXPECT_EQ(rig.Line(), LocFormat("develop.lens.info.database", LensShownName(lens)));
}

// The line is as high as its text: a long lens name in a long language wraps to three lines,
// and the sliders below move down to make room.
TEST(LensBinding, TheLineGrowsWithItsText) {
  const TLensfunDb* db = LensfunDatabase();
  if (db == nullptr) GTEST_SKIP() << "no lensfun data on this system";
  const std::vector<const TLfLens*> all = db->LensesFor(TLfCamera{}, false);
  const auto longest = std::max_element(all.begin(), all.end(), [](const TLfLens* a, const TLfLens* b) {
    return LensShownName(*a).size() < LensShownName(*b).size();
  });
  ASSERT_NE(longest, all.end());
  TLensRig rig;
  Localizer().SetLanguage(TAppLanguage::alGerman);
  // Puts English back however the test ends, also when an ASSERT returns early, so that later
  // tests comparing English texts are not upset.
  struct TBack {
    ~TBack() { Localizer().SetLanguage(TAppLanguage::alEnglish); }
  } back;
  QLabel* line = rig.binding.Info();
  // Height and slider position are taken in German but before a lens is chosen, as the base for
  // the comparison.
  const int twoLines = line->height();
  const int firstSlider = rig.binding.Sliders().front()->y();
  const TConnection bindingChooseLensLink = rig.binding.OnChooseLens.Connect(
      [&](const std::string&, const std::string&, std::function<void(const std::string&)> done) {
        done((*longest)->Key);
      });
  rig.binding.Source()->OnPick(2);
  ASSERT_EQ(rig.session.StepCount(), 1);
  const double needed = MeasureTextHeight(line->text(), line->width(), line->font());
  // The chosen text must need more than the starting height. Without this the growth checks below
  // could pass on a line that never had to grow.
  ASSERT_GT(needed, twoLines) << line->text().toStdString();
  EXPECT_GE(line->height(), needed);
  EXPECT_GT(rig.binding.Sliders().front()->y(), firstSlider);
}

TEST(LensBindingScaled, ResetRemovesEveryLensKeyInOneStep) {
  TLensRig rig;
  // Three lens keys of different kinds, and two that must stay: g.angle belongs to another
  // section, and g.LensOther differs from the lens keys by its capital L.
  rig.Seed({TEditChange::Text("g.lensProfile", "none"), TEditChange::Number("g.lensDist", 50),
            TEditChange::Number("g.lensManCaB", 20), TEditChange::Number("g.LensOther", 1),
            TEditChange::Number("g.angle", 2)});
  // Counted after seeding, so the test does not depend on how many steps Seed makes.
  const int steps = rig.session.StepCount();
  rig.panel->Section(TDevelopTab::dtGeometry, "lens")->OnReset();
  ASSERT_EQ(rig.session.StepCount(), steps + 1);
  EXPECT_EQ(rig.Top().LabelKey, "develop.edit.reset");
  EXPECT_EQ(rig.Top().LabelArgs, std::vector<std::string>{LocText("develop.section.lens")});
  EXPECT_EQ(rig.Top().Focus, "geometry/lens");
  const std::vector<std::string> left = rig.session.State()->Keys();
  // The order matters in this comparison: a capital L sorts before a small a.
  EXPECT_EQ(left, (std::vector<std::string>{"g.LensOther", "g.angle"}));
  // Removing three keys is reported as one edit, and the seeding was not reported at all.
  EXPECT_EQ(rig.edited, 1);
  EXPECT_FALSE(rig.panel->Section(TDevelopTab::dtGeometry, "lens")->Modified());
}

TEST(LensBindingScaled, SlidersEditWithMergeKeysAndHints) {
  TLensRig rig;
  ASSERT_EQ(rig.binding.Sliders().size(), 8u);
  TOrvidSlider* dist = rig.binding.Sliders()[0];
  // With no key stored the slider shows its default, 100 for this one.
  EXPECT_DOUBLE_EQ(dist->Value(), 100);
  EXPECT_FALSE(dist->Hint().isEmpty());
  dist->SetValue(60);
  EXPECT_EQ(rig.Top().LabelArgs, std::vector<std::string>{"60"});
  EXPECT_EQ(rig.Top().MergeKey, "g.lensDist");
  rig.Later();
  dist->SetValue(100);
  // A value equal to the default is not stored, so the key disappears and the slider no longer
  // counts as an edit.
  EXPECT_FALSE(rig.session.State()->Has("g.lensDist"));
  TOrvidSlider* focal = rig.binding.Sliders()[7];
  // Two values inside one drag: the label ends up with the last one, 50.
  focal->OnBeginDrag();
  focal->SetValue(35);
  focal->SetValue(50);
  focal->OnEndDrag();
  EXPECT_EQ(rig.Top().LabelArgs, std::vector<std::string>{"50"});
  // Four values were set in this test, yet OnEdited fired once in total, so a changed value does
  // not by itself raise it.
  EXPECT_EQ(rig.edited, 1);
  // Without an editable session nothing is enabled.
  rig.binding.SetSession(nullptr);
  EXPECT_FALSE(rig.binding.Source()->isEnabled());
  EXPECT_FALSE(focal->isEnabled());
  EXPECT_TRUE(rig.Line().empty());
}

// ---- The picker ----

const char* const kSmallDb =
    "<?xml version=\"1.0\"?><lensdatabase version=\"1\">"
    "<mount><name>Mount A</name><compat>Mount M</compat></mount>"
    "<camera><maker>Acme</maker><model>Shooter 1</model><mount>Mount A</mount><cropfactor>1</cropfactor></camera>"
    "<lens><maker>Acme</maker><model>35mm f/2 Prime</model><mount>Mount A</mount><cropfactor>1</cropfactor>"
    "<calibration><distortion model=\"ptlens\" focal=\"35\" a=\"0\" b=\"0.01\" c=\"0\"/></calibration></lens>"
    "<lens><maker>Acme</maker><model>35mm f/1.4</model><mount>Mount A</mount><cropfactor>1</cropfactor>"
    "<calibration><distortion model=\"ptlens\" focal=\"35\" a=\"0\" b=\"0.01\" c=\"0\"/></calibration></lens>"
    "<lens><maker>Oldco</maker><model>50mm F/2 Classic</model><mount>Mount M</mount><cropfactor>1</cropfactor>"
    "<calibration><distortion model=\"ptlens\" focal=\"50\" a=\"0\" b=\"0.01\" c=\"0\"/></calibration></lens>"
    "<lens><maker>Other</maker><model>35mm f/2</model><mount>Mount B</mount><cropfactor>1</cropfactor>"
    "<calibration><distortion model=\"ptlens\" focal=\"35\" a=\"0\" b=\"0.01\" c=\"0\"/></calibration></lens>"
    "<lens><maker>Other</maker><model>Uncalibrated 35mm f/2</model><mount>Mount A</mount></lens>"
    "</lensdatabase>";

// Loads the small database and looks up its one camera, on Mount A. Of the five lenses, two are on
// Mount A, one is on Mount M, which Mount A names as compatible, one is on the foreign Mount B,
// and one has no calibration. So three are offered for the camera and four in the whole database,
// as the tests below expect.
struct TPickerRig {
  TLensfunDb db;
  TLfCamera camera;
  bool hasCamera = false;
  TPickerRig() {
    db.LoadText(kSmallDb);
    hasCamera = db.FindCamera("Acme", "Shooter 1", camera);
  }
  // Reads the texts from the list widget itself, so the tests compare what is shown and in which
  // order.
  std::vector<std::string> Listed(const TFormLensPicker& form) const {
    std::vector<std::string> names;
    for (int i = 0; i < form.FList->count(); ++i) names.push_back(form.FList->item(i)->text().toStdString());
    return names;
  }
};

TEST(LensPicker, FiltersByEveryWordOfTheSearch) {
  TPickerRig rig;
  ASSERT_TRUE(rig.hasCamera);
  TFormLensPicker form(rig.db, rig.camera, true, "Acme Shooter 1");
  // The argument is the id to select. With an empty one the list is filled and nothing is
  // selected, which is why Use is off below.
  form.FillList("");
  // The camera's mount and the compatible one, sorted by maker then name.
  EXPECT_EQ(rig.Listed(form), (std::vector<std::string>{"Acme 35mm f/1.4", "Acme 35mm f/2 Prime", "Oldco 50mm F/2 Classic"}));
  EXPECT_EQ(form.FCount->text().toStdString(), "3 lenses");
  EXPECT_FALSE(form.FUse->isEnabled());
  EXPECT_TRUE(form.FScope->isEnabled());
  EXPECT_FALSE(form.FScope->Selected(0));
  EXPECT_EQ(form.FNote->text().toStdString(), LocFormat("lens.picker.note", std::string("Acme Shooter 1")));
  // Splits into "35" and "f/2": extra spaces are dropped and case is ignored. The f/1.4 lens lacks
  // the second word and the 50mm lens the first, so one is left.
  test::SetText(&form, "search", "  35 F/2 ");
  EXPECT_EQ(rig.Listed(form), std::vector<std::string>{"Acme 35mm f/2 Prime"});
  EXPECT_EQ(form.FCount->text().toStdString(), "1 lens");
  // Case is ignored on the side of the lens too: the Oldco name is written with a capital F.
  test::SetText(&form, "search", "f/2");
  EXPECT_EQ(rig.Listed(form), (std::vector<std::string>{"Acme 35mm f/2 Prime", "Oldco 50mm F/2 Classic"}));
  test::SetText(&form, "search", "zeiss");
  EXPECT_TRUE(rig.Listed(form).empty());
  // Zero takes the plural form, and one alone takes the singular.
  EXPECT_EQ(form.FCount->text().toStdString(), "0 lenses");
}

TEST(LensPicker, TheSelectionSurvivesRefiltersWhileListed) {
  TPickerRig rig;
  TFormLensPicker form(rig.db, rig.camera, true, "Acme Shooter 1");
  form.FillList("Acme|35mm f/2 Prime");
  EXPECT_EQ(form.SelectedId(), "Acme|35mm f/2 Prime");
  EXPECT_TRUE(form.FUse->isEnabled());
  test::SetText(&form, "search", "35");
  EXPECT_EQ(form.SelectedId(), "Acme|35mm f/2 Prime");
  form.ToggleScope();  // all the lenses: still listed, still selected
  EXPECT_TRUE(form.FScope->Selected(0));
  // The search "35" still applies: the two Acme lenses and the one on Mount B match. The
  // uncalibrated lens has 35 in its name too, but is not listed.
  EXPECT_EQ(rig.Listed(form).size(), 3u);
  EXPECT_EQ(form.SelectedId(), "Acme|35mm f/2 Prime");
  // This search hides the selected lens, which clears the selection and turns Use off.
  test::SetText(&form, "search", "classic");
  EXPECT_EQ(form.SelectedId(), "");
  EXPECT_FALSE(form.FUse->isEnabled());
  test::SetText(&form, "search", "");
  EXPECT_EQ(form.SelectedId(), "");  // gone once, not brought back
}

TEST(LensPicker, AnUnknownCameraListsAllLensesWithTheScopeChipFixed) {
  TPickerRig rig;
  TFormLensPicker form(rig.db, TLfCamera{}, false, "Nobody X");
  form.FillList("");
  // Four of the five lenses, since the one without calibration cannot be chosen.
  EXPECT_EQ(rig.Listed(form).size(), 4u);
  EXPECT_TRUE(form.FScope->Selected(0));
  EXPECT_FALSE(form.FScope->isEnabled());
  EXPECT_EQ(form.FNote->text().toStdString(), LocText("lens.picker.noteNoCamera"));
  // Called directly, past the disabled chip, the toggle must still change nothing: without a
  // camera there is no narrower list to go to.
  form.ToggleScope();
  EXPECT_TRUE(form.FScope->Selected(0));
  EXPECT_EQ(form.size(), QSize(520, 560));
}

TEST(LensPicker, ExecuteAnswersOnlyWithUseAndASelection) {
  TPickerRig rig;
  // The old value shows that Execute clears the id even when it answers false, here because there
  // is no database.
  std::string id = "stale";
  EXPECT_FALSE(TFormLensPicker::Execute(nullptr, rig.camera, true, "Acme Shooter 1", "", id));
  EXPECT_EQ(id, "");
  {
    test::TModalDriver driver;
    // The step is handed over beforehand, because Execute does not return until the dialog is
    // closed.
    driver.Then([](QWidget* d) {
      test::SetText(d, "search", "prime");
      test::ClickButton(d, "cancel");
    });
    id = "stale";
    // A lens was selected from the start and still matched "prime", yet Cancel must not hand it
    // out.
    EXPECT_FALSE(TFormLensPicker::Execute(&rig.db, rig.camera, true, "Acme Shooter 1", "Acme|35mm f/2 Prime", id));
    EXPECT_EQ(id, "");
  }
  {
    test::TModalDriver driver;
    driver.Then([](QWidget* d) {
      auto* list = static_cast<QListWidget*>(test::FindChildNamed(d, "lenses"));
      // Row 2 is the third name in sorted order, the Oldco lens.
      list->setCurrentRow(2);
      test::ClickButton(d, "use");
    });
    EXPECT_TRUE(TFormLensPicker::Execute(&rig.db, rig.camera, true, "Acme Shooter 1", "", id));
    EXPECT_EQ(id, "Oldco|50mm F/2 Classic");
  }
  {
    // Use without a selection does not close; closing the window otherwise cancels.
    test::TModalDriver driver;
    driver.Then([](QWidget* d) {
      auto* use = qobject_cast<QPushButton*>(test::FindChildNamed(d, "use"));
      ASSERT_NE(use, nullptr);
      EXPECT_FALSE(use->isEnabled());
      // Qt ignores click() on a disabled button, so the dialog has to be still open afterwards.
      use->click();
      EXPECT_TRUE(d->isVisible());
      d->close();
    });
    EXPECT_FALSE(TFormLensPicker::Execute(&rig.db, rig.camera, true, "Acme Shooter 1", "", id));
  }
}

// The list makes a clicked row current before it selects it: Use follows the selection, by
// mouse as by keys, and a lens clicked and then Use answers with that lens.
TEST(LensPicker, AClickOnALensEnablesUse) {
  TPickerRig rig;
  std::string id;
  test::TModalDriver driver;
  driver.Then([](QWidget* d) {
    auto* list = static_cast<QListWidget*>(test::FindChildNamed(d, "lenses"));
    auto* use = qobject_cast<QPushButton*>(test::FindChildNamed(d, "use"));
    ASSERT_NE(use, nullptr);
    EXPECT_FALSE(use->isEnabled());
    // Item rectangles are in the coordinates of the viewport, so the click goes there and not to
    // the list widget.
    test::Click(list->viewport(), list->visualItemRect(list->item(1)).center());
    EXPECT_EQ(list->currentRow(), 1);
    EXPECT_TRUE(use->isEnabled());
    // Ctrl+click takes the selection away again, and Use with it.
    test::Click(list->viewport(), list->visualItemRect(list->item(1)).center(), Qt::LeftButton, Qt::ControlModifier);
    EXPECT_FALSE(use->isEnabled());
    // A plain click after the deselection selects again, now the third row, and that lens is the
    // answer expected at the end.
    test::Click(list->viewport(), list->visualItemRect(list->item(2)).center());
    EXPECT_TRUE(use->isEnabled());
    test::ClickButton(d, "use");
  });
  EXPECT_TRUE(TFormLensPicker::Execute(&rig.db, rig.camera, true, "Acme Shooter 1", "", id));
  EXPECT_EQ(id, "Oldco|50mm F/2 Classic");
}

// The same lens measured on two sensors, and two fixed lenses the database names alike.
TEST(LensPicker, LensesOfOneNameShowWhatTellsThemApartAndEachCanBeChosen) {
  TLensfunDb db;
  // Builds one lens entry. The b coefficient differs from lens to lens, so that a test can tell by
  // the calibration which entry it was given.
  auto lens = [](const std::string& model, const std::string& extra, const std::string& b) {
    return "<lens><maker>Acme</maker><model>" + model + "</model>" + extra +
           "<calibration><distortion model=\"ptlens\" focal=\"50\" a=\"0\" b=\"" + b + "\" c=\"0\"/>"
           "</calibration></lens>";
  };
  // The first pair shares model and mount and differs in the crop factor. The second pair has
  // different models but the same English name, which is the one shown, and differs in mount and
  // crop factor. The labels add just what differs within the pair.
  db.LoadText("<?xml version=\"1.0\"?><lensdatabase version=\"1\">" +
              lens("50mm f/1.8", "<mount>Mount A</mount><cropfactor>1</cropfactor>", "0.01") +
              lens("50mm f/1.8", "<mount>Mount A</mount><cropfactor>1.611</cropfactor>", "0.02") +
              lens("Phone 4mm", "<model lang=\"en\">fixed lens</model><mount>Phone</mount><cropfactor>6</cropfactor>", "0.03") +
              lens("Phone 6mm", "<model lang=\"en\">fixed lens</model><mount>Phone tele</mount><cropfactor>8</cropfactor>",
                   "0.04") +
              "</lensdatabase>");
  TPickerRig rig;
  TFormLensPicker form(db, TLfCamera{}, false, "");
  form.FillList("");
  EXPECT_EQ(rig.Listed(form),
            (std::vector<std::string>{"Acme 50mm f/1.8 (crop factor 1)", "Acme 50mm f/1.8 (crop factor 1.611)",
                                      "Acme fixed lens (Phone, crop factor 6)", "Acme fixed lens (Phone tele, crop factor 8)"}));
  // What tells them apart is searched too.
  test::SetText(&form, "search", "tele");
  // "tele" occurs only in the mount of the last lens, not in its name.
  EXPECT_EQ(rig.Listed(form), std::vector<std::string>{"Acme fixed lens (Phone tele, crop factor 8)"});
  test::SetText(&form, "search", "");
  // Each entry is its own choice: the one measured on full frame gives its own key, which finds
  // its own calibration; the other keeps the id stored edits already name.
  for (int row = 0; row < 2; ++row) {
    // Takes the whole way round: row to id, id to lens, then the id back into FillList, which must
    // select the same row. FLenses runs parallel to the rows of the list.
    form.FList->setCurrentRow(row);
    const std::string id = form.SelectedId();
    const TLfLens* chosen = db.LensById(id);
    ASSERT_NE(chosen, nullptr) << id;
    EXPECT_EQ(chosen, form.FLenses[static_cast<std::size_t>(row)]);
    // P[1] is the b coefficient, 0.01 in the first row and 0.02 in the second. If both entries led
    // to one lens, one of the two rounds would fail here.
    EXPECT_EQ(chosen->Calibs.at(0).P[1], row == 0 ? 0.01 : 0.02);
    form.FillList(id);
    EXPECT_EQ(form.FList->currentRow(), row);
  }
  // The loop ended on row 1, the lens with crop factor 1.611. It keeps the plain id of maker and
  // model, so the other lens must have a longer or different one.
  EXPECT_EQ(form.SelectedId(), "Acme|50mm f/1.8");
}

// No two entries of the real database look alike in the list.
TEST(LensPicker, SystemDataHasNoNameTwice) {
  const TLensfunDb* db = LensfunDatabase();
  if (db == nullptr) GTEST_SKIP() << "no lensfun data on this system";
  TFormLensPicker form(*db, TLfCamera{}, false, "");
  form.FillList("");
  std::map<std::string, int> seen;
  std::set<std::string> keys;
  for (int i = 0; i < form.FList->count(); ++i) ++seen[form.FList->item(i)->text().toStdString()];
  // The labels are counted from the list, the keys from the lenses behind it. insert reports false
  // in second when a key was already there.
  for (const TLfLens* lens : form.FLenses) EXPECT_TRUE(keys.insert(lens->Key).second) << lens->Key;
  for (const auto& [name, count] : seen) EXPECT_EQ(count, 1) << name;
  const std::vector<std::string> twice = {"Apple fixed lens", "Canon EF 100-400mm f/4.5-5.6L IS II USM"};
  for (const std::string& name : twice) {
    int found = 0;
    // rfind with position 0 matches at the start only. The " (" makes sure that the name is
    // complete and followed by its distinguishing part.
    for (const auto& [shown, count] : seen)
      if (shown.rfind(name + " (", 0) == 0) ++found;
    EXPECT_GE(found, 2) << name;
    // The bare name must not appear next to the labelled ones, or one of the lenses would still
    // not say which it is.
    EXPECT_EQ(seen.count(name), 0u) << name;
  }
}

TEST(LensPicker, SystemDataSearch) {
  const TLensfunDb* db = LensfunDatabase();
  if (db == nullptr) GTEST_SKIP() << "no lensfun data on this system";
  TFormLensPicker form(*db, TLfCamera{}, false, "");
  form.FillList("");
  // The full count is taken before the search, so the check below proves that something was
  // filtered out.
  const std::size_t all = form.FLenses.size();
  test::SetText(&form, "search", "35 f/2");
  ASSERT_FALSE(form.FLenses.empty());
  EXPECT_LT(form.FLenses.size(), all);
  for (const TLfLens* lens : form.FLenses) {
    // The model is added because a lens can be shown under another name than its model and the
    // search may have matched there. Lower case is used because the search ignores case.
    const std::string text = QLocale().toLower(QString::fromStdString(lens->FullName() + " " + lens->Model)).toStdString();
    EXPECT_NE(text.find("35"), std::string::npos) << text;
    EXPECT_NE(text.find("f/2"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace orvid
