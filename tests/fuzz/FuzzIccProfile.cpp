#include <cstddef>
#include <cstdint>

#include "develop/UDisplayTransform.h"
#include "develop/UIccProfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvid::TIccDisplayProfile profile;
  if (orvid::ParseDisplayProfile({data, size}, profile)) {
    // What the display tables are built from must be safe for any parsed curve.
    for (const auto& c : profile.Curves) {
      orvid::IsSrgbCurve(c);
      for (double y : {0.0, 0.001, 0.18, 0.5, 0.999, 1.0}) orvid::InverseCurve(c, y);
    }
    orvid::ProfileToWorkingMatrix(profile.RgbToXyz);
  }
  return 0;
}
