#pragma once
#include <QApplication>
#include <gtest/gtest.h>

#include "app/UFormMain.h"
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

}  // namespace orvid
