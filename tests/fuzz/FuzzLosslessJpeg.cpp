#include <cstddef>
#include <cstdint>
#include <vector>

#include "decode/ULosslessJpeg.h"

// One lossless JPEG stream, any bytes: decoded whole into two rows used in turn (as the DNG decode
// does past a tile's edge), or refused with ELosslessJpegError; nothing else may escape. Frames
// are kept small so only the decoding is judged.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    orvid::TLosslessJpegDecoder decoder{orvid::TByteReader(data, size, true)};
    const orvid::TLosslessJpegFrame& f = decoder.Frame();
    if (f.RowValues() * f.Height > (std::int64_t(1) << 20)) return 0;
    struct TRows final : orvid::TLosslessJpegRows {
      std::vector<std::uint16_t> rows;
      std::int64_t step = 0;
      int next = 0;
      std::uint16_t* Row(int y) override {
        if (y != next) __builtin_trap();
        return rows.data() + (y & 1) * step;
      }
      void RowDone(int y, const std::uint16_t*) override { next = y + 1; }
    } rows;
    rows.step = f.RowValues();
    rows.rows.resize(static_cast<std::size_t>(rows.step) * 2);
    decoder.Decode(rows);
    if (rows.next != f.Height) __builtin_trap();
  } catch (const orvid::ELosslessJpegError& e) {
    if (e.what()[0] == '\0') __builtin_trap();
  }
  return 0;
}
