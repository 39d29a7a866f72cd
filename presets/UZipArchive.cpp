#include "presets/UZipArchive.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/UByteReader.h"
#include "core/UFileUtil.h"
#include "core/UText.h"

namespace orvid {
namespace {

constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kLocator64Sig = 0x07064b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kLocator64Size = 20;
constexpr std::size_t kEnd64Size = 56;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::uint16_t kUtf8Flag = 1u << 11;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflated = 8;
// Blocks of compressed data read and of inflated data handed on.
constexpr std::size_t kBlock = 64 * 1024;

// Code points of the bytes 128..255 in code page 437, the names of archives without UTF-8.
constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

[[noreturn]] void Fail(const std::string& message) { throw EZipError(message); }

// Names flagged UTF-8, or that happen to be valid UTF-8, are UTF-8; the rest are code page 437.
std::string DecodeName(std::string_view raw, bool utf8Flag) {
  std::string valid = ToValidUtf8(raw);
  if (utf8Flag || valid == raw) return valid;
  std::string out;
  out.reserve(raw.size() * 2);
  for (const char c : raw) {
    const auto b = static_cast<unsigned char>(c);
    AppendUtf8(out, b < 128 ? char32_t(b) : char32_t(kCp437High[b - 128]));
  }
  return out;
}

std::string ReadBlock(const IZipSource& source, std::uint64_t offset, std::size_t count) {
  std::string bytes(count, '\0');
  if (count > 0) source.ReadAt(offset, count, reinterpret_cast<std::uint8_t*>(bytes.data()));
  return bytes;
}

// Sizes and offset of an entry that did not fit 32 bits come from its ZIP64 extra field, in
// this order, each present only when its 32-bit field is all ones.
void ApplyZip64Extra(TByteReader extra, TZipEntry& e, bool sizeFull, bool compressedFull, bool offsetFull) {
  while (extra.Remaining() >= 4) {
    const std::uint16_t id = extra.U16();
    const std::uint16_t length = extra.U16();
    TByteReader field = extra.Sub(extra.Pos(), std::min<std::uint64_t>(length, extra.Remaining()));
    extra.Skip(field.Size());
    if (id != 0x0001) continue;
    if (sizeFull) e.Size = field.U64();
    if (compressedFull) e.CompressedSize = field.U64();
    if (offsetFull) e.LocalOffset = field.U64();
    return;
  }
  if (sizeFull || compressedFull || offsetFull) Fail("the archive's directory is damaged");
}

// Feeds an entry's stored or deflated bytes to the sink, checking size and CRC.
class TEntryInflater {
 public:
  TEntryInflater(const IZipSource& source, const TZipEntry& entry) : source_(source), entry_(entry) {}

  void Run(std::uint64_t dataOffset, const TZipSink& sink) {
    if (entry_.Method == kMethodStored) {
      if (entry_.CompressedSize != entry_.Size) Fail("the entry's stated sizes do not agree");
      Copy(dataOffset, sink);
    } else {
      Inflate(dataOffset, sink);
    }
    if (crc_ != entry_.Crc) Fail("the entry's checksum does not match");
  }

 private:
  void Emit(const std::uint8_t* data, std::size_t size, const TZipSink& sink) {
    if (size > entry_.Size - produced_) Fail("the entry holds more than its stated size");
    produced_ += size;
    crc_ = ::libdeflate_crc32(crc_, data, size);
    sink(data, size);
  }

  void Copy(std::uint64_t offset, const TZipSink& sink) {
    std::vector<std::uint8_t> block(kBlock);
    std::uint64_t left = entry_.Size;
    while (left > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kBlock));
      source_.ReadAt(offset, n, block.data());
      Emit(block.data(), n, sink);
      offset += n;
      left -= n;
    }
  }

