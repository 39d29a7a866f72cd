#include <gtest/gtest.h>

#include <thread>

#include "controls/foundation/UQtMainQueue.h"
#include "uikit/UiKit.h"

namespace orvid {
namespace {

TEST(QtMainQueue, RunsOnTheMainThreadInDueOrder) {
  TQtMainQueue queue;
  std::vector<std::string> ran;
  const auto main = std::this_thread::get_id();
  // Far enough ahead that a slow thread start on a loaded machine cannot make it due first.
  queue.Post([&] { ran.push_back("late"); }, 400);
  queue.Post([&] { ran.push_back("first"); });
  std::thread worker([&] {
    // Posted from another thread; runs on the main one, after what was due before it.
    queue.Post([&] {
      EXPECT_EQ(std::this_thread::get_id(), main);
      ran.push_back("worker");
    });
  });
  worker.join();
  queue.Post([&] { ran.push_back("second"); }, -5);  // a negative delay is no delay
  ASSERT_TRUE(test::Pump([&] { return ran.size() == 4; }));
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "worker", "second", "late"}));
}

TEST(QtMainQueue, AnActionMayPostAnother) {
  TQtMainQueue queue;
  int count = 0;
  std::function<void()> again = [&] {
    if (++count < 3) queue.Post(again);
  };
  queue.Post(again);
  EXPECT_TRUE(test::Pump([&] { return count == 3; }));
}

}  // namespace
}  // namespace orvid

namespace orvid {
namespace {

TEST(QtMainQueue, NothingRunsWhileHeld) {
  TQtMainQueue queue;
  int ran = 0;
  queue.Post([&] { ++ran; });
  {
    TQtMainQueue::THold hold;
    EXPECT_TRUE(TQtMainQueue::Held());
    // Events are pumped as the splash does; the due entry waits.
    EXPECT_FALSE(test::Pump([&] { return ran > 0; }, 100));
  }
  EXPECT_FALSE(TQtMainQueue::Held());
  EXPECT_TRUE(test::Pump([&] { return ran == 1; }));
}

}  // namespace
}  // namespace orvid
