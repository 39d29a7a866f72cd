// A language switch reaches every develop binding at once: one caption of each of the nine, in
// two languages, without a restart.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/UFormMain.h"
#include "app/window/WindowHome.h"
#include "controls/UChipBar.h"
#include "controls/UOrvidSlider.h"
#include "core/ULocalizer.h"
#include "controls/foundation/UQtString.h"
#include "panels/UColorBinding.h"
#include "panels/UCurveBinding.h"
#include "panels/UDetailBinding.h"
#include "panels/UDevelopBinding.h"
#include "panels/UGeometryBinding.h"
#include "panels/ULensBinding.h"
#include "panels/UMaskBinding.h"
#include "panels/URetouchBinding.h"
#include "panels/URowList.h"
#include "panels/USpotBinding.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

// One row of the table the test walks: a label for failure messages, the localizer key, and a
// function that reads the text a given form shows now. Expected text is looked up from the key on
// every comparison, so the rows hold no translated strings and serve any language.
struct TCaption {
  const char* binding;
  const char* key;
  std::function<std::string(const TFormMain&)> shown;
};

std::string SliderCaption(const TOrvidSlider* slider) { return StdStr(slider->Caption()); }

// Built once, on first call. The lambdas capture nothing and take the form as an argument, so the
// shared table never holds on to a form. Numeric indexes tie a row to the order of the controls:
// if another slider moves into position 2 of the base binding, that row fails although translation
// still works. The retouch binding has two rows, a slider caption and the list's empty text, which
// makes ten rows for nine bindings.
const std::vector<TCaption>& Captions() {
  static const std::vector<TCaption> captions = {
      {"base", "develop.param.exposure",
       [](const TFormMain& f) { return SliderCaption(f.Edit().DevelopBinding()->Sliders()[2]); }},
      {"geometry", "develop.param.angle",
       [](const TFormMain& f) { return SliderCaption(f.Edit().GeoBinding()->Sliders()[0]); }},
      {"curve", "develop.curve.resetChannel",
       [](const TFormMain& f) { return f.Edit().CurveBinding()->ResetBar()->Items()[0].Text; }},
      {"mask", "develop.mask.density",
       [](const TFormMain& f) { return SliderCaption(f.Edit().MaskBinding()->Density()); }},
      {"colour", "develop.param.gradeBlend",
       [](const TFormMain& f) { return SliderCaption(f.Edit().ColorBinding()->Blend()); }},
      {"red eye", "develop.redeye.amount",
       [](const TFormMain& f) { return SliderCaption(f.Edit().RetouchBinding()->Amount()); }},
      {"red eye list", "develop.redeye.empty",
       [](const TFormMain& f) { return f.Edit().RetouchBinding()->List()->EmptyText(); }},
      {"spots", "develop.spots.heal",
       [](const TFormMain& f) { return f.Edit().SpotBinding()->Tools()->Items()[0].Text; }},
      {"detail", "develop.param.sharpAmount",
       [](const TFormMain& f) { return SliderCaption(f.Edit().DetailBinding()->Sliders()[0]); }},
      {"lens", "develop.param.lensDist",
       [](const TFormMain& f) { return SliderCaption(f.Edit().LensBinding()->Sliders()[0]); }},
  };
  return captions;
}

}  // namespace

TEST(DevelopLanguage, EveryBindingTakesTheNewLanguageAtOnce) {
  TWindowHome home;
  TFormMain form;
  // A tenth binding stops the test here, a reminder to give it a row in Captions() as well.
  ASSERT_EQ(form.Edit().Bindings().size(), 9u);
  for (const TCaption& c : Captions()) EXPECT_EQ(c.shown(form), LocText(c.key)) << c.binding << " in English";
  for (const TAppLanguage language : {TAppLanguage::alGerman, TAppLanguage::alItalian}) {
    // Copies the shown texts before the switch. On the German pass these are the starting
    // captions, on the Italian pass the German ones, so each pass compares neighbouring languages.
    const std::vector<std::string> before = [&] {
      std::vector<std::string> texts;
      for (const TCaption& c : Captions()) texts.push_back(c.shown(form));
      return texts;
    }();
    form.LanguageClick(static_cast<int>(language));
    ASSERT_EQ(Localizer().Language(), language);
    // The same form is read again without being rebuilt, so a caption set only at construction
    // would still show its old text and fail.
    for (std::size_t i = 0; i < Captions().size(); ++i) {
      const TCaption& c = Captions()[i];
      // Each caption reads differently in the two languages, so a binding left out shows.
      ASSERT_NE(LocText(c.key), before[i]) << c.binding << ": the same text in both languages";
      EXPECT_EQ(c.shown(form), LocText(c.key)) << c.binding << " in " << LanguageCode(language);
    }
  }
}

}  // namespace orvid
