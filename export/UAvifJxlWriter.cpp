/*
 * Turns an export bitmap into an AVIF or JPEG XL file by running an outside program, then passes
 * the result to a byte sink. Both encoders take the same path: find the program, check the bitmap,
 * build the arguments, run, write. The sink is touched only once the finished file is in memory,
 * so an exception before that leaves it as it was. JPEG XL output also has the EXIF block spliced
 * in at box level.
 */
#include "export/UAvifJxlWriter.h"

#include <algorithm>
#include <cstring>

#include "core/UByteReader.h"
#include "core/UErrors.h"

namespace orvid {

namespace {

// When the lookup finds nothing, EncoderProgramStatus decides: false raises its message, true
// leads to a second lookup.
std::string ProgramOrRaise(const char* name) {
  std::string program = FindEncoderProgram(name);
  std::string message;
  if (program.empty() && !EncoderProgramStatus(name, message)) throw EOrvidError(message);
  return program.empty() ? FindEncoderProgram(name) : program;
}

void CheckPicture(const TExportBitmap& bitmap, const char* format) {
  // The dimension tests come first, so a negative height is not cast to a huge unsigned number.
  if (bitmap.Width < 1 || bitmap.Height < 1 || (bitmap.Bits != 8 && bitmap.Bits != 16) ||
      bitmap.Pixels.size() != static_cast<std::size_t>(bitmap.Height) * bitmap.RowBytes())
    throw EOrvidError(std::string(format) + ": no picture");
}

constexpr std::uint8_t kJxlSignature[12] = {0, 0, 0, 12, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};
constexpr std::uint8_t kJxlFileType[20] = {0, 0, 0, 20, 'f', 't', 'y', 'p', 'j', 'x', 'l', ' ',
                                           0, 0, 0, 0,  'j', 'x', 'l', ' '};

void PutU32BE(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The "Exif" box: the offset of the TIFF header within the payload (0), then the block.
void PutExifBox(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> exif) {
  // Keeps the sum below within 32 bits. The 12 bytes are length, type and offset, so a 100-byte
  // block makes a box of length 112.
  if (exif.size() > 0xFFFFFFF0u - 12) throw EOrvidError("JPEG XL: the EXIF block is too large");
  PutU32BE(out, static_cast<std::uint32_t>(exif.size() + 12));
  out.insert(out.end(), {'E', 'x', 'i', 'f', 0, 0, 0, 0});
  out.insert(out.end(), exif.begin(), exif.end());
}

[[noreturn]] void RaiseUnexpected() { throw EOrvidError("JPEG XL: unexpected output of the encoder"); }

void Finish(std::vector<std::string> args, std::vector<std::string>& out) {
  args.push_back("%IN%");
  args.push_back("%OUT%");
  out = std::move(args);
}

}  // namespace

// Lossless reads neither quality, depth nor chroma: the depth follows the bitmap's bits.
std::vector<std::string> AvifArguments(int bits, int quality, bool lossless, int speed, int depth, TJpegChroma chroma) {
  const std::string s = std::to_string(std::clamp(speed, 0, 10));
  if (lossless) return {"--jobs", "all", "--speed", s, "--lossless", "--depth", bits == 16 ? "12" : "8"};
  const int q = std::clamp(quality, 0, 100);
  // Quality runs against the quantizer, 100 giving 0 and 0 giving 63; the 50 rounds to nearest.
  // Quality 75 gives (25 * 63 + 50) / 100 = 16.
  const std::string quantizer = std::to_string(((100 - q) * 63 + 50) / 100);
  return {"--jobs", "all",   "--speed",    s,   "--depth", std::to_string(depth), "--yuv", chroma == jcHalf ? "420" : "444",
          "--min",  quantizer, "--max", quantizer};
}

std::vector<std::string> JxlArguments(int quality, bool lossless, int effort) {
  const std::string e = std::to_string(std::clamp(effort, 1, 9));
  if (lossless) return {"--quiet", "-d", "0", "-e", e};
  return {"--quiet", "-q", std::to_string(std::clamp(quality, 5, 100)), "-e", e};
}

void EncodeAvif(const TExportBitmap& bitmap, const TEncodeInfo& info, int quality, bool lossless, int speed, int depth,
                TJpegChroma chroma, TByteSink& stream, const TEncoderRun& run) {
  const std::string program = ProgramOrRaise(AvifProgramName);
  CheckPicture(bitmap, "AVIF");
  std::vector<std::string> args;
  Finish(AvifArguments(bitmap.Bits, quality, lossless, speed, depth, chroma), args);
  const std::vector<std::uint8_t> bytes = RunExternalEncoder(program, args, "avif", "AVIF", bitmap, info, run);
  stream.Write(bytes);
}

void EncodeJxl(const TExportBitmap& bitmap, const TEncodeInfo& info, int quality, bool lossless, int effort,
               TByteSink& stream, const TEncoderRun& run) {
  const std::string program = ProgramOrRaise(JxlProgramName);
  CheckPicture(bitmap, "JPEG XL");
  std::vector<std::string> args;
  Finish(JxlArguments(quality, lossless, effort), args);
  const std::vector<std::uint8_t> bytes = RunExternalEncoder(program, args, "jxl", "JPEG XL", bitmap, info, run);
  // The box is added before Write is called, so output that AddJxlExifBox refuses leaves the sink
  // untouched.
  stream.Write(AddJxlExifBox(bytes, info.Exif));
}

std::vector<std::uint8_t> AddJxlExifBox(const std::vector<std::uint8_t>& file, std::span<const std::uint8_t> exif) {
  // Comes before the format checks, so without EXIF the bytes pass unexamined.
  if (exif.empty()) return file;
  std::vector<std::uint8_t> out;
  // 64 covers what a bare stream gains besides the block: 12 + 20 + 12 + 8 = 52 bytes.
  out.reserve(file.size() + exif.size() + 64);
  // A bare code stream: into a container of its own.
  if (file.size() >= 2 && file[0] == 0xFF && file[1] == 0x0A) {
    out.insert(out.end(), std::begin(kJxlSignature), std::end(kJxlSignature));
    out.insert(out.end(), std::begin(kJxlFileType), std::end(kJxlFileType));
    PutExifBox(out, exif);
    if (file.size() > 0xFFFFFFF0u - 8) RaiseUnexpected();
    PutU32BE(out, static_cast<std::uint32_t>(file.size() + 8));
    out.insert(out.end(), {'j', 'x', 'l', 'c'});
    out.insert(out.end(), file.begin(), file.end());
    return out;
  }
  if (file.size() < sizeof kJxlSignature || std::memcmp(file.data(), kJxlSignature, sizeof kJxlSignature) != 0)
    RaiseUnexpected();
  // A container: its boxes as they are, the "Exif" box after "ftyp" and instead of any earlier one.
  const TByteReader r(file.data(), file.size(), true);
  std::uint64_t pos = 0;
  bool placed = false;
  while (pos < file.size()) {
    std::uint64_t size = r.U32At(pos);
    const std::uint32_t type = r.U32At(pos + 4);
    std::uint64_t header = 8;
    // Length 1 means that the real one follows the type as 64 bits.
    if (size == 1) {
      size = r.U64At(pos + 8);
      header = 16;
    } else if (size == 0) {
      size = file.size() - pos;  // the last box runs to the end
    }
    // A length of at least the header makes pos advance on each pass, so the loop ends. Comparing
    // with the rest of the file, not pos + size, keeps a huge 64-bit length from wrapping round.
    if (size < header || size > file.size() - pos) RaiseUnexpected();
    const bool isExif = type == 0x45786966;  // "Exif"
    const bool isCode = type == 0x6A786C63 || type == 0x6A786C70;  // "jxlc", "jxlp"
    // Code ahead of any ftyp box: the EXIF goes in front, since a box put after one of length 0
    // would be read as part of it.
    if (isCode && !placed) {
      PutExifBox(out, exif);
      placed = true;
    }
    if (!isExif) out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(pos),
                             file.begin() + static_cast<std::ptrdiff_t>(pos + size));
    // Tested after the copy so that the new box lands behind ftyp; placed keeps a second ftyp from
    // adding another.
    if (type == 0x66747970 && !placed) {  // "ftyp"
      PutExifBox(out, exif);
      placed = true;
    }
    pos += size;
  }
  if (!placed) RaiseUnexpected();
  return out;
}

}  // namespace orvid
