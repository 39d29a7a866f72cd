// The base binding on a real edit session with a test clock: the edit path (drags, typed values,
// defaults, merging), targets, white balance, section resets, undo focus and the effect eyes.
#include <gtest/gtest.h>

#include <QLocale>

#include "controls/UOrvidSlider.h"
#include "core/UEditParams.h"
#include "core/ULocalizer.h"
#include "fixtures/LanguageScope.h"
#include "panels/UDevelopBinding.h"
#include "panels/UDevelopPanel.h"
#include "panels/UPanelSection.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

// Looks the name up in kBaseParams by exact match and gives -1 when no row has it. Slider() below
// casts that result to an unsigned index without a check, so a misspelt name would index far
// outside the list.
int Row(std::string_view name) {
  for (std::size_t i = 0; i < kBaseParams.size(); ++i)
    if (kBaseParams[i].Name == name) return static_cast<int>(i);
  return -1;
}

// Member order matters here. The session's clock lambda reads now, so now is initialised before
// it, and members die in reverse order: links goes first and cuts the counters off, then the
// binding goes while the session and the host still exist.
struct TBindingRig {
  test::TFormHost host{QSize(340, 1400)};
  TDevelopPanel* panel = new TDevelopPanel;
  // The session reads this field through its clock lambda, so a test moves time by adding to it
  // and no test has to wait.
  std::int64_t now = 1000;
  TEditSession session{EmptyEditState(), 200, [this] { return now; }};
  TDevelopBinding binding{panel};
  int edited = 0, looks = 0;
  // Default construction copies the application's default locale. That happens before the
  // constructor body switches to the C locale, so the destructor has the right one to put back.
  QLocale savedLocale;

  TBindingRig() {
    QLocale::setDefault(QLocale::c());
    host.Dock(panel, TAlign::Client);
    links += binding.OnEdited.Connect([this] { ++edited; });
    links += binding.OnLookChanged.Connect([this] { ++looks; });
    binding.SetSession(&session);
    // The counters are connected before the session is attached, so whatever attaching raises is
    // counted too. Clearing them here lets a test compare against exact numbers.
    edited = looks = 0;
  }
  ~TBindingRig() {
    // Detaches the session while panel, binding and counters are all still alive, before member
    // destruction begins.
    binding.SetSession(nullptr);
    QLocale::setDefault(savedLocale);
  }
  // Relies on Sliders() having the same order as kBaseParams: the row found by name is used
  // directly as the slider's index.
  TOrvidSlider* Slider(std::string_view name) const { return binding.Sliders()[static_cast<std::size_t>(Row(name))]; }
  // Plays a drag through the slider's own events, without a mouse. Values set between begin and
  // end count as live changes of one gesture; an empty list gives a press and release that moves
  // nothing.
  void Drag(TOrvidSlider* s, std::initializer_list<double> values) {
    s->OnBeginDrag();
    for (double v : values) s->SetValue(v);
    s->OnEndDrag();
  }
  const TEditStep& Top() const { return session.StepAt(session.CurrentStep()); }
  TConnections links;
};

TEST(DevelopBinding, ValueTexts) {
  QLocale saved;
  QLocale::setDefault(QLocale::c());
  EXPECT_EQ(SignedValueText(0.35, 2), "+0.35");
  EXPECT_EQ(SignedValueText(-20, 0), "-20");
  EXPECT_EQ(SignedValueText(0, 0), "0");
  // -0.001 rounds to zero at two digits, so the minus has to go as well; the sign follows the
  // rounded text and not the raw number.
  EXPECT_EQ(SignedValueText(-0.001, 2), "0.00");
  EXPECT_EQ(SignedValueText(5500, 0), "+5500");
  EXPECT_EQ(ValueText(12345.5, 1), "12345.5");
  // German writes a decimal comma and groups thousands with a point, so it shows both that the
  // separator follows the locale and that grouping stays off.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(SignedValueText(0.35, 2), "+0,35");
  EXPECT_EQ(ValueText(12345, 0), "12345");  // never grouped
  QLocale::setDefault(saved);
}

