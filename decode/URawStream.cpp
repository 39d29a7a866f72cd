/*
 * Feeds the RAW library the bytes of one regular file, using pread at a position the object keeps
 * itself. Small reads go through a block buffer that ReadAt and get_char share; larger ones go
 * straight into the caller's memory. Reads, seeks and the text calls look at the stop flag on
 * entry, so another thread can break off a library that keeps calling them. A seek passes through
 * MoveTo, which closes the recorded stretch, while reading only moves the position on. Position,
 * buffer and spans are plain members for one thread; the stop and end marks are atomic.
 */
#include "decode/URawStream.h"

#include <fcntl.h>
#include <libraw/libraw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace orvid {

// The layout this class stands in for: the library's abstract stream holds its table of virtual
// functions and nothing else.
static_assert(sizeof(LibRaw_abstract_datastream) == sizeof(void*), "the library's stream holds data of its own");

namespace {
// Both the size of the block buffer and the request size from which ReadAt bypasses it: 65536
// bytes.
constexpr std::size_t kBlock = std::size_t(64) << 10;
}  // namespace

TRawStream::TRawStream(const std::string& path, int (*jpegSource)(void*, void*))
    : path_(path), jpegSource_(jpegSource) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    openError_ = errno;
    return;
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    // st starts zeroed, so a failed fstat is reported as EIO too.
    openError_ = S_ISDIR(st.st_mode) ? EISDIR : EIO;
    ::close(fd_);
    // Keeps the destructor from closing the descriptor twice and makes valid() answer 0.
    fd_ = -1;
    return;
  }
  size_ = static_cast<std::uint64_t>(st.st_size);
}

TRawStream::~TRawStream() {
  if (fd_ >= 0) ::close(fd_);
}

void TRawStream::CheckStop() const {
  // The library catches its own exceptions in every call that reads, and answers with its code.
  if (Stopped()) throw LIBRAW_EXCEPTION_CANCELLED_BY_CALLBACK;
}

bool TRawStream::Fill(std::uint64_t pos) {
  if (pos >= blockAt_ && pos < blockAt_ + blockLength_) return true;
  if (pos >= size_ || fd_ < 0) return false;
  block_.resize(kBlock);
  // The block starts at pos itself, not at a multiple of kBlock. Its length is zeroed before the
  // read, so a failed read leaves an empty block and not old bytes under a new position.
  blockAt_ = pos;
  blockLength_ = 0;
  for (;;) {
    const ssize_t n = ::pread(fd_, block_.data(), kBlock, static_cast<off_t>(pos));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    blockLength_ = static_cast<std::size_t>(n);
    return true;
  }
}

