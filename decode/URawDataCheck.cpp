#include "decode/URawDataCheck.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/UByteReader.h"
#include "core/UFileSeam.h"
#include "core/UFileUtil.h"
#include "core/UText.h"
#include "core/UVirtualCopy.h"
#include "decode/URasterSource.h"
#include "decode/URawImageDirs.h"
#include "decode/UTiffWalker.h"

namespace orvid {
namespace {

// The tag of a Phase One directory entry whose value is the offset of a further directory.
constexpr std::uint32_t kPhaseOneMetadataBlock = 0x0110;

// The library's decoders of uncompressed data and what each reads for a pixel: Bits 0 means the
// bit depth the library set for the file, Samples 0 the values per pixel it gives.
struct TFlatDecoder {
  std::string_view Name;
  unsigned Bits;
  unsigned Samples;
};
constexpr TFlatDecoder kFlatDecoders[] = {
    {"unpacked_load_raw()", 16, 1},  // 16-bit words, however many bits the values use
    {"unpacked_load_raw_reversed()", 16, 1},
    {"eight_bit_load_raw()", 8, 1},
    {"packed_load_raw()", 0, 1},
    {"nikon_14bit_load_raw()", 14, 1},
    {"packed_dng_load_raw()", 0, 0},
    {"sony_arq_load_raw()", 16, 4},
};

// The bytes of the headers: a TIFF header; a CR2's, which adds its mark and where its RAW
// directory lies; a Phase One file's; a RAF's, up to the end of the blocks it names (from byte 84,
// three of offset and length). No header known here is shorter than a TIFF header.
constexpr std::uint64_t kTiffHeaderBytes = 8;
constexpr std::uint64_t kCr2HeaderBytes = 16;
constexpr std::uint64_t kPhaseOneHeaderBytes = 12;
constexpr std::uint64_t kRafBlocksAt = 84;
constexpr std::uint64_t kRafHeaderBytes = kRafBlocksAt + 24;
constexpr std::string_view kRafMark = "FUJIFILMCCD-RAW ";
constexpr std::string_view kCr2Mark{"CR\x02\0", 4};
// "IIII" then "\0waR", or "MMMM" then "Raw\0": the byte order, then where the directory lies.
constexpr std::string_view kPhaseOneLittle{"IIII\0waR", 8};
constexpr std::string_view kPhaseOneBig{"MMMMRaw\0", 8};
// The RAW library looks for a Phase One block anywhere in a file's first 32 bytes: a Phase One
// file's own TIFF header comes first.
constexpr std::uint64_t kPhaseOneSearchBytes = 32;

// Whether a file's first bytes are a TIFF header (or Olympus's or Panasonic's variant of it), and
// in which byte order.
bool TiffLike(std::string_view head, bool& big) {
  big = head.starts_with("MM");
  if (head.size() < 4 || (!big && !head.starts_with("II"))) return false;
  const std::uint16_t magic = TByteReader(head, big).U16At(2);
  return magic == 42 || magic == 0x4F52 || magic == 0x5352 || magic == 85;
}

// The header a file of `size` bytes holds that begins with `bytes` (at least its first 16 bytes, or
// all of a shorter file).
TRawHeader HeaderOf(std::span<const std::uint8_t> bytes, std::uint64_t size, const std::string& path) {
  if (size < kTiffHeaderBytes) return TRawHeader::rhShort;
  const std::string_view head(reinterpret_cast<const char*>(bytes.data()),
                              std::min<std::size_t>(bytes.size(), kCr2HeaderBytes));
  // As far as the file goes, it holds `mark` at `at`.
  const auto holds = [&head](std::string_view mark, std::size_t at) {
    if (head.size() <= at) return true;
    const std::size_t n = std::min(mark.size(), head.size() - at);
    return head.substr(at, n) == mark.substr(0, n);
  };
  const auto whole = [size](std::uint64_t header) {
    return size >= header ? TRawHeader::rhWhole : TRawHeader::rhShort;
  };
  if (holds(kPhaseOneLittle, 0) || holds(kPhaseOneBig, 0)) return whole(kPhaseOneHeaderBytes);
  if (holds(kRafMark, 0)) return whole(kRafHeaderBytes);
  if (bool big = false; TiffLike(head, big)) {
    const bool cr2 = holds(kCr2Mark, kTiffHeaderBytes) &&
                     (size >= kTiffHeaderBytes + kCr2Mark.size() || LowerAZ(ExtractFileExt(path)) == ".cr2");
    return whole(cr2 ? kCr2HeaderBytes : kTiffHeaderBytes);
  }
  if (head.substr(4, 4) == "ftyp") {
    // The first box: a 32-bit size (1: a 64-bit size follows, 0: to the end of the file) and a type.
    const TByteReader h(head, true);
    std::uint64_t length = h.U32At(0);
    if (length == 1) length = h.Has(8, 8) ? h.U64At(8) : 16;
    if (length == 0) return TRawHeader::rhWhole;
    if (length >= 8) return whole(length);
  }
  return TRawHeader::rhUnknown;
}

// The RAF sensor header's record of the sensor's whole size: height, then width.
constexpr std::uint16_t kRafSensorSize = 0x100;
// Records read of a sensor header; cameras write some 150.
constexpr std::uint32_t kMaxRafRecords = 4096;

// The photosites a RAF's sensor header says its sensor has; 0 when it does not say or cannot be
// read. The header is a count, then records of tag, size and value, big-endian.
std::uint64_t RafSensorSites(TFileMetaStream& stream, std::uint64_t at, std::uint64_t length) {
  std::vector<std::uint8_t> bytes;
  if (length < 4 || length > (1u << 20) || !stream.ReadAt(at, length, bytes)) return 0;
  const TByteReader r(bytes.data(), bytes.size(), true);
  const std::uint32_t count = std::min(r.U32At(0), kMaxRafRecords);
  std::uint64_t pos = 4;
  for (std::uint32_t i = 0; i < count && r.Has(pos, 4); ++i) {
    const std::uint16_t tag = r.U16At(pos), size = r.U16At(pos + 2);
    if (tag == kRafSensorSize && size >= 4 && r.Has(pos + 4, 4))
      return std::uint64_t{r.U16At(pos + 4)} * r.U16At(pos + 6);
    pos += 4 + std::uint64_t{size};
  }
  return 0;
}

}  // namespace

std::uint64_t TFlatLayout::Bytes() const {
  // Sizes of the library's 16-bit fields: no product here nears 64 bits.
  return (Width * Height * Samples * Bits + 7) / 8;
}

std::optional<TFlatLayout> FlatLayoutOf(std::string_view decoder, int rawWidth, int rawHeight, int rawBits,
                                        int samples) {
  if (rawWidth <= 0 || rawHeight <= 0 || rawWidth > 65535 || rawHeight > 65535) return std::nullopt;
  for (const TFlatDecoder& d : kFlatDecoders) {
    if (d.Name != decoder) continue;
    const int bits = d.Bits != 0 ? static_cast<int>(d.Bits) : rawBits;
    const int values = d.Samples != 0 ? static_cast<int>(d.Samples) : samples;
    if (bits < 1 || bits > 16 || values < 1 || values > 4) return std::nullopt;
    return TFlatLayout{static_cast<std::uint64_t>(rawWidth), static_cast<std::uint64_t>(rawHeight),
                       static_cast<unsigned>(values), static_cast<unsigned>(bits)};
  }
  return std::nullopt;
}

TRawDataCover RawDataCover(const std::string& path, const std::optional<TFlatLayout>& flat, std::string* why) {
  const auto fail = [why](TRawDataCover verdict, const char* text) {
    if (why != nullptr) *why = text;
    return verdict;
  };
  const std::unique_ptr<TFileMetaStream> stream = TFileMetaStream::Open(path);
  if (!stream) return TRawDataCover::rdcCovered;  // the open itself will say why
  const std::uint64_t fileSize = stream->Size();
  std::vector<TRawImageDir> images;
  if (!ReadRawImageDirs(*stream, images) || images.empty()) return TRawDataCover::rdcCovered;

  using TListing = TRawImageDir::TListing;
  for (const TRawImageDir& d : images) {
    // A list the library would read all the same: it takes whatever numbers stand there, and
    // decodes from wherever they point without an error at the end of the file.
    switch (d.Listing) {
      case TListing::lsRead: break;
      case TListing::lsPastEnd:
        return fail(TRawDataCover::rdcFileEnds, "the list of strips or tiles lies past the end of the file");
      case TListing::lsNotNumbers:
        return fail(TRawDataCover::rdcDamaged, "strip or tile offsets or byte counts that are no whole numbers");
      case TListing::lsEmpty: return fail(TRawDataCover::rdcDamaged, "a list of strips or tiles without an entry");
    }
    for (std::size_t i = 0; i < d.Offsets.size(); ++i) {
      // Without a byte count for it, data that start at or past the end lie past it.
      const bool counted = i < d.Counts.size();
      if (counted ? d.Counts[i] > 0 && d.Offsets[i] + d.Counts[i] > static_cast<double>(fileSize)
                  : d.Offsets[i] >= static_cast<double>(fileSize))
        return fail(TRawDataCover::rdcFileEnds, "picture data past the end of the file");
    }
  }
  // The main picture: the largest directory with a size.
  const TRawImageDir* main = nullptr;
  for (const TRawImageDir& d : images)
    if (d.Width > 0 && d.Height > 0 && (main == nullptr || d.Width * d.Height > main->Width * main->Height)) main = &d;
  if (main == nullptr) return TRawDataCover::rdcCovered;
  const TRawImageDir& d = *main;
  const std::uint64_t needed = d.PartsNeeded();
  if (needed == 0) return fail(TRawDataCover::rdcIncomplete, "tiles without a size");
  if (d.PartsListed > kMaxRawParts) {
    if (why != nullptr)
      *why = std::to_string(d.PartsListed) + (d.Tiled ? " tiles" : " strips") + ", at most " +
             std::to_string(kMaxRawParts) + " are read";
    return TRawDataCover::rdcTooManyParts;
  }
  if (std::min(d.Offsets.size(), d.Counts.size()) < needed)
    return fail(TRawDataCover::rdcIncomplete,
                d.Tiled ? "fewer tiles than the picture needs" : "fewer strips than the picture needs");
  // Flat data can be measured: the directory of the size the decoder reads must list its bytes.
  // When several have that size, one that does is enough (which one the library took is not
  // known here).
  if (flat) {
    bool sized = false, enough = false;
    for (const TRawImageDir& image : images) {
      if (image.Width != flat->Width || image.Height != flat->Height) continue;
      sized = true;
      double total = 0;
      for (std::size_t i = 0; i < std::min(image.Offsets.size(), image.Counts.size()); ++i) total += image.Counts[i];
      enough = enough || total >= static_cast<double>(flat->Bytes());
    }
    if (sized && !enough) return fail(TRawDataCover::rdcIncomplete, "fewer picture bytes than the picture needs");
  }
  return TRawDataCover::rdcCovered;
}

TRawHeader RawHeaderOf(const std::string& path) {
  const std::unique_ptr<TFileMetaStream> stream = TFileMetaStream::Open(path);
  if (!stream) return TRawHeader::rhUnknown;
  const std::uint64_t size = stream->Size();
  std::vector<std::uint8_t> head;
  if (!stream->ReadAt(0, std::min<std::uint64_t>(size, kCr2HeaderBytes), head)) return TRawHeader::rhUnknown;
  return HeaderOf(head, size, path);
}

TRawDataCover PhaseOneCover(const std::string& path, std::string* why) {
  const std::unique_ptr<TFileMetaStream> stream = TFileMetaStream::Open(path);
  if (!stream) return TRawDataCover::rdcCovered;
  const std::uint64_t size = stream->Size();
  std::vector<std::uint8_t> head;
  if (!stream->ReadAt(0, std::min<std::uint64_t>(size, kPhaseOneSearchBytes + 4), head))
    return TRawDataCover::rdcCovered;
  // A file that ends inside the header it begins with holds no RAW of that kind, whatever marks
  // its few bytes hold further on.
  if (HeaderOf(head, size, path) == TRawHeader::rhShort) return TRawDataCover::rdcCovered;
  // The block starts where its mark does, and every offset in it counts from there.
  std::uint64_t base = 0;
  bool little = false, found = false;
  for (std::uint64_t at = 0; !found && at + 4 <= kPhaseOneSearchBytes && at + 8 <= head.size(); ++at) {
    const std::string_view mark(reinterpret_cast<const char*>(head.data()) + at, kPhaseOneLittle.size());
    little = mark.starts_with("IIII") && mark.substr(5) == kPhaseOneLittle.substr(5);
    found = little || (mark.starts_with("MMMM") && mark.substr(4, 3) == kPhaseOneBig.substr(4, 3));
    base = at;
  }
  if (!found) return TRawDataCover::rdcCovered;
  const auto cut = [why](const char* text) {
    if (why != nullptr) *why = text;
    return TRawDataCover::rdcFileEnds;
  };
  std::vector<std::uint8_t> block;
  if (!stream->ReadAt(base, kPhaseOneHeaderBytes, block)) {
    // A file that begins with the block and ends inside it is no Phase One file cut short: it
    // holds none (RawHeaderOf). One whose block comes after a header of its own does.
    if (base == 0) return TRawDataCover::rdcCovered;
    return cut("the header runs past the end of the file");
  }
  const TByteReader h(block.data(), block.size(), !little);
  const std::uint64_t room = size - base;  // the bytes the block's offsets can reach
  // The directory: an entry count, four bytes, then entries of tag, type, length and value or
  // offset, four bytes each.
  const std::uint64_t at = h.U32At(8);
  std::vector<std::uint8_t> top;
  if (at > room || !stream->ReadAt(base + at, 8, top)) return cut("the directory lies past the end of the file");
  const std::uint64_t count = TByteReader(top.data(), top.size(), !little).U32At(0);
  std::vector<std::uint8_t> entries;
  if (count > 4096 || !stream->ReadAt(base + at + 8, count * 16, entries))
    return cut("the directory runs past the end of the file");
  const TByteReader e(entries.data(), entries.size(), !little);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t length = e.U32At(i * 16 + 8), value = e.U32At(i * 16 + 12);
    // Values of more than four bytes, and the blocks of directories within, lie at their offset.
    if ((length > 4 || e.U32At(i * 16) == kPhaseOneMetadataBlock) && (value > room || length > room - value))
      return cut("a block of the directory lies past the end of the file");
  }
  return TRawDataCover::rdcCovered;
}