TEST(DevelopBindingScaled, DragIsOneStep) {
  TBindingRig rig;
  TOrvidSlider* exposure = rig.Slider("exposure");
  rig.Drag(exposure, {0.1, 0.2, 0.35});
  // A hard assertion, because Top() below needs a step to read.
  ASSERT_EQ(rig.session.StepCount(), 1);
  const TEditStep& step = rig.Top();
  EXPECT_EQ(step.LabelKey, "develop.param.exposure");
  // The label takes the last value of the drag, 0.35, and not the 0.1 or 0.2 passed on the way.
  EXPECT_EQ(step.LabelArgs, std::vector<std::string>{"+0.35"});
  EXPECT_EQ(step.Focus, "base/tone");
  EXPECT_TRUE(step.MergeKey.empty());  // a drag never merges
  EXPECT_DOUBLE_EQ(rig.session.State()->Num("g.exposure", 0), 0.35);
  EXPECT_EQ(rig.edited, 4);  // three live changes and the end of the drag
  EXPECT_TRUE(rig.panel->Section(TDevelopTab::dtBase, "tone")->Modified());
  // The mark belongs to the section that holds the changed parameter: exposure marks tone and
  // leaves wb alone.
  EXPECT_FALSE(rig.panel->Section(TDevelopTab::dtBase, "wb")->Modified());
}

TEST(DevelopBindingScaled, DragThatEndsWhereItBeganLeavesNoStep) {
  TBindingRig rig;
  TOrvidSlider* contrast = rig.Slider("contrast");
  rig.Drag(contrast, {});
  EXPECT_EQ(rig.session.StepCount(), 0);
  // With no value in between, the end of the drag is the one notification.
  EXPECT_EQ(rig.edited, 1);
  // Contrast goes to 20 and returns to its default 0. The live change must be taken back
  // completely, leaving neither a step nor a stored key.
  rig.Drag(contrast, {20, 0});
  EXPECT_EQ(rig.session.StepCount(), 0);
  EXPECT_FALSE(rig.session.State()->Has("g.contrast"));
}

TEST(DevelopBindingScaled, RealMouseDragOnTheSlider) {
  TBindingRig rig;
  TOrvidSlider* exposure = rig.Slider("exposure");
  const QRectF track = exposure->TrackRect();
  // Both ends come from ValueToX, so the test holds at any scale factor. Mouse positions land on
  // pixels, which is why the result is compared with a tolerance and the label with the slider's
  // actual value instead of 1.5.
  test::DragMouse(exposure, {exposure->ValueToX(0), track.center().y()}, {exposure->ValueToX(1.5), track.center().y()});
  ASSERT_EQ(rig.session.StepCount(), 1);
  EXPECT_NEAR(rig.session.State()->Num("g.exposure", 0), 1.5, 0.02);
  EXPECT_EQ(rig.Top().LabelArgs, std::vector<std::string>{SignedValueText(exposure->Value(), 2)});
}

TEST(DevelopBindingScaled, TypedValuesMergeWithinTheWindowAndDefaultsDelete) {
  TBindingRig rig;
  TOrvidSlider* exposure = rig.Slider("exposure");
  exposure->SetValue(1);
  // The second value comes 500 after the first and joins its step; the third comes another 700
  // later and starts a new one.
  rig.now += 500;
  exposure->SetValue(2);
  EXPECT_EQ(rig.session.StepCount(), 1);
  // The merge key is the full state key, scope included, so typed values for the same parameter in
  // another scope would carry a different key.
  EXPECT_EQ(rig.Top().MergeKey, "g.exposure");
  rig.now += 700;
  exposure->SetValue(0);  // typed 0: a removal, not the number 0
  EXPECT_EQ(rig.session.StepCount(), 2);
  EXPECT_FALSE(rig.session.State()->Has("g.exposure"));
  // The edit removes the key, yet the label still names the value the user sees, without a sign
  // because it is zero.
  EXPECT_EQ(rig.Top().LabelArgs, std::vector<std::string>{"0.00"});
  // grainSize has 25 as its default.
  rig.Slider("grainSize")->SetValue(40);
  // 25 is not zero but is this parameter's default, so the key is deleted. Removal is decided
  // against the default of the row, not against 0.
  rig.Slider("grainSize")->SetValue(25);
  EXPECT_FALSE(rig.session.State()->Has("g.grainSize"));
}

