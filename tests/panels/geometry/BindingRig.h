#pragma once
// A develop panel docked in a window with a real edit session on a test clock, for the detail,
// geometry and lens bindings.
#include <QLocale>
#include <QSize>

#include "core/UEditSession.h"
#include "panels/UDevelopPanel.h"
#include "uikit/UiKit.h"

namespace orvid::test {

struct TPanelRig {
  TFormHost host{QSize(340, 1400)};
  TDevelopPanel* panel = new TDevelopPanel;
  std::int64_t now = 1000;
  TEditSession session{EmptyEditState(), 200, [this] { return now; }};
  QLocale savedLocale;

  TPanelRig() {
    QLocale::setDefault(QLocale::c());
    host.Dock(panel, TAlign::Client);
  }
  ~TPanelRig() { QLocale::setDefault(savedLocale); }
  const TEditStep& Top() const { return session.StepAt(session.CurrentStep()); }
  // Moves the clock past the merge window, so the next single change is a step of its own.
  void Later() { now += 1000; }
  void Seed(const std::vector<TEditChange>& changes) {
    session.Apply("seed", {}, changes, "");
    Later();
  }
};

}  // namespace orvid::test
