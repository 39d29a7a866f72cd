#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "core/UErrors.h"

namespace orvid {

// Whether the large buffers of a develop or an export can be had, asked before they are taken: a
// file of a few kilobytes may claim a picture of gigabytes, and taking them would have the system
// stop the program (or the whole machine swap) long before the picture is done.

// A picture that would take more memory than the process can have. The cause gives its size.
class EPictureTooLarge : public EOrvidError {
 public:
  EPictureTooLarge(int width, int height, std::string file = {});
};

// The English message of EPictureTooLarge, for the log.
std::string TooLargeMessage(int width, int height);

// Whether `bytes` more can be had now: no more than `limitBytes` (0: no limit of its own), and no
// more than the memory the process can still take plus what the photo cache would give back (its
// entries but the photo on screen, and the pixel-buffer pool's kept blocks, which the next picture
// of their size reuses; so that this holds for a buffer of another size, the pool frees what the
// answer counted of them). Buffers under kRoomAlwaysBytes always can: they cannot hurt, and the
// answer costs a few reads of the system's files. True when the memory cannot be told.
bool RoomFor(std::uint64_t bytes, std::uint64_t limitBytes = 0);
inline constexpr std::uint64_t kRoomAlwaysBytes = std::uint64_t{32} << 20;

// The memory the process can still take (ProcessMemoryRoomBytes, or the test's figure); -1 when it
// cannot be told.
std::int64_t MemoryRoomBytes();

// Raises EPictureTooLarge for a picture of width x height when RoomFor(bytes, limitBytes) fails.
void RequireRoom(int width, int height, std::uint64_t bytes, std::uint64_t limitBytes = 0,
                 const std::string& file = {});

// The photo cache tells the bytes it would give back as they change (any thread).
void AddGiveBackBytes(std::int64_t delta);
std::int64_t GiveBackBytes();

// Where the memory the process can still take is read (ProcessMemoryRoomBytes); a test puts less
// here, so that a real file meets a small machine. Null restores the system's. Set it before any
// develop starts.
void SetMemoryRoomSource(std::function<std::int64_t()> source);

}  // namespace orvid