  void Inflate(std::uint64_t offset, const TZipSink& sink) {
    z_stream z{};
    if (::inflateInit2(&z, -MAX_WBITS) != Z_OK) Fail("cannot start inflating");
    struct TEnd {
      z_stream* Z;
      ~TEnd() { ::inflateEnd(Z); }
    } end{&z};
    std::vector<std::uint8_t> in(kBlock);
    std::vector<std::uint8_t> out(kBlock);
    std::uint64_t compressedLeft = entry_.CompressedSize;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
      if (z.avail_in == 0) {
        if (compressedLeft == 0) Fail("the entry holds less than its stated size");
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(compressedLeft, kBlock));
        source_.ReadAt(offset, n, in.data());
        offset += n;
        compressedLeft -= n;
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(n);
      }
      // Never ask for more than the stated size plus one byte: one more is enough to know it lied.
      const std::uint64_t room = entry_.Size - produced_ + 1;
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(std::min<std::uint64_t>(room, kBlock));
      status = ::inflate(&z, Z_NO_FLUSH);
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) Fail("the entry's data is damaged");
      const std::size_t made = static_cast<std::size_t>(z.next_out - out.data());
      if (status == Z_BUF_ERROR && made == 0 && z.avail_in != 0) Fail("the entry's data is damaged");
      Emit(out.data(), made, sink);
    }
    if (produced_ != entry_.Size) Fail("the entry holds less than its stated size");
  }

  const IZipSource& source_;
  const TZipEntry& entry_;
  std::uint64_t produced_ = 0;
  std::uint32_t crc_ = 0;
};

// Where an entry's data begins, once the entry is one this reader can give (raises otherwise).
std::uint64_t DataOffset(const IZipSource& source, const TZipEntry& entry, std::uint64_t maxBytes) {
  if (entry.Encrypted()) Fail("the entry is encrypted");
  if (entry.Method != kMethodStored && entry.Method != kMethodDeflated)
    Fail("the entry's compression method " + std::to_string(entry.Method) + " is not supported");
  if (entry.Size > maxBytes) Fail("the entry is too large");
  const std::string header = ReadBlock(source, entry.LocalOffset, kLocalSize);
  const TByteReader h(header);
  if (h.U32At(0) != kLocalSig) Fail("the entry's header is damaged");
  // The local header's own name and extra lengths say where the data begins.
  const std::uint64_t dataOffset = entry.LocalOffset + kLocalSize + h.U16At(26) + h.U16At(28);
  std::uint64_t dataEnd = 0;
  if (!CheckedAdd(dataOffset, entry.CompressedSize, dataEnd) || dataEnd > source.Size())
    Fail("the archive is cut short");
  return dataOffset;
}

// Entries up to this size are read whole into memory.
constexpr std::uint64_t kWholeLimit = UINT64_C(16) << 20;

// A deflated entry that fits in memory, inflated in one pass (several times faster than the
// stream on long runs of one byte, what a bomb is made of). Nothing when the entry is not one
// that inflates whole to its stated size with its checksum: the stream then says what is wrong.
std::optional<std::string> InflateWholeEntry(const IZipSource& source, const TZipEntry& entry,
                                             std::uint64_t dataOffset) {
  // Deflate never grows data by more than a few bytes per stored block.
  const std::uint64_t bound = entry.Size + 5 * (entry.Size / 16383 + 1) + 64;
  if (entry.Method != kMethodDeflated || entry.CompressedSize > bound) return std::nullopt;
  const std::string packed = ReadBlock(source, dataOffset, static_cast<std::size_t>(entry.CompressedSize));
  std::string data(static_cast<std::size_t>(entry.Size), '\0');
  struct TFree {
    void operator()(libdeflate_decompressor* d) const { ::libdeflate_free_decompressor(d); }
  };
  const std::unique_ptr<libdeflate_decompressor, TFree> d(::libdeflate_alloc_decompressor());
  if (!d) return std::nullopt;
  std::size_t made = 0;
  std::size_t used = 0;
  if (::libdeflate_deflate_decompress_ex(d.get(), packed.data(), packed.size(), data.data(), data.size(), &used,
                                         &made) != LIBDEFLATE_SUCCESS ||
      made != data.size() || ::libdeflate_crc32(0, data.data(), data.size()) != entry.Crc)
    return std::nullopt;
  return data;
}

void PutU16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void PutU32(std::string& out, std::uint32_t v) {
  PutU16(out, v & 0xFFFF);
  PutU16(out, v >> 16);
}
void PutU64(std::string& out, std::uint64_t v) {
  PutU32(out, static_cast<std::uint32_t>(v));
  PutU32(out, static_cast<std::uint32_t>(v >> 32));
}

bool IsAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

