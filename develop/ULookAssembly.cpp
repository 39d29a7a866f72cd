/*
 * Assembles the look of a photo from its edit state and applies it to pixels or describes it for
 * the graphics card. The layers run in a fixed order: the global look, the masked local looks in
 * list order, red-eye removal, and in a separate output step the vignette. BuildDevelopLook wraps
 * from the inside out and adds a wrapper only when it has work to do, so the inner look may be
 * null and the wrappers test for that. The single-pixel and row paths follow the same steps and
 * have to be changed together.
 */
#include "develop/ULookAssembly.h"

#include <algorithm>
#include <limits>

#include "core/UCpuLevels.h"
#include "core/UEditParams.h"
#include "develop/UColorGrade.h"
#include "develop/UPerceptual.h"

namespace orvid {

namespace {

// Rows are processed in chunks whose working arrays stay on the stack.
constexpr std::int64_t kChunk = 256;
// Coverage at or below this leaves a pixel to the look beneath.
constexpr float kMinCoverage = 0.001f;
// Strength of the red overlay of a shown mask at full coverage.
constexpr float kOverlay = 0.4f;

// Out-of-range colours can have a negative luminance; it counts as black before the perceptual
// curve.
inline float MaskLum(float r, float g, float b) { return ToPerceptual(std::max(Luminance(r, g, b), 0.0f)); }

inline void Blend(float w, float lr, float lg, float lb, float& r, float& g, float& b) {
  // Weight 0 keeps the pixel and weight 1 takes the local result: from 0.4 towards 0.8 at weight
  // 0.25 gives 0.5.
  r = r + (lr - r) * w;
  g = g + (lg - g) * w;
  b = b + (lb - b) * w;
}

inline void Overlay(float w, float& r, float& g, float& b) {
  // At full coverage a grey of 0.5 becomes red 0.7, green 0.3 and blue 0.3, so the picture stays
  // visible under the mask.
  const float s = kOverlay * w;
  r = r + (1.0f - r) * s;
  g = g * (1.0f - s);
  b = b * (1.0f - s);
}

// Blend over a run of pixels, each by its own weight: compiled for each processor level, whose
// copies the compiler vectorises; every pixel gets Blend's operations in their order.
ORVID_LEVEL_BODY void BlendRunBody(const float* w, const float* local, float* rgb, int n) {
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) rgb[3 * i + c] = rgb[3 * i + c] + (local[3 * i + c] - rgb[3 * i + c]) * w[i];
}
ORVID_LEVELS(void, BlendRun, (const float* w, const float* local, float* rgb, int n), (w, local, rgb, n))

}  // namespace

// ---- Masked look ----

TMaskedLook::TMaskedLook(IDevelopLookRef global, std::vector<TMaskPart> parts, IRedEyeStage redEye)
    : FGlobal(std::move(global)), FParts(std::move(parts)), FRedEye(std::move(redEye)) {
  for (const TMaskPart& p : FParts) {
    // One mask that needs a measurement is enough to have it taken for the whole list; otherwise
    // the per-pixel work is saved.
    FNeedsLum = FNeedsLum || p.Evaluator->NeedsLum();
    FNeedsColor = FNeedsColor || p.Evaluator->NeedsColor();
  }
}

void TMaskedLook::Process(float& r, float& g, float& b) const {
  // Without a position neither masks nor red-eye spots can be placed, so this path and ProcessRow
  // apply the global look alone.
  if (FGlobal) FGlobal->Process(r, g, b);
}

void TMaskedLook::ProcessRow(float* rgb, std::int64_t count) const {
  if (FGlobal) FGlobal->ProcessRow(rgb, count);
}

void TMaskedLook::ProcessAt(float x, float y, float& r, float& g, float& b, float viewZoom) const {
  // Luminance, hue and saturation are taken before the global look changes the pixel, so a mask's
  // selection by tone or colour does not move with the global edits. Moving this below the global
  // call would change what the masks cover.
  const float lum = FNeedsLum ? MaskLum(r, g, b) : 0.5f;
  float hue = 0.0f, sat = 0.0f;
  if (FNeedsColor) {
    const THueSat hs = PixelHueSat(r, g, b);
    hue = static_cast<float>(hs.Hue);
    sat = static_cast<float>(hs.Sat);
  }
  if (FGlobal) FGlobal->ProcessAt(x, y, r, g, b, viewZoom);
  for (const TMaskPart& p : FParts) {
    const float w = p.Evaluator->ValuePixel(x, y, lum, hue, sat);
    // Written as a negation so that a NaN weight skips the part as well.
    if (!(w > kMinCoverage)) continue;
    if (p.Look) {
      // The local look works on a copy, since the blend still needs the pixel as the layers
      // beneath left it.
      float lr = r, lg = g, lb = b;
      p.Look->ProcessAt(x, y, lr, lg, lb, viewZoom);
      Blend(w, lr, lg, lb, r, g, b);
    }
    if (p.Show) Overlay(w, r, g, b);
  }
  if (FRedEye) FRedEye->ProcessAt(x, y, r, g, b);
}