std::size_t TRawStream::ReadAt(std::uint64_t pos, std::uint8_t* out, std::size_t count) {
  std::size_t got = 0;
  // Large reads (the picture data) go straight to the file.
  if (count >= kBlock && fd_ >= 0) {
    while (got < count && pos + got < size_) {
      const ssize_t n = ::pread(fd_, out + got, count - got, static_cast<off_t>(pos + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    return got;
  }
  // A request may straddle blocks: with 65536 bytes buffered from 0, 100 bytes at 65500 take 36
  // from this block, then Fill(65536) supplies the other 64.
  while (got < count && Fill(pos + got)) {
    const std::size_t from = static_cast<std::size_t>(pos + got - blockAt_);
    const std::size_t take = std::min(count - got, blockLength_ - from);
    std::memcpy(out + got, block_.data() + from, take);
    got += take;
  }
  return got;
}

int TRawStream::valid() { return fd_ >= 0 ? 1 : 0; }

int TRawStream::read(void* data, std::size_t size, std::size_t count) {
  CheckStop();
  if (size == 0 || count == 0) return 0;
  if (count > SIZE_MAX / size) return 0;
  const std::size_t total = size * count;
  const std::size_t got = ReadAt(pos_, static_cast<std::uint8_t*>(data), total);
  // Advances by bytes, though the result counts whole items: with 10 bytes left, 3 items of 4 move
  // the position by 10, return 2 and add 2 to the past-end count.
  pos_ += got;
  if (got < total) pastEnd_.fetch_add(total - got, std::memory_order_relaxed);
  return static_cast<int>(std::min<std::size_t>(got / size, INT32_MAX));
}

int TRawStream::seek(std::int64_t offset, int whence) {
  CheckStop();
  // Stays 0 for SEEK_SET and for a whence value not tested below.
  std::int64_t base = 0;
  if (whence == SEEK_CUR) base = static_cast<std::int64_t>(pos_);
  else if (whence == SEEK_END) base = static_cast<std::int64_t>(size_);
  // As the library's own stream: a position before the start fails, one past the end is taken.
  if ((offset < 0 && base < -offset) || (offset > 0 && base > INT64_MAX - offset)) return 1;
  MoveTo(static_cast<std::uint64_t>(base + offset));
  return 0;
}

void TRawStream::MoveTo(std::uint64_t pos) {
  // A seek to the current position does not split a stretch. Reading 0 to 100, seeking to 500,
  // reading to 520 and seeking away gives {0, 100} and {500, 520}; a seek with nothing read since
  // the last adds no span.
  if (recording_ && pos != pos_) {
    if (pos_ > spanStart_) spans_.push_back({spanStart_, pos_});
    spanStart_ = pos;
    if (spans_.size() > kMaxReadSpans) {
      recording_ = false;
      spans_.clear();
      spans_.shrink_to_fit();
    }
  }
  pos_ = pos;
}

void TRawStream::RecordSpans(bool on) {
  recording_ = on;
  spans_.clear();
  spanStart_ = pos_;
}

std::vector<TReadSpan> TRawStream::Spans() const {
  if (!recording_) return {};
  std::vector<TReadSpan> out = spans_;
  // The stretch still being read is added to the copy only, so asking does not end it.
  if (pos_ > spanStart_) out.push_back({spanStart_, pos_});
  return out;
}

std::int64_t TRawStream::tell() { return static_cast<std::int64_t>(pos_); }

std::int64_t TRawStream::size() { return static_cast<std::int64_t>(size_); }

int TRawStream::get_char() {
  CheckStop();
  if (pos_ < blockAt_ + blockLength_ && pos_ >= blockAt_) return block_[static_cast<std::size_t>(pos_++ - blockAt_)];
  if (!Fill(pos_)) {
    pastEnd_.fetch_add(1, std::memory_order_relaxed);
    return -1;
  }
  return block_[static_cast<std::size_t>(pos_++ - blockAt_)];
}

char* TRawStream::gets(char* text, int size) {
  CheckStop();
  if (text == nullptr || size <= 0) return nullptr;
  int n = 0;
  while (n < size - 1) {
    // get_char checks the stop flag again for each byte, so a long line can be broken off midway.
    const int c = get_char();
    if (c < 0) break;
    text[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  text[n] = '\0';
  return n > 0 ? text : nullptr;
}

int TRawStream::scanf_one(const char* format, void* value) {
  CheckStop();
  // One number in text, as the library's own streams read it: the word at the position, then
  // past it.
  char word[32] = {};
  // One byte less than the array, which starts zeroed, so sscanf finds a terminating NUL.
  const std::size_t got = ReadAt(pos_, reinterpret_cast<std::uint8_t*>(word), sizeof word - 1);
  if (got == 0) return -1;
  const int result = std::sscanf(word, format, value);
  if (result > 0) {
    // The skip follows blanks, not what sscanf consumed: "  12.5 7" moves on by 6, to the blank
    // before the 7. Without a match the position stays put.
    std::size_t skip = 0;
    while (skip < got && (word[skip] == ' ' || word[skip] == '\t' || word[skip] == '\n')) ++skip;
    while (skip < got && word[skip] != 0 && word[skip] != ' ' && word[skip] != '\t' && word[skip] != '\n') ++skip;
    pos_ += skip;
  }
  return result;
}

int TRawStream::eof() {
  if (pos_ < size_) return 0;
  endSeen_.store(true, std::memory_order_relaxed);
  return 1;
}

void* TRawStream::make_jas_stream() { return nullptr; }

int TRawStream::jpeg_src(void* decompressor) {
  CheckStop();
  if (jpegSource_ == nullptr || decompressor == nullptr) return -1;
  return jpegSource_(this, decompressor);
}

void TRawStream::buffering_off() {}

int TRawStream::lock() { return 1; }

void TRawStream::unlock() {}

const char* TRawStream::fname() { return path_.c_str(); }

}  // namespace orvid
