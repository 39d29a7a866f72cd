/*
 * Decodes integers, floats, byte runs and strings from a memory buffer in either byte order.
 * Bounds checking meets in one place: the accessors that take an offset go through Need, which
 * asks Has and throws, and the sequential ones call those at the current position and move on only
 * afterwards. Wider values are assembled from bytes, so neither alignment nor the machine's own
 * byte order matters. The reader does not own the buffer, which must outlive it along with its
 * sub-readers and returned spans.
 */
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "core/UErrors.h"

namespace orvid {

// count * size without overflow; false when it would overflow.
inline bool CheckedMul(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
  // The builtin returns true on overflow and then leaves a wrapped value in out, so out counts
  // only when this returns true.
  return !__builtin_mul_overflow(a, b, &out);
}
inline bool CheckedAdd(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
  return !__builtin_add_overflow(a, b, &out);
}

// The one way to read bytes we did not write: a window over a buffer, a byte order and a
// position. Every read checks offset and length together in 64-bit arithmetic that cannot
// overflow; a read outside the window raises EReadError and moves nothing.
class TByteReader {
 public:
  TByteReader() = default;
  TByteReader(const std::uint8_t* data, std::size_t size, bool bigEndian = false)
      : data_(data), size_(size), big_(bigEndian) {}
  explicit TByteReader(std::span<const std::uint8_t> bytes, bool bigEndian = false)
      : data_(bytes.data()), size_(bytes.size()), big_(bigEndian) {}
  explicit TByteReader(std::string_view bytes, bool bigEndian = false)
      : data_(reinterpret_cast<const std::uint8_t*>(bytes.data())), size_(bytes.size()), big_(bigEndian) {}

  std::size_t Size() const { return size_; }
  std::size_t Pos() const { return pos_; }
  std::size_t Remaining() const { return size_ - pos_; }
  bool BigEndian() const { return big_; }
  void SetBigEndian(bool big) { big_ = big; }
  const std::uint8_t* Data() const { return data_; }

  // True when [offset, offset + count * elemSize) lies inside the window.
  bool Has(std::uint64_t offset, std::uint64_t count, std::uint64_t elemSize = 1) const {
    // Without the checked product, a count of 2^62 with elemSize 4 would wrap to 0 bytes and pass.
    // An empty range at exactly size_ is allowed.
    std::uint64_t bytes = 0;
    std::uint64_t end = 0;
    return CheckedMul(count, elemSize, bytes) && CheckedAdd(offset, bytes, end) && end <= size_;
  }

  void Seek(std::uint64_t offset) {
    // Seeking to size_ itself is allowed: nothing remains there, and reading a byte then throws.
    if (offset > size_) Fail("seek past the end");
    pos_ = static_cast<std::size_t>(offset);
  }
  // Need proves that position plus count fits before the sum is formed.
  void Skip(std::uint64_t count) { Seek(Need(pos_, count, 1) + count); }

  // A reader over [offset, offset + length) of this window, with the same byte order.
  TByteReader Sub(std::uint64_t offset, std::uint64_t length) const {
    // The part shares the bytes and starts at its own position 0; offsets inside it count from
    // here.
    Need(offset, length, 1);
    return TByteReader(data_ + offset, static_cast<std::size_t>(length), big_);
  }
  std::span<const std::uint8_t> BytesAt(std::uint64_t offset, std::uint64_t count) const {
    Need(offset, count, 1);
    return {data_ + offset, static_cast<std::size_t>(count)};
  }
  std::span<const std::uint8_t> ReadBytes(std::uint64_t count) {
    auto s = BytesAt(pos_, count);
    pos_ += s.size();
    return s;
  }
  std::string ReadString(std::uint64_t count) {
    auto s = ReadBytes(count);
    return std::string(reinterpret_cast<const char*>(s.data()), s.size());
  }

  std::uint8_t U8At(std::uint64_t o) const { return data_[Need(o, 1, 1)]; }
  std::uint16_t U16At(std::uint64_t o) const {
    const std::uint8_t* p = data_ + Need(o, 2, 1);
    return big_ ? static_cast<std::uint16_t>((p[0] << 8) | p[1]) : static_cast<std::uint16_t>((p[1] << 8) | p[0]);
  }
  std::uint32_t U32At(std::uint64_t o) const {
    const std::uint8_t* p = data_ + Need(o, 4, 1);
    if (big_)
      return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
    return (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
  }
  std::uint64_t U64At(std::uint64_t o) const {
    // The first four bytes are the high half in big-endian order. Once they pass the check, o + 4
    // cannot wrap.
    const std::uint64_t a = U32At(o);
    const std::uint64_t b = U32At(o + 4);
    return big_ ? (a << 32) | b : (b << 32) | a;
  }
  std::int16_t I16At(std::uint64_t o) const { return static_cast<std::int16_t>(U16At(o)); }
  std::int32_t I32At(std::uint64_t o) const { return static_cast<std::int32_t>(U32At(o)); }
  float F32At(std::uint64_t o) const {
    const std::uint32_t u = U32At(o);
    float f;
    // Copies the bit pattern; a cast would convert the number instead.
    std::memcpy(&f, &u, 4);
    return f;
  }
  double F64At(std::uint64_t o) const {
    const std::uint64_t u = U64At(o);
    double d;
    std::memcpy(&d, &u, 8);
    return d;
  }

  // The argument is evaluated first, so when the read throws, Advance is not reached and the
  // position stays.
  std::uint8_t U8() { return Advance(U8At(pos_), 1); }
  std::uint16_t U16() { return Advance(U16At(pos_), 2); }
  std::uint32_t U32() { return Advance(U32At(pos_), 4); }
  std::uint64_t U64() { return Advance(U64At(pos_), 8); }
  std::int16_t I16() { return Advance(I16At(pos_), 2); }
  std::int32_t I32() { return Advance(I32At(pos_), 4); }
  float F32() { return Advance(F32At(pos_), 4); }
  double F64() { return Advance(F64At(pos_), 8); }

 private:
  [[noreturn]] static void Fail(const char* what) { throw EReadError(std::string("Unexpected end of data: ") + what); }
  std::size_t Need(std::uint64_t offset, std::uint64_t count, std::uint64_t elemSize) const {
    if (!Has(offset, count, elemSize)) Fail("read outside the data");
    // The offset is at most size_ here, so the narrowing loses nothing.
    return static_cast<std::size_t>(offset);
  }
  template <typename T>
  T Advance(T v, std::size_t n) {
    pos_ += n;
    return v;
  }

  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  // Stays at or below size_, which keeps Remaining from wrapping below zero.
  std::size_t pos_ = 0;
  bool big_ = false;
};

}  // namespace orvid
