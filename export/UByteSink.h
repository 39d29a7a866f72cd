#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/UFileUtil.h"

namespace orvid {

// Where a file writer puts the bytes of one file. Writers only append: nothing seeks back, so
// anything whose size must come first is assembled in memory before it is written. Bytes are
// gathered in a buffer and handed on in large blocks, so writing a single byte is cheap.
// A failed write raises EFileError with the system's text ("No space left on device").
// One sink belongs to one thread.
class TByteSink {
 public:
  TByteSink(const TByteSink&) = delete;
  TByteSink& operator=(const TByteSink&) = delete;
  virtual ~TByteSink() = default;

  void Write(const void* data, std::size_t size);
  void Write(std::span<const std::uint8_t> bytes) { Write(bytes.data(), bytes.size()); }
  void Write(std::string_view bytes) { Write(bytes.data(), bytes.size()); }
  void WriteByte(std::uint8_t value);
  void WriteU16BE(std::uint16_t value);
  void WriteU32BE(std::uint32_t value);
  void WriteU16LE(std::uint16_t value);
  void WriteU32LE(std::uint32_t value);

  // Bytes written so far (the position of the next byte in the file).
  std::uint64_t Size() const { return handedOn_ + buffer_.size(); }

  // About this many more bytes are coming: a sink that keeps them all makes room once.
  virtual void Expect(std::uint64_t bytes) {}

 protected:
  // spillAt: the buffered bytes are handed to Spill once this many have gathered.
  explicit TByteSink(std::size_t spillAt);
  // Passes every buffered byte to Spill and empties the buffer.
  void SpillBuffer();
  // Takes a block of bytes for good; raises on failure.
  virtual void Spill(const std::uint8_t* data, std::size_t size) = 0;

  std::vector<std::uint8_t> buffer_;

 private:
  std::size_t spillAt_;
  std::uint64_t handedOn_ = 0;
};

// Collects a whole file in memory (the size-limit search, temporary encodes).
class TMemorySink final : public TByteSink {
 public:
  TMemorySink();
  const std::vector<std::uint8_t>& Bytes() const { return buffer_; }
  // Moves the bytes out; the sink is empty afterwards.
  std::vector<std::uint8_t> Take();
  void Clear() { buffer_.clear(); }
  void Expect(std::uint64_t bytes) override;

 protected:
  void Spill(const std::uint8_t* data, std::size_t size) override;
};

// Writes a file from its first byte (core's TNewFile): an existing file of that name is truncated,
// a symbolic link of that name is refused, the folder must exist. Finish flushes everything to the
// disk and closes the file; a sink destroyed without Finish closes the file and leaves it as far as
// written (the caller deletes what it abandons).
class TFileSink final : public TByteSink {
 public:
  // Raises EFileError when the file cannot be created; with exclusive also when the name is
  // taken.
  explicit TFileSink(const std::string& path, bool exclusive = false);
  // Into a file made already (NewFileBeside); one left unfinished is deleted with the sink.
  explicit TFileSink(std::unique_ptr<TNewFile> file);
  ~TFileSink() override;

  // The block of bytes a file sink gathers before it writes them.
  static constexpr std::size_t BlockBytes = std::size_t(1) << 20;

  void Finish();
  const std::string& Path() const { return file_->Path(); }

 protected:
  void Spill(const std::uint8_t* data, std::size_t size) override;

 private:
  std::unique_ptr<TNewFile> file_;
};

}  // namespace orvid
