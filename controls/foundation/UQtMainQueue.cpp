/*
 * Runs posted actions on the main thread when they fall due. Post stores an entry and queues a
 * Reschedule, which arms the one-shot timer for the earliest entry; RunDue then drains what is due
 * and arms it again. While gHolds is above zero, RunDue only polls.
 */
#include "controls/foundation/UQtMainQueue.h"

#include <QMetaObject>
#include <chrono>

namespace orvid {
namespace {
int gHolds = 0;  // main thread only
}  // namespace

TQtMainQueue::THold::THold() { ++gHolds; }
TQtMainQueue::THold::~THold() { --gHolds; }
bool TQtMainQueue::Held() { return gHolds > 0; }

TQtMainQueue::TQtMainQueue(QObject* parent) : QObject(parent) {
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &TQtMainQueue::RunDue);
}

std::int64_t TQtMainQueue::NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void TQtMainQueue::Post(std::function<void()> action, int delayMs) {
  actions_.Add(NowMs() + (delayMs > 0 ? delayMs : 0), std::move(action));
  QMetaObject::invokeMethod(this, [this] { Reschedule(); }, Qt::QueuedConnection);
}

void TQtMainQueue::Reschedule() {
  std::int64_t due = 0;
  if (!actions_.NextDue(due)) return;
  const std::int64_t wait = due - NowMs();
  // Capped at one day so the cast to int cannot overflow; an early wake-up just schedules the
  // rest.
  timer_.start(static_cast<int>(wait < 0 ? 0 : (wait > 86400000 ? 86400000 : wait)));
}

void TQtMainQueue::RunDue() {
  if (Held()) {
    timer_.start(10);  // look again once the pump is over
    return;
  }
  std::function<void()> action;
  const std::int64_t now = NowMs();
  while (actions_.TakeDue(now, action)) action();
  Reschedule();
}

}  // namespace orvid
