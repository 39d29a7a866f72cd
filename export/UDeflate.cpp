#include "export/UDeflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <tbb/task_group.h>

#include <algorithm>
#include <limits>

#include "core/UErrors.h"
#include "core/UParallel.h"

namespace orvid {

namespace {
// Output gathers here before it is appended, so the caller's vector grows by what came out only.
constexpr std::size_t kScratch = 256 * 1024;
// zlib's two header bytes for window bits 15 and `level`, no dictionary.
// (Both strategies used here give the flags of the level.)
void PutZlibHeader(int level, std::vector<std::uint8_t>& out) {
  if (level == Z_DEFAULT_COMPRESSION) level = 6;
  const unsigned flags = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  unsigned header = (Z_DEFLATED + ((15 - 8) << 4)) << 8;
  header |= flags << 6;
  header += 31 - header % 31;
  out.push_back(static_cast<std::uint8_t>(header >> 8));
  out.push_back(static_cast<std::uint8_t>(header & 0xFF));
}

// One piece as raw deflate data, ended by a sync flush (or, for the last, by the final block).
void DeflateRaw(const std::vector<std::uint8_t>& in, bool last, int level, bool filtered, const std::string& format,
                std::vector<std::uint8_t>& out) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, filtered ? Z_FILTERED : Z_DEFAULT_STRATEGY) != Z_OK)
    throw EOrvidError(format + ": the compressor cannot start");
  out.resize(deflateBound(&z, static_cast<uLong>(in.size())) + 16);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  const int rc = deflate(&z, flush);
  const bool done = last ? rc == Z_STREAM_END : rc == Z_OK && z.avail_in == 0 && z.avail_out != 0;
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  if (!done) throw EOrvidError(format + ": compression failed");
}

}  // namespace

TZlibBlockCompressor::TZlibBlockCompressor(int level, std::string format)
    : c_(::libdeflate_alloc_compressor(level < 0 ? 6 : level)), format_(std::move(format)) {
  if (c_ == nullptr) throw EOrvidError(format_ + ": the compressor cannot start");
}

TZlibBlockCompressor::~TZlibBlockCompressor() { ::libdeflate_free_compressor(c_); }

void TZlibBlockCompressor::Compress(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) {
  out.resize(::libdeflate_zlib_compress_bound(c_, bytes.size()));
  const std::size_t made = ::libdeflate_zlib_compress(c_, bytes.data(), bytes.size(), out.data(), out.size());
  if (made == 0) throw EOrvidError(format_ + ": compression failed");
  out.resize(made);
}

std::size_t TZlibBlockCompressor::Bound(std::size_t bytes) {
  // The bound does not depend on the level: the smallest compressor answers.
  const TZlibBlockCompressor c(1, "bound");
  return ::libdeflate_zlib_compress_bound(c.c_, bytes);
}

std::uint64_t TZlibBlockCompressor::Bytes(int level) {
  if (level < 0) level = 6;
  if (level <= 1) return std::uint64_t{200} << 10;
  return level <= 9 ? std::uint64_t{656} << 10 : std::uint64_t{9} << 20;
}

TDeflater::TDeflater(int level, std::string format, bool filtered) : z_(new z_stream{}), format_(std::move(format)) {
  if (deflateInit2(z_, level, Z_DEFLATED, 15, 8, filtered ? Z_FILTERED : Z_DEFAULT_STRATEGY) != Z_OK) {
    delete z_;
    throw EOrvidError(format_ + ": the compressor cannot start");
  }
  scratch_.resize(kScratch);
}

TDeflater::~TDeflater() {
  deflateEnd(z_);
  delete z_;
}

void TDeflater::Fail() const { throw EOrvidError(format_ + ": compression failed"); }

void TDeflater::Run(int flush, std::vector<std::uint8_t>& out) {
  for (;;) {
    z_->next_out = scratch_.data();
    z_->avail_out = static_cast<uInt>(scratch_.size());
    const int rc = deflate(z_, flush);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) Fail();
    const std::size_t produced = scratch_.size() - z_->avail_out;
    out.insert(out.end(), scratch_.data(), scratch_.data() + produced);
    if (rc == Z_STREAM_END) return;
    // Room was left: everything given has been taken (and, finishing, the end would have come).
    if (z_->avail_out != 0) {
      if (flush == Z_FINISH) Fail();
      return;
    }
  }
}

