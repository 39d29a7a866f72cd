/*
 * Checks the queue for work on the main thread, and the helpers that split rows among threads.
 * TManualMainQueue keeps a clock that the tests move with Advance, so delays need no waiting;
 * RunDue and Advance return how many entries ran. The row tests compare a run on one thread with a
 * run on eight.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "core/UMainQueue.h"
#include "core/UParallel.h"

namespace orvid {

TEST(MainQueue, EqualDueTimesRunInPostingOrderAndDelaysWait) {
  TManualMainQueue q;
  std::vector<std::string> ran;
  q.Post([&] { ran.push_back("late"); }, 1500);
  q.Post([&] { ran.push_back("prefs"); }, 1500);
  q.Post([&] { ran.push_back("guide"); }, 1500);
  q.Post([&] { ran.push_back("now"); });
  EXPECT_EQ(q.RunDue(), 1);
  // An entry is due exactly when its delay is reached: 1499 is too early, and one more runs all
  // three.
  EXPECT_EQ(q.Advance(1499), 0);
  EXPECT_EQ(q.Advance(1), 3);
  EXPECT_EQ(ran, (std::vector<std::string>{"now", "late", "prefs", "guide"}));
}

TEST(MainQueue, EntriesPostedWhileRunningRunWhenDue) {
  TManualMainQueue q;
  std::vector<int> ran;
  q.Post([&] {
    ran.push_back(1);
    q.Post([&] { ran.push_back(2); });
    // The delay counts from the running entry's own time, 0, and not from the 5 being advanced to,
    // so it is due at 10, which the second step reaches.
    q.Post([&] { ran.push_back(3); }, 10);
  });
  q.Advance(5);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  q.Advance(5);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(MainQueue, PostingFromWorkerThreadsLosesNothing) {
  TManualMainQueue q;
  int count = 0;
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t)
    workers.emplace_back([&] {
      // A plain int is enough, since the entries run in RunDue on the test's thread after the
      // workers have been joined.
      for (int i = 0; i < 500; ++i) q.Post([&] { ++count; });
    });
  for (auto& w : workers) w.join();
  EXPECT_EQ(q.RunDue(), 4000);
  EXPECT_EQ(count, 4000);
}

TEST(Parallel, EveryRowOnceAndSameResultForAnyThreadCount) {
  auto run = [](int threads) {
    TParallelLimit limit(threads);
    std::vector<int> rows(10007, 0);
    ParallelRows(static_cast<std::int64_t>(rows.size()), [&](std::int64_t b, std::int64_t e) {
      // Adding instead of assigning exposes a row that is done twice, while a skipped row stays 0.
      for (std::int64_t y = b; y < e; ++y) rows[static_cast<std::size_t>(y)] += static_cast<int>(y * 3 + 1);
    });
    return rows;
  };
  const auto one = run(1);
  EXPECT_EQ(one, run(8));
  for (std::size_t i = 0; i < one.size(); ++i) ASSERT_EQ(one[i], static_cast<int>(i * 3 + 1));
  // With no rows the body must not be called, not even with an empty range.
  ParallelRows(0, [](std::int64_t, std::int64_t) { FAIL(); });
}

TEST(Parallel, WorkAsideDoesEveryRowOnceBesideOtherWork) {
  auto run = [](int threads) {
    TParallelLimit limit(threads);
    std::vector<int> rows(10007, 0), busy(20011, 0);
    // Other rows keep the pool busy on another thread meanwhile.
    std::thread other([&busy] {
      ParallelRows(static_cast<std::int64_t>(busy.size()), [&busy](std::int64_t b, std::int64_t e) {
        for (std::int64_t y = b; y < e; ++y) busy[static_cast<std::size_t>(y)] += 1;
      });
    });
    ParallelRowsAside(static_cast<std::int64_t>(rows.size()), [&](std::int64_t b, std::int64_t e) {
      for (std::int64_t y = b; y < e; ++y) rows[static_cast<std::size_t>(y)] += static_cast<int>(y * 3 + 1);
    });
    other.join();
    EXPECT_EQ(std::count(busy.begin(), busy.end(), 1), static_cast<std::ptrdiff_t>(busy.size()));
    return rows;
  };
  const auto one = run(1);
  EXPECT_EQ(one, run(8));
  for (std::size_t i = 0; i < one.size(); ++i) ASSERT_EQ(one[i], static_cast<int>(i * 3 + 1));
  ParallelRowsAside(0, [](std::int64_t, std::int64_t) { FAIL(); });
}

}  // namespace orvid
