#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/UByteReader.h"
#include "core/UErrors.h"

namespace orvid {

// A decoder of one lossless JPEG stream (ITU-T T.81, the lossless process with Huffman coding:
// start of frame 3), as DNG files and cameras write their sensor data: predictors 1 to 7, 1 to 4
// components in one interleaved scan with sampling factors 1, precision 2 to 16, a point
// transform, restart intervals and up to four Huffman tables. It decodes a stream whole or
// raises: no partial picture is ever handed on as a decoded one.

// Picture data that cannot be decoded whole. The message says why in short English (the log);
// the cause is what the user is told (by default: the picture data are damaged).
class ELosslessJpegError : public EOrvidError {
 public:
  explicit ELosslessJpegError(const std::string& message, TErrorCause cause = TErrorCause::RawLibrary(kRawCodeDamaged),
                              std::string file = {})
      : EOrvidError(message, cause, std::move(file)) {}
};

// What the stream's frame and scan headers say.
struct TLosslessJpegFrame {
  int Width = 0;           // samples a row of each component
  int Height = 0;          // rows
  int Components = 0;      // interleaved in each row: c0 c1 .. c0 c1 ..
  int Precision = 0;       // bits of a sample before the point transform
  int Predictor = 0;       // 1..7
  int PointTransform = 0;  // decoded samples are shifted left by this
  int RestartInterval = 0;  // samples of each component between restart markers; 0: none
  // Values a row holds: Width x Components.
  std::int64_t RowValues() const { return std::int64_t(Width) * Components; }
};

// Where the decoded rows go. Row(y) is asked for before row y is decoded and gets RowValues()
// values; the decoder reads the row before it (the one it was given for y - 1) while it decodes
// row y, so that memory must stay as it was left until RowDone(y).
class TLosslessJpegRows {
 public:
  virtual ~TLosslessJpegRows() = default;
  virtual std::uint16_t* Row(int y) = 0;
  // Row y holds its final values.
  virtual void RowDone(int /*y*/, const std::uint16_t* /*row*/) {}
};

class TLosslessJpegDecoder {
 public:
  // Reads the headers of the stream in `bytes` (the bytes must outlive the decoder) up to its
  // scan. Raises ELosslessJpegError when they are not a lossless frame this decoder takes.
  explicit TLosslessJpegDecoder(const TByteReader& bytes);

  const TLosslessJpegFrame& Frame() const { return frame_; }

  // Decodes every row of the scan into `rows`, then checks that the stream ends there (an
  // end-of-image marker, or the end of the bytes). Raises ELosslessJpegError on anything that
  // keeps the stream from being decoded whole; the rows given are then left part written.
  void Decode(TLosslessJpegRows& rows);

  // Decodes the streams of `a` and `b` together in one thread, a sample of one and then of the
  // other, so that each works while the other waits on its lookups (a fifth faster than one after
  // the other on a camera's tiles). That is done where their frames are alike, of predictor 1 and
  // no point transform, as DNG writers code their tiles; others are decoded one after the other.
  // Raises as Decode does when either fails, without telling which: decode each alone to know.
  static void DecodeTogether(TLosslessJpegDecoder& a, TLosslessJpegRows& rowsA, TLosslessJpegDecoder& b,
                             TLosslessJpegRows& rowsB);

  // How a code of one Huffman table is looked up: by its first kFastBits bits, then code by code
  // for the longer ones (Annex F.2.2.3).
  static constexpr int kFastBits = 11;
  struct TTable {
    bool Defined = false;
    // By the next kFastBits bits: 0 when the code is longer (or none); else the bits the code and
    // its extra bits take in the low 5 bits. Where both fit in the lookup, the difference (modulo
    // 2^16) follows in the high 16 bits; else the category in bits 8 to 12 and the code's length
    // in the high 16 bits, and the difference is what the extra bits after the code make.
    std::int32_t Fast[1 << kFastBits] = {};
    std::int32_t MaxCode[17] = {};  // -1 where no code has that length
    std::int32_t MinCode[17] = {};
    std::int32_t ValuePos[17] = {};
    std::uint8_t Values[256] = {};
  };

 private:
  void ReadHeaders();
  void ReadFrame(const TByteReader& segment);
  void ReadTables(const TByteReader& segment);
  void ReadScan(const TByteReader& segment);
  // The table of each component of the scan (null past the frame's components).
  void ScanTables(const TTable* (&tables)[4]) const;

  TByteReader bytes_;
  TLosslessJpegFrame frame_;
  std::uint8_t componentIds_[4] = {};
  std::unique_ptr<TTable> tables_[4];  // those defined
  int scanTables_[4] = {};  // the table of each component in the scan
  std::size_t dataStart_ = 0;  // the first byte after the scan header
};

// The whole stream decoded into rows of RowValues() values one after the other (tests, fuzzing).
// Raises ELosslessJpegError as the decoder does.
std::vector<std::uint16_t> DecodeLosslessJpeg(std::span<const std::uint8_t> bytes, TLosslessJpegFrame* frame = nullptr);

}  // namespace orvid
