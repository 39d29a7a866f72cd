#pragma once
// A test window laid out like the develop module: the develop column docked right, the viewer
// filling the rest.
#include <QSize>

#include "panels/UDevelopPanel.h"
#include "render/ui/UImageViewer.h"
#include "uikit/UiKit.h"

namespace orvid::test {

struct TDevelopViewerHost {
  TFormHost host{QSize(1100, 760)};
  TDevelopPanel* panel = nullptr;
  TImageViewer* viewer = nullptr;

  TDevelopViewerHost() {
    panel = new TDevelopPanel;
    panel->resize(330, 760);
    host.Dock(panel, TAlign::Right);
    viewer = new TImageViewer;
    host.Dock(viewer, TAlign::Client);
  }
};

}  // namespace orvid::test
