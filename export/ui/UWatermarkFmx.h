#pragma once
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "export/UWatermark.h"

namespace orvid {

// Watermark text drawn by Qt's text layout. Qt draws text on the main thread only, so a worker's
// call is handed to the main-thread queue and the worker waits for the answer.

// The alpha mask of the text (font size in pixels), with a padding of size div 8 above 23 and
// 3 below on every side; empty with sizes 0 when nothing can be drawn. Main thread only.
std::vector<std::uint8_t> RasterizeText(const std::string& text, const std::string& family, bool bold, bool italic,
                                        std::int32_t size, std::int32_t& width, std::int32_t& height);

// Ends the waits of one owner's rasterizer calls: once cancelled, every waiting call and every
// later call from a worker returns the empty mask at once. Any thread.
class TTextRasterCancel {
 public:
  void Cancel();
  bool Cancelled() const;

 private:
  friend struct TTextRasterWait;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  bool cancelled_ = false;
};

// The rasterizer of the export and the preview: on the main thread it draws at once; on another
// thread it posts the drawing to the main-thread queue and waits until it is done or `cancel`
// is cancelled. A request that runs after its caller stopped waiting touches only what it
// shares with the caller.
TTextRasterizer FmxTextRasterizer(std::shared_ptr<TTextRasterCancel> cancel = nullptr);

}  // namespace orvid
