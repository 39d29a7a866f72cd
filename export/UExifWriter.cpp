/*
 * Builds TIFF directories in memory and, from a photo's facts, the EXIF block made of them. The
 * Add methods turn values into little-endian bytes and pass them to Put, which keeps one entry a
 * tag; Serialize lays the entries out in tag order with the longer values behind them.
 * BuildExifBlock fills two directories through AddExifTags, adds the tags that describe the
 * picture itself, and leaves it to SerializeExifBlock to join them behind the header. Offsets
 * count from the first byte of that header, so a directory must be told where it will stand before
 * it is serialised.
 */
#include "export/UExifWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "core/UCivilDate.h"
#include "core/UErrors.h"

namespace orvid {
namespace {

namespace Tag {
constexpr std::uint16_t Make = 271;
constexpr std::uint16_t Model = 272;
constexpr std::uint16_t Orientation = 274;
constexpr std::uint16_t XResolution = 282;
constexpr std::uint16_t YResolution = 283;
constexpr std::uint16_t ResolutionUnit = 296;
constexpr std::uint16_t YCbCrPositioning = 531;
constexpr std::uint16_t Software = 305;
constexpr std::uint16_t DateTime = 306;
constexpr std::uint16_t Artist = 315;
constexpr std::uint16_t Copyright = 33432;
constexpr std::uint16_t ExposureTime = 33434;
constexpr std::uint16_t FNumber = 33437;
constexpr std::uint16_t ExifIfd = 34665;
constexpr std::uint16_t IsoSpeed = 34855;
constexpr std::uint16_t ExifVersion = 36864;
constexpr std::uint16_t DateTimeOriginal = 36867;
constexpr std::uint16_t DateTimeDigitized = 36868;
constexpr std::uint16_t ComponentsConfiguration = 37121;
constexpr std::uint16_t FocalLength = 37386;
constexpr std::uint16_t FlashpixVersion = 40960;
constexpr std::uint16_t ColorSpace = 40961;
constexpr std::uint16_t PixelXDimension = 40962;
constexpr std::uint16_t PixelYDimension = 40963;
constexpr std::uint16_t LensModel = 42036;
}  // namespace Tag

// Shifts instead of a memory copy, so the low byte comes first, as the "II" header promises,
// whatever the machine's own byte order.
void PutU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void PutU32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

// An entry's count has 32 bits: a longer length raises here, where a plain cast would wrap to a
// count that no longer fits the data.
std::uint32_t CountOf(std::size_t n) {
  if (n > std::numeric_limits<std::uint32_t>::max()) throw EOrvidError("TIFF: a value is too long for the format");
  return static_cast<std::uint32_t>(n);
}

// Values start at even offsets: 5 bytes take 6, 6 stay 6. SerializedSize and Serialize must round
// alike, or the buffer and the offsets no longer agree.
std::uint64_t EvenUp(std::uint64_t n) { return n + (n & 1); }

// The directory part: the count, 12 bytes an entry, the next-directory link.
std::uint64_t DirectoryBytes(std::size_t entries) { return 2 + 12 * static_cast<std::uint64_t>(entries) + 4; }

}  // namespace

// ---- TIfd ---------------------------------------------------------------------------------------

void TIfd::Put(TIfdEntry entry) {
  // Replacing in place keeps a tag from appearing twice, which lets SerializeExifBlock set its
  // pointer first to 0 and then to the real offset.
  for (TIfdEntry& e : entries_) {
    if (e.Tag == entry.Tag) {
      e = std::move(entry);
      return;
    }
  }
  entries_.push_back(std::move(entry));
}

void TIfd::AddAscii(std::uint16_t tag, std::string_view utf8) {
  // The count includes the final zero: "abc" gives 4 and still fits inside its entry, while an
  // empty text gives 1.
  TIfdEntry e{tag, iftAscii, CountOf(utf8.size() + 1), {}};
  e.Data.assign(utf8.begin(), utf8.end());
  e.Data.push_back(0);
  Put(std::move(e));
}

void TIfd::AddShort(std::uint16_t tag, std::uint16_t value) { AddShorts(tag, std::span(&value, 1)); }

void TIfd::AddShorts(std::uint16_t tag, std::span<const std::uint16_t> values) {
  // The count is in values, the data in bytes: three shorts give a count of 3 and 6 bytes.
  TIfdEntry e{tag, iftShort, CountOf(values.size()), std::vector<std::uint8_t>(values.size() * 2)};
  for (std::size_t i = 0; i < values.size(); ++i) PutU16(e.Data.data() + 2 * i, values[i]);
  Put(std::move(e));
}

void TIfd::AddLong(std::uint16_t tag, std::uint32_t value) { AddLongs(tag, std::span(&value, 1)); }

void TIfd::AddLongs(std::uint16_t tag, std::span<const std::uint32_t> values) {
  TIfdEntry e{tag, iftLong, CountOf(values.size()), std::vector<std::uint8_t>(values.size() * 4)};
  for (std::size_t i = 0; i < values.size(); ++i) PutU32(e.Data.data() + 4 * i, values[i]);
  Put(std::move(e));
}

void TIfd::AddRational(std::uint16_t tag, std::uint32_t numerator, std::uint32_t denominator) {
  // One value of two 32-bit halves, numerator first. Its 8 bytes never fit inside the entry, so
  // Serialize puts them in the value area.
  TIfdEntry e{tag, iftRational, 1, std::vector<std::uint8_t>(8)};
  PutU32(e.Data.data(), numerator);
  PutU32(e.Data.data() + 4, denominator);
  Put(std::move(e));
}

void TIfd::AddUndefined(std::uint16_t tag, std::span<const std::uint8_t> data) {
  Put(TIfdEntry{tag, iftUndefined, CountOf(data.size()), std::vector<std::uint8_t>(data.begin(), data.end())});
}

// The pointer leads into entries_, so adding another tag may leave it dangling.
const TIfdEntry* TIfd::Find(std::uint16_t tag) const {
  for (const TIfdEntry& e : entries_)
    if (e.Tag == tag) return &e;
  return nullptr;
}

// Must follow the same layout as Serialize, which sizes its buffer by it. A short and a rational
// take 2 + 2 * 12 + 4 = 30 bytes for the directory and 8 for the rational, 38 in all; the short
// lies in its entry.
std::uint64_t TIfd::SerializedSize() const {
  std::uint64_t size = DirectoryBytes(entries_.size());
  for (const TIfdEntry& e : entries_)
    if (e.Data.size() > 4) size += EvenUp(e.Data.size());
  return size;
}

std::vector<std::uint8_t> TIfd::Serialize(std::uint32_t start) const {
  const std::uint64_t size = SerializedSize();
  // The sum is made in 64 bits, so it cannot wrap before the comparison. The entry count is
  // checked as well because the directory stores it in 16 bits.
  if (start + size > std::numeric_limits<std::uint32_t>::max() || entries_.size() > 0xFFFF)
    throw EOrvidError("TIFF: the picture is too large for the format");
  // Pointers are sorted, not entries: this method is const, the order of addition stays, and no
  // value bytes are copied.
  std::vector<const TIfdEntry*> sorted;
  sorted.reserve(entries_.size());
  for (const TIfdEntry& e : entries_) sorted.push_back(&e);
  std::stable_sort(sorted.begin(), sorted.end(), [](const TIfdEntry* a, const TIfdEntry* b) { return a->Tag < b->Tag; });

  // The zero fill is part of the result: it gives the next-directory link that ends the chain, the
  // padding after odd values and the unused bytes of short ones.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size), 0);
  PutU16(out.data(), static_cast<std::uint16_t>(sorted.size()));
  // Counted from the start of this directory; `start` is added only to the offset written. With
  // two entries and a start of 8, the first long value lies at 30 in `out` and is written as 38.
  std::uint64_t valueAt = DirectoryBytes(sorted.size());
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const TIfdEntry& e = *sorted[i];
    std::uint8_t* slot = out.data() + 2 + 12 * i;
    PutU16(slot, e.Tag);
    PutU16(slot + 2, e.FieldType);
    PutU32(slot + 4, e.Count);
    if (e.Data.size() > 4) {
      PutU32(slot + 8, static_cast<std::uint32_t>(start + valueAt));
      std::copy(e.Data.begin(), e.Data.end(), out.begin() + static_cast<std::ptrdiff_t>(valueAt));
      valueAt += EvenUp(e.Data.size());
    } else {
      // Up to 4 bytes stand in the offset field itself, from its left end: a short of 1 becomes 01
      // 00 00 00.
      std::copy(e.Data.begin(), e.Data.end(), slot + 8);
    }
  }
  return out;
}

