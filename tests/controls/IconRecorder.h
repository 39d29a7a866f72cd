/*
 * Lets a caller draw with an ordinary QPainter and then read back what was asked for. The painter
 * takes the engine from the device, sends changes of state to updateState and shapes to drawPath
 * or drawPolygon, and each shape becomes one record made with the state last received. Records
 * pile up in drawing order, across painters too, until Reset.
 */
#pragma once
// A paint device that writes down what a painter draws instead of drawing it: for each path
// its control-point bounds, whether it was stroked or filled, the pen width and the opacity.
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <vector>

namespace orvid::test {

struct TDrawnPath {
  QRectF Bounds;
  bool Stroked = false;
  bool Filled = false;
  double PenWidth = 0;
  double Opacity = 1;
  QColor PenColour;
  QColor BrushColour;
};

class TRecordEngine : public QPaintEngine {
 public:
  TRecordEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
  bool begin(QPaintDevice*) override { return true; }
  bool end() override { return true; }
  Type type() const override { return QPaintEngine::User; }
  // Only attributes flagged as dirty are taken over, so the members must hold the others from one
  // call to the next.
  void updateState(const QPaintEngineState& state) override {
    if (state.state() & DirtyPen) pen_ = state.pen();
    if (state.state() & DirtyBrush) brush_ = state.brush();
    if (state.state() & DirtyOpacity) opacity_ = state.opacity();
    if (state.state() & DirtyTransform) transform_ = state.transform();
  }
  void drawPath(const QPainterPath& path) override {
    TDrawnPath d;
    // Bounds are in device coordinates while the pen width stays as set: under a scale of 2, a 4
    // by 4 rectangle is recorded as 8 by 8, but a pen of 1.5 remains 1.5.
    d.Bounds = transform_.map(path).controlPointRect();
    d.Stroked = pen_.style() != Qt::NoPen;
    d.Filled = brush_.style() != Qt::NoBrush;
    d.PenWidth = d.Stroked ? pen_.widthF() : 0;
    d.Opacity = opacity_;
    d.PenColour = pen_.color();
    d.BrushColour = brush_.color();
    Drawn.push_back(d);
  }
  void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override {
    QPainterPath path;
    path.addPolygon(QPolygonF(QList<QPointF>(points, points + count)));
    if (mode != PolylineMode) path.closeSubpath();
    drawPath(path);
  }
  void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
  std::vector<TDrawnPath> Drawn;

 private:
  QPen pen_;
  QBrush brush_;
  double opacity_ = 1;
  QTransform transform_;
};

class TRecordDevice : public QPaintDevice {
 public:
  QPaintEngine* paintEngine() const override { return &engine_; }
  const std::vector<TDrawnPath>& Drawn() const { return engine_.Drawn; }
  void Reset() { engine_.Drawn.clear(); }

 protected:
  int metric(PaintDeviceMetric metric) const override {
    switch (metric) {
      case PdmWidth:
      case PdmHeight: return 200;
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY: return 96;
      case PdmDevicePixelRatio: return 1;
      // Qt divides this by the same scale, 65536, and gets a ratio of 1; a plain 1 here would give
      // a ratio near zero.
      case PdmDevicePixelRatioScaled: return static_cast<int>(devicePixelRatioFScale());
      case PdmDepth: return 32;
      default: return 1;
    }
  }

 private:
  mutable TRecordEngine engine_;
};

}  // namespace orvid::test
