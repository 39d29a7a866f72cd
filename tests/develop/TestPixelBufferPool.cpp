#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "core/USanitizer.h"
#include "develop/UPixelBufferPool.h"

#if defined(ORVID_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace orvid {
namespace {

constexpr std::size_t MiB = std::size_t(1) << 20;

TEST(PixelBufferPool, KeepsOnlyBlocksItMayReuse) {
  struct TCase {
    const char* name;
    std::size_t given, asked;
    bool reused;
  };
  const TCase cases[] = {
      {"same size", 2 * MiB, 2 * MiB, true},
      {"one byte more", 2 * MiB, 2 * MiB + 1, false},
      {"one byte less", 2 * MiB, 2 * MiB - 1, false},
      {"at the lower bound", MiB, MiB, true},
      {"below the lower bound", MiB - 1, MiB - 1, false},
      {"at the upper bound", 8 * MiB, 8 * MiB, true},
      {"above the upper bound", 8 * MiB + 1, 8 * MiB + 1, false},
      {"huge-page block", 5 * MiB, 5 * MiB, true},
      {"just below huge pages", TPixelBufferPool::HugeBlockBytes - 1, TPixelBufferPool::HugeBlockBytes - 1, true},
      {"huge-page block, other size", 5 * MiB, 6 * MiB, false},
  };
  for (const TCase& t : cases) {
    TPixelBufferPool pool(8 * MiB, MiB);
    void* block = pool.Take(t.given);
    static_cast<unsigned char*>(block)[t.given - 1] = 1;
    pool.Give(block, t.given);
    const bool kept = t.given >= MiB && t.given <= 8 * MiB;
    EXPECT_EQ(pool.KeptCount(), kept ? 1 : 0) << t.name;
    void* again = pool.Take(t.asked);
    // A block not reused stays kept (or was never kept); the system may hand out its address anew.
    EXPECT_EQ(pool.KeptCount(), kept && !t.reused ? 1 : 0) << t.name;
    EXPECT_EQ(pool.KeptBytes(), kept && !t.reused ? t.given : 0u) << t.name;
    if (t.reused) {
      EXPECT_EQ(again, block) << t.name;
    }
    static_cast<unsigned char*>(again)[t.asked - 1] = 2;
    pool.Give(again, t.asked);
  }
}

// Under AddressSanitizer (GCC's or clang's) a kept block cannot be touched until it is taken again.
TEST(PixelBufferPool, AKeptBlockIsPoisonedUntilTakenAgain) {
#if defined(ORVID_ASAN)
  TPixelBufferPool pool(8 * MiB, MiB);
  void* block = pool.Take(2 * MiB);
  EXPECT_FALSE(__asan_address_is_poisoned(block));
  pool.Give(block, 2 * MiB);
  EXPECT_TRUE(__asan_address_is_poisoned(block));
  EXPECT_TRUE(__asan_address_is_poisoned(static_cast<char*>(block) + 2 * MiB - 1));
  EXPECT_EQ(pool.Take(2 * MiB), block);
  EXPECT_FALSE(__asan_address_is_poisoned(block));
  pool.Give(block, 2 * MiB);
#else
  GTEST_SKIP() << "a build without AddressSanitizer";
#endif
}

TEST(PixelBufferPool, LargeBlocksStartOnAHugePage) {
  // With and without the huge-page advice; blocks kept, dropped and never kept all go back the
  // way they came (the sanitizer checks the matching free).
  for (bool huge : {true, false}) {
    TPixelBufferPool pool(16 * MiB, MiB, huge);
    std::vector<void*> blocks;
    for (std::size_t bytes : {TPixelBufferPool::HugeBlockBytes, 9 * MiB, 17 * MiB, 3 * MiB}) {
      auto* block = static_cast<unsigned char*>(pool.Take(bytes));
      if (bytes >= TPixelBufferPool::HugeBlockBytes) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % TPixelBufferPool::HugePageBytes, 0u) << bytes;
      }
      std::memset(block, 0x33, bytes);
      EXPECT_EQ(block[bytes - 1], 0x33);
      pool.Give(block, bytes);
    }
    EXPECT_LE(pool.KeptBytes(), 16 * MiB);
    pool.Clear();
    EXPECT_EQ(pool.KeptCount(), 0);
  }
}