TEST(DevelopBindingScaled, MaskTargetWritesItsScope) {
  TBindingRig rig;
  rig.binding.SetWhiteBalance(TWhiteBalanceInfo{true, false, 5200, 4});
  // Gives the whole photo a contrast of 10, so that the mask's own value can be told apart from it
  // below.
  rig.session.Apply("x", {}, {TEditChange::Number("g.contrast", 10)}, "base/tone");
  rig.panel->SetMasks({{2, "Sky"}});
  rig.panel->SetTarget("m2");
  // The refresh shows the mask's values and writes nothing.
  EXPECT_EQ(rig.session.StepCount(), 1);
  // The mask has no contrast of its own and shows the default 0, not the 10 stored for the whole
  // photo.
  EXPECT_EQ(rig.Slider("contrast")->Value(), 0);
  EXPECT_FALSE(rig.panel->Section(TDevelopTab::dtBase, "tone")->Modified());
  rig.Slider("contrast")->SetValue(30);
  EXPECT_EQ(rig.session.State()->Num("m2.contrast", 0), 30);
  EXPECT_EQ(rig.session.State()->Num("g.contrast", 0), 10);
  EXPECT_TRUE(rig.panel->Section(TDevelopTab::dtBase, "tone")->Modified());
  // The Kelvin slider is for the whole photo; a mask gets the relative temperature slider even
  // though this photo has a shot white balance.
  EXPECT_FALSE(rig.binding.Kelvin()->isVisible());
  EXPECT_TRUE(rig.Slider("temperature")->isVisible());
  rig.Slider("temperature")->SetValue(-15);
  EXPECT_EQ(rig.session.State()->Num("m2.temperature", 0), -15);
  rig.panel->SetTarget("g");
  EXPECT_TRUE(rig.binding.Kelvin()->isVisible());
  EXPECT_FALSE(rig.Slider("temperature")->isVisible());
  EXPECT_EQ(rig.Slider("contrast")->Value(), 10);
}

TEST(DevelopBindingScaled, WhiteBalanceOfJpegAndKelvin) {
  TBindingRig rig;
  rig.binding.SetWhiteBalance(RelativeWhiteBalance());
  EXPECT_FALSE(rig.binding.Kelvin()->isVisible());
  rig.Slider("temperature")->SetValue(12);
  EXPECT_EQ(rig.session.State()->Num("g.temperature", 0), 12);
  // A RAW file with a camera white balance: the Kelvin pair.
  rig.binding.SetWhiteBalance(TWhiteBalanceInfo{true, false, 4800, 6});
  EXPECT_TRUE(rig.binding.Kelvin()->isVisible());
  // Nothing is stored under g.wbKelvin or g.wbTint yet, so the pair shows the shot values handed
  // in, 4800 and 6.
  EXPECT_EQ(rig.binding.Kelvin()->Value(), 4800);
  EXPECT_EQ(rig.binding.KelvinTint()->Value(), 6);
  rig.binding.Kelvin()->SetValue(6000);
  EXPECT_EQ(rig.session.State()->Num("g.wbKelvin", 0), 6000);
  // The Kelvin slider writes its own key, wbKelvin, but shares the label key of the relative
  // temperature; the argument "6000 K" tells the two apart.
  EXPECT_EQ(rig.Top().LabelKey, "develop.param.temperature");
  EXPECT_EQ(rig.Top().LabelArgs, std::vector<std::string>{"6000 K"});
  EXPECT_EQ(rig.Top().Focus, "base/wb");
  EXPECT_TRUE(rig.panel->Section(TDevelopTab::dtBase, "wb")->Modified());
  rig.now += 1000;
  rig.binding.Kelvin()->SetValue(4800);  // back at the shot value
  EXPECT_FALSE(rig.session.State()->Has("g.wbKelvin"));
  // A drag of the tint pair becomes one step too.
  rig.Drag(rig.binding.KelvinTint(), {10, 20});
  EXPECT_EQ(rig.session.State()->Num("g.wbTint", 0), 20);
  EXPECT_EQ(rig.Top().LabelArgs, std::vector<std::string>{"+20"});
}

