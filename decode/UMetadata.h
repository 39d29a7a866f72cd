#pragma once
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "decode/UExifTags.h"
#include "decode/UTiffWalker.h"

namespace orvid {

// What a photo file says about itself, as sections of name/value rows with English texts:
// EXIF (main, Exif, GPS and Interoperability directories), MAKER NOTE, IPTC and ICC.
// Photo files are outside input: every read is checked against its window and the bytes read
// per file are capped, so a damaged or hostile file ends the reading early, never the program.

enum TMetaKind : std::uint8_t { mkExif, mkMaker, mkIptc, mkIcc };

// The sections' titles as the reader gives them (the panel shows each in the user's language).
inline constexpr std::string_view kMetaTitleExif = "EXIF";
inline constexpr std::string_view kMetaTitleMaker = "MAKER NOTE";
inline constexpr std::string_view kMetaTitleIptc = "IPTC";
inline constexpr std::string_view kMetaTitleIcc = "ICC";
// The camera facts the RAW decoder found, shown where the file's own reader found no EXIF rows.
inline constexpr std::string_view kMetaTitleCamera = "CAMERA";

struct TMetaItem {
  std::string Name;
  std::string Value;
  // The first number of the entry's value for the rows of the EXIF directories, NaN otherwise:
  // readers of camera facts take it rather than reading the display text back.
  double Number = std::numeric_limits<double>::quiet_NaN();
};

class TMetaSection {
 public:
  TMetaSection(TMetaKind kind, std::string title) : FKind(kind), FTitle(std::move(title)) {}
  TMetaKind Kind() const { return FKind; }
  const std::string& Title() const { return FTitle; }
  const std::vector<TMetaItem>& Items() const { return FItems; }
  std::size_t Count() const { return FItems.size(); }
  // Appends a row; duplicates are allowed.
  void Add(std::string name, std::string value, double number = std::numeric_limits<double>::quiet_NaN());
  void RemoveRows(std::string_view name);
  bool HasRow(std::string_view name) const;

 private:
  TMetaKind FKind;
  std::string FTitle;
  std::vector<TMetaItem> FItems;
};

// Only sections with at least one row, in the order EXIF, MAKER NOTE, IPTC, ICC.
class TPhotoMetadata {
 public:
  // Metadata of a file that could not be opened: nothing is known of it, which is not the same
  // as a file without metadata.
  static TPhotoMetadata Unread() {
    TPhotoMetadata metadata;
    metadata.FUnread = true;
    return metadata;
  }
  bool IsUnread() const { return FUnread; }
  const std::vector<TMetaSection>& Sections() const { return FSections; }
  // The first section of that kind, or nullptr.
  const TMetaSection* Find(TMetaKind kind) const;
  std::size_t ItemCount() const;
  void AddSection(TMetaSection section) { FSections.push_back(std::move(section)); }

 private:
  std::vector<TMetaSection> FSections;
  bool FUnread = false;
};

struct TJpegBlocks {
  std::vector<std::uint8_t> Exif;
  std::vector<std::uint8_t> Iptc;
  std::vector<std::uint8_t> Icc;
};

enum TMakerFamily : std::uint8_t { mfFujifilm, mfNikon, mfCanon, mfSony, mfPanasonic, mfOlympus };

// The reader of one TIFF structure inside a stream: the window [base, base + limit).
class TTiffParser {
 public:
  static constexpr int kMaxEntries = 2000;
  static constexpr std::uint64_t kMaxValueBytes = 1048576;
  static constexpr int kMaxDepth = 4;
  static constexpr std::size_t kMaxRows = 1500;

  TTiffParser(TMetaStream& stream, std::uint64_t base, std::uint64_t limit, TMetaSection& entries)
      : FStream(stream), FBase(base), FLimit(limit), FWalker(stream, base, limit, {kMaxEntries, kMaxDepth, 0}),
        FRows(entries) {}

  // Reads the header at window offset 0 and walks from the main directory; true when the
  // header was recognised. Errors inside the walk end it; the rows gathered stay.
  bool Parse();
  // Recognises the maker note found by the walk (by its header, else by the camera make) and
  // lists it in `section`, read from the same data as this walk; true when it gave rows.
  bool DecodeMaker(TMetaSection& section);
  // Walks a maker-note directory at `offset` in the given byte order (family set before).
  void ParseMaker(std::uint64_t offset, bool big);
  // Walks a maker-note directory behind its own TIFF header (magic 42) at window offset 0;
  // false when there is no such header.
  bool ParseMakerTiff(TMakerFamily family);
  // Adds a row while the section has fewer than kMaxRows rows.
  void AddRowProc(const std::string& name, const std::string& value);

  const std::string& Make() const { return FMake; }
  const std::vector<std::uint8_t>& Iptc() const { return FIptc; }
  const std::vector<std::uint8_t>& Icc() const { return FIcc; }
  const std::vector<std::uint8_t>& MakerNote() const { return FMaker; }
  std::uint64_t MakerPos() const { return FMakerPos; }
  std::uint64_t JpgPos() const { return FJpgPos; }
  std::uint64_t JpgLen() const { return FJpgLen; }
  bool BigEndian() const { return FWalker.BigEndian(); }
  TMakerFamily MakerFamily() const { return FFamily; }
  void SetMakerFamily(TMakerFamily family) { FFamily = family; }

 private:
  void ParseIfd(std::uint64_t offset, unsigned kind, int depth);

  // Per-family rules of maker-note directories (kind 4).
  bool OpensMakerSubIfd(std::uint16_t tag) const;
  bool IsHiddenMakerTag(std::uint16_t tag) const;
  bool AddMakerSpecialRows(std::uint16_t tag, const TTagValue& value);
  std::string MakerTagName(std::uint16_t tag) const;
  std::string MakerValueText(std::uint16_t tag, const TTagValue& value) const;

  TMetaStream& FStream;
  std::uint64_t FBase;
  std::uint64_t FLimit;
  TTiffWalker FWalker;
  bool FPanasonicRaw = false;
  TMetaSection& FRows;
  std::string FMake;
  std::vector<std::uint8_t> FIptc;
  std::vector<std::uint8_t> FIcc;
  std::vector<std::uint8_t> FMaker;
  std::uint64_t FMakerPos = 0;
  std::uint64_t FJpgPos = 0;
  std::uint64_t FJpgLen = 0;
  TMakerFamily FFamily = mfFujifilm;
  std::uint16_t FSub = 0;
};

// Recognises a Nikon or Fujifilm maker note from its own header and lists it from the kept
// bytes alone (offsets past them are out of reach); true when it gave rows.
bool DecodeNikonFujiNote(const std::vector<std::uint8_t>& bytes, TMetaSection& section);

// The Exif, IPTC and ICC blocks of the JPEG in [start, start + length) of the stream.
TJpegBlocks ReadJpegBlocks(TMetaStream& stream, std::uint64_t start, std::uint64_t length);

// The ISO speed in the maker note's "ISO" row (a Nikon note's: older Nikon cameras, the D70 among
// them, write it there alone), for readers of the shot's facts where the EXIF has none; 0 when
// the note has none above 0.
double MakerNoteIso(const TPhotoMetadata& metadata);

// Never raises: an unrecognised or damaged stream gives what was read before the damage.
TPhotoMetadata ReadMetadataStream(TMetaStream& stream);
// The metadata of the file of a photo id (a virtual copy reads its master's file); unread
// (TPhotoMetadata::Unread) when the file cannot be opened. Never raises.
TPhotoMetadata ReadPhotoMetadata(const std::string& key);

}  // namespace orvid