void TDeflater::Write(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) {
  while (!bytes.empty()) {
    const std::size_t piece = std::min<std::size_t>(bytes.size(), std::numeric_limits<uInt>::max());
    z_->next_in = const_cast<Bytef*>(bytes.data());
    z_->avail_in = static_cast<uInt>(piece);
    Run(Z_NO_FLUSH, out);
    if (z_->avail_in != 0) Fail();
    bytes = bytes.subspan(piece);
  }
}

void TDeflater::Finish(std::vector<std::uint8_t>& out) {
  z_->next_in = nullptr;
  z_->avail_in = 0;
  Run(Z_FINISH, out);
}

void TDeflater::Reset() {
  if (deflateReset(z_) != Z_OK) Fail();
}

std::vector<std::uint8_t> DeflateBytes(std::span<const std::uint8_t> bytes, int level, const std::string& format) {
  TDeflater d(level, format);
  std::vector<std::uint8_t> out;
  out.reserve(bytes.size() / 2 + 64);
  d.Write(bytes, out);
  d.Finish(out);
  return out;
}


void DeflatePieces(std::size_t count, const TDeflatePiece& piece, int level, const std::string& format,
                   bool filtered, std::size_t inFlight, const TDeflateWrite& write) {
  std::vector<std::uint8_t> header;
  PutZlibHeader(level, header);
  write(header);
  const auto writeAdler = [&write](uLong adler) {
    std::uint8_t tail[4];
    for (int i = 0; i < 4; ++i) tail[i] = static_cast<std::uint8_t>(adler >> (24 - 8 * i));
    write(tail);
  };
  if (count == 0) {
    // An empty stream: the final empty block, and the checksum of nothing.
    const std::vector<std::uint8_t> none;
    std::vector<std::uint8_t> body;
    DeflateRaw(none, true, level, filtered, format, body);
    write(body);
    writeAdler(1);
    return;
  }
  struct TPiece {
    std::vector<std::uint8_t> Data;
    uLong Adler = 0;
    std::size_t Size = 0;
  };
  // Two windows of pieces: one is written on this thread while the pool compresses the next.
  const std::size_t window = std::clamp<std::size_t>(inFlight / 2, 1, count);
  std::vector<TPiece> pieces[2] = {std::vector<TPiece>(window), std::vector<TPiece>(window)};
  const auto compress = [&](std::size_t first) {
    std::vector<TPiece>& slots = pieces[first / window % 2];
    const std::size_t n = std::min(window, count - first);
    ParallelRows(static_cast<std::int64_t>(n), [&](std::int64_t b, std::int64_t e) {
      std::vector<std::uint8_t> bytes;
      for (std::int64_t i = b; i < e; ++i) {
        const std::size_t k = first + static_cast<std::size_t>(i);
        piece(k, bytes);
        if (bytes.size() > std::numeric_limits<uInt>::max()) throw EOrvidError(format + ": compression failed");
        TPiece& p = slots[static_cast<std::size_t>(i)];
        DeflateRaw(bytes, k + 1 == count, level, filtered, format, p.Data);
        p.Adler = adler32_z(adler32(0L, Z_NULL, 0), bytes.data(), bytes.size());
        p.Size = bytes.size();
      }
    });
  };
  uLong adler = adler32(0L, Z_NULL, 0);
  compress(0);
  tbb::task_group next;
  try {
    for (std::size_t first = 0; first < count; first += window) {
      if (first + window < count) next.run([&compress, first, window] { compress(first + window); });
      std::vector<TPiece>& slots = pieces[first / window % 2];
      for (std::size_t i = 0, n = std::min(window, count - first); i < n; ++i) {
        TPiece& p = slots[i];
        write(p.Data);
        adler = adler32_combine(adler, p.Adler, static_cast<z_off_t>(p.Size));
        std::vector<std::uint8_t>().swap(p.Data);
      }
      next.wait();
    }
  } catch (...) {
    // The window under way reads the pieces and the caller's callbacks: it ends first.
    next.cancel();
    try {
      next.wait();
    } catch (...) {
    }
    throw;
  }
  writeAdler(adler);
}

std::uint64_t DeflatePiecesBytes(std::size_t pieceBytes, std::size_t inFlight, int threads) {
  // A piece's room for its compressed bytes (zlib's bound, kept as its size), and a compressor of
  // memory level 8: its window, hash tables and pending buffer, some 256 KiB beside the window.
  const std::uint64_t bound = pieceBytes + pieceBytes / 1000 + 64;
  constexpr std::uint64_t kCompressor = (std::uint64_t{1} << 16) + (std::uint64_t{1} << 18) + (std::uint64_t{1} << 16);
  return bound * inFlight + static_cast<std::uint64_t>(std::max(1, threads)) * (pieceBytes + kCompressor);
}

}  // namespace orvid
