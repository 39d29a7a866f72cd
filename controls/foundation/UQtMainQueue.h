#pragma once
#include <QObject>
#include <QTimer>

#include "core/UMainQueue.h"

namespace orvid {

// The main-thread queue of the running application: one timer wakes the main thread at the
// next due entry; posting from a worker thread hands the wake-up over through Qt's event queue.
class TQtMainQueue : public QObject, public IMainQueue {
  Q_OBJECT
 public:
  explicit TQtMainQueue(QObject* parent = nullptr);
  void Post(std::function<void()> action, int delayMs = 0) override;

 private:
  void Reschedule();
  void RunDue();
  static std::int64_t NowMs();

  TTimedActions actions_;
  QTimer timer_;
};

}  // namespace orvid