void TMaskedLook::ProcessRowAt(const float* xs, const float* ys, float* rgb, std::int64_t count,
                               float viewZoom) const {
  float lum[kChunk], hue[kChunk], sat[kChunk], w[kChunk];
  // The pixels one local look sees: only those its mask covers.
  float lx[kChunk], ly[kChunk], lrgb[3 * kChunk];
  int idx[kChunk];
  for (std::int64_t base = 0; base < count; base += kChunk) {
    // A row of 600 pixels runs as chunks of 256, 256 and 88.
    const int n = static_cast<int>(std::min(kChunk, count - base));
    const float* x = xs + base;
    const float* y = ys + base;
    float* p = rgb + 3 * base;
    if (FNeedsLum)
      for (int i = 0; i < n; ++i) lum[i] = MaskLum(p[3 * i], p[3 * i + 1], p[3 * i + 2]);
    if (FNeedsColor)
      for (int i = 0; i < n; ++i) {
        const THueSat hs = PixelHueSat(p[3 * i], p[3 * i + 1], p[3 * i + 2]);
        hue[i] = static_cast<float>(hs.Hue);
        sat[i] = static_cast<float>(hs.Sat);
      }
    if (FGlobal) FGlobal->ProcessRowAt(x, y, p, n, viewZoom);
    for (const TMaskPart& part : FParts) {
      // The measuring arrays are left unfilled when no mask needs them, so a null pointer is
      // passed in their place.
      part.Evaluator->ValueSpan(x, y, FNeedsLum ? lum : nullptr, FNeedsColor ? hue : nullptr,
                                FNeedsColor ? sat : nullptr, w, n);
      int m = 0;
      for (int i = 0; i < n; ++i) {
        // The index is stored every time but kept only if m advances, which avoids a branch per
        // pixel. Weights 0, 0.5, 0.9 leave idx = 1, 2 and m = 2. As m never exceeds i, the write
        // stays inside the array.
        idx[m] = i;
        m += w[i] > kMinCoverage ? 1 : 0;
      }
      if (m == 0) continue;
      if (m == n && part.Look) {
        // The mask covers the whole chunk: its pixels as they lie, without the index.
        std::copy(p, p + 3 * n, lrgb);
        part.Look->ProcessRowAt(x, y, lrgb, n, viewZoom);
        BlendRun(w, lrgb, p, n);
      } else if (part.Look) {
        // Covered pixels are packed together with their positions, because the local look may
        // depend on where a pixel lies.
        for (int j = 0; j < m; ++j) {
          const int i = idx[j];
          lx[j] = x[i];
          ly[j] = y[i];
          lrgb[3 * j] = p[3 * i];
          lrgb[3 * j + 1] = p[3 * i + 1];
          lrgb[3 * j + 2] = p[3 * i + 2];
        }
        part.Look->ProcessRowAt(lx, ly, lrgb, m, viewZoom);
        for (int j = 0; j < m; ++j) {
          const int i = idx[j];
          // idx leads packed pixel j back to its place i; the weight is still stored by i.
          Blend(w[i], lrgb[3 * j], lrgb[3 * j + 1], lrgb[3 * j + 2], p[3 * i], p[3 * i + 1], p[3 * i + 2]);
        }
      }
      // Outside the look branches, since a shown mask without a local look has to be painted too.
      if (part.Show)
        for (int j = 0; j < m; ++j) {
          const int i = idx[j];
          Overlay(w[i], p[3 * i], p[3 * i + 1], p[3 * i + 2]);
        }
    }
    if (FRedEye) FRedEye->ProcessRowAt(x, y, p, n);
  }
}

bool TMaskedLook::GpuDescribe(TGpuLookDesc& desc) const {
  // Cleared first, as everything after this adds to the description. After a false return it may
  // be half filled and must not be used.
  ClearGpuLookDesc(desc);
  if (FGlobal) {
    const auto* gpu = dynamic_cast<const IGpuLook*>(FGlobal.get());
    std::int32_t index = -1;
    if (!gpu || !gpu->GpuAddLook(desc, index)) return false;
    desc.GlobalLook = index;
  }
  for (const TMaskPart& p : FParts) {
    // Stays -1 for a part that is merely shown and has no look of its own.
    std::int32_t index = -1;
    if (p.Look) {
      const auto* gpu = dynamic_cast<const IGpuLook*>(p.Look.get());
      if (!gpu || !gpu->GpuAddLook(desc, index)) return false;
    }
    if (!p.Evaluator->GpuDescribe(desc, index, p.Show)) return false;
  }
  if (FRedEye) {
    // Offsets are 32-bit on the card.
    const std::size_t room = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) -
                             static_cast<std::size_t>(GpuRedEyeSpotLength) * FRedEye->Parts().size();
    if (desc.Luts.size() > room) {
      desc.Why = TGpuReason::grTooMuch;
      return false;
    }
    // The offset must be read before the append; the count then follows from how much the table
    // grew.
    desc.RedEyeOffset = static_cast<std::int32_t>(desc.Luts.size());
    FRedEye->GpuData(desc.Luts);
    desc.RedEyeCount = static_cast<std::int32_t>((desc.Luts.size() - static_cast<std::size_t>(desc.RedEyeOffset)) /
                                                 GpuRedEyeSpotLength);
  }
  return true;
}