TEST(PixelBufferPool, DropsTheOldestToStayWithinItsBounds) {
  // Bytes: 3 blocks of 3 MiB do not fit 8 MiB, so the first is dropped.
  TPixelBufferPool pool(8 * MiB, MiB);
  void* a = pool.Take(3 * MiB);
  void* b = pool.Take(3 * MiB);
  void* c = pool.Take(3 * MiB);
  pool.Give(a, 3 * MiB);
  pool.Give(b, 3 * MiB);
  pool.Give(c, 3 * MiB);
  EXPECT_EQ(pool.KeptCount(), 2);
  EXPECT_EQ(pool.KeptBytes(), 6 * MiB);
  // The newest first.
  EXPECT_EQ(pool.Take(3 * MiB), c);
  EXPECT_EQ(pool.Take(3 * MiB), b);
  EXPECT_EQ(pool.KeptCount(), 0);
  pool.Give(b, 3 * MiB);
  pool.Give(c, 3 * MiB);

  // Told to keep less (the photo cache leaves it what its entries do not use): the oldest go.
  pool.KeepAtMost(6 * MiB);
  EXPECT_EQ(pool.KeptCount(), 2);
  pool.KeepAtMost(5 * MiB);
  EXPECT_EQ(pool.KeptCount(), 1);
  EXPECT_EQ(pool.KeptBytes(), 3 * MiB);
  EXPECT_EQ(pool.Take(3 * MiB), c);
  pool.Give(c, 3 * MiB);
  pool.KeepAtMost(0);
  EXPECT_EQ(pool.KeptCount(), 0);
  EXPECT_EQ(pool.KeptBytes(), 0u);

  // A block as large as the bound pushes everything else out.
  void* big = pool.Take(8 * MiB);
  pool.Give(big, 8 * MiB);
  EXPECT_EQ(pool.KeptCount(), 1);
  EXPECT_EQ(pool.KeptBytes(), 8 * MiB);

  // Count: small blocks stop at the fixed number of places.
  TPixelBufferPool many(1024 * MiB, 1);
  std::vector<void*> blocks;
  for (int i = 0; i < TPixelBufferPool::MaxKept + 5; ++i) blocks.push_back(many.Take(64));
  for (void* p : blocks) many.Give(p, 64);
  EXPECT_EQ(many.KeptCount(), TPixelBufferPool::MaxKept);
  EXPECT_EQ(many.KeptBytes(), 64u * TPixelBufferPool::MaxKept);
  void* newest = many.Take(64);
  EXPECT_EQ(newest, blocks.back());
  many.Give(newest, 64);
  many.Clear();
  EXPECT_EQ(many.KeptCount(), 0);
  EXPECT_EQ(many.KeptBytes(), 0u);
}

// While a large user of memory from outside the pool runs, the pool keeps only the blocks of the
// sizes it was told will be taken again, one for each such stretch; everything else given back is
// freed at once. Afterwards it keeps as before.
TEST(PixelBufferPool, ALeanPoolKeepsOnlyTheSizesItWasTold) {
  TPixelBufferPool pool(64 * MiB, MiB);
  void* a1 = pool.Take(2 * MiB);
  void* a2 = pool.Take(2 * MiB);
  void* b = pool.Take(3 * MiB);
  void* c = pool.Take(4 * MiB);
  pool.Give(a1, 2 * MiB);
  pool.Give(b, 3 * MiB);
  pool.Give(a2, 2 * MiB);
  pool.Give(c, 4 * MiB);
  EXPECT_EQ(pool.KeptCount(), 4);
  {
    TPixelBufferPool::TLean lean(pool, 2 * MiB);
    // Only the newest block of that size stays.
    EXPECT_EQ(pool.KeptCount(), 1);
    EXPECT_EQ(pool.KeptBytes(), 2 * MiB);
    void* again = pool.Take(2 * MiB);
    EXPECT_EQ(again, a2);
    b = pool.Take(3 * MiB);
    pool.Give(b, 3 * MiB);  // another size: freed
    EXPECT_EQ(pool.KeptCount(), 0);
    a1 = pool.Take(2 * MiB);
    pool.Give(again, 2 * MiB);
    pool.Give(a1, 2 * MiB);  // a second of that size: freed
    EXPECT_EQ(pool.KeptCount(), 1);
    {
      // Two stretches of the same size: two blocks.
      TPixelBufferPool::TLean same(pool, 2 * MiB);
      TPixelBufferPool::TLean other(pool, 3 * MiB);
      EXPECT_EQ(pool.KeptCount(), 1);
      a1 = pool.Take(2 * MiB);
      a2 = pool.Take(2 * MiB);
      b = pool.Take(3 * MiB);
      pool.Give(a1, 2 * MiB);
      pool.Give(a2, 2 * MiB);
      pool.Give(b, 3 * MiB);
      EXPECT_EQ(pool.KeptCount(), 3);
      EXPECT_EQ(pool.KeptBytes(), 7 * MiB);
    }
    // Making another frees what the living ones do not allow.
    TPixelBufferPool::TLean again2(pool, 2 * MiB);
    EXPECT_EQ(pool.KeptCount(), 2);
    EXPECT_EQ(pool.KeptBytes(), 4 * MiB);
  }
  {
    // One made with several sizes, one of them twice: one kept block for each.
    TPixelBufferPool::TLean several(pool, {2 * MiB, 3 * MiB, 2 * MiB});
    EXPECT_EQ(pool.KeptCount(), 2);
    std::vector<std::pair<void*, std::size_t>> taken;
    for (const std::size_t bytes : {2 * MiB, 2 * MiB, 2 * MiB, 3 * MiB, 3 * MiB, 4 * MiB})
      taken.emplace_back(pool.Take(bytes), bytes);
    for (const auto& [block, bytes] : taken) pool.Give(block, bytes);
    EXPECT_EQ(pool.KeptCount(), 3);
    EXPECT_EQ(pool.KeptBytes(), 7 * MiB);
  }
  c = pool.Take(4 * MiB);
  pool.Give(c, 4 * MiB);
  b = pool.Take(3 * MiB);
  pool.Give(b, 3 * MiB);
  EXPECT_EQ(pool.KeptCount(), 4);
  EXPECT_EQ(pool.KeptBytes(), 11 * MiB);
}

