#pragma once
#include <QTimer>
#include <string>

#include "core/UErrorCause.h"
#include "core/USignal.h"

namespace orvid {

class TBoundSession;
class TEditSession;

// Writes edits to their sidecars: the bound photo's 500 ms after its last edit (or at once on a
// flush), any other photo's at once. A write that fails leaves the session modified, so that the
// next edit or flush tries again and nothing is dropped; a read-only session (a newer sidecar) is
// never written. Main thread only; it must go before the bound session it watches.
class TEditAutosave {
 public:
  explicit TEditAutosave(TBoundSession& bound, int delayMs = 500);
  TEditAutosave(const TEditAutosave&) = delete;
  TEditAutosave& operator=(const TEditAutosave&) = delete;

  // The bound session was edited: its write waits until the delay passed without another edit.
  void Edited();
  // Writes the bound session's pending edits now (also what the delay ends in); true when it wrote.
  bool Flush();
  // Writes the session's edits to the photo's sidecar at once (a photo that is not bound);
  // false when the write failed.
  bool Write(const std::string& id, TEditSession& session);

  // A write of the bound session is waiting for its delay.
  bool Pending() const { return timer_.isActive(); }
  // Sidecar writes since it was made.
  int Writes() const { return writes_; }

  // After a write of the bound session, with its photo id.
  TSignal<void(const std::string& id)> OnSaved;
  // A write failed: the photo's sidecar and the cause.
  TSignal<void(const TFailure& failure)> OnFailed;

 private:
  TBoundSession& bound_;
  QTimer timer_;
  int writes_ = 0;
};

}  // namespace orvid
