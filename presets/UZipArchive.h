#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/UErrors.h"

namespace orvid {

// ZIP archives of our own on zlib: the reader takes the central directory (ZIP64 included, data
// descriptors need nothing more), stored and deflated entries and UTF-8 or CP437 names; the writer
// makes deflated archives in memory.

// An archive or one of its entries cannot be read. The message is English and short, for a line
// "name: message" of the import report.
class EZipError : public EReadError {
 public:
  using EReadError::EReadError;
};

// Archives with more entries are refused as a whole.
inline constexpr std::uint64_t kMaxZipEntries = 100000;
// The central directory is read into memory at once; a larger one is refused.
inline constexpr std::uint64_t kMaxZipDirectoryBytes = UINT64_C(64) << 20;

// Where the archive's bytes come from.
class IZipSource {
 public:
  virtual ~IZipSource() = default;
  virtual std::uint64_t Size() const = 0;
  // Exactly `count` bytes at `offset` into `out`; raises EZipError past the end or when the
  // bytes cannot be read.
  virtual void ReadAt(std::uint64_t offset, std::size_t count, std::uint8_t* out) const = 0;
};

// A file, read with pread and never mapped: a file that shrinks while it is read gives an error.
class TZipFileSource final : public IZipSource {
 public:
  // Raises EFileError when the file cannot be opened or is not a regular file.
  explicit TZipFileSource(const std::string& path);
  ~TZipFileSource() override;
  TZipFileSource(const TZipFileSource&) = delete;
  TZipFileSource& operator=(const TZipFileSource&) = delete;
  std::uint64_t Size() const override { return size_; }
  void ReadAt(std::uint64_t offset, std::size_t count, std::uint8_t* out) const override;

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Bytes in memory; the caller keeps them alive.
class TZipMemorySource final : public IZipSource {
 public:
  explicit TZipMemorySource(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  void ReadAt(std::uint64_t offset, std::size_t count, std::uint8_t* out) const override;

 private:
  std::string_view bytes_;
};

struct TZipEntry {
  std::string Name;  // valid UTF-8, as stored: "/" or "\" may separate folders
  std::uint16_t Flags = 0;
  std::uint16_t Method = 0;  // 0 stored, 8 deflated; others are not read
  std::uint32_t Crc = 0;
  std::uint64_t CompressedSize = 0;
  std::uint64_t Size = 0;  // the uncompressed size the archive states
  std::uint64_t LocalOffset = 0;

  bool IsFolder() const { return !Name.empty() && Name.back() == '/'; }
  bool Encrypted() const { return (Flags & 1) != 0; }
};

// Receives an entry's data in blocks, in order.
using TZipSink = std::function<void(const std::uint8_t* data, std::size_t size)>;

class TZipReader {
 public:
  // Reads the central directory. Raises EZipError for something that is not a whole ZIP archive,
  // a split one, more than kMaxZipEntries entries or a damaged directory.
  explicit TZipReader(std::unique_ptr<IZipSource> source);
  static TZipReader OpenFile(const std::string& path);

  const std::vector<TZipEntry>& Entries() const { return entries_; }

  // The entry's data. An entry stating more than maxBytes is refused before anything is
  // inflated, and no more than its stated size is ever inflated: data running past it, ending
  // short of it or failing its CRC raise EZipError, as do encryption and other methods.
  std::string Read(const TZipEntry& entry, std::uint64_t maxBytes) const;
  // The same, handing the data on in blocks instead of keeping it (for large entries). What the
  // sink was given before an error is not taken back.
  void Extract(const TZipEntry& entry, std::uint64_t maxBytes, const TZipSink& sink) const;

 private:
  void ReadDirectory();
  std::unique_ptr<IZipSource> source_;
  std::vector<TZipEntry> entries_;
};

// Builds a deflated archive in memory; entries keep the order they were added in.
class TZipWriter {
 public:
  // `when` (local time) stamps every entry.
  explicit TZipWriter(std::time_t when);
  ~TZipWriter();
  TZipWriter(const TZipWriter&) = delete;
  TZipWriter& operator=(const TZipWriter&) = delete;
  void Add(std::string_view name, std::string_view data);
  // The whole archive; the writer is empty afterwards.
  std::string Finish();

 private:
  struct TItem {
    std::string Name;
    std::uint32_t Crc = 0;
    std::uint64_t CompressedSize = 0;
    std::uint64_t Size = 0;
    std::uint64_t Offset = 0;
  };
  struct TDeflater;  // one deflate stream, reset for every entry
  std::unique_ptr<TDeflater> deflater_;
  std::uint16_t dosTime_ = 0;
  std::uint16_t dosDate_ = 0;
  std::string out_;
  std::vector<TItem> items_;
};

// "a/b\c.xmp" as its parts between "/" and "\": the last one is the entry's file name.
std::string_view ZipEntryFileName(std::string_view name);

}  // namespace orvid
