#pragma once
#include <cstdint>
#include <functional>
#include <memory>

namespace orvid {

// Runs body(begin, end) over [0, count) in chunks on the shared thread pool and returns when all
// are done. Each index is handled exactly once; bodies must only write what their own rows own,
// so the result is the same for any number of threads.
void ParallelRows(std::int64_t count, const std::function<void(std::int64_t begin, std::int64_t end)>& body,
                  std::int64_t grain = 1);

// ParallelRows for work wanted later than what else runs now: the calling thread works on it
// throughout, the pool's threads only while no other ParallelRows has chunks waiting.
void ParallelRowsAside(std::int64_t count, const std::function<void(std::int64_t begin, std::int64_t end)>& body,
                       std::int64_t grain = 1);

// The most threads a ParallelRows runs on at once here (the pool's, under any TParallelLimit).
int ParallelThreads();

// Limits the shared pool to `threads` while it lives (tests compare 1 thread with many).
class TParallelLimit {
 public:
  explicit TParallelLimit(int threads);
  ~TParallelLimit();
  TParallelLimit(const TParallelLimit&) = delete;
  TParallelLimit& operator=(const TParallelLimit&) = delete;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
};

}  // namespace orvid