TEST(PixelBufferPool, NeverHandsOneBlockToTwoThreads) {
  TPixelBufferPool pool(6 * MiB, 1024);
  const std::size_t sizes[] = {1024, 4096, 65536, MiB};
  std::atomic<int> faults{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(static_cast<unsigned>(t));
      for (int i = 0; i < 300; ++i) {
        const std::size_t bytes = sizes[rng() % 4];
        auto* block = static_cast<unsigned char*>(pool.Take(bytes));
        const unsigned char mark = static_cast<unsigned char>(t * 31 + i);
        std::memset(block, mark, bytes);
        std::this_thread::yield();
        for (std::size_t k = 0; k < bytes; k += 97)
          if (block[k] != mark) ++faults;
        pool.Give(block, bytes);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_LE(pool.KeptBytes(), 6 * MiB);
  EXPECT_LE(pool.KeptCount(), TPixelBufferPool::MaxKept);
}

// Runs made by many threads at once each keep their own bytes, aligned for any scalar.
TEST(PooledRuns, RunsOfManyThreadsKeepTheirBytes) {
  TPixelBufferPool pool(256 * MiB, MiB);
  struct TRun {
    std::uint8_t* Data;
    std::size_t Bytes;
    std::uint8_t Mark;
  };
  std::vector<std::vector<TRun>> made(8);
  {
    TPooledRuns runs(10 * MiB, pool);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&, t] {
        std::mt19937 rng(static_cast<unsigned>(t));
        for (int i = 0; i < 100; ++i) {
          // Sizes from none to 100 KiB, and once a run larger than a block.
          const std::size_t bytes = t == 3 && i == 70 ? TPooledRuns::BlockBytes + 12345 : rng() % (100 << 10);
          std::uint8_t* run = runs.Room(bytes);
          const auto mark = static_cast<std::uint8_t>(t * 37 + i);
          std::memset(run, mark, bytes);
          made[static_cast<std::size_t>(t)].push_back({run, bytes, mark});
        }
      });
    for (std::thread& th : threads) th.join();
    const std::vector<std::uint8_t> some = {1, 2, 3};
    const std::span<const std::uint8_t> copy = runs.Copy(some);
    EXPECT_NE(copy.data(), some.data());
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), some.begin(), some.end()));
    EXPECT_EQ(runs.Copy({}).size(), 0u);
    int bad = 0;
    std::size_t total = 0;
    for (const std::vector<TRun>& list : made)
      for (const TRun& r : list) {
        total += r.Bytes;
        if (reinterpret_cast<std::uintptr_t>(r.Data) % alignof(std::max_align_t) != 0) ++bad;
        for (std::size_t k = 0; k < r.Bytes; ++k)
          if (r.Data[k] != r.Mark) {
            ++bad;
            break;
          }
      }
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(pool.KeptCount(), 0);
    EXPECT_GT(total, 10 * MiB);
  }
  EXPECT_GE(pool.KeptCount(), 3);
}

// The first block is the size the runs were told, rounded up to whole huge pages; the next ones
// BlockBytes, a larger run's its own. Runs never made take no block; the blocks go back to the
// pool with the runs, and the next runs take them again.
TEST(PooledRuns, BlocksAreTheSizesTheRunsAskAndGoBackToThePool) {
  TPixelBufferPool pool(64 * MiB, MiB);
  { TPooledRuns none(20 * MiB, pool); }
  EXPECT_EQ(pool.KeptCount(), 0);
  const std::size_t first = 5 * MiB + 1;
  {
    TPooledRuns runs(first, pool);
    std::uint8_t* a = runs.Room(4 * MiB);  // the first block, of 6 MiB
    std::uint8_t* b = runs.Room(3 * MiB);  // not in what is left of it: a block of BlockBytes
    std::uint8_t* c = runs.Room(TPooledRuns::BlockBytes + 1);  // a block of its own, 6 MiB
    std::uint8_t* d = runs.Room(0);
    for (std::uint8_t* p : {a, b, c, d}) EXPECT_NE(p, nullptr);
    std::memset(a, 1, 4 * MiB);
    std::memset(b, 2, 3 * MiB);
    std::memset(c, 3, TPooledRuns::BlockBytes + 1);
  }
  EXPECT_EQ(pool.KeptCount(), 3);
  EXPECT_EQ(pool.KeptBytes(), 6 * MiB + TPooledRuns::BlockBytes + 6 * MiB);
  {
    TPooledRuns again(first, pool);
    again.Room(10);
    EXPECT_EQ(pool.KeptCount(), 2);
    EXPECT_EQ(pool.KeptBytes(), TPooledRuns::BlockBytes + 6 * MiB);
  }
  EXPECT_EQ(pool.KeptCount(), 3);
}

}  // namespace
}  // namespace orvid
