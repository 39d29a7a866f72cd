#pragma once
#include <gtest/gtest.h>

#include <QWidget>
#include <initializer_list>

#include "controls/UChipBar.h"
#include "controls/USwitch.h"
#include "core/UEditGroups.h"
#include "panels/UFormEditGroups.h"
#include "uikit/UiKit.h"

namespace orvid {

// The edit-groups dialog that a command opened.
inline TFormEditGroups* Groups(QWidget* modal) {
  auto* form = qobject_cast<TFormEditGroups*>(modal);
  EXPECT_NE(form, nullptr);
  return form;
}

// Answers the dialog as the user would: None, then the switches of the groups (each scrolled
// into view first: on a small screen the rows scroll), then Go.
inline void ChooseGroupsAndGo(QWidget* modal, std::initializer_list<TEditGroup> groups) {
  TFormEditGroups* form = Groups(modal);
  if (form == nullptr) return;
  form->Scroll()->ensureWidgetVisible(form->AllNone());
  test::Click(form->AllNone(), form->AllNone()->ChipRects()[1].center());
  for (TEditGroup g : groups) {
    form->Scroll()->ensureWidgetVisible(form->Switch(g));
    test::PumpEvents();
    test::Click(form->Switch(g), {22, 11});
  }
  test::ClickButton(modal, "go");
}

}  // namespace orvid
