// Every slider of the develop panel, as the real bindings build it, shows its key's row: the range,
// default, step and track colours, and a value moved back to the default leaves no key behind.
#include <gtest/gtest.h>

#include <QLocale>
#include <map>
#include <set>

#include "controls/UOrvidSlider.h"
#include "core/UEditKeys.h"
#include "core/UEditParams.h"
#include "core/UEditSession.h"
#include "panels/UDevelopBindings.h"
#include "panels/UDevelopPanel.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

struct TSliderRig {
  test::TFormHost host{QSize(340, 1400)};
  TDevelopPanel* panel = new TDevelopPanel;
  std::int64_t now = 1000;
  TEditSession session{EmptyEditState(), 200, [this] { return now; }};
  TEditBindings bindings{panel, nullptr};
  QLocale savedLocale;

  TSliderRig() {
    QLocale::setDefault(QLocale::c());
    host.Dock(panel, TAlign::Client);
    bindings.All.SetSession(&session);
  }
  ~TSliderRig() {
    bindings.All.SetSession(nullptr);
    QLocale::setDefault(savedLocale);
  }
};

// The one key a change of the slider writes or deletes, or empty when it writes none (a mask's or
// a spot's slider with nothing chosen) or something else than a number of a row.
std::string KeyWritten(TSliderRig& rig, TOrvidSlider* slider, double value) {
  const IEditState before = rig.session.State();
  rig.now += 10000;  // a step of its own
  slider->SetValue(value);
  const IEditState after = rig.session.State();
  std::string key;
  for (const std::string& k : after->Keys())
    if (!before->Has(k) || before->Num(k, -1e300) != after->Num(k, -1e300)) key = k;
  for (const std::string& k : before->Keys())
    if (!after->Has(k)) key = k;
  return key;
}

TEST(EditKeySliders, EverySliderShowsItsKeysRow) {
  TSliderRig rig;
  std::map<std::string, const TEditKeyDef*> shown;  // key written -> its row
  const QList<TOrvidSlider*> sliders = rig.panel->findChildren<TOrvidSlider*>();
  ASSERT_GT(sliders.size(), 40);
  for (TOrvidSlider* slider : sliders) {
    if (!slider->isEnabled()) continue;
    // Moved off its default by a few steps, inside its range.
    const double off = slider->DefaultValue() + 3 * slider->Step() <= slider->Max()
                           ? slider->DefaultValue() + 3 * slider->Step()
                           : slider->DefaultValue() - 3 * slider->Step();
    const std::string key = KeyWritten(rig, slider, off);
    const TEditKeyDef* row = key.empty() ? nullptr : EditKeyRow(key);
    if (row == nullptr || row->Blend == TKeyBlend::kbNone || row->Blend == TKeyBlend::kbCurve) continue;
    SCOPED_TRACE(key);
    shown[key] = row;
    EXPECT_EQ(slider->Min(), row->Min);
    // A hue on a wheel stops a step short of the circle's end, which is its start again.
    const bool wraps = row->Max - row->Min == 360 && slider->Max() == row->Max - row->Step;
    if (!wraps) EXPECT_EQ(slider->Max(), row->Max);
    EXPECT_EQ(slider->DefaultValue(), row->Default);
    EXPECT_EQ(slider->Step(), row->Step);
    if (row->TrackFrom != 0 || row->TrackTo != 0) {
      EXPECT_EQ(slider->TrackFrom(), row->TrackFrom);
      EXPECT_EQ(slider->TrackTo(), row->TrackTo);
    }
    EXPECT_DOUBLE_EQ(rig.session.State()->Num(key, -1e300), slider->Value());
    // Back at the row's default, the key goes: the state holds no default.
    EXPECT_EQ(KeyWritten(rig, slider, row->Default), key);
    EXPECT_FALSE(rig.session.State()->Has(key));
    EXPECT_DOUBLE_EQ(slider->Value(), row->Default);
  }
  // Every slider parameter and the sliders of a RAW's white balance, the colour grade's shown zone
  // with its blend and balance and every zone's luminance, and the mixer's shown band.
  std::set<std::string> wanted = {"g.wbKelvin",         "g.wbTint",          "g.gradeShadowsHue", "g.gradeShadowsSat",
                                  "g.gradeShadowsLum",  "g.gradeMidtonesLum", "g.gradeHighlightsLum",
                                  "g.gradeGlobalLum",   "g.gradeBlend",      "g.gradeBalance",    "g.mixRedHue",
                                  "g.mixRedSat",        "g.mixRedLum"};
  for (const auto& table : kEditParamArrays)
    for (const TEditParamDef& def : table) wanted.insert(ParamKey(kGlobalScope, def.Name));
  for (const std::string& key : wanted) EXPECT_TRUE(shown.count(key)) << key << " has no slider showing its row";
}

}  // namespace
}  // namespace orvid
