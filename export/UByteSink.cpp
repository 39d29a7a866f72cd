/*
 * Gathers small writes in one buffer and hands them on through Spill, a block at a time. The
 * threshold given to the base decides how: the memory sink sets it out of reach and keeps
 * everything, the file sink appends each block to its file. Size stays right because spilled bytes
 * are counted as they leave the buffer. A file sink needs Finish last, which writes the remaining
 * partial block.
 */
#include "export/UByteSink.h"

#include <limits>
#include <memory>
#include <new>

#include "core/UErrors.h"

namespace orvid {
namespace {

// Large enough that a file costs few system calls, small enough to stay in the cache.
constexpr std::size_t kFileBlock = TFileSink::BlockBytes;

}  // namespace

TByteSink::TByteSink(std::size_t spillAt) : spillAt_(spillAt) {}

void TByteSink::Write(const void* data, std::size_t size) {
  if (size == 0) return;
  const auto* p = static_cast<const std::uint8_t*>(data);
  // Earlier calls leave the buffer below spillAt_, so the subtraction does not wrap. With a block
  // of 1048576 and 1048570 bytes held, 6 more fit; 10 make the held bytes go first.
  if (size <= spillAt_ - buffer_.size()) {
    buffer_.insert(buffer_.end(), p, p + size);
    if (buffer_.size() == spillAt_) SpillBuffer();
    return;
  }
  SpillBuffer();
  // A block this large skips the buffer, saving a copy.
  if (size >= spillAt_) {
    Spill(p, size);
    handedOn_ += size;
  } else {
    buffer_.insert(buffer_.end(), p, p + size);
  }
}

void TByteSink::WriteByte(std::uint8_t value) {
  buffer_.push_back(value);
  if (buffer_.size() >= spillAt_) SpillBuffer();
}

void TByteSink::WriteU16BE(std::uint16_t v) {
  const std::uint8_t b[2] = {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  Write(b, 2);
}

void TByteSink::WriteU32BE(std::uint32_t v) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                             static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  Write(b, 4);
}

void TByteSink::WriteU16LE(std::uint16_t v) {
  const std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
  Write(b, 2);
}

void TByteSink::WriteU32LE(std::uint32_t v) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                             static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  Write(b, 4);
}

void TByteSink::SpillBuffer() {
  if (buffer_.empty()) return;
  Spill(buffer_.data(), buffer_.size());
  // Reached only if Spill did not raise; otherwise the bytes stay buffered and Size is unchanged.
  handedOn_ += buffer_.size();
  buffer_.clear();
}

TMemorySink::TMemorySink() : TByteSink(std::numeric_limits<std::size_t>::max()) {}

std::vector<std::uint8_t> TMemorySink::Take() {
  std::vector<std::uint8_t> out = std::move(buffer_);
  buffer_.clear();
  return out;
}

void TMemorySink::Expect(std::uint64_t bytes) {
  // A larger reserve would throw std::length_error, which the catch below does not cover.
  if (bytes > buffer_.max_size() - buffer_.size()) return;
  try {
    buffer_.reserve(buffer_.size() + static_cast<std::size_t>(bytes));
  } catch (const std::bad_alloc&) {
    // Only a hint: the writes themselves will say whether the memory is there.
  }
}

// Never called: the memory sink keeps everything in its buffer.
void TMemorySink::Spill(const std::uint8_t*, std::size_t) {}

TFileSink::TFileSink(const std::string& path, bool exclusive)
    : TFileSink(std::make_unique<TNewFile>(path, 0666, exclusive ? nfExclusive : nfTruncate)) {}

TFileSink::TFileSink(std::unique_ptr<TNewFile> file) : TByteSink(kFileBlock), file_(std::move(file)) {
  buffer_.reserve(kFileBlock);
}

// Does not spill: bytes still in the buffer are lost without Finish.
TFileSink::~TFileSink() = default;

void TFileSink::Spill(const std::uint8_t* data, std::size_t size) { file_->Append(data, size); }

void TFileSink::Finish() {
  // Bytes put after an earlier Finish raise here: the file is closed.
  SpillBuffer();
  file_->Finish(true);
}

}  // namespace orvid
