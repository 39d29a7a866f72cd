#pragma once
#include <cstdint>
#include <thread>

#include "develop/UDetailFilter.h"
#include "develop/UDevelopLook.h"
#include "develop/UGeometry.h"
#include "develop/ULinearImage.h"

namespace orvid {

// A renderer of the develop view on the graphics card, as the engine sees it. It draws the same
// frame as RenderLinearView and belongs to the thread that made it (the main thread): nobody else
// may call it.
class IGpuViewRenderer {
 public:
  IGpuViewRenderer() : owner_(std::this_thread::get_id()) {}
  virtual ~IGpuViewRenderer() = default;
  IGpuViewRenderer(const IGpuViewRenderer&) = delete;
  IGpuViewRenderer& operator=(const IGpuViewRenderer&) = delete;

  // The device and everything a frame needs exist.
  virtual bool Ready() const = 0;
  // Draws one frame; the arguments mean what they mean for RenderLinearView, and `detail` nil
  // means no detail filters. True when the destination holds the frame; false when the caller
  // must draw it itself.
  virtual bool Render(const ILinearImage& source, double zoom, double originX, double originY, std::uint8_t* dest,
                      std::int64_t pitch, int destW, int destH, std::uint32_t back, const IDevelopLookRef& look,
                      const IGeometry& geometry, const TDetailSettings* detail) = 0;

  bool OnOwnerThread() const { return std::this_thread::get_id() == owner_; }

 private:
  std::thread::id owner_;
};

}  // namespace orvid
