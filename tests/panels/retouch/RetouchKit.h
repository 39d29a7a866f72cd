#pragma once
// What the retouch tests share: a develop panel on the retouch tab with the spot and red-eye
// bindings routed as the main window routes them, an edit session whose clock the test moves,
// and an offscreen viewer showing a 1200 x 800 working copy of a 6000 x 4000 photo, so one
// viewer unit is five source pixels at every scale. The photo is a soft grey gradient with a
// dark grey speck at (1500, 2000) and a red pupil at (4500, 1500).
#include <QPointF>
#include <cmath>
#include <string>
#include <vector>

#include "core/UEditParams.h"
#include "core/UEditSession.h"
#include "develop/URedEye.h"
#include "develop/USpots.h"
#include "panels/UDevelopPanel.h"
#include "panels/UPanelSection.h"
#include "panels/URetouchBinding.h"
#include "panels/URetouchRouting.h"
#include "panels/USpotBinding.h"
#include "render/ui/ViewerKit.h"
#include "uikit/UiKit.h"

namespace orvid::test {

inline constexpr double kPhotoW = 6000, kPhotoH = 4000;
inline const QPointF kSpeck(300, 400);  // viewer units
inline const QPointF kPupil(900, 300);

inline ILinearImage RetouchPhoto() {
  auto img = TLinearImage::Create(1200, 800, 6000, 4000);
  for (int y = 0; y < 800; ++y)
    for (int x = 0; x < 1200; ++x) {
      std::uint16_t* p = img->Pixels() + (static_cast<std::int64_t>(y) * 1200 + x) * 3;
      const auto grey = static_cast<std::uint16_t>(12000 + 4 * x + 3 * y);
      p[0] = p[1] = p[2] = grey;
      if (std::hypot(x - kSpeck.x(), y - kSpeck.y()) <= 5) p[0] = p[1] = p[2] = 3000;
      if (std::hypot(x - kPupil.x(), y - kPupil.y()) <= 8) {
        p[0] = 30000;
        p[1] = p[2] = 4000;
      }
    }
  return img;
}

inline IEditState StateWithSpots(const TSpots& spots) {
  return EmptyEditState()->Apply({TSpotBinding::SpotsChange(spots)});
}
inline IEditState StateWithRedEye(const std::vector<TRedEyeSpot>& spots) {
  return EmptyEditState()->Apply({TRetouchBinding::RedEyeChange(spots)});
}

struct TRetouchRig {
  std::int64_t Now = 10'000;
  TViewerHost View{1200, 800};
  TFormHost Host{QSize(340, 900)};
  TDevelopPanel* Panel = new TDevelopPanel;
  TEditSession Session;
  ILinearImage Photo = RetouchPhoto();
  TSpotBinding* Spots = nullptr;
  TRetouchBinding* RedEye = nullptr;
  TRetouchRouter* Router = nullptr;
  int Edited = 0, Looks = 0;
  TConnections Links;

  explicit TRetouchRig(IEditState initial = EmptyEditState())
      : Session(std::move(initial), 200, [this] { return Now; }) {
    Panel->resize(330, 900);
    Host.Dock(Panel, TAlign::Left);
    Panel->SetTab(TDevelopTab::dtRetouch);
    Spots = new TSpotBinding(Panel);
    RedEye = new TRetouchBinding(Panel);
    Router = new TRetouchRouter(*Spots, *RedEye);
    for (auto* on : {&Spots->OnEdited, &RedEye->OnEdited}) Links += on->Connect([this] { ++Edited; });
    for (auto* on : {&Spots->OnLookChanged, &RedEye->OnLookChanged}) Links += on->Connect([this] { ++Looks; });
    View.Viewer->SetLinear(Photo, false);
    Spots->SetViewer(View.Viewer);
    RedEye->SetViewer(View.Viewer);
    Spots->SetSession(&Session);
    RedEye->SetSession(&Session);
  }
  ~TRetouchRig() {
    delete Router;
    delete RedEye;
    delete Spots;
  }
  TRetouchRig(const TRetouchRig&) = delete;
  TRetouchRig& operator=(const TRetouchRig&) = delete;

  // Through the router, as the main window passes the viewer's overlay events.
  bool Event(TOverlayMouseKind kind, QPointF p, Qt::CursorShape* shape = nullptr) {
    bool taken = false;
    Qt::CursorShape cursor = Qt::ArrowCursor;
    Router->Mouse(kind, p.x(), p.y(), taken, cursor);
    if (shape != nullptr) *shape = cursor;
    return taken;
  }
  bool Down(QPointF p) { return Event(TOverlayMouseKind::omDown, p); }
  void Move(QPointF p) { Event(TOverlayMouseKind::omMove, p); }
  void Up(QPointF p) { Event(TOverlayMouseKind::omUp, p); }
  bool Click(QPointF p) {
    const bool taken = Down(p);
    Up(p);
    return taken;
  }
  void Drag(QPointF from, QPointF to, int steps = 4) {
    Down(from);
    for (int i = 1; i <= steps; ++i) Move(from + (to - from) * i / steps);
    Up(to);
  }

  TSpots StoredSpots() const { return SpotsFromJson(Session.State()->Text(kSpotsKey, "")); }
  std::vector<TRedEyeSpot> StoredRedEye() const { return RedEyeFromJson(Session.State()->Text(kRedEyeKey, "")); }
  const TEditStep& LastStep() const { return Session.StepAt(Session.CurrentStep()); }
};

}  // namespace orvid::test
