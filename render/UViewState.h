#pragma once

namespace orvid {

// Zoom and pan of one image viewer: the picture's size (native pixels of the photo or of the
// geometry's output frame), the view's size in device pixels, fit mode, and otherwise the zoom
// (device pixels per picture unit) and the picture point at the centre of the view. A plain value
// owned by its viewer on the main thread.
//
// Outside fit mode, with both sizes positive, the zoom stays within MinZoom .. 8 (MinZoom =
// min(FitZoom, 1)) and the centre is clamped so that a picture larger than the view leaves no gap
// at an edge and a smaller one stays centred. Arguments that are not finite numbers change nothing.
class TViewState {
 public:
  static constexpr double MaxZoom = 8.0;

  double NativeW() const { return FNativeW; }
  double NativeH() const { return FNativeH; }
  double ViewW() const { return FViewW; }
  double ViewH() const { return FViewH; }

  // A new picture size; a larger rendition of the same picture keeps the same part in view at the
  // same magnification. A size that is not positive means no picture (fit mode).
  void SetNative(double width, double height);
  void SetView(double width, double height);
  void ZoomFit();
  // Zooms keeping the picture point under (x, y) in place; within 1 % of the fit zoom enters fit mode.
  void ZoomTo(double zoom, double x, double y);
  // Zooms by a factor; crossing 100 % stops at 100 %.
  void ZoomBy(double factor, double x, double y);
  // Between fit and 100 %.
  void Toggle100(double x, double y);
  // Moves the picture by a distance in device pixels.
  void PanBy(double dx, double dy);

  double Zoom() const;
  bool IsFit() const { return FFit; }
  double FitZoom() const;
  // View position of the picture's left and top edges.
  double OriginX() const;
  double OriginY() const;
  // Picture coordinate under a view position.
  double NativeX(double viewX) const;
  double NativeY(double viewY) const;
  bool CanPan() const;

  // The view as zoom and centre relative to the picture size (0..1), for linking two viewers.
  void GetLink(bool& fit, double& zoom, double& centerX, double& centerY) const;
  void SetLink(bool fit, double zoom, double centerX, double centerY);

 private:
  double MinZoom() const;
  double ClampZoom(double zoom) const;
  void ClampCenter();

  double FNativeW = 0;
  double FNativeH = 0;
  double FViewW = 0;
  double FViewH = 0;
  bool FFit = true;
  double FZoom = 1;
  double FCenterX = 0;
  double FCenterY = 0;
};

}  // namespace orvid
