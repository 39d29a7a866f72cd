/*
 * Reads TIFF directories and their values from a byte source that may be a file or memory. A read
 * passes two gates: the walker checks the offset against its window and adds the base, then the
 * stream checks its own size and budget before handing over to DoRead. ReadHeader sets the byte
 * order that later reads use, unless the caller sets it directly. ReadDirectory then yields
 * entries, and ValueBytes fetches the bytes of one, which ReadValue, Numbers and Text turn into
 * their own forms. The count of directories and the list of visited positions last as long as the
 * walker, also across window changes.
 */
#include "decode/UTiffWalker.h"

#include <unistd.h>

#include <algorithm>
#include <span>

#include "core/UByteReader.h"
#include "core/UFileSeam.h"
#include "core/UFileUtil.h"
#include "core/UText.h"

namespace orvid {

// Indexed by the type number, with 0 for the unused number 0: type 5, a rational, takes 8 bytes as
// two 32-bit halves.
std::uint64_t TiffTypeSize(std::uint16_t type) {
  static constexpr std::uint64_t kSize[14] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  return type < 14 ? kSize[type] : 0;
}

// ---- streams ----

bool TMetaStream::ReadAt(std::uint64_t pos, std::uint64_t count, std::vector<std::uint8_t>& out) {
  out.clear();
  std::uint64_t end = 0;
  // Tested before the resize, so a huge count declared in a damaged file does not lead to a huge
  // allocation.
  if (!CheckedAdd(pos, count, end) || end > Size() || count > budget_) return false;
  if (count == 0) return true;
  out.resize(static_cast<std::size_t>(count));
  // Charged before the read, so a read that then fails in DoRead still uses up budget.
  budget_ -= count;
  if (!DoRead(pos, count, out.data())) {
    out.clear();
    return false;
  }
  return true;
}

bool TMemoryMetaStream::DoRead(std::uint64_t pos, std::uint64_t count, std::uint8_t* out) {
  // ReadAt has checked pos and count against Size() before calling this, so no failure is reported
  // here.
  const auto b = TByteReader(bytes_.data(), bytes_.size()).BytesAt(pos, count);
  std::copy(b.begin(), b.end(), out);
  return true;
}

TFileMetaStream::~TFileMetaStream() { std::fclose(file_); }

std::unique_ptr<TFileMetaStream> TFileMetaStream::Open(const std::string& path) {
  // Only regular files: opening a named pipe for reading would wait for a writer.
  int error = 0;
  const int fd = SysOpenRegular(path, error);
  if (fd < 0) return nullptr;
  // On success the FILE owns the descriptor and fclose closes both; on failure the descriptor is
  // still ours to close.
  std::FILE* f = ::fdopen(fd, "rb");
  if (f == nullptr) {
    ::close(fd);
    return nullptr;
  }
  if (fseeko(f, 0, SEEK_END) != 0) {
    std::fclose(f);
    return nullptr;
  }
  // The size is taken once, and the file is left positioned at its end; DoRead therefore seeks
  // before each read.
  const off_t size = ftello(f);
  if (size < 0) {
    std::fclose(f);
    return nullptr;
  }
  return std::unique_ptr<TFileMetaStream>(new TFileMetaStream(f, static_cast<std::uint64_t>(size)));
}

bool TFileMetaStream::DoRead(std::uint64_t pos, std::uint64_t count, std::uint8_t* out) {
  // The file may have shrunk since it was opened: a short read is a failed read.
  if (fseeko(file_, static_cast<off_t>(pos), SEEK_SET) != 0) return false;
  return std::fread(out, 1, static_cast<std::size_t>(count), file_) == count;
}

// ---- the walker ----

namespace {

// Trailing NULs removed, the text split at NULs, the pieces trimmed, empty ones dropped.
std::string AsciiValueText(std::span<const std::uint8_t> raw) {
  while (!raw.empty() && raw.back() == 0) raw = raw.first(raw.size() - 1);
  const std::string text = DecodeTextBytes(raw);
  std::string out;
  // "Ann", NUL, " Bob ", NUL, NUL becomes "Ann, Bob".
  for (const std::string& piece : SplitText(text, '\0')) {
    const std::string t = Trim(piece);
    if (t.empty()) continue;
    if (!out.empty()) out += ", ";
    out += t;
  }
  return out;
}

}  // namespace

bool TTiffWalker::ReadAt(std::uint64_t offset, std::uint64_t count, std::vector<std::uint8_t>& out) {
  out.clear();
  std::uint64_t end = 0;
  std::uint64_t pos = 0;
  // The end is compared with the window's length, and only then is the base added. With base 12
  // and limit 100, 10 bytes at offset 90 are read from stream position 102, while 11 bytes are
  // refused.
  if (!CheckedAdd(offset, count, end) || end > limit_ || !CheckedAdd(base_, offset, pos)) return false;
  return stream_.ReadAt(pos, count, out);
}

bool TTiffWalker::ReadHeader(std::uint16_t& magic, std::uint32_t& first) {
  std::vector<std::uint8_t> head;
  if (!ReadAt(0, 8, head)) return false;
  if (head[0] == 'I' && head[1] == 'I') {
    big_ = false;
  } else if (head[0] == 'M' && head[1] == 'M') {
    big_ = true;
  } else {
    return false;
  }
  // The reader is made after the mark has set big_, since the magic and the offset are stored in
  // that order. Neither number is judged here; that is left to the caller.
  const TByteReader r(head, big_);
  magic = r.U16At(2);
  first = r.U32At(4);
  return true;
}

bool TTiffWalker::Enter(std::uint64_t offset, int depth) {
  // Counted before the tests, so refused attempts use up the bound as well: with a maximum of 3,
  // the fourth call fails whatever became of the first three.
  ++directories_;
  if (limits_.MaxDirectories > 0 && directories_ > limits_.MaxDirectories) return false;
  // The header stands at offset 0, so no directory does.
  if (offset == 0 || depth > limits_.MaxDepth) return false;
  // Directories are remembered by stream position, not window offset, so one reached again through
  // a window with another base is still recognised. This is what ends a chain of links that loops.
  std::uint64_t pos = 0;
  if (!CheckedAdd(base_, offset, pos)) return false;
  if (std::find(visited_.begin(), visited_.end(), pos) != visited_.end()) return false;
  visited_.push_back(pos);
  return true;
}

bool TTiffWalker::ReadDirectory(std::uint64_t offset, int depth, std::vector<TTiffEntry>& entries,
                                std::uint32_t* next) {
  entries.clear();
  // The position is marked as visited before anything is read, so a directory that turns out
  // unreadable is not tried again.
  if (!Enter(offset, depth)) return false;
  std::vector<std::uint8_t> buf;
  if (!ReadAt(offset, 2, buf)) return false;
  const std::uint16_t count = TByteReader(buf, big_).U16At(0);
  if (count == 0 || count > limits_.MaxEntries) return false;
  // Three entries and a link make 3 * 12 + 4 = 40 bytes after the 2-byte count. Without next the
  // link is not asked for, so a directory that ends right at the window's end still reads.
  const std::uint64_t bytes = std::uint64_t(count) * 12 + (next != nullptr ? 4 : 0);
  if (!ReadAt(offset + 2, bytes, buf)) return false;
  const TByteReader r(buf, big_);
  // Reached only once the whole directory is in the buffer, so on failure entries stays empty and
  // next is left untouched.
  entries.resize(count);
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint64_t at = std::uint64_t(i) * 12;
    TTiffEntry& e = entries[i];
    e.Tag = r.U16At(at);
    e.Type = r.U16At(at + 2);
    e.Count = r.U32At(at + 4);
    e.Word = r.U32At(at + 8);
    // Small values are packed from the first byte of the field, so they must be taken from the raw
    // bytes. A big-endian SHORT of 5 is stored as 00 05 00 00: Word is then 0x00050000, but the
    // first two bytes of Field give 5.
    const auto field = r.BytesAt(at + 8, 4);
    std::copy(field.begin(), field.end(), e.Field.begin());
  }
  if (next != nullptr) *next = r.U32At(std::uint64_t(count) * 12);
  return true;
}

