/*
 * Answers whether a large buffer fits before it is allocated. RoomFor adds what the photo cache
 * and the pixel-buffer pool could give back to the memory still available, and RequireRoom turns a
 * refusal into an exception. Nothing is reserved, so the answer describes only that moment.
 */
#include "develop/UMemoryRoom.h"

#include <algorithm>
#include <atomic>

#include "core/UFormat.h"
#include "core/UMachine.h"
#include "develop/UPixelBufferPool.h"

namespace orvid {

namespace {

// Relaxed order suffices: this is a running total that guards no other data.
std::atomic<std::int64_t> giveBack{0};

// Not locked, so it must be set before other threads read it.
std::function<std::int64_t()>& RoomSource() {
  static std::function<std::int64_t()> source;
  return source;
}

}  // namespace

EPictureTooLarge::EPictureTooLarge(int width, int height, std::string file)
    : EOrvidError(TooLargeMessage(width, height), TErrorCause::TooLarge(width, height), std::move(file)) {}

std::string TooLargeMessage(int width, int height) {
  return Fmt("The picture is too large to develop here: %d x %d", width, height);
}

std::int64_t MemoryRoomBytes() {
  const std::function<std::int64_t()>& source = RoomSource();
  return source ? source() : ProcessMemoryRoomBytes();
}

bool RoomFor(std::uint64_t bytes, std::uint64_t limitBytes) {
  // The caller's limit applies even to small requests.
  if (limitBytes > 0 && bytes > limitBytes) return false;
  if (bytes < kRoomAlwaysBytes) return true;
  const std::int64_t room = MemoryRoomBytes();
  if (room < 0) return true;
  const double free = double(room) + double(std::max<std::int64_t>(0, GiveBackBytes()));
  const double kept = double(PixelBufferPool().KeptBytes());
  // With 100 MB free and 50 MB kept, a request for 120 MB passes and the pool is cut to 30 MB.
  if (double(bytes) > free + kept) return false;
  // The pool hands its blocks only to buffers of their own size: what the request needs of them
  // is freed now, so that the answer holds for whatever takes the memory.
  if (double(bytes) > free) PixelBufferPool().KeepAtMost(static_cast<std::size_t>(free + kept - double(bytes)));
  return true;
}

void RequireRoom(int width, int height, std::uint64_t bytes, std::uint64_t limitBytes, const std::string& file) {
  if (!RoomFor(bytes, limitBytes)) throw EPictureTooLarge(width, height, file);
}

void AddGiveBackBytes(std::int64_t delta) { giveBack.fetch_add(delta, std::memory_order_relaxed); }

std::int64_t GiveBackBytes() { return giveBack.load(std::memory_order_relaxed); }

void SetMemoryRoomSource(std::function<std::int64_t()> source) { RoomSource() = std::move(source); }

}  // namespace orvid
