#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "export/UExportImage.h"
#include "export/UExportTypes.h"

namespace orvid {

// The metadata exported files carry: one TIFF image file directory as a builder (shared by the
// EXIF block, the TIFF writer and the HEIC metadata), and the EXIF block of a photo's facts.
// Everything is little-endian; every directory written is the last of its chain.

// TIFF field types produced here.
enum TIfdFieldType : std::uint16_t { iftAscii = 2, iftShort = 3, iftLong = 4, iftRational = 5, iftUndefined = 7 };

struct TIfdEntry {
  std::uint16_t Tag = 0;
  std::uint16_t FieldType = 0;
  std::uint32_t Count = 0;         // values of the type (ASCII: bytes with the final zero)
  std::vector<std::uint8_t> Data;  // the value bytes exactly as they go into the file
};

// One directory under construction: entries in the order of first addition, one a tag; adding
// a tag again replaces its value where it stands. Serialised sorted by tag.
class TIfd {
 public:
  void AddAscii(std::uint16_t tag, std::string_view utf8);
  void AddShort(std::uint16_t tag, std::uint16_t value);
  void AddShorts(std::uint16_t tag, std::span<const std::uint16_t> values);
  void AddLong(std::uint16_t tag, std::uint32_t value);
  void AddLongs(std::uint16_t tag, std::span<const std::uint32_t> values);
  void AddRational(std::uint16_t tag, std::uint32_t numerator, std::uint32_t denominator);
  void AddUndefined(std::uint16_t tag, std::span<const std::uint8_t> data);
  // For offsets patched once the layout is known.
  void SetLong(std::uint16_t tag, std::uint32_t value) { AddLong(tag, value); }
  void SetLongs(std::uint16_t tag, std::span<const std::uint32_t> values) { AddLongs(tag, values); }

  int Count() const { return static_cast<int>(entries_.size()); }
  const std::vector<TIfdEntry>& Entries() const { return entries_; }
  // nullptr when the tag is not there.
  const TIfdEntry* Find(std::uint16_t tag) const;

  // The directory and its value area, for a directory standing at `start` from the start of the
  // TIFF header. Raises when a value would lie past the 4 GiB that 32-bit offsets reach.
  std::vector<std::uint8_t> Serialize(std::uint32_t start) const;
  // The length of Serialize, whatever the start.
  std::uint64_t SerializedSize() const;

 private:
  void Put(TIfdEntry entry);
  std::vector<TIfdEntry> entries_;
};

// "II", 42, then the offset of the first directory.
std::array<std::uint8_t, 8> TiffHeader(std::uint32_t firstIfd);

// Adds the tags the metadata level allows: author facts to IFD0, with xmCamera the camera facts
// to IFD0 and the Exif directory (which then always gets the EXIF version).
void AddExifTags(const TExifData& exif, TExportMetadata metadata, TIfd& ifd0, TIfd& exifIfd);

// How the picture that carries an EXIF block stores its samples: a JPEG or HEIC as Y Cb Cr, the
// other formats (PNG, WebP, JPEG XL) as R G B.
enum TExifSamples : std::uint8_t { esYCbCr, esRgb };

// The TIFF-structured EXIF block (header, IFD0, Exif directory); empty when there is nothing to
// write. Without JPEG's "Exif" prefix.
std::vector<std::uint8_t> BuildExifBlock(const TExifData& exif, TExportMetadata metadata, TExifSamples samples);

// The block of two directories: the header, ifd0 (given a pointer to the Exif directory when
// that has entries) and the Exif directory; empty when both are empty.
std::vector<std::uint8_t> SerializeExifBlock(TIfd ifd0, const TIfd& exifIfd);

// "YYYY:MM:DD HH:MM:SS" of a moment in days since 1899-12-30, to the nearest millisecond and
// then without it. Empty for a moment outside the years 1 to 9999 (no 19-character form).
std::string ExifDateText(double days);

struct TRational {
  std::uint32_t Numerator = 0;
  std::uint32_t Denominator = 1;
};
// A positive real as a rational: hundredths from 1 up (at most 40,000,000), 1/n below 1, 0/1
// for anything else. Rounds halves to even.
TRational ToRational(double x);

}  // namespace orvid
