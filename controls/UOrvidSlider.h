#pragma once
#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "controls/foundation/UOrvidControl.h"
#include "core/USignal.h"

class QLineEdit;

namespace orvid {

// The painted numeric slider: a caption at the top left, an edit box with the value at the top
// right, and below them a track with a round thumb and a marker at the default value. Values are
// snapped to the step, clamped to the range and kept to the shown decimals plus two. The track
// may map logarithmically (while the minimum is above 0) and may be coloured by a gradient or by
// several stops instead of the value fill.
//
// Setting Value fires OnChange also when the change comes from code, so owners guard their
// handler while they copy model values in; SetRange never fires. A drag fires OnBeginDrag before
// its first change and OnEndDrag after its last, so owners can group its changes.
//
// Typed values are read on Enter and when the box loses the focus (also by a press on the
// track); Escape puts the current value back and leaves the box. Once read, the box follows the
// value again, also while it keeps the focus. The value text follows the user's locale without
// group separators, and a typed "." or "," both mean the decimal point.
class TOrvidSlider : public TOrvidControl {
  Q_OBJECT
 public:
  explicit TOrvidSlider(QWidget* parent = nullptr);
  ~TOrvidSlider() override;

  const QString& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);

  double Value() const { return value_; }
  // Snaps the value; when it differs from the current one by more than 1e-12, stores it,
  // refreshes the box and fires OnChange. A value that is not a finite number is ignored.
  void SetValue(double value);
  double DefaultValue() const { return default_; }
  double Min() const { return min_; }
  double Max() const { return max_; }
  double Step() const { return step_; }
  int Decimals() const { return decimals_; }

  bool LogScale() const { return logScale_; }
  void SetLogScale(bool on) { logScale_ = on; }

  // Stores the range, step (0 or less: no snapping) and decimals (below 0 counts as 0); the
  // default is clamped into the range, and the value becomes the snapped default. Fires nothing.
  void SetRange(double min, double max, double defaultValue, double step, int decimals);
  // A two-colour track (ARGB); both 0: none.
  void SetTrackGradient(std::uint32_t from, std::uint32_t to);
  std::uint32_t TrackFrom() const { return trackFrom_; }
  std::uint32_t TrackTo() const { return trackTo_; }
  // A track of several colours, used from two on; empty clears them.
  void SetTrackStops(std::vector<std::uint32_t> colours);
  // SetValue(DefaultValue()).
  void Reset();

  TSignal<void()> OnChange;
  TSignal<void()> OnBeginDrag;
  TSignal<void()> OnEndDrag;

  // The rules the slider works by, open for its owners and tests.
  double SnapValue(double value) const;
  QString FormatValue(double value) const;
  // Reads a typed text as a number: false for anything but a finite number.
  static bool ParseTyped(const QString& text, double& value);
  QRectF TrackRect() const;
  double ValueToX(double value) const;
  double XToValue(double x) const;

  QLineEdit* Edit() const { return edit_; }
  bool Dragging() const { return dragging_; }
  bool Hovered() const { return hover_; }

 protected:
  void Paint(QPainter& canvas) override;
  void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, double x, double y, bool doubleClick) override;
  void MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, double x, double y) override;
  void MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, double x, double y) override;
  bool MouseWheel(Qt::KeyboardModifiers shift, int wheelDelta, double x, double y) override;
  void DblClick() override;
  void DoMouseEnter() override;
  void DoMouseLeave() override;
  void Resized() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool LogActive() const { return logScale_ && min_ > 0; }
  void SyncEdit();
  void CommitEdit();
  void PlaceEdit();

  QString caption_;
  double min_ = 0;
  double max_ = 100;
  double value_ = 0;
  double default_ = 0;
  double step_ = 1;
  int decimals_ = 0;
  std::uint32_t trackFrom_ = 0;
  std::uint32_t trackTo_ = 0;
  std::vector<std::uint32_t> stops_;
  bool logScale_ = false;
  QLineEdit* edit_ = nullptr;
  bool dragging_ = false;
  bool hover_ = false;
  double dragStartX_ = 0;
  double dragStartValue_ = 0;
};

}  // namespace orvid