// ---- The EXIF block -----------------------------------------------------------------------------

std::array<std::uint8_t, 8> TiffHeader(std::uint32_t firstIfd) {
  std::array<std::uint8_t, 8> h{0x49, 0x49, 0x2A, 0x00, 0, 0, 0, 0};
  PutU32(h.data() + 4, firstIfd);
  return h;
}

std::string ExifDateText(double days) {
  constexpr double kMsPerDay = 86400000.0;
  // Days 1 (0001-01-01) and 10000-01-01 counted from 1899-12-30.
  constexpr double kFirst = -693593.0;
  constexpr double kEnd = 2958466.0;
  // Written as a negation so that NaN fails too. The limits also keep the milliseconds well within
  // 64 bits.
  if (!(days >= kFirst && days < kEnd + 1)) return {};
  // Whole milliseconds first, so 12:00:00 stored a hair short is not written as 11:59:59.
  const std::int64_t ms = std::llround(days * kMsPerDay);
  const std::int64_t msPerDay = 86400000;
  std::int64_t day = ms / msPerDay;
  std::int64_t inDay = ms % msPerDay;
  // Division truncates toward zero, so moments before 1899-12-30 need a step down. -0.25 gives day
  // 0 and -21,600,000 ms, which becomes day -1 and 64,800,000 ms: 18:00 on 1899-12-29.
  if (inDay < 0) {
    inDay += msPerDay;
    --day;
  }
  const TCivilDate d = CivilFromDays(day - kDaysFrom1899To1970);
  // The range above lets one day past the year 9999 through, and rounding can carry a moment over
  // midnight into the year 10000; both end here.
  if (d.Year < 1 || d.Year > 9999) return {};
  const std::int64_t seconds = inDay / 1000;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d:%02d:%02d %02d:%02d:%02d", d.Year, d.Month, d.Day,
                static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return buf;
}