// A history step names an absolute setting by its value ("Temperature 6500 K", "Grain 40") and
// a change by its sign ("Exposure +0.35", "Tint -20"), in every language.
TEST(DevelopBindingScaled, HistoryLabelsReadAsValuesOrChanges) {
  TBindingRig rig;
  rig.binding.SetWhiteBalance(TWhiteBalanceInfo{true, false, 5000, 0});
  struct TCase {
    TOrvidSlider* Slider;
    double Value;
    const char* Arg;
  };
  const TCase cases[] = {
      {rig.binding.Kelvin(), 6500, "6500 K"},      {rig.binding.KelvinTint(), 20, "+20"},
      {rig.binding.KelvinTint(), -20, "-20"},      {rig.Slider("exposure"), 0.35, "+0.35"},
      {rig.Slider("grainAmount"), 40, "40"},       {rig.Slider("grainSize"), 60, "60"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Arg);
    // Moves past the merge window, so that two values on the same slider, such as the tint's +20
    // and then -20, become separate steps with their own labels.
    rig.now += 1000;
    c.Slider->SetValue(c.Value);
    EXPECT_EQ(rig.Top().LabelArgs, std::vector<std::string>{c.Arg});
  }
  // A drag names its final value alike.
  rig.Drag(rig.binding.Kelvin(), {6000, 7200});
  EXPECT_EQ(rig.Top().LabelArgs, std::vector<std::string>{"7200 K"});
  // As the history column shows the step (its label, a blank, the value).
  rig.now += 1000;
  rig.binding.Kelvin()->SetValue(6500);
  const TEditStep& step = rig.Top();
  for (const auto& [language, text] : {std::pair{TAppLanguage::alFrench, "Température 6500 K"},
                                       std::pair{TAppLanguage::alGerman, "Temperatur 6500 K"}}) {
    const test::TLanguageScope speaking(language);
    // The step stores a label key and a finished value, not a sentence. The same step therefore
    // reads correctly in each language without being written again.
    EXPECT_EQ(LocText(step.LabelKey) + " " + step.LabelArgs[0], text);
  }
}

// A photo without the camera's white balance (a JPEG) ignores the absolute one: pasted from a
// RAW, it leaves the section unmarked and the relative sliders at zero; on a RAW it counts.
TEST(DevelopBindingScaled, AWhiteBalanceThePhotoIgnoresIsNotMarked) {
  TBindingRig rig;
  rig.binding.SetWhiteBalance(RelativeWhiteBalance());
  TPanelSection* wb = rig.panel->Section(TDevelopTab::dtBase, "wb");
  // Applied straight to the session, past the sliders, so the binding learns of it as it would of
  // a paste.
  rig.session.Apply("develop.edit.paste", {},
                    {TEditChange::Number("g.wbKelvin", 6500), TEditChange::Number("g.wbTint", 12)}, "");
  EXPECT_EQ(rig.Slider("temperature")->Value(), 0);
  EXPECT_EQ(rig.Slider("tint")->Value(), 0);
  EXPECT_FALSE(wb->Modified());
  // What takes effect is marked.
  rig.Slider("temperature")->SetValue(10);
  EXPECT_TRUE(wb->Modified());
  rig.Slider("temperature")->SetValue(0);
  // The pasted wbKelvin and wbTint are still in the state at this point; being ignored by this
  // photo, they do not keep the mark alive.
  EXPECT_FALSE(wb->Modified());
  // The same edits on a RAW photo.
  rig.binding.SetWhiteBalance(TWhiteBalanceInfo{true, false, 5000, 0});
  // No edit happened in between: changing the white balance info alone has to recompute the mark.
  EXPECT_TRUE(wb->Modified());
  rig.binding.SetWhiteBalance(RelativeWhiteBalance());
  EXPECT_FALSE(wb->Modified());
}

