#pragma once
// The main window's part between the geometry binding and the viewer, in the order the window
// will call it: the viewer's crop events go to the binding, and every rebuild gives the viewer
// the geometry (the whole canvas while the geometry tab is shown), its crop mode, straighten
// tool and crop frame, and the panel's histogram the cropped picture.
#include "core/USignal.h"
#include "develop/ULinearImage.h"
#include "panels/UDevelopPanel.h"
#include "panels/UGeometryBinding.h"
#include "render/ui/UImageViewer.h"

namespace orvid::test {

class TGeometryViewerHost {
 public:
  TGeometryViewerHost(TDevelopPanel* panel, TImageViewer* viewer, TGeometryBinding* binding, ILinearImage linear)
      : panel_(panel), viewer_(viewer), binding_(binding), linear_(std::move(linear)) {
    links += viewer_->OnCropBegin.Connect([this](TCropHandle h) { binding_->CropBegin(h); });
    links +=
        viewer_->OnCropDrag.Connect([this](TCropHandle h, double dx, double dy) { binding_->CropDrag(h, dx, dy); });
    links += viewer_->OnCropEnd.Connect([this] { binding_->CropEnd(); });
    links += viewer_->OnCropRotate.Connect([this](double d) { binding_->CropRotate(d); });
    links +=
        viewer_->OnStraighten.Connect([this](const TPointD& a, const TPointD& b) { binding_->StraightenLine(a, b); });
    links += binding_->OnChanged.Connect([this] { Rebuild(); });
    links += panel_->OnTabChange.Connect([this](TDevelopTab) { Rebuild(); });
    binding_->SetSourceSize(linear_->Width(), linear_->Height());
    viewer_->SetLinear(linear_, false);
    Rebuild();
  }
  TGeometryViewerHost(const TGeometryViewerHost&) = delete;
  TGeometryViewerHost& operator=(const TGeometryViewerHost&) = delete;

  bool developShown = true;
  int rebuilds = 0;

  void Rebuild() {
    ++rebuilds;
    const bool whole = developShown && panel_->Tab() == TDevelopTab::dtGeometry && binding_->Session() != nullptr;
    viewer_->SetGeometry(binding_->BuildGeometry(whole));
    viewer_->SetCropMode(whole);
    viewer_->SetStraightenTool(whole && binding_->StraightenArmed());
    if (whole) viewer_->SetCropRect(binding_->CropRectPx());
    panel_->ShowImage(linear_, nullptr, binding_->BuildGeometry(false));
  }

 private:
  TDevelopPanel* panel_;
  TImageViewer* viewer_;
  TGeometryBinding* binding_;
  ILinearImage linear_;
  TConnections links;
};

}  // namespace orvid::test
