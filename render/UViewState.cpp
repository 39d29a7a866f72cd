/*
 * Converts between view pixels and picture units, and keeps zoom and centre in range as the sizes
 * or the user's input change. While FFit is set, the zoom and origins come from the two sizes
 * alone and the stored FZoom and centre are not consulted. ZoomTo and SetLink leave fit mode by
 * writing a new zoom and centre; they, PanBy and the size setters pass the centre through
 * ClampCenter.
 */
#include "render/UViewState.h"

#include <algorithm>
#include <cmath>

#include "core/UClamp.h"

namespace orvid {

namespace {

inline bool Finite(double a, double b) { return std::isfinite(a) && std::isfinite(b); }

// A size that is not a positive finite number counts as none.
inline double SizeOrZero(double v) { return v > 0 && std::isfinite(v) ? v : 0; }

}  // namespace

double TViewState::FitZoom() const {
  // Negated tests also catch NaN. The smaller ratio shows the whole picture: 4000 x 3000 in a 1000
  // x 600 view gives min(0.25, 0.2) = 0.2.
  if (!(FNativeW > 0) || !(FNativeH > 0) || !(FViewW > 0) || !(FViewH > 0)) return 1;
  return std::min(FViewW / FNativeW, FViewH / FNativeH);
}

double TViewState::MinZoom() const { return std::min(FitZoom(), 1.0); }

double TViewState::ClampZoom(double zoom) const { return Clamp(zoom, MinZoom(), MaxZoom); }

double TViewState::Zoom() const { return FFit ? FitZoom() : FZoom; }

void TViewState::ClampCenter() {
  if (FFit || !(FNativeW > 0) || !(FNativeH > 0) || !(FZoom > 0)) return;
  if (FNativeW <= FViewW / FZoom) {
    FCenterX = FNativeW / 2;
  } else {
    // Half the view in picture units: 1000 view pixels at zoom 2 give h = 250, so the centre of a
    // 4000 wide picture stays within 250 .. 3750. A picture that fits is handled above, because
    // there h would reach or pass FNativeW - h.
    const double h = FViewW / 2 / FZoom;
    FCenterX = Clamp(FCenterX, h, FNativeW - h);
  }
  if (FNativeH <= FViewH / FZoom) {
    FCenterY = FNativeH / 2;
  } else {
    const double h = FViewH / 2 / FZoom;
    FCenterY = Clamp(FCenterY, h, FNativeH - h);
  }
}

double TViewState::OriginX() const {
  const double z = Zoom();
  if (FFit || FViewW >= FNativeW * z) return (FViewW - FNativeW * z) / 2;
  return FViewW / 2 - FCenterX * z;
}

double TViewState::OriginY() const {
  const double z = Zoom();
  if (FFit || FViewH >= FNativeH * z) return (FViewH - FNativeH * z) / 2;
  return FViewH / 2 - FCenterY * z;
}

double TViewState::NativeX(double viewX) const { return (viewX - OriginX()) / Zoom(); }

double TViewState::NativeY(double viewY) const { return (viewY - OriginY()) / Zoom(); }

void TViewState::SetNative(double width, double height) {
  width = SizeOrZero(width);
  height = SizeOrZero(height);
  if (width <= 0 || height <= 0) {
    FNativeW = 0;
    FNativeH = 0;
    FFit = true;
    return;
  }
  // Needs the old sizes, so it runs before they are overwritten. Going from 2000 to 4000 wide
  // turns zoom 1 into 0.5 and centre 700 into 1400.
  if (FNativeW > 0 && FNativeH > 0 && !FFit) {
    const double k = width / FNativeW;
    FZoom = FZoom / k;
    FCenterX = FCenterX * k;
    FCenterY = FCenterY * (height / FNativeH);
  }
  if (!(FNativeW > 0)) FFit = true;
  FNativeW = width;
  FNativeH = height;
  FZoom = ClampZoom(FZoom);
  ClampCenter();
}

void TViewState::SetView(double width, double height) {
  FViewW = SizeOrZero(width);
  FViewH = SizeOrZero(height);
  if (FFit) return;
  FZoom = ClampZoom(FZoom);
  ClampCenter();
}

void TViewState::ZoomFit() { FFit = true; }

void TViewState::ZoomTo(double zoom, double x, double y) {
  if (!(FNativeW > 0) || !(FNativeH > 0)) return;
  // A NaN zoom would pass every range test and end up as the stored zoom.
  if (!std::isfinite(zoom) || !Finite(x, y)) return;
  // Read before FFit, FZoom or the centre change, since NativeX and NativeY depend on them.
  const double px = NativeX(x);
  const double py = NativeY(y);
  const double z = ClampZoom(zoom);
  // The clamped zoom is compared, so asking for 0.1 where the fit zoom is 0.2 also ends in fit
  // mode.
  if (std::fabs(z / FitZoom() - 1) < 0.01) {
    FFit = true;
    return;
  }
  FFit = false;
  FZoom = z;
  FCenterX = px - (x - FViewW / 2) / z;
  FCenterY = py - (y - FViewH / 2) / z;
  ClampCenter();
}

void TViewState::ZoomBy(double factor, double x, double y) {
  if (!std::isfinite(factor)) return;
  const double z = Zoom();
  double n = z * factor;
  // From 0.8 a factor of 1.5 would give 1.2 and stops at 1. Starting at exactly 1 neither test
  // holds, so the next step moves on.
  if ((z < 1 && n > 1) || (z > 1 && n < 1)) n = 1;
  ZoomTo(n, x, y);
}

void TViewState::Toggle100(double x, double y) {
  if (FFit || FZoom < 0.999) {
    if (FFit && std::fabs(FitZoom() - 1) < 0.001) return;
    ZoomTo(1, x, y);
  } else {
    ZoomFit();
  }
}

void TViewState::PanBy(double dx, double dy) {
  if (FFit || !(FZoom > 0) || !Finite(dx, dy)) return;
  FCenterX -= dx / FZoom;
  FCenterY -= dy / FZoom;
  ClampCenter();
}

bool TViewState::CanPan() const {
  return !FFit && (FNativeW * FZoom > FViewW + 0.5 || FNativeH * FZoom > FViewH + 0.5);
}

void TViewState::GetLink(bool& fit, double& zoom, double& centerX, double& centerY) const {
  fit = FFit || !(FNativeW > 0);
  zoom = Zoom();
  if (fit) {
    centerX = 0.5;
    centerY = 0.5;
  } else {
    centerX = FCenterX / FNativeW;
    centerY = FCenterY / FNativeH;
  }
}

void TViewState::SetLink(bool fit, double zoom, double centerX, double centerY) {
  if (fit || !(FNativeW > 0)) {
    FFit = true;
    return;
  }
  if (!std::isfinite(zoom) || !Finite(centerX, centerY)) return;
  FFit = false;
  FZoom = ClampZoom(zoom);
  FCenterX = centerX * FNativeW;
  FCenterY = centerY * FNativeH;
  ClampCenter();
}

}  // namespace orvid
