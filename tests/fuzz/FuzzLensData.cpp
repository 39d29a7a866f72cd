#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "decode/ULensData.h"

namespace {

void CheckFinite(const orvid::TLensModel& m) {
  for (const std::vector<float>* t : {&m.Dist, &m.TcaR, &m.TcaB, &m.Vig})
    for (float v : *t)
      if (!std::isfinite(v)) std::abort();
  if (!std::isfinite(m.CenterX) || !std::isfinite(m.CenterY)) std::abort();
}

}  // namespace

// A file's lens data, then every model the record can give: no table may hold a non-finite value.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvid::TMemoryMetaStream stream(std::vector<std::uint8_t>(data, data + size));
  orvid::TEmbeddedLens e = orvid::TLensReader(stream).Read();
  // The same bytes as every maker's values, so each builder sees arbitrary input.
  if (e.Kind == orvid::elkNone && size > 0) {
    e.Panasonic.assign(data, data + std::min<std::size_t>(size, 32));
    e.OpList2.assign(data, data + size);
    e.OpList3 = e.OpList2;
  }
  for (int kind = orvid::elkNone; kind <= orvid::elkDng; ++kind) {
    e.Kind = static_cast<orvid::TEmbeddedLensKind>(kind);
    CheckFinite(orvid::EmbeddedLensModel(e, 6000, 4000));
  }
  return 0;
}