TZipFileSource::TZipFileSource(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) RaiseFileError("Cannot open", path);
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    const int error = errno;
    ::close(fd_);
    RaiseFileError("Cannot examine", path, error);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd_);
    throw EFileError("Not a readable file \"" + path + "\"", S_ISDIR(st.st_mode) ? TErrorCause::System(EISDIR) : TErrorCause{},
                     path);
  }
  size_ = static_cast<std::uint64_t>(st.st_size);
}

TZipFileSource::~TZipFileSource() { ::close(fd_); }

void TZipFileSource::ReadAt(std::uint64_t offset, std::size_t count, std::uint8_t* out) const {
  std::uint64_t end = 0;
  if (!CheckedAdd(offset, count, end) || end > size_) Fail("the archive is cut short");
  while (count > 0) {
    const ssize_t n = ::pread(fd_, out, count, static_cast<off_t>(offset));
    if (n < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      throw EZipError(std::string("cannot read the archive: ") + std::strerror(error), TErrorCause::System(error));
    }
    if (n == 0) Fail("the archive is cut short");
    out += n;
    offset += static_cast<std::uint64_t>(n);
    count -= static_cast<std::size_t>(n);
  }
}

void TZipMemorySource::ReadAt(std::uint64_t offset, std::size_t count, std::uint8_t* out) const {
  std::uint64_t end = 0;
  if (!CheckedAdd(offset, count, end) || end > bytes_.size()) Fail("the archive is cut short");
  if (count > 0) std::memcpy(out, bytes_.data() + offset, count);
}

TZipReader::TZipReader(std::unique_ptr<IZipSource> source) : source_(std::move(source)) { ReadDirectory(); }

TZipReader TZipReader::OpenFile(const std::string& path) {
  return TZipReader(std::make_unique<TZipFileSource>(path));
}

void TZipReader::ReadDirectory() {
  const std::uint64_t size = source_->Size();
  if (size < kEndSize) Fail("not a ZIP archive");
  // The end record lies in the last 22 bytes plus at most a 65535-byte comment.
  const std::uint64_t tailStart = size - std::min<std::uint64_t>(size, kEndSize + 0xFFFF);
  const std::string tailBytes = ReadBlock(*source_, tailStart, static_cast<std::size_t>(size - tailStart));
  const TByteReader tail(tailBytes);
  std::uint64_t endAt = 0;
  bool found = false;
  for (std::uint64_t p = tail.Size() - kEndSize + 1; p-- > 0;) {
    if (tail.U32At(p) == kEndSig && p + kEndSize + tail.U16At(p + 20) <= tail.Size()) {
      endAt = p;
      found = true;
      break;
    }
  }
  if (!found) Fail("not a ZIP archive");

  std::uint64_t disk = tail.U16At(endAt + 4);
  std::uint64_t directoryDisk = tail.U16At(endAt + 6);
  std::uint64_t onDisk = tail.U16At(endAt + 8);
  std::uint64_t count = tail.U16At(endAt + 10);
  std::uint64_t directorySize = tail.U32At(endAt + 12);
  std::uint64_t directoryOffset = tail.U32At(endAt + 16);

  // A ZIP64 end record, found through the locator just before the end record (which a long
  // comment may push out of the tail read above).
  const std::uint64_t endInFile = tailStart + endAt;
  const std::string locatorBytes =
      endInFile >= kLocator64Size ? ReadBlock(*source_, endInFile - kLocator64Size, kLocator64Size) : std::string();
  const TByteReader locator(locatorBytes);
  if (locator.Size() == kLocator64Size && locator.U32At(0) == kLocator64Sig) {
    const std::uint64_t at = locator.U64At(8);
    std::uint64_t end64 = 0;
    if (!CheckedAdd(at, kEnd64Size, end64) || end64 > size) Fail("the archive's directory is damaged");
    const std::string record = ReadBlock(*source_, at, kEnd64Size);
    const TByteReader r(record);
    if (r.U32At(0) != kEnd64Sig) Fail("the archive's directory is damaged");
    disk = r.U32At(16);
    directoryDisk = r.U32At(20);
    onDisk = r.U64At(24);
    count = r.U64At(32);
    directorySize = r.U64At(40);
    directoryOffset = r.U64At(48);
  }
  if (disk != 0 || directoryDisk != 0 || onDisk != count) Fail("split archives are not supported");
  if (count > kMaxZipEntries) Fail("the archive has more than 100000 entries");
  if (directorySize > kMaxZipDirectoryBytes) Fail("the archive's directory is too large");
  std::uint64_t directoryEnd = 0;
  if (!CheckedAdd(directoryOffset, directorySize, directoryEnd) || directoryEnd > size)
    Fail("the archive's directory is damaged");

  const std::string directoryBytes =
      ReadBlock(*source_, directoryOffset, static_cast<std::size_t>(directorySize));
  TByteReader r(directoryBytes);
  entries_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, directorySize / kCentralSize)));
  try {
    for (std::uint64_t i = 0; i < count; ++i) {
      if (r.U32() != kCentralSig) Fail("the archive's directory is damaged");
      TZipEntry e;
      r.Skip(4);  // versions
      e.Flags = r.U16();
      e.Method = r.U16();
      r.Skip(4);  // time and date
      e.Crc = r.U32();
      e.CompressedSize = r.U32();
      e.Size = r.U32();
      const std::uint16_t nameLength = r.U16();
      const std::uint16_t extraLength = r.U16();
      const std::uint16_t commentLength = r.U16();
      const std::uint16_t startDisk = r.U16();
      r.Skip(6);  // attributes
      e.LocalOffset = r.U32();
      const std::string raw = r.ReadString(nameLength);
      const TByteReader extra(r.ReadBytes(extraLength));
      r.Skip(commentLength);
      ApplyZip64Extra(extra, e, e.Size == 0xFFFFFFFFu, e.CompressedSize == 0xFFFFFFFFu,
                      e.LocalOffset == 0xFFFFFFFFu);
      if (startDisk != 0 && startDisk != 0xFFFF) Fail("split archives are not supported");
      e.Name = DecodeName(raw, (e.Flags & kUtf8Flag) != 0);
      entries_.push_back(std::move(e));
    }
  } catch (const EZipError&) {
    throw;
  } catch (const EReadError&) {
    Fail("the archive's directory is damaged");
  }
}

