#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "develop/UNamedCurves.h"

// A ".ovcurve" file: read, written back and read again to the same record; every channel it
// keeps is a canonical curve.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  orvid::TNamedCurve curve;
  if (!orvid::NamedCurveFromJson(text, curve)) return 0;
  if (curve.Name.empty()) std::abort();
  for (const std::string& c : curve.Curves)
    if (orvid::CleanCurveText(c) != c) std::abort();
  orvid::TNamedCurve back;
  if (!orvid::NamedCurveFromJson(orvid::NamedCurveToJson(curve), back)) std::abort();
  if (back.Name != curve.Name || back.Curves != curve.Curves) std::abort();
  return 0;
}