TEST(DevelopBindingScaled, SectionResetIsOneStep) {
  TBindingRig rig;
  rig.binding.SetWhiteBalance(TWhiteBalanceInfo{true, false, 5000, 0});
  // Three keys belong to the white balance of the whole photo, one to another section and one to a
  // mask. The reset must take exactly the first three, among them g.temperature, whose slider is
  // hidden while the Kelvin pair is shown.
  rig.session.Apply("x", {},
                    {TEditChange::Number("g.temperature", 5), TEditChange::Number("g.wbKelvin", 6100),
                     TEditChange::Number("g.wbTint", 3), TEditChange::Number("g.exposure", 1),
                     TEditChange::Number("m1.tint", 8)},
                    "");
  TPanelSection* wb = rig.panel->Section(TDevelopTab::dtBase, "wb");
  test::Click(wb, wb->ZoneRect(TSectionZone::szReset).center());
  // One step from Apply and one from the reset, although the reset removes three keys.
  ASSERT_EQ(rig.session.StepCount(), 2);
  EXPECT_EQ(rig.Top().LabelKey, "develop.edit.reset");
  EXPECT_EQ(rig.Top().LabelArgs, std::vector<std::string>{"White balance"});
  EXPECT_EQ(rig.Top().Focus, "base/wb");
  const IEditState& s = rig.session.State();
  EXPECT_FALSE(s->Has("g.temperature") || s->Has("g.wbKelvin") || s->Has("g.wbTint"));
  EXPECT_TRUE(s->Has("g.exposure") && s->Has("m1.tint"));
  EXPECT_FALSE(wb->Modified());
  // Nothing left to reset: no step.
  test::Click(wb, wb->ZoneRect(TSectionZone::szReset).center());
  EXPECT_EQ(rig.session.StepCount(), 2);
}

TEST(DevelopBindingScaled, UndoBringsTheStepsSectionIntoView) {
  TBindingRig rig;
  TPanelSection* sharpen = rig.panel->Section(TDevelopTab::dtDetail, "sharpen");
  // Closed by hand, so that finding it open later proves that the undo opened it.
  sharpen->SetExpanded(false);
  rig.session.Apply("develop.param.sharpAmount", {"+40"}, {TEditChange::Number("g.sharpAmount", 40)}, "detail/sharpen");
  rig.session.Apply("snapshot", {}, {TEditChange::Number("g.exposure", 1)}, "");
  // Puts the panel on the base tab, away from the section that the second undo has to bring up.
  rig.panel->FocusTo("base/grain");
  rig.edited = 0;
  rig.session.Undo();  // the snapshot step has no focus: nothing moves
  EXPECT_EQ(rig.panel->Tab(), TDevelopTab::dtBase);
  EXPECT_EQ(rig.edited, 1);
  EXPECT_EQ(rig.Slider("exposure")->Value(), 0);
  // Now the sharpening step is undone; its focus "detail/sharpen" switches the tab and opens the
  // section.
  rig.session.Undo();
  EXPECT_EQ(rig.panel->Tab(), TDevelopTab::dtDetail);
  EXPECT_TRUE(sharpen->Expanded());
  rig.panel->SetTab(TDevelopTab::dtBase);
  // Redo uses the focus of the step it restores, which is the sharpening step again.
  rig.session.Redo();
  EXPECT_EQ(rig.panel->Tab(), TDevelopTab::dtDetail);
}