bool TTiffWalker::ValueBytes(const TTiffEntry& e, std::uint64_t maxBytes, std::vector<std::uint8_t>& out,
                             bool cut) {
  out.clear();
  std::uint64_t size = e.ByteSize();
  if (size == 0) return false;
  if (size > maxBytes) {
    // Only UNDEFINED may be cut: its values are opaque single bytes, whereas a shortened list of
    // numbers or text would pass for a complete one.
    if (!cut || e.Type != ftUndefined) return false;
    size = maxBytes;
  }
  if (size > 4) return ReadAt(e.Word, size, out);
  out.assign(e.Field.begin(), e.Field.begin() + static_cast<std::ptrdiff_t>(size));
  return true;
}

bool TTiffWalker::ReadValue(const TTiffEntry& e, std::uint64_t maxBytes, TTagValue& value,
                            std::vector<std::uint8_t>& raw) {
  value = TTagValue();
  raw.clear();
  // Also keeps the division below from a zero type size.
  if (e.Type < ftByte || e.Type > ftDouble) return false;
  if (!ValueBytes(e, maxBytes, raw, true)) return false;
  // Counted from the bytes obtained and not from e.Count, which is larger when an UNDEFINED value
  // was cut.
  const std::uint64_t n = raw.size() / TiffTypeSize(e.Type);
  const TByteReader r(raw, big_);
  switch (e.Type) {
    case ftByte:
    case ftShort:
    case ftLong:
    case ftSByte:
    case ftSShort:
    case ftSLong:
      value.Kind = tvInt;
      value.Ints.reserve(n);
      for (std::uint64_t i = 0; i < n; ++i) {
        switch (e.Type) {
          case ftByte: value.Ints.push_back(r.U8At(i)); break;
          // The cast restores the sign: 0xFF becomes -1.
          case ftSByte: value.Ints.push_back(static_cast<std::int8_t>(r.U8At(i))); break;
          case ftShort: value.Ints.push_back(r.U16At(2 * i)); break;
          case ftSShort: value.Ints.push_back(r.I16At(2 * i)); break;
          case ftLong: value.Ints.push_back(r.U32At(4 * i)); break;
          default: value.Ints.push_back(r.I32At(4 * i)); break;
        }
      }
      break;
    case ftAscii:
      value.Kind = tvText;
      value.Text = AsciiValueText(raw);
      break;
    case ftRational:
    case ftSRational:
      // Numerator and denominator share an index in Ints and Dens, unreduced and with zero
      // denominators kept: 10/2500 stays 10 and 2500.
      value.Kind = tvRational;
      value.Ints.reserve(n);
      value.Dens.reserve(n);
      for (std::uint64_t i = 0; i < n; ++i) {
        if (e.Type == ftRational) {
          value.Ints.push_back(r.U32At(8 * i));
          value.Dens.push_back(r.U32At(8 * i + 4));
        } else {
          value.Ints.push_back(r.I32At(8 * i));
          value.Dens.push_back(r.I32At(8 * i + 4));
        }
      }
      break;
    case ftUndefined:
      value.Kind = tvBytes;
      value.Bytes = raw;
      break;
    // Only FLOAT and DOUBLE get here, as the range check above has refused the other numbers.
    default:
      value.Kind = tvFloat;
      value.Floats.reserve(n);
      for (std::uint64_t i = 0; i < n; ++i)
        value.Floats.push_back(e.Type == ftFloat ? static_cast<double>(r.F32At(4 * i)) : r.F64At(8 * i));
      break;
  }
  return true;
}