bool TMaskedLook::GpuAddLook(TGpuLookDesc&, std::int32_t& index) const {
  // A masked look is described as a whole by GpuDescribe and cannot serve as a single layer inside
  // another description.
  index = -1;
  return false;
}

// ---- Framed look ----

TFramedLook::TFramedLook(IDevelopLookRef inner, const TVignetteSettings& vignette)
    : FInner(std::move(inner)), FVignette(vignette) {}

void TFramedLook::Process(float& r, float& g, float& b) const {
  // This and the three methods after it pass straight through: the vignette depends on the place
  // in the output frame, which is known only to ProcessOutput and ProcessOutputRow.
  if (FInner) FInner->Process(r, g, b);
}

void TFramedLook::ProcessAt(float x, float y, float& r, float& g, float& b, float viewZoom) const {
  if (FInner) FInner->ProcessAt(x, y, r, g, b, viewZoom);
}

void TFramedLook::ProcessRow(float* rgb, std::int64_t count) const {
  if (FInner) FInner->ProcessRow(rgb, count);
}

void TFramedLook::ProcessRowAt(const float* xs, const float* ys, float* rgb, std::int64_t count,
                               float viewZoom) const {
  if (FInner) FInner->ProcessRowAt(xs, ys, rgb, count, viewZoom);
}

void TFramedLook::ProcessOutput(float u, float v, float aspect, float& r, float& g, float& b) const {
  const TVignetteFrame frame = PrepareVignette(FVignette, aspect);
  // The luminance is computed only if the frame's Spare is above zero; otherwise 0 is passed.
  const float lum = frame.Spare > 0.0f ? MaskLum(r, g, b) : 0.0f;
  const float f = VignetteGainAt(frame, u, v, lum);
  // One gain for all three channels keeps their ratios, so the vignette changes brightness but not
  // hue.
  r *= f;
  g *= f;
  b *= f;
}

void TFramedLook::ProcessOutputRow(const float* us, const float* vs, float aspect, float* rgb,
                                   std::int64_t count) const {
  ApplyVignetteRow(PrepareVignette(FVignette, aspect), us, vs, rgb, count);
}

bool TFramedLook::GpuDescribe(TGpuLookDesc& desc) const {
  if (FInner) {
    const auto* gpu = dynamic_cast<const IGpuLook*>(FInner.get());
    if (!gpu || !gpu->GpuDescribe(desc)) return false;
  } else {
    ClearGpuLookDesc(desc);
  }
  // Set after the inner description, because a masked look clears the whole structure at its start
  // and would wipe these fields.
  desc.VignetteOn = true;
  desc.Vignette = FVignette;
  return true;
}

bool TFramedLook::GpuAddLook(TGpuLookDesc&, std::int32_t& index) const {
  index = -1;
  return false;
}

// ---- Assembly ----

IDevelopLookRef BuildDevelopLook(const IEditState& state, std::span<const std::string> disabled, int nativeW,
                                 int nativeH, const TWhiteBalanceInfo& info, std::int32_t showMaskId) {
  IDevelopLookRef look = CreateDevelopLook(ReadLookSettings(state, kGlobalScope, disabled, info));
  std::vector<TMaskedLook::TMaskPart> parts;
  IRedEyeStage redEye;
  // Masks and red-eye spots are laid out against the native size, so without a state or a positive
  // size both are left out; the vignette below is still read.
  if (state && nativeW > 0 && nativeH > 0) {
    if (std::find(disabled.begin(), disabled.end(), "redeye") == disabled.end())
      redEye = CreateRedEyeStage(RedEyeFromJson(state->Text(kRedEyeKey)), nativeW, nativeH);
    for (const TMask& mask : MasksFromJson(state->Text(kMasksKey))) {
      if (mask.Components.empty()) continue;
      const std::string scope = MaskScope(mask.Id);
      IDevelopLookRef local = ReadLocalLook(state, scope, disabled);
      // A shown mask is kept even when its scope changes nothing, so that its overlay can be
      // drawn.
      const bool show = mask.Id == showMaskId;
      // Masks whose scope changes nothing and that are not shown cost nothing.
      if (!local && !show) continue;
      TMaskedLook::TMaskPart part;
      part.Evaluator = std::make_unique<const TMaskEvaluator>(mask, nativeW, nativeH, scope);
      part.Look = std::move(local);
      part.Show = show;
      parts.push_back(std::move(part));
    }
  }
  if (!parts.empty() || redEye)
    look = std::make_shared<const TMaskedLook>(std::move(look), std::move(parts), std::move(redEye));
  const TVignetteSettings vignette = ReadVignetteSettings(state, disabled);
  // The vignette wrapper goes on last and stays outermost, since the caller reaches the output
  // step through the look returned here.
  if (vignette.Active()) look = std::make_shared<const TFramedLook>(std::move(look), vignette);
  return look;
}

}  // namespace orvid