TRawDataCover ContainerCover(const std::string& path, std::string* why) {
  const std::unique_ptr<TFileMetaStream> stream = TFileMetaStream::Open(path);
  if (!stream) return TRawDataCover::rdcCovered;
  const std::uint64_t size = stream->Size();
  std::vector<std::uint8_t> head;
  if (!stream->ReadAt(0, std::min<std::uint64_t>(size, kRafHeaderBytes), head)) return TRawDataCover::rdcCovered;
  // A file that ends inside its header is no file of that kind cut short: it holds none.
  if (HeaderOf(head, size, path) != TRawHeader::rhWhole) return TRawDataCover::rdcCovered;
  const TByteReader h(head.data(), head.size(), true);
  const auto cut = [why](const char* text) {
    if (why != nullptr) *why = text;
    return TRawDataCover::rdcFileEnds;
  };
  if (h.Has(0, kRafMark.size()) && std::memcmp(head.data(), kRafMark.data(), kRafMark.size()) == 0) {
    // The header names its embedded picture, the sensor's header and the sensor data by offset and
    // length, big-endian.
    for (std::uint64_t at = kRafBlocksAt; at < kRafHeaderBytes; at += 8) {
      const std::uint64_t offset = h.U32At(at), length = h.U32At(at + 4);
      if (length > 0 && (offset > size || length > size - offset))
        return cut("a block the header names lies past the end of the file");
    }
    // The sensor data start where the header says and take at least a bit a photosite, however
    // they are coded: a file that ends sooner holds no picture, only its preview.
    const std::uint64_t sites = RafSensorSites(*stream, h.U32At(92), h.U32At(96));
    if (sites > 0 && h.U32At(100) + (sites + 7) / 8 > size) return cut("picture data past the end of the file");
    return TRawDataCover::rdcCovered;
  }
  const std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
  if (bool big = false; TiffLike(text, big)) {
    // The first directory: a count, then entries of 12 bytes. A file that ends before them holds
    // nothing that leads to its picture.
    const std::uint64_t first = TByteReader(head.data(), head.size(), big).U32At(4);
    if (first < kTiffHeaderBytes) return TRawDataCover::rdcCovered;  // not for us to judge
    std::vector<std::uint8_t> count;
    if (first > size || size - first < 2 || !stream->ReadAt(first, 2, count))
      return cut("the first directory lies past the end of the file");
    if ((size - first - 2) / 12 < TByteReader(count.data(), count.size(), big).U16At(0))
      return cut("the first directory runs past the end of the file");
    return TRawDataCover::rdcCovered;
  }
  if (!h.Has(4, 4) || std::memcmp(head.data() + 4, "ftyp", 4) != 0) return TRawDataCover::rdcCovered;
  // Top-level boxes one after the other: a 32-bit size (1: a 64-bit size follows, 0: to the end of
  // the file) and a type. The picture data lie in a box "mdat": a file that ends before one holds
  // none.
  std::uint64_t at = 0;
  bool data = false;
  for (int boxes = 0; at < size && boxes < 4096; ++boxes) {
    std::vector<std::uint8_t> box;
    if (size - at < 8 || !stream->ReadAt(at, 8, box)) return cut("a box header runs past the end of the file");
    std::uint64_t length = TByteReader(box.data(), box.size(), true).U32At(0);
    data = data || std::memcmp(box.data() + 4, "mdat", 4) == 0;
    if (length == 0) break;
    if (length == 1) {
      if (size - at < 16 || !stream->ReadAt(at + 8, 8, box)) return cut("a box header runs past the end of the file");
      length = TByteReader(box.data(), box.size(), true).U64At(0);
    }
    if (length < 8) return TRawDataCover::rdcCovered;  // not boxes after all: for the decoder to judge
    if (length > size - at) return cut("a box runs past the end of the file");
    at += length;
  }
  if (at >= size && !data) return cut("picture data past the end of the file");
  return TRawDataCover::rdcCovered;
}

