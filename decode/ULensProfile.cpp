#include "decode/ULensProfile.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "core/UEditParams.h"
#include "core/UNumText.h"
#include "core/UPhotoFolder.h"
#include "core/UVirtualCopy.h"

namespace orvid {

namespace {

constexpr std::size_t kInfoCacheLimit = 400;
constexpr std::size_t kCorrectionCacheLimit = 8;
// Stands for an absent key in the signature, so that "absent" and "default" stay apart.
constexpr double kAbsentKey = -12345;
// The size that only serves to learn whether the stored data give any correction.
constexpr int kProbeWidth = 6000;
constexpr int kProbeHeight = 4000;

// Both caches behind one lock, held only for a lookup or an insertion. Paths are keys as they
// are: on a case-sensitive file system two names that differ in case are two files.
struct TLensCaches {
  std::mutex Lock;
  std::unordered_map<std::string, std::shared_ptr<const TPhotoLensInfo>> Infos;
  std::deque<std::pair<std::string, ILensCorrection>> Corrections;  // oldest first
};

TLensCaches& Caches() {
  static TLensCaches caches;
  return caches;
}

const TEditParamDef& LensParam(std::string_view name) {
  for (const TEditParamDef& def : kLensParams)
    if (def.Name == name) return def;
  // Every name used here is in the table; reaching this is a programming error.
  std::abort();
}

// A whole-photo lens number clamped to its parameter's range; nil state or absent key: default.
// Sidecars are outside input: an out-of-range strength would blow the tables up to infinities.
double LensNum(const IEditState& state, std::string_view name) {
  const TEditParamDef& def = LensParam(name);
  if (!state) return def.Default;
  const double v = state->Num(ParamKey(kGlobalScope, name), def.Default);
  if (!std::isfinite(v)) return def.Default;
  return std::clamp(v, def.Min, def.Max);
}

std::string ProfileText(const IEditState& state) {
  return state ? state->Text(ParamKey(kGlobalScope, "lensProfile")) : std::string();
}

std::shared_ptr<const TPhotoLensInfo> ComputeLensInfo(const std::string& id) {
  auto info = std::make_shared<TPhotoLensInfo>();
  info->IsRaw = IsRawPath(id);
  info->Embedded = ReadEmbeddedLens(id);
  if (info->IsRaw) info->HasEmbedded = !EmbeddedLensModel(info->Embedded, kProbeWidth, kProbeHeight).IsEmpty();
  if (const TLensfunDb* db = LensfunDatabase()) {
    info->HasCamera = db->FindCamera(info->Embedded.Make, info->Embedded.Model, info->Camera);
    if (!info->HasCamera) info->Camera = TLfCamera();
    if (info->IsRaw)
      info->AutoLens = db->FindLens(info->Camera, info->HasCamera, info->Embedded.LensName, info->Embedded.Focal);
  }
  return info;
}

}  // namespace

bool IsRawPath(std::string_view id) { return IsRawFile(KeyPath(id)); }

TPhotoLensInfo LensInfoOf(const std::string& id) {
  if (id.empty()) return {};
  const std::string key = KeyPath(id);
  TLensCaches& c = Caches();
  std::shared_ptr<const TPhotoLensInfo> found;
  {
    std::lock_guard<std::mutex> g(c.Lock);
    const auto it = c.Infos.find(key);
    if (it != c.Infos.end()) found = it->second;
  }
  if (!found) {
    // Reading the file and searching the database happen outside the lock; two threads asking
    // for the same new file both compute it and the later insertion wins (same content).
    found = ComputeLensInfo(id);
    std::lock_guard<std::mutex> g(c.Lock);
    if (c.Infos.size() >= kInfoCacheLimit) c.Infos.clear();
    c.Infos[key] = found;
  }
  return *found;
}

TLensChoice LensChoiceOf(const TPhotoLensInfo& info, const IEditState& state) {
  TLensChoice choice;
  const std::string text = ProfileText(state);
  if (text.empty()) {
    choice.Auto = true;
    if (!info.IsRaw) return choice;
    if (info.HasEmbedded) {
      choice.Source = lsEmbedded;
    } else if (info.AutoLens != nullptr) {
      choice.Source = lsLensfun;
      choice.Lens = info.AutoLens;
    }
    return choice;
  }
  if (text == "camera") {
    if (info.HasEmbedded) choice.Source = lsEmbedded;
    return choice;
  }
  if (text.rfind("lf:", 0) == 0) {
    if (const TLensfunDb* db = LensfunDatabase()) {
      if (const TLfLens* lens = db->LensById(text.substr(3))) {
        choice.Source = lsLensfun;
        choice.Lens = lens;
      }
    }
  }
  return choice;
}

std::string LensKeysSignature(const IEditState& state) {
  std::string sig = ProfileText(state);
  for (const char* name :
       {"lensFocal", "lensDist", "lensVig", "lensCa", "lensManDist", "lensManVig", "lensManCaR", "lensManCaB"}) {
    const double v = state ? state->Num(ParamKey(kGlobalScope, name), kAbsentKey) : kAbsentKey;
    sig += ';';
    sig += FormatGeneral(v);
  }
  return sig;
}

TLensModel ManualModel(const IEditState& state) {
  const double d = LensNum(state, "lensManDist") / 100;
  const double v = LensNum(state, "lensManVig") / 100;
  const double r = LensNum(state, "lensManCaR") / 100;
  const double b = LensNum(state, "lensManCaB") / 100;
  TLensModel m;
  if (d != 0) m.Dist = SampleLensTable([d](double x) { return 1 - 0.1 * d * x * x; });
  if (v != 0) m.Vig = SampleLensTable([v](double x) { return std::exp2(v * x * x); });
  if (r != 0) m.TcaR = SampleLensTable([r](double) { return 1 + 0.002 * r; });
  if (b != 0) m.TcaB = SampleLensTable([b](double) { return 1 + 0.002 * b; });
  return m;
}

TLensModel PhotoLensModel(const std::string& id, const IEditState& state, int width, int height) {
  if (id.empty() || width <= 0 || height <= 0) return {};
  const TPhotoLensInfo info = LensInfoOf(id);
  const TLensChoice choice = LensChoiceOf(info, state);
  TLensModel profile;
  if (choice.Source == lsEmbedded) {
    profile = EmbeddedLensModel(info.Embedded, width, height);
  } else if (choice.Source == lsLensfun) {
    const double lensFocal = LensNum(state, "lensFocal");
    const double focal = lensFocal > 0 ? lensFocal : info.Embedded.Focal;
    const double crop = info.HasCamera ? info.Camera.CropFactor : 0;
    profile = LensfunModel(choice.Lens, crop, focal, info.Embedded.FNumber, 0, width, height);
  }
  if (!profile.IsEmpty())
    profile = ScaleLensModel(profile, LensNum(state, "lensDist") / 100, LensNum(state, "lensCa") / 100,
                             LensNum(state, "lensVig") / 100);
  return CombinedLensModel(profile, ManualModel(state));
}

ILensCorrection PhotoLensCorrection(const std::string& id, const IEditState& state, int width, int height) {
  if (id.empty() || width <= 0 || height <= 0) return nullptr;
  const std::string key =
      id + "\t" + std::to_string(width) + "x" + std::to_string(height) + "\t" + LensKeysSignature(state);
  TLensCaches& c = Caches();
  {
    std::lock_guard<std::mutex> g(c.Lock);
    for (auto it = c.Corrections.rbegin(); it != c.Corrections.rend(); ++it)
      if (it->first == key) return it->second;
  }
  ILensCorrection correction = CreateLensCorrection(PhotoLensModel(id, state, width, height), width, height);
  std::lock_guard<std::mutex> g(c.Lock);
  c.Corrections.emplace_back(key, correction);
  while (c.Corrections.size() > kCorrectionCacheLimit) c.Corrections.pop_front();
  return correction;
}

TGeometrySettings LensGeometrySettings(const std::string& id, const IEditState& state,
                                       const std::vector<std::string>& disabled, int width, int height) {
  TGeometrySettings settings = ReadGeometrySettings(state, disabled);
  if (std::find(disabled.begin(), disabled.end(), "lens") == disabled.end())
    settings.Lens = PhotoLensCorrection(id, state, width, height);
  return settings;
}

}  // namespace orvid
