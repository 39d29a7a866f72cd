#pragma once
#include <QApplication>
#include <gtest/gtest.h>

#include <string>

#include "app/UFormMain.h"
#include "controls/UFilmstrip.h"
#include "uikit/UiKit.h"
#include "fixtures/WindowPart.h"

namespace orvid {

// The window in the develop module with the first photo's developed picture on screen.
inline void OpenInDevelop(TFormMain& form) {
  form.resize(1280, 800);
  form.show();
  QApplication::setActiveWindow(&form);
  form.SelectModule(TAppModule::amDevelop);
  ASSERT_TRUE(test::Pump(
      [&] { return form.Shown().State() == phReady && test::Part<TImageViewer>(form, "Viewer").Linear() != nullptr; },
      20000));
  ASSERT_TRUE(test::Pump([&] { return !form.Edit().LookQueued(); }));
}

// The window opened on a catalogue whose first photo, `first`, cannot be developed (of `count`
// photos), and that photo in the develop module once its develop failed.
inline void OpenInDevelopFailing(TFormMain& form, const std::string& first, int count) {
  form.resize(1280, 800);
  ASSERT_TRUE(test::ShowActive(&form));
  TFilmstrip& strip = test::Part<TFilmstrip>(form, "Filmstrip");
  ASSERT_TRUE(test::Pump([&] { return strip.Count() == count && form.Shown().State() == phReady; }, 20000));
  ASSERT_EQ(form.PhotoPath(), first);
  form.SelectModule(TAppModule::amDevelop);
  ASSERT_TRUE(test::Pump([&] { return form.Shown().State() == phFailed; }, 20000));
}

}  // namespace orvid
