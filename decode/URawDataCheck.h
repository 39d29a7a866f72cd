#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvid {

// Picture data as a decoder of uncompressed data reads them: Height rows of Width pixels of
// Samples values of Bits bits each, one after the other.
struct TFlatLayout {
  std::uint64_t Width = 0;
  std::uint64_t Height = 0;
  unsigned Samples = 1;
  unsigned Bits = 16;
  // The bytes they take at the least.
  std::uint64_t Bytes() const;
};

// The layout the RAW library's decoder of this name (as the library names it) reads at the
// library's raw size and bit depth (`samples`: values per pixel). None for decoders of compressed
// data and for any this table does not know: whether a file's tags say Compression = 1 does not
// tell, since cameras store compressed and packed data under it, which the library tells apart
// by the byte count.
std::optional<TFlatLayout> FlatLayoutOf(std::string_view decoder, int rawWidth, int rawHeight, int rawBits,
                                        int samples);

enum class TRawDataCover {
  rdcCovered,     // the data declared can cover the picture, as far as can be told
  rdcFileEnds,    // the file ends before the picture data it declares do
  rdcIncomplete,  // the file declares fewer strips, tiles or bytes than its picture needs
  rdcTooManyParts,  // the file divides its picture into more strips or tiles than are read
  rdcDamaged,       // the file's list of strips or tiles cannot be read as one
};

// Whether the picture data a TIFF-structured RAW file (DNG, CR2, NEF, ARW, ORF, RW2, ...) declares
// can cover its picture: every image directory's lists of strip or tile offsets and byte counts
// must read as whole numbers within the file, and none may place data past the end of the file
// (an offset at or past the end, whatever its byte count, or one whose bytes run past it); the largest
// one must list as many strips or tiles as its size needs (and no more than kMaxRawParts, which
// are all that are read); and when the library's decoder reads flat data (`flat`), the directory
// of the library's raw size must list the bytes that decoder reads. A damaged or cut file
// otherwise decodes to a black picture without an error. Files of another structure, and
// structures this reading does not understand, pass: the decode then judges them. Read through the bounds-checked directory walker; never raises. `why` gets a short
// English reason when the data do not cover the picture.
TRawDataCover RawDataCover(const std::string& path, const std::optional<TFlatLayout>& flat,
                           std::string* why = nullptr);

// Whether a Phase One file's directory, and the blocks it names, lie within the file: the RAW
// library's open goes round a loop of reads past the end of a file cut short there, for longer
// than anyone waits. Other files, and files that cannot be read, pass (rdcCovered). Read through
// the bounds-checked stream; never raises.
TRawDataCover PhaseOneCover(const std::string& path, std::string* why = nullptr);

// Whether a file made of boxes (the ISO base media layout of a CR3), a Fujifilm RAF or a
// TIFF-structured RAW lies whole within the file: a box, or a block its header names, that runs
// past the end shows the file cut short; so do a file of boxes that ends with no box of picture
// data, a TIFF-structured one that ends inside its first directory, and a RAF that ends before its
// sensor data could hold a bit for each photosite its sensor header counts (a file whose preview
// reads but whose picture is missing). Files of another structure, files whose header is not whole
// (RawHeaderOf), and files that cannot be read, pass. Never raises.
TRawDataCover ContainerCover(const std::string& path, std::string* why = nullptr);

// How much of its format's header a RAW file holds: the part of a TIFF-structured file (DNG, NEF,
// ARW, ORF, RW2, ...: byte order, magic number, where the first directory lies; a CR2 adds its mark
// and where its RAW directory lies), a Phase One file (byte order, mark, where its directory lies), a
// RAF (its header up to the blocks it names) or a file of boxes such as a CR3 (its first box) that
// comes before anything they point to.
enum class TRawHeader {
  rhWhole,    // the whole header of a RAW format known here
  rhShort,    // the file ends inside the header of the format it begins like, or is shorter than
              // any header known here: no RAW photo of that kind
  rhUnknown,  // the file begins like no format known here (the library may know it otherwise)
};

// The header the file at `path` holds (a .cr2 too short to show the CR2 mark is taken for a CR2).
// Read through the bounds-checked stream; a file that cannot be opened is rhUnknown. Never raises.
TRawHeader RawHeaderOf(const std::string& path);

// Everything a RAW file's own structure tells without the RAW library: PhaseOneCover,
// ContainerCover, then RawDataCover without the library's layout; the first that does not pass.
TRawDataCover RawFileCover(const std::string& path, std::string* why = nullptr);

// A look at a photo's file (of a photo key) before anything decodes it, through the file layer's
// calls: flNoPicture when it shows there is no picture to develop: no file there, no regular file,
// an empty one, a RAW file too short to hold its format's header (RawHeaderOf), or one whose own
// structure shows it cut short, incomplete, damaged or in more parts than are read (RawFileCover);
// flUnknown when the file could not be examined or its first bytes not read (a share's error,
// which says nothing of the file); flDevelops when nothing is known against it. Reads a few
// directories of the file; never raises.
enum class TFileLook { flDevelops, flNoPicture, flUnknown };
TFileLook LookAtPhotoFile(const std::string& key);
// False only when the look finds no picture to develop.
bool PhotoFileMayDevelop(const std::string& key);

}  // namespace orvid
