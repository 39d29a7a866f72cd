#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/UEditState.h"
#include "decode/ULensData.h"
#include "decode/ULensfun.h"
#include "develop/UGeometry.h"
#include "develop/ULensCorrection.h"

namespace orvid {

// Which lens correction applies to a photo under its edit, and the correction object itself.
// The lens data come from the RAW file itself or from the lensfun database; the edit picks the
// source, its three strengths and four manual corrections, which apply even without a source.
// Callable from any thread: two small caches behind one lock keep repeated requests cheap.

// Everything known about the lens of one photo file.
struct TPhotoLensInfo {
  bool IsRaw = false;
  TEmbeddedLens Embedded;    // read for every file; for non-RAW files only make and model serve
  bool HasEmbedded = false;  // RAW file whose stored data give a non-empty lens model
  bool HasCamera = false;    // the database knows the camera
  TLfCamera Camera;
  const TLfLens* AutoLens = nullptr;  // matched for RAW files only; lives as long as the database
};

enum TLensSource : std::uint8_t { lsNone, lsEmbedded, lsLensfun };

// The source the edit selects.
struct TLensChoice {
  TLensSource Source = lsNone;
  const TLfLens* Lens = nullptr;  // with lsLensfun only
  bool Auto = false;              // the edit holds no profile text
};

// The extension of the id's file is one of the RAW extensions (any letter case).
bool IsRawPath(std::string_view id);

// The lens information of the id's file; virtual copies share their file's entry.
TPhotoLensInfo LensInfoOf(const std::string& id);
// The source chosen by the state's "lensProfile" (nil state: automatic).
TLensChoice LensChoiceOf(const TPhotoLensInfo& info, const IEditState& state);
// Identifies every lens setting of the state; part of the correction cache key.
std::string LensKeysSignature(const IEditState& state);
// The four manual corrections as one model (empty when all are 0).
TLensModel ManualModel(const IEditState& state);
// The photo's lens model under the edit for an image of that size.
TLensModel PhotoLensModel(const std::string& id, const IEditState& state, int width, int height);
// The same as a correction object, cached; nil when nothing is corrected.
ILensCorrection PhotoLensCorrection(const std::string& id, const IEditState& state, int width, int height);
// The geometry of the edit with its lens correction, unless "lens" is among the switched-off
// sections. Width and height are those of the source image the geometry maps.
TGeometrySettings LensGeometrySettings(const std::string& id, const IEditState& state,
                                       const std::vector<std::string>& disabled, int width, int height);

}  // namespace orvid
