#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "decode/UExifTags.h"

namespace orvid {

// The one walker of TIFF directories: photo files, the Exif blocks of JPEG and PNG files and the
// maker notes inside them all hold this structure. Every read is checked against the window of
// the structure, every value against a byte bound, and one guard bounds the walk: no directory
// twice, no deeper than a depth, no more than a number of directory reads.

// Tags the readers look for, by their names.
namespace TiffTag {
inline constexpr std::uint16_t PanasonicLensType = 0x0051;
inline constexpr std::uint16_t PanasonicJpeg = 0x002E;  // the JPEG inside an RW2 file
inline constexpr std::uint16_t Make = 0x010F;
inline constexpr std::uint16_t Model = 0x0110;
inline constexpr std::uint16_t Orientation = 0x0112;
inline constexpr std::uint16_t PanasonicDistortion = 0x0119;
inline constexpr std::uint16_t SubIfds = 0x014A;
inline constexpr std::uint16_t OlympusDistortion = 0x150A;
inline constexpr std::uint16_t OlympusCa = 0x150C;
inline constexpr std::uint16_t OlympusImageProcessing = 0x2040;
inline constexpr std::uint16_t SonyVignetting = 0x7032;
inline constexpr std::uint16_t SonyCa = 0x7035;
inline constexpr std::uint16_t SonyDistortion = 0x7037;
inline constexpr std::uint16_t ExposureTime = 0x829A;
inline constexpr std::uint16_t FNumber = 0x829D;
inline constexpr std::uint16_t Iptc = 0x83BB;
inline constexpr std::uint16_t PhotoshopResources = 0x8649;
inline constexpr std::uint16_t ExifIfd = 0x8769;
inline constexpr std::uint16_t IccProfile = 0x8773;
inline constexpr std::uint16_t GpsIfd = 0x8825;
inline constexpr std::uint16_t FocalLength = 0x920A;
inline constexpr std::uint16_t MakerNote = 0x927C;
inline constexpr std::uint16_t ColorSpace = 0xA001;
inline constexpr std::uint16_t InteropIfd = 0xA005;
inline constexpr std::uint16_t LensModel = 0xA434;
inline constexpr std::uint16_t OpcodeList2 = 0xC741;
inline constexpr std::uint16_t OpcodeList3 = 0xC74E;
inline constexpr std::uint16_t FujiRawIfd = 0xF000;
inline constexpr std::uint16_t FujiDistortion = 0xF00B;
inline constexpr std::uint16_t FujiCa = 0xF00F;
inline constexpr std::uint16_t FujiVignetting = 0xF010;
}  // namespace TiffTag

// Field types by their numbers in the file; 13 is a directory offset.
enum TTiffFieldType : std::uint16_t {
  ftByte = 1, ftAscii, ftShort, ftLong, ftRational, ftSByte, ftUndefined, ftSShort, ftSLong, ftSRational,
  ftFloat, ftDouble, ftIfd
};
// Bytes per value of a field type; 0 for a type number outside 1..13.
std::uint64_t TiffTypeSize(std::uint16_t type);

// Most bytes one metadata read may take from a file, whatever the file declares.
inline constexpr std::uint64_t kMetaReadBudget = UINT64_C(64) << 20;

// A readable byte source (a file or bytes in memory) with a budget of bytes that may be read.
class TMetaStream {
 public:
  explicit TMetaStream(std::uint64_t budget = kMetaReadBudget) : budget_(budget) {}
  virtual ~TMetaStream() = default;
  TMetaStream(const TMetaStream&) = delete;
  TMetaStream& operator=(const TMetaStream&) = delete;

  virtual std::uint64_t Size() const = 0;
  // Exactly `count` bytes at `pos` into `out`; false when they are not all there or the
  // budget is spent (a refused read takes nothing from the budget).
  bool ReadAt(std::uint64_t pos, std::uint64_t count, std::vector<std::uint8_t>& out);
  std::uint64_t Budget() const { return budget_; }

 protected:
  virtual bool DoRead(std::uint64_t pos, std::uint64_t count, std::uint8_t* out) = 0;

 private:
  std::uint64_t budget_;
};

class TMemoryMetaStream final : public TMetaStream {
 public:
  explicit TMemoryMetaStream(std::vector<std::uint8_t> bytes, std::uint64_t budget = kMetaReadBudget)
      : TMetaStream(budget), bytes_(std::move(bytes)) {}
  std::uint64_t Size() const override { return bytes_.size(); }

 protected:
  bool DoRead(std::uint64_t pos, std::uint64_t count, std::uint8_t* out) override;