TRational ToRational(double x) {
  // The negated test sends NaN to 0/1 along with zero and negative numbers.
  if (!(x > 0)) return {0, 1};
  if (x >= 1) {
    // The cap keeps the numerator at 4,000,000,000 or less, which fits 32 bits. 2.8 becomes
    // 280/100.
    const double hundredths = std::nearbyint(std::min(x, 40000000.0) * 100.0);
    return {static_cast<std::uint32_t>(hundredths), 100};
  }
  // A denominator past 32 bits would wrap; such exposures do not exist, the largest one stands.
  const double n = std::nearbyint(1.0 / x);
  // 0.004 gives 1/250. The clamp must come before the cast, since converting a double beyond the
  // target's range is undefined.
  const double d = std::clamp(n, 1.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max()));
  return {1, static_cast<std::uint32_t>(d)};
}

// Each level but xmNone gets the author tags; only xmCamera goes past them, so otherwise exifIfd
// stays as it came. Empty texts and numbers not above 0 leave their tag out.
void AddExifTags(const TExifData& exif, TExportMetadata metadata, TIfd& ifd0, TIfd& exifIfd) {
  if (metadata == xmNone) return;
  auto text = [](TIfd& ifd, std::uint16_t tag, const std::string& value) {
    if (!value.empty()) ifd.AddAscii(tag, value);
  };
  auto rational = [](TIfd& ifd, std::uint16_t tag, double value) {
    if (!(value > 0)) return;
    const TRational r = ToRational(value);
    ifd.AddRational(tag, r.Numerator, r.Denominator);
  };
  text(ifd0, Tag::Artist, exif.Artist);
  text(ifd0, Tag::Copyright, exif.Copyright);
  if (metadata != xmCamera) return;

  // A moment of 0 or below counts as no date here, although ExifDateText could write it. An empty
  // text then leaves out all three date tags.
  const std::string taken = exif.Taken > 0 ? ExifDateText(exif.Taken) : std::string();
  text(ifd0, Tag::Make, exif.Make);
  text(ifd0, Tag::Model, exif.Model);
  text(ifd0, Tag::Software, exif.Software);
  text(ifd0, Tag::DateTime, taken);

  static constexpr std::uint8_t kVersion[4] = {0x30, 0x32, 0x33, 0x31};  // "0231"
  exifIfd.AddUndefined(Tag::ExifVersion, kVersion);
  rational(exifIfd, Tag::ExposureTime, exif.ExposureTime);
  rational(exifIfd, Tag::FNumber, exif.FNumber);
  // The value is a 16-bit short: without the cap, 102400 would wrap to 36864.
  if (exif.Iso > 0) exifIfd.AddShort(Tag::IsoSpeed, static_cast<std::uint16_t>(std::min(exif.Iso, 65535)));
  text(exifIfd, Tag::DateTimeOriginal, taken);
  text(exifIfd, Tag::DateTimeDigitized, taken);
  rational(exifIfd, Tag::FocalLength, exif.FocalLength);
  // Validators ask every Exif directory for the Flashpix version, which we follow (1.0).
  static constexpr std::uint8_t kFlashpix[4] = {0x30, 0x31, 0x30, 0x30};  // "0100"
  exifIfd.AddUndefined(Tag::FlashpixVersion, kFlashpix);
  exifIfd.AddShort(Tag::ColorSpace, exif.SpaceIsSrgb ? 1 : 65535);
  text(exifIfd, Tag::LensModel, exif.Lens);
}

