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

  // While any hold lives, no entry of any queue runs: events may then be pumped (to paint a
  // window before the loop runs) without running what was queued. Entries that fell due meanwhile
  // run, in order, once the last hold ends and the loop turns.
  class THold {
   public:
    THold();
    ~THold();
    THold(const THold&) = delete;
    THold& operator=(const THold&) = delete;
  };
  static bool Held();

 private:
  void Reschedule();
  void RunDue();
  static std::int64_t NowMs();

  TTimedActions actions_;
  QTimer timer_;
};

}  // namespace orvid
