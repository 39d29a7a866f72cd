#include "export/UDeflate.h"

#include <zlib.h>

#include <limits>

#include "core/UErrors.h"

namespace orvid {

namespace {
// Output gathers here before it is appended, so the caller's vector grows by what came out only.
constexpr std::size_t kScratch = 256 * 1024;
}  // namespace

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

}  // namespace orvid