std::string TZipReader::Read(const TZipEntry& entry, std::uint64_t maxBytes) const {
  const std::uint64_t dataOffset = DataOffset(*source_, entry, maxBytes);
  if (entry.Size <= kWholeLimit)
    if (std::optional<std::string> whole = InflateWholeEntry(*source_, entry, dataOffset)) return std::move(*whole);
  std::string data;
  // What an entry states is only believed up to a point before its data shows it.
  data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>({entry.Size, maxBytes, kWholeLimit})));
  TEntryInflater(*source_, entry)
      .Run(dataOffset, [&](const std::uint8_t* p, std::size_t n) { data.append(reinterpret_cast<const char*>(p), n); });
  return data;
}

void TZipReader::Extract(const TZipEntry& entry, std::uint64_t maxBytes, const TZipSink& sink) const {
  TEntryInflater(*source_, entry).Run(DataOffset(*source_, entry, maxBytes), sink);
}

struct TZipWriter::TDeflater {
  z_stream Z{};
  TDeflater() {
    if (::deflateInit2(&Z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      Fail("cannot start deflating");
  }
  ~TDeflater() { ::deflateEnd(&Z); }
};

TZipWriter::~TZipWriter() = default;

TZipWriter::TZipWriter(std::time_t when) : deflater_(std::make_unique<TDeflater>()) {
  std::tm t{};
  ::localtime_r(&when, &t);
  // DOS time stamps begin in 1980.
  const int year = std::clamp(t.tm_year + 1900, 1980, 2107);
  dosTime_ = static_cast<std::uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
  dosDate_ = static_cast<std::uint16_t>(((year - 1980) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
}

void TZipWriter::Add(std::string_view name, std::string_view data) {
  if (name.size() > 0xFFFF) Fail("an entry name is too long");
  if (data.size() >= 0xFFFFFFFFu) Fail("an entry is too large");
  z_stream& z = deflater_->Z;
  if (::deflateReset(&z) != Z_OK) Fail("cannot deflate");
  std::string packed(::deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(packed.data());
  z.avail_out = static_cast<uInt>(packed.size());
  const int status = ::deflate(&z, Z_FINISH);
  packed.resize(packed.size() - z.avail_out);
  if (status != Z_STREAM_END || packed.size() >= 0xFFFFFFFFu) Fail("an entry is too large");

  TItem item;
  item.Name = std::string(name);
  item.Crc = static_cast<std::uint32_t>(
      ::crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
  item.CompressedSize = packed.size();
  item.Size = data.size();
  item.Offset = out_.size();
  const std::uint16_t flags = IsAscii(name) ? 0 : kUtf8Flag;
  PutU32(out_, kLocalSig);
  PutU16(out_, 20);
  PutU16(out_, flags);
  PutU16(out_, kMethodDeflated);
  PutU16(out_, dosTime_);
  PutU16(out_, dosDate_);
  PutU32(out_, item.Crc);
  PutU32(out_, static_cast<std::uint32_t>(item.CompressedSize));
  PutU32(out_, static_cast<std::uint32_t>(item.Size));
  PutU16(out_, static_cast<std::uint32_t>(name.size()));
  PutU16(out_, 0);
  out_.append(name);
  out_.append(packed);
  items_.push_back(std::move(item));
}

std::string TZipWriter::Finish() {
  const std::uint64_t directoryOffset = out_.size();
  for (const TItem& item : items_) {
    // Offsets past 4 GiB go into a ZIP64 extra field.
    const bool bigOffset = item.Offset >= 0xFFFFFFFFu;
    PutU32(out_, kCentralSig);
    PutU16(out_, (3 << 8) | 45);  // made on Unix
    PutU16(out_, bigOffset ? 45 : 20);
    PutU16(out_, IsAscii(item.Name) ? 0 : kUtf8Flag);
    PutU16(out_, kMethodDeflated);
    PutU16(out_, dosTime_);
    PutU16(out_, dosDate_);
    PutU32(out_, item.Crc);
    PutU32(out_, static_cast<std::uint32_t>(item.CompressedSize));
    PutU32(out_, static_cast<std::uint32_t>(item.Size));
    PutU16(out_, static_cast<std::uint32_t>(item.Name.size()));
    PutU16(out_, bigOffset ? 12 : 0);
    PutU16(out_, 0);
    PutU16(out_, 0);
    PutU16(out_, 0);
    PutU32(out_, 0100644u << 16);  // a plain file, rw-r--r--
    PutU32(out_, bigOffset ? 0xFFFFFFFFu : static_cast<std::uint32_t>(item.Offset));
    out_.append(item.Name);
    if (bigOffset) {
      PutU16(out_, 0x0001);
      PutU16(out_, 8);
      PutU64(out_, item.Offset);
    }
  }
  const std::uint64_t directorySize = out_.size() - directoryOffset;
  const std::uint64_t count = items_.size();
  const bool zip64 = count >= 0xFFFF || directoryOffset >= 0xFFFFFFFFu || directorySize >= 0xFFFFFFFFu;
  if (zip64) {
    const std::uint64_t end64At = out_.size();
    PutU32(out_, kEnd64Sig);
    PutU64(out_, kEnd64Size - 12);
    PutU16(out_, (3 << 8) | 45);
    PutU16(out_, 45);
    PutU32(out_, 0);
    PutU32(out_, 0);
    PutU64(out_, count);
    PutU64(out_, count);
    PutU64(out_, directorySize);
    PutU64(out_, directoryOffset);
    PutU32(out_, kLocator64Sig);
    PutU32(out_, 0);
    PutU64(out_, end64At);
    PutU32(out_, 1);
  }
  PutU32(out_, kEndSig);
  PutU16(out_, 0);
  PutU16(out_, 0);
  PutU16(out_, static_cast<std::uint32_t>(std::min<std::uint64_t>(count, 0xFFFF)));
  PutU16(out_, static_cast<std::uint32_t>(std::min<std::uint64_t>(count, 0xFFFF)));
  PutU32(out_, static_cast<std::uint32_t>(std::min<std::uint64_t>(directorySize, 0xFFFFFFFFu)));
  PutU32(out_, static_cast<std::uint32_t>(std::min<std::uint64_t>(directoryOffset, 0xFFFFFFFFu)));
  PutU16(out_, 0);
  items_.clear();
  std::string done;
  done.swap(out_);
  return done;
}

std::string_view ZipEntryFileName(std::string_view name) {
  const std::size_t cut = name.find_last_of("/\\");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

}  // namespace orvid
