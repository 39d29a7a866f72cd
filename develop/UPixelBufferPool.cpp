/*
 * Reuses large memory blocks: a block given back is kept, and a later request for exactly the same
 * size takes it instead of allocating. The kept list runs from oldest to newest, and blocks leave
 * at the old end when a count or byte limit would be passed. One mutex guards the list, its byte
 * total and the lean sizes; blocks are picked under it but freed after it is released. The runs
 * class cuts small pieces from pooled blocks and returns those blocks together when it is
 * destroyed.
 */
#include "develop/UPixelBufferPool.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include "core/USanitizer.h"

#if defined(ORVID_ASAN)
#include <sanitizer/asan_interface.h>
// A kept block is still allocated as far as the heap knows, so poisoning is what lets
// AddressSanitizer report a use after it was given back.
#define ORVID_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define ORVID_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define ORVID_POISON(p, n) ((void)(p), (void)(n))
#define ORVID_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace orvid {

// The size alone decides between plain and aligned allocation, and FreeBlock repeats that test. A
// block must therefore be freed with the size it was requested with; 0 counts as 1 in both.
void* TPixelBufferPool::NewBlock(std::size_t bytes, bool hugePages) {
  bytes = std::max<std::size_t>(bytes, 1);
  if (bytes < HugeBlockBytes) return ::operator new(bytes);
  void* block = ::operator new(bytes, std::align_val_t{HugePageBytes});
#ifdef __linux__
  // Only advice: a kernel without transparent huge pages gives small pages as before.
  if (hugePages) madvise(block, (bytes + 4095) & ~std::size_t(4095), MADV_HUGEPAGE);
#endif
  return block;
}

void TPixelBufferPool::FreeBlock(void* block, std::size_t bytes) noexcept {
  bytes = std::max<std::size_t>(bytes, 1);
  if (bytes < HugeBlockBytes) ::operator delete(block);
  else ::operator delete(block, std::align_val_t{HugePageBytes});
}

void TPixelBufferPool::FreeBlocks(const TEntry* entries, int count) noexcept {
  for (int i = 0; i < count; ++i) {
    ORVID_UNPOISON(entries[i].Block, entries[i].Bytes);
    FreeBlock(entries[i].Block, entries[i].Bytes);
  }
}

TPixelBufferPool::TPixelBufferPool(std::size_t maxBytes, std::size_t minBytes, bool hugePages)
    : maxBytes_(maxBytes), minBytes_(std::max<std::size_t>(minBytes, 1)), hugePages_(hugePages) {}

TPixelBufferPool::~TPixelBufferPool() { Clear(); }

// Only an exact size matches: a larger kept block is never handed out for a smaller request. The
// contents are whatever the last user left.
void* TPixelBufferPool::Take(std::size_t bytes) {
  bytes = std::max<std::size_t>(bytes, 1);
  if (bytes >= minBytes_ && bytes <= maxBytes_) {
    std::lock_guard<std::mutex> guard(lock_);
    // The most recently kept block first: its pages are the likeliest to be warm.
    for (int i = count_ - 1; i >= 0; --i) {
      if (kept_[i].Bytes != bytes) continue;
      void* block = kept_[i].Block;
      // Closes the gap so that the order by age survives: taking B from A, B, C leaves A, C.
      std::move(kept_.begin() + i + 1, kept_.begin() + count_, kept_.begin() + i);
      kept_[--count_] = TEntry();
      keptBytes_ -= bytes;
      ORVID_UNPOISON(block, bytes);
      return block;
    }
  }
  return NewBlock(bytes, hugePages_);
}

// The caller must hold the lock and free the dropped blocks after releasing it. The predicate sees
// the count and bytes left after the drops so far: with sizes 4, 2, 1 and a limit of 3 bytes, 7 is
// too much, 3 is not, so only the 4 goes.
template <class TMore>
int TPixelBufferPool::DropOldest(std::array<TEntry, MaxKept>& dropped, TMore more) {
  int drop = 0;
  while (drop < count_ && more(count_ - drop, keptBytes_)) {
    keptBytes_ -= kept_[drop].Bytes;
    dropped[drop] = kept_[drop];
    ++drop;
  }
  std::move(kept_.begin() + drop, kept_.begin() + count_, kept_.begin());
  count_ -= drop;
  std::fill(kept_.begin() + count_, kept_.end(), TEntry());
  return drop;
}

int TPixelBufferPool::CountOfSize(const TEntry* entries, int count, std::size_t bytes) {
  return static_cast<int>(
      std::count_if(entries, entries + count, [bytes](const TEntry& e) { return e.Bytes == bytes; }));
}

// Returns -1 when no lean scope is active, meaning no limit by size. Otherwise a size may be kept
// as often as it is listed, so an unlisted size gets 0.
int TPixelBufferPool::LeanAllows(std::size_t bytes) const {
  if (lean_.empty()) return -1;
  return static_cast<int>(std::count(lean_.begin(), lean_.end(), bytes));
}

void TPixelBufferPool::Give(void* block, std::size_t bytes) noexcept {
  if (!block) return;
  bytes = std::max<std::size_t>(bytes, 1);
  if (bytes < minBytes_ || bytes > maxBytes_) {
    FreeBlock(block, bytes);
    return;
  }
  // A fixed array needs no heap allocation, which could throw in this noexcept function.
  std::array<TEntry, MaxKept> dropped{};
  int droppedCount = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    const int allowed = LeanAllows(bytes);
    if (allowed >= 0 && CountOfSize(kept_.data(), count_, bytes) >= allowed) {
      dropped[droppedCount++] = TEntry{block, bytes};
    } else {
      // Ends at the latest with an empty list, since the size check above ensures that the block
      // fits within maxBytes_ by itself.
      droppedCount = DropOldest(dropped, [&](int count, std::size_t kept) {
        return count >= MaxKept || kept + bytes > maxBytes_;
      });
      keptBytes_ += bytes;
      kept_[count_++] = TEntry{block, bytes};
      ORVID_POISON(block, bytes);
    }
  }
  // Handing large blocks back to the system takes a while: not under the lock.
  FreeBlocks(dropped.data(), droppedCount);
}

