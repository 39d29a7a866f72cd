#include <cstddef>
#include <cstdint>
#include <vector>

#include "decode/ULosslessJpeg.h"

namespace {

// Two rows used in turn (as the DNG decode does past a tile's edge), each row's values summed into
// a hash once it is done.
struct TRows final : orvid::TLosslessJpegRows {
  std::vector<std::uint16_t> rows;
  std::int64_t step = 0;
  int next = 0;
  std::uint64_t hash = 14695981039346656037ull;
  explicit TRows(const orvid::TLosslessJpegFrame& f)
      : rows(static_cast<std::size_t>(f.RowValues()) * 2), step(f.RowValues()) {}
  std::uint16_t* Row(int y) override {
    if (y != next) __builtin_trap();
    return rows.data() + (y & 1) * step;
  }
  void RowDone(int y, const std::uint16_t* row) override {
    if (row != rows.data() + (y & 1) * step) __builtin_trap();
    next = y + 1;
    for (std::int64_t i = 0; i < step; ++i) hash = (hash ^ row[i]) * 1099511628211ull;
  }
};

}  // namespace

// One lossless JPEG stream, any bytes: decoded whole, or refused with ELosslessJpegError; nothing
// else may escape. Then decoded together with itself (the two streams' samples in turn): the same
// rows twice, or refused as well. Frames are kept small so only the decoding is judged.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const orvid::TByteReader bytes(data, size, true);
  std::int64_t height = 0;
  bool whole = false;
  std::uint64_t hash = 0;
  try {
    orvid::TLosslessJpegDecoder decoder{bytes};
    const orvid::TLosslessJpegFrame& f = decoder.Frame();
    if (f.RowValues() * f.Height > (std::int64_t(1) << 20)) return 0;
    height = f.Height;
    TRows rows(f);
    decoder.Decode(rows);
    if (rows.next != f.Height) __builtin_trap();
    whole = true;
    hash = rows.hash;
  } catch (const orvid::ELosslessJpegError& e) {
    if (e.what()[0] == '\0') __builtin_trap();
    if (height == 0) return 0;  // headers refused
  }
  try {
    orvid::TLosslessJpegDecoder a{bytes}, b{bytes};
    TRows rowsA(a.Frame()), rowsB(b.Frame());
    orvid::TLosslessJpegDecoder::DecodeTogether(a, rowsA, b, rowsB);
    if (!whole || rowsA.hash != hash || rowsB.hash != hash) __builtin_trap();
  } catch (const orvid::ELosslessJpegError& e) {
    if (e.what()[0] == '\0' || whole) __builtin_trap();
  }
  return 0;
}
