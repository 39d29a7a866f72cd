#pragma once
#include <QPointF>
#include <QRectF>
#include <functional>
#include <string>
#include <vector>

#include "controls/UIconButton.h"
#include "panels/UDevelopRowList.h"
#include "core/USignal.h"

namespace orvid {

struct TMaskTreeComponent {
  std::string Text;
  TIconPainter Painter;  // may be empty
};

struct TMaskTreeMask {
  std::string Text;
  std::vector<TMaskTreeComponent> Components;
};

using TMaskTreePickEvent = TSignal<void(int mask, int component)>;
// The point is in the tree's own coordinates.
using TMaskTreeMenuEvent = TSignal<void(int mask, int component, QPointF point)>;

// The painted list of a photo's masks: a row per mask and, under an opened mask, an indented row
// per component with its icon. It shows what it is given and reports clicks; the owner fills it
// and decides what a click means.
class TMaskTree : public TRowListBase {
  Q_OBJECT
 public:
  static constexpr double kPitch = 26;
  static constexpr double kRowHeight = 24;
  static constexpr double kIndent = 22;

  // A row on screen: the mask, and the component (-1 for the mask's own row).
  struct TRow {
    int Mask = -1;
    int Component = -1;
    bool operator==(const TRow&) const = default;
  };

  explicit TMaskTree(QWidget* parent = nullptr);

  // Keeps the open flags of the masks that stay; new masks start closed; a newly selected mask
  // (a valid index other than the one selected before) opens.
  void SetItems(std::vector<TMaskTreeMask> masks, int selectedMask, int selectedComponent, std::string emptyText);
  void Rebuild();

  const std::vector<TMaskTreeMask>& Masks() const { return masks_; }
  const std::vector<bool>& OpenFlags() const { return open_; }
  const std::vector<TRow>& Rows() const { return rows_; }
  int SelectedMask() const { return selMask_; }
  int SelectedComponent() const { return selComp_; }
  const std::string& EmptyText() const { return emptyText_; }
  // The 16 x 16 expander of a mask row.
  static QRectF ChevronRect(int row);

  TMaskTreePickEvent OnPickMask;
  TMaskTreePickEvent OnPickComponent;
  TMaskTreeMenuEvent OnRowMenu;

 protected:
  void Paint(QPainter& canvas) override;
  void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, double x, double y, bool doubleClick) override;

 private:
  void Pick(const TRow& row);

  std::vector<TMaskTreeMask> masks_;
  std::vector<bool> open_;
  std::vector<TRow> rows_;
  int selMask_ = -1;
  int selComp_ = -1;
  std::string emptyText_;
};

}  // namespace orvid
