/*
 * Gathers display rows from raw files and JPEGs into up to four sections: Exif, maker note, IPTC
 * and ICC. ReadMetadataStream picks a path by the first bytes, runs a TTiffParser over TIFF data,
 * and takes Exif, IPTC and ICC blocks out of a JPEG's segments. ParseIfd walks one directory at a
 * time, filling the row section it was given and setting aside the maker note, make, IPTC and ICC
 * bytes. DecodeMaker relies on that state, so it must follow Parse on the same parser. Damage
 * usually ends a stage quietly and keeps the rows read so far.
 */
#include "decode/UMetadata.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>

#include "core/UByteReader.h"
#include "core/UFileUtil.h"
#include "core/UFormat.h"
#include "core/UNumText.h"
#include "core/UText.h"
#include "core/UVirtualCopy.h"
#include "decode/UFujiNote.h"
#include "decode/UIptcIcc.h"
#include "decode/UMakerNotes.h"
#include "decode/UNikonNote.h"

namespace orvid {

// ---- sections ----

void TMetaSection::Add(std::string name, std::string value, double number) {
  FItems.push_back({std::move(name), std::move(value), number});
}

void TMetaSection::RemoveRows(std::string_view name) {
  std::erase_if(FItems, [&](const TMetaItem& item) { return item.Name == name; });
}

bool TMetaSection::HasRow(std::string_view name) const {
  return std::any_of(FItems.begin(), FItems.end(), [&](const TMetaItem& item) { return item.Name == name; });
}

// Null when the section is absent, which is also the case when it had no rows, since
// ReadMetadataStream leaves empty sections out. The pointer refers into this object and must not
// outlive it.
const TMetaSection* TPhotoMetadata::Find(TMetaKind kind) const {
  for (const auto& s : FSections)
    if (s.Kind() == kind) return &s;
  return nullptr;
}

std::size_t TPhotoMetadata::ItemCount() const {
  std::size_t n = 0;
  for (const auto& s : FSections) n += s.Count();
  return n;
}

// ---- the TIFF walk ----

void TTiffParser::AddRowProc(const std::string& name, const std::string& value) {
  // One Canon settings entry can yield many rows after ParseIfd has checked the cap once, so the
  // cap is tested again for each row.
  if (FRows.Count() < kMaxRows) FRows.Add(name, value);
}

bool TTiffParser::Parse() {
  std::uint16_t magic = 0;
  std::uint32_t first = 0;
  if (!FWalker.ReadHeader(magic, first)) return false;
  if (magic != 42 && magic != 20306 && magic != 85) return false;
  FPanasonicRaw = magic == 85;
  try {
    ParseIfd(first, 0, 0);
  } catch (const std::exception&) {
    // What was read before the damage stays.
  }
  // True means the header was accepted, not that the directories were intact; callers then collect
  // whatever blocks and rows were reached.
  return true;
}

// The kind selects the tag vocabulary: 0 main directory, 1 Exif, 2 GPS, 3 interoperability, 4
// maker note. Pointers are honoured only in their proper parent kind, so a file cannot make these
// directories open each other in a circle.
void TTiffParser::ParseIfd(std::uint64_t offset, unsigned kind, int depth) {
  std::vector<TTiffEntry> entries;
  if (!FWalker.ReadDirectory(offset, depth, entries)) return;

  // Sub-directories are opened after the loop, so this directory's rows come first and FMake is
  // already set when the Exif directory reaches the maker note.
  std::uint64_t exifPtr = 0, gpsPtr = 0, interopPtr = 0;
  TTagValue value;
  std::vector<std::uint8_t> raw;
  for (const TTiffEntry& e : entries) {
    const std::uint16_t tag = e.Tag;
    if (kind == 0 && tag == TiffTag::ExifIfd) exifPtr = e.Word;
    if (kind == 0 && tag == TiffTag::GpsIfd) gpsPtr = e.Word;
    if (kind == 1 && tag == TiffTag::InteropIfd) interopPtr = e.Word;
    // Here the entry's count is the JPEG's length in bytes and its word the position; entries of
    // 1024 or fewer are not taken as a preview.
    if (kind == 0 && tag == TiffTag::PanasonicJpeg && e.Count > 1024) {
      FJpgPos = e.Word;
      FJpgLen = e.Count;
    }
    // Requiring FSub to be 0 limits this to one level: the same tag inside a sub-directory is
    // treated as an ordinary entry.
    if (kind == 4 && FFamily == mfOlympus && FSub == 0 && OpensMakerSubIfd(tag)) {
      struct TSubGuard {
        std::uint16_t& sub;
        // Resets FSub on normal return and on an exception alike. Without it, 0x2020 following
        // 0x2010 would not be opened, and later entries would be named from the wrong
        // sub-directory.
        ~TSubGuard() { sub = 0; }
      } guard{FSub};
      FSub = tag;
      ParseIfd(e.Word, 4, depth + 1);
      continue;
    }
    if (kind == 0) {
      // Main-directory values are read before the hidden-tag test because IPTC and ICC blocks must
      // be captured even if their tags are not listed. Other kinds are read only after that test,
      // which spares needless reads.
      if (!FWalker.ReadValue(e, kMaxValueBytes, value, raw)) continue;
      if (tag == TiffTag::Iptc && FIptc.empty()) {
        FIptc = raw;
      } else if (tag == TiffTag::IccProfile && FIcc.empty()) {
        // The first non-empty block wins, here and for IPTC, whether the latter comes from its own
        // tag or from Photoshop resources.
        FIcc = raw;
      } else if (tag == TiffTag::PhotoshopResources && FIptc.empty()) {
        FIptc = FindPhotoshopIptc(raw);
      }
    }
    if (IsHiddenExifTag(kind, tag) || (kind == 4 && IsHiddenMakerTag(tag))) continue;
    if (FRows.Count() >= kMaxRows) break;
    if (kind >= 1 && !FWalker.ReadValue(e, kMaxValueBytes, value, raw)) continue;
    if (kind == 4 && AddMakerSpecialRows(tag, value)) continue;

    std::string name = kind <= 3 ? ExifTagName(kind, tag) : MakerTagName(tag);
    // Unnamed entries are dropped for the other makers, while Fujifilm and Nikon ones go on to get
    // a numbered placeholder name below.
    if (kind == 4 && name.empty() && FFamily != mfFujifilm && FFamily != mfNikon) continue;
    // For magic 85, tags 271 to 279 and those from 304 up are listed; 270 and 280, for example,
    // are not. The pointers and blocks handled above are unaffected.
    if (kind == 0 && FPanasonicRaw && (tag < 271 || (tag >= 280 && tag <= 303))) continue;
    if (name.empty()) name = Fmt(kind == 2 ? "GPS Tag 0x%.4x" : "Tag 0x%.4x", tag);

    std::string text = kind <= 3 ? FormatExifValue(kind, tag, value) : MakerValueText(tag, value);
    if (text.empty()) continue;
    // A placeholder name with a mere byte count as its text tells the reader nothing.
    if (kind == 4 && name.starts_with("Tag 0x") && value.Kind == tvBytes && text.ends_with(" bytes")) continue;
    if (kind == 1 && tag == TiffTag::MakerNote) {
      FMaker = raw;
      // Up to four bytes are stored in the entry itself, so the word is a position only for longer
      // values. FMakerPos otherwise stays as it was, and DecodeMaker refuses a position of 0.
      if (e.Count > 4) FMakerPos = e.Word;
      if (!FMake.empty()) text = FMake + ", " + text;
    }
    if (kind == 0 && tag == TiffTag::Make) FMake = text;
    // NaN marks a row without a number. Maker-note rows always carry it, so their values can be
    // used only through the text.
    double number = std::numeric_limits<double>::quiet_NaN();
    if (kind <= 3 && !TryFirstFloat(value, number)) number = std::numeric_limits<double>::quiet_NaN();
    FRows.Add(std::move(name), std::move(text), number);
  }
  if (exifPtr > 0) ParseIfd(exifPtr, 1, depth + 1);
  if (gpsPtr > 0) ParseIfd(gpsPtr, 2, depth + 1);
  if (interopPtr > 0) ParseIfd(interopPtr, 3, depth + 1);
}

// ---- maker notes ----

void TTiffParser::ParseMaker(std::uint64_t offset, bool big) {
  // Such a directory has no TIFF header to announce its byte order, so the caller supplies it. The
  // family must be set beforehand, because names and texts are chosen by it.
  FWalker.SetBigEndian(big);
  try {
    ParseIfd(offset, 4, 1);
  } catch (const std::exception&) {
    // A damaged maker note ends quietly; its rows so far stay.
  }
}

bool TTiffParser::ParseMakerTiff(TMakerFamily family) {
  FFamily = family;
  std::uint16_t magic = 0;
  std::uint32_t first = 0;
  if (!FWalker.ReadHeader(magic, first) || magic != 42) return false;
  ParseMaker(first, FWalker.BigEndian());
  return true;
}

// Identifies the maker by the note's leading text or, failing that, by the camera make, then walks
// the note with a second parser on the same stream. True only if rows were added; a false result
// leaves the note to DecodeNikonFujiNote.
bool TTiffParser::DecodeMaker(TMetaSection& section) {
  using namespace std::string_view_literals;
  // The header tests read up to byte 15 and need the note's place in the window.
  if (FMaker.size() <= 15 || FMakerPos == 0) return false;
  const TByteReader m(FMaker);
  TMakerFamily family;
  bool fromNote = false;  // offsets count from the note's first byte, else from our TIFF header
  std::uint64_t dirAt = 0;  // the directory's offset within the note
  bool big = FWalker.BigEndian();
  const std::string make = UpperAZ(Trim(FMake));
  // The literals include their closing NUL and the sv suffix keeps it in the comparison, so this
  // text and "OLYMP" below cannot be mistaken for each other.
  if (HasAsciiAt(m, 0, "OLYMPUS\0"sv)) {
    family = mfOlympus;
    fromNote = true;
    dirAt = 12;
    // Byte 8, just after the eight-byte text, starts the II or MM mark; the note's order may
    // differ from the file's.
    big = m.U8At(8) == 'M';
  } else if (HasAsciiAt(m, 0, "OM SYSTEM\0"sv)) {
    family = mfOlympus;
    fromNote = true;
    dirAt = 16;
    big = m.U8At(12) == 'M';
  } else if (HasAsciiAt(m, 0, "OLYMP\0"sv)) {
    family = mfOlympus;
    // This older header leaves fromNote false, so offsets still count from our TIFF header and the
    // file's byte order applies.
    dirAt = 8;
  } else if (HasAsciiAt(m, 0, "Panasonic\0"sv)) {
    family = mfPanasonic;
    dirAt = 12;
    big = false;
  } else if (HasAsciiAt(m, 0, "SONY DSC "sv) || HasAsciiAt(m, 0, "SONY CAM "sv) || HasAsciiAt(m, 0, "SONY MOBILE"sv)) {
    family = mfSony;
    dirAt = 12;
  } else if (make.starts_with("SONY")) {
    // Notes recognised by make alone have no header, so dirAt stays 0 and the directory starts at
    // the note's first byte.
    family = mfSony;
  } else if (make.starts_with("CANON")) {
    family = mfCanon;
  } else if (make.starts_with("NIKON") && !HasAsciiAt(m, 0, "Nikon\0"sv)) {
    // Older Coolpix cameras write the directory without a header of its own, its offsets counted
    // from our TIFF header; a note with the "Nikon" header is read from its own bytes below.
    family = mfNikon;
  } else {
    return false;
  }
  // The note's own parser reads the same data; when its base moves to the note, its window
  // shrinks by as much so it still ends where ours does.
  if (FMakerPos >= FLimit) return false;
  // With the note at 1000 and a limit of 50000, an "OLYMPUS" note gets base 1000, directory 12 and
  // a window of 49000, while an "OLYMP" note gets base 0, directory 1008 and the full window. The
  // test above keeps the subtraction below from wrapping.
  const std::uint64_t base = fromNote ? FMakerPos : 0;
  std::uint64_t dir = 0;
  if (!CheckedAdd(fromNote ? 0 : FMakerPos, dirAt, dir)) return false;
  const std::size_t before = section.Count();
  TTiffParser note(FStream, FBase + base, FLimit - base, section);
  note.SetMakerFamily(family);
  note.ParseMaker(dir, big);
  return section.Count() > before;
}

bool TTiffParser::OpensMakerSubIfd(std::uint16_t tag) const { return IsOlympusSubIfd(tag); }

bool TTiffParser::IsHiddenMakerTag(std::uint16_t tag) const { return FFamily == mfNikon && IsHiddenNikonTag(tag); }

bool TTiffParser::AddMakerSpecialRows(std::uint16_t tag, const TTagValue& value) {
  if (FFamily != mfCanon || tag != 0x0001) return false;
  AddCanonCameraSettings(value, [this](const std::string& name, const std::string& text) { AddRowProc(name, text); });
  // True even if no rows came out, so the caller does not also list the block as an ordinary
  // entry.
  return true;
}

std::string TTiffParser::MakerTagName(std::uint16_t tag) const {
  switch (FFamily) {
    case mfFujifilm: return FujiTagName(tag);
    case mfNikon: return NikonTagName(tag);
    case mfCanon: return CanonTagName(tag);
    case mfSony: return SonyTagName(tag);
    case mfPanasonic: return PanasonicTagName(tag);
    case mfOlympus: return OlympusTagName(FSub, tag);
  }
  return {};
}

std::string TTiffParser::MakerValueText(std::uint16_t tag, const TTagValue& value) const {
  std::string text;
  switch (FFamily) {
    case mfFujifilm: text = FormatFujiValue(tag, value); break;
    case mfNikon: text = FormatNikonValue(tag, value, FWalker.BigEndian()); break;
    case mfCanon: text = FormatCanonValue(tag, value); break;
    case mfSony: text = FormatSonyValue(tag, value); break;
    case mfPanasonic: text = FormatPanasonicValue(tag, value); break;
    case mfOlympus: text = FormatOlympusValue(FSub, tag, value); break;
  }
  // The maker's own wording wins; the general value text is only a fallback.
  if (!text.empty()) return text;
  if (FFamily == mfFujifilm || FFamily == mfNikon) return FormatTagValue(value);
  // Unnamed-rule blocks of bytes of the other makers are not deciphered, so not listed.
  if (value.Kind == tvBytes || value.Kind == tvNone) return {};
  text = Trim(FormatTagValue(value));
  // Drops a bare zero among the equipment entries only when it comes from the fallback; a "0"
  // worded by FormatOlympusValue has already been returned.
  if (FFamily == mfOlympus && FSub == 0x2010 && text == "0") return {};
  return text;
}

// Works from a copy of the note alone, which suffices because both formats keep their offsets
// inside the note. The result tells whether rows were added, not whether the header was valid.
bool DecodeNikonFujiNote(const std::vector<std::uint8_t>& bytes, TMetaSection& section) {
  using namespace std::string_view_literals;
  const TByteReader m(bytes);
  const std::size_t before = section.Count();
  if (bytes.size() > 18 && HasAsciiAt(m, 0, "Nikon\0"sv)) {
    // A TIFF header of its own at byte 10; offsets inside count from it.
    TMemoryMetaStream stream(bytes);
    TTiffParser note(stream, 10, bytes.size() - 10, section);
    note.ParseMakerTiff(mfNikon);
  } else if (bytes.size() > 12 && HasAsciiAt(m, 0, "FUJIFILM"sv)) {
    // Always little-endian, offsets from the note's first byte.
    TMemoryMetaStream stream(bytes);
    TTiffParser note(stream, 0, bytes.size(), section);
    note.SetMakerFamily(mfFujifilm);
    // Bytes 8 to 11 hold the directory's offset, hence the demand for more than 12 bytes.
    note.ParseMaker(m.U32At(8), false);
  }
  return section.Count() > before;
}

// ---- JPEG ----

TJpegBlocks ReadJpegBlocks(TMetaStream& stream, std::uint64_t start, std::uint64_t length) {
  TJpegBlocks blocks;
  std::uint64_t end = 0;
  if (!CheckedAdd(start, length, end)) return blocks;
  std::vector<std::uint8_t> buf;
  if (length < 2 || !stream.ReadAt(start, 2, buf) || TByteReader(buf, true).U16At(0) != 0xFFD8) return blocks;

  std::map<int, std::vector<std::uint8_t>> chunks;
  int declared = 0;
  std::uint64_t pos = start + 2;
  // Every step checks or knows that enough bytes remain, so pos never passes end and this unsigned
  // subtraction cannot wrap.
  while (end - pos >= 4) {
    if (!stream.ReadAt(pos, 4, buf)) break;
    const TByteReader seg(buf, true);
    if (seg.U8At(0) != 0xFF) break;
    const std::uint8_t marker = seg.U8At(1);
    // Repeated 0xFF bytes are padding; moving by one lets FF FF E1 be read as marker E1 on the
    // next turn.
    if (marker == 0xFF) {
      pos += 1;
      continue;
    }
    // End of image or start of scan: compressed picture data follows the latter, not further
    // header segments.
    if (marker == 0xD9 || marker == 0xDA) break;
    // These markers stand alone, so the next two bytes are not a length.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    // The length counts its own two bytes but not the marker: 16 means 14 payload bytes from pos +
    // 4 and the next marker at pos + 18.
    const std::uint64_t len = seg.U16At(2);
    if (len < 2 || len + 2 > end - pos) break;
    if (marker == 0xE1 || marker == 0xE2 || marker == 0xED) {
      std::vector<std::uint8_t> payload;
      if (!stream.ReadAt(pos + 4, len - 2, payload)) break;
      const TByteReader p(payload);
      const std::uint64_t n = payload.size();
      using namespace std::string_view_literals;
      if (marker == 0xE1 && HasAsciiAt(p, 0, "Exif\0\0"sv) && blocks.Exif.empty()) {
        const auto exif = p.BytesAt(6, n - 6);
        blocks.Exif.assign(exif.begin(), exif.end());
      } else if (marker == 0xED && HasAsciiAt(p, 0, "Photoshop 3.0\0"sv) && blocks.Iptc.empty()) {
        blocks.Iptc = FindPhotoshopIptc(p.BytesAt(14, n - 14));
      } else if (marker == 0xE2 && HasAsciiAt(p, 0, "ICC_PROFILE\0"sv) && n > 14) {
        const auto chunk = p.BytesAt(14, n - 14);
        // A profile may span several segments; byte 12 is the chunk's number and byte 13 the
        // total. Keying by number restores the order, and a repeated number replaces the earlier
        // chunk.
        chunks[p.U8At(12)].assign(chunk.begin(), chunk.end());
        declared = p.U8At(13);
      }
    }
    pos += len + 2;
  }
  if (!chunks.empty()) {
    // Covers gaps in the numbering: chunks 1 and 3 of a declared 3 give last = 3, and 2 is passed
    // over. Counting the chunks alone would stop at 2 and lose the third.
    const int last = std::max(static_cast<int>(chunks.size()), declared);
    for (int i = 1; i <= last; ++i) {
      auto it = chunks.find(i);
      if (it != chunks.end()) blocks.Icc.insert(blocks.Icc.end(), it->second.begin(), it->second.end());
    }
  }
  return blocks;
}

// ---- the reader ----

TPhotoMetadata ReadMetadataStream(TMetaStream& stream) {
  // The sections are created outside the try block so that rows gathered before an exception still
  // reach the result.
  TMetaSection exif(mkExif, std::string(kMetaTitleExif));
  TMetaSection maker(mkMaker, std::string(kMetaTitleMaker));
  TMetaSection iptc(mkIptc, std::string(kMetaTitleIptc));
  TMetaSection icc(mkIcc, std::string(kMetaTitleIcc));
  try {
    std::vector<std::uint8_t> head;
    const std::uint64_t n = std::min<std::uint64_t>(160, stream.Size());
    if (!stream.ReadAt(0, n, head)) head.clear();
    const TByteReader h(head, true);
    auto headIs = [&](std::string_view text) { return HasAsciiAt(h, 0, text); };

    std::vector<std::uint8_t> iptcBlock, iccBlock, makerBlock;
    bool makerDecoded = false;
    bool hasJpeg = false;
    std::uint64_t jpgPos = 0, jpgLen = 0;
    const std::uint64_t size = stream.Size();
    auto fits = [&](std::uint64_t pos, std::uint64_t len) {
      std::uint64_t end = 0;
      return CheckedAdd(pos, len, end) && end <= size;
    };

    if (head.size() >= 8 && (headIs("II") || headIs("MM"))) {
      TTiffParser parser(stream, 0, size, exif);
      if (parser.Parse()) {
        iptcBlock = parser.Iptc();
        iccBlock = parser.Icc();
        makerBlock = parser.MakerNote();
        if (parser.DecodeMaker(maker)) makerDecoded = true;
        // A raw file's embedded JPEG is consulted only if the raw's own directories held no maker
        // note, and only if it lies wholly within the file.
        if (parser.MakerNote().empty() && parser.JpgPos() > 0 && fits(parser.JpgPos(), parser.JpgLen())) {
          hasJpeg = true;
          jpgPos = parser.JpgPos();
          jpgLen = parser.JpgLen();
        }
      }
    } else if (head.size() >= 92 && headIs("FUJIFILMCCD-RAW")) {
      // The reader is big-endian here; bytes 84 and 88 give the embedded JPEG's position and
      // length, which is why 92 bytes are required.
      const std::uint64_t pos = h.U32At(84);
      const std::uint64_t len = h.U32At(88);
      if (len != 0 && fits(pos, len)) {
        hasJpeg = true;
        jpgPos = pos;
        jpgLen = len;
      }
    } else if (head.size() >= 3 && h.U16At(0) == 0xFFD8) {
      hasJpeg = true;
      jpgPos = 0;
      jpgLen = size;
    }

    if (hasJpeg) {
      TJpegBlocks blocks = ReadJpegBlocks(stream, jpgPos, jpgLen);
      if (!blocks.Exif.empty()) {
        TMemoryMetaStream inner(std::move(blocks.Exif), stream.Budget());
        TMetaSection temp(mkExif, std::string(kMetaTitleExif));
        // Without earlier rows the parser writes straight into the section. Otherwise it fills a
        // temporary one, and only names not yet present are merged, so the raw file's values win.
        const bool direct = exif.Count() == 0;
        TTiffParser parser(inner, 0, inner.Size(), direct ? exif : temp);
        if (parser.Parse()) {
          if (iptcBlock.empty()) iptcBlock = parser.Iptc();
          if (iccBlock.empty()) iccBlock = parser.Icc();
          // Overwriting loses nothing: after a TIFF parse succeeded, this point is reached only if
          // that file's maker note was empty.
          makerBlock = parser.MakerNote();
          if (!makerDecoded && parser.DecodeMaker(maker)) makerDecoded = true;
        }
        if (!direct) {
          // The preview's own pixel dimensions are not the photo's.
          for (const TMetaItem& item : temp.Items())
            if (!exif.HasRow(item.Name) && !item.Name.starts_with("Pixel "))
              exif.Add(item.Name, item.Value, item.Number);
        }
      }
      // Blocks from the JPEG's own segments take precedence over those found in TIFF tags.
      if (!blocks.Iptc.empty()) iptcBlock = std::move(blocks.Iptc);
      if (!blocks.Icc.empty()) iccBlock = std::move(blocks.Icc);
    }

    if (!makerDecoded && !makerBlock.empty() && DecodeNikonFujiNote(makerBlock, maker)) makerDecoded = true;
    // The one-line summary is dropped once the note has a section of its own.
    if (makerDecoded) exif.RemoveRows("Maker Note");
    if (!iptcBlock.empty()) DecodeIptc(iptcBlock, iptc);
    if (!iccBlock.empty()) DecodeIccHeader(iccBlock, icc);
  } catch (const std::exception&) {
    // A damaged file ends the reading; what was gathered stays.
  }

  TPhotoMetadata result;
  for (TMetaSection* s : {&exif, &maker, &iptc, &icc})
    if (s->Count() > 0) result.AddSection(std::move(*s));
  return result;
}

// Parses the text because maker rows carry no number. The first row named "ISO" decides: "200"
// gives 200, while text that is not a finite positive number gives 0 without trying later rows.
double MakerNoteIso(const TPhotoMetadata& metadata) {
  const TMetaSection* maker = metadata.Find(mkMaker);
  if (maker == nullptr) return 0;
  for (const TMetaItem& item : maker->Items()) {
    if (item.Name != "ISO") continue;
    const std::optional<double> iso = ParseDouble(Trim(item.Value));
    return iso && std::isfinite(*iso) && *iso > 0 ? *iso : 0;
  }
  return 0;
}

TPhotoMetadata ReadPhotoMetadata(const std::string& key) {
  try {
    // A virtual copy reads its master's file.
    auto stream = TFileMetaStream::Open(KeyPath(key));
    // A file that could not be opened is reported as Unread, distinct from the plain empty result
    // for an exception or for a file without metadata.
    if (!stream) return TPhotoMetadata::Unread();
    return ReadMetadataStream(*stream);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace orvid
