#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "develop/UDisplayTransform.h"
#include "develop/UGpuLookDesc.h"
#include "develop/UMonitorProfile.h"

namespace orvid {

class IGpuViewRenderer;
class TGpuRenderer;

// What a look-up of the monitor found.
struct TDisplayCheck {
  bool LookedUp = false;  // the monitor was looked at (its key changed, or no transform was known)
  bool Changed = false;   // the views draw with another transform from now on
  bool Tell = false;      // a change the user is told about: not the first look-up
  std::uint8_t Status = msOff;
};

// What the photo views draw with: the monitor's display transform, looked up again when the
// monitor or the colour-management switch changes, and the GPU renderer the preferences ask
// for. No widget; main thread only.
class TScreenState {
 public:
  TScreenState();
  ~TScreenState();
  TScreenState(const TScreenState&) = delete;
  TScreenState& operator=(const TScreenState&) = delete;

  // Looks the monitor up when its key changed, or when forced while no transform is known.
  // `native`: the window's native window exists and `handle` is its id (0 otherwise). The first
  // look-up, and the first one with the native window, are not changes to tell about.
  TDisplayCheck CheckDisplay(TWindowHandle handle, bool native, bool managed, bool force);
  const IDisplayTransform& Display() const { return FDisplay; }
  // "off", or "on|" and the monitor profile's key; empty before the first look-up.
  const std::string& DisplayKey() const { return FDisplayKey; }
  // The monitor was looked up with the native window already.
  bool DisplayOfWindow() const { return FDisplayOfWindow; }

  // Made at the first switch-on and kept: switched off it lets go of its source but keeps its
  // device. Another adapter choice, or a switch-on after a switch-off, builds the device again.
  // `made` is called with a renderer made now, before its device is built, so that no notice of
  // the build is missed. True when the renderer draws; otherwise the processor does.
  bool SwitchGpuOn(int preference, const std::function<void(TGpuRenderer&)>& made);
  void SwitchGpuOff();
  // The renderer, also while switched off (nullptr before the first switch-on).
  TGpuRenderer* Gpu() const { return FGpu.get(); }
  const std::shared_ptr<TGpuRenderer>& SharedGpu() const { return FGpu; }
  bool GpuWanted() const { return FGpuWanted; }
  // The preferences dialog's line about the renderer; `drawing` is the renderer the main viewer
  // draws with (nullptr: the processor).
  std::string GpuInfo(const IGpuViewRenderer* drawing) const;
  // Why the renderer does not draw, for the user: a refused software rasteriser in the reason's
  // words of the current language, any other failure as the renderer's own error text.
  static std::string UnavailableText(TGpuReason reason, const std::string& error);
  // The take-down: the renderer goes (the views have let go of it).
  void CloseGpu();

 private:
  IDisplayTransform FDisplay;
  std::string FDisplayKey;
  bool FDisplayOfWindow = false;
  std::shared_ptr<TGpuRenderer> FGpu;
  bool FGpuWanted = false;
};

}  // namespace orvid