std::vector<double> TTiffWalker::Numbers(const TTiffEntry& e, std::uint32_t maxCount, std::uint64_t maxBytes) {
  std::vector<double> out;
  std::vector<std::uint8_t> bytes;
  // No cut is asked for, so success means that the bytes of all e.Count values are present, and
  // the loop can run to e.Count. An entry with no values fails in ValueBytes and gives an empty
  // list.
  if (e.Count > maxCount || !ValueBytes(e, maxBytes, bytes)) return out;
  const TByteReader r(bytes, big_);
  auto ratio = [](double num, double den) { return den == 0 ? 0.0 : num / den; };
  out.reserve(e.Count);
  for (std::uint64_t i = 0; i < e.Count; ++i) {
    double v = 0;
    switch (e.Type) {
      case ftByte:
      case ftUndefined: v = r.U8At(i); break;
      case ftSByte: v = static_cast<std::int8_t>(r.U8At(i)); break;
      case ftShort: v = r.U16At(2 * i); break;
      case ftSShort: v = r.I16At(2 * i); break;
      case ftLong:
      case ftIfd: v = r.U32At(4 * i); break;
      case ftSLong: v = r.I32At(4 * i); break;
      case ftRational: v = ratio(r.U32At(8 * i), r.U32At(8 * i + 4)); break;
      case ftSRational: v = ratio(r.I32At(8 * i), r.I32At(8 * i + 4)); break;
      case ftFloat: v = r.F32At(4 * i); break;
      case ftDouble: v = r.F64At(8 * i); break;
      // Reached by ASCII only, since ValueBytes refuses unknown types.
      default: v = 0; break;
    }
    out.push_back(v);
  }
  return out;
}

std::string TTiffWalker::Text(const TTiffEntry& e, std::uint32_t maxCount, std::uint64_t maxBytes) {
  std::vector<std::uint8_t> bytes;
  if (e.Type != ftAscii || e.Count > maxCount || !ValueBytes(e, maxBytes, bytes)) return {};
  // Unlike ReadValue, which joins the pieces between NULs, this drops what follows the first one.
  // Text without a NUL is taken whole.
  const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  return Trim(DecodeTextBytes(std::span<const std::uint8_t>(bytes.data(), end - bytes.begin())));
}

}  // namespace orvid
