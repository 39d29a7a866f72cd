#pragma once
#include <QPointer>
#include <QRectF>
#include <functional>
#include <utility>

#include "controls/foundation/UOrvidControl.h"
#include "core/USignal.h"

namespace orvid {

// The invisible layer under an open popup: it fills the popup's host and catches every press
// (any button) and wheel turn that lands outside the popup. Each one closes the popup through
// OnClose and goes no further: nothing beneath is clicked or scrolled.
class TPickerCover : public TOrvidControl {
  Q_OBJECT
 public:
  explicit TPickerCover(QWidget* parent = nullptr);
  TSignal<void()> OnClose;

 protected:
  void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, double x, double y, bool doubleClick) override;
  bool MouseWheel(Qt::KeyboardModifiers shift, int wheelDelta, double x, double y) override;
};

// The base of the painted popups (menus, pickers, drop-down panels). A popup lives in the
// window that shows it, over a cover of its own, and parks hidden under a holder in its owner
// while closed, so it never becomes a window of its own.
//
// A popup's Open follows one pattern:
//
//   void TMyPicker::Open(QWidget* host, QRectF anchor, std::function<void(int)> onPick) {
//     Close();                      // an open popup closes first, without a pick
//     onPick_ = std::move(onPick);  // then the new state
//     ShowOver(host, PlaceFor(anchor));
//   }
//   void TMyPicker::Closed() { onPick_ = nullptr; }              // every close drops the handler
//   ... in MouseDown, on a row: Pick(onPick_, RowValue(row));   // close first, then call
//
// The host is normally the window (anchors come from TOrvidControl::LocalToAbsolute). Keep the
// popup in a QPointer: it goes with its owner, or with the window when that goes first.
class TPopupControl : public TOrvidControl {
  Q_OBJECT
 public:
  // The owner keeps the closed popup and ends it with itself.
  explicit TPopupControl(QWidget* owner);
  ~TPopupControl() override;

  // Hides the popup and its cover, parks both, repaints the former host and runs Closed();
  // Closed() runs also when the popup was not open.
  void Close();
  bool IsOpen() const { return host_ != nullptr; }
  QWidget* Host() const { return host_; }
  TPickerCover* Cover() const { return cover_; }

 protected:
  // Puts the cover over the whole host and in front of everything in it, then the popup at the
  // bounds (host coordinates) in front of the cover, and shows both.
  void ShowOver(QWidget* host, const QRectF& bounds);
  // Runs after every Close: drop handlers here.
  virtual void Closed() {}
  // A pick: takes the handler, closes, then calls it with the arguments, so the handler may
  // open the popup again.
  template <typename THandler, typename... TArgs>
  void Pick(THandler& handler, TArgs&&... args) {
    THandler taken = std::move(handler);
    handler = nullptr;
    Close();
    if (taken) taken(std::forward<TArgs>(args)...);
  }

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Park();

  QPointer<QWidget> holder_;
  QPointer<TPickerCover> cover_;
  QPointer<QWidget> host_;
  TConnections links_;
};

// Closes every popup open in a window (over any host inside it); true when one was open. Escape
// does it, and so does a window command's key before the command runs, so that nothing opens
// under a popup left on screen.
bool CloseOpenPopups(const QWidget* window);

}  // namespace orvid
