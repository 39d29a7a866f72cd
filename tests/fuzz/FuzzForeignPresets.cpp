#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/UBase64.h"
#include "core/UErrors.h"
#include "core/UJson.h"
#include "presets/UOn1Presets.h"
#include "presets/UPresetReaders.h"

namespace {

// What a reader delivers is always fit to be saved: finite numbers, curves that parse, each key once.
void Check(const orvid::TImportedPreset& p) {
  std::set<std::string> keys;
  for (const orvid::TSnapshotValue& v : p.Snapshot.Values) {
    if (!keys.insert(v.Key).second) std::abort();
    if (v.Value.Kind == orvid::TEditValueKind::evNumber && !std::isfinite(v.Value.Num)) std::abort();
    if (v.Value.Kind == orvid::TEditValueKind::evJson && !orvid::TryParseJson(v.Value.Text)) std::abort();
  }
  if (p.Skipped != p.Snapshot.Values.empty()) std::abort();
}

template <typename F>
void Guarded(F&& read) {
  try {
    read();
  } catch (const orvid::EReadError&) {
    // A malformed property list or a text too complex to search: the import reports it.
  }
}

}  // namespace

// Every foreign preset reader on the same bytes, and the property-list reader also inside an ON1 file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvid;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TImportedPreset p;
  std::string group;
  Guarded([&] {
    if (ReadXmpPreset(text, "F", p, group)) Check(p);
  });
  Guarded([&] {
    if (ReadLrTemplate(text, "F", p)) Check(p);
  });
  Guarded([&] {
    if (ReadCostyle(text, "F", p)) Check(p);
  });
  std::vector<TImportedPreset> presets;
  std::string collection;
  Guarded([&] {
    if (ReadOn1Json(text, "F", presets, collection))
      for (const TImportedPreset& q : presets) Check(q);
  });
  Guarded([&] { ParsePlist(text); });
  const std::string wrapped = "{\"settings\": {\"a\": {\"data\": \"" + EncodeBase64({data, size}) + "\"}}}";
  Guarded([&] {
    if (ReadOn1Json(wrapped, "F", presets, collection))
      for (const TImportedPreset& q : presets) Check(q);
  });
  return 0;
}