TEST(DevelopBindingScaled, EffectEyeLeavesTheSectionOutOfTheLook) {
  TBindingRig rig;
  rig.session.Apply("x", {}, {TEditChange::Number("g.exposure", 1)}, "");
  EXPECT_TRUE(rig.binding.BuildLook(100, 100, 0));
  TPanelSection* tone = rig.panel->Section(TDevelopTab::dtBase, "tone");
  rig.looks = 0;
  test::Click(tone, tone->ZoneRect(TSectionZone::szEye).center());
  EXPECT_EQ(rig.looks, 1);
  // The eye is a state of the view, not an edit: it changes the look once and leaves the history
  // alone.
  EXPECT_EQ(rig.session.StepCount(), 1);
  EXPECT_EQ(rig.binding.DisabledSections(), std::vector<std::string>{"tone"});
  EXPECT_FALSE(rig.binding.BuildLook(100, 100, 0));  // the only edit is left out: no look
  // The same holds when the caller passes a state itself: closed eyes are left out there too.
  EXPECT_FALSE(rig.binding.BuildLookFor(rig.session.State(), 100, 100));
  // The detail tab's sections and the eyeless red eye never count.
  rig.panel->Section(TDevelopTab::dtRetouch, "redeye")->SetEffectOn(false);
  rig.panel->Section(TDevelopTab::dtDetail, "noise")->SetEffectOn(false);
  rig.panel->Section(TDevelopTab::dtBase, "vignette")->SetEffectOn(false);
  EXPECT_EQ(rig.binding.DisabledSections(), (std::vector<std::string>{"tone", "vignette"}));
}

TEST(DevelopBindingScaled, ReadOnlyAndNoSessionWriteNothing) {
  TBindingRig rig;
  rig.session.Apply("x", {}, {TEditChange::Number("g.saturation", 30)}, "");
  rig.session.SetReadOnly(true);
  rig.binding.SetSession(nullptr);
  EXPECT_FALSE(rig.binding.BuildLook(10, 10, 0));
  // Without a session the sliders fall back to their defaults and are disabled.
  EXPECT_FALSE(rig.Slider("saturation")->isEnabled());
  EXPECT_EQ(rig.Slider("saturation")->Value(), 0);
  rig.binding.SetSession(&rig.session);
  EXPECT_EQ(rig.Slider("saturation")->Value(), 30);
  EXPECT_FALSE(rig.Slider("saturation")->isEnabled());
  // SetValue works on a disabled slider as well, so the binding itself has to refuse the write,
  // for a single value and for the drag that follows.
  rig.Slider("saturation")->SetValue(50);
  rig.Drag(rig.Slider("vibrance"), {10});
  EXPECT_EQ(rig.session.State()->Num("g.saturation", 0), 30);
  EXPECT_EQ(rig.session.StepCount(), 1);
}

}  // namespace
}  // namespace orvid

namespace orvid {
namespace {

TEST(DevelopBinding, EitherSideMayGoFirst) {
  TEditSession session(EmptyEditState(), 200);
  {
    TDevelopPanel panel;
    auto binding = std::make_unique<TDevelopBinding>(&panel);
    binding->SetSession(&session);
    // Taken out before the binding is destroyed: the slider lives on in the panel while the
    // binding's list is gone.
    TOrvidSlider* exposure = binding->Sliders()[2];
    binding.reset();
    exposure->SetValue(1);  // the binding is gone: nothing is written
    // The handler must be cleared with the binding, or a later reset click would call into a
    // destroyed object.
    EXPECT_FALSE(panel.Section(TDevelopTab::dtBase, "tone")->OnReset);
    EXPECT_FALSE(session.State()->Has("g.exposure"));
  }
  {
    auto panel = std::make_unique<TDevelopPanel>();
    TDevelopBinding binding(panel.get());
    binding.SetSession(&session);
    panel.reset();
    // From here the panel is gone, and the binding has to get through new white balance info, an
    // edit and an undo whose step names a section to focus.
    binding.SetWhiteBalance(TWhiteBalanceInfo{true, false, 4000, 0});
    session.Apply("x", {}, {TEditChange::Number("g.exposure", 1)}, "base/tone");
    session.Undo();
    EXPECT_TRUE(binding.DisabledSections().empty());
    // The session outlives this block, so the binding is detached before it ends.
    binding.SetSession(nullptr);
  }
}

}  // namespace
}  // namespace orvid
