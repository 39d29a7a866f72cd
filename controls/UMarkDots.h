#pragma once
#include <QPointF>
#include <QString>
#include <array>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "controls/foundation/UOrvidControl.h"
#include "core/UMarkTypes.h"
#include "core/USignal.h"

namespace orvid {

// A colour label as a dot of the radius around the centre in its theme colour; mcNone is a grey
// ring with a slash. Drawn at the opacity given; the canvas is left as it was.
void DrawMarkDot(QPainter& canvas, QPointF centre, double radius, TMarkColor colour, double opacity);

// A row of mark symbols in slots 26 wide, each slot one value of a mark (given by its ordinal),
// either a single choice (a photo's mark, ringed) or a bit mask of several (a filter: values out
// of the mask are dimmed). Clicks change the choice and report it; setters only store and
// repaint. TMarkDots and TStatusStrip are its two forms.
class TMarkSlotRow : public TOrvidControl {
  Q_OBJECT
 public:
  static constexpr double kSlot = 26;

  bool MultiSelect() const { return multiSelect_; }
  void SetMultiSelect(bool multi);
  // Bit (1 << ordinal) per chosen value; only the bits of the row's values are kept.
  int SelectedMask() const { return mask_; }
  void SetSelectedMask(int mask);

  // The slot under an x, -1 outside the row.
  int SlotAt(double x) const;
  int HoverSlot() const { return hover_; }
  int SlotCount() const { return static_cast<int>(slotValues_.size()); }
  // The value (ordinal) a slot stands for.
  int SlotValue(int slot) const { return slotValues_[static_cast<std::size_t>(slot)]; }

  // A user change: a new single choice or a toggled bit.
  TSignal<void()> OnChange;

  // Makes the row a filter of the library's marks: several choices at once, each value named by the
  // text of keyPrefix + its keyword (keywords by ordinal).
  void SetUpAsFilter(const char* objectName, std::string_view keyPrefix, std::span<const std::string_view> keywords);

 protected:
  // slotValues: the ordinal of each slot, left to right.
  TMarkSlotRow(QWidget* parent, std::vector<int> slotValues);

  int ValueOrdinal() const { return value_; }
  void SetValueOrdinal(int value);
  void SetName(int value, const std::string& name);
  virtual void DrawSymbol(QPainter& canvas, QPointF centre, int value, double opacity) = 0;

  void Paint(QPainter& canvas) override;
  void MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, double x, double y) override;
  void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, double x, double y, bool doubleClick) override;
  void DoMouseLeave() override;

 private:
  std::vector<int> slotValues_;
  std::vector<QString> names_;  // by ordinal
  int value_ = 0;
  bool multiSelect_ = false;
  int mask_;
  int hover_ = -1;
};

// The 8 colour labels: yellow, red, orange, green, azure, purple, white, then none. 208 x 26.
class TMarkDots : public TMarkSlotRow {
  Q_OBJECT
 public:
  explicit TMarkDots(QWidget* parent = nullptr);

  // The hint of a label's dot (the localised label name).
  void SetColorName(TMarkColor colour, const std::string& name) { SetName(colour, name); }
  TMarkColor Value() const { return static_cast<TMarkColor>(ValueOrdinal()); }
  void SetValue(TMarkColor colour) { SetValueOrdinal(colour); }

 protected:
  void DrawSymbol(QPainter& canvas, QPointF centre, int value, double opacity) override;
};

// The colours of a marks filter ("filterColors"): any number lit, hints in the current language.
TMarkDots* MakeColorFilter(QWidget* parent);

}  // namespace orvid
