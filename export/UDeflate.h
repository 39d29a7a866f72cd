#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct z_stream_s;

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

// The bytes as one whole zlib stream.
std::vector<std::uint8_t> DeflateBytes(std::span<const std::uint8_t> bytes, int level, const std::string& format);

}  // namespace orvid
