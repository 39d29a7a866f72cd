#pragma once
#include <Qt>

#include "render/ui/UImageViewer.h"
#include "core/USignal.h"

class QPainter;

namespace orvid {

class TRetouchBinding;
class TSpotBinding;

// Shares the viewer's overlay between the spot tool and the red-eye tool while the retouch tab
// is shown. A press goes to the spot binding first and to the red-eye binding only when the
// spots did not take it; the binding that took the press keeps the moves and the release.
// Without a press the spots are asked first about a move too. The red-eye spots are painted
// under the heal and clone spots. Arming either tool disarms the other. The main window owns
// one router and calls it from the viewer's overlay hooks. Main thread only.
class TRetouchRouter {
 public:
  enum class TOwner : std::uint8_t { roNone, roSpots, roRedEye };

  // Hooks the two bindings' armed events to each other, for as long as the router lives; the
  // bindings must outlive it.
  TRetouchRouter(TSpotBinding& spots, TRetouchBinding& redEye);
  ~TRetouchRouter();
  TRetouchRouter(const TRetouchRouter&) = delete;
  TRetouchRouter& operator=(const TRetouchRouter&) = delete;

  void Mouse(TOverlayMouseKind kind, double x, double y, bool& taken, Qt::CursorShape& cursor);
  void Paint(QPainter& canvas);
  // The binding that holds the current press.
  TOwner Owner() const { return owner_; }
  // Forgets a press (a tab change in the middle of a drag).
  void Reset() { owner_ = TOwner::roNone; }

 private:
  TSpotBinding& spots_;
  TRetouchBinding& redEye_;
  TOwner owner_ = TOwner::roNone;
  TConnections links_;
};

}  // namespace orvid