 private:
  std::vector<std::uint8_t> bytes_;
};

// A file opened for reading only; others may go on reading and writing it.
class TFileMetaStream final : public TMetaStream {
 public:
  ~TFileMetaStream() override;
  // nullptr when the file cannot be opened.
  static std::unique_ptr<TFileMetaStream> Open(const std::string& path);
  std::uint64_t Size() const override { return size_; }

 protected:
  bool DoRead(std::uint64_t pos, std::uint64_t count, std::uint8_t* out) override;

 private:
  TFileMetaStream(std::FILE* file, std::uint64_t size) : file_(file), size_(size) {}
  std::FILE* file_;
  std::uint64_t size_;
};

// One 12-byte directory entry.
struct TTiffEntry {
  std::uint16_t Tag = 0;
  std::uint16_t Type = 0;
  std::uint32_t Count = 0;
  // The value field as a number in the structure's byte order: the value's offset when it does
  // not fit in the field.
  std::uint32_t Word = 0;
  std::array<std::uint8_t, 4> Field{};  // the value field as stored
  // Count times the type's size; 0 for an unknown type. Never overflows (at most 2^32 x 8).
  std::uint64_t ByteSize() const { return TiffTypeSize(Type) * Count; }
};

// What bounds one walk. Each reader keeps its own numbers.
struct TTiffLimits {
  int MaxEntries = 2000;     // a directory declaring more, or none, is skipped
  int MaxDepth = 4;          // the first directory is depth 0
  int MaxDirectories = 0;    // directory reads per walk, every attempt counted; 0 for no bound
};

class TTiffWalker {
 public:
  // The structure in the window [base, base + limit) of the stream (not owned); every offset
  // in it counts from `base`.
  TTiffWalker(TMetaStream& stream, std::uint64_t base, std::uint64_t limit, const TTiffLimits& limits)
      : stream_(stream), base_(base), limit_(limit), limits_(limits) {}

  bool BigEndian() const { return big_; }
  void SetBigEndian(bool big) { big_ = big; }

  // The window and byte order, to walk a part whose offsets count from elsewhere (a maker note)
  // under the same guard and set back afterwards.
  struct TWindow {
    std::uint64_t Base = 0;
    std::uint64_t Limit = 0;
    bool Big = false;
  };
  TWindow Window() const { return {base_, limit_, big_}; }
  void SetWindow(const TWindow& w) {
    base_ = w.Base;
    limit_ = w.Limit;
    big_ = w.Big;
  }

  // `count` bytes at window offset `offset`; false (and empty) when they lie outside the window
  // or cannot be read.
  bool ReadAt(std::uint64_t offset, std::uint64_t count, std::vector<std::uint8_t>& out);

  // The header at window offset 0: "II" or "MM" (taken as the byte order), the magic number and
  // the offset of the first directory. False when there is no byte-order mark.
  bool ReadHeader(std::uint16_t& magic, std::uint32_t& first);

  // The entries of the directory at `offset`, when the guard lets it be read at `depth` (offset 0
  // is the header's place, never a directory's; every call counts as an attempt). With
  // `next` the 4-byte link after the entries must be there too and is returned.
  bool ReadDirectory(std::uint64_t offset, int depth, std::vector<TTiffEntry>& entries,
                     std::uint32_t* next = nullptr);

  // The value's bytes: from the entry's field when they fit in 4 bytes, else at the offset the
  // field holds. False for an unknown type, no values, or more than `maxBytes` bytes; with
  // `cut`, an UNDEFINED value longer than that gives its first `maxBytes` bytes instead.
  bool ValueBytes(const TTiffEntry& e, std::uint64_t maxBytes, std::vector<std::uint8_t>& out, bool cut = false);

  // The value as the metadata rows show it (types 1 to 12; an UNDEFINED value longer than
  // `maxBytes` is cut), with its raw bytes. False when it cannot be read.
  bool ReadValue(const TTiffEntry& e, std::uint64_t maxBytes, TTagValue& value, std::vector<std::uint8_t>& raw);

  // The values as numbers (rationals as their ratio, 0 for a zero denominator; text as 0).
  // Empty when there are more than `maxCount` values or their bytes cannot be read.
  std::vector<double> Numbers(const TTiffEntry& e, std::uint32_t maxCount, std::uint64_t maxBytes);

  // An ASCII value of at most `maxCount` bytes up to its first NUL, trimmed; empty otherwise.
  std::string Text(const TTiffEntry& e, std::uint32_t maxCount, std::uint64_t maxBytes);

 private:
  // Counts the attempt and decides whether the directory at that window offset may be read.
  bool Enter(std::uint64_t offset, int depth);

  TMetaStream& stream_;
  std::uint64_t base_;
  std::uint64_t limit_;
  bool big_ = false;
  TTiffLimits limits_;
  int directories_ = 0;
  std::vector<std::uint64_t> visited_;  // stream positions of the directories read
};

}  // namespace orvid
