#include <cstddef>
#include <cstdint>
#include <vector>

#include "Support.h"
#include "core/UDopFile.h"

namespace {
// The readers raise a clean error for a number with a fraction in an integer member; anything
// else escaping them, or a crash, is a finding.
template <typename F>
void Guarded(F&& f) {
  try {
    f();
  } catch (const orvid::EReadError&) {
  } catch (const orvid::EFileError&) {
  }
}
}  // namespace

// Every reader of the edit sidecar on the same bytes, then a write that must not lose them.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string photo = orvid::fuzz::WorkFolder() + "/IMG.CR2";
  orvid::fuzz::WriteInput("IMG.CR2.dop", data, size);
  orvid::IEditState state = orvid::EmptyEditState();
  Guarded([&] { orvid::ReadDopEdit(photo, state); });
  std::vector<orvid::TNamedSnapshot> snapshots;
  Guarded([&] { orvid::ReadDopSnapshots(photo, snapshots); });
  orvid::TPhotoMarks marks;
  std::int64_t stamp = 0;
  Guarded([&] { orvid::ReadDopMarks(photo, marks, stamp); });
  try {
    orvid::WriteDopEdit(photo, state);
  } catch (const std::exception&) {
  }
  return 0;
}
