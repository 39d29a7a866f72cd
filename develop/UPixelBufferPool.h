#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace orvid {

// Keeps a few freed large pixel buffers for the next request of exactly the same size. A large
// block from the system comes as fresh pages whose first touch costs about as much as halving an
// image into them, and the viewer, the thumbnails and the export make images of the same few
// sizes again and again (an export, photo after photo, the same linear picture, rows, strips and
// coefficients). Smaller blocks go straight to the heap. Thread-safe; what it keeps is bounded
// both in bytes and in count.
class TPixelBufferPool {
 public:
  static constexpr int MaxKept = 32;
  // New blocks of at least HugeBlockBytes start on a HugePageBytes boundary and, with `hugePages`,
  // ask the kernel for transparent huge pages: their first touch then takes one fault per 2 MiB
  // rather than one per 4 KiB, many times faster (bench/PixelBufferPool.cpp).
  static constexpr std::size_t HugePageBytes = std::size_t(2) << 20;
  static constexpr std::size_t HugeBlockBytes = 2 * HugePageBytes;
  // A block for `bytes`: a large one rounded up to whole huge pages, as the part of a last page
  // that is not whole would come in small pages.
  static constexpr std::size_t BlockFor(std::size_t bytes) {
    return bytes < HugeBlockBytes ? bytes : (bytes + HugePageBytes - 1) / HugePageBytes * HugePageBytes;
  }

  // Blocks of at least `minBytes` are kept, the oldest dropped first to stay within `maxBytes`.
  TPixelBufferPool(std::size_t maxBytes, std::size_t minBytes, bool hugePages = true);
  TPixelBufferPool(const TPixelBufferPool&) = delete;
  TPixelBufferPool& operator=(const TPixelBufferPool&) = delete;
  ~TPixelBufferPool();

  // A block of `bytes` (at least 1), uninitialised: a kept one of that size, else a new one.
  // Raises std::bad_alloc when memory runs out.
  void* Take(std::size_t bytes);
  // Returns a block that Take gave for the same `bytes`.
  void Give(void* block, std::size_t bytes) noexcept;
  // Frees every kept block.
  void Clear() noexcept;
  // Frees the oldest kept blocks until at most `bytes` are kept.
  void KeepAtMost(std::size_t bytes) noexcept;

  // While one lives, the pool keeps only one block of its size (one more for each other living
  // with that size) and frees every other block given back: for a stretch where a large user of
  // memory from outside the pool runs beside its users, whose blocks would sit idle beside it.
  // Making one frees what is kept beyond that at once, newest kept first.
  // One made with several sizes counts as one TLean of each of them.
  class TLean {
   public:
    TLean(TPixelBufferPool& pool, std::size_t bytes);
    TLean(TPixelBufferPool& pool, std::vector<std::size_t> sizes);
    ~TLean();
    TLean(const TLean&) = delete;
    TLean& operator=(const TLean&) = delete;

   private:
    TPixelBufferPool& pool_;
    std::vector<std::size_t> sizes_;
  };

  std::size_t KeptBytes() const;
  int KeptCount() const;

  // A new block of `bytes` (at least 1) from the system, as the pool makes them; given back with
  // FreeBlock and the same `bytes`.
  static void* NewBlock(std::size_t bytes, bool hugePages = true);
  static void FreeBlock(void* block, std::size_t bytes) noexcept;
  std::size_t MaxBytes() const { return maxBytes_; }
  std::size_t MinBytes() const { return minBytes_; }

 private:
  struct TEntry {
    void* Block = nullptr;
    std::size_t Bytes = 0;
  };

  static void FreeBlocks(const TEntry* entries, int count) noexcept;
  // How many of the entries are blocks of `bytes`.
  static int CountOfSize(const TEntry* entries, int count, std::size_t bytes);
  // Under the lock: how many blocks of `bytes` the living TLeans allow, or -1 without any.
  int LeanAllows(std::size_t bytes) const;
  // Under the lock: takes the oldest kept blocks out, into `dropped`, while `more` says so.
  template <class TMore>
  int DropOldest(std::array<TEntry, MaxKept>& dropped, TMore more);

  const std::size_t maxBytes_;
  const std::size_t minBytes_;
  const bool hugePages_;
  mutable std::mutex lock_;
  std::array<TEntry, MaxKept> kept_{};  // oldest first
  int count_ = 0;
  std::size_t keptBytes_ = 0;
  std::vector<std::size_t> lean_;  // the sizes of the living TLeans
};

// The pool of the program's large pixel buffers (linear images, pictures, the export's rows,
// strips, filter planes and coefficients): up to 512 MiB in blocks of 1 MiB or more. The photo
// cache counts what it keeps against its budget (TPhotoCache::Trim).
TPixelBufferPool& PixelBufferPool();

// Runs of bytes that several threads make, each of a size known only once it is made, and that go
// all together: carved one after another from blocks of the pool. Made one by one on the heap,
// such runs take fresh pages one 4 KiB fault at a time (an encoder's kept rows in one photo: some
// 5,000); blocks of the pool come on huge pages, and photo after photo are those of the photo
// before. Thread-safe.
class TPooledRuns {
 public:
  // The size of the blocks runs are carved from once the first is full.
  static constexpr std::size_t BlockBytes = TPixelBufferPool::HugeBlockBytes;

  // The first block takes `firstBlockBytes`, what the runs are expected to take, so that they
  // hold little more than that; a run larger than a block gets one of its own. No block is taken
  // before the first run.
  explicit TPooledRuns(std::size_t firstBlockBytes = BlockBytes, TPixelBufferPool& pool = PixelBufferPool())
      : pool_(pool), first_(firstBlockBytes) {}
  ~TPooledRuns();
  TPooledRuns(const TPooledRuns&) = delete;
  TPooledRuns& operator=(const TPooledRuns&) = delete;

  // Room for `bytes`, uninitialised and aligned for any scalar, until the runs go. Raises
  // std::bad_alloc when memory runs out.
  std::uint8_t* Room(std::size_t bytes);
  // A copy of `bytes` in a run of its own.
  std::span<const std::uint8_t> Copy(std::span<const std::uint8_t> bytes);

 private:
  struct TBlock {
    std::uint8_t* Data = nullptr;
    std::size_t Bytes = 0;
  };
  TPixelBufferPool& pool_;
  const std::size_t first_;
  std::mutex lock_;
  std::vector<TBlock> blocks_;
  std::size_t used_ = 0;  // bytes taken of the last block
};

}  // namespace orvid