std::vector<std::uint8_t> BuildExifBlock(const TExifData& exif, TExportMetadata metadata, TExifSamples samples) {
  if (metadata == xmNone) return {};
  TIfd ifd0;
  TIfd exifIfd;
  AddExifTags(exif, metadata, ifd0, exifIfd);
  if (metadata == xmCamera) ifd0.AddShort(Tag::Orientation, 1);
  // Must come before the resolution tags, which would make ifd0 non-empty for each photo: one
  // without author facts, at a level below xmCamera, gets no block at all.
  if (ifd0.Count() == 0 && exifIfd.Count() == 0) return {};
  // What a picture file's EXIF must hold beside the facts (EXIF 2.32): its resolution and how its
  // samples stand: a JPEG's are Y Cb Cr (chroma centred), an RGB picture's R G B, and chroma
  // positions mean nothing to it.
  const std::uint32_t dpi = exif.Dpi > 0 ? static_cast<std::uint32_t>(exif.Dpi) : 72;
  ifd0.AddRational(Tag::XResolution, dpi, 1);
  ifd0.AddRational(Tag::YResolution, dpi, 1);
  ifd0.AddShort(Tag::ResolutionUnit, 2);
  if (samples == esYCbCr) ifd0.AddShort(Tag::YCbCrPositioning, 1);
  // Without camera facts the Exif directory is empty and stays so: these tags alone do not bring
  // one about.
  if (exifIfd.Count() > 0) {
    static constexpr std::uint8_t kYCbCr[4] = {1, 2, 3, 0};
    static constexpr std::uint8_t kRgb[4] = {4, 5, 6, 0};
    exifIfd.AddUndefined(Tag::ComponentsConfiguration, samples == esYCbCr ? kYCbCr : kRgb);
    // The picture's size, which a TIFF holds in its own directory instead.
    if (exif.Width > 0) exifIfd.AddLong(Tag::PixelXDimension, static_cast<std::uint32_t>(exif.Width));
    if (exif.Height > 0) exifIfd.AddLong(Tag::PixelYDimension, static_cast<std::uint32_t>(exif.Height));
  }
  return SerializeExifBlock(std::move(ifd0), exifIfd);
}

// ifd0 is taken by value because the pointer is added to it; the caller's directory does not
// change.
std::vector<std::uint8_t> SerializeExifBlock(TIfd ifd0, const TIfd& exifIfd) {
  if (ifd0.Count() == 0 && exifIfd.Count() == 0) return {};
  std::uint32_t exifAt = 0;
  if (exifIfd.Count() > 0) {
    ifd0.AddLong(Tag::ExifIfd, 0);  // first with 0, so the size counts the pointer
    // The Exif directory follows the 8-byte header and ifd0: with the pointer as its only tag,
    // ifd0 takes 18 bytes and the offset is 26. Setting it does not move anything, as a long lies
    // within its entry. Should the sum exceed 32 bits, ifd0.Serialize raises below before the cut
    // offset is used.
    exifAt = static_cast<std::uint32_t>(ifd0.SerializedSize() + 8);
    ifd0.SetLong(Tag::ExifIfd, exifAt);
  }
  std::vector<std::uint8_t> block;
  const std::array<std::uint8_t, 8> header = TiffHeader(8);
  block.insert(block.end(), header.begin(), header.end());
  const std::vector<std::uint8_t> first = ifd0.Serialize(8);
  block.insert(block.end(), first.begin(), first.end());
  if (exifIfd.Count() > 0) {
    // The block is exactly exifAt bytes long by now, so the directory lands where the pointer
    // says.
    const std::vector<std::uint8_t> second = exifIfd.Serialize(exifAt);
    block.insert(block.end(), second.begin(), second.end());
  }
  return block;
}

}  // namespace orvid
