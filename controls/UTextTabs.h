#pragma once
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "controls/foundation/UOrvidControl.h"
#include "core/USignal.h"

namespace orvid {

// A row of equally wide text tabs with an accent line under the current one. The control only
// reports clicks: the owner sets Index to show which tab is current.
class TTextTabs : public TOrvidControl {
  Q_OBJECT
 public:
  explicit TTextTabs(QWidget* parent = nullptr);

  // Captions, already localised; the number of tabs follows. Index is kept.
  void SetTexts(const std::vector<std::string>& texts);
  int Count() const { return static_cast<int>(texts_.size()); }
  int Index() const { return index_; }
  // Stores and repaints; fires nothing. An index out of range shows no tab as current.
  void SetIndex(int index);

  // A left click on a tab (the current one too).
  TSignal<void(int index)> OnPick;

  // The tab at an x: every x maps to a tab, those beyond the ends to the first or last; -1
  // without tabs or without width.
  int TabAt(double x) const;
  int HoverIndex() const { return hover_; }

 protected:
  void Paint(QPainter& canvas) override;
  void MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, double x, double y) override;
  void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, double x, double y, bool doubleClick) override;
  void DoMouseLeave() override;

 private:
  std::vector<QString> texts_;
  int index_ = 0;
  int hover_ = -1;
};

}  // namespace orvid
