#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

struct z_stream_s;
struct libdeflate_compressor;

namespace orvid {

// One zlib stream (window bits 15, with its header and checksum) fed in pieces and collected in
// memory. Reset starts the next stream without giving the compressor's memory back. Failures
// raise EOrvidError with the writer's name first ("PNG: compression failed").
class TDeflater {
 public:
  // level: 1 to 9, or -1 for zlib's default (6). `filtered`: the bytes are predicted rows (small
  // values around 0), for which zlib favours Huffman coding over short matches.
  TDeflater(int level, std::string format, bool filtered = false);
  ~TDeflater();
  TDeflater(const TDeflater&) = delete;
  TDeflater& operator=(const TDeflater&) = delete;

  // Compresses the bytes and appends what comes out to `out`.
  void Write(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out);
  // Ends the stream and appends the rest to `out`.
  void Finish(std::vector<std::uint8_t>& out);
  void Reset();

 private:
  void Run(int flush, std::vector<std::uint8_t>& out);
  [[noreturn]] void Fail() const;

  z_stream_s* z_;
  std::string format_;
  std::vector<std::uint8_t> scratch_;
};

// Whole zlib streams (header, deflate data, checksum) of data that is all in memory, made in one
// call by libdeflate: several times faster than the streaming deflater at the same level, with
// output any zlib reader takes. One object serves one thread, stream after stream.
class TZlibBlockCompressor {
 public:
  // level: 1 to 12 (6, zlib's default, for -1). Raises EOrvidError when it cannot start.
  TZlibBlockCompressor(int level, std::string format);
  ~TZlibBlockCompressor();
  TZlibBlockCompressor(const TZlibBlockCompressor&) = delete;
  TZlibBlockCompressor& operator=(const TZlibBlockCompressor&) = delete;
  // `out` becomes the stream of the bytes; its capacity stays at Bound(bytes.size()).
  void Compress(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out);

  // The room Compress gives the stream of `bytes` bytes: the library's worst case.
  static std::size_t Bound(std::size_t bytes);
  // What a compressor of `level` holds (measured with libdeflate 1.14: some 650 KiB from level 2
  // to 9, 200 KiB at 1, 9 MiB above).
  static std::uint64_t Bytes(int level);

 private:
  libdeflate_compressor* c_;
  std::string format_;
};

// The bytes as one whole zlib stream.
std::vector<std::uint8_t> DeflateBytes(std::span<const std::uint8_t> bytes, int level, const std::string& format);

// Puts piece i's bytes in `bytes` (reused, of any size on entry).
using TDeflatePiece = std::function<void(std::size_t i, std::vector<std::uint8_t>& bytes)>;
// Takes the next bytes of a stream, on the calling thread.
using TDeflateWrite = std::function<void(std::span<const std::uint8_t> bytes)>;

// One zlib stream of `count` pieces compressed apart on the shared pool and joined (each piece ends
// on a byte boundary; the checksums are combined), handed to `write` in order as it is made: at
// most `inFlight` pieces are held at once, half of them handed to `write` and let go while the pool
// compresses the next half. `piece(i, bytes)` runs on any thread, for each i once. Each piece
// starts without history, so the stream depends on the pieces only, never on the threads or
// `inFlight`; one piece gives what TDeflater would. Arguments as for TDeflater.
void DeflatePieces(std::size_t count, const TDeflatePiece& piece, int level, const std::string& format,
                   bool filtered, std::size_t inFlight, const TDeflateWrite& write);

// What DeflatePieces holds at once beside what `piece` and `write` hold, for pieces of at most
// `pieceBytes`: the compressed pieces in flight, and on each of `threads` tasks a piece's bytes
// and a compressor.
std::uint64_t DeflatePiecesBytes(std::size_t pieceBytes, std::size_t inFlight, int threads);

}  // namespace orvid
