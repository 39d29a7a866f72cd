/*
 * Builds mask lists and edit states, and wires a panel, a session and a binding together so that a
 * test can act on the binding and read the result from the session.
 */
#pragma once
// What the masks tests share: a develop panel on the masks tab with its mask binding and an
// edit session whose clock the test moves, and small mask lists.
#include <string>
#include <vector>

#include "core/UEditParams.h"
#include "core/UEditSession.h"
#include "develop/UMasks.h"
#include "panels/UDevelopPanel.h"
#include "panels/UMaskBinding.h"
#include "uikit/UiKit.h"

namespace orvid::test {

// The extra components are linear and differ in their first coordinate (0.1, 0.2), so a test can
// tell which one was removed.
inline TMask RadialMask(std::int32_t id, std::string name = {}, int components = 1) {
  TMask m = MakeMask(id, MakeRadialComponent(0.5, 0.5, 0.1, 0.1, TMaskOp::moAdd));
  m.Name = std::move(name);
  for (int i = 1; i < components; ++i) m.Components.push_back(MakeLinearComponent(0.1 * i, 0.2, 0.3, 0.4, TMaskOp::moAdd));
  return m;
}

inline IEditState StateWith(const TMaskList& masks, std::vector<TEditChange> more = {}) {
  // The mask list goes in first, ahead of the changes that refer to its masks.
  more.insert(more.begin(), TMaskBinding::MasksChange(masks));
  return EmptyEditState()->Apply(more);
}

struct TMaskRig {
  std::int64_t Now = 10'000;
  TFormHost Host{QSize(340, 900)};
  TDevelopPanel* Panel = new TDevelopPanel;
  TEditSession Session;
  TMaskBinding* Binding = nullptr;
  int Edited = 0, Looks = 0;
  std::vector<std::string> Messages;

  explicit TMaskRig(IEditState initial = EmptyEditState())
      : Session(std::move(initial), 200, [this] { return Now; }) {
    Panel->resize(330, 900);
    Host.Dock(Panel, TAlign::Left);
    Panel->SetTab(TDevelopTab::dtMasks);
    Binding = new TMaskBinding(Panel);
    links += Binding->OnEdited.Connect([this] { ++Edited; });
    links += Binding->OnLookChanged.Connect([this] { ++Looks; });
    links += Binding->OnMessage.Connect([this](const std::string& k) { Messages.push_back(k); });
    // Attached last, so notices sent while attaching are already counted; tests compare against a
    // baseline.
    Binding->SetSession(&Session);
  }
  // Deleted by hand while Session and Panel, destroyed after this body, still exist.
  ~TMaskRig() { delete Binding; }
  TMaskRig(const TMaskRig&) = delete;
  TMaskRig& operator=(const TMaskRig&) = delete;

  // Parsed from the session's state, not from the binding's copy.
  TMaskList Masks() const { return MasksFromJson(Session.State()->Text("masks", "")); }
  const TEditStep& LastStep() const { return Session.StepAt(Session.CurrentStep()); }
  TConnections links;
};

}  // namespace orvid::test