void TPixelBufferPool::KeepAtMost(std::size_t bytes) noexcept {
  std::array<TEntry, MaxKept> dropped{};
  int droppedCount = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    droppedCount = DropOldest(dropped, [&](int, std::size_t kept) { return kept > bytes; });
  }
  FreeBlocks(dropped.data(), droppedCount);
}

TPixelBufferPool::TLean::TLean(TPixelBufferPool& pool, std::size_t bytes)
    : TLean(pool, std::vector<std::size_t>{bytes}) {}

// Scopes may overlap, and their lists add up: with A, A, B listed in all, two blocks of A and one
// of B may stay. Blocks already kept beyond that are dropped at once.
TPixelBufferPool::TLean::TLean(TPixelBufferPool& pool, std::vector<std::size_t> sizes)
    : pool_(pool), sizes_(std::move(sizes)) {
  for (std::size_t& bytes : sizes_) bytes = std::max<std::size_t>(bytes, 1);
  std::array<TEntry, MaxKept> dropped{};
  int droppedCount = 0;
  {
    std::lock_guard<std::mutex> guard(pool_.lock_);
    pool_.lean_.insert(pool_.lean_.end(), sizes_.begin(), sizes_.end());
    // Newest first, so that the warmest blocks of an allowed size stay; the kept order is kept.
    std::array<TEntry, MaxKept> kept{};
    int keptCount = 0;
    std::size_t keptBytes = 0;
    for (int i = pool_.count_ - 1; i >= 0; --i) {
      const TEntry& e = pool_.kept_[i];
      if (CountOfSize(kept.data(), keptCount, e.Bytes) < pool_.LeanAllows(e.Bytes)) {
        kept[keptCount++] = e;
        keptBytes += e.Bytes;
      } else {
        dropped[droppedCount++] = e;
      }
    }
    std::reverse(kept.begin(), kept.begin() + keptCount);
    pool_.kept_ = kept;
    pool_.count_ = keptCount;
    pool_.keptBytes_ = keptBytes;
  }
  FreeBlocks(dropped.data(), droppedCount);
}

TPixelBufferPool::TLean::~TLean() {
  std::lock_guard<std::mutex> guard(pool_.lock_);
  // Erases one occurrence for each size, so equal sizes listed by another live scope remain in
  // force.
  for (const std::size_t bytes : sizes_) pool_.lean_.erase(std::find(pool_.lean_.begin(), pool_.lean_.end(), bytes));
}

void TPixelBufferPool::Clear() noexcept {
  std::array<TEntry, MaxKept> dropped{};
  int droppedCount = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    dropped = kept_;
    droppedCount = count_;
    kept_.fill(TEntry());
    count_ = 0;
    keptBytes_ = 0;
  }
  FreeBlocks(dropped.data(), droppedCount);
}

std::size_t TPixelBufferPool::KeptBytes() const {
  std::lock_guard<std::mutex> guard(lock_);
  return keptBytes_;
}

int TPixelBufferPool::KeptCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return count_;
}

// Pointers and spans from Room and Copy end here, as their blocks return to the pool.
TPooledRuns::~TPooledRuns() {
  for (const TBlock& b : blocks_) pool_.Give(b.Data, b.Bytes);
}

std::uint8_t* TPooledRuns::Room(std::size_t bytes) {
  constexpr std::size_t align = alignof(std::max_align_t);
  // Rounds up so that the next run starts aligned too: with an alignment of 16, 20 bytes take 32.
  bytes = (std::max<std::size_t>(bytes, 1) + align - 1) / align * align;
  std::lock_guard<std::mutex> guard(lock_);
  if (blocks_.empty() || blocks_.back().Bytes - used_ < bytes) {
    // What is left of the last block stays unused: untouched, it costs no memory.
    const std::size_t size = TPixelBufferPool::BlockFor(std::max(blocks_.empty() ? first_ : BlockBytes, bytes));
    // Grows the vector before a block is taken; if push_back had to allocate and threw, the block
    // would be lost.
    blocks_.reserve(blocks_.size() + 1);
    blocks_.push_back({static_cast<std::uint8_t*>(pool_.Take(size)), size});
    used_ = 0;
  }
  std::uint8_t* room = blocks_.back().Data + used_;
  used_ += bytes;
  return room;
}

std::span<const std::uint8_t> TPooledRuns::Copy(std::span<const std::uint8_t> bytes) {
  std::uint8_t* room = Room(bytes.size());
  // Copies outside the lock, as no other caller is given this room.
  if (!bytes.empty()) std::memcpy(room, bytes.data(), bytes.size());
  return {room, bytes.size()};
}

// The shared pool keeps at most 512 MiB; blocks under 1 MiB bypass it.
TPixelBufferPool& PixelBufferPool() {
  // Never destroyed: images may still be freed by other static objects' destructors at exit.
  static TPixelBufferPool* const pool = new TPixelBufferPool(std::size_t(512) << 20, std::size_t(1) << 20);
  return *pool;
}

}  // namespace orvid
