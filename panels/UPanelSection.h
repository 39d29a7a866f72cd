#pragma once
#include <QRectF>
#include <QString>
#include <functional>

#include "controls/foundation/UOrvidControl.h"
#include "core/UDevelopTypes.h"
#include "core/USignal.h"

namespace orvid {

enum class TSectionZone : std::uint8_t { szNone, szTitle, szReset, szEye };

// The user opened or closed a section; solo is true when the click asked to open it alone
// (Alt, or Ctrl where the window manager keeps Alt+click for itself).
using TSectionToggledEvent = TSignal<void(bool expanded, bool solo)>;

// One collapsible section of the develop panel: a 30-unit header with a chevron, the title in
// upper case, a modified dot and up to two header buttons (reset, effect eye), above a column of
// items that a binding adds. The section sizes itself to its items; the new height reaches its
// parent's dock layout at once, shown or hidden (OnResized runs after it).
class TPanelSection : public TOrvidControl {
  Q_OBJECT
 public:
  static constexpr double kHeaderHeight = 30;

  explicit TPanelSection(QWidget* parent = nullptr);

  const QString& Title() const { return title_; }
  void SetTitle(const QString& title);
  bool Expanded() const { return expanded_; }
  // Resizes when the value changes; fires nothing.
  void SetExpanded(bool expanded);
  bool Modified() const { return modified_; }
  void SetModified(bool modified);
  bool EffectOn() const { return effectOn_; }
  void SetEffectOn(bool on);
  TDevelopSectionFlags Flags() const { return flags_; }
  void SetFlags(TDevelopSectionFlags flags);
  void SetHints(const QString& reset, const QString& effect);

  // Puts the control at the bottom of the column, 12 in from both sides, `bottomGap` above the
  // next item (and one unit of spacing). The column follows the item's size and visibility.
  void AddItem(QWidget* control, double bottomGap);
  // Frees every item.
  void Clear();
  // Stacks the shown items again (bindings call it after showing or hiding items).
  void Relayout();
  // The y where the next item goes, within the column: 4 when empty.
  double NextY() const;
  QWidget* Content() const { return content_; }

  // The header's parts (local units); an empty rectangle for a button the section lacks.
  QRectF ZoneRect(TSectionZone zone) const;
  TSectionZone HitZone(double x, double y) const;
  TSectionZone HoverZone() const { return hover_; }

  TSectionToggledEvent OnToggled;
  TSignal<void()> OnReset;
  TSignal<void()> OnEffectChanged;

 protected:
  void Paint(QPainter& canvas) override;
  void MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, double x, double y) override;
  void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, double x, double y, bool doubleClick) override;
  void DoMouseLeave() override;
  void Resized() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void UpdateSize();
  void SetHover(TSectionZone zone);

  QString title_;
  bool expanded_ = true;
  bool modified_ = false;
  bool effectOn_ = true;
  TDevelopSectionFlags flags_{};
  QWidget* content_ = nullptr;
  TSectionZone hover_ = TSectionZone::szNone;
  bool relaying_ = false;
  QString resetHint_;
  QString effectHint_;
};

}  // namespace orvid
