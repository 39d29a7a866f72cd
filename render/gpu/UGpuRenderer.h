#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "develop/UDisplayTransform.h"
#include "develop/UGpuLookDesc.h"
#include "render/UGpuViewRenderer.h"
#include "render/gpu/UGpuDetail.h"
#include "render/gpu/UViewShader.h"

namespace orvid {

enum class TGpuNotice : std::uint8_t { gnLost, gnRecovered, gnFailed };

class TGpuImpl;

// The develop view drawn with OpenGL into the same BGRA bytes as RenderLinearView. A frame it
// cannot draw returns false with LastReason() telling why; the caller then draws it on the CPU.
// A lost context is rebuilt after RetryDelayMs(); too many losses, or failed rebuilds, give up
// until Reset(). Main thread only; its own EGL context is made current inside each call and the
// caller's is given back.
class TGpuRenderer final : public IGpuViewRenderer {
 public:
  using TNoticeEvent = std::function<void(TGpuRenderer& sender, TGpuNotice notice)>;
  // Milliseconds on a steady clock; tests drive the loss bookkeeping with their own.
  using TClock = std::function<std::int64_t()>;

  TGpuRenderer();
  ~TGpuRenderer() override;

  // Builds the device once; false when failed or lost (nothing is attempted then). A software
  // rasteriser (Mesa's llvmpipe, softpipe, swrast) is refused with LastReason() grSoftware, and
  // the frames go to the CPU, unless the environment variable ORVID_GPU_SOFTWARE is set to a
  // non-empty value: the user's or a test's explicit ask.
  bool Init();
  // Releases everything and returns to the unbuilt state; LossCount() keeps counting.
  void Reset();

  bool Ready() const override;
  bool Render(const ILinearImage& source, double zoom, double originX, double originY, std::uint8_t* dest,
              std::int64_t pitch, int destW, int destH, std::uint32_t back, const IDevelopLookRef& look,
              const IGeometry& geometry, const TDetailSettings* detail) override;

  void SetDisplay(const IDisplayTransform& display);
  void NoteCpuFrame(TGpuReason reason);
  void ReleaseSource();
  // The next frame acts as a lost device with the error text "simulated".
  void SimulateLoss();

  const std::string& LastError() const;
  const std::string& AdapterName() const;
  TGpuReason LastReason() const;
  double LastMs() const;
  double LastWaitMs() const;
  double LastCopyMs() const;
  int LossCount() const;
  bool DebugLayer() const;
  int Preference() const;
  void SetPreference(int preference);
  int RetryDelayMs() const;
  void SetRetryDelayMs(int ms);
  void SetOnNotice(TNoticeEvent handler);

  // For tests: the time base, and a hook that makes device builds fail while it answers false.
  void SetClock(TClock clock);
  void SetBuildHook(std::function<bool()> hook);
  // For tests: the GLSL of the detail passes used by the next device build, and a hook asked before
  // every detail pass, whose false fails that pass.
  void SetDetailSource(std::string source);
  void SetDetailPassHook(std::function<bool(TPassKind)> hook);
  // The detail passes exist (they built with the device).
  bool HasDetail() const;
  // For tests: buffer writes since creation ("View" counted apart), and the bound sizes of the five
  // storage buffers (looks, luts, masks, comps, map data).
  std::int64_t BufferWrites() const;
  std::int64_t ViewWrites() const;
  std::array<std::int64_t, 5> BufferSizes() const;
  int CachedSources() const;

 private:
  std::unique_ptr<TGpuImpl> FImpl;
  TNoticeEvent FOnNotice;
};

}  // namespace orvid