TRawDataCover RawFileCover(const std::string& path, std::string* why) {
  TRawDataCover verdict = PhaseOneCover(path, why);
  if (verdict == TRawDataCover::rdcCovered) verdict = ContainerCover(path, why);
  if (verdict == TRawDataCover::rdcCovered) verdict = RawDataCover(path, std::nullopt, why);
  return verdict;
}

TFileLook LookAtPhotoFile(const std::string& key) {
  const std::string path = KeyPath(key);
  struct stat st {};
  if (SysStat(path, st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? TFileLook::flNoPicture : TFileLook::flUnknown;  // gone, or not to judge now
  if (!S_ISREG(st.st_mode) || st.st_size == 0) return TFileLook::flNoPicture;
  // A picture file's structure is its decoder's to judge.
  if (IsRasterFile(key)) return TFileLook::flDevelops;
  // The file's first bytes must read: a share's error says nothing of the file itself.
  const int fd = SysOpen(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return TFileLook::flUnknown;
  std::uint8_t head[64];
  ssize_t n;
  do {
    n = SysRead(fd, head, sizeof head, path);
  } while (n < 0 && errno == EINTR);
  SysClose(fd, path);
  if (n <= 0) return TFileLook::flUnknown;
  return RawHeaderOf(path) != TRawHeader::rhShort && RawFileCover(path) == TRawDataCover::rdcCovered
             ? TFileLook::flDevelops
             : TFileLook::flNoPicture;
}

bool PhotoFileMayDevelop(const std::string& key) { return LookAtPhotoFile(key) != TFileLook::flNoPicture; }

}  // namespace orvid
