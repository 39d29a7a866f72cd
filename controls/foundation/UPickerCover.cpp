#include "controls/foundation/UPickerCover.h"

#include <QEvent>
#include <vector>

#include "controls/foundation/UDockLayout.h"

namespace orvid {
namespace {

const char* const kHolderName = "popupHolder";

// The hidden child of an owner under which its closed popups wait. A widget without a parent
// would be a window, so they need somewhere to be.
QWidget* HolderIn(QWidget* owner) {
  if (owner == nullptr) return nullptr;
  if (auto* holder = owner->findChild<QWidget*>(kHolderName, Qt::FindDirectChildrenOnly)) return holder;
  auto* holder = new QWidget(owner);
  holder->setObjectName(kHolderName);
  holder->setGeometry(0, 0, 0, 0);
  holder->hide();
  return holder;
}

}  // namespace

TPickerCover::TPickerCover(QWidget* parent) : TOrvidControl(parent) { hide(); }

void TPickerCover::MouseDown(Qt::MouseButton, Qt::KeyboardModifiers, double, double, bool) {
  if (OnClose) OnClose();
}

bool TPickerCover::MouseWheel(Qt::KeyboardModifiers, int, double, double) {
  if (OnClose) OnClose();
  return true;  // what lies under the popup does not scroll
}

TPopupControl::TPopupControl(QWidget* owner) : TOrvidControl(HolderIn(owner)) {
  Q_ASSERT(owner != nullptr);
  holder_ = parentWidget();
  hide();
  cover_ = new TPickerCover(holder_);
  cover_->setObjectName("pickerCover");
  links_ += cover_->OnClose.Connect([this] { Close(); });
  // The owner takes its popups along, also one that is open in a window at the time.
  if (holder_ != nullptr) connect(holder_, &QObject::destroyed, this, [this] { delete this; });
}

TPopupControl::~TPopupControl() {
  if (host_ != nullptr) host_->removeEventFilter(this);
  delete cover_.data();
}

void TPopupControl::ShowOver(QWidget* host, const QRectF& bounds) {
  if (host == nullptr) return;
  if (host_ != nullptr && host_ != host) host_->removeEventFilter(this);
  host_ = host;
  if (cover_ != nullptr) {
    if (cover_->parentWidget() != host) cover_->setParent(host);
    SetWidgetBounds(cover_, QRectF(host->rect()));
    cover_->show();
    cover_->raise();
  }
  if (parentWidget() != host) setParent(host);
  SetWidgetBounds(this, bounds);
  show();
  raise();
  update();
  host->installEventFilter(this);
}

void TPopupControl::Close() {
  QWidget* former = host_;
  hide();
  if (cover_ != nullptr) cover_->hide();
  if (former != nullptr) {
    former->removeEventFilter(this);
    host_ = nullptr;
    Park();
    former->update();
  }
  Closed();
}

void TPopupControl::Park() {
  if (holder_ == nullptr) return;
  if (parentWidget() != holder_) setParent(holder_);
  if (cover_ != nullptr && cover_->parentWidget() != holder_) cover_->setParent(holder_);
}

bool TPopupControl::eventFilter(QObject* watched, QEvent* event) {
  // The cover keeps covering the whole host when the host changes size.
  if (watched == host_ && event->type() == QEvent::Resize && cover_ != nullptr)
    SetWidgetBounds(cover_, QRectF(host_->rect()));
  return TOrvidControl::eventFilter(watched, event);
}

bool CloseOpenPopups(const QWidget* window) {
  if (window == nullptr) return false;
  // A closed popup waits under its owner's holder; an open one is a child of its host. A close
  // may close or end another (its handler runs): each is looked at again before its turn.
  std::vector<QPointer<TPopupControl>> open;
  for (TPopupControl* popup : window->findChildren<TPopupControl*>())
    if (popup->IsOpen() && popup->window() == window) open.emplace_back(popup);
  for (const QPointer<TPopupControl>& popup : open)
    if (popup != nullptr && popup->IsOpen()) popup->Close();
  return !open.empty();
}

}  // namespace orvid
