#include <cstddef>
#include <cstdint>
#include <string>

#include "decode/ULensfun.h"

// One database file, then every lens it gave turned into a model.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvid::TLensfunDb db;
  db.LoadText(std::string(reinterpret_cast<const char*>(data), size));
  orvid::TLfCamera none;
  for (const orvid::TLfLens* lens : db.LensesFor(none, false)) {
    orvid::LensfunModel(lens, 1.5, 35, 4, 10, 64, 48);
    db.FindLens(none, false, lens->Model, 35);
  }
  return 0;
}
