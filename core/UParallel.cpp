/*
 * Spreads loops over rows across the oneTBB thread pool. ParallelRows does the splitting, and
 * ParallelRowsAside makes the same call inside a low-priority arena. TParallelLimit sets a
 * process-wide cap for its lifetime, which ParallelThreads takes into account.
 */
#include "core/UParallel.h"

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>

namespace orvid {

void ParallelRows(std::int64_t count, const std::function<void(std::int64_t, std::int64_t)>& body,
                  std::int64_t grain) {
  if (count <= 0) return;
  if (grain < 1) grain = 1;
  tbb::parallel_for(tbb::blocked_range<std::int64_t>(0, count, static_cast<std::size_t>(grain)),
                    [&](const tbb::blocked_range<std::int64_t>& r) { body(r.begin(), r.end()); });
}

void ParallelRowsAside(std::int64_t count, const std::function<void(std::int64_t, std::int64_t)>& body,
                       std::int64_t grain) {
  if (count <= 0) return;
  // The 1 reserves a slot for the calling thread, so the work advances even when no pool thread
  // joins.
  tbb::task_arena aside(tbb::task_arena::automatic, 1, tbb::task_arena::priority::low);
  aside.execute([&] { ParallelRows(count, body, grain); });
}

int ParallelThreads() {
  // The arena may have more slots than the global limit allows, so the smaller counts; the limit
  // is cut to 2^20 before it is narrowed to int.
  const std::size_t limit = tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
  return std::max(1, std::min(tbb::this_task_arena::max_concurrency(),
                              static_cast<int>(std::min<std::size_t>(limit, std::size_t{1} << 20))));
}

struct TParallelLimit::TImpl {
  tbb::global_control control;
  // Clamped before the cast, as a negative count would turn into a huge size_t.
  explicit TImpl(int threads)
      : control(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads < 1 ? 1 : threads)) {}
};

TParallelLimit::TParallelLimit(int threads) : impl_(std::make_unique<TImpl>(threads)) {}
TParallelLimit::~TParallelLimit() = default;

}  // namespace orvid
