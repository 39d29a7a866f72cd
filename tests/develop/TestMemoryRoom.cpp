#include <gtest/gtest.h>

#include <string>

#include "develop/UMemoryRoom.h"
#include "develop/UPixelBufferPool.h"
#include "fixtures/MemoryRoom.h"

namespace orvid {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// A buffer fits within its own limit and the memory the process can still take, to which the
// photo cache's entries and the pool's kept blocks add what they would give back (the pool's, which
// only a buffer of their size would get, are freed where the answer counts on them); small ones
// always fit. Where it does not, the picture's size is the error's.
TEST(MemoryRoom, WhatABufferMayTake) {
  PixelBufferPool().Clear();
  const std::int64_t cacheBefore = GiveBackBytes();
  const test::TScopedMemoryRoom room(std::int64_t(100 * kMiB));
  struct TCase {
    const char* Name;
    std::uint64_t Bytes, Limit;
    std::int64_t Cache;  // what the photo cache would give back
    bool Kept;           // the pool keeps a block of 64 MiB
    bool Fits;
    bool KeptAfter = false;  // the pool still keeps it: the answer did not count on it
  };
  const TCase cases[] = {
      {"within the room", 100 * kMiB, 0, 0, false, true},
      {"within the room, the pool's blocks left to it", 100 * kMiB, 0, 0, true, true, true},
      {"beyond it", 100 * kMiB + 1, 0, 0, false, false},
      {"beyond it, but the photo cache would give back the rest", 150 * kMiB, 0, 50 * kMiB, false, true},
      {"beyond it, but the pool keeps blocks", 160 * kMiB, 0, 0, true, true},
      {"beyond the cache and the pool too", 220 * kMiB, 0, 50 * kMiB, true, false, true},
      {"beyond its own limit", 90 * kMiB, 80 * kMiB, 0, false, false},
      {"small, beyond every room", 31 * kMiB, 0, -200 * std::int64_t(kMiB), false, true},
      {"small, beyond its own limit", 2 * kMiB, kMiB, 0, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    AddGiveBackBytes(c.Cache);
    const auto keep = [&c] {
      void* block = c.Kept ? PixelBufferPool().Take(64 * kMiB) : nullptr;
      if (block != nullptr) PixelBufferPool().Give(block, 64 * kMiB);
    };
    keep();
    EXPECT_EQ(RoomFor(c.Bytes, c.Limit), c.Fits);
    // The pool hands its blocks only to buffers of their size: what an answer counts on is freed.
    EXPECT_EQ(PixelBufferPool().KeptBytes(), c.KeptAfter ? 64 * kMiB : 0);
    keep();
    try {
      RequireRoom(7000, 5000, c.Bytes, c.Limit, "/photos/a.dng");
      EXPECT_TRUE(c.Fits);
    } catch (const EPictureTooLarge& e) {
      EXPECT_FALSE(c.Fits);
      EXPECT_EQ(e.Cause(), TErrorCause::TooLarge(7000, 5000));
      EXPECT_EQ(e.File(), "/photos/a.dng");
      EXPECT_STREQ(e.what(), "The picture is too large to develop here: 7000 x 5000");
    }
    PixelBufferPool().Clear();
    AddGiveBackBytes(-c.Cache);
  }
  EXPECT_EQ(GiveBackBytes(), cacheBefore);
}

// Without a room of the test's, the system's: a buffer as large as no machine has never fits.
TEST(MemoryRoom, TheSystemsRoom) {
  EXPECT_TRUE(RoomFor(64 * kMiB));
  EXPECT_FALSE(RoomFor(std::uint64_t{1} << 50));
}

}  // namespace
}  // namespace orvid
