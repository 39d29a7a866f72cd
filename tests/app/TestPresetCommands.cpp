// What the preset and filter commands keep and decide, without a window or panels: real presets
// in a temporary application folder, real edit sessions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/UPresetCommands.h"
#include "core/UAppLocalization.h"
#include "core/UEditGroups.h"
#include "core/UEditSession.h"
#include "core/ULocalizer.h"
#include "fixtures/TempDir.h"
#include "presets/UColorFilter.h"
#include "presets/UPresetBlend.h"

namespace orvid {
namespace {

using TSource = TPresetCommands::TSource;

// A preset "Bright" that sets the exposure to 2.
TPreset Bright() {
  TPreset preset;
  preset.Name = "Bright";
  preset.Snapshot = CaptureEditSnapshot(EmptyEditState()->Apply({TEditChange::Number("g.exposure", 2)}),
                                        MakeEditGroups({TEditGroup::egTone}));
  return preset;
}

TEST(PresetCommands, TitlesAndNames) {
  const test::TAppDataDir home;
  Localizer().SetTextProvider(&LanguageResourceText);
  Localizer().SetLanguage(TAppLanguage::alEnglish);
  TPreset own = Bright();
  EXPECT_EQ(TPresetCommands::Title(own), "Bright");
  // A name key wins over the name, in the language shown.
  own.NameKey = "filter.w81a";
  EXPECT_EQ(TPresetCommands::Title(own), "81A (+18)");
  Localizer().SetLanguage(TAppLanguage::alItalian);
  EXPECT_EQ(TPresetCommands::Title(own), "Filtro 81A (+18)");
  Localizer().SetLanguage(TAppLanguage::alEnglish);

  const TPreset warm = CreateCustomPreset(TPresetCategory::pcCustom, "Warm", "", {});
  struct Case {
    const char* text;
    std::string exceptId;
    const char* problem;
  };
  const Case cases[] = {
      {"", "", "Type a name."},
      {"   ", "", "Type a name."},
      {"Warm", "", "A custom preset with this name already exists."},
      {"  warm ", "", "A custom preset with this name already exists."},
      {"Cold", "", ""},
      // Renaming a preset to its own name is no clash.
      {"Warm", warm.Id, ""},
      {"Warm", "other", "A custom preset with this name already exists."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TPresetCommands::NameProblem(c.text, c.exceptId), c.problem) << "\"" << c.text << "\"";
}

TEST(PresetCommands, AFilterIgnoresTheModeAndAPresetFollowsIt) {
  const IEditState state = EmptyEditState()->Apply({TEditChange::Number("g.exposure", 1)});
  const TPreset bright = Bright();
  EXPECT_DOUBLE_EQ(state->Apply(TPresetCommands::Changes(bright, state, false, TEditKind::ekAny))->Num("g.exposure", 0), 2);
  EXPECT_DOUBLE_EQ(state->Apply(TPresetCommands::Changes(bright, state, true, TEditKind::ekAny))->Num("g.exposure", 0), 3);
  // A filter makes its own mask, named after its title, whatever the mode.
  const TPreset filter = ColorFilterPresets()[0];
  const std::vector<TEditChange> changes = TPresetCommands::Changes(filter, state, false, TEditKind::ekAny);
  ASSERT_FALSE(changes.empty());
  const IEditState filtered = state->Apply(changes);
  EXPECT_EQ(filtered->Text("masks"), state->Apply(ColorFilterChanges(filter.FilterId, state, "81A (+18)"))->Text("masks"));
  EXPECT_EQ(filtered->Text("masks"), state->Apply(TPresetCommands::Changes(filter, state, true, TEditKind::ekAny))->Text("masks"));
}

TEST(PresetCommands, TheSourcePanelFollowsTheLeftTab) {
  struct Case {
    bool ready;
    int tab;
    TSource source;
  };
  const Case cases[] = {{true, 0, TSource::Presets}, {true, 1, TSource::Filters}, {true, 2, TSource::None},
                        {false, 0, TSource::None},   {false, 1, TSource::None},   {false, 2, TSource::None}};
  for (const Case& c : cases)
    EXPECT_EQ(TPresetCommands::SourceFor(c.ready, c.tab), c.source) << c.ready << " " << c.tab;
  // The column opens on the presets.
  TPresetCommands commands;
  EXPECT_EQ(commands.LeftTab(), 0);
  commands.PickLeftTab(2);
  EXPECT_EQ(commands.LeftTab(), 2);
}

TEST(PresetCommands, ChoosersTakeBothLetterCasesAndAClearName) {
  const std::vector<std::string> import = TPresetCommands::ImportPatterns();
  for (const char* p : {"*.ovpresets", "*.OVPRESETS", "*.xmp", "*.XMP", "*.lrtemplate", "*.LRTEMPLATE", "*.costyle",
                        "*.COSTYLE", "*.zip", "*.ZIP"})
    EXPECT_NE(std::find(import.begin(), import.end(), p), import.end()) << p;
  EXPECT_EQ(TPresetCommands::ExportPatterns(), (std::vector<std::string>{"*.ovpresets", "*.OVPRESETS"}));
  EXPECT_EQ(TPresetCommands::ExportFileName("My looks"), "My looks.ovpresets");
  EXPECT_EQ(TPresetCommands::ExportFileName(""), "presets.ovpresets");
  // A name is never a path.
  EXPECT_EQ(TPresetCommands::ExportFileName("a/b").find('/'), std::string::npos);
}

TEST(PresetCommands, ThePreviewEndsOnce) {
  TPresetCommands commands;
  EXPECT_FALSE(commands.Previewing());
  EXPECT_FALSE(commands.EndPreview()) << "nothing to show again";
  commands.PreviewShown();
  commands.PreviewShown();
  EXPECT_TRUE(commands.Previewing());
  EXPECT_TRUE(commands.EndPreview());
  EXPECT_FALSE(commands.Previewing());
  EXPECT_FALSE(commands.EndPreview());

  // An apply needs a shown photo; it ends the preview, and without a photo leaves it on.
  commands.PreviewShown();
  EXPECT_FALSE(commands.StartApply(std::string()));
  EXPECT_TRUE(commands.Previewing());
  EXPECT_TRUE(commands.StartApply("/photos/a.jpg"));
  EXPECT_FALSE(commands.Previewing());
  EXPECT_TRUE(commands.StartApply("/photos/a.jpg"));
}

TEST(PresetCommands, TheAmountTargetHoldsWhileItsPhotoIsShownBoundAndUntouched) {
  const std::string a = "/photos/a.jpg", b = "/photos/b.jpg";
  TPresetCommands commands;
  TEditSession session(EmptyEditState(), 200);
  // No target: nothing to drop, whatever is shown.
  EXPECT_FALSE(commands.AmountTargetGone(b, b, nullptr));

  const TPreset bright = Bright();
  const IEditState base = session.State();
  ASSERT_TRUE(session.Apply(TPresetAmount::LabelKey(false), {"Bright"}, BlendPreset(base, bright.Snapshot, 1.0, false),
                            std::string()));
  commands.Amount().Applied(bright, "Bright", a, base, session.State(), false);
  EXPECT_FALSE(commands.AmountTargetGone(a, a, &session));
  EXPECT_TRUE(commands.AmountTargetGone(b, a, &session)) << "another photo shown";
  EXPECT_TRUE(commands.AmountTargetGone(a, b, &session)) << "another photo bound";
  EXPECT_TRUE(commands.AmountTargetGone(a, "", &session)) << "nothing bound";
  EXPECT_TRUE(commands.AmountTargetGone(a, a, nullptr)) << "no session";
  // Photo ids are paths: another letter case is another photo.
  EXPECT_TRUE(commands.AmountTargetGone("/photos/A.jpg", "/photos/A.jpg", &session));

  ASSERT_TRUE(session.Apply("develop.edit.slider", {}, {TEditChange::Number("g.contrast", 10)}, std::string()));
  EXPECT_TRUE(commands.AmountTargetGone(a, a, &session)) << "another edit since";
  {
    // The preset's own change is never checked against.
    const TPresetAmount::TBusy busy(commands.Amount());
    EXPECT_FALSE(commands.AmountTargetGone(a, a, &session));
  }
  commands.Amount().Drop();
  EXPECT_FALSE(commands.AmountTargetGone(b, b, nullptr));
}

}  // namespace
}  // namespace orvid
